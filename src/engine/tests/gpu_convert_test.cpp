#include <epoxy/gl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <expected>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/staging.hpp"
#include "gpu/gl/convert.hpp"
#include "gpu/gl/gl.hpp"
#include "gpu/gl/gl_workers.hpp"
#include "qv/platform/log.hpp"
#include "support/convert_reference.hpp"
#include "support/gpu_fixture.hpp"

namespace qv::engine::gpu {
namespace {

using common::PixelFormat;
using common::SourceFrame;

// RGBA16F holds about three decimal digits; the GPU computes in single precision.
constexpr double kTolerance = 2e-3;

TEST(ConvertLayout, PlaneSizesAndNeededBytes) {
  auto nv12 = plane_layout(PixelFormat::Nv12, 1920, 1080);
  ASSERT_EQ(nv12.count, 2u);
  EXPECT_EQ(plane_bytes_needed(nv12.planes[0], 1920), 2073600u);
  EXPECT_EQ(plane_bytes_needed(nv12.planes[1], 1920), 1036800u);
  auto odd = plane_layout(PixelFormat::Nv12, 1921, 1081);
  EXPECT_EQ(odd.planes[1].width, 961u);
  EXPECT_EQ(odd.planes[1].height, 541u);
  auto uyvy = plane_layout(PixelFormat::Uyvy, 1280, 720);
  ASSERT_EQ(uyvy.count, 1u);
  EXPECT_EQ(uyvy.planes[0].width, 640u);
  EXPECT_EQ(uyvy.planes[0].bytes_per_texel, 4u);
  EXPECT_EQ(plane_bytes_needed(uyvy.planes[0], 2560), 1843200u);
  EXPECT_EQ(plane_layout(PixelFormat::I420, 7, 5).count, 3u);
  EXPECT_EQ(plane_layout(PixelFormat::Yuy2, 7, 5).planes[0].width, 4u);
}

TEST(ConvertParamsTest, RangeRowChangesWithRangeAndMatrixRowsWithMatrix) {
  SourceFrame f;
  f.width = 4;
  f.height = 2;
  f.format = PixelFormat::I420;
  f.strides = {4, 2, 2};
  f.colour = {common::ColourRange::Limited, common::ColourMatrix::Bt709};
  auto limited = convert_params(f);
  f.colour.range = common::ColourRange::Full;
  auto full = convert_params(f);
  EXPECT_EQ(limited.m0, full.m0);
  EXPECT_EQ(limited.m1, full.m1);
  EXPECT_EQ(limited.m2, full.m2);
  EXPECT_NE(limited.range, full.range);
  EXPECT_FLOAT_EQ(limited.range[1], 255.0f / 219.0f);
  EXPECT_FLOAT_EQ(full.range[2], 128.0f / 255.0f);
  EXPECT_NEAR(full.m0[2], 1.5748f, 1e-6);  // BT.709 Cr to R
  EXPECT_EQ(full.format, 2u);
  EXPECT_EQ(full.strides, (std::array<std::uint32_t, 4>{4, 2, 2, 0}));
  f.premultiplied = true;
  f.colour.transfer = common::ColourTransfer::Power24;
  EXPECT_EQ(convert_params(f).transfer, 0x101u);
  f.colour.transfer = common::ColourTransfer::Linear;
  EXPECT_EQ(convert_params(f).transfer, 0x102u);  // the shader's numbers
  f.colour.matrix = common::ColourMatrix::Bt601;
  EXPECT_NEAR(convert_params(f).m0[2], 1.402f, 1e-6);
}

// The CPU path's picture of a frame as floats, rows `extra` bytes longer than the picture's.
std::expected<std::vector<float>, std::string> cpu_picture(const SourceFrame& frame,
                                                           std::size_t extra = 0) {
  const std::size_t stride = half_rgba_row_bytes(frame.width) + extra;
  std::vector<std::uint16_t> halves(stride / 2 * frame.height + 4, 0x7E00);
  auto r = convert_on_cpu(frame, reinterpret_cast<std::byte*>(halves.data()), stride);
  if (!r) return std::unexpected(r.error());
  std::vector<float> out;
  for (std::uint32_t y = 0; y < frame.height; ++y)
    for (std::uint32_t i = 0; i < frame.width * 4; ++i)
      out.push_back(static_cast<float>(std::bit_cast<_Float16>(halves[y * stride / 2 + i])));
  return out;
}

double worst_difference(const std::vector<float>& got, const SourceFrame& frame) {
  auto want = testing::reference_convert(frame);
  EXPECT_EQ(got.size(), want.size());
  double worst = 0;
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    double d = std::abs(got[i] - want[i]) / (1.0 + std::abs(want[i]));
    worst = std::max(worst, d);
  }
  return worst;
}

// The CPU path against the reference, with the same tolerance as the GPU's; its rows may lie
// further apart than the picture's width.
double cpu_difference(const SourceFrame& frame, std::size_t extra = 0) {
  auto got = cpu_picture(frame, extra);
  EXPECT_TRUE(got) << got.error();
  return got ? worst_difference(*got, frame) : 1.0;
}

// The fastest rows on this CPU against the portable ones, texel by texel: each half the same or
// a step of the half float away (the fitted curve against the table), alpha the same. Rows on
// a 64-byte boundary take the streamed stores, others the masked ones; widths that are not a
// multiple of the sixteen-pixel block end in a part block.
TEST(ConvertOnCpu, TheFastestRowsKeepThePortableRowsTexels) {
  struct Case {
    PixelFormat format;
    std::uint32_t w, h;
    std::size_t misalign;  // bytes the picture starts past a 64-byte boundary
  };
  const Case cases[] = {
      {PixelFormat::Nv12, 1920, 24, 0}, {PixelFormat::Nv12, 37, 23, 8},
      {PixelFormat::I420, 1920, 9, 8},  {PixelFormat::I420, 1, 1, 0},
      {PixelFormat::Uyvy, 1280, 8, 0},  {PixelFormat::Yuy2, 33, 5, 0},
      {PixelFormat::Nv12, 18, 4, 0},    {PixelFormat::Nv12, 48, 6, 0},
      {PixelFormat::I420, 50, 4, 8},
  };
  std::uint32_t seed = 11;
  for (const Case& c : cases)
    for (unsigned full = 0; full < 2; ++full)
      for (unsigned matrix = 0; matrix < 3; ++matrix)
        for (unsigned transfer = 0; transfer < 3; ++transfer) {
          const auto frame = testing::random_frame(
              c.format, c.w, c.h, testing::colour_codes(full, matrix, transfer), false, seed++);
          const std::size_t stride = half_rgba_row_bytes(c.w);
          const std::size_t halves = stride / 2 * c.h;
          std::vector<std::uint16_t> portable(halves, 0x7E00), fastest(halves + 64, 0x7E00);
          auto* base = reinterpret_cast<std::byte*>(fastest.data());
          const auto start = (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64 + c.misalign;
          ASSERT_TRUE(convert_on_cpu(frame, reinterpret_cast<std::byte*>(portable.data()), stride,
                                     CpuRows::Portable));
          ASSERT_TRUE(convert_on_cpu(frame, base + start, stride, CpuRows::Fastest));
          const auto* got = reinterpret_cast<const std::uint16_t*>(base + start);
          const auto what =
              fmt::format("{} {}x{} full {} matrix {} transfer {}", common::to_string(c.format),
                          c.w, c.h, full, matrix, transfer);
          double worst = 0;  // the difference in units of what is allowed
          for (std::size_t i = 0; i < halves; ++i) {
            const auto value = [](std::uint16_t h) {
              return static_cast<double>(std::bit_cast<_Float16>(h));
            };
            const double want = value(portable[i]), d = std::abs(value(got[i]) - want);
            // One half-float step (at most 2^-10 of the value) and one of the table's 1/65535
            // steps (the matrix's last bit may move a value across one); alpha exactly.
            const double allowed = i % 4 == 3 ? 1e-30 : want / 1024.0 + 1.0 / 65535.0;
            // A texel left unwritten (NaN) is the worst of all.
            worst = std::isnan(d) ? HUGE_VAL : std::max(worst, d / allowed);
          }
          EXPECT_LE(worst, 1.0) << what;
          EXPECT_EQ(got[halves], 0x7E00) << "written past the picture: " << what;
        }
}

// A reduced picture's texel is the mean of the 2 x 2 full-size texels in the middle of its block
// (clamped to the picture at a part block), within a half-float step; a band of reduced rows is
// those rows of the whole reduced picture.
TEST(ConvertOnCpu, AReducedPictureIsTheMeanOfTheMiddleTexelsOfEachBlock) {
  struct Case {
    PixelFormat format;
    std::uint32_t w, h;
    unsigned factor;
  };
  const Case cases[] = {{PixelFormat::Nv12, 64, 24, 4},
                        {PixelFormat::I420, 37, 23, 2},
                        {PixelFormat::Uyvy, 30, 9, 4},
                        {PixelFormat::Bgra8, 5, 3, 4},
                        {PixelFormat::Nv12, 1, 1, 4},
                        {PixelFormat::Rgba8, 2, 1, 2},
                        // Windows of 32 pixels and a rest: the middles of blocks apart.
                        {PixelFormat::Nv12, 77, 10, 4},
                        {PixelFormat::I420, 96, 8, 4},
                        {PixelFormat::Yuy2, 70, 6, 4},
                        {PixelFormat::Uyvy, 32, 4, 4},
                        // By 2, rows whose last block has no sample after it, and one that has.
                        {PixelFormat::Nv12, 48, 6, 2},
                        {PixelFormat::I420, 64, 4, 2},
                        {PixelFormat::Nv12, 50, 4, 2},
                        // 8-bit RGB: only each block's middle pair is converted, the last
                        // block's clamped at an odd width.
                        {PixelFormat::Bgra8, 77, 10, 4},
                        {PixelFormat::Rgba8, 37, 9, 2},
                        {PixelFormat::Bgra8, 6, 5, 4}};
  const auto value = [](std::uint16_t h) { return static_cast<float>(std::bit_cast<_Float16>(h)); };
  for (const Case& c : cases)
    for (const CpuRows rows : {CpuRows::Fastest, CpuRows::Portable}) {
      const auto frame =
          testing::random_frame(c.format, c.w, c.h, testing::colour_codes(1, 0, 0), false, 9);
      const auto what = fmt::format("{} {}x{} by {} {}", common::to_string(c.format), c.w, c.h,
                                    c.factor, rows == CpuRows::Fastest ? "fastest" : "portable");
      const std::size_t stride = half_rgba_row_bytes(c.w);
      std::vector<std::uint16_t> full(stride / 2 * c.h);
      ASSERT_TRUE(convert_on_cpu(frame, reinterpret_cast<std::byte*>(full.data()), stride, rows));
      const std::uint32_t rw = reduced_size(c.w, c.factor), rh = reduced_size(c.h, c.factor);
      ASSERT_EQ(rw, (c.w + c.factor - 1) / c.factor) << what;
      const std::size_t rstride = half_rgba_row_bytes(rw);
      std::vector<std::uint16_t> whole(rstride / 2 * rh + 4, 0x7E00), banded(whole);
      ASSERT_TRUE(convert_reduced_rows_on_cpu(
          frame, c.factor, 0, rh, reinterpret_cast<std::byte*>(whole.data()), rstride, rows));
      EXPECT_EQ(whole[rstride / 2 * rh], 0x7E00) << "written past the picture: " << what;
      const auto middle = [&](std::uint32_t block, std::uint32_t size, unsigned k) {
        return std::min(block * c.factor + c.factor / 2 - 1 + k, size - 1);
      };
      double worst = 0;
      for (std::uint32_t y = 0; y < rh; ++y)
        for (std::uint32_t x = 0; x < rw; ++x)
          for (unsigned ch = 0; ch < 4; ++ch) {
            double sum = 0;
            for (unsigned dy = 0; dy < 2; ++dy)
              for (unsigned dx = 0; dx < 2; ++dx)
                sum += value(full[middle(y, c.h, dy) * stride / 2 + middle(x, c.w, dx) * 4 + ch]);
            const double want = sum / 4, got = value(whole[y * rstride / 2 + x * 4 + ch]);
            const double d = std::abs(got - want) / (std::abs(want) / 1024.0 + 1e-7);
            // A texel left unwritten (NaN) is the worst of all.
            worst = std::isnan(d) ? HUGE_VAL : std::max(worst, d);
          }
      EXPECT_LE(worst, 1.0) << what;
      for (std::uint32_t y = 0; y < rh; y += 2)
        ASSERT_TRUE(convert_reduced_rows_on_cpu(
            frame, c.factor, y, y + 2, reinterpret_cast<std::byte*>(banded.data()) + y * rstride,
            rstride, rows));
      EXPECT_EQ(whole, banded) << what;
    }
}

// Every case runs on both paths: the conversion pass, and the CPU's conversion uploaded from
// staging memory.
// A band of rows converted on its own is those rows of the whole frame, byte for byte, in every
// layout and with either row loops.
TEST(ConvertOnCpu, BandsOfRowsAreTheWholeFramesRows) {
  struct Case {
    PixelFormat format;
    std::uint32_t w, h;
  };
  for (const Case c : {Case{PixelFormat::Nv12, 64, 23}, Case{PixelFormat::I420, 37, 9},
                       Case{PixelFormat::Uyvy, 40, 7}, Case{PixelFormat::Bgra8, 17, 5}}) {
    const auto frame =
        testing::random_frame(c.format, c.w, c.h, testing::colour_codes(0, 1, 0), false, 5);
    const std::size_t stride = half_rgba_row_bytes(c.w);
    for (const CpuRows rows : {CpuRows::Fastest, CpuRows::Portable}) {
      std::vector<std::byte> whole(stride * c.h), banded(stride * c.h);
      ASSERT_TRUE(convert_on_cpu(frame, whole.data(), stride, rows));
      for (std::uint32_t y = 0; y < c.h; y += 3)
        ASSERT_TRUE(convert_rows_on_cpu(frame, y, y + 3, banded.data() + y * stride, stride, rows));
      EXPECT_EQ(whole, banded) << common::to_string(c.format) << " rows "
                               << (rows == CpuRows::Fastest ? "fastest" : "portable");
    }
  }
}

class Convert : public testing::GpuTest, public ::testing::WithParamInterface<ConversionPath> {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto c = Converter::create(GetParam());
    ASSERT_TRUE(c) << c.error();
    converter.emplace(std::move(*c));
  }
  bool on_gpu() const { return GetParam() == ConversionPath::Gpu; }

  // Compares the slot's picture with the reference; returns the largest difference.
  double difference(const InputTexture& slot, const SourceFrame& frame) {
    return worst_difference(testing::read_rgba(slot.target), frame);
  }

  std::optional<Converter> converter;
};

const PixelFormat kFormats[] = {PixelFormat::Rgba8, PixelFormat::Bgra8, PixelFormat::Nv12,
                                PixelFormat::I420,  PixelFormat::Uyvy,  PixelFormat::Yuy2};

TEST_P(Convert, EveryLayoutRangeMatrixAndTransferMatchesTheReference) {
  struct Size {
    std::uint32_t w, h;
  };
  std::uint32_t seed = 1;
  for (PixelFormat format : kFormats) {
    const bool rgb = format == PixelFormat::Rgba8 || format == PixelFormat::Bgra8;
    for (Size size : {Size{13, 7}, Size{16, 8}, Size{1, 1}})
      for (std::uint8_t full = 0; full < 2; ++full)
        for (std::uint8_t matrix = 0; matrix < 3; ++matrix)
          for (std::uint8_t transfer = 0; transfer < 3; ++transfer)
            for (bool premultiplied : {false, true}) {
              if (!rgb && premultiplied) continue;
              // The range and matrix are not read for RGB: one pass of them is enough.
              if (rgb && (full != 0 || matrix != 0) && !(full == 1 && matrix == 2)) continue;
              auto frame = testing::random_frame(format, size.w, size.h,
                                                 testing::colour_codes(full, matrix, transfer),
                                                 premultiplied, seed++);
              std::optional<InputTexture> slot;
              auto r = converter->convert(slot, frame, 1);
              ASSERT_TRUE(r.converted);
              const auto what = fmt::format(
                  "{} {}x{} full {} matrix {} transfer {} premultiplied {}",
                  common::to_string(format), size.w, size.h, full, matrix, transfer, premultiplied);
              EXPECT_LE(difference(*slot, frame), kTolerance) << what;
              EXPECT_LE(cpu_difference(frame, size.w % 3 * 8), kTolerance) << "CPU " << what;
            }
  }
}

TEST_P(Convert, EdgeValues) {
  // Limited range: luma 16 is black, 235 white, chroma 128 neutral; codes beyond clamp.
  auto frame =
      testing::random_frame(PixelFormat::I420, 4, 2, testing::colour_codes(0, 1, 2), false, 7);
  auto* planes = const_cast<common::Planes*>(frame.planes());
  auto y = planes->plane(0), cb = planes->plane(1), cr = planes->plane(2);
  const std::uint8_t lumas[8] = {16, 235, 0, 255, 16, 235, 0, 255};
  std::copy(lumas, lumas + 8, const_cast<std::uint8_t*>(y.data()));
  std::fill(const_cast<std::uint8_t*>(cb.data()), const_cast<std::uint8_t*>(cb.data()) + 2, 128);
  std::fill(const_cast<std::uint8_t*>(cr.data()), const_cast<std::uint8_t*>(cr.data()) + 2, 128);
  std::optional<InputTexture> slot;
  ASSERT_TRUE(converter->convert(slot, frame, 1).converted);
  auto cpu = cpu_picture(frame);
  ASSERT_TRUE(cpu) << cpu.error();
  for (const auto& px : {testing::read_rgba(slot->target), *cpu}) {
    const float want[4] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[i * 4 + c], want[i], 1e-3) << i;
    for (float v : px) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  }

