#pragma once
// What a panel's handler reaches beyond its own slice of the App: the engine, the GUI's message
// channel, the status line, the production's house format and settings, the GUI's copy of the
// inputs and of the engine's state, adding an input, the camera controller, and narrow views of
// what other panels own (the workstation's settings, the outputs, on air and recording), the
// mixer's settings, the file dialogs, the dialog open, the window shell's requests and a restart.
// App::panel_context builds one for a message; GUI thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/modal_kinds.hpp"
#include "core/shell_command.hpp"
#include "qv/common/format.hpp"

namespace qv::access {
class Access;
}
namespace qv::audio {
struct AudioView;
}
namespace qv::common {
struct SwitcherState;
}
namespace qv::records {
struct ProductionSettings;
struct SwitcherConfig;
}  // namespace qv::records

namespace qv::ui::files {
struct Values;
}

namespace qv::ui {

struct App;
class Cameras;
class EnginePort;
class Sender;
struct InputEntry;
struct OutputEntry;

// The workstation's settings, for a panel that keeps its own part of them there.
class WorkstationSettings {
 public:
  explicit WorkstationSettings(App& app) : app_(&app) {}
  records::SwitcherConfig& config() const;
  // Saves them; a failure goes to the status line.
  void save() const;

 private:
  App* app_;
};

// The production's outputs, for a panel that follows or drives them.
class OutputsView {
 public:
  explicit OutputsView(App& app) : app_(&app) {}
  const std::vector<OutputEntry>& list() const;
  // The entry of output `id` to change; none when there is no such output.
  OutputEntry* find(std::uint64_t id) const;
  // As the OUTPUTS panel's own start and stop.
  void start(std::uint64_t id) const;
  void stop(std::uint64_t id) const;

 private:
  App* app_;
};

enum class FileAction : std::uint8_t;

// The panels' file dialogs, for a panel that asks for a file; the answer comes as a message.
class FileDialogsView {
 public:
  explicit FileDialogsView(App& app) : app_(&app) {}
  // False where no dialog can be opened.
  bool available() const;
  void start(FileAction action, const files::Values& values) const;

 private:
  App* app_;
};

struct PanelContext {
  EnginePort& engine;
  Sender& sender;
  std::optional<std::string>& status;
  common::VideoFormat house;
  // This tick's inputs, in engine order; a handler reads them and never changes them.
  const std::vector<InputEntry>& inputs;
  records::ProductionSettings& show;
  // Adds an input from its spec as ADD does: the new input's id, or why not (also on the status).
  std::function<std::expected<std::uint64_t, std::string>(const std::string&)> add_input;
  Cameras* cameras = nullptr;  // none: no camera controller runs
  // The GUI's copy of the engine's state; a handler that commands the engine takes it again.
  common::SwitcherState& engine_state;
  // The App's monotonic clock; empty: the steady clock.
  const std::function<std::chrono::steady_clock::time_point()>& now;
  // The production is on air, and being recorded (the production recording or REC ALL).
  bool on_air;
  bool recording;
  WorkstationSettings workstation;
  OutputsView outputs;
  FileDialogsView file_dialogs;
  std::optional<Modal>& modal;
  // The input the open dialog is about.
  std::uint64_t& modal_input;
  // The GUI's copy of the mixer's settings, taken once a tick; none without a mixer.
  const std::optional<audio::AudioView>& mixer;
  std::deque<ShellCommand>& shell_commands;
  access::Access* access = nullptr;  // none: the accounts did not load
  // Takes the App's copies from the engine now, as before a frame (after a reorder, say).
  std::function<void()> refresh;
  // Restarts the program in the production's house format, as the production's files do it.
  std::function<void()> restart_in_format;
};

}  // namespace qv::ui
