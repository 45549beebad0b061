// Request authentication: the matrix of peers, switches and credentials; lock-out, sessions,
// grants, key and guest use on an injected clock; recheck of open connections.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

#include "qv/platform/log.hpp"
#include "support/access_fixture.hpp"

namespace qv::access {
namespace {

using test::denied_of;
using test::Prepared;

// Flattens a result to one string, so that tables can state a refusal and an identity alike and a
// failed check prints both readably.
std::string show(const std::expected<Who, Denied>& r) {
  if (!r) return denied_text(r.error());
  return caller_text(r->caller) + " as " + role_name(r->role);
}

// ---- the matrix ----------------------------------------------------------------------------

enum class Cred {
  // The values count up from 0 without gaps: cred_name uses them as an index, and matrix() makes
  // them by casting a counter.
  None,
  ViewerKey,
  OperatorKey,
  AdminKey,
  WrongKey,
  GuestAsBearer,
  BlankBearer,
  Session,
  ExpiredSession,
  // Stays last, as matrix() ends its loop at this value; a credential added after it would be left
  // out of the rows built by that loop.
  UnknownSession,
};

const char* cred_name(Cred c) {
  // In the order of Cred; a new enumerator needs its name at the same place.
  constexpr const char* names[] = {
      "none",         "viewer key",   "operator key", "admin key",       "wrong key",
      "guest bearer", "blank bearer", "session",      "expired session", "unknown session"};
  return names[static_cast<int>(c)];
}

// Everything defaults to on, and the constants below fill the members by position: {"remote off",
// true, true, false} keeps users and trust_local on and turns remote off.
struct Switches {
  const char* name;
  bool users = true;
  bool trust_local = true;
  bool remote = true;
  bool web_console = true;
};

constexpr Switches kAllOn{"all on"};
constexpr Switches kNoTrust{"trust_local off", true, false};
constexpr Switches kRemoteOff{"remote off", true, true, false};
constexpr Switches kNoTrustRemoteOff{"trust_local and remote off", true, false, false};
constexpr Switches kConsoleOff{"web_console off", true, true, true, false};
constexpr Switches kNoUsers{"no users", false};
constexpr Switches kNoUsersNoTrust{"no users, trust_local off", false, false};

// The last two show that the mapped IPv6 form and the whole 127 block count as this machine, not
// just 127.0.0.1.
const char* const kLocalPeers[] = {"127.0.0.1", "::1", "::ffff:127.0.0.1", "127.45.0.9"};
const char* const kRemotePeers[] = {"::ffff:10.0.0.1", "192.0.2.2", "::127.0.0.1", "2001:db8::1"};

// What the store answers for one configuration and credential: from this machine and from
// another one. The texts are the Denied texts or "<caller> as <role>".
struct Row {
  // Compared by address to notice a change of configuration, so it must point at one of the
  // constants above and not at a copy.
  const Switches* sw;
  Cred cred;
  std::string local;
  std::string remote;
};

const std::string kLocal = "this machine as Admin";
const std::string kViewer = "key viewer as Viewer";
const std::string kOperator = "key operator as Operator";
const std::string kAdmin = "key admin as Admin";
const std::string kAnn = "user Ann as Admin";
const std::string kNone = denied_text(Denied::NoCredentials);
const std::string kBad = denied_text(Denied::BadCredentials);
const std::string kNotSetUp = denied_text(Denied::NotSetUp);
const std::string kOff = denied_text(Denied::RemoteOff);

// Seven configurations with ten credentials each make 70 rows. The rows of one configuration must
// stay together, because the test builds a new store whenever the configuration changes from one
// row to the next.
std::vector<Row> matrix() {
  std::vector<Row> rows;
  // For configurations where the credential makes no difference: the same two answers for each
  // Cred.
  auto all = [&](const Switches* sw, const std::string& local, const std::string& remote) {
    for (int c = 0; c <= static_cast<int>(Cred::UnknownSession); ++c)
      rows.push_back({sw, static_cast<Cred>(c), local, remote});
  };
  // Credentials as another machine presents them while remote access is on.
  const std::pair<Cred, std::string> presented[] = {
      {Cred::None, kNone},          {Cred::ViewerKey, kViewer}, {Cred::OperatorKey, kOperator},
      {Cred::AdminKey, kAdmin},     {Cred::WrongKey, kBad},     {Cred::GuestAsBearer, kBad},
      {Cred::BlankBearer, kNone},   {Cred::Session, kAnn},      {Cred::ExpiredSession, kBad},
      {Cred::UnknownSession, kBad},
  };
  // A trusted local peer is Admin whatever it presents, even a wrong key; only the other machine
  // is judged by its credential.
  for (const auto& [c, want] : presented) rows.push_back({&kAllOn, c, kLocal, want});
  // Without that trust, this machine must present credentials just as another one does, so both
  // columns are the same.
  for (const auto& [c, want] : presented) rows.push_back({&kNoTrust, c, want, want});
  // With remote access off, the other machine hears about the switch and not about its credential,
  // even when its key is valid.
  all(&kRemoteOff, kLocal, kOff);
  for (const auto& [c, want] : presented) rows.push_back({&kNoTrustRemoteOff, c, want, kOff});
  for (const auto& [c, want] : presented) {
    // With the console off a session cookie isn't looked at, so a wrong or expired one is answered
    // like no credential at all, not like a bad one. Keys still work.
    const bool session =
        c == Cred::Session || c == Cred::ExpiredSession || c == Cred::UnknownSession;
    rows.push_back({&kConsoleOff, c, kLocal, session ? kNone : want});
  }
  // Without users, another machine is told that nothing is set up, whatever it presents. This
  // machine still gets in by trust; the next line takes that away too.
  all(&kNoUsers, kLocal, kNotSetUp);
  all(&kNoUsersNoTrust, kNotSetUp, kNotSetUp);
  return rows;
}

// One store for a configuration: a session made at the start and one made 12 hours later, then
// the switches set as the configuration says.
struct ConfigStore {
  // Declared before the Access, which is loaded from it in the initialiser list: members are built
  // in the order of their declaration.
  Prepared p;
  Access a;
  std::string session, expired;

