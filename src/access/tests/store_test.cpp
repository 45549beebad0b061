// The access store: loading or locking down, saving owner-only, the change discipline and every
// account operation with its message.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "qv/platform/log.hpp"
#include "qv/test_support/child.hpp"
#include "support/access_fixture.hpp"

namespace qv::access {
namespace {

using test::Prepared;
using test::TestClock;
using test_support::read_file;
using test_support::TempDir;
using ::testing::HasSubstr;

// Must match the line that loading logs word for word, since the tests count exact lines. The
// braces take the fault, filled in by unreadable_log.
constexpr std::string_view kLockDownLog =
    "access.json unreadable ({}): nobody but this machine gets in until it's fixed or removed";

std::string unreadable_log(std::string_view fault) {
  return fmt::format(fmt::runtime(kLockDownLog), fault);
}

// Runs `work` in a child that cannot pass permission checks: as root it becomes nobody, after
// the folder (and what is in it) was handed to nobody.
std::string without_privileges(const std::filesystem::path& dir,
                               const std::function<std::string()>& work) {
  // Dropping privileges cannot be undone, so it happens in a child process and the test itself
  // keeps its rights. Results come back as text because a failed expectation inside the child
  // would not reach the parent's test report.
  auto answer = test_support::in_child([&]() -> std::string {
    // Root passes permission checks whatever the mode says, so without this step the refusals
    // under test would not occur. Run as an ordinary user, the block is skipped and the work
    // starts directly.
    if (::geteuid() == 0) {
      for (const auto& p : std::filesystem::recursive_directory_iterator(dir))
        if (::chown(p.path().c_str(), 65534, 65534) != 0) return "no chown";
      // The order matters: the folder is handed over while the process is still root, and the
      // group is changed before the user, because after setuid the process may no longer change
      // its group.
      if (::chown(dir.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        return "cannot become nobody";
    }
    return work();
  });
  // A child that gave no answer yields a text that matches no expected result, so the caller's
  // comparison fails visibly.
  return answer.value_or("the child died");
}

// Permission bits alone, with the file type masked off. The struct starts zeroed, so a file that
// cannot be examined gives 0, which does not pass for 0600.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// ---- loading -----------------------------------------------------------------------------------

TEST(AccessLoad, NoFileIsAnOpenEmptyStoreAndNothingIsLogged) {
  TempDir dir;
  qv::log::Capture logs;
  const Access a = Access::load(dir / "not-made-yet");
  // With no users there is nobody to log in, so setup is needed. Remote access is switched on by
  // default but not active yet; it becomes active once the first admin exists, as the user tests
  // below show.
  EXPECT_TRUE(a.needs_setup());
  EXPECT_FALSE(a.remote_active());
  EXPECT_TRUE(a.trust_local() && a.remote() && a.web_console());
  EXPECT_FALSE(a.locked_down());
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "not-made-yet"));
  // The first change makes the folder and the file.
  ASSERT_TRUE(a.set_remote(false));
  EXPECT_EQ(read_file(dir / "not-made-yet" / "access.json"),
            "{\n  \"users\": [],\n  \"keys\": [],\n  \"guests\": [],\n  \"trust_local\": true,\n"
            "  \"remote\": false,\n  \"web_console\": true\n}");
}

// The lock-down: one user nobody can be, trust_local off, every change refused, the file kept.
void expect_locked_down(const Access& a, const std::string& file_before,
                        const std::filesystem::path& file) {
  EXPECT_TRUE(a.locked_down());
  EXPECT_FALSE(a.needs_setup());
  EXPECT_FALSE(a.trust_local());
  ASSERT_EQ(a.list_users().size(), 1u);
  // The placeholder's name is a single NUL character, which add_user would refuse as a control
  // character. It is built with a count because a plain "\0" literal would convert to an empty
  // string.
  EXPECT_EQ(a.list_users()[0], (UserInfo{std::string(1, '\0'), Role::Viewer, 0}));
  // Lock-down is checked before an operation's own rules. Revoking the unknown key "x" would
  // otherwise answer "no such key", and removing the unknown guest "x" would succeed.
  const std::string refused(locked_down_message);
  EXPECT_EQ(test::error_of(a.add_user("Ann", Role::Admin, "long enough")), refused);
  EXPECT_EQ(test::error_of(a.remove_user(std::string(1, '\0'))), refused);
  EXPECT_EQ(test::error_of(a.set_role("x", Role::Admin)), refused);
  EXPECT_EQ(test::error_of(a.set_password(std::string(1, '\0'), "long enough")), refused);
  EXPECT_EQ(test::error_of(a.create_key("panel", Role::Admin)), refused);
  EXPECT_EQ(test::error_of(a.revoke_key("x")), refused);
  EXPECT_EQ(test::error_of(a.create_guest("g", 1)), refused);
  EXPECT_EQ(test::error_of(a.remove_guest("x")), refused);
  EXPECT_EQ(test::error_of(a.set_remote(false)), refused);
  EXPECT_EQ(test::error_of(a.set_trust_local(true)), refused);
  EXPECT_EQ(test::error_of(a.set_web_console(false)), refused);
  // Returns nothing to test, so the comparison of the file that follows is what shows that
  // touching wrote nothing either.
  a.touch_guest("g");
  EXPECT_EQ(read_file(file), file_before);
  // Nobody gets in: not this machine without credentials, not a log-in as the placeholder.
  EXPECT_EQ(test::denied_of(a.authenticate("127.0.0.1", {}, {})), Denied::NoCredentials);
  EXPECT_FALSE(a.login("127.0.0.1", std::string(1, '\0'), "").has_value());
  // Checked again at the end, to show that the refused calls left no trace in memory.
  EXPECT_TRUE(a.trust_local() == false && a.list_users().size() == 1);
}

TEST(AccessLoad, AFileThatIsNoStoreLocksDownAndIsNeverOverwritten) {
  // Three ways to be no store: broken JSON, valid JSON with a wrong value, and bytes that are not
  // UTF-8. The columns can be counted: the first text is 11 characters long, and in the second the
  // closing quote of "admin" is character 40.
  struct Case {
    std::string text;
    std::string fault;
  } cases[] = {
      {"{\"users\": [", "EOF while parsing a list at line 1 column 11"},
      {R"({"users": [{"name": "a", "role": "admin", "hash": "h", "created": 1}]})",
       "unknown variant `admin`, expected one of `Viewer`, `Operator`, `Admin` at line 1 column "
       "40"},
      {"{\"remote\": tru\xff}", "the file is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::write_text(dir / "access.json", c.text);
    // Capturing has to start before the load, because the line is logged during it.
    qv::log::Capture logs;
    const Access a = Access::load(dir.path());
    EXPECT_EQ(logs.count(unreadable_log(c.fault)), 1u) << c.text;
    expect_locked_down(a, c.text, dir / "access.json");
  }
}

TEST(AccessLoad, AFileThatExistsButCannotBeReadLocksDown) {
  {
    // The path exists but cannot be read as a file. Treating this like a missing file would open
    // the store to everybody, so it has to lock down as well.
    TempDir dir;  // a folder where the file should be
    std::filesystem::create_directory(dir / "access.json");
    qv::log::Capture logs;
    const Access a = Access::load(dir.path());
    EXPECT_EQ(logs.count(unreadable_log("Is a directory")), 1u);
    EXPECT_TRUE(a.locked_down());
  }
  TempDir dir;
  const std::string text = store_text(test::prepared_store(1));
  test::write_text(dir / "access.json", text);
  ::chmod((dir / "access.json").c_str(), 0200);
  // The file's mode is now 0200, which lets its owner write but not read it. The child therefore
  // meets a file it could overwrite but cannot load.
  const std::string answer = without_privileges(dir.path(), [&] {
    qv::log::Capture logs;
    const Access a = Access::load(dir.path());
    return fmt::format("locked down {} logged {} changes refused {}", a.locked_down(),
                       logs.count(unreadable_log("Permission denied")),
                       test::error_of(a.set_remote(false)) == locked_down_message);
  });
  EXPECT_EQ(answer, "locked down true logged 1 changes refused true");
  ::chmod((dir / "access.json").c_str(), 0600);
  // The mode is put back first so that this process can read the file as well. The owner was
  // allowed to write it all along, so the unchanged text shows that the refused change did not
  // reach the disk.
  EXPECT_EQ(read_file(dir / "access.json"), text);
}

// ---- saving ------------------------------------------------------------------------------------

TEST(AccessSave, TheFileIsOwnerOnlyAndHoldsExactlyTheStore) {
  Prepared p;
  ::chmod((p.dir / "access.json").c_str(), 0644);
  const Access a = p.load();
  ASSERT_TRUE(a.set_web_console(false));
  // The file was opened up to 0644 before loading; saving narrows it again instead of keeping the
  // mode it found.
  EXPECT_EQ(mode_of(p.dir / "access.json"), 0600u);
  // Built with the same clock time as the fixture's store, so that the created times agree and the
  // whole text can be compared.
  Store want = test::prepared_store(p.clock.now());
  want.web_console = false;
  EXPECT_EQ(p.file(), store_text(want));
  // Setting a switch to the value it has still saves.
  test::write_text(p.dir / "access.json", "{}");
  // Memory is what counts after loading: the "{}" put on disk from outside is not read back but
  // replaced by the full store.
  ASSERT_TRUE(a.set_web_console(false));
  EXPECT_EQ(p.file(), store_text(want));
  // Apart from access.json nothing may stay in the folder, so a save has to clean up any helper
  // file it makes.
  for (const auto& e : std::filesystem::directory_iterator(p.dir.path()))
    EXPECT_EQ(e.path().filename(), "access.json") << "left behind";
}

// A change takes effect only once it is saved. The child loads first and then sets the folder to
// 0500, so existing files stay reachable but no entry can be made or replaced. The owner could
// still write into access.json itself, so the refusal also shows that saving works through the
// folder. Afterwards the three prepared keys, Vic's role and the remote switch must read as
// before.
TEST(AccessSave, AChangeThatCannotBeSavedLeavesMemoryAndFileAsTheyWere) {
  Prepared p;
  const std::string before = p.file();
  const std::string answer = without_privileges(p.dir.path(), [&] {
    const Access a = p.load();
    ::chmod(p.dir.path().c_str(), 0500);
    auto key = a.create_key("panel", Role::Operator);
    auto user = a.set_role("Vic", Role::Operator);
    auto sw = a.set_remote(false);
    return fmt::format("{}|{}|{}|keys {}|Vic {}|remote {}", test::error_of(key, "made"),
                       test::error_of(user, "changed"), test::error_of(sw, "changed"),
                       a.list_keys().size(), role_name(a.list_users()[1].role), a.remote());
  });
  ::chmod(p.dir.path().c_str(), 0700);
  EXPECT_EQ(answer,
            "Permission denied|Permission denied|Permission denied|keys 3|Vic Viewer|remote true");
  EXPECT_EQ(p.file(), before);
}

// ---- account operations ------------------------------------------------------------------------

TEST(AccessUsers, NamesAreTrimmedUniqueAndFreeOfControlCharacters) {
  TempDir dir;
  const Access a = Access::load(dir.path());
  EXPECT_EQ(test::error_of(a.add_user("Ann", Role::Operator, "long enough")),
            "the first user must be an admin");
  ASSERT_TRUE(a.add_user("  Ann  ", Role::Admin, "long enough"));
  EXPECT_EQ(a.list_users().at(0).name, "Ann");
  EXPECT_FALSE(a.needs_setup());
  EXPECT_TRUE(a.remote_active());
  // Names are compared without regard to case, and the message repeats the name as it was asked
  // for, not the one stored.
  EXPECT_EQ(test::error_of(a.add_user("ann", Role::Viewer, "long enough")),
            "there's already a user ann");
  // The name starts with an em space, so trimming must know Unicode spaces too. The literal is
  // split because a hex escape takes in each hex digit that follows, and the A of ANN is one.
  EXPECT_EQ(test::error_of(a.add_user("\xe2\x80\x83"
                                      "ANN",
                                      Role::Viewer, "long enough")),
            "there's already a user ANN");
  // Besides empty and blank names, these hold a tab, DEL, and U+0085 and U+009F, which take two
  // bytes each in UTF-8. A check on single bytes below 0x20 would let the last three through.
  for (const char* bad : {"", "   ", "a\tb",
                          "a\x7f"
                          "b",
                          "a\xc2\x85"
                          "b",
                          "a\xc2\x9f"
                          "b"})
    EXPECT_EQ(test::error_of(a.add_user(bad, Role::Viewer, "long enough")), "a user needs a name")
        << bad;
  ASSERT_TRUE(a.add_user("Bo", Role::Viewer, "long enough"));  // later users: any role
  EXPECT_EQ(a.list_users().size(), 2u);
}

TEST(AccessUsers, PasswordsNeedEightCharactersOfAnyScript) {
  TempDir dir;
  const Access a = Access::load(dir.path());
  const std::string short_message = "passwords need at least 8 characters";
  // The limit counts characters, not bytes: seven Chinese characters fail with 21 bytes, while six
  // Cyrillic letters and two digits pass with 14. The last row has six spaces around and between
  // two symbols; trimmed, it would shrink to four characters and be refused.
  struct Case {
    const char* password;
    bool accepted;
  } cases[] = {
      {"1234567", false},
      {"\xe5\xaf\x86\xe7\xa0\x81\xe5\xaf\x86\xe7\xa0\x81\xe5\xaf\x86\xe7\xa0\x81\xe5\xaf\x86",
       false},  // 7 characters in 21 bytes
      {"12345678", true},
      {"\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"
       "12",
       true},                                            // 8 characters, 14 bytes
      {"  \xf0\x9f\x94\x91  \xf0\x9f\x94\x91  ", true},  // not trimmed: 8 characters
  };
  int n = 0;
  for (const auto& c : cases) {
    // The number goes up for refused rows too, so the accepted ones become Admin2, Admin3 and
    // Admin4. The check after the loop relies on Admin2 existing.
    const std::string name = "Admin" + std::to_string(n++);
    auto r = a.add_user(name, Role::Admin, c.password);
    EXPECT_EQ(r.has_value(), c.accepted) << c.password;
    if (!c.accepted) {
      EXPECT_EQ(test::error_of(r), short_message);
    } else {
      // Logging in with the same text proves that the password was hashed exactly as given, outer
      // spaces included.
      EXPECT_TRUE(a.login("127.0.0.1", name, c.password)) << c.password;
    }
  }
  EXPECT_EQ(test::error_of(a.set_password("Admin2", "1234567")), short_message);
  EXPECT_EQ(test::error_of(a.set_password("nobody", "12345678")), "no user nobody");
}

TEST(AccessUsers, ThereIsAlwaysAnAdmin) {
  TempDir dir;
  const Access a = Access::load(dir.path());
  // On an empty store the admin rule answers before the search for the name: no change to an
  // unknown user could leave an admin behind. With Ann present as admin, the same call for Ghost
  // further down gets as far as "no user Ghost".
  EXPECT_EQ(test::error_of(a.set_role("Ann", Role::Admin)), "there must always be an admin");
  EXPECT_EQ(test::error_of(a.remove_user("Ann")), "there must always be an admin");
  ASSERT_TRUE(a.add_user("Ann", Role::Admin, "long enough"));
  ASSERT_TRUE(a.add_user("Bo", Role::Viewer, "long enough"));
  EXPECT_EQ(test::error_of(a.remove_user("Ann")), "there must always be an admin");
  EXPECT_EQ(test::error_of(a.set_role("Ann", Role::Operator)), "there must always be an admin");
  EXPECT_EQ(test::error_of(a.set_role("Ghost", Role::Viewer)), "no user Ghost");
  // Names are exact here: "ann" is nobody.
  EXPECT_EQ(test::error_of(a.set_role("ann", Role::Viewer)), "no user ann");
  // Bo has to be promoted first. Only then may Ann, until now the sole admin, lose her role and be
  // removed.
  ASSERT_TRUE(a.set_role("Bo", Role::Admin));
  ASSERT_TRUE(a.set_role("Ann", Role::Viewer));
  ASSERT_TRUE(a.remove_user("Ann"));
  // The created time is copied from the list itself, since this store runs on the real clock; the
  // comparison is about name and role.
  EXPECT_EQ(a.list_users(),
            (std::vector<UserInfo>{{"Bo", Role::Admin, a.list_users()[0].created}}));
  // Removing nobody is no error, and the file is written again.
  test::write_text(a.path(),
                   "{\"users\":["
                   "]}");
  // The file was emptied by hand just before, so finding Bo in it again shows that a removal
  // without effect still saves the store from memory.
  ASSERT_TRUE(a.remove_user("Ghost"));
  EXPECT_THAT(read_file(a.path()), HasSubstr("\"name\": \"Bo\""));
}

TEST(AccessUsers, ANewPasswordReplacesTheOldAndEndsTheUsersSessions) {
  Prepared p;
  const Access a = p.load();
  auto s = a.login("192.0.2.2", "Vic", test::kPassword);
  ASSERT_TRUE(s);
  ASSERT_TRUE(a.set_password("Vic", "a new password"));
  // The session was opened with the old password. If it outlived the change, whoever held its
  // token would stay logged in.
  EXPECT_FALSE(a.session_caller(s->token));
  EXPECT_FALSE(a.login("127.0.0.1", "Vic", test::kPassword));
  EXPECT_TRUE(a.login("127.0.0.1", "Vic", "a new password"));
  EXPECT_EQ(a.list_users()[1].created, p.clock.now());  // only the hash changed
}

TEST(AccessKeys, TokensAreShownOnceAndOnlyTheirDigestIsKept) {
  TestClock clock;
  TempDir dir;
  const Access a = Access::load(dir.path(), clock.clock());
  EXPECT_EQ(test::error_of(a.create_key("  ", Role::Admin)), "a key needs a name (what it's for)");
  auto token = a.create_key("  stream deck ", Role::Operator);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 36u);
  EXPECT_TRUE(token->starts_with("qvk_"));
  auto twin = a.create_key("stream deck", Role::Viewer);  // names need not be unique
  ASSERT_TRUE(twin);
  const auto keys = a.list_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].name, "stream deck");
  EXPECT_EQ(keys[0].role, Role::Operator);
  EXPECT_EQ(keys[0].id.size(), 8u);
  EXPECT_NE(keys[0].id, keys[1].id);
  EXPECT_EQ(keys[0].created, clock.now());
  EXPECT_FALSE(keys[0].last_used);
  const std::string file = read_file(a.path());
  EXPECT_THAT(file, HasSubstr(token_digest(*token)));
  // Skips the four characters of "qvk_" and looks for the random part alone, so a file that stored
  // the token without its prefix would fail too.
  EXPECT_THAT(file, ::testing::Not(HasSubstr(token->substr(4))));
  EXPECT_EQ(test::error_of(a.revoke_key("nope")), "no such key");
  ASSERT_TRUE(a.revoke_key(keys[0].id));
  EXPECT_EQ(a.list_keys().size(), 1u);
  // A revoked key gets the same answer as one that never existed, and at once, without a reload.
  EXPECT_EQ(test::denied_of(a.check_token("192.0.2.2", *token)), Denied::BadCredentials);
}

