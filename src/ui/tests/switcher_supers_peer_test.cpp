// Supers of a still and of a clip on air, saved, and the program started again on the file: the
// programme picture, fetched over HTTP from the running program, shows both supers at once, as it
// did before the save, and the clip plays (LIVE), without the operator turning them off and on.
// On the second start the clip lies on a share that answers late, as a production's clips that
// open slowly beside its other inputs do.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/api_client.hpp"
#include "support/small_production.hpp"
#include "support/stalled_mount.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using testing::SwitcherProcess;
using namespace std::chrono_literals;

const QColor kStill(40, 120, 200);
const QColor kClip(220, 40, 40);

// Whether the picture's colour near the point (fractions of its size) is near `want`.
bool near(const QImage& img, double fx, double fy, QColor want) {
  if (img.isNull()) return false;
  const QColor c = img.pixelColor(int(img.width() * fx), int(img.height() * fy));
  return std::abs(c.red() - want.red()) < 45 && std::abs(c.green() - want.green()) < 45 &&
         std::abs(c.blue() - want.blue()) < 45;
}

// The still in the top-left quarter and the clip in the bottom-right one.
bool both_supers(const QImage& img) {
  return near(img, 0.25, 0.25, kStill) && near(img, 0.75, 0.75, kClip);
}

struct Running {
  std::unique_ptr<SwitcherProcess> process;
  std::unique_ptr<testing::ApiLines> api;
  std::uint16_t http = 0, tcp = 0;
};

Running start(const fs::path& dir, const fs::path& production) {
  Running r;
  const auto tcp = testing::free_port();
  r.http = testing::free_port();
  SwitcherProcess::Options o;
  o.args = {"--http-port",      std::to_string(r.http), "--osc-port", "0",
            "--tcp-port",       std::to_string(tcp),    "--api-bind", "127.0.0.1",
            production.string()};
  r.process = std::make_unique<SwitcherProcess>(dir, o);
  r.tcp = tcp;
  return r;
}

// Once the program's window and control port run: its control client.
bool ready(Running& r) {
  if (r.process->wait_log("control API: TCP text protocol on", 120s) &&
      r.process->wait_log("UI running on the engine's device", 120s))
    r.api = std::make_unique<testing::ApiLines>(r.tcp);
  return r.api && r.api->connected();
}

// Programme pictures until one shows both supers (at most a minute); the last one seen.
QImage programme_until_both(const Running& r, const fs::path& file) {
  QImage last;
  SwitcherProcess::wait_for(
      [&] {
        last = testing::programme_picture(r.http, file);
        return both_supers(last);
      },
      60s);
  return last;
}

TEST(SwitcherSupers, AStillAndAClipOnAirShowAgainAfterTheProductionIsReopened) {
  if (auto gpu = engine::gpu::pick_adapter(std::nullopt); !gpu) QV_MISSING(Gpu) << gpu.error();
  if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v curl >/dev/null 2>&1") != 0)
    FAIL() << "ffmpeg or curl not installed (scripts/install-deps.sh)";
  test_support::TempDir dir{"ui-switcher-supers"};
  const auto clip = dir / "clip.mp4";
  const auto still = dir / "still.png";
  ASSERT_EQ(std::system(fmt::format("ffmpeg -loglevel error -y -f lavfi -i "
                                    "color=c=0x{:02x}{:02x}{:02x}:size=640x360:rate=25 -t 20 "
                                    "-pix_fmt yuv420p {}",
                                    kClip.red(), kClip.green(), kClip.blue(), clip.string())
                            .c_str()),
            0);
  QImage picture(320, 180, QImage::Format_RGB32);
  picture.fill(kStill);
  ASSERT_TRUE(picture.save(QString::fromStdString(still.string())));

  auto first = start(dir.path(), testing::small_production(dir.path(), {{still.string(), "STILL"},
                                                                        {clip.string(), "CLIP"}}));
  ASSERT_TRUE(ready(first)) << first.process->log();
  for (const char* line : {"PROGRAM BLACK", "SUPER 1 SOURCE STILL", "SUPER 1 PIP tl", "SUPER 1 ON",
                           "SUPER 2 SOURCE CLIP", "SUPER 2 PIP br", "SUPER 2 ON"})
    EXPECT_EQ(first.api->ask(line), "OK") << line;
  const auto before = programme_until_both(first, dir / "before.jpg");
  EXPECT_TRUE(both_supers(before)) << "before the save: " << (dir / "before.jpg") << "\n"
                                   << first.process->log();
  const auto show = dir / "supers.tzlproj";
  ASSERT_EQ(first.api->ask("SAVE " + show.string()), "OK");
  first.api.reset();
  first.process->signal(SIGTERM);
  EXPECT_EQ(first.process->wait_exit(), 0) << first.process->log();
  first.process.reset();

  // The same production with its clip on the share.
  testing::StalledMount share(dir / "share");
  if (!share.ok()) {
    if (std::getenv("CI")) FAIL() << "no FUSE mount for a late share: " << share.error();
    GTEST_SKIP() << "no FUSE mount: " << share.error();
  }
  share.add("clip.mp4", SwitcherProcess::read(clip), true);
  auto text = SwitcherProcess::read(show);
  const auto at = text.find(clip.string());
  ASSERT_NE(at, std::string::npos);
  text.replace(at, clip.string().size(), share.path("clip.mp4").string());
  std::ofstream(show) << text;

  auto again = start(dir.path(), show);
  ASSERT_TRUE(share.wait_held("clip.mp4", 120s)) << again.process->log();
  // The clip's source waits on the share while the production opens around it.
  std::this_thread::sleep_for(1500ms);
  share.release();
  ASSERT_TRUE(ready(again)) << again.process->log();
  // Both supers on air in the running program, as saved.
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        const auto st = nlohmann::json::parse(again.api->ask("STATE"), nullptr, false);
        if (!st.is_object()) return false;
        const auto supers = st["switcher"]["supers"];
        return supers.is_array() && supers.size() > 1 && supers[0].value("mix", 0.0) == 1.0 &&
               supers[1].value("mix", 0.0) == 1.0;
      },
      60s))
      << again.api->ask("STATE");
  const auto after = programme_until_both(again, dir / "after.jpg");
  const fs::path shots = fs::path(QV_UI_SHOTS) / "supers-reopened.png";
  fs::create_directories(shots.parent_path());
  if (!after.isNull()) after.save(QString::fromStdString(shots.string()));
  EXPECT_TRUE(both_supers(after)) << "after the reopen: " << shots << "\n"
                                  << again.api->ask("INPUTS") << "\n"
                                  << again.process->log();
  // It plays on: not held, as a cue holds a clip off air.
  std::string status;
  const auto clip_status = [&] {
    const auto all = nlohmann::json::parse(again.api->ask("INPUTS"), nullptr, false);
    if (all.is_array())
      for (const auto& in : all)
        if (in.value("name", "") == "CLIP") return in.value("status", "");
    return std::string("(not listed)");
  };
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return (status = clip_status()) == "LIVE"; }, 30s))
      << status;
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(clip_status(), "LIVE");
  // A still held on its one picture is live, not ended.
  const auto all = nlohmann::json::parse(again.api->ask("INPUTS"), nullptr, false);
  ASSERT_TRUE(all.is_array());
  for (const auto& in : all)
    if (in.value("name", "") == "STILL") {
      EXPECT_EQ(in.value("status", ""), "LIVE");
    }
  again.process->signal(SIGTERM);
  EXPECT_EQ(again.process->wait_exit(), 0) << again.process->log();
}

}  // namespace
}  // namespace qv::ui