  // Premultiplied with alpha 0 is transparent black, whatever the colour bytes.
  SourceFrame clear =
      testing::random_frame(PixelFormat::Rgba8, 2, 1, testing::colour_codes(1, 1, 0), true, 3);
  auto* bytes = const_cast<std::uint8_t*>(clear.planes()->plane(0).data());
  const std::uint8_t texels[8] = {200, 100, 50, 0, 255, 255, 255, 0};
  std::copy(texels, texels + 8, bytes);
  std::optional<InputTexture> s2;
  ASSERT_TRUE(converter->convert(s2, clear, 1).converted);
  for (float v : testing::read_rgba(s2->target)) EXPECT_EQ(v, 0.0f);
  auto cpu_clear = cpu_picture(clear);
  ASSERT_TRUE(cpu_clear) << cpu_clear.error();
  for (float v : *cpu_clear) EXPECT_EQ(v, 0.0f);
}

TEST_P(Convert, StridesBeyondTheRowAndOfAnyByteCount) {
  for (PixelFormat format : kFormats)
    for (std::uint32_t extra : {64u, 3u, 1u}) {
      auto frame =
          testing::random_frame(format, 11, 5, testing::colour_codes(1, 1, 0), false, extra, extra);
      std::optional<InputTexture> slot;
      ASSERT_TRUE(converter->convert(slot, frame, 1).converted);
      EXPECT_LE(difference(*slot, frame), kTolerance)
          << common::to_string(format) << " extra stride " << extra;
      EXPECT_LE(cpu_difference(frame), kTolerance)
          << "CPU " << common::to_string(format) << " extra stride " << extra;
    }
}

