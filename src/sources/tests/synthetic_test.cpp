#include "qv/sources/synthetic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "qv/common/queue.hpp"
#include "qv/sources/factory.hpp"
#include "support/wait.hpp"

namespace qv::sources {
namespace {

using common::FrameRate;
using common::PixelFormat;
using Kind = engine::SourceState::Kind;
using testing::wait_for;

SyntheticConfig small(SyntheticMode mode, PixelFormat format, FrameRate rate = {50, 1}) {
  SyntheticConfig c;
  c.name = "T";
  c.width = 320;
  c.height = 180;
  c.rate = rate;
  c.format = format;
  c.colour = {0.9f, 0.2f, 0.2f};
  c.tone_hz = 1000;
  c.mode = mode;
  return c;
}

// Takes every frame the source pushes, in order, as they become due.
std::vector<common::SourceFrame> collect(const std::shared_ptr<common::FrameQueue>& queue,
                                         std::size_t count) {
  common::FramePicker picker;
  picker.queue = queue;
  std::vector<common::SourceFrame> out;
  wait_for([&] {
    auto pick = common::FrameQueue::frame_for(picker, common::time::media_now() + 1'000'000'000);
    if (auto* f = pick.frame()) out.push_back(std::move(*f));
    return out.size() >= count;
  });
  return out;
}

bool same_bytes(const common::SourceFrame& frame, const common::CpuImage& image) {
  for (std::size_t i = 0; i < image.plane_count(); ++i) {
    const auto a = frame.planes()->plane(i);
    const auto b = image.plane(i);
    if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin())) return false;
  }
  return true;
}

// Frames from the running source: their bytes are the look of their own frame number and
// their media times lie exactly on the source's frame grid.
TEST(SyntheticSource, FramesCarryTheirPictureAndGridTimes) {
  for (auto format :
       {PixelFormat::Nv12, PixelFormat::Rgba8, PixelFormat::Uyvy, PixelFormat::I420}) {
    auto config = small(SyntheticMode::Pattern, format, {25, 1});
    SyntheticSource source(config);
    auto frames = common::FrameQueue::create(64);
    auto audio = common::AudioQueue::create(std::chrono::seconds(2));
    ASSERT_TRUE(source.start(frames, audio));
    auto got = collect(frames, 6);
    source.stop();
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(source.status().kind, Kind::Ended);
    const auto t0 = got[0].media_time - got[0].sequence * 40'000'000;
    for (const auto& f : got) {
      EXPECT_EQ(f.media_time, t0 + f.sequence * 40'000'000) << f.sequence;
      EXPECT_EQ(f.width, 320u);
      EXPECT_EQ(f.format, format);
      auto want = synthetic::background(config);
      synthetic::overlay(config, want, f.sequence);
      EXPECT_TRUE(same_bytes(f, want))
          << "frame " << f.sequence << " format " << common::to_string(format);
    }
    // The sound follows the pictures: 1920 sample frames per 25/1 frame, stamped alike.
    auto chunks = audio->take_due(common::time::media_now() + 10'000'000'000ull);
    ASSERT_FALSE(chunks.empty());
    for (const auto& c : chunks) {
      EXPECT_EQ(c.frames(), 1920u);
      EXPECT_EQ((c.media_time - t0) % 40'000'000, 0u);
    }
  }
}

// A frame let go of is made into a later one: its bytes are still the look of its own frame
// number, in every layout, the last one's moving parts painted out.
TEST(SyntheticSource, FramesMadeFromEarlierOnesCarryTheirOwnPicture) {
  for (auto mode : {SyntheticMode::Pattern, SyntheticMode::LowerThird})
    for (auto format : {PixelFormat::Nv12, PixelFormat::Rgba8, PixelFormat::Uyvy, PixelFormat::I420,
                        PixelFormat::Bgra8}) {
      // Fast enough that the box and the counters move between the frames taken.
      auto config = small(mode, format, {250, 1});
      SyntheticSource source(config);
      auto frames = common::FrameQueue::create(4);
      ASSERT_TRUE(source.start(frames, nullptr));
      common::FramePicker picker;
      picker.queue = frames;
      std::vector<const std::uint8_t*> seen;
      bool reused = false;
      std::size_t checked = 0;
      wait_for([&] {
        auto pick =
            common::FrameQueue::frame_for(picker, common::time::media_now() + 1'000'000'000);
        if (auto* f = pick.frame()) {
          auto want = synthetic::background(config);
          synthetic::overlay(config, want, f->sequence);
          EXPECT_TRUE(same_bytes(*f, want))
              << "frame " << f->sequence << " format " << common::to_string(format);
          const auto* data = f->planes()->plane(0).data();
          reused = reused || std::find(seen.begin(), seen.end(), data) != seen.end();
          seen.push_back(data);
          ++checked;
          f->pixels = {};  // let go of it before the next
        }
        return checked >= 60;
      });
      source.stop();
      EXPECT_GE(checked, 60u);
      EXPECT_TRUE(reused) << "no frame was made from an earlier one";
    }
}

TEST(SyntheticSource, ToneBlocksNeverDriftFromFrameTimes) {
  auto config = small(SyntheticMode::Bars, PixelFormat::Uyvy, {30000, 1001});
  std::uint64_t total = 0;
  for (std::uint64_t n = 0; n < 3000; ++n) {
    const auto block = synthetic::tone_for_frame(config, n).size() / 2;
    EXPECT_TRUE(block == 1601 || block == 1602) << n;
    total += block;
  }
  // 3000 frames of 1001/30000 s are exactly 100.1 s.
  EXPECT_EQ(total, 4'804'800u);
  auto bars50 = small(SyntheticMode::Bars, PixelFormat::Uyvy);
  EXPECT_EQ(synthetic::tone_for_frame(bars50, 7).size(), 960u * 2);
  const auto s = synthetic::tone_for_frame(bars50, 0);
  EXPECT_NEAR(*std::max_element(s.begin(), s.end()), 0.125892541, 1e-4);
  EXPECT_TRUE(
      synthetic::tone_for_frame(small(SyntheticMode::LowerThird, PixelFormat::Rgba8), 0).empty());
  // The card beeps in the first 100 ms of each second only.
  auto card = small(SyntheticMode::Pattern, PixelFormat::Nv12);
  auto loud = [&](std::uint64_t n) {
    auto b = synthetic::tone_for_frame(card, n);
    return std::any_of(b.begin(), b.end(), [](float v) { return v != 0.0f; });
  };
  EXPECT_TRUE(loud(0));
  EXPECT_TRUE(loud(4));
  EXPECT_FALSE(loud(5));
  EXPECT_TRUE(loud(50));
}

TEST(SyntheticSource, CardMovesAndCountsSeconds) {
  auto config = small(SyntheticMode::Pattern, PixelFormat::Rgba8, {25, 1});
  auto at = [&](std::uint64_t n, std::uint32_t x, std::uint32_t y) {
    auto image = synthetic::background(config);
    synthetic::overlay(config, image, n);
    const auto p = image.plane(0).subspan(y * image.strides[0] + x * 4, 4);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const std::array<int, 3> white{255, 255, 255};
  // The box starts at the left, reaches the right after u = 50 frames and is back after 100.
  EXPECT_EQ(at(0, 2, 90), white);
  EXPECT_NE(at(25, 2, 90), white);
  EXPECT_EQ(at(50, 318, 90), white);
  EXPECT_EQ(at(100, 2, 90), white);
  // Seconds counter: one box in the first second, ten in the tenth, one again in the eleventh.
  const std::uint32_t tenth_box_x = 320 / 40 + 9 * 320 / 24 + 2;
  EXPECT_NE(at(0, tenth_box_x, 40)[0], at(9 * 25, tenth_box_x, 40)[0]);
  EXPECT_EQ(at(10 * 25, tenth_box_x, 40), at(0, tenth_box_x, 40));
}

TEST(SyntheticSource, StartStopAndDescription) {
  SyntheticSource idle(small(SyntheticMode::Pattern, PixelFormat::Nv12));
  EXPECT_EQ(idle.status().kind, Kind::Connecting);
  idle.stop();
  EXPECT_EQ(idle.status().kind, Kind::Ended);

  auto c = small(SyntheticMode::Pattern, PixelFormat::Nv12, {30000, 1001});
  c.width = 1920;
  c.height = 1080;
  EXPECT_EQ(SyntheticSource(c).describe(), "synthetic · 1920×1080 NV12 @ 29.97");
  c.rate = {50, 1};
  EXPECT_EQ(SyntheticSource(c).describe(), "synthetic · 1920×1080 NV12 @ 50");

  // Started twice: the first generator runs on detached; stop ends both through the shared flag.
  SyntheticSource twice(small(SyntheticMode::Bars, PixelFormat::Uyvy));
  auto q = common::FrameQueue::create(8);
  ASSERT_TRUE(twice.start(q, nullptr));
  ASSERT_TRUE(twice.start(q, nullptr));
  EXPECT_TRUE(wait_for([&] { return twice.status().kind == Kind::Running; }));
  twice.stop();
  EXPECT_EQ(twice.status().kind, Kind::Ended);
}

TEST(SyntheticSource, SlowStopSwitch) {
  for (const char* value : {"abc", "-1", ""}) {
    ::setenv("QV_TEST_SLOW_STOP", value, 1);
    SyntheticSource s(small(SyntheticMode::Bars, PixelFormat::Uyvy));
    const auto t0 = std::chrono::steady_clock::now();
    s.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900)) << value;
  }
  ::setenv("QV_TEST_SLOW_STOP", "+1", 1);
  SyntheticSource s(small(SyntheticMode::Bars, PixelFormat::Uyvy));
  const auto t0 = std::chrono::steady_clock::now();
  s.stop();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  ::unsetenv("QV_TEST_SLOW_STOP");
}

TEST(SyntheticSource, FromTheFactory) {
  auto source = open_source("syn:bars:25", 0, false);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ((*source)->name(), "BARS 25");
  EXPECT_EQ((*source)->describe(), "synthetic · 1920×1080 UYVY @ 25");
  auto q = common::FrameQueue::create(8);
  ASSERT_TRUE((*source)->start(q, nullptr));
  auto got = collect(q, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].width, 1920u);
  EXPECT_EQ(got[0].format, PixelFormat::Uyvy);
  (*source)->stop();
}

}  // namespace
}  // namespace qv::sources
