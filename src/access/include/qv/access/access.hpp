#pragma once
// The access store: the one shared handle of remote access. It holds the accounts of
// access.json (records.hpp) and the in-memory tables that authentication keeps: web-console
// sessions, the address grants of the OSC transport and the failures that lock an address out.
//
// Access is a small copyable handle; all copies share one state. Every method may be called from
// any thread at any time. The accounts sit behind one read-write lock, each table behind its own
// mutex, and no call holds two of them at once. Changes follow one discipline: slow work first
// (hashing, random draws, the clock), then under the write lock a copy of the store is changed,
// saved whole (owner-only, atomically) and only then put in place; a failed save leaves memory
// and file as they were.
//
// Threads: authenticate, check_token, session_caller, check_address, locked_out, logout and the
// queries do no password work and may run inline on a transport's I/O thread. check_token (once
// an hour per key) and use_guest (every use) write access.json on the calling thread. login,
// add_user and set_password verify or hash a password (credentials.hpp): never call them on an
// I/O thread; login goes to the blocking-task pool, the account changes run on the GUI thread.
// No password, token or digest is ever logged.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/access/caller.hpp"
#include "qv/access/records.hpp"
#include "qv/access/role.hpp"

namespace qv::access {

// Why a caller is refused; the text reaches clients unchanged.
enum class Denied {
  NoCredentials,
  BadCredentials,
  LockedOut,
  NotSetUp,
  RemoteOff,
  WebConsoleOff,
  AccountBackOff,  // a name that failed to sign in too often waits before its next try
};

// Where a check's failure counts for the lock-out. OSC datagrams carry no handshake, so their
// sender can be forged: their failures lock only OSC from that address. A credential any web
// page can make a browser send (a key in a URL's query) counts nowhere; it is still refused
// while its address is locked.
enum class Counted { Address, Osc, Nowhere };

// "access key or login needed", "wrong key, password or session", ...
const char* denied_text(Denied denied);

// Whole seconds since the Unix epoch from the system clock; 0 for a clock set before 1970.
Secs now_secs();

// Where the store reads the time. Tests inject their own; it is called from any thread.
using Clock = std::function<Secs()>;

// The time limits of authentication, in seconds.
inline constexpr Secs session_idle_limit = 43200;  // a web session unused this long ends
inline constexpr Secs grant_idle_limit = 3600;     // an OSC address grant unused this long ends
inline constexpr Secs key_use_interval = 3600;  // a key's last_used is rewritten at most this often
inline constexpr Secs failure_window = 300;
inline constexpr std::uint32_t failure_threshold = 9;  // the failure that goes above this locks
inline constexpr Secs lock_time = 300;
inline constexpr std::size_t failure_sweep_size = 64;  // swept of stale records above this size
// A burst from many addresses within one window cannot grow the table past this: when full, the
// oldest record that is not locked makes room.
inline constexpr std::size_t failure_table_cap = 4096;
inline constexpr std::size_t min_password_chars = 8;
// Sign-ins of one user name: after this many failures in a row each further one makes the name
// wait, 1 s doubling up to account_wait_limit, before its password is tried again: from the
// address that failed, and, when the failures came from more than one address, from every
// address the name did not sign in from lately. A guesser at one address so never locks the
// owner out elsewhere. A record with no failure for account_forget starts afresh; the table
// holds at most account_table_cap records (the stalest goes).
inline constexpr std::uint32_t account_free_failures = 5;
inline constexpr Secs account_wait_limit = 300;
inline constexpr Secs account_forget = 900;
inline constexpr std::size_t account_table_cap = 4096;
// Password verifications of log-ins running at once; more wait their turn, so that a burst of
// log-ins cannot take 19 MiB of memory each without bound.
inline constexpr std::ptrdiff_t max_concurrent_logins = 4;

// Every account change is refused with this while the lock-down of an unreadable access.json is
// in force, so that the file is never overwritten.
inline constexpr std::string_view locked_down_message =
    "access.json couldn't be read at start: mend or remove it, then start the switcher again";

// A successful web-console log-in: the session token for the cookie (delivered once, stored
// nowhere) and the identity.
struct Session {
  std::string token;
  Who who;
};

// The sizes of the in-memory tables (statistics).
struct TableSizes {
  std::size_t sessions = 0;
  std::size_t grants = 0;
  std::size_t failures = 0;
  std::size_t accounts = 0;
};

// An account change: nothing, or its message.
using Change = std::expected<void, std::string>;

class Access {
 public:
  // Reads <config_dir>/access.json once. A missing file is the empty, open store (all switches
  // on). A file that exists but cannot be read, is not UTF-8 or is not a valid store is logged
  // ("access.json unreadable (...): ...") and gives the lock-down: one user nobody can log in
  // as, trust_local off, every change refused with locked_down_message. Never fails. The clock
  // gives every time the store records and compares.
  static Access load(const std::filesystem::path& config_dir, Clock clock = now_secs);

  // The file this store saves to.
  const std::filesystem::path& path() const;

  // ---- account changes (GUI thread: add_user and set_password hash a password) --------------

