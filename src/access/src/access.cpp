// Loading and saving access.json, the account changes and the queries.

#include "qv/access/access.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "qv/access/credentials.hpp"
#include "qv/common/mask.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/clock.hpp"
#include "qv/platform/fs.hpp"
#include "state.hpp"

namespace qv::access {

namespace {

// C0, DEL and C1; an invalid byte counts as one too, so such a name is refused.
bool has_control(std::string_view s) {
  // Decodes whole code points instead of testing bytes, because the bytes of an ordinary letter
  // can fall in the C1 range: U+00C5 is stored as C3 85, and 85 alone would look like a control.
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const auto n = common::utf8_decode(s, i, cp);
    if (n == 0) return true;
    if (cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f)) return true;
    i += n;
  }
  return false;
}

// Unicode scalar values; an invalid byte counts as one character.
std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    char32_t cp = 0;
    const auto n = common::utf8_decode(s, i, cp);
    // A decode length of 0 must still move one byte on, or the loop would never end on invalid
    // input.
    i += n == 0 ? 1 : n;
  }
  return count;
}

// add_user and set_password both call this before hash_password, so a short password is refused
// without paying for the Argon2 work. The limit counts characters, not bytes, and the password is
// not trimmed.
Change check_password(std::string_view password) {
  if (char_count(password) < min_password_chars)
    return std::unexpected(
        fmt::format("passwords need at least {} characters", min_password_chars));
  return {};
}

// The file's text; nullopt when there is no file; the system's error text when it exists but
// cannot be read.
std::expected<std::optional<std::string>, std::string> read_whole(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // An empty optional means no file, which load takes as a fresh start. A file of zero bytes
    // comes back as an empty string instead and still goes to read_store.
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(std::string(std::strerror(errno)));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Kept before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

// A reader's message may quote a misplaced value of the file; digests and hash strings are
// masked so that none reaches the log.
std::string mask_credentials(std::string_view text) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  auto ends_value = [](char c) { return c == '"' || c == '`' || c == ' ' || c == '\\'; };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // The character that ends the value is left in place and copied by a later pass; a value cut
    // off by the end of the text is masked to the end.
    if (text.substr(i).starts_with("$argon2")) {
      while (i < text.size() && !ends_value(text[i])) ++i;
      out += common::masked;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && hex(text[j])) ++j;
    if (j - i >= 32) {
      out += common::masked;
      i = j;
      continue;
    }
    // Copies a short hex run in one piece, or a single character when the run is empty. The index
    // moves on by the same amount, at least 1, so the loop cannot stall.
    out.append(text.substr(i, std::max<std::size_t>(j - i, 1)));
    i = std::max(j, i + 1);
  }
  return out;
}

Store lock_down_store() {
  Store s;
  // Nobody can log in as a user whose hash is empty, and a store with a user counts as set up.
  s.users.push_back(User{std::string(1, '\0'), Role::Viewer, std::string(), 0});
  s.trust_local = false;
  s.remote = true;
  s.web_console = true;
  return s;
}

}  // namespace

const qv::log::Logger& logger() {
  static const qv::log::Logger l = qv::log::target("qv_access");
  return l;
}

