// The session folder: who owns it, the auto-save, the clean end, what is set aside and the
// recent productions.
#include "core/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qv/test_support/files.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

// Binary mode puts the bytes on disk exactly as given, and the stream flushes and closes when it
// leaves scope, so a reader started after the call sees the whole text. An existing file is
// replaced.
void write(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A sleeping child whose executable is a copy of sleep under the given file name.
struct Sleeper {
  Sleeper(const fs::path& dir, const std::string& name) {
    auto exe = dir / name;
    // The name has to belong to a real file: /proc/<pid>/exe resolves symbolic links, so a link to
    // sleep would show up under sleep's own name.
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), "30", nullptr);
      ::_exit(127);
    }
    // Until the exec has happened the child still runs the test's own image.
    for (int i = 0; i < 400; ++i) {
      // With an error code a failed lookup does not throw and simply counts as "not yet". The wait
      // is bounded at 400 rounds of 5 ms, about two seconds.
      std::error_code ec;
      auto link = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (!ec && link.filename() == name) break;
      ::usleep(5000);
    }
  }
  // Killing alone would leave a zombie that still holds its process id; the wait reaps it.
  ~Sleeper() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
};

// The program's start: the lock, then (as the owner) what the run before left.
struct Started {
  Session session;
  std::optional<Recovery> recovery;
  bool from_resume = false;
};
// Looks for leftovers only as the owner. A start that did not get the lock returns with recovery
// empty and from_resume false, which the tests read as "nothing offered".
Started start(const fs::path& dir, Session::UnixClock clock = {}) {
  Started s{Session::start(dir)};
  if (s.session.owner()) {
    auto found = Session::find(dir, std::move(clock));
    s.recovery = std::move(found.recovery);
    s.from_resume = found.from_resume;
  }
  return s;
}

// The name is the one thing that differs from a default production, so a test can tell by it which
// show a file holds.
records::Production show_named(const std::string& name) {
  records::Production p;
  p.settings.name = name;
  return p;
}

