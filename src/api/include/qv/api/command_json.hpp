#pragma once
// The JSON form of engine commands, as clients send them in command bodies: a string naming a
// variant without fields ("Cut"), or an object whose one member names the variant and holds its
// value ({"Preview": {"Input": 7}}, {"SuperOnAir": {"index": 0, "on": true, "fade": true}}).
//
// Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>

#include "qv/common/json/value.hpp"
#include "qv/common/switcher.hpp"

namespace qv::api {

// Command::from_value: the engine command read from its JSON form, or the JSON reader's text
// ("unknown variant `Jump`, expected one of `Preview`, …", "missing field `index`", …).
std::expected<common::Command, std::string> command_from_value(const json::Value& value);

// Replaces, depth first and in key order, every member named exactly "input" or "Input" whose
// value is a string by the input id that string is the ID text of. Stops at the first unknown
// ID with "no input with ID {}"; the value may then be partly changed.
std::expected<void, std::string> resolve_input_ids(
    json::Value& value, const std::unordered_map<std::string, std::uint64_t>& ids);

}  // namespace qv::api
