/*
 * Checks the bytes that come from packing a picture as BGRA, UYVY or NV12, both through the GPU
 * pass and through the CPU rows. On the GPU side the fixture makes one pipeline per test, and its
 * pack helper takes a source texture through a fresh Readback to a plain byte vector. Solid
 * colours and per-pixel pictures are held to computed codes, while the CPU rows are compared with
 * the pass, with the curve's table or with the portable rows, mostly allowing a step of one. The
 * ring tests drive Readback directly to show when its slots are taken, held and given back.
 */
#include <epoxy/gl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "gpu/cpu/cpu_pack.hpp"
#include "gpu/gl/readback.hpp"
#include "support/convert_reference.hpp"
#include "support/gpu_fixture.hpp"

namespace qv::engine::gpu {
namespace {

using namespace std::chrono_literals;
using testing::GpuTest;

TEST(PackedSize, ChecksInOrderAndSizesEachLayout) {
  struct Case {
    std::uint32_t w, h;
    CaptureFormat f;
    std::expected<std::size_t, std::string> want;
  };
  // The 3x2 NV12 case breaks both the minimum size and the multiple-of-four rule and must report
  // the size, which fixes the order of the checks. 65536x65536 in BGRA takes 17179869184 bytes, so
  // the product has to be formed in more than 32 bits.
  const Case cases[] = {
      {4, 2, CaptureFormat::Bgra, 32},
      {3, 2, CaptureFormat::Bgra, std::unexpected("capture size too small")},
      {4, 1, CaptureFormat::Uyvy, std::unexpected("capture size too small")},
      {6, 2, CaptureFormat::Uyvy, 24},
      {5, 2, CaptureFormat::Uyvy, std::unexpected("UYVY capture needs an even width")},
      {8, 2, CaptureFormat::Nv12, 24},
      {6, 2, CaptureFormat::Nv12,
       std::unexpected("NV12 capture needs width % 4 == 0 and even height")},
      {8, 3, CaptureFormat::Nv12,
       std::unexpected("NV12 capture needs width % 4 == 0 and even height")},
      {3, 2, CaptureFormat::Nv12, std::unexpected("capture size too small")},
      {1920, 1080, CaptureFormat::Uyvy, 4147200},
      {65536, 65536, CaptureFormat::Bgra, std::size_t{65536} * 65536 * 4},
  };
  for (const auto& c : cases) EXPECT_EQ(packed_size(c.w, c.h, c.f), c.want) << c.w << "x" << c.h;
}

struct Fixture : GpuTest {
  void SetUp() override {
    GpuTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before the pipeline is made.
    if (IsSkipped() || HasFatalFailure()) return;
    auto p = PackPipeline::create();
    ASSERT_TRUE(p) << p.error();
    pipeline.emplace(std::move(*p));
  }

  // Packs `source` once and returns the bytes.
  std::vector<std::uint8_t> pack(const RenderTarget& source, std::uint32_t w, std::uint32_t h,
                                 CaptureFormat f) {
    // ASSERT macros return void and can't be used in a function with a result. Failures are
    // therefore recorded with EXPECT and an empty vector goes back, which the callers' size checks
    // catch.
    auto r = Readback::create(context(), w, h, f);
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    EXPECT_TRUE(r->pack(*pipeline, source.texture, 1, 0));
    auto frames = r->wait(10s);
    EXPECT_EQ(frames.size(), 1u);
    if (frames.empty()) return {};
    auto d = frames[0].data();
    EXPECT_EQ(d.size(), *packed_size(w, h, f));
    // Copies the bytes, since the frame that gave them ends with this call.
    return {d.begin(), d.end()};
  }

