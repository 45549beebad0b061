// The VMX binding against the stand-in codec: the size checks before any library call, the
// arguments of each call, an encode and decode round trip, and the error texts.

#include "qv/omt/vmx.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "qv/omt/testing/standin_env.hpp"

using qv::omt::vmx::Codec;
using qv::omt::vmx::Plane;
using qv::records::ReplayQuality;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A failed ASSERT in SetUp keeps the test body from running, so no test goes on without the
// library. The call log is emptied last, so a test sees only the calls it causes itself.
class Vmx : public ::testing::Test {
 protected:
  const qv::omt::testing::StandinEnv& env = qv::omt::testing::standin_env();
  void SetUp() override {
    ASSERT_TRUE(qv::omt::vmx::available());
    env.take_calls();
  }
};

TEST_F(Vmx, ProfileColourSpaceAndSizeAsOneValue) {
  for (auto [quality, profile] :
       {std::pair{ReplayQuality::High, 99}, std::pair{ReplayQuality::Standard, 66}}) {
    auto codec = Codec::create(1920, 1080, quality);
    ASSERT_TRUE(codec) << codec.error();
    // The size travels as one 64-bit value with the height in the upper half and the width in the
    // lower: 0x438 is 1080 and 0x780 is 1920. Swapped halves would still compile, so the exact
    // digits are checked.
    EXPECT_THAT(env.take_calls(),
                HasSubstr("VMX_Create size=0x0000043800000780 width=1920 height=1080 profile=" +
                          std::to_string(profile) + " colour=709"));
  }
}

