// A clip input in a running engine: its numbered pictures come back from a capture in order, and
// the engine's clip words reach the clip's control hook.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "qv/engine/capture.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/media.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/clips.hpp"
#include "support/small_engine.hpp"

namespace qv::sources {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t kW = testing::kClipWidth;
constexpr std::uint32_t kH = testing::kClipHeight;

// The number drawn into a captured BGRA picture of the clip, none when the blocks do not read
// (black before the first picture, or a blend).
std::optional<std::uint32_t> captured_number(std::span<const std::uint8_t> bgra) {
  std::uint32_t n = 0;
  for (int bit = 0; bit < 16; ++bit) {
    const std::size_t x = static_cast<std::size_t>((bit % 8) * 8 + 4);
    const std::size_t y = static_cast<std::size_t>((bit / 8) * 8 + 4);
    const std::uint8_t g = bgra[(y * kW + x) * 4 + 1];
    if (g > 200)
      n |= 1u << bit;
    else if (g > 90)
      return std::nullopt;
  }
  return n;
}

class EngineClip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gst_init_error());
    dir_ = new test_support::TempDir("engine-clip");
    clip_ = testing::make_clip(*dir_ / "long clip.mkv", {.frames = 100, .fps_num = 10});
  }
  static void TearDownTestSuite() { delete dir_; }

  // The numbers of the next `count` readable captured pictures (20 s at most).
  static std::vector<std::uint32_t> numbers(engine::CaptureRx& rx, std::size_t count) {
    std::vector<std::uint32_t> out;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
      auto f = rx.recv_timeout(100ms);
      if (!f) continue;
      if (auto n = captured_number(f->data())) out.push_back(*n);
    }
    return out;
  }

  inline static test_support::TempDir* dir_ = nullptr;
  inline static fs::path clip_;
};

TEST_F(EngineClip, ACaptureShowsTheClipInOrderAndTheClipWordsReachItsHook) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  auto e = testing::start_small_engine(*ctx, kW, kH);
  ASSERT_TRUE(e) << e.error();
  auto made = open_source(clip_.string(), 0, false);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)->name(), "long clip.mkv") << "the label decodes the space";
  auto id = e->lineup().add_input(std::move(*made));
  ASSERT_TRUE(id) << id.error();
  auto rx = e->pictures().add_capture(
      {common::output_source::Input{*id}, kW, kH, engine::CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();

  // The engine ticks faster than the clip's 10 pictures a second: each picture is shown one or
  // more times, never out of order, and the clip moves on, however slowly a loaded machine
  // decodes it.
  std::vector<std::uint32_t> seen;
  std::size_t steps = 0;
  while (seen.size() < 40 || (steps < 3 && seen.size() < 1000)) {
    const auto next = numbers(*rx, 1);
    ASSERT_EQ(next.size(), 1u) << "after " << seen.size() << " pictures";
    if (!seen.empty()) {
      ASSERT_GE(next[0], seen.back()) << "picture " << seen.size();
      if (next[0] != seen.back()) ++steps;
    }
    seen.push_back(next[0]);
  }
  EXPECT_GE(steps, 3u) << "the clip moves on";

  struct Case {
    const char* line;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"loop off", ""},
      {"select 3", "select: no item 4 (the list has 1)"},
      {"remove 0", "remove: that item is loaded (select another first)"},
      {"seek 1:30", "bad time \"1:30\" (seconds)"},
      {"jump",
       "unknown command \"jump\" (restart, pause, play, start, seek, loop on|off, load, "
       "add, remove, select, inout)"},
  };
  for (const auto& c : cases) {
    auto r = e->lineup().clip_command(*id, c.line);
    if (*c.error)
      EXPECT_EQ(r ? std::string("OK") : r.error(), c.error) << c.line;
    else
      EXPECT_TRUE(r) << c.line << ": " << r.error();
  }

  // "restart" through the engine goes back to the first picture, which then plays on in order.
  ASSERT_TRUE(e->lineup().clip_command(*id, "restart"));
  const auto again = numbers(*rx, 60);
  ASSERT_EQ(again.size(), 60u);
  const auto zero = std::find(again.begin(), again.end(), 0u);
  ASSERT_NE(zero, again.end()) << "the first picture after the restart";
  for (auto it = zero + 1; it != again.end(); ++it) ASSERT_GE(*it, *(it - 1));
  EXPECT_GT(again.back(), 0u);
}

TEST(ClipLabels, TheFactoryLabelsDecodeSpacesAndDropTheQuery) {
  ASSERT_TRUE(gst_init_error());
  struct Case {
    const char* spec;
    const char* label;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/show%20open.mp4?token=abc", "show open.mp4"},
      {"https://example.invalid/a/b/last%20clip.mov#t=3", "last clip.mov"},
      {"stinger:http://127.0.0.1:9/wipe%20in.mov?x=1", "wipe in.mov"},
  };
  for (const auto& c : cases) {
    auto made = open_source(c.spec, 0, false);
    ASSERT_TRUE(made) << c.spec << ": " << made.error();
    EXPECT_EQ((*made)->name(), c.label) << c.spec;
  }
}

}  // namespace
}  // namespace qv::sources