  // Filled in SetUp, once the base has its context. As a member of the derived class it is
  // destroyed before the members of GpuTest.
  std::optional<PackPipeline> pipeline;
};

// One colour with its expected codes. The Y'CbCr codes are limited range with BT.709 weights:
// black is 16 and white 235 in Y, and neutral chroma is 128.
struct Expected {
  const char* name;
  float r, g, b;  // linear light
  // In memory order, blue first, so it compares with the packed bytes index by index.
  std::uint8_t bgr[3];
  std::uint8_t y, cb, cr;
};

// Turns an encoded value from 0 to 1 into linear light, the inverse of the curve the pack applies.
// For example 0.75 gives about 0.5225, which packs back to 0.75 * 255 = 191.25, code 191.
double srgb_decode(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The 75% colours are encoded levels, so they are decoded before they go into a linear picture.
// For yellow the weighted sum is 0.75 * 0.9278 = 0.696, hence Y = 16 + 219 * 0.696 = 168, Cb = 128
// - 84 = 44 and Cr = 128 + 7.7 = 136.
std::vector<Expected> solid_cases() {
  const float q = static_cast<float>(srgb_decode(0.75));
  return {
      {"white", 1, 1, 1, {255, 255, 255}, 235, 128, 128},
      {"black", 0, 0, 0, {0, 0, 0}, 16, 128, 128},
      {"linear red", 1, 0, 0, {0, 0, 255}, 63, 102, 240},
      {"75% white", q, q, q, {191, 191, 191}, 180, 128, 128},
      {"75% yellow", q, q, 0, {0, 191, 191}, 168, 44, 136},
      {"75% cyan", 0, q, q, {191, 191, 0}, 145, 147, 44},
      {"75% green", 0, q, 0, {0, 191, 0}, 133, 63, 52},
      {"75% magenta", q, 0, q, {191, 0, 191}, 63, 193, 204},
      {"75% red", q, 0, 0, {0, 0, 191}, 51, 109, 212},
      {"75% blue", 0, 0, q, {191, 0, 0}, 28, 212, 120},
      {"over range", 4, -1, 0.5f, {188, 0, 255}, 0, 0, 0},  // BGRA only: clamped before encoding
  };
}

using PackSolid = Fixture;

TEST_F(PackSolid, ColoursComeOutAsTheirExactCodesInEveryLayout) {
  struct Size {
    std::uint32_t w, h;
  };
  for (auto c : solid_cases()) {
    // Alpha is ignored: a half-transparent source packs as its colour.
    auto source = testing::solid_picture(13, 7, c.r, c.g, c.b, 0.5f);
    // Neither size is that of the 13x7 source, so the pass has to resample, which must leave a
    // solid colour unchanged. 7x5 is odd both ways, which only BGRA accepts.
    for (Size s : {Size{7, 5}, Size{8, 4}}) {
      auto bgra = pack(source, s.w, s.h, CaptureFormat::Bgra);
      ASSERT_EQ(bgra.size(), std::size_t{s.w} * s.h * 4);
      for (std::size_t i = 0; i < bgra.size(); i += 4) {
        ASSERT_EQ(bgra[i], c.bgr[0]) << c.name << " B at " << i / 4;
        ASSERT_EQ(bgra[i + 1], c.bgr[1]) << c.name << " G";
        ASSERT_EQ(bgra[i + 2], c.bgr[2]) << c.name << " R";
        ASSERT_EQ(bgra[i + 3], 255) << c.name << " A";
      }
    }
    // The string_view makes this compare characters; == on the bare pointers would compare
    // addresses. This case has no Y'CbCr codes to check.
    if (std::string_view(c.name) == "over range") continue;
    // 6x5 has an even width that is no multiple of four and an odd number of rows, both fine for
    // UYVY. Each step of four bytes covers two pixels sharing one Cb and one Cr.
    for (Size s : {Size{6, 5}, Size{8, 4}}) {
      auto uyvy = pack(source, s.w, s.h, CaptureFormat::Uyvy);
      ASSERT_EQ(uyvy.size(), std::size_t{s.w} * s.h * 2);
      for (std::size_t i = 0; i < uyvy.size(); i += 4) {
        ASSERT_EQ(uyvy[i], c.cb) << c.name << " UYVY Cb";
        ASSERT_EQ(uyvy[i + 1], c.y) << c.name << " UYVY Y0";
        ASSERT_EQ(uyvy[i + 2], c.cr) << c.name << " UYVY Cr";
        ASSERT_EQ(uyvy[i + 3], c.y) << c.name << " UYVY Y1";
      }
    }
    // 12x10 gives 5 chroma rows, an odd count. Its 120 luma bytes are followed by 60 bytes of Cb
    // and Cr in turn, 180 together.
    for (Size s : {Size{12, 10}, Size{8, 4}}) {
      auto nv12 = pack(source, s.w, s.h, CaptureFormat::Nv12);
      std::size_t luma = std::size_t{s.w} * s.h;
      ASSERT_EQ(nv12.size(), luma * 3 / 2);
      for (std::size_t i = 0; i < luma; ++i) ASSERT_EQ(nv12[i], c.y) << c.name << " NV12 Y";
      for (std::size_t i = luma; i < nv12.size(); i += 2) {
        ASSERT_EQ(nv12[i], c.cb) << c.name << " NV12 Cb";
        ASSERT_EQ(nv12[i + 1], c.cr) << c.name << " NV12 Cr";
      }
    }
  }
}

// A picture with a different colour in each pixel, packed at its own size, shows where each
// byte comes from: BGRA pixel order, UYVY pair means, NV12 2x2 means and the plane offset.
TEST_F(PackSolid, BytesLandWhereTheLayoutPutsThem) {
  const std::uint32_t w = 8, h = 4;
  std::vector<float> px(w * h * 4);
  // Decodes a code to the linear value that should pack back to exactly that code.
  auto lin = [](int code) { return static_cast<float>(srgb_decode(code / 255.0)); };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      float* p = &px[(y * w + x) * 4];
      // Red runs from 10 to 150 in steps of 20 and green below takes 5, 45, 85 and 125, so no two
      // pixels share a colour and a swapped or shifted pixel shows.
      p[0] = lin(static_cast<int>(20 * x + 10));  // red follows x
      p[1] = lin(static_cast<int>(40 * y + 5));   // green follows y: row 0 is the top
      p[2] = lin(200);
      p[3] = 1;
    }
  auto source = testing::linear_picture(w, h, px);
  auto bgra = pack(source, w, h, CaptureFormat::Bgra);
  ASSERT_EQ(bgra.size(), w * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &bgra[(y * w + x) * 4];
      EXPECT_EQ(p[0], 200);
      // A tolerance of 0 demands the exact code.
      EXPECT_NEAR(p[1], 40 * y + 5, 0) << x << "," << y;
      EXPECT_NEAR(p[2], 20 * x + 10, 0) << x << "," << y;
    }

  // Takes encoded R'G'B', not linear light. The divisors are 2 * (1 - 0.0722) and 2 * (1 -
  // 0.2126); they scale each colour difference to run from -0.5 to 0.5, so chroma stays within 16
  // to 240.
  auto ycbcr = [](double r, double g, double b) {
    double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return std::array<double, 3>{16 + 219 * y, 128 + 224 * (b - y) / 1.8556,
                                 128 + 224 * (r - y) / 1.5748};
  };
  // Codes divided by 255 are already encoded values, so no curve is applied here.
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    return ycbcr((20 * x + 10) / 255.0, (40 * y + 5) / 255.0, 200 / 255.0);
  };
  // The source holds half floats, so Y'CbCr codes may land one step away from the exact maths.
  auto uyvy = pack(source, w, h, CaptureFormat::Uyvy);
  ASSERT_EQ(uyvy.size(), w * h * 2);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; x += 2) {
      // At two bytes a pixel, the pair that starts at an even x takes the four bytes from here on.
      const std::uint8_t* p = &uyvy[(y * w + x) * 2];
      auto a = at(x, y), b = at(x + 1, y);
      // Chroma is the mean of the two pixels' codes, while each pixel keeps its own luma: the left
      // one's in byte 1, the right one's in byte 3.
      EXPECT_NEAR(p[0], (a[1] + b[1]) / 2, 1.0);
      EXPECT_NEAR(p[1], a[0], 1.0);
      EXPECT_NEAR(p[2], (a[2] + b[2]) / 2, 1.0);
      EXPECT_NEAR(p[3], b[0], 1.0);
    }
  auto nv12 = pack(source, w, h, CaptureFormat::Nv12);
  ASSERT_EQ(nv12.size(), w * h * 3 / 2);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) EXPECT_NEAR(nv12[y * w + x], at(x, y)[0], 1.0);
  for (std::uint32_t j = 0; j < h / 2; ++j)
    for (std::uint32_t i = 0; i < w / 2; ++i) {
      double cb = 0, cr = 0;
      for (std::uint32_t dy = 0; dy < 2; ++dy)
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          // Each of the four pixels in the 2x2 block adds a quarter, so the sums end up as means.
          cb += at(2 * i + dx, 2 * j + dy)[1] / 4;
          cr += at(2 * i + dx, 2 * j + dy)[2] / 4;
        }
      // Chroma follows the w * h luma bytes, and each of its rows is w bytes long: w / 2 pairs.
      // The last pair, i = 3 and j = 1, sits at 32 + 8 + 6 = 46 in a buffer of 48 bytes.
      const std::uint8_t* p = &nv12[w * h + j * w + 2 * i];
      EXPECT_NEAR(p[0], cb, 1.0) << i << "," << j;
      EXPECT_NEAR(p[1], cr, 1.0) << i << "," << j;
    }
}

