// Cache folders: the stale clean-up removes only dead hosts' folders of this user, and a new
// folder is made privately and exclusively.

#include "qv/html/cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qv/test_support/files.hpp"

namespace qv::html {
namespace {

namespace fs = std::filesystem;

void make_folder_with_file(const fs::path& folder) {
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "sub" / "file") << "x";
}

TEST(HostCache, StaleCleanUpKeepsWhatIsNotADeadHostsFolder) {
  test_support::TempDir base("html-cache");
  test_support::TempDir outside("html-outside");
  make_folder_with_file(outside.path() / "victim");
  const auto own = "qv-html-" + std::to_string(::getpid());

  for (const char* name : {"qv-html-99999", "qv-html-+99998", "qv-html-abc", "qv-html-",
                           "qv-html-4294967296", "other-99999"}) {
    make_folder_with_file(base / name);
  }
  make_folder_with_file(base / own);
  fs::create_directory_symlink(outside.path() / "victim", base / "qv-html-99997");

  remove_stale_caches(base.path());

  EXPECT_FALSE(fs::exists(base / "qv-html-99999"));
  EXPECT_FALSE(fs::exists(base / "qv-html-+99998"));
  for (const auto& kept : {std::string("qv-html-abc"), std::string("qv-html-"),
                           std::string("qv-html-4294967296"), std::string("other-99999"), own}) {
    EXPECT_TRUE(fs::exists(base / kept / "sub" / "file")) << kept;
  }
  // A link is neither followed nor removed.
  EXPECT_TRUE(fs::is_symlink(base / "qv-html-99997"));
  EXPECT_TRUE(fs::exists(outside.path() / "victim" / "sub" / "file"));
}

TEST(HostCache, FolderIsPrivateAndRefusesAPlantedLink) {
  test_support::TempDir base("html-cache");
  test_support::TempDir outside("html-outside");

  const auto made = make_cache_folder(base.path(), 4242);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, base / "qv-html-4242");
  struct stat st {};
  ASSERT_EQ(::lstat(made->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder of ours left by an earlier process of the same id is taken over afresh.
  make_folder_with_file(*made);
  ASSERT_TRUE(make_cache_folder(base.path(), 4242));
  EXPECT_FALSE(fs::exists(*made / "sub"));

  // A link planted under the name is refused, and what it points to is untouched.
  make_folder_with_file(outside / "target");
  fs::create_directory_symlink(outside / "target", base / "qv-html-4343");
  EXPECT_FALSE(make_cache_folder(base.path(), 4343));
  EXPECT_TRUE(fs::exists(outside / "target" / "sub" / "file"));
}

TEST(HostCache, BaseIsARealPrivateFolder) {
  test_support::TempDir runtime("html-runtime");
  ::chmod(runtime.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto base = cache_base();
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(*base, runtime.path());

  // A runtime folder others may enter is not used; the fallback is private too.
  ::chmod(runtime.path().c_str(), 0755);
  base = cache_base();
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(base) << base.error();
  EXPECT_NE(*base, runtime.path());
  struct stat st {};
  ASSERT_EQ(::lstat(base->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
}  // namespace qv::html
