#pragma once
// What the GUI asks of the window shell: App::shell_commands, carried out on the GUI thread
// after each turn.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qv/engine/capture.hpp"

namespace qv::ui {

// What the GUI asks of the window shell, carried out on the GUI thread after each turn.
namespace shell_command {
// The window shows what `target` holds on every frame, so the asker switches its picture
// through its own handle of the cell without reopening the window.
struct OpenOutputWindow {
  std::string title;
  std::optional<std::string> screen;
  engine::SourceCell target = engine::SourceCell::make(common::output_source::Program{});
  std::uint64_t id = 0;
  bool operator==(const OpenOutputWindow& o) const {
    return title == o.title && screen == o.screen && id == o.id && target.get() == o.target.get();
  }
};
struct CloseOutputWindow {
  std::uint64_t id = 0;
  bool operator==(const CloseOutputWindow&) const = default;
};
struct DragWindow {
  bool operator==(const DragWindow&) const = default;
};
struct Minimize {
  bool operator==(const Minimize&) const = default;
};
struct ToggleMaximize {
  bool operator==(const ToggleMaximize&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
struct SetTitle {
  std::string title;
  bool operator==(const SetTitle&) const = default;
};
struct SetEdited {
  bool edited = false;
  bool operator==(const SetEdited&) const = default;
};
struct CopyToClipboard {
  std::string text;
  bool operator==(const CopyToClipboard&) const = default;
};
}  // namespace shell_command

using ShellCommand =
    std::variant<shell_command::OpenOutputWindow, shell_command::CloseOutputWindow,
                 shell_command::DragWindow, shell_command::Minimize, shell_command::ToggleMaximize,
                 shell_command::Quit, shell_command::SetTitle, shell_command::SetEdited,
                 shell_command::CopyToClipboard>;

}  // namespace qv::ui