TEST_F(PackSolid, AnSrgb8SourcePacksAsTheSamePictureInHalfFloats) {
  // One gradient twice: as sRGB8 bytes and as their linear values in half floats.
  const std::uint32_t w = 16, h = 8;
  std::vector<std::uint8_t> bytes(w * h * 4);
  std::vector<float> px(w * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    // With 128 pixels red climbs from 0 to 254, green falls from 255 to 128 and blue wraps around
    // several times, so the channels can't be mistaken for each other.
    const std::uint8_t code[4] = {static_cast<std::uint8_t>(i * 2 % 256),
                                  static_cast<std::uint8_t>(255 - i),
                                  static_cast<std::uint8_t>(i * 7 % 256), 255};
    for (int c = 0; c < 4; ++c) {
      bytes[i * 4 + c] = code[c];
      // Alpha has no transfer curve, so it is stored as 1 rather than decoded.
      px[i * 4 + c] = c == 3 ? 1.0f : static_cast<float>(srgb_decode(code[c] / 255.0));
    }
  }
  auto srgb = RenderTarget::create(TargetFormat::Srgb8, w, h, "test:srgb8");
  // With a buffer still bound here, GL would read the data pointer below as an offset into it. The
  // two settings after it describe rows without padding or gaps, as the vector holds them.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTextureSubImage2D(srgb.texture.id(), 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  auto half = testing::linear_picture(w, h, px);

  auto bgra = pack(srgb, w, h, CaptureFormat::Bgra);
  ASSERT_EQ(bgra.size(), bytes.size());
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    // Source bytes are R, G, B and packed ones B, G, R, hence the crossed indices. Decoding to
    // linear light and encoding again must give back the same code.
    ASSERT_EQ(bgra[i], bytes[i + 2]) << "B of pixel " << i / 4 << ": the stored byte itself";
    ASSERT_EQ(bgra[i + 1], bytes[i + 1]) << i / 4;
    ASSERT_EQ(bgra[i + 2], bytes[i]) << i / 4;
  }
  struct Case {
    std::uint32_t w, h;
    CaptureFormat f;
  };
  // Covers the picture's own size and half of it each way. The half floats round the linear
  // values, so the two sources may differ by one code.
  for (Case c : {Case{w, h, CaptureFormat::Bgra}, Case{w, h, CaptureFormat::Uyvy},
                 Case{w, h, CaptureFormat::Nv12}, Case{8, 4, CaptureFormat::Bgra},
                 Case{8, 4, CaptureFormat::Nv12}}) {
    const auto a = pack(srgb, c.w, c.h, c.f), b = pack(half, c.w, c.h, c.f);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      ASSERT_NEAR(a[i], b[i], 1) << "byte " << i << " of " << c.w << "x" << c.h << " layout "
                                 << static_cast<int>(c.f);
  }
}

