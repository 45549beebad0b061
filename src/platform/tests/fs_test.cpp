/*
 * Checks folder lookup, path texts, file URIs, free space, unique names and atomic writes against
 * the real file system. Folder tests pin environment variables for a scope, and tests that write
 * files do so in a TempDir. Setups that would harm the test process, such as file size limits,
 * private mounts or another user id, run in a forked child, which reports back in one string for
 * the parent to compare. An answer beginning with SKIP marks a setup the machine refused.
 */
#include "qv/platform/fs.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "qv/platform/log.hpp"
#include "qv/platform/signals.hpp"
#include "support/platform_support.hpp"

namespace fs = qv::platform::fs;
using qv::test::ScopedEnv;
using qv::test::TempDir;

namespace {

// The QV variables win over the XDG ones and are taken whole; only the XDG and home fallbacks get
// the program's folder appended.
TEST(Folders, OverridesAndXdgFallbacks) {
  ScopedEnv home("HOME", "/home/op");
  {
    ScopedEnv c("QV_CONFIG_DIR", "/srv/qv/conf");
    ScopedEnv s("QV_STATE_DIR", "relative/state");
    ScopedEnv x("XDG_CONFIG_HOME", "/elsewhere");
    EXPECT_EQ(fs::config_dir(), "/srv/qv/conf");
    EXPECT_EQ(fs::state_dir(), "relative/state");  // used unchanged, nothing appended
  }
  ScopedEnv c("QV_CONFIG_DIR", std::nullopt);
  ScopedEnv s("QV_STATE_DIR", std::nullopt);
  {
    ScopedEnv xc("XDG_CONFIG_HOME", "/x/conf");
    ScopedEnv xs("XDG_STATE_HOME", "/x/state");
    ScopedEnv xk("XDG_CACHE_HOME", "/x/cache");
    EXPECT_EQ(fs::config_dir(), "/x/conf/Varek Switcher");
    EXPECT_EQ(fs::state_dir(), "/x/state/Varek Switcher");
    EXPECT_EQ(fs::cache_dir(), "/x/cache/Varek Switcher");
  }
  ScopedEnv xc("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv xs("XDG_STATE_HOME", "not/absolute");  // the XDG rules ignore relative values
  // An empty value counts as unset, so the cache folder falls back to the one under HOME.
  ScopedEnv xk("XDG_CACHE_HOME", "");
  EXPECT_EQ(fs::config_dir(), "/home/op/.config/Varek Switcher");
  EXPECT_EQ(fs::state_dir(), "/home/op/.local/state/Varek Switcher");
  EXPECT_EQ(fs::cache_dir(), "/home/op/.cache/Varek Switcher");
}

TEST(Folders, HomeAndVideos) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv xc("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(fs::home_dir(), dir.path());
  EXPECT_EQ(fs::videos_dir(), dir / "Videos/Varek Switcher");  // no user-dirs.dirs

  std::filesystem::create_directories(dir / ".config");
  // The comment and the music entry have to be passed over and $HOME replaced, so the result is
  // Filme inside the temporary home.
  qv::test::write_file(dir / ".config/user-dirs.dirs",
                       "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                       "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  EXPECT_EQ(fs::videos_dir(), dir / "Filme/Varek Switcher");
  // An absolute entry is used without HOME.
  qv::test::write_file(dir / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"/media/clips\"\n");
  EXPECT_EQ(fs::videos_dir(), "/media/clips/Varek Switcher");
  // An entry that is just the home folder is how user-dirs.dirs marks a folder as switched off.
  qv::test::write_file(dir / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(fs::videos_dir(), dir / "Videos/Varek Switcher");  // "disabled" means none

  ScopedEnv none("HOME", std::nullopt);
  EXPECT_EQ(fs::home_dir(), std::nullopt);
  EXPECT_EQ(fs::config_dir(), ".config/Varek Switcher");  // relative under an empty prefix
}

TEST(Folders, ExeDirIsOurs) {
  auto dir = fs::exe_dir();
  ASSERT_TRUE(dir);
  // The kernel's own link to the running binary is the reference, whatever the current folder or
  // the command line.
  EXPECT_EQ(*dir, std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

// Only a leading "~/" is replaced. A lone "~", another user's "~op", a backslash after the tilde
// and a tilde further in stay as they are.
TEST(Paths, ExpandHome) {
  ScopedEnv home("HOME", "/home/op");
  struct Case {
    const char* text;
    const char* path;
  } cases[] = {
      {"~/shows/a.tzlproj", "/home/op/shows/a.tzlproj"},
      {"~", "~"},
      {"~op/x", "~op/x"},
      {"~\\x", "~\\x"},
      {"/abs/~/x", "/abs/~/x"},
  };
  for (auto& c : cases) EXPECT_EQ(fs::expand_home(c.text), c.path) << c.text;
  ScopedEnv none("HOME", std::nullopt);
  // Without HOME the prefix is empty, so the rest becomes a relative path.
  EXPECT_EQ(fs::expand_home("~/a"), "a");
}

TEST(Paths, SimplifyKeepsLinuxNames) {
  // "\\?\" is an ordinary file-name prefix on Linux.
  EXPECT_EQ(fs::simplify_path("\\\\?\\C:\\x"), "\\\\?\\C:\\x");
  EXPECT_EQ(fs::simplify_path("/a/b"), "/a/b");
}

// A failed decode becomes a text that equals none of the paths, so a bad URI shows up as a plain
// mismatch instead of a null pointer.
std::string from_uri(const std::string& uri) {
  gchar* name = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string out = name ? name : "<not a file URI>";
  g_free(name);
  return out;
}

TEST(FileUri, AwkwardNamesRoundTrip) {
  const std::string names[] = {
      "/shows/plain.html",
      "/shows/a b/c d.html",
      "/shows/100% live.html",
      "/shows/what?.html",
      "/shows/#1 news.html",
      "/shows/a+b&c=d;e,f.html",
      "/shows/back\\slash.html",
      "/shows/Grüße/東京.html",
      std::string("/shows/raw\xff\xfe.html"),  // not UTF-8: bytes kept as they are
      "/shows/quote\"'.html",
  };
  for (const auto& n : names) {
    auto uri = fs::file_uri(n);
    EXPECT_TRUE(uri.starts_with("file:///")) << uri;
    // A raw # or ? would end the path inside the URI: "/shows/#1 news.html" would be read as the
    // folder /shows/ with a fragment.
    EXPECT_EQ(uri.find_first_of(" #?\"\\"), std::string::npos) << uri;
    EXPECT_EQ(from_uri(uri), n) << uri;
  }
  // Pins the exact escapes: space is %20, # is %23, ? is %3F and the percent sign itself %25.
  EXPECT_EQ(fs::file_uri("/tmp/a b#c?d%e.html"), "file:///tmp/a%20b%23c%3Fd%25e.html");
}

// A file URI has no notion of a current folder, so the path must be made absolute first.
TEST(FileUri, RelativePathIsTakenFromTheCurrentFolder) {
  auto cwd = std::filesystem::current_path();
  EXPECT_EQ(from_uri(fs::file_uri("page.html")), (cwd / "page.html").string());
}

// Quotes and backslashes get a backslash in front; a bare quote would end the quoted string and
// let "! fakesink" be read as a further element. NULL and the name with a leading quote also get
// "./", which names the same file while the text no longer equals NULL or opens with a quote.
TEST(PipelinePath, EscapesInsteadOfRewriting) {
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"/rec/show.mov", "/rec/show.mov"},
      {"/rec/a\\b.mov", "/rec/a\\\\b.mov"},  // a Linux backslash stays a backslash
      {"/rec/end\\", "/rec/end\\\\"},
      {"/rec/x\" ! fakesink name=\"y", "/rec/x\\\" ! fakesink name=\\\"y"},
      {"NULL", "./NULL"},
      {"\"quoted\"", "./\\\"quoted\\\""},
  };
  for (auto& c : cases) EXPECT_EQ(fs::pipeline_path(c.path), c.text) << c.path;
}

TEST(FreeSpace, ReportsTheVolumeOrTheError) {
  TempDir dir;
  auto space = fs::free_space(dir.path().string());
  ASSERT_TRUE(space) << space.error();
  EXPECT_GT(space->free_bytes, 0u);
  // A missing folder has to give the system's error text, not a count of zero bytes.
  auto missing = fs::free_space((dir / "no/such").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(CreateUnique, TakesTheFirstFreeNameAndNeverOpensAnExistingOne) {
  TempDir dir;
  qv::test::write_file(dir / "clip.mov", "kept");
  // An existence check that follows links would call this name free, and creating through the link
  // would make "nowhere"; the test checks below that it never appears.
  std::filesystem::create_symlink(dir / "nowhere", dir / "clip-3.mov");  // dangling: taken too
  // Stands for names that are promised to someone but not on disk yet.
  const auto busy = [&](const std::filesystem::path& p) { return p == dir / "clip-2.mov"; };
  struct Case {
    std::string stem, extension;
    std::string expected;
  };
  // The order matters, as each case leaves its file behind: the second "clip" moves on to -5 and
  // the second "noext" to -2.
  const Case cases[] = {
      {"clip", ".mov", "clip-4.mov"},  // clip.mov on disk, -2 in use, -3 a link
      {"clip", ".mov", "clip-5.mov"},  // the file just made is on disk now
      {"clip", ".mxf", "clip.mxf"},   {"noext", "", "noext"}, {"noext", "", "noext-2"},
  };
  for (const auto& c : cases) {
    auto made = fs::create_unique(dir.path(), c.stem, c.extension, busy);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, dir / c.expected) << c.expected;
    EXPECT_TRUE(std::filesystem::is_regular_file(*made)) << c.expected;
  }
  EXPECT_EQ(qv::test::read_file(dir / "clip.mov"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  // The missing folder must end the search with an error rather than lead to the next number.
  auto missing = fs::create_unique(dir / "no" / "such", "clip", ".mov");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(WriteAtomic, WritesExactlyAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir / "switcher.json";
  // This name lacks the random part that write_atomic puts in its temporaries, so the leftover is
  // neither reused nor removed.
  qv::test::write_file(dir / "switcher.json.tmp", "stale from a crash");
  ASSERT_TRUE(fs::write_atomic(target, "first"));
  // The length is given because of the zero byte in the middle; code that stopped there would
  // store 3 of the 7 bytes.
  ASSERT_TRUE(fs::write_atomic(target, std::string("sec\0ond", 7)));
  EXPECT_EQ(qv::test::read_file(target), std::string("sec\0ond", 7));
  auto left = qv::test::tmp_files(dir.path());
  EXPECT_EQ(left, std::vector<std::string>{"switcher.json.tmp"});  // only the stale one
  // Empty content is a valid write and must replace the old bytes.
  ASSERT_TRUE(fs::write_atomic(target, ""));
  EXPECT_EQ(qv::test::read_file(target), "");
}

// None of the three paths has a last component: the root, a folder with a trailing slash and the
// empty path. The error has to come before any temporary is made.
TEST(WriteAtomic, PathWithoutFileNameTouchesNothing) {
  TempDir dir;
  for (const std::filesystem::path& p :
       {std::filesystem::path("/"), dir.path() / "", std::filesystem::path("")}) {
    auto r = fs::write_atomic(p, "x");
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "not a file path");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// write_atomic does not create folders; the empty TempDir shows that "gone" was not made on the
// way.
TEST(WriteAtomic, MissingFolderFailsWithTheSystemError) {
  TempDir dir;
  auto r = fs::write_atomic(dir / "gone/switcher.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(WriteAtomic, SecretFilesAreOwnerOnly) {
  TempDir dir;
  auto mode_of = [](const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  // With no umask the modes seen are the ones write_atomic asks for; under 022 the ordinary 0666
  // becomes 0644.
  mode_t old = ::umask(0);
  auto secret = fs::write_atomic(dir / "access.json", "{}", fs::FileMode::OwnerOnly);
  auto normal = fs::write_atomic(dir / "switcher.json", "{}");
  ::umask(022);
  auto normal_masked = fs::write_atomic(dir / "other.json", "{}");
  ::umask(old);
  // Checked only now that the umask is restored, because a failing ASSERT leaves the function at
  // once and would carry the changed mask into later tests.
  ASSERT_TRUE(secret && normal && normal_masked);
  EXPECT_EQ(mode_of(dir / "access.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "switcher.json"), 0666u);
  EXPECT_EQ(mode_of(dir / "other.json"), 0644u);
  // Re-writing an existing file through the secret form also ends with 0600.
  ASSERT_TRUE(fs::write_atomic(dir / "switcher.json", "{}", fs::FileMode::OwnerOnly));
  EXPECT_EQ(mode_of(dir / "switcher.json"), 0600u);
}

// A failed write in a forked child, reported as "error|content of the old file|temporaries".
// "SKIP:" answers say why the way of making the write fail is not available here.
std::string failed_write(const std::filesystem::path& dir, const std::string& how) {
  auto target = dir / "production.tzlproj";
  // Runs inside the child, so the mounts, limits and signal settings end with it. A non-empty
  // result stops the case before the write under test.
  auto prepare = [&]() -> std::string {
    if (how == "full volume" || how == "read-only volume") {
      if (::unshare(CLONE_NEWNS) != 0) return "SKIP: no mount namespace here";
      // Without this the new mounts could spread back to the parent's namespace where / is shared.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "SKIP: mounts cannot be made private";
      // 64 KiB has room for the old content but not for the 1 MiB that follows.
      if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        return "SKIP: tmpfs cannot be mounted";
    }
    // Written after the mount, which would hide an earlier file, and before the folder or volume
    // becomes read-only.
    if (auto w = fs::write_atomic(target, "old content"); !w) return "SKIP: " + w.error();
    if (how == "read-only volume" &&
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return "SKIP: cannot remount read-only";
    if (how == "file size limit") {
      // What the program does at start: without it the limit's signal ends the process.
      qv::platform::init_process_signals();
      rlimit lim{16 * 1024, 16 * 1024};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return "SKIP: no file size limit";
    }
    // Read and search stay allowed, so the old file can still be checked, but no temporary can be
    // created.
    if (how == "read-only folder" && ::chmod(dir.c_str(), 0500) != 0) return "SKIP: chmod";
    return "";
  };
  auto answer = qv::test::in_child([&]() -> std::string {
    auto skip = prepare();
    if (!skip.empty()) return skip;
    // 1 MiB is over both the 64 KiB volume and the 16 KiB file limit, so the write breaks off
    // partway in those cases.
    auto r = fs::write_atomic(target, std::string(1 << 20, 'x'));
    std::string error = r ? std::string("succeeded") : r.error();
    std::string left;
    // Each leftover adds its name, so an empty last field means the temporary was removed.
    for (auto& n : qv::test::tmp_files(dir)) left += n + " ";
    return error + "|" + qv::test::read_file(target) + "|" + left;
  });
  return answer.value_or("the child died");
}

TEST(WriteAtomic, FailedWriteKeepsTheOldFileAndRemovesItsTemporary) {
  struct Case {
    const char* how;
    const char* error;
  } cases[] = {
      {"full volume", "No space left on device"},
      {"file size limit", "File too large"},
      {"read-only volume", "Read-only file system"},
      {"read-only folder", "Permission denied"},
  };
  int ran = 0;
  for (auto& c : cases) {
    // Permission bits do not hold root back, so the write would succeed and the case would prove
    // nothing.
    if (std::string(c.how) == "read-only folder" && ::geteuid() == 0) continue;  // root writes
    TempDir dir;
    auto answer = failed_write(dir.path(), c.how);
    if (answer.starts_with("SKIP:")) {
      std::cout << "[ skipped case ] " << c.how << ": " << answer << "\n";
      continue;
    }
    ++ran;
    // On a full volume, for instance, the whole answer is "No space left on device|old content|",
    // with nothing after the last bar.
    EXPECT_EQ(answer, std::string(c.error) + "|old content|") << c.how;
  }
  // If each case was passed over, the test reports itself as skipped instead of passing without a
  // check.
  if (ran == 0) GTEST_SKIP() << "no way to make a write fail is available on this machine";
}

// After the rename the save has happened: a folder that cannot be opened for its flush makes it
// "not confirmed", logged, never a failed save that would have the caller retry or give up.
TEST(WriteAtomic, AFolderThatCannotBeFlushedIsASavedButUnconfirmedWrite) {
  TempDir dir;
  auto target = dir / "switcher.json";
  ASSERT_TRUE(fs::write_atomic(target, "old content"));
  auto answer = qv::test::in_child([&]() -> std::string {
    // Write and search but no read: the temporary and the rename work, opening the folder not.
    if (::geteuid() == 0) {
      // Both owners are changed while still root, and the group before the user, since after
      // setuid the process may no longer change its group.
      if (::chown(dir.path().c_str(), 65534, 65534) != 0 ||
          ::chown(target.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 ||
          ::setuid(65534) != 0)
        return "SKIP: cannot become another user";
    }
    if (::chmod(dir.path().c_str(), 0300) != 0) return "SKIP: chmod";
    // Captured in the child, where the write logs; the parent sees the count only as the last
    // field of the answer.
    qv::log::Capture logs;
    auto r = fs::write_atomic(target, "new content");
    if (!r) return "failed: " + r.error();
    return r->unconfirmed.value_or("durable") + "|" + qv::test::read_file(target) + "|" +
           std::to_string(logs.count("saved, durability not confirmed: the folder could not be "
                                     "opened path=" +
                                     target.native() + " error=Permission denied"));
  });
  ASSERT_TRUE(answer) << "the child died";
  if (answer->starts_with("SKIP:")) GTEST_SKIP() << *answer;
  // The new content is in place, the result carries the reason, and the warning was logged exactly
  // once.
  EXPECT_EQ(*answer, "saved, durability not confirmed (Permission denied)|new content|1");
  // An ordinary folder confirms it.
  auto normal = fs::write_atomic(dir / "other.json", "{}");
  ASSERT_TRUE(normal);
  EXPECT_TRUE(normal->durable());
}

// Temporaries of killed writers are swept at start; nothing else in the folder is touched.
TEST(WriteAtomic, StaleTemporariesOfEarlierRunsAreRemovedAndNothingElse) {
  TempDir dir;
  // A writer killed by its file-size limit halfway (SIGXFSZ not ignored) leaves its temporary.
  auto killed = qv::test::in_child([&]() -> std::string {
    // The default action kills the process at the 16 KiB limit, so write_atomic gets no chance to
    // clean up.
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit lim{16 * 1024, 16 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return "SKIP";
    (void)fs::write_atomic(dir / "production.tzlproj", std::string(1 << 20, 'x'));
    return "survived";
  });
  // No answer means the child died before it could return one, which is what this step needs.
  EXPECT_FALSE(killed) << "the writer was not killed: " << killed.value_or("");
  ASSERT_EQ(qv::test::tmp_files(dir.path()).size(), 1u);

  // The form that counts as a temporary: a name, a dot, eight lowercase letters or digits, then
  // ".tmp".
  const std::vector<std::string> stale = {"switcher.json.ab12cd34.tmp", "access.json.00000000.tmp"};
  // Each of these misses that form in one way: no random part, capitals, three characters or nine
  // instead of eight, nothing in front, a dash for the dot, or something after ".tmp".
  const std::vector<std::string> others = {
      "switcher.json",   "switcher.json.tmp",  "notes.tmp",          "x.ABCDEFGH.tmp",
      "x.abc.tmp",       ".abcdefgh.tmp",      "y.abcdefgh.tmp.bak", "z.abcdefgh-tmp",
      "z.abcdefgh.tmpx", "a.b.c.abcdefgh1.tmp"};
  for (const auto& n : stale) qv::test::write_file(dir / n, "stale");
  for (const auto& n : others) qv::test::write_file(dir / n, "keep");
  std::filesystem::create_directory(dir / "sub.abcdefgh.tmp");  // a folder, not a file
  std::filesystem::create_directory(dir / "sub");
  qv::test::write_file(dir / "sub" / "deep.abcdefgh.tmp", "not this folder");
  // A temporary this young may be another instance's write in progress.
  qv::test::write_file(dir / "fresh.json.abcdefgh.tmp", "in flight");
  // Five minutes back puts the entries past the default minimum age, so for them only name and
  // type decide; the fresh file keeps its time and tests the age rule.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename() != "fresh.json.abcdefgh.tmp")
      std::filesystem::last_write_time(entry.path(), old);

  qv::log::Capture logs;
  // The extra one is the temporary of the killed writer, so 2 + 1 gives the 3 in the log line.
  EXPECT_EQ(fs::remove_stale_temporaries(dir.path()), stale.size() + 1);
  EXPECT_TRUE(
      logs.contains("removed stale temporary files folder=" + dir.path().native() + " count=3"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename());
  // A directory iterator promises no order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = others;
  want.insert(want.end(), {"sub.abcdefgh.tmp", "sub", "fresh.json.abcdefgh.tmp"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "deep.abcdefgh.tmp"));

  // With no age asked for, the young one goes too; a missing folder is nothing to do.
  EXPECT_EQ(fs::remove_stale_temporaries(dir.path(), std::chrono::seconds(0)), 1u);
  EXPECT_EQ(fs::remove_stale_temporaries(dir / "gone"), 0u);
}

TEST(WriteAtomic, ConcurrentWritersOfOneTargetNeverMixOrLeaveTemporaries) {
  TempDir dir;
  auto target = dir / "autosave.tzlproj";
  constexpr int writers = 4, rounds = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      // Each writer uses a single letter of its own, so a file mixed from two writers would hold
      // two different letters.
      std::string payload(64 * 1024, static_cast<char>('a' + w));
      // Four writers with 40 rounds each make 160 writes of one target, and all have to succeed.
      for (int i = 0; i < rounds; ++i)
        if (!fs::write_atomic(target, payload)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto content = qv::test::read_file(target);
  ASSERT_EQ(content.size(), 64u * 1024);
  // No byte differs from the first, so the full 64 KiB came from one writer; which one finished
  // last does not matter.
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  EXPECT_TRUE(qv::test::tmp_files(dir.path()).empty());
}

}  // namespace
