/*
 * Applies the SCRIPTS dialog's messages to its panel and to the runner's definitions, and builds
 * what the dialog shows from the two. A message that changes a script takes a copy of its
 * definition, changes it and puts it back under the name the runner knows. Typed source and name
 * stay in the panel until Save, while the enabled flag and the triggers are stored at once.
 * Transfers are split over messages: one opens a file dialog, another acts on the chosen paths,
 * and an import's reads come back as a third.
 */
#include "panels/automation/scripts_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/file_actions.hpp"
#include "core/file_reads.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "core/session.hpp"
#include "panels/settings/settings_model.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"
#include "qv/records/bundle.hpp"
#include "qv/script/runner.hpp"

namespace qv::ui::scripts_ui {

// New gives this text to a fresh Lua script, so it has to stay valid Lua; the Python text below
// makes the same calls in the same order.
const std::string_view kLuaExample =
    "-- Runs the control API's commands (docs/API.md). For example:\n"
    "-- cut to Camera 2, show the lower third for 5 seconds, take it off.\n"
    "qv.cmd('PREVIEW \"Camera 2\"')\n"
    "qv.cmd(\"CUT\")\n"
    "qv.cmd(\"SUPER 1 ON\")\n"
    "qv.wait(5)\n"
    "qv.cmd(\"SUPER 1 OFF\")\n";
const std::string_view kPythonExample =
    "# Python: the control API's commands (docs/API.md), as in Lua.\n"
    "# For example: cut to Camera 2, the lower third for 5 seconds, off again.\n"
    "qv.cmd('PREVIEW \"Camera 2\"')\n"
    "qv.cmd(\"CUT\")\n"
    "qv.cmd(\"SUPER 1 ON\")\n"
    "qv.wait(5)\n"
    "qv.cmd(\"SUPER 1 OFF\")\n";

namespace {

using records::ScriptDef;
namespace fs = std::filesystem;

// Compares the exact spelling, since panel.selected holds the name as the runner lists it. The
// result is a copy: changes to it reach the runner only through put.
std::optional<ScriptDef> find_exact(const std::vector<ScriptDef>& defs, std::string_view name) {
  for (const auto& d : defs)
    if (d.name == name) return d;
  return std::nullopt;
}

std::vector<std::string> names_of(const std::vector<ScriptDef>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name);
  return out;
}

// "HH:MM:SS" of the moment in the local offset it was stamped with.
std::string clock_text(const script::LogLine& line) {
  // The offset is added before the day is cut off: 23:30:00 UTC is second 84600, and with an
  // offset of 3600 the sum 88200 leaves 1800, shown as 00:30:00.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(line.time.time_since_epoch());
  std::int64_t day = (s.count() + line.utc_offset_s) % 86400;
  // The remainder keeps the sign of the sum, so a negative one is moved into the day: -1800
  // becomes 84600, or 23:30:00.
  if (day < 0) day += 86400;
  return fmt::format("{:02}:{:02}:{:02}", day / 3600, day / 60 % 60, day % 60);
}

// The visitor with one overload per message; it holds references to the panel and the context, so
// it must not outlive the update call. Without a runner defs() is empty and put does nothing,
// which leaves the overloads that need a definition without effect.
struct Update {
  ScriptsPanel& panel;
  const PanelContext& ctx;
  const script::Scripts* runner = rules_ui::scripts_of(ctx.services);

  std::vector<ScriptDef> defs() const { return runner ? runner->defs() : std::vector<ScriptDef>{}; }
  std::optional<ScriptDef> selected_def() const {
    if (!panel.selected) return std::nullopt;
    return find_exact(defs(), *panel.selected);
  }
  void put(std::string_view name, ScriptDef def) const {
    if (runner) runner->put(name, std::move(def));
  }

