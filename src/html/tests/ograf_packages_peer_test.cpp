// OGraf packages as graphics makers write them (tests/data/ograf) and a module page, in the real
// host: a package that finds its assets with import.meta.resolve, one that animates with a tween
// module imported by relative URL, one that changes its name on update, and a page with an import
// map. Judged by the frames' pixels after the graphic says an action has ended.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "qv/platform/process.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/host_run.hpp"

namespace qv::html::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kW = 640, kH = 360;

// Where the packages draw their bar: from 5 % to 85 % across, 70 % to 90 % down; the name starts
// at 25 % across.
constexpr std::uint32_t kBarX = kW / 10, kBarY = kH * 8 / 10;  // bar only, left of the name
constexpr std::uint32_t kRightX = kW * 92 / 100;               // right of the bar

bool near(const std::string& px, int b, int g, int r, int a, int tolerance = 12) {
  const auto at = [&](int i) { return static_cast<int>(static_cast<std::uint8_t>(px[i])); };
  return std::abs(at(0) - b) <= tolerance && std::abs(at(1) - g) <= tolerance &&
         std::abs(at(2) - r) <= tolerance && std::abs(at(3) - a) <= tolerance;
}

// The first line that begins with `prefix`, or an empty text.
std::string line_of(const std::vector<std::string>& lines, const std::string& prefix) {
  const auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.starts_with(prefix); });
  return it == lines.end() ? std::string() : *it;
}

bool clear_at(const Frame& f, std::uint32_t x, std::uint32_t y) { return f.at(x, y)[3] == 0; }

// Bright pixels where a long name reaches and a short one does not: 40 % to 80 % across.
int name_pixels(const Frame& f) {
  int n = 0;
  for (std::uint32_t y = kH * 72 / 100; y < kH * 88 / 100; ++y)
    for (std::uint32_t x = kW * 40 / 100; x < kW * 80 / 100; ++x)
      if (near(f.at(x, y), 255, 255, 255, 255, 60)) ++n;
  return n;
}

class OgrafPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = missing_gpu()) QV_MISSING(Gpu) << *why;
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
  }

  std::unique_ptr<HostRun> start(const std::string& package, const std::string& data = "{}") {
    return std::make_unique<HostRun>(
        QV_HTML_HOST, std::vector<std::pair<std::string, std::string>>{
                          {"XDG_RUNTIME_DIR", runtime_.path().string()},
                          {"QV_HTML_SIZE", std::to_string(kW) + "x" + std::to_string(kH)},
                          {"QV_HTML_FPS", "25"},
                          {"QV_HTML_OGRAF_DIR", (fs::path(QV_OGRAF_PACKAGES) / package).string()},
                          {"QV_HTML_OGRAF_MAIN", "graphic.mjs"},
                          {"QV_HTML_OGRAF_DATA", data}});
  }

  // Sends the line and waits for the graphic's own word that the action is done.
  static bool act(HostRun& host, const std::string& line, const std::string& done) {
    host.send(line);
    const auto lines = host.wait_line([&](const std::string& l) { return l == done; });
    return std::find(lines.begin(), lines.end(), done) != lines.end();
  }

  test_support::TempDir runtime_{"html-runtime"};
};

TEST_F(OgrafPackages, AssetsFoundWithImportMetaResolveDrawTheBar) {
  auto host = start("logo-resolve");
  const auto loaded = host->wait_line(
      [](const std::string& l) { return l.starts_with("qv-msg logo-resolve loaded"); });
  // The resolved address is the package's own file, served by the host.
  EXPECT_EQ(line_of(loaded, "qv-msg logo-resolve loaded"),
            "qv-msg logo-resolve loaded /assets/bar.svg");
  auto frame = host->wait_frame([](const Frame&) { return true; });
  ASSERT_TRUE(frame);
  EXPECT_TRUE(clear_at(*frame, kBarX, kBarY)) << "the bar shows before play";

  const auto before_play = host->frames();
  ASSERT_TRUE(act(*host, "play", "qv-msg logo-resolve played"));
  // The picture's green where the resolved style sheet puts the bar; clear around it.
  frame = host->wait_frame([](const Frame& f) { return near(f.at(kBarX, kBarY), 0, 160, 0, 255); },
                           before_play);
  ASSERT_TRUE(frame) << "no green bar after play";
  EXPECT_TRUE(clear_at(*frame, 4, 4));
  EXPECT_TRUE(clear_at(*frame, kRightX, kBarY));
  EXPECT_TRUE(clear_at(*frame, kBarX, kH * 60 / 100));

  const auto before_stop = host->frames();
  ASSERT_TRUE(act(*host, "stop", "qv-msg logo-resolve stopped"));
  EXPECT_TRUE(
      host->wait_frame([](const Frame& f) { return clear_at(f, kBarX, kBarY); }, before_stop))
      << "the bar stays after stop";
}

