#pragma once
// What the App reaches outside itself, each behind a small interface so the core runs and is
// tested without a display, a GPU or the later subsystems. The real engine adapter lives in
// engine_port.cpp; over a real engine App::make starts the replay manager, the script runner and
// rules, the camera controller and (when asked) the control-surface hub; a service that is
// absent makes the App skip the steps that need it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/args.hpp"
#include "core/cameras.hpp"
#include "core/engine_port.hpp"
#include "core/file_dialog.hpp"
#include "core/window_kinds.hpp"
#include "panels/inputs/sample.hpp"
#include "qv/api/api.hpp"
#include "qv/common/switcher.hpp"
#include "qv/control/hub.hpp"
#include "qv/engine/engine.hpp"
#include "qv/platform/workers.hpp"
#include "qv/records/control.hpp"
#include "qv/records/labs_settings.hpp"
#include "qv/records/script.hpp"
#include "qv/replay/preview.hpp"
#include "qv/script/event.hpp"
#include "qv/sources/devices.hpp"
#include "qv/sources/elements.hpp"

namespace qv::outputs {
class OutputHost;
}
namespace qv::script {
class Rules;
class Scripts;
}  // namespace qv::script

namespace qv::ui {

struct App;
struct Message;
class Sender;

// The adapter over a running Engine: inputs through the source factory and the line-up.
std::shared_ptr<EnginePort> engine_port(engine::Engine engine);

// A production file dialog the GUI wants; without a dialog provider the shell opens it and posts
// the answer as a Message.
enum class PickerMode : std::uint8_t { Open, Save };

// Productions and the session (subsystem 13). Every call runs on the GUI thread.
class ProductionFiles {
 public:
  virtual ~ProductionFiles() = default;
  virtual void open(App& app, const std::string& path) = 0;
  // The production named on the command line, opened before anything else is set up.
  virtual void open_at_start(App& app, const std::string& path) { open(app, path); }
  virtual bool save(App& app, const std::string& path) = 0;
  virtual void on_close_request(App& app, Intent intent) = 0;
  virtual void close_or_ask(App& app, Intent intent) = 0;
  virtual void on_modal_answer(App& app, UnsavedAnswerKind answer) = 0;
  virtual void recover_autosave(App& app, bool restart) = 0;
  virtual void discard_autosave(App& app) = 0;
  virtual void restart_in_format(App& app, const common::VideoFormat& format) = 0;
  virtual void carry_over(App& app, const std::string& path) = 0;
  // The production's compact text for the dirty check, or none while it cannot be made.
  virtual std::optional<std::string> snapshot_text(App& app) = 0;
  virtual void autosave(App& app) = 0;
  // Removes the auto-save and the session lock (the clean end of the run).
  virtual void end_session(App& app) = 0;
  // Called once by App::make: takes the session, then looks for its waiting recovery and the
  // recent list off the GUI thread.
  virtual void start_session(App&) {}
  // False while the session's files or a production are still being read: the control API
  // refuses changes meanwhile.
  virtual bool in_place() const { return true; }
  // Opens the production file dialog (Open or Save as).
  virtual void pick_file(App& app, PickerMode mode);
  // A quit that the operator did not choose (a signal, the desktop session ending): with
  // unsaved changes the last auto-save is written and kept for the next start.
  virtual void end_session_unasked(App& app) { end_session(app); }
};

// Opens the unsaved-changes question with the intent waiting for its answer.
void ask_unsaved(App& app, Intent intent);

// Without a production store (an App made without one): a close goes straight through (Quit
// asks the shell to close; New and Open say on the status line that there is no store), nothing
// is saved.
std::shared_ptr<ProductionFiles> plain_production_files();

// The control API's side of the App: the state object it is handed each tick and the state
// document the refresh reads. The real one is the App's own service (control_api); tests fake it.
class ControlApi {
 public:
  virtual ~ControlApi() = default;
  virtual void set_context(api::ApiContext context) = 0;
  // The API's state object as the control API shows it (inputs by uid), or none when it fails.
  virtual std::optional<std::string> state_for_ui() { return std::nullopt; }
};

// The App's control API service as the refresh uses it.
std::shared_ptr<ControlApi> control_api(api::ApiService service);

// Opens an outside source spec as the App's inputs do (WHIP inputs admit who `admission` says);
// clips and web videos decode without a copy when the engine imports such frames and the
// machine allows it (sources::zero_copy_enabled).
api::SourceOpener source_opener(sources::WhipAdmission admission, bool engine_zero_copy);

// A switcher event for scripts and rules, as the refresh finds it.
using ScriptEvent = script::ScriptEvent;

// The script runner and the rules worker (subsystem 22). GUI thread.
class ScriptHooks {
 public:
  virtual ~ScriptHooks() = default;
  // Every trigger of every enabled script, then the `when` of every enabled rule.
  virtual std::vector<records::Trigger> triggers() const = 0;
  // Scripts::fire, then Rules::on_event.
  virtual void fire(const ScriptEvent& event) = 0;
  // Scripts::tick and Rules::tick: timed triggers and collecting finished jobs.
  virtual void tick() = 0;
  // The production-opened event, for the scripts and rules whose trigger is Opened.
  virtual void opened() {}
  // The production's scripts and rules, as the runner and the rules hold them now (kept here
  // for hooks without a runner).
  virtual std::vector<records::ScriptDef> scripts() const { return kept_scripts_; }
  virtual std::vector<records::RuleDef> rules() const { return kept_rules_; }
  // An opened production's lists (jobs and firings stopped first); a new production empties
  // the scripts only, its rules fire on until another production is opened.
  virtual void replace(std::vector<records::ScriptDef> scripts,
                       std::vector<records::RuleDef> rules) {
    kept_scripts_ = std::move(scripts);
    kept_rules_ = std::move(rules);
  }
  virtual void clear_scripts() { kept_scripts_.clear(); }
  // Withdrawing the allowance stops the Python scripts that run.
  virtual void set_allow_python(bool) {}
  // SCRIPT RUN, SCRIPT STOP (none: every script), TRIGGER FIRE and TRIGGER ON|OFF; the error.
  // A start given `host` runs its lines through it (the starter's role).
  virtual std::expected<void, std::string> run(std::string_view name, std::string_view args,
                                               std::shared_ptr<script::ScriptHost> host = {});
  virtual std::expected<void, std::string> stop(const std::optional<std::string>& name);
  virtual std::expected<void, std::string> fire_rule(std::string_view name,
                                                     std::shared_ptr<script::ScriptHost> host = {});
  virtual std::expected<void, std::string> enable_rule(std::string_view name, bool on);
  // Stops every rule's firing and waits for it (the end of the run).
  virtual void stop_rules() {}
  // The services themselves, for the triggers editor and the SCRIPTS dialog; none without them.
  virtual const script::Rules* rule_service() const { return nullptr; }
  virtual const script::Scripts* script_runner() const { return nullptr; }