TEST_F(Vmx, NV12PlaneSizes) {
  auto codec = Codec::create(1920, 1080, ReplayQuality::Standard);
  ASSERT_TRUE(codec) << codec.error();
  // The chroma plane has 540 rows: 539 full strides and a last row of 1920 bytes, 1 036 800 in
  // all.
  const std::size_t y_len = 2'073'600, uv_len = 1920 * 539 + 1920;
  std::vector<std::uint8_t> y(y_len, 100), uv(uv_len, 128);
  struct Row {
    std::size_t y, uv;
    bool ok;
  };
  // Each plane is one byte short in turn, so neither check can hide behind the other. Only the
  // stated length shrinks; the vectors keep their full size.
  for (auto [yl, uvl, ok] :
       {Row{y_len, uv_len, true}, Row{y_len - 1, uv_len, false}, Row{y_len, uv_len - 1, false}}) {
    SCOPED_TRACE(::testing::Message() << "y=" << yl << " uv=" << uvl);
    // Drops the VMX_Create call and the calls of the row before; either would break the check that
    // a refused row logs no VMX_ call.
    env.take_calls();
    auto r = codec->encode({y.data(), yl, 1920}, {uv.data(), uvl, 1920});
    const auto calls = env.take_calls();
    if (ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_GT(r->size(), 0u);
      EXPECT_THAT(calls, HasSubstr("VMX_EncodeNV12 y_stride=1920 uv_stride=1920 interlaced=0"));
      // 8 294 400 is 1920 × 1080 × 4, the output buffer's length.
      EXPECT_THAT(calls, HasSubstr("VMX_SaveTo length=8294400"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "VMX: NV12 planes too small");
      EXPECT_THAT(calls, Not(HasSubstr("VMX_")));
    }
  }
}

TEST_F(Vmx, UyvyDestinationSizes) {
  auto codec = Codec::create(1920, 1080, ReplayQuality::Standard);
  ASSERT_TRUE(codec) << codec.error();
  std::vector<std::uint8_t> y(1920 * 1080, 90), uv(1920 * 540, 128);
  auto frame = codec->encode({y.data(), y.size(), 1920}, {uv.data(), uv.size(), 1920});
  ASSERT_TRUE(frame) << frame.error();
  const std::vector<std::uint8_t> encoded(frame->begin(), frame->end());
  std::vector<std::uint8_t> dst(3840 * 1080);
  // UYVY takes two bytes a pixel, so a row needs 3840. A stride of 3839 gives a product of 4 146
  // 120, which fits the buffer; only comparing the stride with the row width refuses it.
  struct Row {
    std::size_t length;
    std::uint32_t stride;
    bool ok;
  };
  // 3 977 292 × 1 080 wraps in 32 bits to 1 071 104, below the buffer: only a 64-bit
  // product refuses it.
  for (auto [length, stride, ok] :
       {Row{3840 * 1080, 3840, true}, Row{3840 * 1080 - 1, 3840, false},
        Row{3840 * 1080, 3839, false}, Row{3840 * 1080, 3'977'292, false}}) {
    SCOPED_TRACE(::testing::Message() << "length=" << length << " stride=" << stride);
    env.take_calls();
    auto r = codec->decode(encoded, dst.data(), length, stride);
    const auto calls = env.take_calls();
    if (ok) {
      EXPECT_TRUE(r) << r.error();
      EXPECT_THAT(calls, HasSubstr("VMX_DecodeUYVY stride=3840"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "VMX: UYVY buffer too small");
      EXPECT_THAT(calls, Not(HasSubstr("VMX_")));
    }
  }
}

// Peak signal-to-noise ratio in dB for 8-bit samples: an error of 1 in every sample gives about
// 48.1. Identical inputs return 99 instead of dividing by zero. `a` must not be empty and `b` must
// be at least as long.
double psnr(const std::vector<int>& a, const std::vector<int>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A test picture through encode and decode: the luma and chroma come back close to what went
// in, the finer profile closer still.
TEST_F(Vmx, RoundTripKeepsThePicture) {
  constexpr std::uint32_t w = 640, h = 360;
  std::vector<std::uint8_t> y(w * h), uv(w * h / 2);
  // The sum peaks at 149 + 40 + 28 = 217, so the remainder by 220 never wraps and luma stays
  // within 16 to 233.
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c)
      // A ramp, a checkerboard and fine texture that the coarser profile loses more of.
      y[r * w + c] = static_cast<std::uint8_t>(
          16 + (c * 150 / w + ((r / 40 + c / 40) % 2) * 40 + (r * 31 + c * 17) % 29) % 220);
  // Chroma is two smooth ramps, the first byte of each pair rising from 64 to 191 across the
  // picture and the second falling from 192 to 65 down it.
  for (std::uint32_t r = 0; r < h / 2; ++r)
    for (std::uint32_t c = 0; c < w / 2; ++c) {
      uv[r * w + 2 * c] = static_cast<std::uint8_t>(64 + c * 128 / (w / 2));
      uv[r * w + 2 * c + 1] = static_cast<std::uint8_t>(192 - r * 128 / (h / 2));
    }
  // Standard must run before High: each pass has to beat the luma figure of the one before, and
  // zero lets the first through.
  double previous = 0;
  // Luma PSNR at least 32 dB (Standard) and 38 dB (High); chroma at least 45 dB.
  for (auto [quality, floor] :
       {std::pair{ReplayQuality::Standard, 32.0}, std::pair{ReplayQuality::High, 38.0}}) {
    auto codec = Codec::create(w, h, quality);
    ASSERT_TRUE(codec) << codec.error();
    // A codec encodes picture after picture (a replay recorder's every frame): the second one
    // is the one checked.
    auto frame = codec->encode({y.data(), y.size(), w}, {uv.data(), uv.size(), w});
    ASSERT_TRUE(frame) << frame.error();
    frame = codec->encode({y.data(), y.size(), w}, {uv.data(), uv.size(), w});
    ASSERT_TRUE(frame) << frame.error();
    std::vector<std::uint8_t> out(w * 2 * h);
    auto r = codec->decode(*frame, out.data(), out.size(), w * 2);
    ASSERT_TRUE(r) << r.error();
    std::vector<int> luma_in, luma_out, chroma_in, chroma_out;
    for (std::uint32_t row = 0; row < h; ++row)
      for (std::uint32_t c = 0; c < w; c += 2) {
        // Four UYVY bytes cover two pixels, chroma at 0 and 2, luma at 1 and 3; column 2 therefore
        // starts at byte 4.
        const auto* px = &out[row * w * 2 + c * 2];
        luma_in.insert(luma_in.end(), {y[row * w + c], y[row * w + c + 1]});
        luma_out.insert(luma_out.end(), {px[1], px[3]});
        // NV12 has one chroma row for two picture rows, so output rows 0 and 1 are both compared
        // with chroma row 0.
        chroma_in.insert(chroma_in.end(), {uv[(row / 2) * w + c], uv[(row / 2) * w + c + 1]});
        chroma_out.insert(chroma_out.end(), {px[0], px[2]});
      }
    const double luma = psnr(luma_in, luma_out), chroma = psnr(chroma_in, chroma_out);
    EXPECT_GT(luma, floor);
    EXPECT_GT(chroma, 45.0);
    EXPECT_GT(luma, previous);
    previous = luma;
  }
}

TEST_F(Vmx, Refusals) {
  auto codec = Codec::create(64, 32, ReplayQuality::High);
  ASSERT_TRUE(codec) << codec.error();
  // Large enough for 64 × 32 at a stride of 128, so the refusal comes from the junk bytes and not
  // from the size check.
  std::vector<std::uint8_t> dst(128 * 32);
  const std::vector<std::uint8_t> junk(100, 7);
  auto r = codec->decode(junk, dst.data(), dst.size(), 128);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("VMX: not a VMX frame ("));

  // Forgets the 64 × 32 codec's VMX_Create, which would otherwise fail the check below.
  env.take_calls();
  // width × height × 4 is 2^32: the output buffer's length would not fit its 32-bit argument.
  auto huge = Codec::create(65536, 16384, ReplayQuality::High);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "VMX: 65536\u00d716384 is too large");
  EXPECT_THAT(env.take_calls(), Not(HasSubstr("VMX_Create")));

  ::setenv("QV_OMT_STANDIN_REFUSE", "vmx", 1);
  // The variable is unset before the asserts, because a failing ASSERT returns at once and would
  // leave it set for later tests in the process.
  auto refused = Codec::create(1920, 1080, ReplayQuality::High);
  ::unsetenv("QV_OMT_STANDIN_REFUSE");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "VMX_Create failed for 1920\u00d71080");
}

}  // namespace
