/*
 * Turns random bytes from the platform into hex text and checks text for that form: 16 bytes make
 * 32 digits, and the check refuses upper case.
 */
#include "qv/net/random.hpp"

#include <vector>

#include "qv/common/text.hpp"
#include "qv/platform/random.hpp"

namespace qv::net {

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  platform::secure_random(raw);
  return common::to_hex(raw);
}

bool is_random_hex(std::string_view text, std::size_t bytes) {
  if (text.size() != bytes * 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace qv::net
