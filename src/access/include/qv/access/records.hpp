#pragma once
// The accounts of remote access and their file, access.json: users who log in to the web
// console, API keys, guest keys and the three switches of remote access as a whole. No password
// or token is ever held here: a user keeps an Argon2 hash string, a key or guest the SHA-256
// digest of its token (credentials.hpp).
//
// Plain values without locks: the access store (access.hpp) holds the only live copy under its
// own lock. The functions are pure and may run on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/access/role.hpp"

namespace qv::access {

// Every time here is whole seconds since the Unix epoch (now_secs, access.hpp).
using Secs = std::uint64_t;

struct User {
  std::string name;  // trimmed, non-empty, no control characters, unique ignoring ASCII case
  Role role = Role::Viewer;
  std::string hash;  // PHC string
  Secs created = 0;
  friend bool operator==(const User&, const User&) = default;
};

// An API key (not a keyer layer).
struct Key {
  std::string id;    // 8 characters, the public handle
  std::string name;  // what the key is for; names need not be unique
  Role role = Role::Viewer;
  std::string hash;  // digest of the token
  Secs created = 0;
  // Rewritten only when unset or more than an hour old, so it may lag by up to an hour.
  std::optional<Secs> last_used;
  friend bool operator==(const Key&, const Key&) = default;
};

// A guest key: admits a visitor's WHIP ingest. Guests have no role member; they are Viewers.
struct Guest {
  std::string id;
  std::string name;
  std::string hash;
  Secs created = 0;
  Secs expires = 0;  // admits nobody from this time on
  std::optional<Secs> first_used;
  std::optional<Secs> last_used;
  friend bool operator==(const Guest&, const Guest&) = default;
};

struct Store {
  std::vector<User> users;
  std::vector<Key> keys;
  std::vector<Guest> guests;  // spent ones included until a new guest prunes them
  bool trust_local = true;    // requests from this computer need no credentials
  bool remote = true;         // remote access is switched on
  bool web_console = true;    // the web console's log-in and sessions are allowed
  friend bool operator==(const Store&, const Store&) = default;
};

// A guest used once stays usable only while its uses follow each other within this time.
inline constexpr Secs guest_idle_limit = 1800;

enum class GuestState { Fresh, InUse, Spent };

// Spent at or after `expires`; else Fresh when never used; else InUse while the time since the
// last use (0 when that lies in the future) is at most guest_idle_limit, Spent after.
GuestState guest_state(const Guest& guest, Secs now);

// "Fresh", "InUse", "Spent".
const char* guest_state_name(GuestState state);

// Views for listings: copies without hashes, in stored order.
struct UserInfo {
  std::string name;
  Role role = Role::Viewer;
  Secs created = 0;
  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};
struct KeyInfo {
  std::string id;
  std::string name;
  Role role = Role::Viewer;
  Secs created = 0;
  std::optional<Secs> last_used;
  friend bool operator==(const KeyInfo&, const KeyInfo&) = default;
};
struct GuestInfo {
  std::string id;
  std::string name;
  Secs created = 0;
  Secs expires = 0;
  GuestState state = GuestState::Spent;
  friend bool operator==(const GuestInfo&, const GuestInfo&) = default;
};

std::vector<UserInfo> user_infos(const std::vector<User>& users);
std::vector<KeyInfo> key_infos(const std::vector<Key>& keys);
std::vector<GuestInfo> guest_infos(const std::vector<Guest>& guests, Secs now);

// The text of access.json read strictly: unknown members skipped at every level, duplicates,
// wrong types, negative or fractional times, unknown roles and trailing characters refused; the
// array form of each record accepted. The error is the reader's description with its line and
// column ("invalid length 5, expected struct Key with 6 elements at line 1 column 40").
std::expected<Store, std::string> read_store(std::string_view text);

// The file's bytes: two-space indentation, members in declaration order, every switch written,
// absent times as null, no line break at the end.
std::string store_text(const Store& store);

}  // namespace qv::access
