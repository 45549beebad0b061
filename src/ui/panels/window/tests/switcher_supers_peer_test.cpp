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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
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

// A 3 s clip of the clip's colour with a 1 kHz tone, by ffmpeg.
bool make_tone_clip(const fs::path& clip) {
  return std::system(fmt::format("ffmpeg -loglevel error -y -f lavfi -i "
                                 "color=c=0x{:02x}{:02x}{:02x}:size=640x360:rate=25 -f lavfi "
                                 "-i sine=frequency=1000:sample_rate=48000 -t 3 -pix_fmt "
                                 "yuv420p -c:a aac -shortest {}",
                                 kClip.red(), kClip.green(), kClip.blue(), clip.string())
                         .c_str()) == 0;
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

// The clip's entry in the state document: its status and its "clip" object.
nlohmann::json clip_entry(testing::ApiLines& api, const std::string& name) {
  const auto st = nlohmann::json::parse(api.ask("STATE"), nullptr, false);
  if (st.is_object() && st["inputs"].is_array())
    for (const auto& in : st["inputs"])
      if (in.value("name", "") == name) return in;
  return nullptr;
}

// The master's louder channel in dBFS, from the HTTP API (curl); -200 when unreadable.
double master_peak(std::uint16_t http) {
  std::string out;
  if (FILE* p = ::popen(
          fmt::format("curl -s -f --max-time 20 http://127.0.0.1:{}/api/audio", http).c_str(),
          "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  const auto j = nlohmann::json::parse(out, nullptr, false);
  double peak = -200;
  if (j.is_object() && j["master"].is_object() && j["master"]["peak_db"].is_array())
    for (const auto& v : j["master"]["peak_db"])
      if (v.is_number()) peak = std::max(peak, v.get<double>());
  return peak;
}

// A play-on-take clip that played out on a super and is then cut to the programme bus plays
// there from its start with its sound, whether the super stayed on or was taken off first: the
// clip's position over the control port runs on from near 0, and the master's meter (the only
// sound on the production is the clip's tone) moves.
TEST(SwitcherSupers, AClipThatPlayedOutOnASuperPlaysAgainWhenCutToTheProgramme) {
  if (auto gpu = engine::gpu::pick_adapter(std::nullopt); !gpu) QV_MISSING(Gpu) << gpu.error();
  if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v curl >/dev/null 2>&1") != 0)
    FAIL() << "ffmpeg or curl not installed (scripts/install-deps.sh)";
  test_support::TempDir dir{"ui-switcher-super-clip"};
  const auto clip = dir / "tone.mp4";
  ASSERT_TRUE(make_tone_clip(clip));
  // The lower third is silent: the master carries the clip's sound alone.
  auto r = start(dir.path(), testing::small_production(
                                 dir.path(), {{"syn:lowerthird", "LT"}, {clip.string(), "CLIP"}}));
  ASSERT_TRUE(ready(r)) << r.process->log();
  // The operator sets the clip up once it has opened.
  std::string opened;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] {
        const auto in = clip_entry(*r.api, "CLIP");
        opened = in.is_object() ? in.value("status", "") : "";
        return !opened.empty() && opened != "WAITING";
      },
      120s))
      << opened << "\n"
      << r.process->log();
  for (const char* line : {"PLAYMODE CLIP take", "LOOP CLIP off", "PREVIEW LT"})
    EXPECT_EQ(r.api->ask(line), "OK") << line;
  const auto position = [&] {
    const auto in = clip_entry(*r.api, "CLIP");
    return in.is_object() && in["clip"].is_object() && in["clip"]["position"].is_number()
               ? in["clip"]["position"].get<double>()
               : -1.0;
  };
  const auto state = [&] {
    const auto in = clip_entry(*r.api, "CLIP");
    return in.is_object() && in["clip"].is_object() ? in["clip"].value("state", "") : "";
  };
  const auto played_out = [&](const char* where) {
    std::string s;
    EXPECT_TRUE(SwitcherProcess::wait_for([&] { return (s = state()) == "ENDED"; }, 90s))
        << where << ": " << s << " at " << position();
    // Its sound has stopped too, so that the sound heard after the cut is new.
    double peak = 0;
    EXPECT_TRUE(SwitcherProcess::wait_for([&] { return (peak = master_peak(r.http)) < -60; }, 30s))
        << where << ": the master at " << peak << " dBFS";
  };
  // From near its start it runs on, and it sounds.
  const auto plays_from_start = [&](const char* where) {
    double at = -1;
    EXPECT_TRUE(SwitcherProcess::wait_for(
        [&] { return state() == "PLAYING" && (at = position()) >= 0 && at < 2.0; }, 30s))
        << where << ": " << state() << " at " << position() << "\n"
        << r.process->log();
    EXPECT_TRUE(SwitcherProcess::wait_for([&] { return position() > at + 0.3; }, 30s))
        << where << ": frozen at " << at;
    double peak = -200;
    EXPECT_TRUE(SwitcherProcess::wait_for(
        [&] { return (peak = master_peak(r.http)) > -40 || state() == "ENDED"; }, 30s))
        << where << ": silent, the master at " << peak << " dBFS";
    EXPECT_GT(peak, -40) << where;
  };

  // The clip on a super: it plays there to its end.
  for (const char* line : {"SUPER 1 SOURCE CLIP", "SUPER 1 PIP br", "SUPER 1 ON"})
    EXPECT_EQ(r.api->ask(line), "OK") << line;
  plays_from_start("on the super");
  played_out("on the super");

  // Cut to the programme bus with the super still on.
  EXPECT_EQ(r.api->ask("PREVIEW CLIP"), "OK");
  EXPECT_EQ(r.api->ask("CUT"), "OK");
  plays_from_start("cut to the programme, the super on");
  played_out("on the programme and the super");

  // Off the programme, the super taken off, then cut to the programme again.
  EXPECT_EQ(r.api->ask("CUT"), "OK");
  EXPECT_EQ(r.api->ask("SUPER 1 OFF"), "OK");
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return state() == "PAUSED"; }, 30s))
      << "off air: " << state() << " at " << position();
  EXPECT_EQ(r.api->ask("PREVIEW CLIP"), "OK");
  EXPECT_EQ(r.api->ask("CUT"), "OK");
  plays_from_start("cut to the programme, the super off");
  if (HasFailure()) std::cerr << "the program's log:\n" << r.process->log();

  r.api.reset();
  r.process->signal(SIGTERM);
  EXPECT_EQ(r.process->wait_exit(), 0) << r.process->log();
}

