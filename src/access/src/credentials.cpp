// Argon2 through libargon2, SHA-256 through OpenSSL.

#include "qv/access/credentials.hpp"

#include <argon2.h>
#include <openssl/sha.h>

#include <array>
#include <optional>
#include <vector>

#include "qv/common/text.hpp"
#include "qv/platform/random.hpp"

namespace qv::access {

namespace {

// These costs apply to new hashes only: each hash string carries its own parameters, so changing
// them here leaves stored hashes verifiable. Memory is counted in KiB, and 19456 KiB is 19 MiB.
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kOutputBytes = 32;

// The closing '$' is part of each prefix, so "$argon2i$" can't match a string that starts with
// "$argon2id$".
std::optional<argon2_type> type_of(std::string_view phc) {
  if (phc.starts_with("$argon2id$")) return Argon2_id;
  if (phc.starts_with("$argon2i$")) return Argon2_i;
  if (phc.starts_with("$argon2d$")) return Argon2_d;
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  platform::secure_random(salt);
  // argon2_encodedlen counts the terminating NUL, so the buffer holds the C string the library
  // writes.
  std::string encoded(
      argon2_encodedlen(kPasses, kMemoryKib, kLanes, kSaltBytes, kOutputBytes, Argon2_id), '\0');
  const int rc =
      argon2id_hash_encoded(kPasses, kMemoryKib, kLanes, password.data(), password.size(),
                            salt.data(), salt.size(), kOutputBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  // Cuts the terminator and whatever follows it, so the returned string holds the hash text alone.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool verify_password(std::string_view password, std::string_view stored) {
  const auto type = type_of(stored);
  if (!type) return false;
  const std::string phc(stored);  // the library reads a terminated string
  // The library decodes salt, output and parameters from the string and compares the outputs
  // over their full length without stopping at the first difference.
  return argon2_verify(phc.c_str(), password.data(), password.size(), *type) == ARGON2_OK;
}

// Hashed once, at the first call, and then shared; the static's initialisation is thread-safe, but
// that first caller pays for a full Argon2 run.
const std::string& dummy_hash() {
  static const std::string hash = hash_password("varek-dummy-passwd!").value_or(std::string());
  return hash;
}

// Writes no '=' padding. For 32 bytes, ten groups of three give 40 characters and the two bytes
// left give 3 more: 43, just what the reserve computes as (32 * 4 + 2) / 3.
std::string base64url(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte is 8 bits and fills two characters, the second with four zero bits at its end; two
  // bytes fill three characters, with two zero bits.
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string random_token(std::string_view prefix, std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  platform::secure_random(raw);
  std::string out(prefix);
  out += base64url(raw);
  return out;
}

// Unsalted, so equal tokens give equal digests and a digest can serve as a lookup key; 32 bytes
// make 64 hex digits.
std::string token_digest(std::string_view text) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return common::to_hex(d);
}

}  // namespace qv::access