// The CPU's pack of a picture read back from its texture, in bands of rows as the render loop
// spreads it over its helper threads, against the pass.
TEST_F(PackSolid, TheCpuPackOfAReadBackPictureIsThePassWithinOneCode) {
  const std::uint32_t w = 64, h = 32;
  std::vector<std::uint8_t> bytes(w * h * 4);
  std::vector<float> px(w * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    const std::uint8_t code[4] = {static_cast<std::uint8_t>(i * 3 % 256),
                                  static_cast<std::uint8_t>(255 - i % 256),
                                  static_cast<std::uint8_t>(i * 7 % 256), 255};
    for (int c = 0; c < 4; ++c) {
      bytes[i * 4 + c] = code[c];
      px[i * 4 + c] = c == 3 ? 1.0f : static_cast<float>(srgb_decode(code[c] / 255.0));
    }
    // Out of range in places: clamped as the pass clamps.
    if (i % 97 == 0) px[i * 4] = 3.0f;
    // Only the half-float picture gets these values, as bytes can't hold them. The two pictures
    // then differ in places, which is harmless because each is compared with the pass over itself.
    if (i % 89 == 0) px[i * 4 + 1] = -0.25f;
  }
  auto srgb = RenderTarget::create(TargetFormat::Srgb8, w, h, "test:srgb8");
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTextureSubImage2D(srgb.texture.id(), 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  auto half = testing::linear_picture(w, h, px);

  struct Source {
    const RenderTarget& target;
    PackSource kind;
  };
  for (const Source src : {Source{srgb, PackSource::Encoded}, Source{half, PackSource::Halves}}) {
    for (const auto f : {CaptureFormat::Bgra, CaptureFormat::Uyvy, CaptureFormat::Nv12}) {
      const auto pass = pack(src.target, w, h, f);
      // The bands are even so that no 2x2 chroma block of NV12 is split between two calls. With 6
      // the last band is short: rows 30 and 31.
      for (const std::uint32_t band : {2u, 6u, h}) {
        // Starts from 7 rather than 0, so a byte that no band writes is unlikely to pass for a
        // correct one.
        std::vector<std::uint8_t> cpu(*packed_size(w, h, f), 7);
        const std::size_t stride = w * pack_source_texel(src.kind);
        for (std::uint32_t y0 = 0; y0 < h; y0 += band) {
          const std::uint32_t y1 = std::min(h, y0 + band);
          // Holds just this band, so its first row is row y0 of the picture.
          std::vector<std::byte> rows(stride * (y1 - y0));
          glGetTextureSubImage(src.target.texture.id(), 0, 0, static_cast<GLint>(y0), 0, w,
                               static_cast<GLsizei>(y1 - y0), 1, GL_RGBA,
                               src.kind == PackSource::Halves ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE,
                               static_cast<GLsizei>(rows.size()), rows.data());
          // The source pointer is to row y0 but the output pointer is to the start of the whole
          // buffer; y0 and y1 tell the function where the band's bytes belong, including the NV12
          // chroma after the full luma plane.
          pack_rows_on_cpu(src.kind, rows.data(), stride, w, h, y0, y1, f, cpu.data());
        }
        ASSERT_EQ(cpu.size(), pass.size());
        std::size_t off = 0;
        for (std::size_t i = 0; i < cpu.size(); ++i) {
          ASSERT_NEAR(cpu[i], pass[i], 1)
              << "byte " << i << " layout " << static_cast<int>(f) << " source "
              << static_cast<int>(src.kind) << " bands of " << band;
          off += cpu[i] != pass[i] ? 1 : 0;
        }
        // Fewer than one byte in a hundred may be off: for BGRA, with 8192 bytes, that allows 81.
        // A bias that pushed many codes by one would pass the check above but not this one.
        EXPECT_LT(off * 100, cpu.size())
            << "bytes off by one: " << off << " layout " << static_cast<int>(f);
      }
    }
  }
}

// The vector rows compute the curve where the portable ones look it up: every half float from
// below 0 to beyond 1 (infinities and NaNs too) packs to the table's codes.
TEST(CpuPack, EveryHalfFloatPacksToTheTablesCode) {
  std::vector<std::uint16_t> bits;
  for (std::uint32_t h = 0; h <= 0x3C00; ++h) bits.push_back(static_cast<std::uint16_t>(h));
  // Just above 1, then 2, the largest finite half, infinity and a NaN; after them the negative
  // side from minus zero through the smallest negative, -1 and minus infinity to a NaN with its
  // sign set.
  for (const std::uint16_t h :
       {0x3C01, 0x4000, 0x7BFF, 0x7C00, 0x7E00, 0x8000, 0x8001, 0xBC00, 0xFC00, 0xFE00})
    bits.push_back(h);
  const auto& lut = srgb_encode_table();
  const auto want = [&](std::uint16_t h) {
    // The bit patterns of non-negative halves rise with their values, so a minimum on the bits
    // clamps to 1.0 at 0x3C00. Positive infinity and NaN land there too, and whatever has the sign
    // bit set, minus zero and NaN included, takes entry 0.
    const std::uint32_t i = (h & 0x8000u) != 0 ? 0u : std::min<std::uint32_t>(h, 0x3C00);
    return static_cast<int>(std::nearbyint(std::clamp(lut[i] * 255.0f, 0.0f, 255.0f)));
  };
  // Each value in each channel, in a row whose width is no multiple of the vector's pixels.
  const auto w = static_cast<std::uint32_t>(bits.size() + 5);
  std::vector<std::uint16_t> row(std::size_t{w} * 4);
  // The row is longer than the list, so each channel meets each value. The shift of 4099 puts
  // different values in the channels of one pixel, which exposes a mix-up.
  for (std::uint32_t x = 0; x < w; ++x)
    for (std::uint32_t c = 0; c < 4; ++c) row[x * 4 + c] = bits[(x + c * 4099) % bits.size()];
  std::vector<std::uint8_t> out(std::size_t{w} * 4);
  // A texel is four 16-bit halves, hence a stride of w * 8 bytes.
  pack_rows_on_cpu(PackSource::Halves, reinterpret_cast<const std::byte*>(row.data()), w * 8, w, 1,
                   0, 1, CaptureFormat::Bgra, out.data());
  int wrong = 0;
  // Stops after the pixel that brings the count to ten, so a broken curve doesn't flood the
  // output.
  for (std::uint32_t x = 0; x < w && wrong < 10; ++x)
    for (std::uint32_t c = 0; c < 3; ++c) {
      const int got = out[x * 4 + (2 - c)];  // B, G, R
      if (got == want(row[x * 4 + c])) continue;
      ++wrong;
      ADD_FAILURE() << "half 0x" << std::hex << row[x * 4 + c] << std::dec << ": " << got
                    << " against " << want(row[x * 4 + c]);
    }
}

// The fastest rows compute an sRGB8 picture's Y'CbCr codes straight from its bytes: every code
// within one of the portable rows', nearly all the same, in bands of rows as the helpers pack,
// at widths that end in part vectors (of eight and of sixteen pixels) or hold none.
TEST(CpuPack, AnSrgb8PicturesCodesFromItsBytesAreThePortableRowsWithinOne) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(11);
  // NV12 needs multiples of four. 4 is below a vector of eight, 28 is 16 + 8 + 4, and 1284 is
  // eighty vectors of sixteen with 4 pixels left over.
  for (const std::uint32_t w : {4u, 8u, 12u, 16u, 20u, 28u, 32u, 36u, 44u, 64u, 1284u}) {
    const std::uint32_t h = 6;
    std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    for (const auto f : {CaptureFormat::Uyvy, CaptureFormat::Nv12}) {
      // The fillers differ by two, so a byte that neither call writes fails the tolerance of one
      // instead of comparing equal.
      std::vector<std::uint8_t> fastest(*packed_size(w, h, f), 7), portable(fastest.size(), 9);
      for (std::uint32_t y0 = 0; y0 < h; y0 += 2) {
        // Points at the band's first row, while the output pointers below stay at the start of
        // their buffers.
        const auto* rows = reinterpret_cast<const std::byte*>(bytes.data() + y0 * w * 4);
        pack_rows_on_cpu(PackSource::Encoded, rows, w * 4, w, h, y0, y0 + 2, f, fastest.data());
        pack_rows_on_cpu(PackSource::Encoded, rows, w * 4, w, h, y0, y0 + 2, f, portable.data(),
                         CpuRows::Portable);
      }
      std::size_t off = 0;
      for (std::size_t i = 0; i < fastest.size(); ++i) {
        ASSERT_NEAR(fastest[i], portable[i], 1)
            << "byte " << i << " of " << w << "x" << h << " layout " << static_cast<int>(f);
        off += fastest[i] != portable[i] ? 1 : 0;
      }
      // At most one byte in a hundred may differ. The smallest case, NV12 at width 4, has 36 bytes
      // and so must match completely, while UYVY at 1284 has 15408 and may have 154 off.
      EXPECT_LE(off * 100, fastest.size())
          << "bytes off by one: " << off << " of " << w << "x" << h;
    }
  }
}