TEST_F(OgrafPackages, TweenModuleImportedByRelativeUrlAnimatesInAndOut) {
  auto host = start("l3rd-tween", R"({"name":"Ann"})");
  auto frame = host->wait_frame([](const Frame&) { return true; });
  ASSERT_TRUE(frame);
  EXPECT_TRUE(clear_at(*frame, kBarX, kBarY));

  const auto before_play = host->frames();
  ASSERT_TRUE(act(*host, "play", "qv-msg l3rd-tween played"));
  // The tween ends at full opacity and at rest: the bar's red, opaque, and its left edge back at
  // 5 % across (it came in from 40 px further left).
  frame = host->wait_frame(
      [](const Frame& f) {
        return near(f.at(kBarX, kBarY), 0, 0, 200, 255) &&
               near(f.at(kW * 5 / 100 + 2, kBarY), 0, 0, 200, 255) &&
               clear_at(f, kW * 5 / 100 - 2, kBarY);
      },
      before_play);
  ASSERT_TRUE(frame) << "the bar did not come to rest after play";
  EXPECT_TRUE(clear_at(*frame, 4, 4));
  EXPECT_TRUE(clear_at(*frame, kRightX, kBarY));

  const auto before_stop = host->frames();
  ASSERT_TRUE(act(*host, "stop", "qv-msg l3rd-tween stopped"));
  EXPECT_TRUE(host->wait_frame(
      [](const Frame& f) { return clear_at(f, kBarX, kBarY) && clear_at(f, kW / 2, kBarY); },
      before_stop))
      << "the bar stays after stop";
}

TEST_F(OgrafPackages, UpdateChangesTheNameOnTheStrap) {
  auto host = start("name-update", R"({"name":"Ann"})");
  const auto before_play = host->frames();
  ASSERT_TRUE(act(*host, "play", "qv-msg name-update played"));
  auto frame = host->wait_frame(
      [](const Frame& f) { return near(f.at(kBarX, kBarY), 200, 0, 0, 255); }, before_play);
  ASSERT_TRUE(frame) << "no blue strap after play";
  // The short name ends before 40 % across.
  EXPECT_EQ(name_pixels(*frame), 0);

  const auto before_update = host->frames();
  ASSERT_TRUE(
      act(*host, R"(update {"name":"WWWWWWWWWWWW"})", "qv-msg name-update updated WWWWWWWWWWWW"));
  frame = host->wait_frame([](const Frame& f) { return name_pixels(f) > 200; }, before_update);
  ASSERT_TRUE(frame) << "the long name does not show";
  EXPECT_TRUE(near(frame->at(kBarX, kBarY), 200, 0, 0, 255));

  const auto before_stop = host->frames();
  ASSERT_TRUE(act(*host, "stop", "qv-msg name-update stopped"));
  EXPECT_TRUE(
      host->wait_frame([](const Frame& f) { return clear_at(f, kBarX, kBarY); }, before_stop));
}

// A folder served over loopback by python3's own server, for pages that load modules.
class PageServer {
 public:
  explicit PageServer(const fs::path& folder) {
    platform::Command command;
    command.program = "python3";
    command.args = {"-u",     "-m",        "http.server", "0",
                    "--bind", "127.0.0.1", "--directory", folder.string()};
    command.out = platform::Command::Stdio::Pipe;
    command.err = platform::Command::Stdio::Null;
    auto child = platform::start_child(command, true);
    if (!child) return;
    child_ = std::move(*child);
    // "Serving HTTP on 127.0.0.1 port 41235 (http://127.0.0.1:41235/) ..."
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos && ::read(child_.stdout_fd(), &c, 1) == 1)
      line += c;
    const auto at = line.find("(http://");
    if (at != std::string::npos) url_ = line.substr(at + 1, line.find(')', at) - at - 1);
  }
  const std::string& url() const { return url_; }

 private:
  platform::Child child_;
  std::string url_;
};

// A page with an import map, and one that brings its own module loader in the mode that loads
// only the "-shim" script types: both get their colour from the mapped module.
TEST_F(OgrafPackages, PagesWithImportMapsLoadTheirModules) {
  PageServer server(fs::path(QV_OGRAF_PACKAGES).parent_path() / "modules");
  ASSERT_FALSE(server.url().empty()) << "python3 -m http.server did not start";
  for (const char* page : {"index.html", "own-shims.html"}) {
    SCOPED_TRACE(page);
    HostRun host(QV_HTML_HOST, {{"XDG_RUNTIME_DIR", runtime_.path().string()},
                                {"QV_HTML_SIZE", "64x36"},
                                {"QV_HTML_URL", server.url() + page}});
    const auto lines =
        host.wait_line([](const std::string& l) { return l.starts_with("qv-msg modules "); });
    EXPECT_EQ(line_of(lines, "qv-msg modules "),
              "qv-msg modules rgb(255, 0, 255) /lib/palette.mjs");
    // The colour the mapped module gave, over the whole page.
    EXPECT_TRUE(host.wait_frame([](const Frame& f) { return all_of(f, bgra(255, 0, 255, 255)); }));
  }
}

}  // namespace
}  // namespace qv::html::testing
