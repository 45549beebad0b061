#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gpu/gl/readback.hpp"
#include "support/gpu_fixture.hpp"

namespace qv::engine::gpu {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kHalfOne = 0x3C00;  // bits of the half float 1.0

double half_value(std::uint32_t bits) {
  const std::uint32_t exponent = bits >> 10, mantissa = bits & 0x3FFu;
  return exponent == 0 ? std::ldexp(static_cast<double>(mantissa), -24)
                       : std::ldexp(1024.0 + mantissa, static_cast<int>(exponent) - 25);
}

// The exact curve and the rounding of the pack shader's own description, in double precision.
int exact_code(double linear) {
  const double c = std::clamp(linear, 0.0, 1.0);
  const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  return static_cast<int>(std::nearbyint(e * 255.0));
}

using PackCurve = testing::GpuTest;

// A picture holding every half float from 0 to 1 in each channel (in different orders, so that a
// channel mix-up shows), packed at its own size: every byte is the exact curve's code.
TEST_F(PackCurve, EveryHalfFloatGetsTheExactCurvesCode) {
  auto pipeline = PackPipeline::create();
  ASSERT_TRUE(pipeline) << pipeline.error();
  const std::uint32_t w = 128, h = (kHalfOne + w) / w;
  std::vector<std::uint32_t> bits(std::size_t{w} * h * 3);
  std::vector<float> px(std::size_t{w} * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    const std::uint32_t k = i % (kHalfOne + 1);
    bits[i * 3] = k;
    bits[i * 3 + 1] = kHalfOne - k;
    bits[i * 3 + 2] = (k * 7919) % (kHalfOne + 1);
    for (int c = 0; c < 3; ++c) px[i * 4 + c] = static_cast<float>(half_value(bits[i * 3 + c]));
    px[i * 4 + 3] = 1;
  }
  auto source = testing::linear_picture(w, h, px);
  auto r = Readback::create(context(), w, h, CaptureFormat::Bgra);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->pack(*pipeline, source.texture, 0, 0));
  auto frames = r->wait(10s);
  ASSERT_EQ(frames.size(), 1u);
  auto d = frames[0].data();
  int wrong = 0;
  for (std::uint32_t i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) {
      const int want = exact_code(half_value(bits[i * 3 + c]));
      const int got = d[i * 4 + 2 - c];  // bytes are B, G, R
      if (got != want && ++wrong <= 10)
        ADD_FAILURE() << "half 0x" << std::hex << bits[i * 3 + c] << std::dec << " channel " << c
                      << ": " << got << " want " << want;
    }
  EXPECT_EQ(wrong, 0);
  // The halves reach every code, so no code escapes the check.
  std::vector<bool> seen(256);
  for (std::size_t i = 0; i < d.size(); ++i)
    if (i % 4 != 3) seen[d[i]] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

}  // namespace
}  // namespace qv::engine::gpu