  // The log-ins come before the switches are set, since a log-in is refused once the web console
  // is off. Without users there is nobody to log in, and both tokens stay empty.
  explicit ConfigStore(const Switches& sw)
      : p(sw.users ? test::prepared_store(test::TestClock().now()) : Store{}), a(p.load()) {
    if (sw.users) {
      expired = a.login("127.0.0.1", "Ann", test::kPassword).value().token;
      // Moves the first session to exactly the idle limit, where it has ended, while the second
      // one starts at that moment. The order of the two log-ins is what tells expired from
      // session.
      p.clock.advance(session_idle_limit);
      session = a.login("127.0.0.1", "Ann", test::kPassword).value().token;
    }
    EXPECT_TRUE(a.set_trust_local(sw.trust_local));
    EXPECT_TRUE(a.set_remote(sw.remote));
    EXPECT_TRUE(a.set_web_console(sw.web_console));
  }

  std::expected<Who, Denied> ask(std::string_view peer, Cred c) const {
    using O = std::optional<std::string_view>;
    switch (c) {
      case Cred::None:
        return a.authenticate(peer, {}, {});
      case Cred::ViewerKey:
        return a.authenticate(peer, O(test::kViewerKey), {});
      case Cred::OperatorKey:
        return a.authenticate(peer, O(" " + test::kOperatorKey + " "), {});  // trimmed
      case Cred::AdminKey:
        return a.authenticate(peer, O(test::kAdminKey), O("qvs_whatever"));  // cookie unread
      case Cred::WrongKey:
        // Has the form of a key but matches none in the store, so it tests the lookup and not the
        // prefix.
        return a.authenticate(peer, O("qvk_not_a_key_of_this_switcher_0000"), {});
      case Cred::GuestAsBearer:
        return a.authenticate(peer, O(test::kGuestKey), {});
      case Cred::BlankBearer:
        return a.authenticate(peer, O(" \t "), {});
      case Cred::Session:
        // A bearer of blanks goes along with the cookie, to show that it counts as absent and
        // doesn't hide the session. When no session was made, a made-up token stands in, so that a
        // cookie is still presented.
        return a.authenticate(peer, O("  "), O(session.empty() ? "qvs_none" : session));
      case Cred::ExpiredSession:
        return a.authenticate(peer, {}, O(expired.empty() ? "qvs_none" : expired));
      case Cred::UnknownSession:
        return a.authenticate(peer, {}, O("qvs_unknownunknownunknownunknownunknownunknow"));
    }
    // Not reached for a valid Cred; it gives the function a result on every path.
    return std::unexpected(Denied::NoCredentials);
  }
};

// Asks 70 rows from eight peers each. In one configuration a peer presents only two bearers that
// can fail, the wrong key and the guest key, which stays below the ten failures that lock an
// address.
TEST(Authenticate, PeersSwitchesAndCredentials) {
  const auto rows = matrix();
  const Switches* current = nullptr;
  std::unique_ptr<ConfigStore> setup;
  for (const auto& row : rows) {
    // One store per configuration: no address fails often enough in it to be locked out.
    if (row.sw != current) {
      current = row.sw;
      setup = std::make_unique<ConfigStore>(*row.sw);
    }
    for (const char* peer : kLocalPeers)
      EXPECT_EQ(show(setup->ask(peer, row.cred)), row.local)
          << row.sw->name << ", " << cred_name(row.cred) << ", from " << peer;
    for (const char* peer : kRemotePeers)
      EXPECT_EQ(show(setup->ask(peer, row.cred)), row.remote)
          << row.sw->name << ", " << cred_name(row.cred) << ", from " << peer;
  }
}

// The texts must be bare addresses: a port, brackets, a host name or an empty string is not
// loopback, even where the address inside would be. Hex digits may be in either case and zero
// groups may be written out.
TEST(Authenticate, LoopbackIsOnly127AndItsMappedForm) {
  for (const char* peer : {"127.0.0.1", "127.255.255.254", "::1", "::ffff:127.0.0.1",
                           "0:0:0:0:0:0:0:1", "::FFFF:127.1.2.3"})
    EXPECT_TRUE(is_loopback(peer)) << peer;
  for (const char* peer : {"128.0.0.1", "10.0.0.1", "::2", "::127.0.0.1", "::ffff:10.0.0.1",
                           "::fffe:127.0.0.1", "localhost", "", "127.0.0.1:80", "[::1]"})
    EXPECT_FALSE(is_loopback(peer)) << peer;
}

// Guest keys and wrong bearer tokens count as failures of the address; wrong sessions do not.
TEST(Authenticate, WhatCountsAsAFailure) {
  Prepared p;
  const Access a = p.load();
  const std::optional<std::string_view> none;
  // Twenty rounds, twice what would lock the address if either kind of request counted.
  for (int i = 0; i < 20; ++i) {
    (void)a.authenticate("192.0.2.7", none, std::string_view("qvs_wrong"));
    (void)a.authenticate("192.0.2.7", none, none);
  }
  EXPECT_FALSE(a.locked_out("192.0.2.7"));
  // The tenth guest key is still answered as bad credentials; the lock it causes shows only in the
  // check after the loop.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(denied_of(a.authenticate("192.0.2.8", std::string_view(test::kGuestKey), none)),
              Denied::BadCredentials);
  EXPECT_TRUE(a.locked_out("192.0.2.8"));
}

// ---- lock-out --------------------------------------------------------------------------------

TEST(LockOut, TheTenthFailureInAWindowLocksTheAddressFor300Seconds) {
  Prepared p;
  const Access a = p.load();
  qv::log::Capture logs;
  const std::string peer = "192.0.2.2";
  // One failure a second, so all ten fall within a few seconds. The tenth is still answered
  // BadCredentials although it sets the lock: LockedOut is what the next request hears.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(denied_of(a.check_token(peer, "qvk_wrong")), Denied::BadCredentials) << i;
    EXPECT_EQ(a.locked_out(peer), i == 10) << i;
    p.clock.advance(1);
  }
  // Logged once, when the lock is set, and not for each failure.
  EXPECT_EQ(logs.count("access: too many failures, refusing this address for 300 s ip=192.0.2.2"),
            1u);
  // Locked: even a valid key, a guest or a password is refused before it is looked at.
  EXPECT_EQ(denied_of(a.check_token(peer, test::kAdminKey)), Denied::LockedOut);
  EXPECT_EQ(denied_of(a.authenticate(peer, std::string_view(test::kAdminKey), {})),
            Denied::LockedOut);
  EXPECT_EQ(denied_of(a.use_guest(peer, test::kGuestKey)), Denied::LockedOut);
  EXPECT_EQ(denied_of(a.login(peer, "Ann", test::kPassword)), Denied::LockedOut);
  // Only that address; the same address in another notation is the same peer.
  EXPECT_TRUE(a.check_token("192.0.2.3", test::kAdminKey));
  EXPECT_TRUE(a.locked_out("::ffff:10.0.0.1") == false);
  // 300 s after the tenth failure it is admitted, and its next failure starts a new window.
  const Secs locked_at = p.clock.now() - 1;
  // The loop moved the clock on once more after the tenth failure, hence the 1 taken off above.
  // With the first failure at second 0, the tenth is at 9, the address is still refused at 308 and
  // admitted at 309.
  p.clock.set(locked_at + lock_time - 1);
  EXPECT_TRUE(a.locked_out(peer));
  p.clock.set(locked_at + lock_time);
  EXPECT_FALSE(a.locked_out(peer));
  EXPECT_EQ(show(a.check_token(peer, test::kAdminKey)), "key admin as Admin");
  // Nine failures must not lock again: had the earlier ten still counted, the first of these would
  // have been enough.
  for (int i = 1; i <= 9; ++i) (void)a.check_token(peer, "qvk_wrong");
  EXPECT_FALSE(a.locked_out(peer));
  (void)a.check_token(peer, "qvk_wrong");
  EXPECT_TRUE(a.locked_out(peer));
}

