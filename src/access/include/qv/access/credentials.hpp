#pragma once
// Making and checking credentials: Argon2 password hashes in PHC form, random tokens and ids in
// URL-safe Base64, and the SHA-256 digests under which tokens are stored and looked up.
//
// Every function may run on any thread at the same time. hash_password, verify_password and the
// first dummy_hash each take about 19 MiB and tens of milliseconds of one core: they must never
// run on a transport's I/O thread or under a lock others wait for; run them on a blocking-task
// worker (log-in) or the GUI thread (account changes).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qv::access {

// Token forms: the prefix is part of the token and covered by its digest.
inline constexpr std::string_view key_prefix = "qvk_";      // API key, 24 random bytes
inline constexpr std::string_view guest_prefix = "qvg_";    // guest key, 18 random bytes
inline constexpr std::string_view session_prefix = "qvs_";  // web-console session, 32 bytes
inline constexpr std::size_t key_token_bytes = 24;
inline constexpr std::size_t guest_token_bytes = 18;
inline constexpr std::size_t session_token_bytes = 32;
inline constexpr std::size_t id_bytes = 6;  // key and guest ids, no prefix

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>": Argon2id over the password's UTF-8 bytes
// with a fresh 16-byte salt, 32 bytes of output, 97 characters. Slow (see above). The error is
// the hashing library's message.
std::expected<std::string, std::string> hash_password(std::string_view password);

// Whether the password matches the PHC string. Algorithm (argon2id, argon2i, argon2d), version
// and parameters come from the string; the outputs are compared over their full length. A string
// that cannot be used (empty, malformed, unknown algorithm) is no match, never an error. Slow.
bool verify_password(std::string_view password, std::string_view stored);

// A hash made once per process from a fixed text, so that a log-in naming nobody costs the same
// as a wrong password. Made on the first call (slow; concurrent first callers wait for the one
// result); empty when it could not be made.
const std::string& dummy_hash();

// The prefix, then `bytes` bytes from the system's secure generator in URL-safe Base64 without
// padding (4n/3 characters rounded up; no "+", "/" or "=").
std::string random_token(std::string_view prefix, std::size_t bytes);

// The SHA-256 of the text's bytes exactly as given, as 64 lower-case hex digits.
std::string token_digest(std::string_view text);

// URL-safe Base64 without padding (RFC 4648 section 5).
std::string base64url(std::span<const std::uint8_t> bytes);

}  // namespace qv::access
