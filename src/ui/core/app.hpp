#pragma once
// The GUI state App: one per process, owned by the shell on the GUI thread, changed only by
// App::update (one Message at a time) and App::refresh (before each frame, or every 100 ms when
// no frame is drawn). Workers never touch it; they post Messages through `sender`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/args.hpp"
#include "core/input_entry.hpp"
#include "core/modal_kinds.hpp"
#include "core/output_entry.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "core/shell_command.hpp"
#include "core/show.hpp"
#include "core/watchers.hpp"
#include "core/window_kinds.hpp"
#include "panels/access/access_state.hpp"
#include "panels/audio/audio_state.hpp"
#include "panels/automation/automation_state.hpp"
#include "panels/clocks/clock_ref.hpp"
#include "panels/clocks/clocks_state.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "panels/multiview/multiview_state.hpp"
#include "panels/nmos/nmos_state.hpp"
#include "panels/outputs/outputs_state.hpp"
#include "panels/prompter/prompter_state.hpp"
#include "panels/ptz/ptz_state.hpp"
#include "panels/replay/replay_state.hpp"
#include "panels/settings/settings_state.hpp"
#include "panels/take/take_state.hpp"
#include "panels/window/syscheck_ui.hpp"
#include "qv/access/access.hpp"
#include "qv/api/runtime.hpp"
#include "qv/audio/engine.hpp"
#include "qv/control/hub.hpp"
#include "qv/records/config.hpp"
#include "qv/records/output.hpp"
#include "qv/records/production.hpp"
#include "qv/records/release.hpp"

namespace qv::api {
struct ParseContext;
}
namespace qv::outputs {
class Output;
}
namespace qv::sources::ograf {
struct GraphicInfo;
}
namespace qv::ui::nmos_ui {
struct NmosRun;
}
namespace qv::ui::file_reads {
class OpenedAhead;
}
namespace qv::ui::router {
struct Outputs;
struct Reads;
}  // namespace qv::ui::router

namespace qv::ui {

struct Message;
struct PanelContext;
class Sender;

using Clock = std::chrono::steady_clock;

// The agreement built into the program; its version is kept in the settings once accepted.
inline constexpr std::string_view kAgreementVersion = "2026.1";

// The guest name the WHIP check admitted last; written on the endpoint's threads.
class WhipGuest {
 public:
  void set(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return name_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> name_;  // guarded by mutex_
};

// What App::make needs besides the engine and the sender.
struct AppDeps {
  std::shared_ptr<EnginePort> engine;
  std::shared_ptr<Sender> sender;
  Services services;
  std::filesystem::path config_dir;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The system check to run at construction and on a re-run.
  std::function<SystemCheck()> syscheck = [] { return syscheck_ui::run(); };
  std::chrono::milliseconds watchdog_delay = std::chrono::seconds(30);
  std::function<void(int)> watchdog_exit;  // none: end the process
  // The program's own, which it disarms once everything has stopped; none: the App's own.
  std::shared_ptr<ExitWatchdog> exit_watchdog;
  // What the clock reference monitor asks (Aligned timing only); none: the real probe.
  clock_ref::Probe clock_probe;
  // The control-surface hub's ports and gamepads; none: no hub (the program gives the real ones).
  std::optional<control::HubOptions> control_hub;
};

struct App {
  // Services and handles.
  std::shared_ptr<EnginePort> engine;
  std::shared_ptr<Sender> sender;
  Services services;
  records::ConfigFile config_file{std::filesystem::path{}};
  std::function<Clock::time_point()> now;
  std::function<std::uint64_t()> unix_ms;  // wall-clock milliseconds; tests set their own
  std::function<SystemCheck()> run_syscheck;
  std::chrono::milliseconds watchdog_delay{30000};
  std::function<void(int)> watchdog_exit;
  std::shared_ptr<ExitWatchdog> exit_watchdog;  // armed by shutdown
  // The command executor the control API's servers, scripts and rules share; built by make
  // over a real engine (none over a test's fake, whose inputs the engine port then makes).
  std::optional<api::ApiService> api;
  // The same service once the boot started its servers.
  std::optional<api::Serving> api_service;
  std::optional<ApiConfig> api_config;
  // The accounts of remote access (access.json in the settings folder), loaded by make.
  std::optional<access::Access> access;
  std::uint16_t api_http_port = 0;
  // What keeps the system clock right; filled by "clock-ref" in Aligned timing, else empty.
  std::shared_ptr<clock_ref::Cell> clock_ref;
  // The guest whose key admitted the last WHIP session (the WHIP check records it).
  std::shared_ptr<WhipGuest> whip_guest = std::make_shared<WhipGuest>();
  // The update check's opt-out as its thread reads it (no_update_check).
  std::shared_ptr<std::atomic<bool>> update_opt_out = std::make_shared<std::atomic<bool>>(false);

  // State copies and settings.
  common::SwitcherState engine_state;
  records::SwitcherConfig config;
  std::vector<std::string> api_args;
  engine::EngineStats engine_stats;
  bool engine_ok = false;
  // The GUI's copy of the audio mixer's settings, taken once a tick; none without a mixer.
  std::optional<audio::AudioView> mixer;

  // Production lists.
  std::vector<InputEntry> inputs;
  std::vector<OutputEntry> outputs;
  std::uint64_t next_output_id = 0;
  std::optional<std::string> production_path;
  records::ProductionSettings show_settings;
  show::Carried carried;            // what the production holds for services not running here
  std::vector<std::string> recent;  // the recent productions, newest first

  // The window shell's requests, and a file dialog to open.
  std::deque<ShellCommand> shell_commands;
  std::optional<PickerMode> picker;

