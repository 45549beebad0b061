#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "gpu/gl/readback.hpp"
#include "gpu/test_pattern.hpp"
#include "qv/test_support/bars_counter.hpp"
#include "support/gpu_fixture.hpp"

namespace qv::engine::gpu {
namespace {

using namespace std::chrono_literals;

TEST(SweepFrames, TwoSecondsOfFrames) {
  EXPECT_EQ(sweep_frames(50, 1), 100u);
  EXPECT_EQ(sweep_frames(60000, 1001), 120u);
  EXPECT_EQ(sweep_frames(25, 1), 50u);
  EXPECT_EQ(sweep_frames(30000, 1001), 60u);
  EXPECT_EQ(sweep_frames(1, 4), 1u);  // 0.5 rounds away from zero
  EXPECT_EQ(sweep_frames(4294967295u, 1), 4294967295u);
}

using Rgb = std::array<int, 3>;

// The pattern drawn at a size, read back through the BGRA pack at the same size.
class Pattern : public testing::GpuTest {
 protected:
  void render(std::uint32_t w, std::uint32_t h, std::uint32_t frame, std::uint32_t sweep = 100) {
    auto pattern = TestPattern::create(sweep);
    ASSERT_TRUE(pattern) << pattern.error();
    auto bars = RenderTarget::create(TargetFormat::Rgba16Float, w, h, "bars");
    pattern->draw(bars, frame);
    auto pipeline = PackPipeline::create();
    ASSERT_TRUE(pipeline);
    auto r = Readback::create(context(), w, h, CaptureFormat::Bgra);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->pack(*pipeline, bars.texture, frame, 0));
    auto frames = r->wait(30s);
    ASSERT_EQ(frames.size(), 1u);
    bytes_.assign(frames[0].data().begin(), frames[0].data().end());
    w_ = w;
  }
  // R, G, B of pixel (x, y), y from the top.
  Rgb at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &bytes_[(static_cast<std::size_t>(y) * w_ + x) * 4];
    return {p[2], p[1], p[0]};
  }