TEST(LockOut, FailuresSpreadOverMoreThanAWindowNeverLock) {
  Prepared p;
  const Access a = p.load();
  // Any ten failures in a row have nine gaps of 34 s between them, so the first has left the
  // window when the tenth arrives. Forty of them show that old failures don't add up over time.
  for (int i = 0; i < 40; ++i) {
    (void)a.check_token("::ffff:192.0.2.9", "qvk_wrong");
    EXPECT_FALSE(a.locked_out("::ffff:192.0.2.9")) << i;
    p.clock.advance(34);  // ten failures take 306 s
  }
}

TEST(LockOut, ABurstFromManyAddressesCannotGrowTheTableWithoutEnd) {
  Prepared p;
  const Access a = p.load();
  for (int i = 0; i < 10; ++i) a.note_failure("198.51.100.1");  // locked
  ASSERT_TRUE(a.locked_out("198.51.100.1"));
  // With nine failures on record, one more would lock this address, which is how the end of the
  // test can tell whether its record was evicted.
  for (int i = 0; i < 9; ++i) a.note_failure("198.51.100.2");  // one short of locking
  // Makes the two records above older than the whole burst, so the choice of the oldest is clear.
  p.clock.advance(1);
  for (int i = 0; i < 6000; ++i)
    a.note_failure(fmt::format("10.{}.{}.{}", i >> 16, (i >> 8) & 255, i & 255));
  EXPECT_EQ(a.table_sizes().failures, failure_table_cap);
  // A locked record survives although it is among the oldest; otherwise a burst from other
  // addresses would lift a lock early.
  EXPECT_TRUE(a.locked_out("198.51.100.1"));
  // The oldest unlocked record went first: this address starts counting again.
  a.note_failure("198.51.100.2");
  // This was the address's tenth failure in all. It is not locked, so its nine earlier ones went
  // with the evicted record.
  EXPECT_FALSE(a.locked_out("198.51.100.2"));
  // Once the window has passed, stale records are swept.
  p.clock.advance(failure_window + 1);
  // The sweep runs as part of noting a failure, so one more is needed to set it off.
  a.note_failure("203.0.113.1");
  EXPECT_LE(a.table_sizes().failures, 2u);
}