TEST_P(Convert, SlotIsKeptForTheSameFrameShapeAndRebuiltOnAnyChange) {
  std::optional<InputTexture> slot;
  auto a = testing::random_frame(PixelFormat::Nv12, 8, 4, testing::colour_codes(0, 1, 0), false, 1);
  auto r1 = converter->convert(slot, a, 1);
  EXPECT_TRUE(r1.rebuilt && r1.converted);
  GLuint target = slot->target.texture.id();
  auto r2 = converter->convert(
      slot,
      testing::random_frame(PixelFormat::Nv12, 8, 4, testing::colour_codes(1, 2, 1), false, 2), 2);
  EXPECT_FALSE(r2.rebuilt);
  EXPECT_TRUE(r2.converted);
  EXPECT_EQ(slot->target.texture.id(), target);

  auto i420 =
      testing::random_frame(PixelFormat::I420, 8, 4, testing::colour_codes(0, 1, 0), false, 3);
  auto r3 = converter->convert(slot, i420, 3);
  // The CPU path's slot holds only the picture, which depends on the size alone.
  EXPECT_EQ(r3.rebuilt, on_gpu());
  EXPECT_EQ(slot->plane_count, on_gpu() ? 3u : 0u);
  EXPECT_LE(difference(*slot, i420), kTolerance);
  EXPECT_TRUE(
      converter->convert(slot, testing::random_frame(PixelFormat::I420, 8, 6, {}, false, 4), 4)
          .rebuilt);
}

TEST_P(Convert, ShortPlanesWrongStridesAndEmptyFramesAreRefused) {
  std::optional<InputTexture> slot;
  auto good =
      testing::random_frame(PixelFormat::Nv12, 8, 4, testing::colour_codes(0, 1, 0), false, 1);
  ASSERT_TRUE(converter->convert(slot, good, 1).converted);
  auto before = testing::read_rgba(slot->target);

  // Chroma plane one byte short.
  {
    auto planes = good.planes();
    std::array<std::vector<std::uint8_t>, 3> copy;
    for (unsigned p = 0; p < 2; ++p)
      copy[p].assign(planes->plane(p).begin(), planes->plane(p).end());
    copy[1].pop_back();
    SourceFrame shorter = good;
    shorter.pixels = SourceFrame::PlanesPtr(std::make_shared<common::OwnedPlanes>(copy));
    qv::log::Capture capture;
    auto r = converter->convert(slot, shorter, 2);
    EXPECT_FALSE(r.rebuilt);
    EXPECT_FALSE(r.converted);
    EXPECT_TRUE(capture.contains("frame plane too small; skipping frame plane=1 len=15 needed=16"));
    EXPECT_EQ(cpu_picture(shorter).error(),
              "frame plane too small; skipping frame plane=1 len=15 needed=16");
    EXPECT_EQ(testing::read_rgba(slot->target), before) << "the previous picture stays";
  }
  // A stride shorter than a row would make rows overlap.
  {
    SourceFrame overlap = good;
    overlap.strides[0] = 7;
    qv::log::Capture capture;
    EXPECT_FALSE(converter->convert(slot, overlap, 3).converted);
    EXPECT_TRUE(capture.contains("frame plane too small; skipping frame plane=0 stride=7 row=8"));
    EXPECT_EQ(cpu_picture(overlap).error(),
              "frame plane too small; skipping frame plane=0 stride=7 row=8");
  }
  // A new slot is still reported when its first frame is refused.
  {
    SourceFrame bigger = testing::random_frame(PixelFormat::Rgba8, 9, 4, {}, false, 5);
    bigger.pixels = SourceFrame::PlanesPtr(std::make_shared<common::OwnedPlanes>(
        std::array<std::vector<std::uint8_t>, 3>{std::vector<std::uint8_t>(10)}));
    qv::log::Capture capture;
    auto r = converter->convert(slot, bigger, 4);
    EXPECT_TRUE(r.rebuilt);
    EXPECT_FALSE(r.converted);
    EXPECT_TRUE(capture.contains("plane=0 len=10 needed=144"));
    for (float v : testing::read_rgba(slot->target)) EXPECT_EQ(v, 0.0f) << "a new, empty target";
  }
  // No pixels at all: refused before any GPU object is made.
  {
    SourceFrame empty = good;
    empty.height = 0;
    qv::log::Capture capture;
    std::optional<InputTexture> none;
    auto r = converter->convert(none, empty, 5);
    EXPECT_FALSE(r.rebuilt || r.converted);
    EXPECT_FALSE(none);
    EXPECT_TRUE(capture.contains("frame has no pixels; skipping frame width=8 height=0"));
    EXPECT_EQ(cpu_picture(empty).error(), "frame has no pixels; skipping frame width=8 height=0");
  }
}

TEST_P(Convert, DmaBufFramesMakeAnEmptySlotAndAreReportedEachTick) {
  SourceFrame f;
  f.width = 8;
  f.height = 4;
  f.format = PixelFormat::Nv12;
  f.strides = {8, 8, 0};
  auto d = std::make_shared<common::DmaBuf>();
  d->size = 48;
  d->offsets = {0, 32, 0};
  f.pixels = SourceFrame::DmaBufPtr(d);
  std::optional<InputTexture> slot;
  qv::log::Capture capture;
  auto r1 = converter->convert(slot, f, 1);
  EXPECT_TRUE(r1.rebuilt);
  EXPECT_FALSE(r1.converted);
  EXPECT_TRUE(slot->dmabuf);
  EXPECT_EQ(slot->plane_count, 0u);
  auto r2 = converter->convert(slot, f, 2);
  EXPECT_FALSE(r2.rebuilt || r2.converted);
  EXPECT_EQ(capture.count("DMA-BUF frame but import is unavailable on this device"), 2u);
  for (float v : testing::read_rgba(slot->target)) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(convert_params(f).offsets, (std::array<std::uint32_t, 4>{0, 32, 0, 0}));
}

// Imported frame buffers are read in place by the conversion pass: the GPU path alone.
class ConvertPass : public Convert {};