  // Files being read off the GUI thread (file_reads), and the reply of the control API request
  // being handled, which a request that finishes after such a read takes and answers later.
  std::uint32_t reads_running = 0;
  ReplySlot control_reply;
  // The pages and graphics such a read opened ahead for the adds that follow it.
  std::shared_ptr<file_reads::OpenedAhead> opened_ahead;

  // Status, dialogs and switches.
  std::optional<std::string> status;
  std::optional<std::string> pending_notice;
  std::optional<Modal> modal;
  std::uint64_t modal_input = 0;
  bool show_agreement = false;
  bool first_run = false;
  Tab tab = Tab::Inputs;
  std::vector<Tab> hidden_tabs;
  bool show_engine_stats = false;
  std::optional<std::filesystem::path> logo;
  std::pair<float, float> window_size{1920.0f, 1080.0f};
  SystemCheck syscheck;
  std::vector<std::string> screen_names;
  std::vector<records::Release> update_releases;
  bool on_air_manual = false;
  bool on_air_auto = false;
  Clock::time_point on_air_checked_at;

  // Menu bar, title bar and the small menus.
  std::optional<std::uint8_t> open_menu;
  bool recent_submenu_open = false;
  bool tabs_submenu_open = false;
  std::optional<std::pair<std::uint8_t, std::pair<float, float>>> menu_hover;
  std::optional<std::pair<float, float>> menu_anchor;
  std::optional<std::pair<float, float>> title_drag;  // pressed, at this cursor position
  std::pair<float, float> cursor_pos{0.0f, 0.0f};

  // The production's file: the question pending, what follows a save, the restart to open it,
  // the unsaved check and the auto-save, the title last sent.
  std::optional<std::string> dialog_note;
  std::optional<Intent> pending_close;
  std::optional<Intent> after_save;
  std::optional<std::string> restart_path;
  bool recovery_waiting = false;
  std::optional<std::string> saved_text;
  bool dirty = false;
  Clock::time_point dirty_checked_at;
  Clock::time_point autosaved_at;
  std::optional<std::pair<std::string, bool>> sent_title;  // title and dirty flag last sent
  std::optional<TestDrop> test_drop;  // QV_TEST_DROP, read on the first refresh

  // The panels, one member each.
  InputsState inputs_panel;
  TakeState take_panel;
  AudioState audio;
  OutputsState outputs_panel;
  ReplayState replay;
  PtzState ptz;
  PrompterState prompter;
  ClocksState clocks;
  AutomationState automation;
  SettingsState settings;
  AccessState access_panel;
  NmosState nmos;
  MultiviewState multiview;

  // Out of line (app.cpp): with this many members, every file that made, moved or ended an App
  // compiled all of their code again.
  App();
  ~App();
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;

  // Builds the App over the engine and services in `deps`; a service it lacks is skipped.
  static App make(AppDeps deps);

  void update(Message message);
  void refresh();
  // The quit sequence's part in the App: starts the exit watchdog first, then ends the session,
  // keeps the window placement and stops recording and replay.
  // `asked`: false for a quit the operator did not choose (a signal, the session ending).
  void shutdown(std::optional<records::WindowPlace> placement, bool asked = true);

  std::expected<std::uint64_t, std::string> add_input(const std::string& spec);
  // Parses an output spec ("--out", the outputs view), adds the output and starts it.
  std::expected<void, std::string> add_output_from_spec(const std::string& spec);
  // A screen output named `name` on `screen` (none: a window), added and started.
  void add_screen_output(std::string name, std::optional<std::string> screen);
  // Starts the output: a screen output asks the shell for its window, others start a pipeline.
  // Clears its "was on air" marker; a failure is also kept as its error.
  std::expected<void, std::string> start_output(std::uint64_t id);
  // Starts, in list order, every output set to start by itself that is not running.
  void auto_start_outputs();
  // Opens a window on multiview `number` (from 1) unless one shows it already.
  void open_multiview_window(std::uint64_t number);
  // The shell closed (or could not open) the window of output or multiview `id`.
  void output_window_closed(std::uint64_t id);
  std::string source_display_name(const common::BusSource& source) const;
  void write_first_settings();
  void request_restart(std::vector<std::string> extra);
  // A transition take: nothing while an auto transition runs or the T-bar is off rest.
  void take(const common::Transition& transition);
  // What a panel's handler is given with its slice.
  PanelContext panel_context();
  // The router's slice of the App, and what the OUTPUTS panel reads.
  router::Outputs outputs_slice();
  router::Reads outputs_reads() const;
  // What the command parser reads, from the GUI's copies; no engine lock.
  api::ParseContext command_context() const;
  void command(const common::Command& cmd);
  // Saves the settings; a failure goes to the status line with `prefix`.
  void save_settings(std::string_view prefix = "switcher settings: ");
  // The production's on-air state (automatic or by hand, as the settings say).
  bool on_air() const;
  const InputEntry* find_input(std::uint64_t id) const;
  // The main window's title for the production.
  std::string window_title() const;
  void send_window_title();
  // The developer's colour-pick test: "n:x:y" picks the key colour of the n-th input at (x, y).
  void run_test_drop(std::string_view text);
  // Refresh: keeps the admitted guest's link in use while a WHIP input is live.
  void touch_guests();
  // Refresh: the lights of MIDI control surfaces.
  void control_feedback();
  // Refresh: each input is told its tally when it changed.
  void tally_to_inputs();
  // The folders being recorded to, for the disk watch; the replay export folder.
  std::vector<std::string> recording_folders() const;
  void replay_export_folder();
};

// The opening tab from QV_TAB and QV_SHOW_AUDIO (exact, lower case).
Tab tab_from_env(const char* qv_tab, const char* qv_show_audio);

// The built-in take buttons' label texts etc. live in widgets.hpp.

}  // namespace qv::ui