// ---- sessions ----------------------------------------------------------------------------------

TEST(Sessions, LogInMatchesNamesLooselyAndKeepsTheStoredName) {
  // The name given is trimmed and matched without regard to case, but the session and the log
  // carry "Ann" as stored. Later comparisons by exact name depend on that.
  Prepared p;
  const Access a = p.load();
  qv::log::Capture logs;
  auto s = a.login("192.0.2.2", "  aNN ", test::kPassword);
  ASSERT_TRUE(s);
  // Four characters of prefix and 43 of base64url, the length that 32 bytes give.
  EXPECT_EQ(s->token.size(), 47u);
  EXPECT_TRUE(s->token.starts_with("qvs_"));
  EXPECT_EQ(s->who, (Who{caller::User{"Ann"}, Role::Admin}));
  EXPECT_EQ(logs.count("web console: logged in ip=192.0.2.2 user=Ann"), 1u);
  EXPECT_EQ(denied_of(a.login("192.0.2.2", "Ann", " correct horse")), Denied::BadCredentials);
  // An unknown name gets the same answer as a wrong password, so the reply doesn't tell which
  // names exist.
  EXPECT_EQ(denied_of(a.login("192.0.2.2", "Nobody", test::kPassword)), Denied::BadCredentials);
  ASSERT_TRUE(a.set_web_console(false));
  // The console switch holds for this machine too, while the remote switch below stops only the
  // other machine: the log-in from ::1 still succeeds.
  EXPECT_EQ(denied_of(a.login("127.0.0.1", "Ann", test::kPassword)), Denied::WebConsoleOff);
  ASSERT_TRUE(a.set_web_console(true));
  ASSERT_TRUE(a.set_remote(false));
  EXPECT_EQ(denied_of(a.login("192.0.2.2", "Ann", test::kPassword)), Denied::RemoteOff);
  EXPECT_TRUE(a.login("::1", "Ann", test::kPassword));
}