// A capture packed straight from a Y'CbCr frame's planes against the pack of the frame's
// converted picture: within one code, few bytes off, in bands of rows as the helper threads pack,
// on the fastest rows and the portable ones. Random codes lie far outside the RGB cube in places,
// so the clamp before the curve counts; widths end in part vectors.
TEST(CpuPack, AFramePacksAsItsConvertedPictureWithinOneCode) {
  using common::PixelFormat;
  struct Case {
    PixelFormat format;
    std::uint32_t w, h;
  };
  const Case cases[] = {{PixelFormat::Nv12, 68, 10},
                        {PixelFormat::I420, 36, 6},
                        {PixelFormat::Uyvy, 64, 4},
                        {PixelFormat::Yuy2, 20, 4},
                        {PixelFormat::Nv12, 1920, 4}};
  // Goes up with each frame, so each combination gets its own random codes and still gets the same
  // ones in the next run.
  std::uint32_t seed = 3;
  for (const Case& c : cases)
    for (unsigned full = 0; full < 2; ++full)
      for (unsigned matrix = 0; matrix < 3; ++matrix) {
        // The last colour code stays 0, the transfer that packs_from_frame accepts; range and
        // matrix are what vary here.
        const auto frame = testing::random_frame(
            c.format, c.w, c.h, testing::colour_codes(full, matrix, 0), false, seed++, 5);
        ASSERT_TRUE(packs_from_frame(frame));
        const std::size_t stride = half_rgba_row_bytes(c.w);
        std::vector<std::byte> halves(stride * c.h);
        // The reference takes the long way: the frame becomes linear half floats, which the next
        // step encodes and packs in a single call over the full height.
        ASSERT_TRUE(convert_on_cpu(frame, halves.data(), stride, CpuRows::Portable));
        for (const auto f : {CaptureFormat::Bgra, CaptureFormat::Uyvy, CaptureFormat::Nv12}) {
          const auto size = packed_size(c.w, c.h, f);
          ASSERT_TRUE(size) << size.error();
          std::vector<std::uint8_t> want(*size);
          pack_rows_on_cpu(PackSource::Halves, halves.data(), stride, c.w, c.h, 0, c.h, f,
                           want.data());
          // Both kinds of rows are held to the same reference, so neither can drift unnoticed.
          for (const auto rows : {CpuRows::Fastest, CpuRows::Portable}) {
            std::vector<std::uint8_t> got(want.size(), 7);
            for (std::uint32_t y0 = 0; y0 < c.h; y0 += 2)
              pack_frame_rows_on_cpu(frame, y0, std::min(c.h, y0 + 2), f, got.data(), rows);
            const auto what = fmt::format("{} {}x{} full {} matrix {} layout {} rows {}",
                                          common::to_string(c.format), c.w, c.h, full, matrix,
                                          static_cast<int>(f), static_cast<int>(rows));
            std::size_t off = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
              ASSERT_NEAR(got[i], want[i], 1) << "byte " << i << " " << what;
              off += got[i] != want[i] ? 1 : 0;
            }
            // Fewer than one byte in fifty may be off. That is looser than for a read-back
            // picture, and in the smallest buffer, 120 bytes of NV12 at 20x4, it allows two.
            EXPECT_LT(off * 50, got.size()) << "bytes off by one: " << off << " " << what;
          }
        }
      }
}

