// The widget callbacks' number conversions and the messages they build.
#include "panels/kit/callbacks.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::ui {
namespace {

using namespace callbacks;

// Checks that the conversions are defined for every float given: NaN and negatives give 0, and
// values past the range give the type's maximum.
TEST(Callbacks, NumberConversions) {
  const float nan = std::nanf("");
  struct U32 {
    float in;
    std::uint32_t out;
  } u32[] = {{24.9f, 24},
             {-3.0f, 0},
             {nan, 0},
             {0.0f, 0},
             {4294967040.0f, 4294967040u},
             {4294967296.0f, 4294967295u},
             {1e30f, 4294967295u}};
  // 24.9 becomes 24 because to_u32 truncates. 4294967040 is the largest float below 2^32, so it
  // passes unchanged, while 2^32 itself is clamped.
  for (auto c : u32) EXPECT_EQ(to_u32(c.in), c.out) << c.in;
  struct U64 {
    float in;
    std::uint64_t out;
  } u64[] = {{7.5f, 8}, {7.49f, 7}, {0.5f, 1}, {-0.6f, 0}, {nan, 0}, {1e30f, UINT64_MAX}};
  // Halves round up here: 0.5 gives 1, where rounding to even would give 0.
  for (auto c : u64) EXPECT_EQ(to_u64_rounded(c.in), c.out) << c.in;
  EXPECT_DOUBLE_EQ(slider_frequency(0.0f), 20.0);
  // The scale is logarithmic, so the middle is the geometric mean of the ends: sqrt(20 * 20000) is
  // about 632.46.
  EXPECT_NEAR(slider_frequency(0.5f), 632.46, 0.01);
  EXPECT_DOUBLE_EQ(slider_frequency(1.0f), 20000.0);
  EXPECT_DOUBLE_EQ(slider_frequency(-2.0f), 20.0) << "dragged past the ends";
  EXPECT_DOUBLE_EQ(slider_frequency(3.0f), 20000.0);
}

TEST(Callbacks, OneMessageFromWhatWasCaptured) {
  common::ChromaKey key;
  key.smoothness = 0.3f;
  auto m = input_key(
      7, key, [](common::ChromaKey& k, float v) { k.similarity = v; }, 0.6f);
  // Null if another message was built, so the assertion must come before the fields are read.
  auto* set = std::get_if<msg::SetInputKey>(&m);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->id, 7u);
  ASSERT_TRUE(set->key);
  EXPECT_FLOAT_EQ(set->key->similarity, 0.6f);
  EXPECT_FLOAT_EQ(set->key->smoothness, 0.3f) << "the rest as captured";

  auto frames = std::get<msg::SetTakeFrames>(take_frames(1, 24.9f));
  EXPECT_EQ(frames.frames, 24u);
  EXPECT_EQ(frames.which, 1u);
  // A negative slider value reaches the command as 0 frames.
  auto fade = std::get<msg::Engine>(super_fade(2, -3.0f));
  EXPECT_EQ(std::get<common::command::SuperFade>(fade.command).frames, 0u);
}

}  // namespace
}  // namespace qv::ui
