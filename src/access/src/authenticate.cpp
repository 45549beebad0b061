// Request authentication: the local-machine rule, API keys, guest keys, web-console sessions,
// OSC address grants and the lock-out of addresses that fail too often.

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "qv/access/access.hpp"
#include "qv/access/credentials.hpp"
#include "qv/common/secret_compare.hpp"
#include "qv/common/text.hpp"
#include "state.hpp"

namespace qv::access {

namespace {

// Absent, empty and all-blank text are alike, so a bearer value without a token does not keep
// authenticate from looking at the cookie.
bool blank(const std::optional<std::string_view>& text) {
  return !text || common::trim(*text).empty();
}

// What authentication reads of the store at once.
struct Switches {
  bool trust_local = true;
  bool remote = true;
  bool web_console = true;
  bool has_users = false;
};

Switches switches(const Access::State& s) {
  std::shared_lock lock(s.store_lock);
  return {s.store.trust_local, s.store.remote, s.store.web_console, !s.store.users.empty()};
}

// The key a token's digest matches, first in stored order.
struct KeyMatch {
  std::string id;
  std::string name;
  Role role = Role::Viewer;
  std::optional<Secs> last_used;
};

// The failure table's key: OSC's failures are kept apart from every other transport's.
std::string failure_key(std::string_view peer, Counted counted) {
  return counted == Counted::Osc ? "osc " + address_key(peer) : address_key(peer);
}

// Folds the name the way login looks it up, trimmed and without regard to ASCII case, so " Ann"
// and "ann" share one failure record. Names that belong to no user get a key as well.
std::string account_key(std::string_view name) {
  std::string out(common::trim(name));
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<KeyMatch> find_key(const Access::State& s, const std::string& digest) {
  std::shared_lock lock(s.store_lock);
  for (const auto& k : s.store.keys)
    if (common::same_secret(digest, k.hash)) return KeyMatch{k.id, k.name, k.role, k.last_used};
  return std::nullopt;
}

}  // namespace

bool is_loopback(std::string_view peer) {
  const std::string text(peer);
  std::array<unsigned char, 16> a{};
  if (::inet_pton(AF_INET, text.c_str(), a.data()) == 1) return a[0] == 127;
  if (::inet_pton(AF_INET6, text.c_str(), a.data()) != 1) return false;
  const bool first_ten_zero = std::all_of(a.begin(), a.begin() + 10, [](auto b) { return b == 0; });
  // An IPv6 socket that also takes IPv4 reports an IPv4 peer in this mapped form; without this
  // case a local client would pass for a remote one.
  if (first_ten_zero && a[10] == 0xff && a[11] == 0xff) return a[12] == 127;  // ::ffff:a.b.c.d
  static constexpr std::array<unsigned char, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 1};
  return a == kOne;
}

// Parsing and printing gives an address one spelling, so that the tables do not split a peer over
// several records: the long form 0:0:0:0:0:0:0:1 becomes ::1. Text that does not parse as an
// address is used as it is.
std::string address_key(std::string_view peer) {
  const std::string text(peer);
  std::array<unsigned char, 16> a{};
  char out[INET6_ADDRSTRLEN] = {};
  if (::inet_pton(AF_INET, text.c_str(), a.data()) == 1 &&
      ::inet_ntop(AF_INET, a.data(), out, sizeof out))
    return out;
  if (::inet_pton(AF_INET6, text.c_str(), a.data()) == 1 &&
      ::inet_ntop(AF_INET6, a.data(), out, sizeof out))
    return out;
  return text;
}

bool Access::is_trusted_local(std::string_view peer) const {
  return is_loopback(peer) && trust_local();
}

std::expected<Who, Denied> Access::authenticate(std::string_view peer,
                                                std::optional<std::string_view> bearer,
                                                std::optional<std::string_view> cookie,
                                                Counted counted) const {
  const bool local = is_loopback(peer);
  const Switches sw = switches(*s_);
  // Comes first so that this machine gets in even before any user exists. With the switch off it
  // needs credentials like any other peer, but is spared the remote check below.
  if (local && sw.trust_local) return Who{caller::Local{}, Role::Admin};
  if (!sw.has_users) return std::unexpected(Denied::NotSetUp);
  if (!local && !sw.remote) return std::unexpected(Denied::RemoteOff);
  if (!blank(bearer)) return check_token(peer, *bearer, counted);
  if (cookie && !cookie->empty()) {
    if (!sw.web_console) return std::unexpected(Denied::NoCredentials);
    // A wrong or expired session is not counted against the address.
    if (auto who = session_caller(*cookie)) return *who;
    return std::unexpected(Denied::BadCredentials);
  }
  return std::unexpected(Denied::NoCredentials);
}

std::expected<Who, Denied> Access::check_token(std::string_view peer, std::string_view token,
                                               Counted counted) const {
  if (!is_loopback(peer) && !switches(*s_).remote) return std::unexpected(Denied::RemoteOff);
  // Asked before the lookup, so even a right key is refused while the address is locked.
  // Counted::Nowhere records no failures of its own but is held to the Address lock.
  if (locked_out(peer, counted == Counted::Osc ? Counted::Osc : Counted::Address))
    return std::unexpected(Denied::LockedOut);
  const std::string digest = token_digest(common::trim(token));
  auto key = find_key(*s_, digest);
  if (!key) {
    // The result tells whether the address was locked already, so the failure that starts a lock
    // still reports BadCredentials.
    if (note_failure(peer, counted)) return std::unexpected(Denied::LockedOut);
    return std::unexpected(Denied::BadCredentials);
  }
  const Secs now = s_->now();
  // With an interval of 3600 and a last use at 1000, a use at 4600 writes nothing and one at 4601
  // is recorded.
  if (!key->last_used || now > *key->last_used + key_use_interval) {
    // Recorded at most once an hour; a failed save does not refuse the key.
    (void)s_->change([&](Store& s) -> Change {
      for (auto& k : s.keys)
        if (k.id == key->id) k.last_used = now;
      return {};
    });
  }
  return Who{caller::Key{std::move(key->name)}, key->role};
}

std::expected<Who, Denied> Access::use_guest(std::string_view peer, std::string_view token) const {
  if (!is_loopback(peer) && !switches(*s_).remote) return std::unexpected(Denied::RemoteOff);
  if (locked_out(peer)) return std::unexpected(Denied::LockedOut);
  const std::string digest = token_digest(common::trim(token));
  const Secs now = s_->now();
  std::string name;
  // The state test and the marking happen in one edit, on the same Store. An unknown token and a
  // spent guest both end in the error below, so the caller cannot tell them apart.
  auto used = s_->change([&](Store& s) -> Change {
    for (auto& g : s.guests) {
      if (!common::same_secret(digest, g.hash)) continue;
      if (guest_state(g, now) == GuestState::Spent) break;
      if (!g.first_used) g.first_used = now;
      g.last_used = now;
      name = g.name;
      return {};
    }
    return std::unexpected(std::string());
  });
  // Every accepted use is on disk: a use that cannot be saved is refused.
  if (!used) {
    if (note_failure(peer)) return std::unexpected(Denied::LockedOut);
    return std::unexpected(Denied::BadCredentials);
  }
  logger()->info("guest key used ip={} guest={}", peer, name);
  return Who{caller::Guest{std::move(name)}, Role::Viewer};
}

namespace {

// Addresses a name's record remembers, each way.
constexpr std::size_t account_addresses = 8;

// The list holds distinct addresses, oldest entry first; a repeat does not move its address back.
// When eight are held, a ninth pushes out the first. account_waits depends on the entries being
// distinct when it takes a size above 1 for a spread guess.
void remember(std::vector<std::string>& list, const std::string& address) {
  if (std::find(list.begin(), list.end(), address) != list.end()) return;
  if (list.size() >= account_addresses) list.erase(list.begin());
  list.push_back(address);
}

// Whether a sign-in of the name from the address waits: its own guesses from there, or
// guesses of the name from more than one address (a spread guess) while the address is not
// one the name signed in from lately. One guessing client never holds up the name's owner
// elsewhere.
bool account_waits(const Access::State& s, const std::string& name, const std::string& address,
                   Secs now) {
  std::lock_guard lock(s.accounts_lock);
  if (auto it = s.accounts.find(name + '\n' + address);
      it != s.accounts.end() && now < it->second.wait_until)
    return true;
  // The record of the name alone matters only if the pair is not waiting. Failures from address A
  // alone leave one entry in failed_from, so B may try at once; after failures from A and B, C
  // waits, but an address in signed_in_from does not.
  auto it = s.accounts.find(name);
  if (it == s.accounts.end() || now >= it->second.wait_until) return false;
  const auto& r = it->second;
  const bool known = std::find(r.signed_in_from.begin(), r.signed_in_from.end(), address) !=
                     r.signed_in_from.end();
  return r.failed_from.size() > 1 && !known;
}

// Counts for one key of the table, either a name or a name with an address. login passes the
// address only for the name's record, so failed_from stays empty in the other kind.
void note_account_failure(Access::State& s, const std::string& account, std::string_view peer,
                          const std::string* address = nullptr) {
  const Secs now = s.now();
  std::lock_guard lock(s.accounts_lock);
  auto& table = s.accounts;
  // Room is made only for a key not yet in the table. Records long without a failure and past
  // their wait go first; if the table is still full, the one with the oldest last failure goes,
  // waiting or not.
  if (table.size() >= account_table_cap && !table.contains(account)) {
    std::erase_if(table, [&](const auto& e) {
      return now >= e.second.last_failure + account_forget && now >= e.second.wait_until;
    });
    if (table.size() >= account_table_cap) {
      auto stalest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second.last_failure < b.second.last_failure;
      });
      table.erase(stalest);
    }
  }
  AccountRecord& r = table[account];
  // After a quiet spell of account_forget the count starts again. signed_in_from is left alone, so
  // the addresses the user has signed in from stay known.
  if (r.count > 0 && now >= r.last_failure + account_forget) {
    r.count = 0;
    r.wait_until = 0;
    r.failed_from.clear();
  }
  r.last_failure = now;
  ++r.count;
  if (address) remember(r.failed_from, *address);
  if (r.count > account_free_failures) {
    // The wait doubles with each failure past the free ones: the first gives 1 s, the second 2 s,
    // the third 4 s, up to account_wait_limit. The cap of 16 keeps the shift within the width of
    // Secs however high the count goes.
    const auto doublings = std::min<std::uint32_t>(r.count - account_free_failures - 1, 16);
    r.wait_until = now + std::min<Secs>(Secs{1} << doublings, account_wait_limit);
    logger()->warn("access: too many failed sign-ins for one user, next try in {} s ip={}",
                   r.wait_until - now, peer);
  }
}

}  // namespace