// Only where the curves cancel and the planes hold the picture.
TEST(CpuPack, PacksFromAFrameOnlyOfTheSrgbCurveWithWholePlanes) {
  using common::PixelFormat;
  // Fixes size, range, matrix and seed, so the outcomes below depend on the pixel format and the
  // transfer code alone.
  const auto frame = [](PixelFormat format, unsigned transfer) {
    return testing::random_frame(format, 16, 4, testing::colour_codes(0, 1, transfer), false, 1);
  };
  // The accepted case comes first: the refusals below would prove little if this frame were turned
  // down too.
  EXPECT_TRUE(packs_from_frame(frame(PixelFormat::Nv12, 0)));
  EXPECT_FALSE(packs_from_frame(frame(PixelFormat::Nv12, 1)));  // a pure 2.4 power
  EXPECT_FALSE(packs_from_frame(frame(PixelFormat::Uyvy, 2)));  // linear codes
  EXPECT_FALSE(packs_from_frame(frame(PixelFormat::Rgba8, 0)));
  // The planes were made for 4 rows and only the stated height changes, so the check has to
  // compare the height with the data that is there.
  auto short_planes = frame(PixelFormat::I420, 0);
  short_planes.height = 8;  // more rows than the planes hold
  EXPECT_FALSE(packs_from_frame(short_planes));
  auto imported = frame(PixelFormat::Nv12, 0);
  // Only the storage is swapped; format, size and transfer remain those of the accepted frame, so
  // the refusal can only come from the DmaBuf.
  imported.pixels = std::make_shared<const common::DmaBuf>();
  EXPECT_FALSE(packs_from_frame(imported));
}