TEST(Sessions, EndAfterTwelveHoursIdleOrAtLogOut) {
  Prepared p;
  const Access a = p.load();
  auto one = a.login("192.0.2.2", "Ann", test::kPassword).value();
  auto two = a.login("192.0.2.2", "Ann", test::kPassword).value();
  EXPECT_NE(one.token, two.token);
  // Each use starts the 12 hours again.
  p.clock.advance(session_idle_limit - 1);
  EXPECT_TRUE(a.session_caller(one.token));
  p.clock.advance(session_idle_limit - 1);
  EXPECT_TRUE(a.session_caller(one.token));
  EXPECT_FALSE(a.session_caller(two.token));  // idle 12 h less 2 s ... and then dropped
  // The refused session was also removed from the table, which leaves only the one in use.
  EXPECT_EQ(a.table_sizes().sessions, 1u);
  auto three = a.login("192.0.2.2", "Ann", test::kPassword).value();
  a.logout(" " + three.token);  // not trimmed: no such session
  EXPECT_TRUE(a.session_caller(three.token));
  a.logout(three.token);
  EXPECT_FALSE(a.session_caller(three.token));
  EXPECT_TRUE(a.session_caller(one.token));
  // Idle for exactly the limit is already too long, while one second less was accepted above.
  p.clock.advance(session_idle_limit);
  EXPECT_FALSE(a.session_caller(one.token));
}

TEST(Sessions, ARoleChangeOrRemovalEndsTheUsersSessions) {
  Prepared p;
  const Access a = p.load();
  auto vic = a.login("192.0.2.2", "Vic", test::kPassword).value();
  auto ann = a.login("192.0.2.2", "Ann", test::kPassword).value();
  // A role change drops the user's sessions instead of updating them, so the new role takes a new
  // log-in. Ann's session shows that only the named user is affected.
  ASSERT_TRUE(a.set_role("Vic", Role::Operator));
  EXPECT_FALSE(a.session_caller(vic.token));
  EXPECT_TRUE(a.session_caller(ann.token));
  // The old session is gone, so a second log-in is needed both to see the new role and to have a
  // session that the removal can end.
  vic = a.login("192.0.2.2", "Vic", test::kPassword).value();
  EXPECT_EQ(vic.who.role, Role::Operator);
  ASSERT_TRUE(a.remove_user("Vic"));
  EXPECT_FALSE(a.session_caller(vic.token));
}

// ---- keys, grants and guests -------------------------------------------------------------------

