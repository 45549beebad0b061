#pragma once
// The SCRIPTS dialog: its messages change the script runner's definitions (copy one, change it,
// put it back) and App.scripts_panel; its view is a display-free model the shell draws, built
// afresh from the runner and the panel on every frame. GUI thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panels/automation/rules_ui.hpp"
#include "panels/automation/scripts_msg.hpp"
#include "qv/records/bundle.hpp"
#include "qv/records/script.hpp"

namespace qv::ui {
struct AutomationState;
}

namespace qv::ui::scripts_ui {

inline constexpr std::string_view kScriptingGuide = "https://varek.tv/switcher/guide/scripting";
// The sources a new script starts with.
extern const std::string_view kLuaExample;
extern const std::string_view kPythonExample;
// The log lines the dialog shows, newest first.
inline constexpr std::size_t kLogShown = 80;

void update(ScriptsPanel& panel, const PanelContext& ctx, ScriptsMsg message);
// Refresh: raises the switcher events that scripts and rules wait for, then ticks both.
void events_step(AutomationState& automation, const PanelContext& ctx);
// Runs the named script by hand with the rest of a command line; a refusal goes to the status
// line after "Script: ".
void run(const PanelContext& ctx, std::string_view name, std::string_view args);

struct ScriptRow {
  std::string name;
  bool running = false;  // "STOP" (red) in place of "RUN" (green)
  std::string label;     // the mark and the name
  bool selected = false;
  bool operator==(const ScriptRow&) const = default;
};

struct LogRow {
  std::string text;  // "18:30:05 Intro · started"
  bool error = false;
  bool operator==(const LogRow&) const = default;
};

struct EditorView {
  std::string name;  // the selected script's name as the runner knows it
  std::string name_text;
  std::string info;  // "Lua · 3 runs"
  bool dirty = false;
  bool running = false;
  std::string editor;
  std::uint64_t editor_loads = 0;
  bool python_banner = false;
  std::optional<std::string> last_run;  // "\nLast run: …"
  bool operator==(const EditorView&) const = default;
};

struct SideView {
  bool enabled = false;
  std::vector<std::string> triggers;  // each trigger described, in order
  WhenKind kind = WhenKind::Program;
  rules_ui::WhenField field = rules_ui::WhenField::None;
  std::string placeholder;
  std::string when_text;
  rules_ui::InputPicker inputs;
  std::vector<LogRow> log;
  bool operator==(const SideView&) const = default;
};

struct ScriptsView {
  bool can_export = false;
  bool can_export_all = false;
  std::vector<ScriptRow> rows;
  std::optional<std::string> transfer_result;
  bool transfer_failed = false;
  std::optional<EditorView> editor;  // with the side card, while a script is selected
  std::optional<SideView> side;
  bool operator==(const ScriptsView&) const = default;
};

// `allow_python`: the workstation's switch.
ScriptsView view(const ScriptsPanel& panel, const script::Scripts* runner,
                 const std::vector<InputEntry>& inputs, bool allow_python);

// The dialog's fixed texts.
inline constexpr std::string_view kNoScripts = "No scripts yet: + LUA SCRIPT or + PYTHON SCRIPT.";
inline constexpr std::string_view kOnDemand =
    "Only on demand: RUN, SCRIPT RUN on the API, a take button, a control surface.";
inline constexpr std::string_view kPythonBanner =
    "Python scripts aren't allowed on this machine: they can do anything Python can, and come "
    "inside production files.";
std::string help_text();

}  // namespace qv::ui::scripts_ui

namespace qv::ui::scripts_ui {
// .lua and .py (any case) give one script named by the file stem; .json and .qvscripts a bundle
// of this program's format; anything else "not a .lua, .py or .qvscripts file".
std::expected<std::vector<records::ScriptDef>, std::string> import_file(
    const std::filesystem::path& path, std::string_view text);
// The proposed name, trimmed ("Script" when nothing is left), or its first free "{} {n}" form;
// names compare ignoring ASCII case.
std::string script_name(std::string_view proposed, std::span<const std::string> in_use);
}  // namespace qv::ui::scripts_ui

namespace qv::ui::text_forms {
// The script bundle in the pretty saved form.
std::expected<std::string, std::string> bundle(const records::Bundle& bundle);
}  // namespace qv::ui::text_forms