TEST_F(PackSolid, StretchesTheWholeSourceToTheRequestedSize) {
  // Left half red, right half blue, packed at a quarter of the width: each half stays a half.
  const std::uint32_t w = 32, h = 4;
  std::vector<float> px(w * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      float* p = &px[(y * w + x) * 4];
      p[0] = x < w / 2 ? 1.0f : 0.0f;
      p[2] = x < w / 2 ? 0.0f : 1.0f;
      p[3] = 1;
    }
  // Each output pixel covers 4x2 source pixels. The colour border at column 16 falls exactly
  // between output columns 3 and 4, so no pixel has to mix the two colours.
  auto bgra = pack(testing::linear_picture(w, h, px), 8, 2, CaptureFormat::Bgra);
  ASSERT_EQ(bgra.size(), 8u * 2 * 4);
  // Looks at the first row only. Had the pass cropped instead of stretched, the 8 columns would
  // all be red.
  for (std::uint32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(bgra[x * 4 + 2], x < 4 ? 255 : 0) << x;
    EXPECT_EQ(bgra[x * 4 + 0], x < 4 ? 0 : 255) << x;
  }
}

using ReadbackRing = Fixture;

TEST_F(ReadbackRing, FourSlotsThenBackPressureUntilAFrameIsDropped) {
  auto source = testing::solid_picture(8, 4, 1, 1, 1);
  auto r = Readback::create(context(), 8, 4, CaptureFormat::Bgra);
  ASSERT_TRUE(r);
  for (std::uint64_t f = 0; f < 4; ++f) EXPECT_TRUE(r->pack(*pipeline, source.texture, f, 0));
  // With no slot free, pack returns false instead of waiting or overwriting a frame that hasn't
  // been read.
  EXPECT_FALSE(r->pack(*pipeline, source.texture, 4, 0)) << "every slot is in flight";
  std::vector<ReadbackFrame> held;
  // One wait may return fewer frames than are in flight, so the frames are gathered over several
  // calls, up to 100 tries of 100 ms each.
  for (int tries = 0; held.size() < 4 && tries < 100; ++tries)
    for (auto& fr : r->wait(100ms)) held.push_back(std::move(fr));
  ASSERT_EQ(held.size(), 4u);
  // Frames come out in the order they were packed.
  for (std::uint64_t f = 0; f < 4; ++f) EXPECT_EQ(held[f].frame(), f);
  EXPECT_EQ(r->in_flight(), 0u);
  // Nothing is in flight any more, yet pack still refuses: a slot stays taken for as long as its
  // ReadbackFrame lives.
  EXPECT_FALSE(r->pack(*pipeline, source.texture, 5, 0)) << "every slot is held";

  // Released on another thread, the slot comes back to the render thread.
  unsigned freed = held[2].slot();
  std::thread([f = std::move(held[2])]() mutable { ReadbackFrame gone = std::move(f); }).join();
  // The join has ended the frame's life by now, and pack has to pick up the returned slot by
  // itself, as nothing calls collect() in between.
  EXPECT_TRUE(r->pack(*pipeline, source.texture, 6, 600));
  // Only one slot came back, and the pack above took it.
  EXPECT_FALSE(r->pack(*pipeline, source.texture, 7, 0));
  auto again = r->wait(10s);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].slot(), freed);
  EXPECT_EQ(again[0].frame(), 6u);
  EXPECT_EQ(again[0].media_time(), 600);
}