TEST(Keys, LastUseIsWrittenAtMostOnceAnHour) {
  Prepared p;
  const Access a = p.load();
  const Secs t0 = p.clock.now();
  // Reads the file anew at each call, so the checks see what was saved and not just what is in
  // memory.
  auto last_used = [&] { return read_store(p.file()).value().keys[1].last_used; };
  ASSERT_TRUE(a.check_token("192.0.2.2", test::kOperatorKey));
  EXPECT_EQ(last_used(), t0);
  // A use exactly one interval after the last write is not written yet; one second later it is.
  // The listing agrees with the file in between.
  p.clock.advance(key_use_interval);
  ASSERT_TRUE(a.check_token("192.0.2.2", test::kOperatorKey));
  EXPECT_EQ(last_used(), t0);
  EXPECT_EQ(a.list_keys()[1].last_used, t0);
  p.clock.advance(1);
  ASSERT_TRUE(a.check_token("192.0.2.2", test::kOperatorKey));
  EXPECT_EQ(last_used(), t0 + key_use_interval + 1);
  // The first key was never presented here, so using another key must not have touched its entry.
  EXPECT_FALSE(a.list_keys()[0].last_used);
}

TEST(Grants, LastAnHourAfterTheLastMessageAndEndWithTheKey) {
  Prepared p;
  const Access a = p.load();
  const std::string osc = "192.0.2.50";
  EXPECT_FALSE(a.check_address(osc));
  // Only an API key can open an address; a guest key is refused here even though use_guest would
  // accept it.
  EXPECT_EQ(denied_of(a.authorise_token(osc, test::kGuestKey)), Denied::BadCredentials);
  EXPECT_EQ(show(a.authorise_token(osc, test::kOperatorKey)), "key operator as Operator");
  // Each successful check renews the grant: two waits of one second under the limit both pass,
  // though together they exceed it. A wait of the full limit then ends it.
  p.clock.advance(grant_idle_limit - 1);
  EXPECT_TRUE(a.check_address(osc));
  p.clock.advance(grant_idle_limit - 1);
  EXPECT_TRUE(a.check_address(osc));
  EXPECT_FALSE(a.check_address("192.0.2.51"));
  p.clock.advance(grant_idle_limit);
  EXPECT_FALSE(a.check_address(osc));
  // A new grant replaces the old; revoking the key ends it at once.
  ASSERT_TRUE(a.authorise_token(osc, test::kViewerKey));
  ASSERT_TRUE(a.authorise_token(osc, test::kAdminKey));
  EXPECT_EQ(a.check_address(osc)->role, Role::Admin);
  // Granted by a different key, so that it shows the revocation ends only the grants of the
  // revoked key.
  ASSERT_TRUE(a.authorise_token("192.0.2.51", test::kOperatorKey));
  ASSERT_TRUE(a.revoke_key("kAdmin01"));
  EXPECT_FALSE(a.check_address(osc));
  EXPECT_TRUE(a.check_address("192.0.2.51"));
  // Remote access switched off: no grant is honoured for another machine.
  ASSERT_TRUE(a.set_remote(false));
  EXPECT_FALSE(a.check_address("192.0.2.51"));
  EXPECT_EQ(denied_of(a.authorise_token("192.0.2.51", test::kOperatorKey)), Denied::RemoteOff);
}

TEST(Guests, AcceptedWhileUsesFollowWithinTheIdleLimit) {
  Prepared p;
  const Access a = p.load();
  qv::log::Capture logs;
  const Secs t0 = p.clock.now();
  EXPECT_EQ(show(a.use_guest("192.0.2.2", " " + test::kGuestKey)), "guest visitor as Viewer");
  EXPECT_EQ(logs.count("guest key used ip=192.0.2.2 guest=visitor"), 1u);
  Guest g = read_store(p.file()).value().guests[0];
  EXPECT_EQ(g.first_used, t0);
  EXPECT_EQ(g.last_used, t0);
  // Unlike a session or a grant, a guest may be idle for exactly its limit and is still accepted;
  // it takes one second more to end it.
  p.clock.advance(guest_idle_limit);
  EXPECT_TRUE(a.use_guest("192.0.2.2", test::kGuestKey));
  g = read_store(p.file()).value().guests[0];
  EXPECT_EQ(g.first_used, t0);  // set once
  // Every guest use moves last_used, with no interval between writes as keys have, because the
  // idle limit is counted from it.
  EXPECT_EQ(g.last_used, t0 + guest_idle_limit);
  p.clock.advance(guest_idle_limit + 1);
  EXPECT_EQ(denied_of(a.use_guest("192.0.2.2", test::kGuestKey)), Denied::BadCredentials);
  // The refusal counted: nine more lock the address.
  for (int i = 0; i < 9; ++i) (void)a.use_guest("192.0.2.2", "qvg_wrong");
  EXPECT_TRUE(a.locked_out("192.0.2.2"));
  // A guest key is no API key.
  EXPECT_EQ(denied_of(a.check_token("192.0.2.3", test::kGuestKey)), Denied::BadCredentials);
}

