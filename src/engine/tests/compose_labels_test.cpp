// Label pictures: the size rule, premultiplied pixels, the fonts arriving late and the cache.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "compose/scene.hpp"
#include "compose_fixture.hpp"
#include "gpu/fonts.hpp"
#include "qv/platform/workers.hpp"

namespace qv::engine::gpu {
namespace {

using namespace std::chrono_literals;

// Checks label pictures from raw pixel bytes up to the textures the compositor hands out. The
// rasteriser tests work on RGBA bytes and share one font database, loaded on first use. The cache
// tests run on the compositor fixture and go through source_bind_group, which yields nothing until
// the shared fonts have been filled; after that a text, size and colour lead to one kept texture.
// The last two tests cover the background font load, with a working thread and with one that can't
// start.
const FontDatabase& system_fonts() {
  static const FontDatabase db = FontDatabase::load_system();
  return db;
}

class RasteriseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system_fonts().empty()) QV_MISSING(Fonts) << "no sans-serif font installed";
  }
  // gtest makes a new fixture object per test, so glyphs gathered here don't carry over from one
  // test to the next.
  GlyphCache glyphs;
};

TEST_F(RasteriseTest, SizeRuleAndMargins) {
  auto empty = rasterise_label(system_fonts(), glyphs, "", 20.0f, {255, 255, 255});
  // Empty text still gives a picture with an area, and its height follows from the size alone:
  // 1.25 x 20 = 25, plus the two margin rows.
  EXPECT_EQ(empty.width, 3u);
  EXPECT_EQ(empty.height, 27u);  // ceil(1.25 x 20) + 2
  for (auto b : empty.pixels) ASSERT_EQ(b, 0);

  // 18 and 22 give fractions (22.5 and 27.5), so they tell rounding up from truncation: heights 25
  // and 30. 24 gives 32 and 30 gives 40.
  for (float size : {18.0f, 22.0f, 24.0f, 30.0f}) {
    auto l = rasterise_label(system_fonts(), glyphs, "PROGRAM", size, {255, 255, 255});
    EXPECT_EQ(l.height, static_cast<std::uint32_t>(std::ceil(1.25f * size)) + 2) << size;
    EXPECT_GT(l.width, static_cast<std::uint32_t>(3 * size)) << size;
    ASSERT_EQ(l.pixels.size(), std::size_t{l.width} * l.height * 4);
    // The one-pixel margin stays empty.
    for (std::uint32_t y = 0; y < l.height; ++y) {
      EXPECT_EQ(l.pixels[(y * l.width) * 4 + 3], 0) << "left margin, row " << y;
      EXPECT_EQ(l.pixels[(y * l.width + l.width - 1) * 4 + 3], 0) << "right margin, row " << y;
    }
  }
  // Wider text, wider picture; a second line only widens it.
  auto one = rasterise_label(system_fonts(), glyphs, "1 Camera 1", 20.0f, {255, 255, 255});
  // Equal heights below show that the line break adds no row; the extra characters only extend the
  // width.
  auto two =
      rasterise_label(system_fonts(), glyphs, "1 Camera 1\n12 Camera 12", 20.0f, {255, 255, 255});
  EXPECT_GT(two.width, one.width);
  EXPECT_EQ(two.height, one.height);
}

TEST_F(RasteriseTest, PixelsArePremultipliedByCoverage) {
  auto l = rasterise_label(system_fonts(), glyphs, "Wg|", 24.0f, {255, 0, 100});
  std::size_t lit = 0, partial = 0;
  for (std::size_t i = 0; i < l.pixels.size(); i += 4) {
    unsigned a = l.pixels[i + 3];
    ASSERT_EQ(l.pixels[i], a) << "red = 255 x a / 255";
    ASSERT_EQ(l.pixels[i + 1], 0);
    // Integer division rounds down, so coverage 128 gives 100 x 128 / 255 = 50. The test expects
    // exactly this rounding.
    ASSERT_EQ(l.pixels[i + 2], 100 * a / 255);
    lit += a == 255;
    partial += a > 0 && a < 255;
  }
  // A blank picture would pass the equalities above, so these counts prove that glyphs were drawn.
  EXPECT_GT(lit, 20u);
  EXPECT_GT(partial, 10u) << "anti-aliased edges";
}

class LabelCacheTest : public compose::testing::ComposeTest {};

