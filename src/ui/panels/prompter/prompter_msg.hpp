#pragma once
// The PROMPTER tab's messages.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "qv/common/prompter.hpp"

namespace qv::ui {
struct PanelContext;
struct PrompterState;
}  // namespace qv::ui

namespace qv::ui::prompter_msg {
// The editor's characters changed: its whole text now. Cursor moves and selections send
// nothing.
struct Edit {
  std::string text;
};
struct Command {
  common::PrompterCommand command;
};
struct Open {};
struct Save {};
struct SaveAs {};
struct AddInput {};
// The file dialogs' answers; none when cancelled.
struct Opened {
  std::optional<std::string> path;
};
struct SaveTo {
  std::optional<std::string> path;
};
// A script file read off the GUI thread: its text, or "<path>: <why>"; `done` is told none once
// the script is in, or why not.
struct ScriptRead {
  std::string path;
  std::expected<std::string, std::string> text;
  std::function<void(PrompterState&, const PanelContext&, std::optional<std::string>)> done;
};
}  // namespace qv::ui::prompter_msg

namespace qv::ui {
using PrompterMsg =
    std::variant<prompter_msg::Edit, prompter_msg::Command, prompter_msg::Open, prompter_msg::Save,
                 prompter_msg::SaveAs, prompter_msg::AddInput, prompter_msg::Opened,
                 prompter_msg::SaveTo, prompter_msg::ScriptRead>;
}  // namespace qv::ui
