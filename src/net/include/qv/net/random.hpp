#pragma once
// Session ids and bearer tokens.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::net {

// `bytes` from the system's random source, as lower-case hex (two digits a byte): 12 bytes for a
// session id (96 bits), 16 for a token. Any thread.
std::string random_hex(std::size_t bytes);

// Whether the text has the form random_hex(bytes) gives: exactly 2 x bytes lower-case hex digits.
bool is_random_hex(std::string_view text, std::size_t bytes);

}  // namespace qv::net