// A play-on-take clip put on a super while it is still opening (the cue, the super's play and
// the start of a clip on air all reach it before its pipeline has prerolled) plays there: its
// state over the control port turns PLAYING and its position runs on. On a loaded machine a
// restart that reached the pipeline during its first preroll left it LOADING for good.
TEST(SwitcherSupers, AClipPutOnASuperWhileItOpensPlaysThere) {
  if (auto gpu = engine::gpu::pick_adapter(std::nullopt); !gpu) QV_MISSING(Gpu) << gpu.error();
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    FAIL() << "ffmpeg not installed (scripts/install-deps.sh)";
  test_support::TempDir dir{"ui-switcher-super-opening"};
  const auto clip = dir / "tone.mp4";
  ASSERT_TRUE(make_tone_clip(clip));
  auto r = start(dir.path(), testing::small_production(
                                 dir.path(), {{"syn:lowerthird", "LT"}, {clip.string(), "CLIP"}}));
  ASSERT_TRUE(ready(r)) << r.process->log();
  // At once, the clip's source still opening.
  for (const char* line : {"PLAYMODE CLIP take", "LOOP CLIP off", "SUPER 1 SOURCE CLIP",
                           "SUPER 1 PIP br", "SUPER 1 ON"})
    EXPECT_EQ(r.api->ask(line), "OK") << line;
  const auto clip_now = [&] { return clip_entry(*r.api, "CLIP"); };
  const auto position = [](const nlohmann::json& in) {
    return in.is_object() && in["clip"].is_object() && in["clip"]["position"].is_number()
               ? in["clip"]["position"].get<double>()
               : -1.0;
  };
  nlohmann::json seen;
  double first = -1;
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        seen = clip_now();
        const bool playing = seen.is_object() && seen["clip"].is_object() &&
                             seen["clip"].value("state", "") == "PLAYING";
        if (playing && first < 0) first = position(seen);
        return playing && first >= 0 && position(seen) > first + 0.2;
      },
      60s))
      << seen.dump() << "\n"
      << r.process->log();
  r.api.reset();
  r.process->signal(SIGTERM);
  EXPECT_EQ(r.process->wait_exit(), 0) << r.process->log();
}

}  // namespace
}  // namespace qv::ui
