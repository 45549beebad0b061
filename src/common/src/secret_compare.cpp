/*
 * Compares equal-length strings by OR-ing all byte differences, so the loop does not stop at the
 * first mismatch.
 */
#include "qv/common/secret_compare.hpp"

namespace qv::common {

bool same_secret(std::string_view presented, std::string_view expected) {
  if (presented.size() != expected.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(presented[i] ^ expected[i]);
  return diff == 0;
}

}  // namespace qv::common
