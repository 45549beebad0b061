/*
 * Builds the event that starts a script and decides whether a trigger answers it. An event is a
 * kind with optional fields, and matches tests both: the kind text must belong to the trigger's
 * type, and a field which that type depends on must be set and equal. The same fields reach the
 * script as a JSON object through to_json. Timer triggers get no match here.
 */
#include "qv/script/event.hpp"

#include <nlohmann/json.hpp>

#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"

namespace qv::script {

namespace t = records::trigger;

ScriptEvent ScriptEvent::manual(std::string_view args) {
  ScriptEvent e{.kind = "run"};
  // Blank arguments leave args unset, so to_json leaves the member out instead of writing an empty
  // string.
  auto trimmed = common::trim(args);
  if (!trimmed.empty()) e.args = std::string(trimmed);
  return e;
}

json::Value ScriptEvent::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j["kind"] = kind;
  if (input) j["input"] = *input;
  if (on) j["on"] = *on;
  if (args) j["args"] = *args;
  if (index) j["index"] = *index;
  return json::Value(std::move(j));
}

namespace {
// An event with no input matches no input trigger; the comparison is byte for byte, so case
// counts.
bool input_is(const ScriptEvent& e, std::string_view kind, const std::string& input) {
  return e.kind == kind && e.input && *e.input == input;
}
bool on_is(const ScriptEvent& e, std::string_view kind, bool on) {
  return e.kind == kind && e.on && *e.on == on;
}
bool index_is(const ScriptEvent& e, std::string_view kind, std::uint64_t n) {
  return e.kind == kind && e.index && *e.index == n;
}
}  // namespace

bool matches(const records::Trigger& trigger, const ScriptEvent& e) {
  // A new trigger type needs a branch here, or std::visit does not compile.
  return std::visit(common::Overloaded{
                        [&](const t::Program& p) { return input_is(e, "program", p.input); },
                        [&](const t::ProgramOut& p) { return input_is(e, "program_out", p.input); },
                        [&](const t::Preview& p) { return input_is(e, "preview", p.input); },
                        [&](const t::ClipEnd& p) { return input_is(e, "clip_end", p.input); },
                        [&](const t::OnAir& p) { return on_is(e, "on_air", p.on); },
                        [&](const t::Recording& p) { return on_is(e, "recording", p.on); },
                        [&](const t::SuperOn& p) { return index_is(e, "super_on", p.number); },
                        [&](const t::SuperOff& p) { return index_is(e, "super_off", p.number); },
                        [&](const t::Opened&) { return e.kind == "opened"; },
                        [](const t::Every&) { return false; },
                        [](const t::At&) { return false; },
                    },
                    trigger);
}

}  // namespace qv::script
