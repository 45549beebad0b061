#pragma once
// What a panel's handler reaches beyond its own slice of the App: the engine, the GUI's message
// channel, the status line, the production's house format and settings, the GUI's copy of the
// inputs and of the engine's state, adding an input, the camera controller, and narrow views of
// what other panels own (the workstation's settings, the outputs, on air and recording), the
// mixer's settings, the file dialogs, the production's saved state, the dialog open, the window
// shell's requests and a restart.
// App::panel_context builds one for a message; GUI thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modal_kinds.hpp"
#include "core/shell_command.hpp"
#include "core/window_kinds.hpp"
#include "qv/common/format.hpp"

namespace qv::access {
class Access;
}
namespace qv::api {
class ApiService;
struct ParseContext;
}  // namespace qv::api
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
namespace qv::ui::file_reads {
class OpenedAhead;
}

namespace qv::ui {

struct App;
struct FileRequest;
struct Message;
struct Services;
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
  // Saves them; a failure goes to the status line, after `prefix` when one is given.
  void save() const;
  void save(std::string_view prefix) const;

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
  // Opens `request`'s dialog; what `answer` makes of the path chosen (none: cancelled) is posted.
  void open(FileRequest request, std::function<Message(std::optional<std::string>)> answer) const;
  // Loads the virtual camera module on a worker; its outcome is posted as the set-up's answer.
  std::expected<void, std::string> setup_virtual_camera() const;

 private:
  App* app_;
};

// The off-thread file reads, for a panel whose work reads files: the work runs on a thread of
// its own and what it returns is handled as a message once done (at once without a loop).
class FileReadsView {
 public:
  explicit FileReadsView(App& app) : app_(&app) {}
  void run(std::function<Message()> work) const;

 private:
  App* app_;
};

// Whether the production has changes not saved, for a change that is no edit of the operator's
// and so must leave a saved production saved.
class SavedProductionView {
 public:
  explicit SavedProductionView(App& app) : app_(&app) {}
  // Saved, and nothing changed since: the production as it stands is the one saved.
  bool unchanged() const;
  // Takes the production as it stands now as the one saved.
  void take_as_saved() const;

 private:
  App* app_;
};

struct PanelContext {
  EnginePort& engine;
  Sender& sender;
  // The same channel, for a service that keeps it past this message (a node's hooks).
  const std::shared_ptr<Sender>& sender_handle;
  std::optional<std::string>& status;
  common::VideoFormat house;
  // This tick's inputs, in engine order; a handler reads them and never changes them.
  const std::vector<InputEntry>& inputs;
  records::ProductionSettings& show;
  // The production's file; none: not saved yet.
  const std::optional<std::string>& production_path;
  // Adds an input from its spec as ADD does: the new input's id, or why not (also on the status).
  std::function<std::expected<std::uint64_t, std::string>(const std::string&)> add_input;
  Cameras* cameras = nullptr;  // none: no camera controller runs
  // The GUI's copy of the engine's state; a handler that commands the engine takes it again.
  common::SwitcherState& engine_state;
  // The App's monotonic clock; empty: the steady clock.
  const std::function<std::chrono::steady_clock::time_point()>& now;
  // Wall-clock milliseconds; empty: the system clock.
  const std::function<std::uint64_t()>& unix_ms;
  // The production is on air, and being recorded (the production recording or REC ALL).
  bool on_air;
  // The operator's own ON AIR switch, which Manual mode follows.
  bool& on_air_manual;
  bool recording;
  WorkstationSettings workstation;
  OutputsView outputs;
  FileDialogsView file_dialogs;
  FileReadsView reads;
  SavedProductionView saved;
  // The services the App was built with (the engine's, the replay store, the dialogs...).
  Services& services;
  std::optional<Modal>& modal;
  // The production tab shown.
  Tab& tab;
  // The input the open dialog is about.
  std::uint64_t& modal_input;
  // The GUI's copy of the mixer's settings, taken once a tick; none without a mixer.
  const std::optional<audio::AudioView>& mixer;
  // The names of the screens the shell found, for a screen output's choice.
  const std::vector<std::string>& screen_names;
  std::deque<ShellCommand>& shell_commands;
  access::Access* access = nullptr;  // none: the accounts did not load
  // The control API's executor the servers, scripts and rules share; none over a test's fake.
  api::ApiService* api = nullptr;
  // What the command parser reads, from the GUI's copies.
  std::function<api::ParseContext()> command_context;
  // Where the pages and graphics a read opened ahead wait for the adds that follow it; none
  // without a real engine.
  const std::shared_ptr<file_reads::OpenedAhead>& opened_ahead;
  // Handles a message now, as App::update does: the window's own commands a panel carries out
  // (a control surface's T-bar, a button's command text).
  std::function<void(Message)> update;
  // Takes the App's copies from the engine now, as before a frame (after a reorder, say).
  std::function<void()> refresh;
  // Takes only the inputs from the engine again now, for a panel that added or removed some.
  std::function<void()> reload_inputs;
  // Restarts the program in the production's house format, as the production's files do it.
  std::function<void()> restart_in_format;
};

}  // namespace qv::ui
