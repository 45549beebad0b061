#pragma once
// Control-surface mappings: which MIDI or gamepad control does what, and which switcher state
// lights it. One map lives in the workstation settings, a production may carry its own (which
// then replaces the workstation's while it is open), and profile files carry bindings between
// machines.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/common/json/codec.hpp"

namespace qv::records {

namespace control {
struct Note {
  std::string device;
  std::uint8_t channel = 0;  // MIDI channel counted from 1
  std::uint8_t note = 0;
  friend bool operator==(const Note&, const Note&) = default;
};
struct Cc {
  std::string device;
  std::uint8_t channel = 0;
  std::uint8_t cc = 0;
  friend bool operator==(const Cc&, const Cc&) = default;
};
struct PitchBend {
  std::string device;
  std::uint8_t channel = 0;
  friend bool operator==(const PitchBend&, const PitchBend&) = default;
};
struct Pad {
  std::string device;
  std::string input;  // "South", "LeftStickX", "button 17"…
  bool axis = false;
  friend bool operator==(const Pad&, const Pad&) = default;
};
}  // namespace control

using Control = std::variant<control::Note, control::Cc, control::PitchBend, control::Pad>;

namespace action {
struct Press {
  std::string text;
  friend bool operator==(const Press&, const Press&) = default;
};
// "{v}" in lines becomes min + position × (max − min), two decimals.
struct Value {
  std::string lines;
  float min = 0.0f;
  float max = 1.0f;
  friend bool operator==(const Value&, const Value&) = default;
};
struct TBar {
  friend bool operator==(const TBar&, const TBar&) = default;
};
}  // namespace action

using Action = std::variant<action::Press, action::Value, action::TBar>;

namespace condition {
struct Tally {
  std::string input;
  friend bool operator==(const Tally&, const Tally&) = default;
};
struct Program {
  std::string input;
  friend bool operator==(const Program&, const Program&) = default;
};
struct Preview {
  std::string input;
  friend bool operator==(const Preview&, const Preview&) = default;
};
struct Super {
  std::uint64_t number = 1;  // counted from 1; 0 counts as 1
  friend bool operator==(const Super&, const Super&) = default;
};
struct Ftb {
  friend bool operator==(const Ftb&, const Ftb&) = default;
};
struct Transitioning {
  friend bool operator==(const Transitioning&, const Transitioning&) = default;
};
struct ReplayPlaying {
  friend bool operator==(const ReplayPlaying&, const ReplayPlaying&) = default;
};
struct ReplayLive {
  friend bool operator==(const ReplayLive&, const ReplayLive&) = default;
};
struct DelayCovering {
  friend bool operator==(const DelayCovering&, const DelayCovering&) = default;
};
}  // namespace condition

using Condition =
    std::variant<condition::Tally, condition::Program, condition::Preview, condition::Super,
                 condition::Ftb, condition::Transitioning, condition::ReplayPlaying,
                 condition::ReplayLive, condition::DelayCovering>;

struct Feedback {
  Condition when = condition::Ftb{};
  std::uint8_t on = 0;
  std::uint8_t off = 0;
  std::uint8_t preview = 0;
  friend bool operator==(const Feedback&, const Feedback&) = default;
};

struct Pick {
  std::string action;                          // catalogue id, or "custom"
  std::map<std::string, std::string> options;  // byte order of the ids
  friend bool operator==(const Pick&, const Pick&) = default;
};

struct Binding {
  Control control = control::Note{};
  Action action = action::TBar{};
  std::optional<Feedback> feedback;
  bool invert = false;
  std::string label;
  std::optional<Pick> pick;
  friend bool operator==(const Binding&, const Binding&) = default;
};

struct ControlMap {
  std::vector<Binding> bindings;
  friend bool operator==(const ControlMap&, const ControlMap&) = default;
};

inline constexpr std::string_view profile_format = "varek-switcher-control/1";

struct Profile {
  std::string format;
  std::vector<Binding> bindings;
  friend bool operator==(const Profile&, const Profile&) = default;
};

// The text of a profile file holding these bindings (pretty, two spaces a level).
std::expected<std::string, std::string> profile_text(const std::vector<Binding>& bindings);

// Writes the profile atomically: "Exported to {path}." or "Couldn't export: {error}".
std::expected<std::string, std::string> export_profile(const std::filesystem::path& path,
                                                       const std::vector<Binding>& bindings);

// Reads a whole profile file; "not a profile ({reader error})" when it does not read.
std::expected<Profile, std::string> parse_profile(std::string_view text);

// Appends a profile's bindings to the map: "Added {n} binding{s} from {file}.", or leaves the
// map alone with "Not imported: {why}." ("Not imported: a profile of another kind ({format}).").
std::expected<std::string, std::string> import_profile(ControlMap& into, std::string_view text,
                                                       std::string_view file);

}  // namespace qv::records

namespace qv::json {

// An object of string values, held in byte order of the keys; a repeated key keeps its last
// value.
struct StringMapCodec {
  static Status read(Source& s, std::map<std::string, std::string>& v);
  static WriteStatus write(Writer& w, const std::map<std::string, std::string>& v);
};

QV_JSON_TABLE_CODEC(records::Control);
QV_JSON_TABLE_CODEC(records::Action);
QV_JSON_TABLE_CODEC(records::Condition);
QV_JSON_TABLE_CODEC(records::Feedback);
QV_JSON_TABLE_CODEC(records::Pick);
QV_JSON_TABLE_CODEC(records::Binding);
QV_JSON_TABLE_CODEC(records::ControlMap);
QV_JSON_TABLE_CODEC(records::Profile);
}  // namespace qv::json
