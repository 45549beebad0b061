/*
 * Checks how the process environment is prepared for GStreamer and the NDI runtime, then how the
 * framework starts. The Install cases build a throwaway tree in the temporary directory and pass
 * the program's path as an argument, so no real installation is needed. Results are read from
 * environment variables, which the whole process shares, so the fixture clears the relevant ones
 * before each case. The Framework cases start GStreamer itself.
 */
#include "qv/sources/framework.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qv/media/gst.hpp"
#include "qv/platform/log.hpp"

namespace qv::sources {
namespace {
namespace fs = std::filesystem;

// Tells an unset variable from an empty one, which a bare getenv result turned into a string could
// not.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's trees.
    root_ = fs::temp_directory_path() / ("qv-fw-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "bin");
    for (auto v :
         {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY",
          "GST_REGISTRY_1_0", "GST_PLUGIN_SCANNER", "GIO_MODULE_DIR", "NDI_RUNTIME_DIR_V6"})
      ::unsetenv(v);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(Install, AShippedFrameworkIsUsedOnlyWhenComplete) {
  const auto program = root_ / "bin" / "switcher";
  // The library alone, without a plugin directory, is an incomplete framework, so the user's
  // plugin path stays.
  std::ofstream(root_ / "bin" / "libgstreamer-1.0.so.0") << "";
  ::setenv("GST_PLUGIN_PATH", "/home/me/plugins", 1);
  detail::gst_setup_env(program, root_ / "cache");
  EXPECT_EQ(env("GST_PLUGIN_SYSTEM_PATH"), "<unset>");
  EXPECT_EQ(env("GST_PLUGIN_PATH"), "/home/me/plugins");

  fs::create_directories(root_ / "lib" / "gstreamer-1.0");
  detail::gst_setup_env(program, root_ / "cache");
  // Plugin, scanner and module paths come back with symlinks resolved, while the registry path
  // stays as passed in. The two therefore compare against different roots, which matters where the
  // temporary directory is itself a symlink.
  const auto root = fs::canonical(root_);
  EXPECT_EQ(env("GST_PLUGIN_SYSTEM_PATH_1_0"), (root / "lib" / "gstreamer-1.0").string());
  EXPECT_EQ(env("GST_PLUGIN_PATH"), "<unset>");
  EXPECT_EQ(env("GST_REGISTRY"), (root_ / "cache" / "gstreamer-registry.bin").string());
  EXPECT_EQ(env("GST_PLUGIN_SCANNER"),
            (root / "libexec" / "gstreamer-1.0" / "gst-plugin-scanner").string());
  EXPECT_EQ(env("GIO_MODULE_DIR"), (root / "lib" / "gio" / "modules").string());
  // The setup only names the registry file and creates nothing.
  EXPECT_FALSE(fs::exists(root_ / "cache"));
}

TEST_F(Install, SnapGioModules) {
  log::Capture logs;
  ::setenv("GIO_MODULE_DIR", "/snap/code/x/usr/lib/gio/modules", 1);
  detail::clear_snap_gio_module_dir(fs::path("/snap/switcher/1/bin/switcher"));
  EXPECT_EQ(env("GIO_MODULE_DIR"), "/snap/code/x/usr/lib/gio/modules");
  // "/snapshot" shares its first letters with "/snap" but is no snap, so the directory inherited
  // from another snap is cleared.
  detail::clear_snap_gio_module_dir(fs::path("/snapshot/bin/switcher"));
  EXPECT_EQ(env("GIO_MODULE_DIR"), "<unset>");
  ::setenv("GIO_MODULE_DIR", "/usr/lib/gio/modules", 1);
  detail::clear_snap_gio_module_dir(fs::path("/usr/bin/switcher"));
  EXPECT_EQ(env("GIO_MODULE_DIR"), "/usr/lib/gio/modules");
}

TEST_F(Install, NdiRuntimeSearch) {
  EXPECT_EQ(ndi_runtime(), std::nullopt);  // nothing before the start
  ::setenv("NDI_RUNTIME_DIR_V6", (root_ / "empty").c_str(), 1);
  fs::create_directories(root_ / "bin" / "lib");
  // An empty file is enough, since the search goes by the file's name.
  std::ofstream(root_ / "bin" / "lib" / std::string(ndi_library_name())) << "";
  detail::find_ndi_runtime(root_ / "bin");
  EXPECT_EQ(env("NDI_RUNTIME_DIR_V6"), (root_ / "empty").string());  // set: no search
  EXPECT_EQ(detail::ndi_runtime_note(), std::nullopt);
  ::unsetenv("NDI_RUNTIME_DIR_V6");
  detail::find_ndi_runtime(root_ / "bin");
  EXPECT_EQ(env("NDI_RUNTIME_DIR_V6"), (root_ / "bin" / "lib").string());
  EXPECT_EQ(detail::ndi_runtime_note(), "the NDI runtime");
  // An installed prefix: bin/switcher with the stand-in's copy in lib/varek-switcher.
  ::unsetenv("NDI_RUNTIME_DIR_V6");
  // With the copy in bin/lib gone, only the prefix's directory can match.
  fs::remove(root_ / "bin" / "lib" / std::string(ndi_library_name()));
  fs::create_directories(root_ / "lib" / "varek-switcher");
  std::ofstream(root_ / "lib" / "varek-switcher" / std::string(ndi_library_name())) << "";
  detail::find_ndi_runtime(root_ / "bin");
  EXPECT_EQ(env("NDI_RUNTIME_DIR_V6"), (root_ / "bin" / ".." / "lib" / "varek-switcher").string());
}

TEST(Framework, StartsOnceForConcurrentCallers) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Despite its name, the result is true on success. A thread that arrives while another is
      // still starting must get that too.
      if (gst_init_error()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

TEST(Framework, NoVaapiMeansNoZeroCopy) {
  ASSERT_TRUE(gst_init_error());
  GstRegistry* registry = gst_registry_get();
  if (media::PluginFeature va{gst_registry_lookup_feature(registry, "vapostproc")})
    gst_registry_remove_feature(registry, va.get());
  log::Capture logs;
  // Asked twice, so a repeated answer is covered as well as the first; neither may log anything
  // about VA-API.
  EXPECT_FALSE(va_zero_copy_usable());
  EXPECT_FALSE(va_zero_copy_usable());
  EXPECT_EQ(logs.count("VA-API"), 0u);
}

}  // namespace
}  // namespace qv::sources