TEST(Guests, AGuestUseThatCannotBeSavedIsRefused) {
  Prepared p;
  const Access a = p.load();
  std::filesystem::remove(p.dir / "access.json");
  std::filesystem::create_directory(p.dir / "access.json");  // the rename cannot replace it
  EXPECT_EQ(denied_of(a.use_guest("192.0.2.2", test::kGuestKey)), Denied::BadCredentials);
  // The change is made on a copy that replaces the store only after a successful save, so the
  // failed use leaves no trace and the guest stays Fresh.
  EXPECT_EQ(a.list_guests()[0].state, GuestState::Fresh);
  // A key's use that cannot be saved does not refuse the key.
  EXPECT_TRUE(a.check_token("192.0.2.2", test::kViewerKey));
}

// ---- recheck -----------------------------------------------------------------------------------

TEST(Recheck, ARevokedRightEndsAtTheNextCommand) {
  Prepared p;
  const Access a = p.load();
  const std::optional<std::string_view> none;
  const std::string peer = "192.0.2.2";
  // One identity of each kind is taken first, as an open connection would hold it, and then
  // checked again with the credential it came with while rights are withdrawn one by one.
  const Who op = a.authenticate(peer, std::string_view(test::kOperatorKey), none).value();
  const auto vic = a.login(peer, "Vic", test::kPassword).value();
  const auto ann = a.login(peer, "Ann", test::kPassword).value();
  const Who guest = a.use_guest(peer, test::kGuestKey).value();
  const Who local = a.authenticate("::1", none, none).value();
  // The default address is the same as peer above; only the checks for this machine pass another
  // one.
  auto holds = [&](const Who& who, std::optional<std::string_view> bearer,
                   std::optional<std::string_view> cookie, std::string_view from = "192.0.2.2") {
    return a.recheck(from, who, bearer, cookie);
  };
  EXPECT_TRUE(holds(op, test::kOperatorKey, none));
  EXPECT_TRUE(holds(vic.who, none, vic.token));
  EXPECT_TRUE(holds(ann.who, none, ann.token));
  EXPECT_TRUE(holds(guest, test::kGuestKey, none));
  EXPECT_TRUE(holds(local, none, none, "::1"));
  // Another credential, or none, does not carry the identity.
  EXPECT_FALSE(holds(op, test::kViewerKey, none));
  EXPECT_FALSE(holds(op, none, none));
  // Ann's session is valid, yet it can't uphold Vic's identity: the credential must lead to the
  // same caller, not just to some caller.
  EXPECT_FALSE(holds(vic.who, none, ann.token));
  EXPECT_FALSE(holds(local, none, none, "192.0.2.2"));
  // A wrong credential in a recheck is not a failure of the address.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(holds(op, std::string_view("qvk_wrong"), none));
  EXPECT_FALSE(a.locked_out(peer));

  // From here each step withdraws one right and checks the identity that rested on it: key, role,
  // session, guest idle time, local trust and at last remote access.
  ASSERT_TRUE(a.revoke_key("kOperat1"));
  EXPECT_FALSE(holds(op, test::kOperatorKey, none));
  ASSERT_TRUE(a.set_role("Vic", Role::Operator));
  EXPECT_FALSE(holds(vic.who, none, vic.token));
  a.logout(ann.token);
  EXPECT_FALSE(holds(ann.who, none, ann.token));
  p.clock.advance(guest_idle_limit + 1);
  EXPECT_FALSE(holds(guest, test::kGuestKey, none));
  ASSERT_TRUE(a.set_trust_local(false));
  EXPECT_FALSE(holds(local, none, none, "::1"));
  // The operator key is revoked by now, so a fresh identity is needed to try the remote switch on
  // a key that is still valid.
  const Who admin = a.authenticate(peer, std::string_view(test::kAdminKey), none).value();
  EXPECT_TRUE(holds(admin, test::kAdminKey, none));
  // Trust in this machine is already off, so the last check passes by the admin key and not by the
  // address alone.
  ASSERT_TRUE(a.set_remote(false));
  EXPECT_FALSE(holds(admin, test::kAdminKey, none));
  EXPECT_TRUE(holds(admin, test::kAdminKey, none, "127.0.0.1"));  // this machine is not remote
}