std::expected<Session, Denied> Access::login(std::string_view peer, std::string_view name,
                                             std::string_view password) const {
  const Switches sw = switches(*s_);
  if (!sw.web_console) return std::unexpected(Denied::WebConsoleOff);
  if (!is_loopback(peer) && !sw.remote) return std::unexpected(Denied::RemoteOff);
  if (locked_out(peer)) return std::unexpected(Denied::LockedOut);
  const std::string account = account_key(name);
  const std::string address = address_key(peer);
  const std::string pair = account + '\n' + address;
  if (account_waits(*s_, account, address, s_->now()))
    return std::unexpected(Denied::AccountBackOff);
  const std::string_view wanted = common::trim(name);
  std::optional<User> user;
  {
    std::shared_lock lock(s_->store_lock);
    for (const auto& u : s_->store.users)
      if (ascii_iequal(u.name, wanted)) {
        user = u;
        break;
      }
  }
  // The password work runs outside every lock; an unknown name costs the same as a wrong
  // password.
  bool ok = false;
  {
    // Holds a place in the semaphore for the length of the block, which bounds how many
    // verifications run at once. The destructor gives it back even when an exception leaves the
    // block.
    struct Turn {
      decltype(s_->verifying)& s;
      explicit Turn(decltype(s_->verifying)& sem) : s(sem) { s.acquire(); }
      ~Turn() { s.release(); }
    } turn(s_->verifying);
    if (user) {
      ok = verify_password(password, user->hash);
    } else {
      (void)verify_password(password, dummy_hash());
    }
  }
  if (!ok) {
    // One wrong password is counted three times: against the address, against the name from this
    // address, and against the name as a whole, the last with the address noted.
    const bool locked = note_failure(peer);
    note_account_failure(*s_, pair, peer);
    note_account_failure(*s_, account, peer, &address);
    if (locked) return std::unexpected(Denied::LockedOut);
    return std::unexpected(Denied::BadCredentials);
  }
  {
    std::lock_guard lock(s_->accounts_lock);
    s_->accounts.erase(pair);
    // The name starts afresh, and keeps the address it signed in from.
    auto& r = s_->accounts[account];
    // Taken out before the record is reset, or the reset would wipe the known addresses.
    auto known = std::move(r.signed_in_from);
    remember(known, address);
    r = AccountRecord{};
    r.signed_in_from = std::move(known);
  }
  // The role is copied into the session, which is why set_role has to drop the user's sessions.
  // The table is keyed by the token's digest; the token itself goes back to the caller.
  Session session{random_token(session_prefix, session_token_bytes),
                  Who{caller::User{user->name}, user->role}};
  const Secs now = s_->now();
  {
    std::lock_guard lock(s_->sessions_lock);
    s_->sessions[token_digest(session.token)] = WebSession{session.who, now};
  }
  logger()->info("web console: logged in ip={} user={}", peer, user->name);
  return session;
}