  // Replaces the editor's text and name with the stored ones, so unsaved edits are dropped. A name
  // the runner doesn't list leaves the panel as it was.
  void operator()(scripts_msg::Select& m) {
    auto def = find_exact(defs(), m.name);
    if (!def) return;
    panel.editor = def->source;
    ++panel.editor_loads;
    panel.name_text = m.name;
    panel.selected = m.name;
    panel.dirty = false;
  }
  void operator()(scripts_msg::Rename& m) {
    panel.name_text = m.text;
    panel.dirty = true;
  }
  void operator()(scripts_msg::Edit& m) {
    panel.editor = std::move(m.text);
    panel.dirty = true;
  }
  // Both name checks come before any change, so a refused Save leaves the runner untouched and the
  // panel dirty. The script's own old name is left out of the clash check, which lets "intro" be
  // renamed to "Intro".
  void operator()(scripts_msg::Save&) {
    auto def = selected_def();
    if (!def) return;
    const std::string old = *panel.selected;
    const std::string name(common::trim(panel.name_text));
    if (name.empty()) {
      ctx.status = "Script: give it a name";
      return;
    }
    // The runner finds scripts ignoring ASCII case, so two spellings of one name can't coexist.
    for (const auto& d : defs())
      if (d.name != old && common::ascii_iequal(d.name, name)) {
        ctx.status = "Script: there's already one called " + name;
        return;
      }
    // The stop uses the old name, so it has to come before put moves the definition to the new
    // one.
    if (name != old && runner) runner->stop(old);
    def->name = name;
    def->source = panel.editor;
    // The first argument says which script to replace and the definition carries the new name. The
    // selection must follow it, or the next lookup by panel.selected would find nothing.
    put(old, std::move(*def));
    panel.selected = name;
    panel.dirty = false;
  }
  void operator()(scripts_msg::Delete&) {
    if (!panel.selected) return;
    if (runner) runner->remove(*panel.selected);
    // Everything in the panel returns to its defaults except this counter, which goes on upwards.
    // Starting again from 0 could repeat a number the widget has already seen, and it would not
    // take the emptied text.
    const auto loads = panel.editor_loads;
    panel = ScriptsPanel{};
    panel.editor_loads = loads + 1;
  }
  void operator()(scripts_msg::Run& m) {
    std::string name = m.name;
    // Unsaved edits of the selected script are saved first, so the run uses the text on screen. If
    // Save refuses the name, dirty stays set and the stored definition runs under its old name.
    if (panel.selected == name && panel.dirty) {
      scripts_msg::Save save;
      (*this)(save);
      // A Save that renamed the script runs it under the name it has now.
      if (!panel.dirty && panel.selected) name = *panel.selected;
    }
    run(ctx, name, "");
  }
  void operator()(scripts_msg::Stop& m) {
    if (runner) runner->stop(m.name);
  }
  void operator()(scripts_msg::StopAll&) {
    if (runner) runner->stop_all();
  }
  // Works on the stored definition, so it takes effect without a Save and leaves unsaved text in
  // the editor alone.
  void operator()(scripts_msg::SetEnabled& m) {
    auto def = selected_def();
    if (!def) return;
    def->enabled = m.on;
    put(*panel.selected, std::move(*def));
  }
  // This and the next two only fill in the draft of a trigger in the panel; the script changes
  // when AddTrigger builds it.
  void operator()(scripts_msg::SetKind& m) { panel.kind = m.kind; }
  void operator()(scripts_msg::PickInput& m) { panel.picked_input = m.choice; }
  void operator()(scripts_msg::SetWhenText& m) { panel.when_text = m.text; }
  void operator()(scripts_msg::AddTrigger&) {
    std::optional<std::string> uid;
    if (panel.picked_input) uid = panel.picked_input->uid;
    // Turns the draft's kind, input and text into a trigger or says why it can't; an error goes to
    // the status line and the script stays unchanged.
    auto made = records::build_trigger(panel.kind, uid, panel.when_text);
    if (!made) {
      ctx.status = "Script trigger: " + made.error();
      return;
    }
    auto def = selected_def();
    if (!def) return;
    // A trigger equal to one the script already has is not added a second time.
    if (std::find(def->triggers.begin(), def->triggers.end(), *made) == def->triggers.end())
      def->triggers.push_back(*made);
    put(*panel.selected, std::move(*def));
  }
  void operator()(scripts_msg::RemoveTrigger& m) {
    auto def = selected_def();
    // The index comes with the message, so it is checked against the list as it is now; one past
    // the end is ignored.
    if (!def || m.index >= def->triggers.size()) return;
    def->triggers.erase(def->triggers.begin() + std::ptrdiff_t(m.index));
    put(*panel.selected, std::move(*def));
  }
  void operator()(scripts_msg::ClearLog&) {
    if (runner) runner->clear_log();
  }
  void operator()(scripts_msg::New& m) {
    const auto list = defs();
    std::string name;
    // Takes the lowest free number: with "script 1" and "Script 3" in the list, the new script is
    // "Script 2".
    for (std::uint64_t n = 1;; ++n) {
      name = fmt::format("Script {}", n);
      if (std::none_of(list.begin(), list.end(),
                       [&](const ScriptDef& d) { return common::ascii_iequal(d.name, name); }))
        break;
    }
    ScriptDef def = ScriptDef::make_default();
    def.name = name;
    def.lang = m.lang;
    def.source = std::string(m.lang == records::Lang::Lua ? kLuaExample : kPythonExample);
    // Has to come before the Select below, which looks the name up in the runner's list and does
    // nothing if it isn't there.
    put(name, std::move(def));
    scripts_msg::Select select{name};
    (*this)(select);
  }
  void operator()(scripts_msg::AllowPython& m) { settings::allow_python(ctx, m.on); }
  void operator()(scripts_msg::ImportDialog&) {
    if (!ctx.file_dialogs.available()) return;
    ctx.file_dialogs.start(FileAction::ImportScripts, {});
  }
  void operator()(scripts_msg::ExportDialog&) {
    auto def = selected_def();
    if (!def || !ctx.file_dialogs.available()) return;
    files::Values v;
    // The name as typed, saved or not, which matches ExportTo: that writes the editor's text and
    // not the stored source.
    v.script_name = std::string(common::trim(panel.name_text));
    v.script_lang = def->lang;
    ctx.file_dialogs.start(FileAction::ExportScript, v);
  }
  void operator()(scripts_msg::ExportAllDialog&) {
    if (defs().empty() || !ctx.file_dialogs.available()) return;
    files::Values v;
    if (ctx.production_path) v.production_file = fs::path(*ctx.production_path);
    ctx.file_dialogs.start(FileAction::ExportScriptsBundle, v);
  }
  // The files are read off the GUI thread, regular files of at most 4 MiB each.
  void operator()(scripts_msg::ImportFiles& m) {
    if (!m.paths) return;
    // The paths are copied into the job because it runs after this call has returned, when the
    // message may be gone. It touches neither panel nor runner; its result comes back as an
    // ImportRead message.
    ctx.reads.run([paths = *m.paths]() -> Message {
      scripts_msg::ImportRead read;
      for (const auto& path : paths)
        read.files.emplace_back(path, read_whole_file(path, std::size_t(4) << 20));
      return msg::Scripts{std::move(read)};
    });
  }
  // A file that can't be read or parsed is noted and the rest go on, so one import can both add
  // scripts and report failures. One file may yield several definitions.
  void operator()(scripts_msg::ImportRead& m) {
    const auto& read = m.files;
    std::vector<std::string> imported, failures;
    for (const auto& [path, text] : read) {
      const std::string shown = fs::path(path).filename().string();
      if (!text) {
        failures.push_back(fmt::format("{}: {}", shown, text.error()));
        continue;
      }
      auto made = import_file(path, *text);
      if (!made) {
        failures.push_back(fmt::format("{}: {}", shown, made.error()));
        continue;
      }
      for (auto& def : *made) {
        // The names in use are read again for each definition, because the put below has just
        // added one: two imported scripts called "Intro" become "Intro" and "Intro 2".
        def.name = script_name(def.name, names_of(defs()));
        // Code from a file waits for the operator before it runs on its triggers.
        def.enabled = false;
        // Copied before the definition is moved away, as it is still needed for the put and the
        // report.
        const std::string name = def.name;
        put(name, std::move(def));
        imported.push_back(name);
      }
    }
    std::string text;
    if (!imported.empty()) {
      // Selects the last script added, which also replaces whatever the editor held.
      scripts_msg::Select select{imported.back()};
      (*this)(select);
      text = imported.size() == 1 ? fmt::format("Imported {}.", imported.back())
                                  : fmt::format("Imported {} scripts.", imported.size());
    }
    if (!failures.empty()) {
      std::string joined;
      for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
      // The trim removes the leading space that is left when nothing was imported and text is
      // still empty.
      text = std::string(common::trim(text + " Not imported: " + joined));
    }
    panel.transfer_result = text;
    panel.transfer_failed = !failures.empty();
  }
  void operator()(scripts_msg::ExportTo& m) {
    // Without a path nothing is written and the previous transfer result stays on show.
    if (!m.path) return;
    if (auto w = platform::fs::write_atomic(*m.path, panel.editor); !w) {
      panel.transfer_result = "Couldn't export: " + w.error();
      panel.transfer_failed = true;
      return;
    }
    panel.transfer_result = fmt::format("Exported to {}.", *m.path);
    panel.transfer_failed = false;
  }
  void operator()(scripts_msg::ExportAllTo& m) {
    if (!m.path) return;
    // Writes the definitions the runner holds, so unsaved edits in the panel are not part of the
    // bundle.
    const auto list = defs();
    auto w = records::write_bundle(*m.path, list);
    if (!w) {
      panel.transfer_result = "Couldn't export: " + w.error();
      panel.transfer_failed = true;
      return;
    }
    panel.transfer_result = fmt::format("Exported {} script{} to {}.", list.size(),
                                        list.size() == 1 ? "" : "s", *m.path);
    panel.transfer_failed = false;
  }
};

}  // namespace