TEST_F(LabelCacheTest, NothingUntilTheFontsArriveThenOneRasterisationPerKey) {
  if (system_fonts().empty()) QV_MISSING(Fonts) << "no sans-serif font installed";
  auto fonts = std::make_shared<SharedFonts>();
  LabelRenderer labels(fonts);
  // This miss must leave nothing behind: the same key has to succeed once the fonts are in.
  EXPECT_FALSE(compositor->source_bind_group(labels, "PREVIEW", 20, {255, 255, 255}));
  ASSERT_TRUE(fonts->fill(FontDatabase::load_system()));
  EXPECT_FALSE(fonts->fill(FontDatabase::load_system())) << "filled once and for all";

  auto first = compositor->source_bind_group(labels, "PREVIEW", 20, {255, 255, 255});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->height, 27u);
  auto again = compositor->source_bind_group(labels, "PREVIEW", 20, {255, 255, 255});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->group.texture, first->group.texture);
  EXPECT_EQ(labels.rasterised(), 1u);
  // Only the colour differs from the first request, so a new texture shows that colour is part of
  // the key.
  auto red = compositor->source_bind_group(labels, "PREVIEW", 20, {255, 0, 0});
  ASSERT_TRUE(red);
  EXPECT_NE(red->group.texture, first->group.texture);
  EXPECT_EQ(labels.cache_size(), 2u);

  // The texture holds the premultiplied bytes as they are.
  auto pic = compose::Picture{red->group, red->width, red->height};
  auto t = target(red->width, red->height);
  ComposeDraw d;
  d.source = draw_source::Texture{pic.group};
  compositor->submit(t, compose::transparent, std::span(&d, 1));
  auto px = gpu::testing::read_rgba(t);
  float max_alpha = 0.0f;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    // For pure red, premultiplied red equals alpha at any coverage. Multiplying again would part
    // them at the edges: alpha 0.5 would come with red 0.25.
    ASSERT_NEAR(px[i], px[i + 3], 2e-3f);
    ASSERT_EQ(px[i + 1], 0.0f);
    max_alpha = std::max(max_alpha, px[i + 3]);
  }
  EXPECT_NEAR(max_alpha, 1.0f, 2e-3f);
}

TEST_F(LabelCacheTest, CacheEmptiesPastItsLimit) {
  if (system_fonts().empty()) QV_MISSING(Fonts) << "no sans-serif font installed";
  auto fonts = std::make_shared<SharedFonts>();
  fonts->fill(FontDatabase::load_system());
  LabelRenderer labels(fonts);
  auto held = compositor->source_bind_group(labels, "0", 11, {255, 255, 255});
  for (int i = 1; i <= 1024; ++i)
    ASSERT_TRUE(compositor->source_bind_group(labels, std::to_string(i), 11, {255, 255, 255}));
  EXPECT_EQ(labels.cache_size(), 1025u);
  // "0" and the 1024 numbers make 1025 entries, all still kept. One more new key drops them
  // together, and only its own entry remains.
  ASSERT_TRUE(compositor->source_bind_group(labels, "new", 11, {255, 255, 255}));
  EXPECT_EQ(labels.cache_size(), 1u);
  // An entry handed out before the cache emptied keeps its texture.
  ASSERT_TRUE(held);
  EXPECT_TRUE(glIsTexture(held->group.texture));
}

TEST(StartFonts, LoadsInAWorkerJob) {
  platform::Workers workers;
  auto labels = Compositor::start_fonts(workers);
  // Polls for up to 200 x 50 ms = 10 s and stops as soon as the fonts are in.
  for (int i = 0; i < 200 && !labels.fonts()->filled(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(labels.fonts()->filled());
  EXPECT_TRUE(workers.shutdown(std::chrono::steady_clock::now() + 10s));
}

TEST(StartFonts, WithoutAWorkerTheLabelsStayMissing) {
  platform::WorkersOptions refuse;
  // Replaces the thread start with one that reports an error, so the loading job never gets a
  // thread.
  refuse.start = [](std::string, platform::ThreadBody) -> std::expected<std::thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  platform::Workers workers(refuse);
  auto labels = Compositor::start_fonts(workers);
  EXPECT_FALSE(labels.fonts()->filled());
}

}  // namespace
}  // namespace qv::engine::gpu