// The limit is that of 32 bits without a sign: 4294967295 is the largest value taken, and
// 4294967296 gives nothing instead of wrapping round to 0. Blanks and line ends may stand on both
// sides, but only a single plus may lead the digits.
TEST(LockPid, ReadsDigitsWithBlanksAndAPlusOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {"1234", 1234},     {"1234\n", 1234}, {"  +77 \r\n", 77}, {"4294967295", 4294967295u},
      {"4294967296", {}}, {"12a", {}},      {"", {}},           {"-5", {}},
      {"switcher", {}},   {"++1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_pid(c.text), c.pid) << '"' << c.text << '"';
}

// A live process counts as another instance only by its executable's name: "switcher" anywhere in
// it, in either case, as "Varek-Switcher.BIN" shows. The test's own id, a live program of another
// name, text without a number and an id beyond Linux's range of process ids all leave the lock
// free to take.
TEST(SessionLock, ALockNamingALiveSwitcherKeepsThisInstanceOffItsFiles) {
  TempDir bin("session-bin");
  Sleeper switcher(bin.path(), "switcher");
  Sleeper upper(bin.path(), "Varek-Switcher.BIN");
  Sleeper other(bin.path(), "other-program");
  const auto self = std::to_string(::getpid());
  struct Case {
    std::string lock;
    bool owner;
  } cases[] = {
      {std::to_string(switcher.pid) + "\n", false},
      {std::to_string(upper.pid), false},
      {std::to_string(other.pid), true},
      {self, true},
      {"not a number", true},
      {"999999999", true},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, because an owner's end removes the lock and the auto-save that
    // the next case needs.
    TempDir dir("session");
    write(dir / "session.lock", c.lock);
    write(dir / "autosave.tzlproj", *show_named("kept").to_json());
    auto started = start(dir.path());
    EXPECT_EQ(started.session.autosave_on(), c.owner) << c.lock;
    EXPECT_EQ(started.recovery.has_value(), c.owner) << c.lock;
    // Called for both outcomes: an owner clears its two files, while an instance that was kept off
    // must leave the other's lock text and auto-save in place.
    started.session.end();
    if (c.owner) {
      EXPECT_FALSE(fs::exists(dir / "session.lock")) << c.lock;
      EXPECT_FALSE(fs::exists(dir / "autosave.tzlproj")) << c.lock;
    } else {
      EXPECT_EQ(read_file(dir / "session.lock"), c.lock);
      EXPECT_TRUE(fs::exists(dir / "autosave.tzlproj")) << c.lock;
    }
  }
}

TEST(SessionLock, TheFirstOwnerHoldsItAndASecondStartGetsNothing) {
  TempDir dir("session");
  auto first = start(dir.path());
  ASSERT_TRUE(first.session.autosave_on());
  EXPECT_EQ(read_file(dir / "session.lock"), std::to_string(::getpid())) << "digits only";
  first.session.autosave(show_named("first"));
  const auto autosave = read_file(dir / "autosave.tzlproj");
  ASSERT_FALSE(autosave.empty());

  // Same process id in the file, so only the flock can tell the second start apart.
  auto second = start(dir.path());
  EXPECT_FALSE(second.session.autosave_on());
  EXPECT_FALSE(second.recovery) << "a running owner's auto-save is not a crash";
  // Neither the auto-save nor the end of an instance without the lock may touch the folder; the
  // comparison with the bytes kept above would show a write under the name "second".
  second.session.autosave(show_named("second"));
  second.session.end();
  EXPECT_EQ(read_file(dir / "autosave.tzlproj"), autosave);
  EXPECT_TRUE(fs::exists(dir / "session.lock"));

  first.session.end();
  EXPECT_FALSE(fs::exists(dir / "session.lock"));
  EXPECT_FALSE(fs::exists(dir / "autosave.tzlproj"));
  auto third = start(dir.path());
  EXPECT_TRUE(third.session.autosave_on()) << "the lock is free after a clean end";
  EXPECT_FALSE(third.recovery);
}

// SIGKILL runs no destructor and no end(), so the lock file and the auto-save stay on disk, while
// the kernel drops the flock with the process. The next start therefore finds a lock naming a dead
// process and takes it over.
TEST(SessionLock, AKilledOwnerLeavesItsFilesAndTheNextStartOffersTheShow) {
  TempDir dir("session");
  pid_t child = ::fork();
  if (child == 0) {
    auto s = start(dir.path());
    s.session.autosave(show_named("crashed show"));
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Tells the kill from the _exit(1) behind it, and from a child that failed before it had saved.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(read_file(dir / "session.lock"), std::to_string(child));
  auto next = start(dir.path());
  EXPECT_TRUE(next.session.autosave_on());
  ASSERT_TRUE(next.recovery);
  EXPECT_EQ(next.recovery->production.settings.name, "crashed show");
  EXPECT_EQ(next.recovery->path, dir / "autosave.tzlproj");
  EXPECT_EQ(read_file(dir / "session.lock"), std::to_string(::getpid()));
}

TEST(Autosave, WritesOnlyChangesAndTheCleanEndKeepsDiscardedAndRecent) {
  TempDir dir("session");
  auto s = start(dir.path());
  s.session.autosave(show_named("a"));
  const auto first = fs::last_write_time(dir / "autosave.tzlproj");
  // Set back by an hour so that a second write would show plainly in the time, however coarse the
  // file system's clock is.
  fs::last_write_time(dir / "autosave.tzlproj", first - std::chrono::hours(1));
  s.session.autosave(show_named("a"));
  EXPECT_EQ(fs::last_write_time(dir / "autosave.tzlproj"), first - std::chrono::hours(1))
      << "an unchanged production is not written again";
  s.session.autosave(show_named("b"));
  EXPECT_EQ(records::Production::read(read_file(dir / "autosave.tzlproj"))->settings.name, "b");
  write(dir / "discarded.tzlproj", "old");
  write(dir / "recent.json", "[]");
  s.session.end();
  EXPECT_FALSE(fs::exists(dir / "autosave.tzlproj"));
  EXPECT_FALSE(fs::exists(dir / "session.lock"));
  EXPECT_TRUE(fs::exists(dir / "discarded.tzlproj"));
  EXPECT_TRUE(fs::exists(dir / "recent.json"));
}

TEST(Autosave, AnAutosaveThatCannotBeReadIsSetAsideNeverOverwritten) {
  auto newer = *show_named("future").to_json();
  // The text searched for is 12 characters long, hence the length. If the writer's format version
  // moves on from 5, find() fails and replace() throws, so this line has to follow it.
  newer.replace(newer.find("\"version\": 5"), 12, "\"version\": 6");
  // Two ways to be unreadable: text cut off in the middle, as by a broken write, and a whole file
  // in a newer format than this build reads.
  for (const std::string& text : {std::string("{\"app\": \"varek-switcher\", \"vers"), newer}) {
    TempDir dir("session");
    write(dir / "autosave.tzlproj", text);
    // The fixed clock makes the set-aside file's name predictable, since the time is part of it.
    auto s = start(dir.path(), [] { return std::int64_t{1700000000}; });
    EXPECT_FALSE(s.recovery);
    EXPECT_EQ(read_file(dir / "autosave.unreadable-1700000000.tzlproj"), text);
    s.session.autosave(show_named("now"));
    EXPECT_EQ(read_file(dir / "autosave.unreadable-1700000000.tzlproj"), text);
  }
}

TEST(Autosave, DiscardMovesTheAutosaveAsideAndAResumeFileAloneIsOffered) {
  TempDir dir("session");
  write(dir / "autosave.tzlproj", *show_named("declined").to_json());
  write(dir / "discarded.tzlproj", "older");
  {
    // The inner scope ends this session before the second start below, which needs the lock to be
    // offered anything.
    auto s = start(dir.path());
    ASSERT_TRUE(s.recovery);
    s.session.discard(*s.recovery);
    // The declined show replaces the older discarded one: a single discarded file is kept.
    EXPECT_FALSE(fs::exists(dir / "autosave.tzlproj"));
    EXPECT_EQ(records::Production::read(read_file(dir / "discarded.tzlproj"))->settings.name,
              "declined");
    s.session.end();
  }
  write(dir / "resume.tzlproj", *show_named("carried").to_json());
  auto s = start(dir.path());
  ASSERT_TRUE(s.recovery);
  EXPECT_TRUE(s.from_resume);
  EXPECT_EQ(s.recovery->production.settings.name, "carried");
}

TEST(Autosave, TheOwnersStartRemovesTheTemporariesAKillLeft) {
  TempDir dir("session");
  // Only names built from one of the session's own files, a random part and .tmp are cleared;
  // notes.tmp has the extension alone and stays.
  write(dir / "autosave.tzlproj.a1b2c3d4.tmp", "half");
  write(dir / "recent.json.zz99zz99.tmp", "half");
  write(dir / "notes.tmp", "mine");
  auto s = start(dir.path());
  ASSERT_TRUE(s.session.autosave_on());
  EXPECT_FALSE(fs::exists(dir / "autosave.tzlproj.a1b2c3d4.tmp"));
  EXPECT_FALSE(fs::exists(dir / "recent.json.zz99zz99.tmp"));
  EXPECT_TRUE(fs::exists(dir / "notes.tmp"));
}

TEST(Autosave, EndKeepingTheAutosaveRemovesOnlyTheLock) {
  TempDir dir("session");
  auto s = start(dir.path());
  s.session.autosave(show_named("unsaved"));
  s.session.end_keeping_autosave();
  EXPECT_FALSE(fs::exists(dir / "session.lock"));
  // The first session object still exists here, so being offered the show also proves that
  // end_keeping_autosave let go of the lock itself and not just of its file.
  auto next = start(dir.path());
  ASSERT_TRUE(next.recovery);
  EXPECT_EQ(next.recovery->production.settings.name, "unsaved");
}

TEST(Recent, KeepsEightCanonicalEntriesNewestFirst) {
  TempDir dir("session");
  std::vector<std::string> files;
  for (int i = 0; i < 9; ++i) {
    files.push_back((dir / fmt::format("show{}.tzlproj", i)).string());
    write(files.back(), "x");
  }
  std::vector<std::string> list;
  // After files 0 to 8 the list runs from 8 down to 1, and file 0 has dropped out.
  for (const auto& f : files) list = recent::add(dir.path(), f);
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list.front(), files[8]);
  EXPECT_EQ(list.back(), files[1]) << "the ninth pushes the oldest out";
  // Third in the list, reached through another spelling of its path: moves to the front.
  const auto other_spelling = (dir.path() / "." / ("show6.tzlproj")).string();
  list = recent::add(dir.path(), other_spelling);
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list.front(), files[6]);
  EXPECT_EQ(std::count(list.begin(), list.end(), files[6]), 1);
  EXPECT_EQ(recent::load(dir.path()), list);
  list = recent::remove(dir.path(), files[6]);
  EXPECT_EQ(list.size(), 7u);
  EXPECT_EQ(recent::load(dir.path()), list);
}

TEST(Recent, AHandWrittenFileIsTakenAsItIsUntilTheNextAddition) {
  TempDir dir("session");
  std::string ten = "[";
  for (int i = 0; i < 10; ++i) ten += fmt::format("{}\"/shows/{}.tzlproj\"", i ? "," : "", i);
  write(dir / "recent.json", ten + "]");
  // Loading does not cut the list to eight; the next add does, and writes the shortened list back.
  EXPECT_EQ(recent::load(dir.path()).size(), 10u);
  EXPECT_EQ(recent::add(dir.path(), "/shows/new.tzlproj").size(), 8u);
  // The first 26 characters cover the opening bracket and the whole first entry with its comma,
  // which fixes both the layout and the place of the new entry.
  EXPECT_EQ(read_file(dir / "recent.json").substr(0, 26), "[\n  \"/shows/new.tzlproj\",\n");
  // An object, a list of numbers and text that is not JSON each give an empty list, not an error.
  for (const char* bad : {"{\"a\": 1}", "[1, 2]", "not json"}) {
    write(dir / "recent.json", bad);
    EXPECT_TRUE(recent::load(dir.path()).empty()) << bad;
  }
  EXPECT_EQ(recent::text({}), "[]");
}

}  // namespace
}  // namespace qv::ui
