#pragma once
// Scripts and rules as a production saves them, the events that start them, and the two helpers
// the editors use on a trigger: building one from the editor's choice and describing it.
//
// Plain values; the functions are pure and may run on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/common/json/codec.hpp"

namespace qv::records {

enum class Lang { Lua, Python };

// What starts a script or fires a rule. The input texts are an input's uid, matched exactly.
namespace trigger {
struct Program {
  std::string input;
  friend bool operator==(const Program&, const Program&) = default;
};
struct ProgramOut {
  std::string input;
  friend bool operator==(const ProgramOut&, const ProgramOut&) = default;
};
struct Preview {
  std::string input;
  friend bool operator==(const Preview&, const Preview&) = default;
};
struct ClipEnd {
  std::string input;
  friend bool operator==(const ClipEnd&, const ClipEnd&) = default;
};
struct OnAir {
  bool on = false;
  friend bool operator==(const OnAir&, const OnAir&) = default;
};
struct SuperOn {
  std::uint64_t number = 0;  // 1 to 10 as the editor makes it
  friend bool operator==(const SuperOn&, const SuperOn&) = default;
};
struct SuperOff {
  std::uint64_t number = 0;
  friend bool operator==(const SuperOff&, const SuperOff&) = default;
};
struct Recording {
  bool on = false;
  friend bool operator==(const Recording&, const Recording&) = default;
};
struct Every {
  double seconds = 0;  // finite and at least 0.1 wherever the system makes one
  friend bool operator==(const Every&, const Every&) = default;
};
// A local time of day, "HH:MM" or "HH:MM:SS", kept as typed.
struct At {
  std::string time;
  friend bool operator==(const At&, const At&) = default;
};
struct Opened {
  friend bool operator==(const Opened&, const Opened&) = default;
};
}  // namespace trigger

// The alternatives keep their saved order; the editor's choices follow it.
using Trigger = std::variant<trigger::Program, trigger::ProgramOut, trigger::Preview,
                             trigger::ClipEnd, trigger::OnAir, trigger::SuperOn, trigger::SuperOff,
                             trigger::Recording, trigger::Every, trigger::At, trigger::Opened>;

struct ScriptDef {
  std::string name = "Script";
  Lang lang = Lang::Lua;
  std::string source;
  std::vector<Trigger> triggers;
  bool enabled = true;

  // The default script: what missing fields of a read script take.
  static ScriptDef make_default() { return ScriptDef{}; }

  friend bool operator==(const ScriptDef&, const ScriptDef&) = default;
};

// A rule's step (not the control-surface action of the same name).
namespace rule {
struct Action {
  std::string command;         // one line of the text command language
  std::uint32_t delay_ms = 0;  // counted from the step before
  friend bool operator==(const Action&, const Action&) = default;
};
}  // namespace rule

struct RuleDef {
  std::string name = "Trigger";
  bool enabled = true;
  Trigger when = trigger::Opened{};
  std::vector<rule::Action> actions;

  static RuleDef make_default() { return RuleDef{}; }

  friend bool operator==(const RuleDef&, const RuleDef&) = default;
};

// The editors' "When" choices, in the order of their pick list.
enum class TriggerKind {
  Program,
  ProgramOut,
  Preview,
  ClipEnd,
  SuperOn,
  SuperOff,
  OnAirOn,
  OnAirOff,
  RecordingStarts,
  RecordingStops,
  Every,
  At,
  Opened,
};

inline constexpr std::size_t super_count = 10;

// The pick list's label of each choice ("An input goes to programme" ...).
std::string_view label(TriggerKind kind);
std::span<const TriggerKind> trigger_kinds();

// Makes the trigger the editor asked for, or the text to show: "pick the input",
// "a super number, 1–10", "seconds, e.g. 30", "a time, e.g. 18:30 or 18:30:00".
std::expected<Trigger, std::string> build_trigger(TriggerKind kind,
                                                  const std::optional<std::string>& input_uid,
                                                  std::string_view typed);

// An input as the descriptions name it.
struct InputName {
  std::string_view uid;
  std::string_view name;
};

// The name of the first input whose uid is `text`, else the text itself.
std::string trigger_input_label(std::span<const InputName> inputs, std::string_view text);

// The trigger in one line: "Camera 1 goes to programme", "every 30 s", "the production opens".
std::string describe(const Trigger& t, std::span<const InputName> inputs);

// Whether an "HH:MM" or "HH:MM:SS" text (24-hour clock, two digits each) is a time of day.
bool is_time_of_day(std::string_view text);

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::Lang);
QV_JSON_TABLE_CODEC(records::Trigger);
QV_JSON_TABLE_CODEC(records::ScriptDef);
QV_JSON_TABLE_CODEC(records::rule::Action);
QV_JSON_TABLE_CODEC(records::RuleDef);
}  // namespace qv::json
