#pragma once
// The notices of the outside products and open-source packages the program uses, built into the
// program as one constant JSON document.
//
// embedded_notices() reads it once, on first use, from whichever thread asks first; the value is
// then shared read-only by every thread until exit.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/json/codec.hpp"

namespace qv::records {

struct Component {
  std::string name;
  std::string version;
  std::string license;  // SPDX identifiers, or a free description for a product
  std::string url;
  std::string kind;        // "component" for a product; anything else for a library package
  std::uint64_t text = 0;  // position in Notices::texts; may be past its end

  friend bool operator==(const Component&, const Component&) = default;
};

struct Notices {
  std::vector<Component> components;
  std::vector<std::string> texts;  // each licence text once

  // The licence text of an entry, none when its position is past the end.
  std::optional<std::string_view> text_of(const Component& c) const;

  friend bool operator==(const Notices&, const Notices&) = default;
};

std::expected<Notices, json::JsonError> read_notices(std::string_view text);

// The built-in document's text.
std::string_view embedded_notices_text();

// The built-in notices, read on first use. A document that does not read is a fault of the build:
// the program stops with "embedded notices" and the error.
const Notices& embedded_notices();

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::Component);
QV_JSON_TABLE_CODEC(records::Notices);

}  // namespace qv::json