TEST_P(ConvertPass, FromOneLinearBufferTheSameAsFromPlanes) {
  for (PixelFormat format : {PixelFormat::Nv12, PixelFormat::I420})
    for (std::uint8_t full = 0; full < 2; ++full) {
      auto frame = testing::random_frame(format, 13, 7, testing::colour_codes(full, 1, 0), false,
                                         40 + full, 5);
      auto linear = testing::linear_copy(frame);
      Buffer buffer = make_buffer(linear.bytes.size(), GL_DYNAMIC_STORAGE_BIT, "test:dmabuf");
      glNamedBufferSubData(buffer.id(), 0, static_cast<GLsizeiptr>(linear.bytes.size()),
                           linear.bytes.data());
      std::optional<InputTexture> slot;
      ASSERT_TRUE(converter->convert(slot, frame, 1).converted);  // makes the slot
      const float clear[4] = {0, 0, 0, 0};
      glClearNamedFramebufferfv(slot->target.framebuffer.id(), GL_COLOR, 0, clear);
      auto params = convert_params(frame);
      for (int p = 0; p < 3; ++p) params.offsets[p] = static_cast<std::uint32_t>(linear.offsets[p]);
      converter->convert_buffer(*slot, params, buffer);
      EXPECT_LE(difference(*slot, frame), kTolerance) << common::to_string(format);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Convert,
                         ::testing::Values(ConversionPath::Gpu, ConversionPath::Cpu),
                         [](const auto& info) {
                           return info.param == ConversionPath::Gpu ? "Gpu" : "Cpu";
                         });
INSTANTIATE_TEST_SUITE_P(Gpu, ConvertPass, ::testing::Values(ConversionPath::Gpu));

// The hand-off of the CPU path: a producer converts frames into the input's staging ring, and the
// render thread uploads them.
class Staging : public testing::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto c = Converter::create(ConversionPath::Cpu);
    ASSERT_TRUE(c) << c.error();
    converter.emplace(std::move(*c));
  }
  SourceFrame frame(std::uint32_t seed, std::uint32_t w = 13, std::uint32_t h = 7) {
    return testing::random_frame(PixelFormat::Nv12, w, h, testing::colour_codes(0, 1, 0), false,
                                 seed);
  }
  // Waits until the GPU has finished what was uploaded, then frees the slots of those uploads.
  void finish_uploads() {
    converter->end_tick();
    Fence::insert().wait(std::chrono::seconds(10));
    converter->end_tick();
  }
  // `count` frames from seed 10 on, each staged by its producer as it comes.
  std::vector<SourceFrame> staged_frames(unsigned count) {
    std::vector<SourceFrame> out;
    for (unsigned i = 0; i < count; ++i) {
      out.push_back(frame(10 + i));
      stage.prepare(out.back(), nullptr);
      EXPECT_TRUE(out.back().prepared) << "frame " << i;
    }
    return out;
  }
  std::optional<Converter> converter;
  InputStage stage;
};

TEST_F(Staging, FramesAfterTheFirstAreConvertedByTheirProducerAndUploaded) {
  auto first = frame(1);
  stage.prepare(first, nullptr);
  EXPECT_FALSE(first.prepared) << "no ring yet: the render thread converts the first frame";
  std::optional<InputTexture> slot;
  ASSERT_TRUE(converter->convert(slot, first, 1, &stage).converted);
  EXPECT_LE(worst_difference(testing::read_rgba(slot->target), first), kTolerance);

  for (std::uint32_t seed = 2; seed < 12; ++seed) {
    auto next = frame(seed);
    stage.prepare(next, nullptr);
    ASSERT_TRUE(next.prepared) << "frame " << seed << " staged by its producer";
    ASSERT_TRUE(converter->convert(slot, next, seed, &stage).converted);
    EXPECT_LE(worst_difference(testing::read_rgba(slot->target), next), kTolerance) << seed;
    converter->end_tick();
  }
}

// A graphic that stands still (frames of the same bytes, in the same planes or in new ones) is
// converted once: its frames share the staged picture while anything holds it. A changed byte,
// or a picture nothing holds any more, is converted afresh; camera frames are never compared.
TEST_F(Staging, AStillGraphicIsConvertedOnceAndAChangedOneAgain) {
  const auto graphic = [](std::uint32_t seed) {
    return testing::random_frame(PixelFormat::Rgba8, 13, 7, testing::colour_codes(1, 1, 0), true,
                                 seed, 12);
  };
  // New planes of the frame's bytes, with one byte changed if asked.
  const auto copy_of = [](const SourceFrame& f, std::optional<std::size_t> flip = {}) {
    auto c = f;
    const auto bytes = f.planes()->plane(0);
    std::vector<std::uint8_t> own(bytes.begin(), bytes.end());
    if (flip) own[*flip] ^= 0x40;
    c.pixels = SourceFrame::PlanesPtr(std::make_shared<const common::OwnedPlanes>(
        std::array<std::vector<std::uint8_t>, 3>{std::move(own), {}, {}}));
    return c;
  };
  std::optional<InputTexture> slot;
  auto first = graphic(1);
  ASSERT_TRUE(converter->convert(slot, first, 1, &stage).converted);
  auto staged = graphic(1);
  stage.prepare(staged, nullptr);
  ASSERT_TRUE(staged.prepared);
  const auto staged_before = stage.staged();

  struct Case {
    SourceFrame frame;
    bool shared;
    const char* why;
  };
  // A byte of a pixel in the middle row.
  auto changed = copy_of(staged, std::size_t{3} * staged.strides[0] + 4 * 6 + 1);
  auto camera = frame(5);
  std::vector<Case> cases;
  cases.push_back({staged, true, "the same planes again"});
  cases.push_back({copy_of(staged), true, "new planes of the same bytes"});
  cases.push_back({std::move(changed), false, "one byte changed"});
  for (auto& c : cases) {
    c.frame.prepared.reset();
    c.frame.sequence += 1;
    stage.prepare(c.frame, nullptr);
    ASSERT_TRUE(c.frame.prepared) << c.why;
    EXPECT_EQ(c.frame.prepared == staged.prepared, c.shared) << c.why;
    ASSERT_TRUE(converter->convert(slot, c.frame, 2, &stage).converted) << c.why;
    EXPECT_LE(worst_difference(testing::read_rgba(slot->target), c.frame), kTolerance) << c.why;
    finish_uploads();
  }
  EXPECT_EQ(stage.staged(), staged_before + cases.size()) << "a shared picture counts as staged";

  // The changed frame is the still one now; once nothing holds its picture, its slot is
  // another's and the same bytes are converted again.
  auto again = copy_of(cases.back().frame);
  again.prepared.reset();
  const void* held = cases.back().frame.prepared.get();
  cases.clear();
  staged = SourceFrame{};
  slot.reset();
  finish_uploads();
  stage.prepare(again, nullptr);
  ASSERT_TRUE(again.prepared);
  EXPECT_NE(again.prepared.get(), held);
  ASSERT_TRUE(converter->convert(slot, again, 3, &stage).converted);
  EXPECT_LE(worst_difference(testing::read_rgba(slot->target), again), kTolerance);

  // Camera frames (Y'CbCr) are never compared: new planes are converted even of the same bytes.
  // A frame sent again in the same planes (the bars) is the same picture.
  finish_uploads();
  std::optional<InputTexture> camera_slot;
  ASSERT_TRUE(converter->convert(camera_slot, camera, 4, &stage).converted);
  auto one = camera, two = camera;
  stage.prepare(one, nullptr);
  stage.prepare(two, nullptr);
  ASSERT_TRUE(one.prepared && two.prepared);
  EXPECT_EQ(one.prepared, two.prepared) << "the same planes again";
  auto bytes = camera;
  bytes.pixels = SourceFrame::PlanesPtr(
      std::make_shared<const common::OwnedPlanes>(std::array<std::vector<std::uint8_t>, 3>{
          std::vector<std::uint8_t>(camera.planes()->plane(0).begin(),
                                    camera.planes()->plane(0).end()),
          std::vector<std::uint8_t>(camera.planes()->plane(1).begin(),
                                    camera.planes()->plane(1).end()),
          {}}));
  stage.prepare(bytes, nullptr);
  ASSERT_TRUE(bytes.prepared);
  EXPECT_NE(bytes.prepared, one.prepared) << "new planes of the same bytes";
  ASSERT_TRUE(converter->convert(camera_slot, bytes, 5, &stage).converted);
  EXPECT_LE(worst_difference(testing::read_rgba(camera_slot->target), camera), kTolerance);
}