 private:
  std::vector<records::ScriptDef> kept_scripts_;
  std::vector<records::RuleDef> kept_rules_;
};

// The control-surface hub (subsystem 22): sends a feedback value to a MIDI control's device
// only when it differs from the last value sent to that control. Any thread.
class ControlHub {
 public:
  virtual ~ControlHub() = default;
  virtual void send_feedback(const records::Control& control, std::uint8_t value) = 0;
  virtual std::vector<control::SurfaceDevice> devices() const { return {}; }
};

// Posts every hub event to the GUI as one ControlSurfaceMoved message, in order; dropped once
// the loop has ended. Safe from several hub threads at once.
std::function<void(const records::Control&, float)> control_forwarder(std::shared_ptr<Sender>);

// What the refresh reads of a replay player (subsystem 18).
struct PlayerStatus {
  bool live = false;
  bool playing = false;    // not paused
  std::size_t angles = 0;  // angles the replay store records
};

class ReplayStore {
 public:
  virtual ~ReplayStore() = default;
  // Player 0 is replay A, 1 replay B.
  virtual PlayerStatus player_status(std::size_t player) const = 0;
  // One REPLAY action of the control language on a player; the error text.
  virtual std::optional<std::string> act(
      std::size_t player, const api::ReplayAction& action,
      const std::vector<std::pair<std::uint64_t, std::string>>& inputs);
  // Starts (on) or stops recording an input under that name.
  virtual std::expected<void, std::string> set_recording(std::uint64_t input,
                                                         const std::string& name, bool on);
  // The recorded inputs, in the order recording started.
  virtual std::vector<std::uint64_t> recorded_inputs() const { return {}; }
  virtual void set_label(std::uint64_t, const std::string&) {}
  // New settings: the buffer length reaches the running recorders at once.
  virtual void apply_settings(const records::ReplaySettings&) {}
  // Stops and removes every recording (a new production).
  virtual void clear() {}
  // Stops recorders and players before the program ends.
  virtual void shutdown() {}
  // The REPLAY tab wants angle previews for that player now; the latest pictures.
  virtual void request_previews(std::size_t) {}
  virtual std::vector<replay::PreviewPicture> previews() const { return {}; }
  // Where exported clips are written.
  virtual std::filesystem::path export_folder() const { return {}; }
  virtual void set_export_folder(const std::filesystem::path&) {}
};

// A message a page sent through its HTML host, with the input whose page sent it.
struct PageMessage {
  std::uint64_t input = 0;
  std::string text;
};

// The page messages gathered from the HTML hosts since the last call (subsystem 4).
class PageMessages {
 public:
  virtual ~PageMessages() = default;
  virtual std::vector<PageMessage> take() = 0;
};

// Opens a web address or a file with the desktop's handler.
using Opener = std::function<std::expected<void, std::string>(const std::string&)>;

struct Services {
  // Where output pipelines take their pictures and sound; none: only screen outputs start.
  std::shared_ptr<outputs::OutputHost> output_host;
  std::shared_ptr<ProductionFiles> files = plain_production_files();
  // None: App::make puts its own service here when the engine is a real one.
  std::shared_ptr<ControlApi> api;
  std::shared_ptr<ScriptHooks> scripts;     // none: App::make starts both (real engine)
  std::shared_ptr<ControlHub> control_hub;  // none while the hub does not run
  std::shared_ptr<ReplayStore> replay;      // none: App::make starts the manager (real engine)
  std::shared_ptr<Cameras> ptz;             // none: the process's camera controller (real engine)
  std::shared_ptr<PageMessages> pages;      // none until the HTML host reports page messages
  Opener opener;                            // none: platform::open_with_shell
  std::shared_ptr<RestartRequest> restart;
  // The discoverable sources, for the developer's device log; none: no log.
  std::function<std::vector<sources::devices::CatalogueEntry>()> list_devices;
  std::shared_ptr<FileDialogs> dialogs;  // none: the shell's own production dialog
  // Decodes a logo file as the Production box would draw it: the error text when it cannot be
  // drawn. None: only the file's signature is checked.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> check_logo;
  platform::Workers workers;  // the App's short jobs off the GUI thread (the opener's reaping)
};

}  // namespace qv::ui