// The four guests sit on both sides of the pruning limits: one expired a second ago, one idle for
// 1801 s, one never used, and one idle for exactly 1800 s, which still counts as in use. Creating
// a guest drops the first two, keeps the order of the others and adds the new one at the end.
// Listed lifetimes are held between 1 and 720 hours, so 0 becomes 3600 s and 10,000 hours become
// 2,592,000 s.
TEST(AccessGuests, LifetimesAreClampedAndSpentGuestsArePrunedOnCreation) {
  TestClock clock;
  TempDir dir;
  Store s;
  const Secs t = clock.now();
  s.guests.push_back({"expired1", "expired", "x", t - 7200, t - 1, {}, {}});
  s.guests.push_back({"idle0001", "idle", "x", t - 7200, t + 3600, t - 3000, t - 1801});
  s.guests.push_back({"fresh001", "fresh", "x", t - 10, t + 3600, {}, {}});
  s.guests.push_back({"inuse001", "in use", "x", t - 7200, t + 3600, t - 3000, t - 1800});
  test::write_text(dir / "access.json", store_text(s));
  const Access a = Access::load(dir.path(), clock.clock());
  EXPECT_EQ(test::error_of(a.create_guest(" ", 1)), "a guest needs a name");
  auto token = a.create_guest("  Zoe ", 0);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 28u);
  EXPECT_TRUE(token->starts_with("qvg_"));
  auto names = [&] {
    std::string out;
    for (const auto& g : a.list_guests()) out += g.name + ":" + guest_state_name(g.state) + " ";
    return out;
  };
  EXPECT_EQ(names(), "fresh:Fresh in use:InUse Zoe:Fresh ");
  ASSERT_TRUE(a.create_guest("Long", 10'000));
  const auto guests = a.list_guests();
  EXPECT_EQ(guests[2].expires, t + 3600);
  EXPECT_EQ(guests[3].expires, t + 720 * 3600);
  EXPECT_EQ(guests[2].id.size(), 8u);
  // Unlike revoke_key, which answers "no such key", removing an unknown guest succeeds and changes
  // nothing in the list.
  ASSERT_TRUE(a.remove_guest("no such id"));
  ASSERT_TRUE(a.remove_guest(guests[0].id));
  EXPECT_EQ(a.list_guests().size(), 3u);
}

// Guests are touched by name, and names may repeat: both "cam" guests are meant, but just the one
// with a last use is renewed. The new time is read from the file, so touching also saves.
// first_used stays at the first visit.
TEST(AccessGuests, TouchingRenewsOnlyGuestsAlreadyInUse) {
  TestClock clock;
  TempDir dir;
  Store s;
  const Secs t = clock.now();
  s.guests.push_back({"unused01", "cam", "x", t, t + 3600, {}, {}});
  s.guests.push_back({"used0001", "cam", "x", t, t + 3600, t - 100, t - 100});
  s.guests.push_back({"other001", "mic", "x", t, t + 3600, t - 100, t - 100});
  test::write_text(dir / "access.json", store_text(s));
  const Access a = Access::load(dir.path(), clock.clock());
  clock.advance(1000);
  a.touch_guest("cam");
  const Store after = read_store(read_file(a.path())).value();
  EXPECT_FALSE(after.guests[0].last_used);  // never starts a guest's use
  EXPECT_EQ(after.guests[1].last_used, t + 1000);
  EXPECT_EQ(after.guests[1].first_used, t - 100);
  EXPECT_EQ(after.guests[2].last_used, t - 100);
  // The refresh sees the renewed guest as still in use 1800 s on.
  clock.advance(1800);
  // The clock now stands at t + 2800. The touched guest was last used at t + 1000, exactly 1800 s
  // ago, and is still in use; "mic" was last used at t - 100, 2900 s ago, and is spent. None has
  // reached its expiry at t + 3600.
  EXPECT_EQ(a.guest_links()[1].state, GuestState::InUse);
  EXPECT_EQ(a.guest_links()[2].state, GuestState::Spent);
}

TEST(AccessSwitches, EachSwitchChangesAloneAndIsSaved) {
  Prepared p;
  const Access a = p.load();
  ASSERT_TRUE(a.set_remote(false));
  EXPECT_FALSE(a.remote());
  // The prepared store has users, so here the switch alone decides whether remote access is
  // active.
  EXPECT_FALSE(a.remote_active());
  EXPECT_TRUE(a.trust_local() && a.web_console());
  ASSERT_TRUE(a.set_trust_local(false));
  ASSERT_TRUE(a.set_web_console(false));
  ASSERT_TRUE(a.set_remote(true));
  // Read from disk after four changes in a row: each save has to carry the earlier changes along,
  // not just the switch it sets.
  const Store saved = read_store(p.file()).value();
  EXPECT_TRUE(saved.remote);
  EXPECT_FALSE(saved.trust_local || saved.web_console);
  // A restart reads what was saved.
  const Access again = p.load();
  EXPECT_FALSE(again.trust_local() || again.web_console());
  EXPECT_TRUE(again.remote_active());
}

}  // namespace
}  // namespace qv::access