void Access::logout(std::string_view token) const {
  const std::string digest = token_digest(token);
  std::lock_guard lock(s_->sessions_lock);
  s_->sessions.erase(digest);
}

std::optional<Who> Access::session_caller(std::string_view token) const {
  const std::string digest = token_digest(token);
  const Secs now = s_->now();
  std::lock_guard lock(s_->sessions_lock);
  std::erase_if(s_->sessions, [&](const auto& e) {
    // Secs is unsigned, so the first test guards the subtraction: if the clock is set back from
    // 1000 to 990, the difference would wrap to a huge number and end the session. Sweeping on
    // each lookup clears idle sessions without a timer.
    return now >= e.second.last_use && now - e.second.last_use >= session_idle_limit;
  });
  auto it = s_->sessions.find(digest);
  if (it == s_->sessions.end()) return std::nullopt;
  it->second.last_use = now;
  return it->second.who;
}

std::expected<Who, Denied> Access::authorise_token(std::string_view peer,
                                                   std::string_view token) const {
  auto who = check_token(peer, token, Counted::Osc);
  if (!who) return who;
  const Secs now = s_->now();
  std::lock_guard lock(s_->grants_lock);
  // From here on check_address admits the address without a token. A later token accepted from the
  // same address replaces the grant, and with it the caller and role.
  s_->grants[address_key(peer)] = PeerGrant{*who, now};
  return who;
}

