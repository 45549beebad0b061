// The widget callbacks' number conversions and the messages they build.
#include <gtest/gtest.h>

#include <cmath>

#include "panels/kit/value_messages.hpp"

namespace qv::ui {
namespace {

using namespace callbacks;

// Floats just below 2^32 lie 256 apart, so 4294967040 is the largest that still fits and converts
// exactly; 2^32 itself must saturate.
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
  for (auto c : u32) EXPECT_EQ(to_u32(c.in), c.out) << c.in;
}

TEST(Callbacks, OneMessageFromWhatWasCaptured) {
  // 24.9 loses its fraction on the way into the message, and the negative fade below is sent as 0
  // frames.
  auto frames = ui::get<msg::SetTakeFrames>(take_frames(1, 24.9f));
  EXPECT_EQ(frames.frames, 24u);
  EXPECT_EQ(frames.which, 1u);
  auto fade = ui::get<msg::Engine>(super_fade(2, -3.0f));
  EXPECT_EQ(std::get<common::command::SuperFade>(fade.command).frames, 0u);
}

}  // namespace
}  // namespace qv::ui
