#pragma once
// Texts handed to and taken from the libraries.

#include <expected>
#include <string>
#include <string_view>

#include "qv/common/text.hpp"

namespace qv::omt::detail {

using common::lossy_utf8;

// A copy for a C call; a NUL inside cannot be passed and fails.
std::expected<std::string, std::string> c_text(std::string_view text);

}  // namespace qv::omt::detail
