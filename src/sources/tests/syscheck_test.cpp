/*
 * Tests the system check's OS families, install hints and rows, then how a yt-dlp version is read,
 * cached and turned into an age, and last the time limit on child processes. Shell scripts and
 * empty files in a folder made anew for each fixture test stand in for installed programs;
 * environment variables and a CheckPaths value lead the code to them. Those variables belong to
 * the whole process, so a test that leaves one set changes the tests after it.
 */
#include "qv/sources/syscheck.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv/sources/framework.hpp"
#include "qv/sources/ytdlp.hpp"
#include "run.hpp"

namespace qv::sources {
namespace {
namespace fs = std::filesystem;

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-check-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::unsetenv("QV_YTDLP");
    fs::remove_all(dir_);
  }
  // An executable shell script.
  fs::path script(const std::string& name, const std::string& body) {
    const auto p = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, so the script is written out
    // and closed before it is run. Linux refuses to run a file still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

// Gives null when no row has the key, which shows that a row was left out. The pointer leads into
// rows and is good only while that vector lives.
const CheckRow* find(const std::vector<CheckRow>& rows, std::string_view key) {
  for (const auto& r : rows)
    if (r.key == key) return &r;
  return nullptr;
}

TEST(OsRelease, Families) {
  using detail::os_release_from;
  struct Case {
    std::string text;
    OsFamily family;
    std::string name;
  };
  // ID_LIKE counts as well as ID, and Debian wins when both families are named: "fedora ubuntu"
  // gives Debian. A carriage return at a line's end is dropped, and a missing or empty PRETTY_NAME
  // gives "Linux".
  const Case cases[] = {
      {"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\nPRETTY_NAME=\"Linux Mint 21\"\n", OsFamily::Debian,
       "Linux Mint 21"},
      {"ID=fedora\r\nPRETTY_NAME=\"Fedora Linux 40\"\r\n", OsFamily::Fedora, "Fedora Linux 40"},
      {"ID=rhel\nID_LIKE=\"centos fedora\"\n", OsFamily::Fedora, "Linux"},
      {"ID=odd\nID_LIKE=\"fedora ubuntu\"\nPRETTY_NAME=\"\"\n", OsFamily::Debian, "Linux"},
      {"ID=arch\n", OsFamily::OtherLinux, "Linux"},
      {"", OsFamily::OtherLinux, "Linux"},
  };
  for (const auto& c : cases) {
    const auto [family, name] = os_release_from(c.text);
    EXPECT_EQ(family, c.family) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
  }
}

TEST(SystemCheck, HintTable) {
  EXPECT_TRUE(system_check_table("camera", OsFamily::Debian).empty());
  EXPECT_TRUE(system_check_table("avahi", OsFamily::Windows).empty());
  EXPECT_TRUE(system_check_table("Camera", OsFamily::Windows).empty());
  EXPECT_EQ(system_check_table("ndi", OsFamily::Windows).size(), 1u);
  EXPECT_EQ(system_check_table("webrtc", OsFamily::Debian),
            std::vector<std::string>{"sudo apt install gstreamer1.0-nice"});
  EXPECT_EQ(system_check_table("h264-encode", OsFamily::Debian),
            std::vector<std::string>{"sudo apt install gstreamer1.0-plugins-ugly"});
  const auto fedora = system_check_table("h264-decode", OsFamily::Fedora);
  ASSERT_EQ(fedora.size(), 3u);
  EXPECT_TRUE(fedora[0].starts_with("sudo dnf install "));
  EXPECT_TRUE(fedora[0].find("-release-$(rpm -E %fedora).noarch.rpm ") != std::string::npos);
  const auto hx = system_check_table("ndi-hx", OsFamily::Debian);
  ASSERT_EQ(hx.size(), 3u);
  EXPECT_EQ(hx[1], "/opt/varek-switcher/scripts/fetch-ndi-ffmpeg.sh");
  EXPECT_EQ(system_check_table("yt-dlp", OsFamily::Debian).size(), 3u);
}

TEST_F(Folder, RowsOnThisMachine) {
  ::setenv("QV_YTDLP", script("yt-dlp", "echo 2024.01.01").c_str(), 1);
  fs::create_directories(dir_ / "v4l2loopback");
  detail::CheckPaths paths;
  paths.avahi_socket = dir_ / "no-avahi";
  paths.v4l2loopback_module = dir_ / "v4l2loopback";
  const auto rows = detail::system_check(OsFamily::Debian, paths);
  std::vector<std::string_view> keys;
  for (const auto& r : rows) keys.push_back(r.key);
  const std::vector<std::string_view> want = {
      "h264-decode", "aac-decode", "h264-encode", "aac-encode", "x264",   "hevc-decode",  "prores",
      "webrtc",      "ndi-hx",     "ndi",         "avahi",      "yt-dlp", "v4l2loopback", "python"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(find(rows, "h264-decode")->detail, "avdec_h264");
  EXPECT_TRUE(find(rows, "h264-decode")->core);
  EXPECT_FALSE(find(rows, "x264")->core);
  EXPECT_EQ(find(rows, "h264-encode")->detail, "x264enc");
  EXPECT_EQ(find(rows, "webrtc")->detail, "nicesrc");
  EXPECT_EQ(find(rows, "prores")->detail, "avenc_dnxhd");
  EXPECT_TRUE(find(rows, "prores")->hints.empty());
  const auto* avahi = find(rows, "avahi");
  EXPECT_FALSE(avahi->found);
  EXPECT_EQ(avahi->hints.size(), 2u);
  EXPECT_TRUE(find(rows, "v4l2loopback")->found);
  const auto* yt = find(rows, "yt-dlp");
  // A program that runs but is too old counts as not found and still gets hints. Its age grows
  // with today's date, so only the text around the number is compared.
  EXPECT_FALSE(yt->found);
  EXPECT_TRUE(yt->detail.starts_with("2024.01.01: out of date ("));
  EXPECT_TRUE(yt->detail.ends_with(" days old), YouTube will keep dropping out"));
  EXPECT_EQ(yt->hints.size(), 3u);
  // Without the NDI runtime its row shows, without hints on Linux.
  const auto* ndi = find(rows, "ndi");
  EXPECT_FALSE(ndi->found);
  EXPECT_TRUE(ndi->hints.empty());
}

TEST_F(Folder, NdiRowAndModinfo) {
  fs::create_directories(dir_ / "ndi");
  std::ofstream(dir_ / "ndi" / std::string(ndi_library_name())) << "";
  ::setenv("NDI_RUNTIME_DIR_V6", (dir_ / "ndi").c_str(), 1);
  ::setenv("QV_YTDLP", (dir_ / "missing").c_str(), 1);
  detail::CheckPaths paths;
  paths.avahi_socket = dir_;
  paths.v4l2loopback_module = dir_ / "none";
  // With the module path absent, the exit status of this program decides: "false" leaves
  // v4l2loopback not found, and "true" further down makes it found.
  paths.modinfo = "false";
  auto rows = detail::system_check(OsFamily::Debian, paths);
  // For Debian the ndi row appears only while the runtime is missing; for Windows it stays and
  // gives the library's path as its detail.
  EXPECT_EQ(find(rows, "ndi"), nullptr);
  EXPECT_FALSE(find(rows, "v4l2loopback")->found);
  EXPECT_TRUE(find(rows, "avahi")->found);
  EXPECT_FALSE(find(rows, "yt-dlp")->found);
  auto windows = detail::system_check(OsFamily::Windows, paths);
  EXPECT_EQ(windows.front().key, "camera");
  EXPECT_TRUE(find(windows, "ndi")->found);
  EXPECT_EQ(find(windows, "ndi")->detail,
            (dir_ / "ndi" / std::string(ndi_library_name())).string());
  EXPECT_EQ(find(windows, "avahi"), nullptr);
  paths.modinfo = "true";
  EXPECT_TRUE(find(detail::system_check(OsFamily::Fedora, paths), "v4l2loopback")->found);
  ::unsetenv("NDI_RUNTIME_DIR_V6");
}

TEST(Ytdlp, AgeInDays) {
  using namespace std::chrono;
  const auto date = [](int y, unsigned m, unsigned d) {
    return sys_days(year_month_day(year(y), month(m), std::chrono::day(d)));
  };
  const auto now = date(2025, 7, 10) + hours(13);
  EXPECT_EQ(ytdlp_age_days("2025.06.30.232839", now), 10);
  EXPECT_EQ(ytdlp_age_days("2025.07.10", now), 0);
  EXPECT_EQ(ytdlp_age_days("2025.08.01", now), -22);
  // Day 31 is accepted in February and runs on into the next month: February 1 plus 30 days is
  // March 3, so the age is 0.
  EXPECT_EQ(ytdlp_age_days("2025.02.31", date(2025, 3, 3)), 0);
  EXPECT_EQ(ytdlp_age_days("2025.13.01", now), std::nullopt);
  EXPECT_EQ(ytdlp_age_days("1999.12.31", now), std::nullopt);
  EXPECT_EQ(ytdlp_age_days("nightly", now), std::nullopt);
  EXPECT_EQ(ytdlp_age_days("2025.06", now), std::nullopt);
  EXPECT_EQ(ytdlp_age_days("2025.07.10", system_clock::time_point(-hours(24))), std::nullopt);
}

TEST_F(Folder, VersionIsCachedPerProgramFile) {
  const auto p = script("yt", "echo run >> " + (dir_ / "runs").string() + "\necho ' 2025.01.02 '");
  EXPECT_EQ(ytdlp_version(p), "2025.01.02");
  EXPECT_EQ(ytdlp_version(p), "2025.01.02");
  EXPECT_EQ(read("runs"), "run\n");
  // Takes no program and gives the last version read. It runs nothing: the two lines found in runs
  // later come from the first call and the one after the time change.
  EXPECT_EQ(cached_ytdlp_version(), "2025.01.02");
  // A new write time makes the cached version stale, as when the program is updated in place, so
  // the next call runs it again.
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(3));
  EXPECT_EQ(ytdlp_version(p), "2025.01.02");
  EXPECT_EQ(read("runs"), "run\nrun\n");
  const auto failing = script("bad", "echo 2026.01.01\nexit 3");
  // A failing exit status discards the output, and the last good version stays cached.
  EXPECT_EQ(ytdlp_version(failing), std::nullopt);
  EXPECT_EQ(cached_ytdlp_version(), "2025.01.02");
  ::setenv("QV_YTDLP", "/no/such/yt-dlp", 1);
  EXPECT_EQ(find_ytdlp(), fs::path("/no/such/yt-dlp"));
}

TEST(ChildRuns, HaveATimeLimit) {
  platform::Command cmd;
  cmd.program = "sleep";
  cmd.args = {"30"};
  const auto t0 = std::chrono::steady_clock::now();
  // Running out of time is a result with timed_out set, not an error, so r holds a value.
  auto r = run_with_limit(cmd, std::chrono::milliseconds(300));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  // The sleep would take 30 s, so returning within 10 s shows that the child was ended and not
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  cmd.program = "echo";
  cmd.args = {"hi"};
  r = run_with_limit(cmd, std::chrono::seconds(10));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "hi\n");
  EXPECT_EQ(r->status, 0);
}

}  // namespace
}  // namespace qv::sources
