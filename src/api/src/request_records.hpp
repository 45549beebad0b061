#pragma once
// The small records a few HTTP routes read from a request: the sign-in body, the add-input body,
// and the unsigned numbers of a query value or a path. Pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::api::http::records {

struct Login {
  std::string user;
  std::string password;
};

struct AddInput {
  std::string spec;
};

// Why a body does not give its record: a syntax fault (400) or a well-formed text that does not
// fit (422); `text` is the fault with its member path in front when it lies below the top.
struct BodyFault {
  bool syntax = false;
  std::string text;
};

// Either an object with the members in field order or an array of the values in that order;
// other members are skipped, a repeated one is refused.
std::expected<Login, BodyFault> read_login(std::string_view body);
std::expected<AddInput, BodyFault> read_add_input(std::string_view body);

// Decimal digits with at most one leading plus sign, within the type's range; none otherwise.
std::optional<std::uint64_t> plus_digits(std::string_view text, std::uint64_t max);

// One application/x-www-form-urlencoded piece: "+" is a space, then percent escapes; none when
// an escape is broken or the result is not UTF-8.
std::optional<std::string> form_decode(std::string_view text);

}  // namespace qv::api::http::records