// The message is taken by value and visited as an lvalue, so an overload may move its contents
// out, as Edit does with the text.
void update(ScriptsPanel& panel, const PanelContext& ctx, ScriptsMsg message) {
  std::visit(Update{panel, ctx}, message);
}

// Only a failure to start is reported in the status line; a successful start leaves the status as
// it is.
void run(const PanelContext& ctx, std::string_view name, std::string_view args) {
  const auto* runner = rules_ui::scripts_of(ctx.services);
  if (!runner) {
    ctx.status = "Script: scripts aren't running in this switcher";
    return;
  }
  if (auto r = runner->run(name, script::ScriptEvent::manual(args)); !r)
    ctx.status = "Script: " + r.error();
}

// Changes nothing: it gathers the rows, the editor and the side column from the panel and the
// runner. Without a selection only the rows, the export flags and the transfer result are filled.
ScriptsView view(const ScriptsPanel& panel, const script::Scripts* runner,
                 const std::vector<InputEntry>& inputs, bool allow_python) {
  ScriptsView v;
  const auto list = runner ? runner->defs() : std::vector<ScriptDef>{};
  v.can_export = panel.selected.has_value();
  v.can_export_all = !list.empty();
  for (const auto& d : list) {
    // The runner can't be null here, since without one the list is empty and the loop has no
    // turns.
    const auto status = runner->status(d.name);
    ScriptRow r;
    r.name = d.name;
    r.running = status.running;
    // Running wins over a past error, so a script that failed last time shows the warning mark
    // only once it is idle.
    r.label = (status.running ? "▶ " : status.last_error ? "⚠ " : "") + d.name;
    r.selected = panel.selected == d.name;
    v.rows.push_back(std::move(r));
  }
  v.transfer_result = panel.transfer_result;
  v.transfer_failed = panel.transfer_failed;
  if (!panel.selected) return v;

  // If the runner no longer lists the selected name, a default definition stands in, and the
  // editor still shows the panel's text.
  const ScriptDef def = find_exact(list, *panel.selected).value_or(ScriptDef::make_default());
  const auto status = runner ? runner->status(*panel.selected) : script::ScriptStatus{};
  EditorView e;
  e.name = *panel.selected;
  e.name_text = panel.name_text;
  e.info = fmt::format("{} · {} run{}", def.lang == records::Lang::Lua ? "Lua" : "Python",
                       status.runs, status.runs == 1 ? "" : "s");
  e.dirty = panel.dirty;
  e.running = status.running;
  e.editor = panel.editor;
  e.editor_loads = panel.editor_loads;
  e.python_banner = def.lang == records::Lang::Python && !allow_python;
  if (status.last_error) e.last_run = "\nLast run: " + *status.last_error;
  v.editor = std::move(e);

  SideView s;
  s.enabled = def.enabled;
  for (const auto& t : def.triggers) s.triggers.push_back(rules_ui::describe(inputs, t));
  s.kind = panel.kind;
  s.field = rules_ui::when_field(panel.kind);
  s.placeholder = std::string(rules_ui::when_placeholder(panel.kind));
  s.when_text = panel.when_text;
  s.inputs = rules_ui::input_picker(inputs, panel.picked_input);
  if (runner) {
    const auto lines = runner->log();
    // At most kLogShown lines are taken, from the end of the log backwards: with 3 lines, the
    // first turn takes lines[2] and the last takes lines[0].
    const std::size_t shown = std::min(lines.size(), kLogShown);
    s.log.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& l = lines[lines.size() - 1 - i];
      s.log.push_back({fmt::format("{} {} · {}", clock_text(l), l.source, l.text), l.error});
    }
  }
  v.side = std::move(s);
  return v;
}

