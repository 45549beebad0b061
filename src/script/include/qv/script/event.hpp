#pragma once
// What happened, as scripts and rules see it, and the one test of whether a trigger answers it.
//
// Plain values; every function is pure and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv/common/json/value.hpp"
#include "qv/records/script.hpp"

namespace qv::script {

struct ScriptEvent {
  // "program", "program_out", "preview", "on_air", "recording", "super_on", "super_off",
  // "clip_end", "opened", "timer", "at" or "run".
  std::string kind;
  std::optional<std::string> input;    // the input's id text, as the state document shows it
  std::optional<bool> on;              // on air / recording
  std::optional<std::string> args;     // a start by hand
  std::optional<std::uint64_t> index;  // the super's number, from 1

  // A start by hand: kind "run", the args trimmed of Unicode white space (none when empty).
  static ScriptEvent manual(std::string_view args);

  // {"kind": …} plus each field present; members in byte order of their names.
  json::Value to_json() const;

  friend bool operator==(const ScriptEvent&, const ScriptEvent&) = default;
};

// Whether the trigger answers the event: the kind exactly, then the payload. Every and At never
// match an event (the runner's tick handles them).
bool matches(const records::Trigger& trigger, const ScriptEvent& event);

}  // namespace qv::script