TEST_F(Staging, ANewFrameTakesTheSlotOfTheOldestWaitingOneAndUploadsHoldTheirsUntilDone) {
  auto first = frame(1);
  std::optional<InputTexture> slot;
  ASSERT_TRUE(converter->convert(slot, first, 1, &stage).converted);
  auto ring = stage.ring_for(13, 7);
  auto queued = staged_frames(InputStage::kSlots);
  // The render thread's own slot holds a picture it converted itself.
  const auto own = ring->acquire_any();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->slot, InputStage::kSlots);
  // Every slot is held: the newest frame takes the oldest waiting one's.
  auto newest = frame(20);
  stage.prepare(newest, nullptr);
  ASSERT_TRUE(newest.prepared);
  EXPECT_EQ(staged_picture(newest)->lease.slot, staged_picture(queued.front())->lease.slot);
  // The frame that lost its slot still shows itself: the render thread converts it again, into
  // its own slot once the picture there has gone.
  ring->release(*own);
  ASSERT_TRUE(converter->convert(slot, queued.front(), 2, &stage).converted);
  EXPECT_LE(worst_difference(testing::read_rgba(slot->target), queued.front()), kTolerance);
  ASSERT_TRUE(converter->convert(slot, newest, 3, &stage).converted);
  EXPECT_LE(worst_difference(testing::read_rgba(slot->target), newest), kTolerance);

  // Slots being uploaded from are never taken: later frames all share the one that is left.
  ASSERT_TRUE(converter->convert(slot, queued[1], 4, &stage).converted);
  const auto uploading = {staged_picture(newest)->lease.slot,
                          staged_picture(queued[1])->lease.slot};
  for (std::uint32_t seed = 30; seed < 34; ++seed) {
    auto f = frame(seed);
    stage.prepare(f, nullptr);
    ASSERT_TRUE(f.prepared);
    for (unsigned busy : uploading) EXPECT_NE(staged_picture(f)->lease.slot, busy);
  }
  // Once their uploads have finished and their frames are gone, those slots are free again.
  queued.clear();
  newest = frame(40);
  finish_uploads();
  std::vector<SourceFrame> later;
  for (unsigned i = 0; i < InputStage::kSlots; ++i) {
    later.push_back(frame(41 + i));
    stage.prepare(later.back(), nullptr);
    ASSERT_TRUE(later.back().prepared);
  }
  std::set<unsigned> slots;
  for (const auto& f : later) slots.insert(staged_picture(f)->lease.slot);
  EXPECT_EQ(slots.size(), InputStage::kSlots) << "every producer slot in use, none taken";
}

// A loop a little late finds one frame more waiting than the producer slots hold: that one is
// staged into the render thread's slot while it is free, and every frame before it keeps its
// own, rather than the next one shown losing its slot and being converted within a tick.
TEST_F(Staging, AFrameMoreThanTheProducerSlotsHoldTakesTheRenderThreadsFreeSlot) {
  auto first = frame(1);
  std::optional<InputTexture> slot;
  ASSERT_TRUE(converter->convert(slot, first, 1, &stage).converted);
  auto ring = stage.ring_for(13, 7);
  const auto queued = staged_frames(InputStage::kSlots + 1);
  ASSERT_TRUE(queued.back().prepared);
  EXPECT_EQ(staged_picture(queued.back())->lease.slot, InputStage::kSlots);
  for (const auto& f : queued) EXPECT_TRUE(ring->claim(staged_picture(f)->lease));
  for (std::uint64_t n = 0; n < queued.size(); ++n) {
    ASSERT_TRUE(converter->convert(slot, queued[n], 2 + n, &stage).converted);
    EXPECT_LE(worst_difference(testing::read_rgba(slot->target), queued[n]), kTolerance) << n;
  }
  EXPECT_EQ(converter->slot_lost_here(), 0u);
}

// Half-float RGBA rows in memory as floats.
std::vector<float> floats_of(const std::byte* rows, std::size_t stride, std::uint32_t w,
                             std::uint32_t h) {
  std::vector<float> out;
  out.reserve(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const _Float16*>(rows + y * stride);
    for (std::uint32_t i = 0; i < w * 4; ++i) out.push_back(static_cast<float>(row[i]));
  }
  return out;
}

// With helper threads, a tick's conversions of frames no producer staged are done at the flush,
// several inputs at once, into staging memory of their own as their producers would have. Every
// picture stays in its staging memory, which its copy in memory is (or is made from at the
// flush), until `fill` puts it into its texture; the slot holds the memory until it lets it go.
TEST_F(Staging, HelperThreadsConvertUnstagedFramesByTheFlushAndEveryTextureWaitsForItsFill) {
  auto workers = GlWorkers::start(context(), 3);
  ASSERT_TRUE(workers);
  EXPECT_EQ(workers->threads(), 3u);
  // The software rasteriser locks a share group's textures for every copy: the workers upload
  // from share groups of their own.
  if (context().software()) {
    EXPECT_TRUE(workers->separate());
  }
  auto c = Converter::create(ConversionPath::Cpu, workers.get());
  ASSERT_TRUE(c) << c.error();
  constexpr int kInputs = 5;
  std::array<InputStage, kInputs> stages;
  std::array<std::optional<InputTexture>, kInputs> slots;
  for (std::uint32_t tick = 1; tick <= 3; ++tick) {
    std::vector<SourceFrame> frames;
    for (int i = 0; i < kInputs; ++i) {
      const std::uint32_t w = 13 + static_cast<std::uint32_t>(i);
      frames.push_back(frame(100 * tick + static_cast<std::uint32_t>(i), w, 7));
      // From the second tick on the even inputs' producers stage their frames.
      if (i % 2 == 0) stages[i].prepare(frames.back(), nullptr);
      ASSERT_TRUE(c->convert(slots[i], frames.back(), tick, &stages[i], 1, 1).converted);
    }
    c->flush();
    for (int i = 0; i < kInputs; ++i) {
      auto& slot = *slots[i];
      const auto at = fmt::format("input {} tick {}", i, tick);
      ASSERT_TRUE(slot.copy) << at;
      EXPECT_LE(
          worst_difference(floats_of(slot.copy->data, slot.copy->stride, slot.width, 7), frames[i]),
          kTolerance)
          << at << ": the copy";
      EXPECT_EQ(slot.copy->data, slot.staged_pixels) << at << ": the copy is the staged rows";
      EXPECT_TRUE(slot.unfilled) << at;
      ASSERT_NE(slot.staged_pixels, nullptr) << at;
      EXPECT_LE(worst_difference(
                    floats_of(slot.staged_pixels, half_rgba_row_bytes(slot.width), slot.width, 7),
                    frames[i]),
                kTolerance)
          << at << ": the staged rows";
      EXPECT_GT(worst_difference(testing::read_rgba(slot.target), frames[i]), kTolerance)
          << at << ": the texture still shows the last tick's picture";
      c->fill(slot);
      EXPECT_FALSE(slot.unfilled) << at;
      EXPECT_LE(worst_difference(testing::read_rgba(slot.target), frames[i]), kTolerance) << at;
    }
    c->end_tick();
  }
  // The first tick's frames and the odd inputs' after it were converted by the render thread.
  EXPECT_EQ(c->converted_here(), kInputs + 2u * 2u);
  // The slot alone holds its staged rows (and so their slot of the ring) once the frame is gone.
  const std::weak_ptr<const void> rows = slots[0]->staged;
  EXPECT_FALSE(rows.expired());
  slots[0]->release_staged();
  EXPECT_TRUE(rows.expired()) << "back to the producer";
}

// Graphics frames are mostly clear: rows of an RGB frame whose bytes are all zero are cleared, not
// converted, and come out as the conversion makes them, at every reduction, colour and alpha,
// whole or a band at a time, and as the producer stages them. A row with one byte set, or only
// its padding set, is converted or cleared as its picture needs.
TEST(StagingRows, AGraphicsFramesClearRowsComeOutAsTheirConversion) {
  for (const auto format : {PixelFormat::Rgba8, PixelFormat::Bgra8})
    for (const unsigned range : {0u, 1u})
      for (const unsigned transfer : {0u, 1u, 2u})
        for (const bool premultiplied : {false, true})
          for (const unsigned factor : {1u, 2u, 4u}) {
            SCOPED_TRACE(fmt::format("{} range {} transfer {} premultiplied {} factor {}",
                                     common::to_string(format), range, transfer, premultiplied,
                                     factor));
            constexpr std::uint32_t w = 37, h = 23;
            const auto random =
                testing::random_frame(format, w, h, testing::colour_codes(range, 1, transfer),
                                      premultiplied, range * 7 + transfer + factor, 5);
            auto bytes = random.planes()->plane(0);
            std::vector<std::uint8_t> plane(bytes.begin(), bytes.end());
            const std::size_t stride = random.strides[0];
            // Clear rows at the top, a lone one, a run across reduced blocks, the last; one
            // clear row with a byte set, one with only its padding set.
            for (const std::uint32_t y : {0u, 1u, 2u, 3u, 9u, 12u, 13u, 14u, 15u, 16u, 22u})
              std::fill_n(plane.begin() + static_cast<std::ptrdiff_t>(y * stride), w * 4, 0);
            plane[14 * stride + 4 * 20 + 1] = 1;
            for (std::uint32_t y : {5u, 6u, 7u, 8u}) {
              std::fill_n(plane.begin() + static_cast<std::ptrdiff_t>(y * stride), w * 4, 0);
              plane[y * stride + w * 4 + 2] = 0xEE;
            }
            SourceFrame frame = random;
            frame.pixels = SourceFrame::PlanesPtr(std::make_shared<common::OwnedPlanes>(
                std::array<std::vector<std::uint8_t>, 3>{std::move(plane), {}, {}}));
            const std::uint32_t rw = reduced_size(w, factor), rh = reduced_size(h, factor);
            const std::size_t row = half_rgba_row_bytes(rw);
            std::vector<std::byte> want(row * rh), got(row * rh, std::byte{0x5A});
            ASSERT_TRUE(convert_reduced_rows_on_cpu(frame, factor, 0, rh, want.data(), row));
            ASSERT_TRUE(convert_frame_rows(frame, factor, 0, rh, got.data(), row));
            EXPECT_EQ(got, want) << "whole";
            std::fill(got.begin(), got.end(), std::byte{0x5A});
            for (std::uint32_t y = 0; y < rh; y += 3)
              ASSERT_TRUE(convert_frame_rows(frame, factor, y, std::min(rh, y + 3),
                                             got.data() + y * row, row));
            EXPECT_EQ(got, want) << "in bands";

            InputStage stage;
            stage.set_reduction(factor);
            const auto ring = stage.ring_for(rw, rh, factor > 1);
            SourceFrame staged = frame;
            stage.prepare(staged, nullptr);
            ASSERT_TRUE(staged.prepared);
            const auto* picture = staged_picture(staged);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), ring->data(picture->lease.slot)))
                << "staged";
          }
}

