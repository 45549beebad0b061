#pragma once
// The SCRIPTS dialog's messages and its state in App (scripts_panel). scripts_ui applies them on
// the GUI thread; the definitions, statuses and log live in the script runner.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "panels/automation/rules_msg.hpp"
#include "qv/records/script.hpp"

namespace qv::ui {

namespace scripts_msg {
struct Select {
  std::string name;
};
struct Rename {
  std::string text;
};
// A change of the source editor's text: the whole new text.
struct Edit {
  std::string text;
};
struct Save {};
struct Delete {};
struct Run {
  std::string name;
};
struct Stop {
  std::string name;
};
struct StopAll {};
struct SetEnabled {
  bool on = false;
};
struct SetKind {
  WhenKind kind = WhenKind::Program;
};
struct PickInput {
  InputChoice choice;
};
struct SetWhenText {
  std::string text;
};
struct AddTrigger {};
struct RemoveTrigger {
  std::size_t index = 0;
};
struct ClearLog {};
struct New {
  records::Lang lang = records::Lang::Lua;
};
struct AllowPython {
  bool on = false;
};
struct ImportDialog {};
struct ExportDialog {};
struct ExportAllDialog {};
struct ImportFiles {
  std::optional<std::vector<std::string>> paths;
};
struct ExportTo {
  std::optional<std::string> path;
};
struct ExportAllTo {
  std::optional<std::string> path;
};
// The files ImportFiles named, read off the GUI thread: each path with its text or why not.
struct ImportRead {
  std::vector<std::pair<std::string, std::expected<std::string, std::string>>> files;
};
}  // namespace scripts_msg

using ScriptsMsg =
    std::variant<scripts_msg::Select, scripts_msg::Rename, scripts_msg::Edit, scripts_msg::Save,
                 scripts_msg::Delete, scripts_msg::Run, scripts_msg::Stop, scripts_msg::StopAll,
                 scripts_msg::SetEnabled, scripts_msg::SetKind, scripts_msg::PickInput,
                 scripts_msg::SetWhenText, scripts_msg::AddTrigger, scripts_msg::RemoveTrigger,
                 scripts_msg::ClearLog, scripts_msg::New, scripts_msg::AllowPython,
                 scripts_msg::ImportDialog, scripts_msg::ExportDialog, scripts_msg::ExportAllDialog,
                 scripts_msg::ImportFiles, scripts_msg::ExportTo, scripts_msg::ExportAllTo,
                 scripts_msg::ImportRead>;

struct ScriptsPanel {
  std::string name_text;
  std::string when_text;
  std::optional<std::string> selected;  // the name the runner knows it by
  std::optional<InputChoice> picked_input;
  std::optional<std::string> transfer_result;
  bool transfer_failed = false;
  std::string editor;  // the source as being edited
  // Counts loads of the editor: a new load makes the widget take `editor` afresh.
  std::uint64_t editor_loads = 0;
  bool dirty = false;
  WhenKind kind = WhenKind::Program;
  bool operator==(const ScriptsPanel&) const = default;
};

}  // namespace qv::ui