TEST_F(ReadbackRing, AFrameOutlivesItsReadback) {
  auto source = testing::solid_picture(8, 4, 1, 0, 0);
  // Declared outside the block so that the frame can be moved out before the Readback is
  // destroyed.
  std::optional<ReadbackFrame> kept;
  {
    auto r = Readback::create(context(), 8, 4, CaptureFormat::Bgra);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->pack(*pipeline, source.texture, 9, 0));
    auto frames = r->wait(10s);
    ASSERT_EQ(frames.size(), 1u);
    kept.emplace(std::move(frames[0]));
  }
  // Runs releases that were waiting for this thread. The frame's own buffer must not be among
  // them, as its bytes are read next.
  context().collect();
  auto d = kept->data();
  ASSERT_EQ(d.size(), 8u * 4 * 4);
  // Byte 2 is red and byte 0 blue, so this is the red source, still readable without its Readback.
  EXPECT_EQ(d[2], 255);
  EXPECT_EQ(d[0], 0);
  // Dropped on another thread: the buffers wait for the render thread.
  std::thread([f = std::move(*kept)]() mutable { ReadbackFrame gone = std::move(f); }).join();
  // Moving out of an optional's value doesn't empty the optional, so the moved-from frame is still
  // in there until this reset.
  kept.reset();
  // Lets the release that came from the other thread run here, while the fixture's context still
  // exists.
  context().collect();
}

TEST_F(ReadbackRing, RefusesBadSizesWithTheCheckText) {
  // Width 5 is large enough but odd, so create must fail with the same text that packed_size gives
  // for 5x2.
  auto r = Readback::create(context(), 5, 2, CaptureFormat::Uyvy);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UYVY capture needs an even width");
}

}  // namespace
}  // namespace qv::engine::gpu