  std::vector<std::uint8_t> bytes_;
  std::uint32_t w_ = 0;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

TEST_F(Pattern, BarsCastellationsAndStaircaseAt1080) {
  render(1920, 1080, 0);
  const Rgb bars[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                       {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
  const Rgb castellations[7] = {{0, 0, 191},   kBlack, {191, 0, 191},  kBlack,
                                {0, 191, 191}, kBlack, {191, 191, 191}};
  for (std::uint32_t b = 0; b < 7; ++b) {
    std::uint32_t x = b * 1920 / 7 + 137;  // the middle of the column
    EXPECT_EQ(at(x, 600), bars[b]) << "bar " << b;
    EXPECT_EQ(at(x, 723), bars[b]) << "bar " << b << " last row";
    EXPECT_EQ(at(x, 724), castellations[b]) << "castellation " << b << " first row";
    EXPECT_EQ(at(x, 809), castellations[b]) << "castellation " << b;
  }
  EXPECT_EQ(at(1919, 600), bars[6]) << "the last bar ends at the right edge";
  EXPECT_EQ(at(273, 600), bars[0]);
  EXPECT_EQ(at(275, 600), bars[1]);
  // Staircase: 16 steps over the first five sevenths, then white, then black.
  for (int step = 0; step < 16; ++step) {
    std::uint32_t x = static_cast<std::uint32_t>((step + 0.5) * (1920.0 * 5 / 7) / 16);
    int v = static_cast<int>(255.0 * step / 15 + 0.5);
    EXPECT_EQ(at(x, 900), (Rgb{v, v, v})) << "step " << step;
  }
  EXPECT_EQ(at(1500, 810), kWhite);
  EXPECT_EQ(at(1800, 1079), kBlack);
}

TEST_F(Pattern, BoxSweepsAcrossAndBack) {
  struct Case {
    std::uint32_t frame;
    std::uint32_t left;  // box's left edge in pixels
  };
  // 160-pixel box, top at row 352, 17.6 pixels a frame at 100 frames a sweep.
  for (Case c :
       {Case{0, 0}, Case{50, 880}, Case{100, 1760}, Case{150, 880}, Case{200, 0}, Case{10, 176}}) {
    render(1920, 1080, c.frame);
    EXPECT_EQ(at(c.left + 2, 354), kWhite) << c.frame;
    EXPECT_EQ(at(c.left + 157, 509), kWhite) << c.frame;
    EXPECT_EQ(at(c.left + 80, 350), kBlack) << "top border, frame " << c.frame;
    EXPECT_EQ(at(c.left + 80, 514), kBlack) << "bottom border, frame " << c.frame;
    if (c.left >= 4) {
      EXPECT_EQ(at(c.left - 2, 432), kBlack) << "left border " << c.frame;
    }
    if (c.left + 170 < 1920) {
      EXPECT_EQ(at(c.left + 162, 432), kBlack) << "right border " << c.frame;
      EXPECT_NE(at(c.left + 170, 432), kBlack) << "beyond the border " << c.frame;
    }
  }
}

// The counter's digits as shown; every sampled pixel is pure white or black.
class Counter : public Pattern {
 protected:
  std::string shown(std::uint32_t height) {
    return test_support::bars_counter_text(height, [&](std::uint32_t x, std::uint32_t y) {
      const auto px = at(x, y);
      EXPECT_TRUE(px == kWhite || px == kBlack) << "at " << x << ", " << y;
      return px == kWhite;
    });
  }
};

TEST_F(Counter, ShowsTheLastEightDigitsOnABlackPanel) {
  render(1920, 1080, 7);
  EXPECT_EQ(shown(1080), "00000007");
  EXPECT_EQ(at(41, 41), kBlack) << "panel from (40, 40)";
  EXPECT_EQ(at(698, 178), kBlack) << "panel to (700, 180)";
  EXPECT_NE(at(702, 100), kBlack) << "bar beyond the panel";
  EXPECT_NE(at(100, 182), kBlack);
  render(1920, 1080, 123456789);
  EXPECT_EQ(shown(1080), "23456789");
}

TEST_F(Counter, ScalesWithTheHeight) {
  render(1280, 720, 4021);
  EXPECT_EQ(shown(720), "00004021");
  // The box is two thirds as big: 106.67 pixels from row 234.67; frame 4021 is 21 steps into
  // a sweep, so its left edge is at 0.21 x (1280 - 106.67) = 246.4.
  EXPECT_EQ(at(248, 236), kWhite);
  EXPECT_EQ(at(352, 287), kWhite);
  EXPECT_EQ(at(244, 260), kBlack);
  EXPECT_EQ(at(355, 260), kBlack);
}

TEST_F(Pattern, FlashSquareAtTopRightWhiteOnEvenFrames) {
  render(1920, 1080, 0);
  EXPECT_EQ(at(1761, 61), kWhite);
  EXPECT_EQ(at(1858, 158), kWhite);
  EXPECT_NE(at(1758, 100), kWhite) << "left of the square";
  EXPECT_NE(at(1810, 162), kWhite) << "below the square";
  render(1920, 1080, 1);
  EXPECT_EQ(at(1761, 61), kBlack);
  EXPECT_EQ(at(1858, 158), kBlack);
}

TEST_F(Pattern, OneFrameASweepJumpsBetweenTheEdgesAndTheFlashSquareWins) {
  render(1920, 1080, 0, 1);
  EXPECT_EQ(at(80, 400), kWhite) << "box at the left edge";
  render(1920, 1080, 1, 1);
  EXPECT_EQ(at(1840, 400), kWhite) << "box at the right edge";
  // In a narrow picture the flash square lies on the counter panel, and wins over it.
  render(600, 1080, 0);
  EXPECT_EQ(at(445, 65), kWhite);
  EXPECT_EQ(at(445, 170), kBlack) << "the panel below it";
}

}  // namespace
// The Bars the CPU draws where it draws the buses are the pass's picture: bars, castellations,
// staircase, the moving box, the counter's digits and the flash square, at the house size and odd
// ones, on even and odd frames; at most a code apart.
TEST_F(Pattern, TheCpusBarsAreThePassesPicture) {
  struct Case {
    std::uint32_t w, h, frame;
  };
  for (const auto c : {Case{1920, 1080, 0}, Case{1920, 1080, 12345677}, Case{320, 180, 37},
                       Case{97, 55, 150}, Case{1280, 720, 99}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " frame " << c.frame);
    render(c.w, c.h, c.frame);
    std::vector<std::uint8_t> cpu(std::size_t{c.w} * c.h * 4);
    for (std::uint32_t band = 0; band < 3; ++band)
      pattern_rows_on_cpu(cpu.data(), std::size_t{c.w} * 4, c.w, c.h, c.frame, 100, c.h * band / 3,
                          c.h * (band + 1) / 3);
    std::size_t off = 0, first = 0;
    for (std::size_t px = 0; px < std::size_t{c.w} * c.h; ++px) {
      const std::uint8_t* g = &bytes_[px * 4];
      const std::uint8_t* k = &cpu[px * 4];
      const bool near = std::abs(g[2] - k[0]) <= 1 && std::abs(g[1] - k[1]) <= 1 &&
                        std::abs(g[0] - k[2]) <= 1 && k[3] == 255;
      if (!near && off++ == 0) first = px;
    }
    EXPECT_EQ(off, 0u) << "first at pixel (" << first % c.w << ", " << first / c.w << ")";
  }
}

}  // namespace qv::engine::gpu

namespace qv::engine::gpu {
namespace {

// Outside the places said to change from one frame to another, the two frames of the pattern
// are the same; so a picture drawn whole once and then only there, from frame to frame with
// steps and jumps of any size, is each frame's whole picture, as the loop draws it.
TEST(PatternRows, RedrawingWhereAFrameChangesGivesTheWholeFrame) {
  struct Case {
    std::uint32_t w, h, sweep;
  };
  for (const auto c : {Case{1920, 1080, 100}, Case{1280, 720, 100}, Case{600, 1080, 100},
                       Case{97, 55, 100}, Case{3840, 2160, 120}, Case{1920, 1080, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " sweep " << c.sweep);
    const auto stride = std::size_t{c.w} * 4;
    std::vector<std::uint8_t> kept(stride * c.h), whole(stride * c.h);
    std::uint32_t at = 7;
    pattern_rows_on_cpu(kept.data(), stride, c.w, c.h, at, c.sweep, 0, c.h);
    for (const std::uint32_t frame : {9u, 11u, 49u, 50u, 99u, 100u, 101u, 150u, 12345677u, 0u}) {
      SCOPED_TRACE(::testing::Message() << "frame " << at << " to " << frame);
      for (const auto& r : pattern_changes(c.w, c.h, at, frame, c.sweep))
        pattern_rect_on_cpu(kept.data(), stride, c.w, c.h, frame, c.sweep, r.y0, r.y1, r.x0, r.x1);
      pattern_rows_on_cpu(whole.data(), stride, c.w, c.h, frame, c.sweep, 0, c.h);
      at = frame;
      // memcmp first: a byte loop in the tests' unoptimised build took half the test's CPU.
      std::size_t first = whole.size();
      if (std::memcmp(kept.data(), whole.data(), whole.size()) != 0)
        first = std::size_t(std::ranges::mismatch(kept, whole).in1 - kept.begin());
      EXPECT_EQ(first, whole.size())
          << "pixel (" << first / 4 % c.w << ", " << first / stride << ") differs";
    }
  }
  // At 1080p50 a frame changes in under a tenth of the picture.
  std::uint64_t pixels = 0;
  for (const auto& r : pattern_changes(1920, 1080, 10, 12, 100))
    pixels += std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0);
  EXPECT_LT(pixels, 1920u * 1080u / 10);
}

}  // namespace
}  // namespace qv::engine::gpu
