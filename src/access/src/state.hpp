#pragma once
// The shared state behind every Access handle, used by the store (access.cpp) and by
// authentication (authenticate.cpp).

#include <cstdint>
#include <mutex>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qv/access/access.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"

namespace qv::access {

struct WebSession {
  Who who;  // always a user, with the stored name
  Secs last_use = 0;
};

struct PeerGrant {
  Who who;  // always a key
  Secs last_use = 0;
};

struct FailureRecord {
  Secs window_start = 0;
  Secs locked_until = 0;  // refused while now is earlier
  std::uint32_t count = 0;
};

struct AccountRecord {
  Secs last_failure = 0;
  Secs wait_until = 0;      // no password is tried for the name while now is earlier
  std::uint32_t count = 0;  // failures in a row
  // Of a name's record: the addresses its failures came from (the first few), and the
  // addresses it signed in from lately, which a guess spread over many addresses never holds
  // up.
  std::vector<std::string> failed_from, signed_in_from;
};

// Lock discipline: each lock is taken alone and released before another is taken.
struct Access::State {
  std::filesystem::path path;  // fixed at load
  Clock clock;                 // fixed at load
  bool locked_down = false;    // fixed at load: the file could not be read

  mutable std::shared_mutex store_lock;
  Store store;  // guarded by store_lock

  mutable std::mutex sessions_lock;
  std::unordered_map<std::string, WebSession> sessions;  // by token digest; sessions_lock

  mutable std::mutex grants_lock;
  std::unordered_map<std::string, PeerGrant> grants;  // by address key; grants_lock

  mutable std::mutex failures_lock;
  std::unordered_map<std::string, FailureRecord> failures;  // by address key; failures_lock

  mutable std::mutex accounts_lock;
  // By lower-case name, and by name and address (one address's guesses); accounts_lock.
  std::unordered_map<std::string, AccountRecord> accounts;

  // Held while a log-in verifies its password; taken with no other lock held.
  std::counting_semaphore<max_concurrent_logins> verifying{max_concurrent_logins};

  Secs now() const { return clock(); }

  // Writes the store whole; the caller holds the write lock.
  Change save(const Store& s) const;

  // The change discipline: under the write lock, edit(copy) then save the copy, then put it in
  // place. A refusal or a failed save leaves the store as it was. Every change is refused in the
  // lock-down, before its own checks.
  template <class Edit>
  Change change(Edit&& edit) {
    if (locked_down) return std::unexpected(std::string(locked_down_message));
    std::unique_lock lock(store_lock);
    Store copy = store;
    if (Change r = edit(copy); !r) return r;
    if (Change r = save(copy); !r) return r;
    store = std::move(copy);
    return {};
  }

  // Drops the web sessions, then the address grants, held by that caller (names compared
  // exactly). Called after the write lock is released.
  void drop(const Caller& caller);
};

// The module's logger, target qv_access.
const qv::log::Logger& logger();

using common::ascii_iequal;

// The table key of an address: its canonical text, so that "::1" and "0:0::1" are one peer.
std::string address_key(std::string_view peer);

}  // namespace qv::access
