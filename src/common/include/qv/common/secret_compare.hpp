#pragma once
// Comparing a presented secret (a bearer token, a key) with the expected one.

#include <string_view>

namespace qv::common {

// True when both are equal. Takes the same time whatever the first differing byte, so a caller
// cannot learn a token byte by byte from the answer times.
bool same_secret(std::string_view presented, std::string_view expected);

}  // namespace qv::common