// A camera or a graphic larger than the house scaled by the vector rows is the portable rows'
// bytes: odd planes, padded and odd strides, scales near 1, of 1.5 and past the vector rows'
// window, and planes of all 0 or all 255.
TEST(StagingScale, TheVectorRowsMakeThePortableRowsBytes) {
  struct Case {
    std::uint32_t w, h, ow, oh, extra_stride;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720, 0}, {1296, 729, 1280, 720, 3}, {99, 33, 66, 22, 0},
      {75, 45, 50, 30, 7},        {330, 110, 66, 22, 1},     {3840, 2160, 1280, 720, 64},
      {35, 21, 10, 6, 0},         {67, 67, 2, 2, 5},
  };
  std::uint32_t seed = 3;
  for (const auto format : {PixelFormat::Nv12, PixelFormat::I420, PixelFormat::Bgra8})
    for (const Case& c : cases)
      for (const int fill : {-1, 0, 255}) {
        SCOPED_TRACE(fmt::format("{} {}x{} to {}x{} stride +{} fill {}", common::to_string(format),
                                 c.w, c.h, c.ow, c.oh, c.extra_stride, fill));
        SourceFrame frame =
            testing::random_frame(format, c.w, c.h, testing::colour_codes(0, 1, 1),
                                  format == PixelFormat::Bgra8, seed++, c.extra_stride);
        if (fill >= 0) {
          std::array<std::vector<std::uint8_t>, 3> planes;
          for (unsigned p = 0; p < 3; ++p)
            planes[p].assign(frame.planes()->plane(p).size(), static_cast<std::uint8_t>(fill));
          frame.pixels =
              SourceFrame::PlanesPtr(std::make_shared<common::OwnedPlanes>(std::move(planes)));
        }
        const auto portable = scale_to_house(frame, c.ow, c.oh, CpuRows::Portable);
        const auto fastest = scale_to_house(frame, c.ow, c.oh, CpuRows::Fastest);
        ASSERT_TRUE(portable && fastest);
        ASSERT_EQ(fastest->strides, portable->strides);
        ASSERT_EQ(fastest->width, c.ow);
        for (unsigned p = 0; p < 3; ++p) {
          const auto a = portable->planes()->plane(p), b = fastest->planes()->plane(p);
          ASSERT_EQ(a.size(), b.size()) << "plane " << p;
          const auto off = std::mismatch(a.begin(), a.end(), b.begin());
          EXPECT_TRUE(off.first == a.end())
              << "plane " << p << " differs first at byte " << (off.first - a.begin()) << ": "
              << int{*off.first} << " against " << int{*off.second};
          if (fill >= 0) {
            EXPECT_TRUE(std::all_of(b.begin(), b.end(),
                                    [&](std::uint8_t v) {
                                      return v == fill || v == 0;  // the rows' padding is 0
                                    }))
                << "plane " << p;
          }
        }
      }
}

// A reduced input's producer stages reduced pictures into a ring of their own, beside the
// full-size one; the slot's reduced target holds them, and a full-size conversion after them
// goes back to the full target without a staged picture of the wrong size.
TEST_F(Staging, AReducedInputIsStagedIntoItsOwnRingAndConvertedBackInFull) {
  std::optional<InputTexture> slot;
  auto first = frame(1, 64, 32);
  ASSERT_TRUE(converter->convert(slot, first, 1, &stage, 4).converted);
  EXPECT_EQ(slot->factor, 4u);
  ASSERT_EQ(slot->reduced.width, 16u);
  ASSERT_EQ(slot->reduced.height, 8u);
  EXPECT_EQ(&slot->picture(), &slot->reduced);
  const auto reduced_picture = [](const SourceFrame& f) {
    std::vector<std::uint16_t> halves(16 * 8 * 4);
    EXPECT_TRUE(convert_reduced_rows_on_cpu(f, 4, 0, 8, reinterpret_cast<std::byte*>(halves.data()),
                                            half_rgba_row_bytes(16)));
    std::vector<float> out;
    for (auto h : halves) out.push_back(static_cast<float>(std::bit_cast<_Float16>(h)));
    return out;
  };
  const auto near = [](const std::vector<float>& a, const std::vector<float>& b) {
    double worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      worst = std::max(worst, std::abs(double{a[i]} - b[i]));
    return a.size() == b.size() && worst <= 1e-6;
  };
  EXPECT_TRUE(near(testing::read_rgba(slot->reduced), reduced_picture(first)));

  stage.set_reduction(4);
  auto next = frame(2, 64, 32);
  stage.prepare(next, nullptr);
  ASSERT_TRUE(next.prepared) << "staged reduced by its producer";
  EXPECT_EQ(staged_picture(next)->ring->width(), 16u);
  ASSERT_TRUE(converter->convert(slot, next, 2, &stage, 4).converted);
  EXPECT_TRUE(near(testing::read_rgba(slot->reduced), reduced_picture(next)));

  // Shown in full again before the producer heard of it: its reduced staging is passed over.
  auto shown = frame(3, 64, 32);
  stage.prepare(shown, nullptr);
  ASSERT_TRUE(shown.prepared);
  ASSERT_TRUE(converter->convert(slot, shown, 3, &stage, 1).converted);
  EXPECT_EQ(slot->factor, 1u);
  EXPECT_EQ(&slot->picture(), &slot->target);
  EXPECT_LE(worst_difference(testing::read_rgba(slot->target), shown), kTolerance);
  stage.set_reduction(1);
  auto after = frame(4, 64, 32);
  stage.prepare(after, nullptr);
  ASSERT_TRUE(after.prepared);
  EXPECT_EQ(staged_picture(after)->ring->width(), 64u) << "the full-size ring";
  converter->end_tick();
}

// The frame's rows in full as the producers stage them, and those rows reduced by `factor` as
// the loop reduces a copy (1: the rows themselves).
std::pair<std::vector<std::byte>, std::vector<std::byte>> full_and_copy(const SourceFrame& frame,
                                                                        unsigned factor) {
  const std::uint32_t w = frame.width, h = frame.height;
  const std::size_t stride = half_rgba_row_bytes(w);
  std::vector<std::byte> full(stride * h);
  EXPECT_TRUE(convert_frame_rows(frame, 1, 0, h, full.data(), stride));
  if (factor == 1) return {full, full};
  const std::uint32_t ch = reduced_size(h, factor);
  const std::size_t copy_stride = half_rgba_row_bytes(reduced_size(w, factor));
  std::vector<std::byte> copy(copy_stride * ch);
  for (std::uint32_t j = 0; j < ch; ++j) {
    const std::uint32_t r0 = std::min(j * factor + factor / 2 - 1, h - 1);
    const std::uint32_t r1 = std::min(j * factor + factor / 2, h - 1);
    reduce_half_row(reinterpret_cast<const std::uint16_t*>(full.data() + r0 * stride),
                    reinterpret_cast<const std::uint16_t*>(full.data() + r1 * stride), w, factor,
                    reinterpret_cast<std::uint16_t*>(copy.data() + j * copy_stride));
  }
  return {std::move(full), std::move(copy)};
}

