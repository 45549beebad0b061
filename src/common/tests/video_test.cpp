#include "qv/common/video.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "qv/common/frame.hpp"

namespace {

using qv::common::Camera;
using qv::common::CameraMove;
using qv::common::ColourDesc;
using qv::common::CpuImage;
using qv::common::PixelFormat;
using qv::common::PixelRect;
using qv::common::Rgb;
using qv::common::SourceFrame;

constexpr std::uint32_t k601Limited = 0, k709Limited = 256, k709Full = 257, k601Full = 1;

TEST(ColourDesc, PacksIntoOneArgumentAndReadsAsText) {
  using qv::common::ColourMatrix;
  using qv::common::ColourRange;
  using qv::common::ColourTransfer;
  constexpr auto lim = ColourRange::Limited, full = ColourRange::Full;
  struct Case {
    ColourDesc desc;
    std::uint32_t packed;
    const char* text;
  };
  const Case cases[] = {
      {{lim, ColourMatrix::Bt601, ColourTransfer::Srgb}, 0, "601/lim"},
      {{lim, ColourMatrix::Bt709, ColourTransfer::Srgb}, 256, "709/lim"},
      {{full, ColourMatrix::Bt709, ColourTransfer::Srgb}, 257, "709/full"},
      {{full, ColourMatrix::Bt2020, ColourTransfer::Linear}, 0x020201, "2020/full"},
      {{lim, ColourMatrix::Bt709, ColourTransfer::Power24}, 0x010100, "709/lim"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.desc.packed(), c.packed) << c.text;
    EXPECT_EQ(ColourDesc::unpack(c.packed), c.desc) << c.text;
    EXPECT_EQ(c.desc.to_string(), c.text);
  }
  // Bits above the transfer byte are not part of the description.
  EXPECT_EQ(ColourDesc::unpack(0xff000101), (ColourDesc{full, ColourMatrix::Bt709}));
  // Codes without a name read as the converter draws them: any range but 0 is full, a matrix
  // past BT.2020 is BT.709, a transfer past 2 is linear.
  EXPECT_EQ(ColourDesc::unpack(0x070907),
            (ColourDesc{full, ColourMatrix::Bt709, ColourTransfer::Linear}));
}

TEST(BlankImage, StridesAndPlaneSizesPerLayout) {
  struct Case {
    PixelFormat format;
    std::uint32_t width, height;
    std::array<std::uint32_t, 3> strides;
    std::array<std::size_t, 3> rows;
  };
  const Case cases[] = {
      {PixelFormat::I420, 1921, 1081, {1984, 1024, 1024}, {1081, 541, 541}},
      {PixelFormat::Nv12, 1921, 1081, {1984, 1984, 0}, {1081, 541, 0}},
      {PixelFormat::Nv12, 64, 2, {64, 64, 0}, {2, 1, 0}},
      {PixelFormat::Rgba8, 17, 3, {128, 0, 0}, {3, 0, 0}},
      {PixelFormat::Bgra8, 16, 1, {64, 0, 0}, {1, 0, 0}},
      {PixelFormat::Uyvy, 1921, 2, {3904, 0, 0}, {2, 0, 0}},
      {PixelFormat::Yuy2, 5, 3, {64, 0, 0}, {3, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto image = SourceFrame::blank(c.width, c.height, c.format, k709Full);
    const auto what = std::string(to_string(c.format)) + " " + std::to_string(c.width);
    EXPECT_EQ(image.width, c.width) << what;
    EXPECT_EQ(image.height, c.height) << what;
    EXPECT_EQ(image.format, c.format) << what;
    EXPECT_EQ(image.colour,
              (ColourDesc{qv::common::ColourRange::Full, qv::common::ColourMatrix::Bt709}))
        << what;
    EXPECT_EQ(image.strides, c.strides) << what;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(image.plane(i).size(), c.strides[i] * c.rows[i]) << what << " plane " << i;
      for (auto b : image.plane(i)) ASSERT_EQ(b, 0) << what << " plane " << i;
    }
    // Past the layout's planes there is nothing to read.
    EXPECT_TRUE(image.plane(image.plane_count()).empty()) << what;
    EXPECT_TRUE(image.plane(7).empty()) << what;
  }
}

// Checks every byte of every plane: `want` gives the painted value of a byte, or -1 for a byte
// that must stay 0.
void expect_planes(
    const CpuImage& image,
    const std::function<int(std::size_t plane, std::size_t row, std::size_t col)>& want,
    const std::string& what) {
  for (std::size_t i = 0; i < image.plane_count(); ++i) {
    const auto bytes = image.plane(i);
    const std::size_t stride = image.strides[i];
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      const int w = want(i, at / stride, at % stride);
      ASSERT_EQ(int{bytes[at]}, w < 0 ? 0 : w)
          << what << " plane " << i << " row " << at / stride << " byte " << at % stride;
    }
  }
}

// A 5 x 3 image painted from (1, 1) with a rectangle running past both edges: pixels 1..4 of
// rows 1..2 are painted.
constexpr PixelRect kPastEdges{1, 1, 10, 10};
bool inside(std::size_t row, std::size_t x) { return row >= 1 && row < 3 && x >= 1 && x < 5; }

TEST(FillRect, RgbLayoutsClampComponentsAndWriteOpaqueAlpha) {
  const Rgb colour{1.5f, -0.25f, 0.5f};  // 255, 0, 128 (127.5 rounds away from zero)
  for (auto format : {PixelFormat::Rgba8, PixelFormat::Bgra8}) {
    auto image = SourceFrame::blank(5, 3, format, k709Full);
    image.fill_rect(kPastEdges, colour);
    const std::array<int, 4> px = format == PixelFormat::Rgba8
                                      ? std::array<int, 4>{255, 0, 128, 255}
                                      : std::array<int, 4>{128, 0, 255, 255};
    expect_planes(
        image,
        [&](std::size_t, std::size_t row, std::size_t col) {
          return inside(row, col / 4) ? px[col % 4] : -1;
        },
        std::string(to_string(format)));
  }
}

TEST(FillRect, PlanarLayoutsSetLumaAndTheChromaSamplesTouched) {
  // Red in BT.709 limited range: Y' 63, Cb' 102, Cr' 240.
  const Rgb red{1, 0, 0};
  for (auto format : {PixelFormat::Nv12, PixelFormat::I420}) {
    auto image = SourceFrame::blank(5, 3, format, k709Limited);
    image.fill_rect(kPastEdges, red);
    // Chroma rows 0..1 and columns 0..2: every chroma sample of the 3 x 2 chroma planes.
    expect_planes(
        image,
        [&](std::size_t plane, std::size_t row, std::size_t col) {
          if (plane == 0) return inside(row, col) ? 63 : -1;
          if (format == PixelFormat::Nv12) return col < 6 ? (col % 2 == 0 ? 102 : 240) : -1;
          return col < 3 ? (plane == 1 ? 102 : 240) : -1;
        },
        std::string(to_string(format)));
  }

  // A rectangle within one chroma row touches only its own chroma samples: pixels 2..3 of row 2
  // of a 6 x 4 image are chroma column 1 of chroma row 1.
  auto image = SourceFrame::blank(6, 4, PixelFormat::I420, k601Full);
  image.fill_rect({2, 2, 2, 1}, {1, 1, 1});
  expect_planes(
      image,
      [&](std::size_t plane, std::size_t row, std::size_t col) {
        if (plane == 0) return row == 2 && (col == 2 || col == 3) ? 255 : -1;
        return row == 1 && col == 1 ? 128 : -1;
      },
      "I420 inner");
}

TEST(FillRect, PackedLayoutsWritePairChromaAndOwnLuma) {
  struct Case {
    PixelFormat format;
    std::uint32_t colour;
    Rgb rgb;
    std::array<int, 4> pair;  // a fully painted pixel pair in memory order
  };
  const Case cases[] = {
      {PixelFormat::Uyvy, k709Limited, {1, 1, 1}, {128, 235, 128, 235}},
      {PixelFormat::Uyvy, k709Limited, {0, 0, 0}, {128, 16, 128, 16}},
      {PixelFormat::Yuy2, k709Limited, {1, 1, 1}, {235, 128, 235, 128}},
      // BT.601 full-range red: Y' 76, Cb' 85, Cr' 255.5 clamped to 255.
      {PixelFormat::Uyvy, k601Full, {1, 0, 0}, {85, 76, 255, 76}},
      {PixelFormat::Yuy2, k601Limited, {0, 1, 0}, {145, 54, 145, 34}},
  };
  for (const auto& c : cases) {
    auto image = SourceFrame::blank(5, 3, c.format, c.colour);
    image.fill_rect(kPastEdges, c.rgb);
    const bool uyvy = c.format == PixelFormat::Uyvy;
    // Pixel 0 of each pair keeps its luma at 0 when unpainted; the pair's chroma is painted as
    // soon as one of its pixels is.
    expect_planes(
        image,
        [&](std::size_t, std::size_t row, std::size_t col) {
          const std::size_t pair = col / 4, k = col % 4;
          const bool is_luma = uyvy ? (k == 1 || k == 3) : (k == 0 || k == 2);
          if (is_luma) return inside(row, pair * 2 + k / 2) ? c.pair[k] : -1;
          return inside(row, pair * 2) || inside(row, pair * 2 + 1) ? c.pair[k] : -1;
        },
        std::string(to_string(c.format)));
  }
}

TEST(FillRect, EmptyOrOutsideRectanglesPaintNothing) {
  const PixelRect rects[] = {
      {5, 0, 3, 3},  // starts at the width
      {9, 1, 1, 1},  // beyond it
      {0, 3, 5, 1},  // starts at the height
      {1, 1, 0, 2},  // no width
      {1, 1, 2, 0},  // no height
  };
  for (auto format :
       {PixelFormat::Rgba8, PixelFormat::Nv12, PixelFormat::I420, PixelFormat::Uyvy}) {
    for (const auto& r : rects) {
      auto image = SourceFrame::blank(5, 3, format, k709Limited);
      image.fill_rect(r, {1, 1, 1});
      expect_planes(
          image, [](std::size_t, std::size_t, std::size_t) { return -1; },
          std::string(to_string(format)) + " x " + std::to_string(r.x));
    }
  }
  // A width that would wrap 32 bits is cut at the picture's edge, not wrapped to nothing.
  auto image = SourceFrame::blank(5, 3, PixelFormat::Rgba8, k709Full);
  image.fill_rect({1, 1, std::numeric_limits<std::uint32_t>::max(), 1}, {0, 0, 1});
  expect_planes(
      image,
      [](std::size_t, std::size_t row, std::size_t col) {
        return row == 1 && col >= 4 && col < 20 ? std::array<int, 4>{0, 0, 255, 255}[col % 4] : -1;
      },
      "wrapping width");
}

TEST(SourceFrameFromCpu, SharesThePlanesWithoutACopy) {
  auto image = SourceFrame::blank(6, 4, PixelFormat::I420, k709Limited);
  image.fill_rect({0, 0, 6, 4}, {1, 1, 1});
  const auto* luma = image.plane(0).data();
  const auto* cr = image.plane(2).data();

  const auto frame = SourceFrame::from_cpu(std::move(image), 123'000, 7);
  ASSERT_NE(frame.planes(), nullptr);
  EXPECT_EQ(frame.dma_buf(), nullptr);
  EXPECT_EQ(frame.planes()->plane(0).data(), luma);
  EXPECT_EQ(frame.planes()->plane(2).data(), cr);
  EXPECT_EQ(frame.planes()->plane(0)[0], 235);
  EXPECT_TRUE(frame.planes()->plane(3).empty());
  EXPECT_EQ(frame.media_time, 123'000u);
  EXPECT_EQ(frame.sequence, 7u);
  EXPECT_EQ(frame.width, 6u);
  EXPECT_EQ(frame.height, 4u);
  EXPECT_EQ(frame.strides, (std::array<std::uint32_t, 3>{64, 64, 64}));
  EXPECT_EQ(frame.colour,
            (ColourDesc{qv::common::ColourRange::Limited, qv::common::ColourMatrix::Bt709}));
  EXPECT_EQ(frame.format, PixelFormat::I420);
  EXPECT_FALSE(frame.premultiplied);
  EXPECT_FALSE(frame.source_time.has_value());

  // Copies share the storage too.
  const auto copy = frame;
  EXPECT_EQ(copy.planes(), frame.planes());
}

TEST(CameraClamp, ZoomAndCentreStayInsideThePicture) {
  struct Case {
    Camera in, want;
  };
  const Case cases[] = {
      {{0.0f, 1.0f, 8.0f}, {0.125f, 0.875f, 4.0f}},
      {{0.7f, 0.2f, 0.5f}, {0.5f, 0.5f, 1.0f}},
      {{0.3f, 0.6f, 2.0f}, {0.3f, 0.6f, 2.0f}},
      {{0.9f, 0.1f, 2.0f}, {0.75f, 0.25f, 2.0f}},
  };
  for (const auto& c : cases) {
    const auto got = qv::common::clamped(c.in);
    EXPECT_FLOAT_EQ(got.x, c.want.x);
    EXPECT_FLOAT_EQ(got.y, c.want.y);
    EXPECT_FLOAT_EQ(got.zoom, c.want.zoom);
  }
}

TEST(CameraMoveEasing, EndsHoldAndTheCurveEasesInAndOut) {
  const Camera from{0.5f, 0.5f, 1.0f};
  const Camera to{0.2f, 0.8f, 4.0f};
  const CameraMove move{100, from, to, 10};
  EXPECT_EQ(camera_at(move, 0), from);
  EXPECT_EQ(camera_at(move, 100), from);
  EXPECT_EQ(camera_at(move, 110), to);
  EXPECT_EQ(camera_at(move, 1'000'000), to);
  EXPECT_EQ(camera_at(CameraMove{100, from, to, 0}, 50), to) << "a move of 0 frames is its target";

  // Half-way: e = 0.5, so the zoom is the geometric middle (2) and the pan follows the visible
  // width: s = (1 - 1/2) / (1 - 1/4) = 2/3.
  const auto mid = camera_at(move, 105);
  EXPECT_FLOAT_EQ(mid.zoom, 2.0f);
  EXPECT_NEAR(mid.x, 0.3f, 1e-6);
  EXPECT_NEAR(mid.y, 0.7f, 1e-6);

  // Equal zooms pan along the eased curve itself: 4t^3 early, 1 - (2 - 2t)^3 / 2 late.
  const Camera left{0.25f, 0.5f, 2.0f}, right{0.75f, 0.5f, 2.0f};
  const CameraMove pan{0, left, right, 8};
  struct Point {
    std::uint64_t frame;
    float e;
  };
  for (const auto& p : {Point{2, 0.0625f}, Point{4, 0.5f}, Point{6, 0.9375f}}) {
    const auto cam = camera_at(pan, p.frame);
    EXPECT_NEAR(cam.x, 0.25f + 0.5f * p.e, 1e-6) << p.frame;
    EXPECT_FLOAT_EQ(cam.zoom, 2.0f) << p.frame;
  }

  // A move that starts near the end of the frame counter is not cut short by a wrap.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const CameraMove late{kMax - 4, left, right, 8};
  EXPECT_NEAR(camera_at(late, kMax).x, 0.5f, 1e-6);
}

}  // namespace