Secs now_secs() { return platform::utc_ns() / 1'000'000'000u; }

const char* denied_text(Denied denied) {
  switch (denied) {
    case Denied::NoCredentials:
      return "access key or login needed";
    case Denied::BadCredentials:
      return "wrong key, password or session";
    case Denied::LockedOut:
      return "too many failed attempts from this address: try again in a few minutes";
    case Denied::NotSetUp:
      return "remote access isn't set up yet: create the first admin on the switcher (Switcher "
             "Settings \u2192 Access)";
    case Denied::RemoteOff:
      return "remote access is switched off on this switcher (Switcher Settings \u2192 Access)";
    case Denied::WebConsoleOff:
      return "the web console is switched off on this switcher (Switcher Settings \u2192 Access)";
    case Denied::AccountBackOff:
      return "too many failed sign-ins for this user: try again in a minute";
  }
  return "access key or login needed";
}

Access Access::load(const std::filesystem::path& config_dir, Clock clock) {
  auto s = std::make_shared<State>();
  s->path = config_dir / "access.json";
  s->clock = clock ? std::move(clock) : Clock(now_secs);

  std::string fault;
  // Two layers: the outer expected tells whether reading worked, the inner optional whether there
  // was a file. When there was none, both branches are passed over and the default Store stays,
  // with no users and all three switches on.
  auto text = read_whole(s->path);
  if (!text) {
    fault = text.error();
  } else if (*text) {
    if (!common::valid_utf8(**text)) {
      fault = "the file is not UTF-8 text";
    } else if (auto store = read_store(**text)) {
      s->store = std::move(*store);
    } else {
      fault = store.error();
    }
  }
  // Only a missing file opens the store; one that exists but does not read locks it down, so
  // that no change ever overwrites the accounts it still holds.
  if (!fault.empty()) {
    logger()->error(
        "access.json unreadable ({}): nobody but this machine gets in until it's fixed or removed",
        mask_credentials(fault));
    s->store = lock_down_store();
    s->locked_down = true;
  }
  return Access(std::move(s));
}

const std::filesystem::path& Access::path() const { return s_->path; }

Change Access::State::save(const Store& s) const {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  const std::string text = store_text(s);
  // An empty text is refused before the write, so that it cannot replace the accounts already in
  // the file.
  if (text.empty()) return std::unexpected(std::string("the accounts could not be written"));
  auto written = platform::fs::write_atomic(path, text, platform::fs::FileMode::OwnerOnly);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// Ends what a caller was already admitted with. Sessions come from login and grants from
// authorise_token; both hold a copy of the caller and role, so they would go on working after the
// account changed. The account methods call this only once their change has succeeded.
void Access::State::drop(const Caller& caller) {
  {
    std::lock_guard lock(sessions_lock);
    std::erase_if(sessions, [&](const auto& e) { return e.second.who.caller == caller; });
  }
  std::lock_guard lock(grants_lock);
  std::erase_if(grants, [&](const auto& e) { return e.second.who.caller == caller; });
}

// ---- account changes -------------------------------------------------------------------------

Change Access::add_user(std::string_view name, Role role, std::string_view password) const {
  const std::string trimmed(common::trim(name));
  if (trimmed.empty() || has_control(trimmed))
    return std::unexpected(std::string("a user needs a name"));
  if (auto r = check_password(password); !r) return r;
  // Argon2 is slow by design, so the hash is made before the edit is handed to State::change, not
  // within it.
  auto hash = hash_password(password);
  if (!hash) return std::unexpected(std::move(hash.error()));
  const Secs now = s_->now();
  return s_->change([&](Store& s) -> Change {
    // Together with the checks in remove_user and set_role, this keeps an admin in the store from
    // the first user on.
    if (s.users.empty() && role != Role::Admin)
      return std::unexpected(std::string("the first user must be an admin"));
    // The comparison sits inside the edit so that it sees the same Store the user is added to.
    // "ann" is refused beside "Ann", because login ignores ASCII case and takes the first match.
    for (const auto& u : s.users)
      if (ascii_iequal(u.name, trimmed))
        return std::unexpected(fmt::format("there's already a user {}", trimmed));
    s.users.push_back(User{trimmed, role, std::move(*hash), now});
    return {};
  });
}

Change Access::remove_user(std::string_view name) const {
  auto r = s_->change([&](Store& s) -> Change {
    // Asks whether an admin remains besides this user. With admin ann and viewer bob, bob can go
    // because ann remains, but ann cannot. An unknown name passes as long as an admin exists, and
    // then removes nothing.
    const bool other_admin = std::any_of(s.users.begin(), s.users.end(), [&](const User& u) {
      return u.name != name && u.role == Role::Admin;
    });
    if (!other_admin) return std::unexpected(std::string("there must always be an admin"));
    std::erase_if(s.users, [&](const User& u) { return u.name == name; });
    return {};
  });
  if (r) s_->drop(caller::User{std::string(name)});
  return r;
}

Change Access::set_role(std::string_view name, Role role) const {
  auto r = s_->change([&](Store& s) -> Change {
    // Judges the roles as they would be after the edit: the new role for the named user, the
    // stored one for the others. A sole admin set to Operator is refused, while setting it to
    // Admin again passes.
    const bool admin_left = std::any_of(s.users.begin(), s.users.end(), [&](const User& u) {
      return (u.name == name ? role : u.role) == Role::Admin;
    });
    if (!admin_left) return std::unexpected(std::string("there must always be an admin"));
    bool found = false;
    for (auto& u : s.users)
      if (u.name == name) {
        u.role = role;
        found = true;
      }
    if (!found) return std::unexpected(fmt::format("no user {}", name));
    return {};
  });
  if (r) s_->drop(caller::User{std::string(name)});
  return r;
}

Change Access::set_password(std::string_view name, std::string_view password) const {
  if (auto r = check_password(password); !r) return r;
  auto hash = hash_password(password);
  if (!hash) return std::unexpected(std::move(hash.error()));
  auto r = s_->change([&](Store& s) -> Change {
    bool found = false;
    for (auto& u : s.users)
      if (u.name == name) {
        u.hash = *hash;
        found = true;
      }
    if (!found) return std::unexpected(fmt::format("no user {}", name));
    return {};
  });
  // Sessions opened with the old password end here, so the user has to log in again.
  if (r) s_->drop(caller::User{std::string(name)});
  return r;
}

std::expected<std::string, std::string> Access::create_key(std::string_view name, Role role) const {
  const std::string trimmed(common::trim(name));
  if (trimmed.empty()) return std::unexpected(std::string("a key needs a name (what it's for)"));
  // The token is handed back only after the change has succeeded. It cannot be had again later,
  // since the store keeps just its digest.
  std::string token = random_token(key_prefix, key_token_bytes);
  Key key{random_token("", id_bytes), trimmed, role, token_digest(token), s_->now(), {}};
  auto r = s_->change([&](Store& s) -> Change {
    s.keys.push_back(std::move(key));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return token;
}

Change Access::revoke_key(std::string_view id) const {
  std::string name;
  auto r = s_->change([&](Store& s) -> Change {
    auto it = std::find_if(s.keys.begin(), s.keys.end(), [&](const Key& k) { return k.id == id; });
    if (it == s.keys.end()) return std::unexpected(std::string("no such key"));
    // Copied out before the erase makes the iterator invalid. drop needs the name, because
    // caller::Key is built from it and not from the id; grants held under another key of the same
    // name end too.
    name = it->name;
    s.keys.erase(it);
    return {};
  });
  if (r) s_->drop(caller::Key{name});
  return r;
}

std::expected<std::string, std::string> Access::create_guest(std::string_view name,
                                                             std::uint64_t hours) const {
  const std::string trimmed(common::trim(name));
  if (trimmed.empty()) return std::unexpected(std::string("a guest needs a name"));
  std::string token = random_token(guest_prefix, guest_token_bytes);
  const Secs created = s_->now();
  // Clamped before multiplying, so a huge value cannot overflow: 0 hours gives 3600 s, while 1000
  // hours count as 720 and give 2,592,000 s.
  const Secs lifetime = 3600 * std::clamp<std::uint64_t>(hours, 1, 720);
  Guest guest{random_token("", id_bytes),
              trimmed,
              token_digest(token),
              created,
              created + lifetime,
              {},
              {}};
  auto r = s_->change([&](Store& s) -> Change {
    std::erase_if(s.guests,
                  [&](const Guest& g) { return guest_state(g, created) == GuestState::Spent; });
    s.guests.push_back(std::move(guest));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return token;
}

// An id that matches nothing is not an error. No drop is needed, as guests are given neither a
// session nor a grant.
Change Access::remove_guest(std::string_view id) const {
  return s_->change([&](Store& s) -> Change {
    std::erase_if(s.guests, [&](const Guest& g) { return g.id == id; });
    return {};
  });
}

Change Access::set_remote(bool on) const {
  return s_->change([&](Store& s) -> Change {
    s.remote = on;
    return {};
  });
}

Change Access::set_trust_local(bool on) const {
  return s_->change([&](Store& s) -> Change {
    s.trust_local = on;
    return {};
  });
}

Change Access::set_web_console(bool on) const {
  return s_->change([&](Store& s) -> Change {
    s.web_console = on;
    return {};
  });
}

// Moves on the idle time of a guest that has been used; one never used stays Fresh. With a last
// use at 1000 a guest is spent after 2800; a touch at 2500 carries it to 4300, unless it expires
// first.
void Access::touch_guest(std::string_view name) const {
  const Secs now = s_->now();
  (void)s_->change([&](Store& s) -> Change {
    for (auto& g : s.guests)
      if (g.name == name && g.last_used) g.last_used = now;
    return {};
  });
}

// ---- queries ---------------------------------------------------------------------------------

std::vector<UserInfo> Access::list_users() const {
  std::shared_lock lock(s_->store_lock);
  return user_infos(s_->store.users);
}

std::vector<KeyInfo> Access::list_keys() const {
  std::shared_lock lock(s_->store_lock);
  return key_infos(s_->store.keys);
}

std::vector<GuestInfo> Access::list_guests() const {
  const Secs now = s_->now();
  std::shared_lock lock(s_->store_lock);
  return guest_infos(s_->store.guests, now);
}

bool Access::trust_local() const {
  std::shared_lock lock(s_->store_lock);
  return s_->store.trust_local;
}

bool Access::remote() const {
  std::shared_lock lock(s_->store_lock);
  return s_->store.remote;
}

bool Access::web_console() const {
  std::shared_lock lock(s_->store_lock);
  return s_->store.web_console;
}

bool Access::needs_setup() const {
  std::shared_lock lock(s_->store_lock);
  return s_->store.users.empty();
}

bool Access::remote_active() const {
  std::shared_lock lock(s_->store_lock);
  return s_->store.remote && !s_->store.users.empty();
}

// Read without store_lock: load sets the flag before the Access is built.
bool Access::locked_down() const { return s_->locked_down; }

}  // namespace qv::access