// ---- nothing secret is logged ------------------------------------------------------------------

TEST(AccessLog, NoPasswordTokenOrDigestIsEverLogged) {
  Prepared p;
  const Access a = p.load();
  // Starts before the key, the guest and the session are made, so the lines logged while making
  // them are searched too.
  qv::log::Capture logs;
  auto key = a.create_key("deck", Role::Operator).value();
  auto guest = a.create_guest("cam", 2).value();
  auto session = a.login("192.0.2.2", "Ann", test::kPassword).value();
  (void)a.check_token("192.0.2.2", key);
  (void)a.use_guest("192.0.2.2", guest);
  (void)a.use_guest("192.0.2.2", test::kGuestKey);
  for (int i = 0; i < 12; ++i) (void)a.login("192.0.2.9", "Ann", "wrong password");
  // Files whose fault quotes a hash string or a digest.
  test::write_text(p.dir / "access.json",
                   R"({"users": [["x", "Admin", "h", ")" + test::password_hash() + R"("]]})");
  (void)p.load();
  // Puts the digest in the fifth place, where a key's creation time belongs, so the reader's
  // complaint is about the very value that must not be quoted.
  test::write_text(p.dir / "access.json",
                   R"({"keys": [["i", "n", "Viewer", "h", ")" + token_digest(guest) + R"("]]})");
  (void)p.load();
  // Here the digest stands where the role belongs, which tries the complaint about an unknown
  // variant name as well.
  test::write_text(p.dir / "access.json",
                   R"({"keys": [["i", "n", ")" + token_digest(key) + R"("]]})");
  (void)p.load();
  // Guards the search below: with nothing captured, it would pass without having looked at a line.
  ASSERT_GE(logs.lines().size(), 5u);
  const std::string secrets[] = {std::string(test::kPassword),
                                 "wrong password",
                                 key,
                                 token_digest(key),
                                 guest,
                                 token_digest(guest),
                                 session.token,
                                 token_digest(session.token),
                                 test::password_hash(),
                                 test::kGuestKey};
  for (const auto& line : logs.lines())
    for (const auto& secret : secrets)
      EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
}

}  // namespace
}  // namespace qv::access

namespace qv::access {
namespace {

// The texts that reach clients and logs unchanged.
TEST(AccessTexts, CallersRolesAndRefusals) {
  EXPECT_EQ(caller_text(caller::Local{}), "this machine");
  EXPECT_EQ(caller_text(caller::User{"Ann"}), "user Ann");
  EXPECT_EQ(caller_text(caller::Key{"stream deck"}), "key stream deck");
  EXPECT_EQ(caller_text(caller::Guest{"Zoe"}), "guest Zoe");
  EXPECT_EQ(fmt::format("{} {} {}", Role::Viewer, Role::Operator, Role::Admin),
            "Viewer Operator Admin");
  // The order of the enumerators is the order of rights; admit_whip compares roles with <, so
  // reordering them would change who is admitted.
  EXPECT_LT(Role::Viewer, Role::Operator);
  EXPECT_LT(Role::Operator, Role::Admin);
  const std::pair<Denied, std::string_view> texts[] = {
      {Denied::NoCredentials, "access key or login needed"},
      {Denied::BadCredentials, "wrong key, password or session"},
      {Denied::LockedOut, "too many failed attempts from this address: try again in a few minutes"},
      {Denied::NotSetUp,
       "remote access isn't set up yet: create the first admin on the switcher (Switcher Settings "
       "\xe2\x86\x92 Access)"},
      {Denied::RemoteOff,
       "remote access is switched off on this switcher (Switcher Settings \xe2\x86\x92 Access)"},
      {Denied::WebConsoleOff,
       "the web console is switched off on this switcher (Switcher Settings \xe2\x86\x92 Access)"},
  };
  for (const auto& [d, text] : texts) EXPECT_EQ(denied_text(d), text);
}

}  // namespace
}  // namespace qv::access
