#include "qv/net/random.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <random>
#include <vector>

namespace qv::net {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    std::random_device system;  // the kernel's source too, without OpenSSL's pool
    for (auto& b : raw) b = static_cast<unsigned char>(system());
  }
  std::string out;
  out.reserve(bytes * 2);
  for (auto b : raw) out += fmt::format("{:02x}", b);
  return out;
}

bool is_random_hex(std::string_view text, std::size_t bytes) {
  if (text.size() != bytes * 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace qv::net
