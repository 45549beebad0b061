#pragma once
// The control-action catalogue: what a button or a control can make the switcher do, each entry
// a command template with the options that fill it in. Built into the program
// (companion/src/actions.json) and read once on first use; never written.
//
// catalogue() may be called from any thread; the first call reads the document and the others
// wait for it. The value is shared read-only afterwards.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/common/json/value.hpp"

namespace qv::records {

struct JsonOpt {
  std::string type;  // "source", "input", "camera", "output", "dropdown", "number", "text"
  std::string id;    // its name in the template, between braces
  std::string label;
  std::optional<json::Value> default_;                       // any JSON value; null reads as none
  std::vector<std::pair<std::string, std::string>> choices;  // [value, label]

  friend bool operator==(const JsonOpt&, const JsonOpt&) = default;
};

struct JsonAction {
  std::string id;
  std::string name;  // "Group: label"
  std::string cmd;   // "PREVIEW {src}"
  std::vector<JsonOpt> options;

  // The group before the first ": " and the label after it; "Other" and the whole name when
  // there is none.
  std::pair<std::string_view, std::string_view> group_and_label() const;

  friend bool operator==(const JsonAction&, const JsonAction&) = default;
};

struct JsonActions {
  std::vector<JsonAction> actions;

  friend bool operator==(const JsonActions&, const JsonActions&) = default;
};

inline constexpr std::string_view actions_path = "companion/src/actions.json";

// The built-in document's text.
std::string_view actions_text();

// The built-in catalogue. A document that does not read is a fault of the build: the program
// stops with a message naming companion/src/actions.json and the error.
const JsonActions& catalogue();

// A command line from an action: each option's value in place of "{" id "}" in `cmd`.
std::string fill_template(std::string_view cmd,
                          const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::JsonOpt);
QV_JSON_TABLE_CODEC(records::JsonAction);
QV_JSON_TABLE_CODEC(records::JsonActions);
}  // namespace qv::json