// A full picture's copy reduced by 2 or 4 is made by its producer as it stages the picture: the
// staged rows are the frame's conversion and the copy their reduction as the loop makes it, byte
// for byte, at odd sizes and in every layout. The converter takes that copy as the picture's
// own; a copy of another factor, or none asked for, is made by the loop as before.
TEST_F(Staging, AFullPicturesCopyIsMadeByItsProducerAsTheLoopWouldReduceIt) {
  for (const auto format : {PixelFormat::Nv12, PixelFormat::Uyvy, PixelFormat::Rgba8})
    for (const auto& [w, h] : {std::pair{37u, 23u}, std::pair{64u, 30u}, std::pair{5u, 3u}})
      for (const unsigned factor : {2u, 4u}) {
        SCOPED_TRACE(fmt::format("{} {}x{} by {}", common::to_string(format), w, h, factor));
        const auto frame = testing::random_frame(format, w, h, testing::colour_codes(0, 1, 0),
                                                 false, w * h + factor);
        const auto [full, copy] = full_and_copy(frame, factor);
        InputStage producer;
        producer.set_copy(factor);
        const auto ring = producer.ring_for(w, h);
        auto staged = frame;
        producer.prepare(staged, nullptr);
        ASSERT_TRUE(staged.prepared);
        const auto* picture = staged_picture(staged);
        ASSERT_EQ(picture->copy_factor, factor);
        EXPECT_TRUE(std::equal(full.begin(), full.end(), ring->data(picture->lease.slot)))
            << "the staged rows";
        EXPECT_EQ(ring->copy_stride(factor), half_rgba_row_bytes(reduced_size(w, factor)));
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), ring->copy_data(picture->lease.slot)))
            << "the copy";
      }

  auto workers = GlWorkers::start(context(), 2);
  ASSERT_TRUE(workers);
  auto c = Converter::create(ConversionPath::Cpu, workers.get());
  ASSERT_TRUE(c) << c.error();
  constexpr std::uint32_t w = 64, h = 32;
  std::optional<InputTexture> slot;
  auto first = frame(1, w, h);
  ASSERT_TRUE(c->convert(slot, first, 1, &stage, 1, 4).converted);
  c->flush();
  std::uint32_t seed = 2;
  for (const unsigned asked : {4u, 2u, 1u, 0u})
    for (const unsigned made : {4u, 2u, 0u}) {
      SCOPED_TRACE(fmt::format("a copy by {} asked, the producer's by {}", asked, made));
      stage.set_copy(made);
      auto next = frame(seed, w, h);
      stage.prepare(next, nullptr);
      ASSERT_TRUE(next.prepared);
      const auto* picture = staged_picture(next);
      EXPECT_EQ(picture->copy_factor, made);
      ASSERT_TRUE(c->convert(slot, next, seed++, &stage, 1, asked).converted);
      c->flush();
      if (asked == 0) {
        EXPECT_FALSE(slot->copied);
        c->end_tick();
        continue;
      }
      ASSERT_TRUE(slot->copy);
      const std::uint32_t cw = reduced_size(w, asked), ch = reduced_size(h, asked);
      EXPECT_EQ(slot->copy->width, cw);
      EXPECT_EQ(slot->copy->height, ch);
      EXPECT_EQ(slot->copy->data == picture->ring->copy_data(picture->lease.slot),
                asked > 1 && made == asked)
          << "the producer's copy taken";
      const auto want = full_and_copy(next, asked).second;
      const std::size_t row = half_rgba_row_bytes(cw);
      for (std::uint32_t j = 0; j < ch; ++j)
        EXPECT_TRUE(std::equal(want.begin() + j * row, want.begin() + (j + 1) * row,
                               slot->copy->data + j * slot->copy->stride))
            << "row " << j;
      c->end_tick();
    }
}

// A camera whose frames are one background with rows painted over it (FrameBase) has each frame
// staged by converting only the rows that differ from the picture its slot held: every staged
// picture, and its copy or its reduction, is the frame's own conversion byte for byte, whichever
// earlier frame the slot held, with rows painted at the top, at the bottom, in two places or none.
TEST(StagingRows, FramesPaintedOverOneBackgroundAreStagedAsTheirWholeConversion) {
  constexpr std::uint32_t w = 64, h = 48;
  const auto colour = testing::colour_codes(0, 1, 0);
  const auto background = testing::random_frame(PixelFormat::Nv12, w, h, colour, false, 5);
  using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const auto painted = [&](std::uint32_t k, const Spans& rows) {
    const auto paint = testing::random_frame(PixelFormat::Nv12, w, h, colour, false, 100 + k);
    common::CpuImage image;
    image.width = w;
    image.height = h;
    image.format = PixelFormat::Nv12;
    image.colour = background.colour;
    image.strides = background.strides;
    for (std::size_t p = 0; p < 2; ++p) {
      const auto from = background.planes()->plane(p);
      image.planes[p].assign(from.begin(), from.end());
    }
    for (const auto& [a, b] : rows) {
      const auto copy_rows = [&](std::size_t p, std::uint32_t r0, std::uint32_t r1) {
        const std::size_t stride = background.strides[p];
        const auto src = paint.planes()->plane(p);
        std::copy(src.begin() + r0 * stride, src.begin() + r1 * stride,
                  image.planes[p].begin() + r0 * stride);
      };
      copy_rows(0, a, b);
      copy_rows(1, a / 2, b / 2);
    }
    auto frame = SourceFrame::from_cpu(std::move(image), 0, k);
    auto base = std::make_shared<common::FrameBase>();
    base->id = 7;
    base->rows = rows;
    frame.base = std::move(base);
    return frame;
  };
  const std::vector<Spans> paints = {{{10, 20}},         {{12, 22}}, {}, {{0, 4}},  {{44, 48}},
                                     {{2, 6}, {30, 40}}, {{30, 34}}, {}, {{20, 22}}};
  for (const auto& [factor, copy] : {std::pair{1u, 0u}, std::pair{1u, 2u}, std::pair{4u, 0u}}) {
    SCOPED_TRACE(fmt::format("reduced by {}, a copy by {}", factor, copy));
    InputStage producer;
    producer.set_reduction(factor);
    producer.set_copy(copy);
    const std::uint32_t rw = reduced_size(w, factor), rh = reduced_size(h, factor);
    const auto ring = producer.ring_for(rw, rh, factor > 1);
    std::vector<SourceFrame> held;  // the last two staged frames keep their slots
    for (std::uint32_t k = 0; k < 3 * paints.size(); ++k) {
      SCOPED_TRACE(fmt::format("frame {}", k));
      auto frame = painted(k, paints[k % paints.size()]);
      producer.prepare(frame, nullptr);
      ASSERT_TRUE(frame.prepared);
      const auto* picture = staged_picture(frame);
      const std::byte* got = ring->data(picture->lease.slot);
      if (factor == 1) {
        const auto [full, reduced] = full_and_copy(frame, copy == 0 ? 1 : copy);
        ASSERT_TRUE(std::equal(full.begin(), full.end(), got)) << "the staged rows";
        ASSERT_EQ(picture->copy_factor, copy);
        if (copy != 0) {
          ASSERT_TRUE(
              std::equal(reduced.begin(), reduced.end(), ring->copy_data(picture->lease.slot)))
              << "the copy";
        }
      } else {
        const std::size_t stride = half_rgba_row_bytes(rw);
        std::vector<std::byte> want(stride * rh);
        ASSERT_TRUE(convert_frame_rows(frame, factor, 0, rh, want.data(), stride));
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got)) << "the reduced rows";
      }
      held.push_back(std::move(frame));
      if (held.size() > 2) held.erase(held.begin());
    }
  }
}