std::string help_text() {
  return fmt::format(
      "Pick a script, or + LUA SCRIPT / + PYTHON SCRIPT. Scripts use qv.cmd(\"CUT\"), "
      "qv.wait(2), qv.state(): see Help → User Guide, or {}.",
      kScriptingGuide);
}

}  // namespace qv::ui::scripts_ui

namespace qv::ui {

std::expected<std::vector<records::ScriptDef>, std::string> scripts_ui::import_file(
    const std::filesystem::path& path, std::string_view text) {
  // The names are settled when the scripts are added (script_name), not here.
  return records::import_file(path, text, {});
}

// Trims the proposal, falls back to "Script" when it is blank, and counts up from 2 until the name
// is free. The number is always put after the base: with "intro" and "Intro 2" in use, "Intro"
// becomes "Intro 3", while a proposed "Intro 2" becomes "Intro 2 2".
std::string scripts_ui::script_name(std::string_view proposed,
                                    std::span<const std::string> in_use) {
  std::string base(common::trim(proposed));
  if (base.empty()) base = "Script";
  // The runner finds scripts ignoring ASCII case: a name taken in any spelling is taken.
  const auto taken = [&](const std::string& n) {
    return std::any_of(in_use.begin(), in_use.end(),
                       [&](const std::string& u) { return common::ascii_iequal(u, n); });
  };
  std::string name = base;
  for (std::uint64_t n = 2; taken(name); ++n) name = fmt::format("{} {}", base, n);
  return name;
}

}  // namespace qv::ui

namespace qv::ui::text_forms {

std::expected<std::string, std::string> bundle(const records::Bundle& b) {
  return json::to_pretty_text(b);
}

}  // namespace qv::ui::text_forms
