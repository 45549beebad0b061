// A synthetic input seen through the engine: its bars come back from an engine capture.
#include <gtest/gtest.h>

#include "qv/engine/capture.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/sources/synthetic.hpp"
#include "qv/test_support/require.hpp"
#include "support/small_engine.hpp"

namespace qv::sources {
namespace {

using namespace std::chrono_literals;

TEST(EngineCapture, SyntheticBarsComeBackInTheCapture) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  auto e = testing::start_small_engine(*ctx, 64, 36);
  ASSERT_TRUE(e) << e.error();
  SyntheticConfig bars;
  bars.name = "BARS";
  bars.width = 64;
  bars.height = 36;
  bars.format = common::PixelFormat::Uyvy;
  bars.mode = SyntheticMode::Bars;
  auto id = e->lineup().add_input(std::make_unique<SyntheticSource>(bars));
  ASSERT_TRUE(id) << id.error();
  auto rx = e->pictures().add_capture(
      {common::output_source::Input{*id}, 64, 36, engine::CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  // The first frames may come before the input's first picture (black); wait for the bars.
  bool seen = false;
  // At most 200 waits of up to 100 ms each bound the loop to 20 s; black frames use up turns just
  // as timeouts do.
  for (int i = 0; i < 200 && !seen; ++i) {
    auto f = rx->recv_timeout(100ms);
    if (!f) continue;
    const auto d = f->data();
    // Four bytes at column x of row 18, the middle of 36, with rows tightly packed: x = 42 starts
    // at (18 * 64 + 42) * 4 = 4776.
    auto px = [&](std::uint32_t x) { return d.subspan((18 * 64 + x) * 4, 4); };
    // Eight bars of 8 pixels fill the 64 columns. Red is bar 5, read at column 42, and blue bar 6,
    // at column 50; staying 2 pixels inside avoids edges where 4:2:2 chroma mixes neighbours.
    const auto white = px(2), red = px(5 * 8 + 2), blue = px(6 * 8 + 2), black = px(62);
    if (white[0] < 200) continue;
    seen = true;
    EXPECT_GT(white[1], 200);
    EXPECT_GT(white[2], 200);
    // Bytes run B, G, R, A, so index 2 is red.
    EXPECT_GT(red[2], 100);
    EXPECT_LT(red[1], 40);
    EXPECT_LT(red[0], 40);
    EXPECT_GT(blue[0], 100);
    EXPECT_LT(blue[2], 40);
    EXPECT_LT(black[0] + black[1] + black[2], 40);
  }
  EXPECT_TRUE(seen) << "no bars in 20 s of captures";
}

}  // namespace
}  // namespace qv::sources