// A batch's bands are taken in turn from one count: with one worker held in its first band
// until every other band is done, the others draw the rest, and what the held one keeps back
// is a thin band of the rows. Bands cover the rows in order, NV12's from even rows.
TEST_F(Staging, ABatchsBandsAreSharedSoThatAHeldWorkerKeepsBackOneThinBand) {
  auto workers = GlWorkers::start(context(), 3);
  ASSERT_TRUE(workers);
  ASSERT_EQ(workers->threads(), 3u);
  for (const std::uint32_t rows : {1080u, 720u, 37u, 1u}) {
    for (const bool even : {false, true}) {
      const auto bands = workers->bands(rows, even);
      ASSERT_GE(bands.count, 1u);
      std::uint32_t at = 0;
      for (std::size_t i = 0; i < bands.count; ++i) {
        EXPECT_EQ(bands.first(i), at) << rows << " rows, band " << i;
        EXPECT_LE(bands.first(i), bands.end(i));
        if (even) {
          EXPECT_EQ(bands.first(i) % 2, 0u) << rows << " rows, band " << i;
        }
        at = bands.end(i);
      }
      EXPECT_EQ(at, rows);
    }
  }
  const auto bands = workers->bands(1080);
  EXPECT_GE(bands.count, 4u * workers->threads());
  EXPECT_LE(bands.end(0) - bands.first(0), 1080u / (4u * workers->threads()) + 1);
  std::mutex m;
  std::condition_variable others_done;
  std::size_t done = 0;
  std::map<std::thread::id, std::size_t> by_thread;
  std::thread::id held;
  auto job = [&](std::size_t i) {
    std::unique_lock lock(m);
    ++by_thread[std::this_thread::get_id()];
    if (i == 0) {
      held = std::this_thread::get_id();
      others_done.wait(lock, [&] { return done == bands.count - 1; });
    } else if (++done == bands.count - 1) {
      others_done.notify_all();
    }
  };
  workers->run(bands.count, job);
  std::size_t total = 0;
  for (const auto& [id, n] : by_thread) total += n;
  EXPECT_EQ(total, bands.count);
  EXPECT_EQ(by_thread[held], 1u) << "the held worker drew its first band only";
  EXPECT_GE(by_thread.size(), 2u);
}

// Posts run in the background in the order posted, after their fence, and never hold up a
// batch: one held by a job that waits keeps the posts after it unfinished, while batches go on
// beside it on the other workers.
TEST_F(Staging, PostsFinishInOrderAndBatchesGoOnBesideThem) {
  auto workers = GlWorkers::start(context(), 3);
  ASSERT_TRUE(workers);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  const auto drawn = Fence::insert();
  const auto held = workers->post(
      1,
      [&](std::size_t) {
        released.wait();
        ++ran;
      },
      &drawn);
  const auto after = workers->post(4, [&](std::size_t) { ++ran; });
  EXPECT_GT(after, held);
  for (int b = 0; b < 3; ++b) {
    std::atomic<int> done{0};
    auto job = [&](std::size_t) { ++done; };
    workers->run(6, job);
    EXPECT_EQ(done.load(), 6) << "batch " << b;
  }
  EXPECT_LT(workers->posts_done(), held) << "the held post has not finished";
  release.set_value();
  workers->wait_post(after);
  EXPECT_EQ(workers->posts_done(), after);
  EXPECT_EQ(ran.load(), 5);
  const auto empty = workers->post(0, [](std::size_t) {});
  EXPECT_EQ(workers->posts_done(), empty) << "a post of no jobs behind none finishes at once";
}

// A post that begins after another (a multiview's packs after its drawing) starts none of its
// jobs before that one has finished, though workers are free and batches go on.
TEST_F(Staging, APostAfterAnotherBeginsOnlyOnceThatOneHasFinished) {
  auto workers = GlWorkers::start(context(), 3);
  ASSERT_TRUE(workers);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto first = workers->post(2, [&](std::size_t i) {
    if (i == 0) released.wait();
  });
  std::atomic<int> ran{0}, early{0};
  const auto second = workers->post(
      4,
      [&](std::size_t) {
        if (workers->posts_done() < first) ++early;
        ++ran;
      },
      nullptr, first);
  for (int b = 0; b < 3; ++b) {
    std::atomic<int> done{0};
    auto job = [&](std::size_t) { ++done; };
    workers->run(6, job);
    EXPECT_EQ(done.load(), 6) << "batch " << b;
  }
  EXPECT_EQ(ran.load(), 0) << "jobs began before the post they follow finished";
  release.set_value();
  workers->wait_post(second);
  EXPECT_EQ(ran.load(), 4);
  EXPECT_EQ(early.load(), 0);
}

TEST_F(Staging, NothingIsStagedForAnUnwantedInputOrAFrameOfAnotherSize) {
  std::optional<InputTexture> slot;
  ASSERT_TRUE(converter->convert(slot, frame(1), 1, &stage).converted);
  stage.set_wanted(false);
  auto unwanted = frame(2);
  stage.prepare(unwanted, nullptr);
  EXPECT_FALSE(unwanted.prepared);
  stage.set_wanted(true);
  auto bigger = frame(3, 16, 8);
  stage.prepare(bigger, nullptr);
  EXPECT_FALSE(bigger.prepared);
  // The render thread converts it and makes a ring of the new size for the frames after it.
  ASSERT_TRUE(converter->convert(slot, bigger, 2, &stage).converted);
  EXPECT_LE(worst_difference(testing::read_rgba(slot->target), bigger), kTolerance);
  auto next = frame(4, 16, 8);
  stage.prepare(next, nullptr);
  EXPECT_TRUE(next.prepared);
}

// The loop tells the producer where its next picks fall; a frame is staged only when one may take
// it, its successor not due and there (staged) by then.
TEST_F(Staging, OnlyAFrameThatAPickMayTakeIsStaged) {
  std::optional<InputTexture> slot;
  ASSERT_TRUE(converter->convert(slot, frame(1), 1, &stage).converted);
  // The source runs at 20 ms a frame, one frame a case; its stagings take next to nothing here,
  // and each pick comes 20 ms after the frame time it takes (the input's delay).
  constexpr common::MediaTime ms = 1'000'000;
  struct Case {
    common::MediaTime next, after;  // the picks as the loop tells them, in ms
    bool staged;
    const char* why;
  };
  const Case cases[] = {
      {1000, 1020, true, "900: the first frame, no rate known yet"},
      {1000, 1020, false, "920: the 940 ms frame is due and there at the pick"},
      {1000, 1020, false, "940"},
      {1000, 1020, false, "960"},
      {1000, 1020, false, "980: its successor is due at the pick, and there by then"},
      {1000, 1020, true, "1000: due at the pick; its successor not"},
      {1000, 1020, true, "1020: too late for the next pick, due at the one after"},
      {1000, 1200, false, "1040: behind, too late for the next, passed over at the one after"},
      {1000, 1200, false, "1060"},
      {1000, 1200, false, "1080"},
      {1000, 1200, false, "1100"},
      {1000, 1200, false, "1120"},
      {1000, 1200, false, "1140"},
      {1000, 1200, false, "1160"},
      {1000, 1200, false, "1180"},
      {1000, 1200, true, "1200: due at the pick after; its successor not"},
      {0, 0, true, "1220: nothing told, every frame"},
  };
  common::MediaTime at = 900 * ms;
  for (const auto& c : cases) {
    stage.set_next_pick(c.next * ms, c.after * ms, std::chrono::milliseconds(20));
    auto f = frame(static_cast<std::uint32_t>(at / ms));
    f.media_time = at;
    stage.prepare(f, nullptr);
    EXPECT_EQ(f.prepared != nullptr, c.staged) << c.why;
    at += 20 * ms;
  }
  EXPECT_EQ(stage.staged(), 5u);
}

// Planes that cannot be read (a broken source): the render thread meets and contains that fault.
struct UnreadablePlanes final : common::Planes {
  std::span<const std::uint8_t> plane(std::size_t) const override {
    throw std::runtime_error("frame planes unreadable");
  }
};

TEST_F(Staging, AFrameWhoseMemoryCannotBeReadIsLeftAsItIsAndItsProducerGoesOn) {
  std::optional<InputTexture> slot;
  ASSERT_TRUE(converter->convert(slot, frame(1), 1, &stage).converted);
  auto broken = frame(2);
  broken.pixels = SourceFrame::PlanesPtr(std::make_shared<UnreadablePlanes>());
  EXPECT_NO_THROW(stage.prepare(broken, nullptr));
  EXPECT_FALSE(broken.prepared);
  auto next = frame(3);
  stage.prepare(next, nullptr);
  EXPECT_TRUE(next.prepared);
}

TEST_F(Staging, AWaitingProducerGetsTheNextFreedSlotAndStopsWaitingWhenTold) {
  std::optional<InputTexture> slot;
  ASSERT_TRUE(converter->convert(slot, frame(1), 1, &stage).converted);
  auto ring = stage.ring_for(13, 7);
  // Every slot claimed by the render thread, its own too: nothing to take.
  std::vector<UploadRing::Lease> claimed;
  for (unsigned i = 0; i < InputStage::kSlots + 1; ++i) {
    auto lease = ring->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(ring->claim(*lease));
    claimed.push_back(*lease);
  }
  std::atomic<bool> running{true};
  auto waiting = frame(30);
  std::thread producer([&] { stage.prepare(waiting, &running); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ring->release(claimed.back());  // an upload has finished
  producer.join();
  ASSERT_TRUE(waiting.prepared);
  ASSERT_TRUE(ring->claim(staged_picture(waiting)->lease));

  auto given_up = frame(31);
  running.store(false);
  stage.prepare(given_up, &running);
  EXPECT_FALSE(given_up.prepared);
}

}  // namespace
}  // namespace qv::engine::gpu