std::optional<Who> Access::check_address(std::string_view peer) const {
  // Switching remote access off suspends a grant and does not delete it: once switched on again,
  // the grant works if it has not been idle too long.
  if (!is_loopback(peer) && !switches(*s_).remote) return std::nullopt;
  const Secs now = s_->now();
  const std::string key = address_key(peer);
  std::lock_guard lock(s_->grants_lock);
  std::erase_if(s_->grants, [&](const auto& e) {
    return now >= e.second.last_use && now - e.second.last_use >= grant_idle_limit;
  });
  auto it = s_->grants.find(key);
  if (it == s_->grants.end()) return std::nullopt;
  it->second.last_use = now;
  return it->second.who;
}

bool Access::locked_out(std::string_view peer, Counted counted) const {
  const std::string key = failure_key(peer, counted);
  const Secs now = s_->now();
  std::lock_guard lock(s_->failures_lock);
  auto it = s_->failures.find(key);
  return it != s_->failures.end() && now < it->second.locked_until;
}

bool Access::note_failure(std::string_view peer, Counted counted) const {
  if (counted == Counted::Nowhere) return false;
  const std::string key = failure_key(peer, counted);
  const Secs now = s_->now();
  std::lock_guard lock(s_->failures_lock);
  auto& table = s_->failures;
  auto stale = [&](const FailureRecord& r) {
    return now > r.window_start + failure_window && r.locked_until <= now;
  };
  if (table.size() > failure_sweep_size)
    std::erase_if(table, [&](const auto& e) { return stale(e.second); });
  if (table.size() >= failure_table_cap && !table.contains(key)) {
    // Full within one window: the oldest record that is not locked makes room; only when every
    // address is locked does the lock that ends first go.
    auto victim = table.end();
    for (auto it = table.begin(); it != table.end(); ++it) {
      const bool locked = now < it->second.locked_until;
      if (victim == table.end()) {
        victim = it;
        continue;
      }
      const bool victim_locked = now < victim->second.locked_until;
      if (locked != victim_locked) {
        if (!locked) victim = it;
      } else if (locked ? it->second.locked_until < victim->second.locked_until
                        : it->second.window_start < victim->second.window_start) {
        victim = it;
      }
    }
    table.erase(victim);
  }
  FailureRecord& r = table[key];
  const bool locked = now < r.locked_until;
  // The window runs from its first failure and does not slide. If the threshold were 5, the fifth
  // failure in a window would only count and the sixth would lock. The count test sends a record
  // without failures to the other branch, which opens a window with count 1.
  if (now <= r.window_start + failure_window && r.count > 0) {
    ++r.count;
    if (r.count > failure_threshold) {
      r.locked_until = now + lock_time;
      logger()->warn("access: too many failures, refusing this address for {} s ip={}", lock_time,
                     peer);
    }
  } else {
    r = FailureRecord{now, 0, 1};
  }
  return locked;
}