  Change add_user(std::string_view name, Role role, std::string_view password) const;
  Change remove_user(std::string_view name) const;
  Change set_role(std::string_view name, Role role) const;
  Change set_password(std::string_view name, std::string_view password) const;
  // The key's token text, shown once; only its digest is kept.
  std::expected<std::string, std::string> create_key(std::string_view name, Role role) const;
  Change revoke_key(std::string_view id) const;
  // Lifetime in hours: 0 is taken as 1, more than 720 as 720. Spent guests are pruned first.
  // The guest key's token text, shown once.
  std::expected<std::string, std::string> create_guest(std::string_view name,
                                                       std::uint64_t hours) const;
  Change remove_guest(std::string_view id) const;
  Change set_remote(bool on) const;
  Change set_trust_local(bool on) const;
  Change set_web_console(bool on) const;
  // Renews the last use of every guest of that name that has been used, so that a guest who is
  // still sending does not turn Spent; never starts a guest's use. Failures are not reported.
  // The refresh calls it about once a minute while a WHIP input is live.
  void touch_guest(std::string_view name) const;

  // ---- queries (read lock only) ---------------------------------------------------------------

  std::vector<UserInfo> list_users() const;
  std::vector<KeyInfo> list_keys() const;
  std::vector<GuestInfo> list_guests() const;  // each with its state now
  // The guests as the refresh sees them: the same views as list_guests.
  std::vector<GuestInfo> guest_links() const { return list_guests(); }
  bool trust_local() const;
  bool remote() const;
  bool web_console() const;
  bool needs_setup() const;    // no users
  bool remote_active() const;  // remote on and at least one user
  bool locked_down() const;    // the lock-down of an unreadable file is in force

  // ---- authentication (peer: the IP address as the transport received it) --------------------

  // HTTP, WebSocket, TCP and the web console: a loopback peer while trust_local is on is this
  // machine (Admin); then NotSetUp without users, RemoteOff for another machine while remote is
  // off; a bearer token that is not blank is checked as an API key; else the session cookie,
  // when the web console is on. Quick: no password work.
  std::expected<Who, Denied> authenticate(std::string_view peer,
                                          std::optional<std::string_view> bearer,
                                          std::optional<std::string_view> cookie,
                                          Counted counted = Counted::Address) const;
  // An API key (trimmed). A key that matches nothing counts a failure where `counted` says.
  std::expected<Who, Denied> check_token(std::string_view peer, std::string_view token,
                                         Counted counted = Counted::Address) const;
  // A guest key (trimmed) for the WHIP ingest: Viewer. Records the use in access.json; a guest
  // that matches nothing, is spent or whose use cannot be saved is refused and counted. Logs
  // "guest key used".
  std::expected<Who, Denied> use_guest(std::string_view peer, std::string_view token) const;
  bool is_trusted_local(std::string_view peer) const;
  // Slow (verifies a password): blocking-task pool only. The name is matched trimmed and
  // ignoring ASCII case, the password as given. Logs "web console: logged in". A name that
  // failed too often waits (AccountBackOff, see account_free_failures) at the address that
  // failed, and everywhere but where it signed in lately when the failures came from several.
  std::expected<Session, Denied> login(std::string_view peer, std::string_view name,
                                       std::string_view password) const;
  void logout(std::string_view token) const;
  // The session's identity, renewing its last use; nothing for an unknown or idle one.
  std::optional<Who> session_caller(std::string_view token) const;
  // OSC "/qv/auth": check_token (failures counted for OSC only), then the address is granted
  // that identity for an hour after its last message.
  std::expected<Who, Denied> authorise_token(std::string_view peer, std::string_view token) const;
  // OSC messages: the address's grant, renewed; nothing when it has none or remote is off.
  std::optional<Who> check_address(std::string_view peer) const;
  bool locked_out(std::string_view peer, Counted counted = Counted::Address) const;
  // True when the address was locked already as this failure came: an attempt that passed the
  // lock check while another was being counted is refused as locked out, so that the failures
  // answered as wrong are the threshold's however many arrive at once.
  bool note_failure(std::string_view peer, Counted counted = Counted::Address) const;

  // Whether an identity that authenticate gave an open connection still holds, from what the
  // connection presented then (its peer, bearer token and session cookie): this machine still
  // trusted, the key not revoked and its role unchanged, the user's session not logged out or
  // dropped, the guest not spent, remote access not switched off. Counts no failure and writes
  // nothing; a session that holds counts as used. Quick.
  bool recheck(std::string_view peer, const Who& who, std::optional<std::string_view> bearer,
               std::optional<std::string_view> cookie) const;

  TableSizes table_sizes() const;

  struct State;  // the shared state, private to the module's sources

 private:
  explicit Access(std::shared_ptr<State> state) : s_(std::move(state)) {}
  std::shared_ptr<State> s_;
};

// Whether the address is 127.0.0.0/8, ::1 or an IPv4-mapped 127 address. Other IPv6 addresses
// (the IPv4-compatible ::a.b.c.d included) and text that is no address are not.
bool is_loopback(std::string_view peer);

}  // namespace qv::access
