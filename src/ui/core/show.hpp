#pragma once
// Productions in the running show: the snapshot of the GUI state and the engine into a
// Production, the reset to an empty production, the application of an opened one, the clip-list
// restore, and the production service the App calls for open, save, the unsaved-changes
// question, recovery, carry-over and restart.
//
// Everything runs on the GUI thread (log target `switcher::show`) except the reads of production
// files and the opening ahead of their pages and graphics (file_reads), and the clip-list restore,
// which runs on a thread of its own per input.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv/common/format.hpp"
#include "qv/common/json/value.hpp"
#include "qv/platform/workers.hpp"
#include "qv/records/production.hpp"

namespace qv::engine {
class Engine;
}

namespace qv::ui {

struct App;
class ProductionFiles;

namespace show {

// What a production holds beside the running services (replay, PTZ, scripts and rules, the
// profanity delay, the recorder) when a service isn't there to hold it: kept as opened, so a
// production saved again keeps them. Input-keyed entries are by engine input id.
struct Carried {
  std::map<std::uint64_t, records::PtzConfig> ptz;
  std::set<std::uint64_t> replay;
  records::SavedDelay delay;
  records::RecorderSettings recorder;
  std::vector<records::ScriptDef> scripts;
  std::vector<records::RuleDef> triggers;
  // The format question's production format (its path is App::restart_path).
  std::optional<common::VideoFormat> pending_format;
  // The scripts and rules that start on opening, waiting for the operator's yes (by name).
  std::vector<std::string> opened_waiting;
  // The saved inputs whose source failed to open, by the id of the input that stands in for
  // each: what that input cannot hold itself (clip list and flags, camera, replay, graphics
  // data) is saved back from here while its spec is the saved one.
  std::map<std::uint64_t, records::SavedInput> unopened;
  // A file's scripts and rules, held out of the runner until the operator agrees to run them;
  // saved with the production either way.
  std::vector<records::ScriptDef> held_scripts;
  std::vector<records::RuleDef> held_triggers;
};

// Where an applied production comes from: a file (an auto-save too) may hold anyone's code,
// so its scripts and rules that start on opening wait for the operator; a show carried over a
// restart whose code was agreed to starts them at once.
enum class Origin : std::uint8_t { File, Own };

// The operator agreed to run a file's code: the held scripts and rules go into the runner.
void run_held_code(App& app);

// The running show as a production record; reads only.
records::Production snapshot(const App& app);
// Empties the App and the engine down to a new production.
void defaults(App& app);
// Makes the opened production the running show; what could not be restored goes to the status
// line ("production opened, but these inputs failed: …"). Its outputs are made stopped; screens
// that were showing start at once unless `start_outputs` is false. The automatic start of the
// others is the caller's.
void apply(App& app, const records::Production& production, Origin origin = Origin::File,
           bool start_outputs = true);
// The same, its inputs made a bounded time each turn of the message loop, so that a show of
// hundreds does not hold the window; `done` runs once the production is in place (at once
// without a message loop, or when they all fit in the first turn).
void apply_in_turns(App& app, records::Production production, Origin origin, bool start_outputs,
                    std::function<void(App&)> done);

// The clip player commands that restore a saved list: "load [paths]", a "points i in out" per
// item with a point, then "select current in out".
std::vector<std::string> clip_list_commands(const records::SavedList& list);
// Sends them in order on a thread of its own, stopping at the first refusal (logged).
void restore_clip_list(const platform::Workers& workers, engine::Engine engine, std::uint64_t id,
                       records::SavedList list);

// The file a save writes: the path with its extension made exactly "tzlproj".
std::filesystem::path save_target(const std::filesystem::path& path);
// The running house format.
common::VideoFormat house_format(const App& app);

// Tells the control API whether the production is in place: while it opens, or while a
// recovery waits for its answer, commands that change it are refused (they would be undone).
void production_opening(App& app);
void production_in_place(App& app);

struct FilesOptions {
  std::filesystem::path state_dir;
  std::function<std::int64_t()> unix_clock;  // none: the system's
};

// The production service over the session folder.
std::shared_ptr<ProductionFiles> production_files(FilesOptions options);

}  // namespace show
}  // namespace qv::ui