// Tests whether a caller admitted earlier would still be admitted, against the store as it is now.
// It counts no failure and writes nothing to access.json.
bool Access::recheck(std::string_view peer, const Who& who, std::optional<std::string_view> bearer,
                     std::optional<std::string_view> cookie) const {
  const bool local = is_loopback(peer);
  const Switches sw = switches(*s_);
  if (std::holds_alternative<caller::Local>(who.caller)) return local && sw.trust_local;
  if (!local && !sw.remote) return false;
  if (const auto* k = std::get_if<caller::Key>(&who.caller)) {
    if (blank(bearer)) return false;
    auto key = find_key(*s_, token_digest(common::trim(*bearer)));
    // Name and role must still agree with who, so a different valid key does not pass in place of
    // the one first admitted.
    return key && key->name == k->name && key->role == who.role;
  }
  if (const auto* g = std::get_if<caller::Guest>(&who.caller)) {
    if (blank(bearer)) return false;
    const std::string digest = token_digest(common::trim(*bearer));
    // Only looks: last_used is not moved on, so rechecks alone do not keep a guest from going
    // idle; touch_guest does that.
    const Secs now = s_->now();
    std::shared_lock lock(s_->store_lock);
    return std::any_of(s_->store.guests.begin(), s_->store.guests.end(), [&](const Guest& x) {
      return common::same_secret(digest, x.hash) && x.name == g->name &&
             guest_state(x, now) != GuestState::Spent;
    });
  }
  // A user: through the session the connection presented. Sessions are dropped when the user is
  // removed or given a new role or password.
  if (!sw.web_console || !cookie || cookie->empty()) return false;
  // This lookup also renews the session's idle time, so a rechecked connection keeps its session
  // alive.
  auto current = session_caller(*cookie);
  return current && *current == who;
}

TableSizes Access::table_sizes() const {
  // The tables are locked one after another, each lock released before the next is taken, so the
  // four sizes may come from slightly different moments.
  TableSizes t;
  {
    std::lock_guard lock(s_->sessions_lock);
    t.sessions = s_->sessions.size();
  }
  {
    std::lock_guard lock(s_->grants_lock);
    t.grants = s_->grants.size();
  }
  {
    std::lock_guard lock(s_->failures_lock);
    t.failures = s_->failures.size();
  }
  std::lock_guard lock(s_->accounts_lock);
  t.accounts = s_->accounts.size();
  return t;
}

}  // namespace qv::access
