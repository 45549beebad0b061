// Passes drawn by the CPU into an sRGB8 picture against the same passes drawn by the GPU into an
// sRGB8 target: the multiview with real labels, and quads at awkward places.

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "compose/multiview.hpp"
#include "compose/scene.hpp"
#include "compose_fixture.hpp"
#include "gpu/cpu/cpu_compose.hpp"
#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/cpu_pack.hpp"
#include "gpu/fonts.hpp"
#include "gpu/gl/gl.hpp"
#include "gpu/gl/gl_workers.hpp"
#include "qv/platform/workers.hpp"
#include "render/composer.hpp"
#include "render/gl_composer.hpp"
#include "support/convert_reference.hpp"

namespace qv::engine::gpu {
namespace {

using compose::testing::ComposeTest;

// Pictures made for a test, with their texels read back as the CPU pass reads them.
class CpuCompose : public ComposeTest {
 protected:
  BindGroup picture(std::uint32_t w, std::uint32_t h, bool opaque, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> rgba(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      const float a = opaque ? 1.0f : u(rng);
      for (int c = 0; c < 3; ++c) rgba[i + c] = u(rng) * u(rng) * a;  // dark values too
      rgba[i + 3] = a;
    }
    return picture_of(w, h, rgba, opaque);
  }
  // A picture of linear premultiplied RGBA floats.
  BindGroup picture_of(std::uint32_t w, std::uint32_t h, const std::vector<float>& rgba,
                       bool opaque) {
    keep_.push_back(testing::linear_picture(w, h, rgba));
    const auto id = keep_.back().texture.id();
    texels_[id] = read_texels(id, w, h, CpuTexels::Layout::Halves);
    return BindGroup::of(keep_.back().texture, opaque);
  }
  // The same as an sRGB8 target holds it.
  BindGroup srgb_picture(std::uint32_t w, std::uint32_t h, unsigned seed, bool opaque = false) {
    return srgb_picture_of(w, h, picture(w, h, opaque, seed));
  }
  BindGroup srgb_picture_of(std::uint32_t w, std::uint32_t h, const BindGroup& half) {
    keep_.push_back(RenderTarget::create(TargetFormat::Srgb8, w, h, "test:srgb"));
    ComposeDraw d;
    d.source = draw_source::Texture{half};
    compositor->submit(keep_.back(), ClearColor{0, 0, 0, 0}, std::span(&d, 1));
    const auto id = keep_.back().texture.id();
    texels_[id] = read_texels(id, w, h, CpuTexels::Layout::Srgb8);
    return BindGroup::of(keep_.back().texture);
  }
  TexelLookup lookup() const {
    return [this](unsigned id) -> const CpuTexels* {
      auto it = texels_.find(id);
      return it == texels_.end() ? nullptr : it->second.get();
    };
  }

  // Both passes at w x h, the CPU one in `bands` bands; the bytes more than `tol` apart, and
  // the largest difference. The rasteriser decodes and encodes the target's bytes with
  // approximations: blended darks come out up to two codes apart.
  struct Diff {
    std::size_t off = 0;
    int largest = 0;
    std::size_t first = 0;
  };
  Diff compare(std::span<const ComposeDraw> draws, std::uint32_t w, std::uint32_t h,
               unsigned bands = 3, int tol = 2) {
    auto target = RenderTarget::create(TargetFormat::Srgb8, w, h, "test:gpu");
    compositor->begin_frame();
    compositor->submit(target, compose::multiview_background, draws);
    auto gpu = read_texels(target.texture.id(), w, h, CpuTexels::Layout::Srgb8);
    auto pass = cpu_pass(draws, compose::multiview_background, lookup());
    EXPECT_TRUE(pass);
    if (!pass) return {};
    std::vector<std::uint8_t> cpu(std::size_t{w} * h * 4, 7);
    for (unsigned b = 0; b < bands; ++b)
      compose_rows_on_cpu(*pass, cpu.data(), std::size_t{w} * 4, w, h, h * b / bands,
                          h * (b + 1) / bands);
    Diff d;
    const auto* g = reinterpret_cast<const std::uint8_t*>(gpu->data);
    for (std::size_t i = 0; i < cpu.size(); ++i) {
      const int e = std::abs(static_cast<int>(cpu[i]) - static_cast<int>(g[i]));
      if (e > tol && d.off++ == 0) d.first = i;
      d.largest = std::max(d.largest, e);
    }
    return d;
  }

  std::map<unsigned, std::shared_ptr<const CpuTexels>> texels_;

  // The loop's two composers at the house size, each with parts of its own, over no inputs.
  struct Composers {
    platform::Workers fonts;
    render::TickPlan plan;
    std::vector<std::unique_ptr<InputRuntime>> inputs;
    std::vector<render::CaptureRecord> captures;
    render::BusPictures buses;
    render::LoopView view;
    std::unique_ptr<GlWorkers> workers;
    std::unique_ptr<render::Composer> gl;
    std::unique_ptr<render::Composer> cpu;
  };
  std::unique_ptr<Composers> composers() {
    auto k = std::make_unique<Composers>();
    k->view = {kW, kH, 0, 0, &k->plan, &k->inputs, &k->captures, nullptr, &k->buses};
    const auto parts = [&] {
      auto c = Compositor::create(kW, kH);
      auto pattern = TestPattern::create(100);
      auto pack = PackPipeline::create();
      EXPECT_TRUE(c && pattern && pack);
      return render::ComposerParts{std::move(*c), Compositor::start_fonts(k->fonts),
                                   std::move(*pattern), std::move(*pack)};
    };
    k->workers = GlWorkers::start(context(), 3);
    k->gl = render::gl_composer(k->view, parts());
    k->cpu = render::cpu_composer(k->view, *k->workers, parts());
    return k;
  }
  // What `draw` drew through composer `c` into a new sRGB8 target of w x h, read from the
  // target once a pass would sample it; `in_memory`, whether it was drawn in memory.
  std::shared_ptr<const CpuTexels> through(
      render::Composer& c, std::uint32_t w, std::uint32_t h, bool& in_memory,
      const std::function<bool(const RenderTarget&, compose::Picture&)>& draw) {
    auto target = RenderTarget::create(TargetFormat::Srgb8, w, h, "test:composer");
    c.begin_tick();
    c.begin_drawing(0);
    auto picture = render::picture_of(target, true);
    in_memory = draw(target, picture);
    c.fill(target.texture.id());
    return read_texels(target.texture.id(), w, h, CpuTexels::Layout::Srgb8);
  }
  // Bus `bus` of `in` drawn through `c` as a plan has the CPU draw it.
  std::shared_ptr<const CpuTexels> bus_through(Composers& k, render::Composer& c, render::Bus bus,
                                               const compose::ProgramInputs& in, bool& in_memory) {
    return through(c, kW, kH, in_memory, [&](const RenderTarget& target, compose::Picture& p) {
      const auto b = static_cast<std::size_t>(bus);
      k.buses.picture[b] = p;
      render::TickPlan::Bus plan;
      plan.draw = render::TickPlan::Draw::Cpu;
      c.draw_bus(bus, plan, target, in, true);
      c.finish_buses();
      return !k.buses.drawn[b];
    });
  }

 private:
  std::vector<RenderTarget> keep_;
};

TEST_F(CpuCompose, TheMultiviewWithItsLabelsMetersAndClocksIsThePassesPicture) {
  auto db = FontDatabase::load_system();
  if (db.empty()) QV_MISSING(Fonts) << "no sans-serif font installed";
  auto fonts = std::make_shared<SharedFonts>();
  fonts->fill(std::move(db));
  LabelRenderer labels(fonts);
  compose::LabelSource source = [&](std::string_view text, std::uint32_t size, Rgb8 colour) {
    return compositor->source_bind_group(labels, text, size, colour);
  };
  std::vector<compose::MvInput> inputs{{1, "Cam A"}, {2, "Cam B"}, {3, "Camera C, far left"}};
  common::SwitcherState state;
  state.program = common::bus_source::Input{1};
  state.preview = common::bus_source::Input{2};
  compose::SourceMap map;
  // Drawn smaller (from the size of a house picture), about as large, and larger than they are.
  map.inputs[1] = compose::Picture{picture(640, 360, true, 1), 640, 360};
  map.inputs[2] = compose::Picture{picture(150, 90, false, 2), 150, 90};
  map.inputs[3] = compose::Picture{srgb_picture(40, 30, 3), 40, 30};
  compose::MeterReadings meters;
  meters.inputs[1] = {-3.0f, -20.0f};
  meters.inputs[3] = {-30.0f, -1.0f};
  meters.master = {-8.0f, -50.0f};
  std::vector<common::ClockItem> clocks{{"ON AIR", "0:10", common::Level::Normal},
                                        {"NEXT", "1:02:03", common::Level::Warn}};
  for (auto layout : {common::MvLayout::Grid4, common::MvLayout::Grid3}) {
    auto mv = common::Multiview::make_default();
    mv.meters = true;
    mv.set_layout(layout);
    mv.cells.back() = common::MvSource::Clocks{};
    compose::MultiviewInputs in{inputs,  state, map, map.inputs[1], map.inputs[2], &meters,
                                &clocks, 640,   360};
    in.preview_on_black = true;
    const auto draws = compose::multiview_draws(mv, in, source);
    // Over noise drawn about its own size, a texel's weights move with the rasteriser's fixed
    // point: a few bytes come out up to two codes further off.
    const auto d = compare(draws, 640, 360);
    EXPECT_LE(d.largest, 4);
    EXPECT_LT(d.off, 640u * 360u * 4u / 1000u) << "first at byte " << d.first;
  }
}

TEST_F(CpuCompose, QuadsAtAwkwardPlacesAreDrawnAsThePassDrawsThem) {
  const auto big = picture(97, 61, true, 4);
  const auto clear = picture(23, 17, false, 5);
  const auto srgb = srgb_picture(31, 19, 6);
  const auto solid = [](float r, float g, float b, float a) {
    return DrawSource{draw_source::Solid{{r, g, b, a}}};
  };
  struct Case {
    const char* what;
    DrawSource source;
    std::array<float, 4> dst;
    std::array<float, 4> src{0.0f, 0.0f, 1.0f, 1.0f};
    float opacity = 1.0f;
  };
  const std::vector<Case> cases{
      {"opaque solid", solid(0.9f, 0.3f, 0.1f, 1.0f), {0.1031f, 0.2f, 0.6047f, 0.71f}},
      // Pixel centres on every edge: in on the left and at the bottom.
      {"edges on centres",
       solid(0.1f, 0.3f, 0.9f, 1.0f),
       {2.5f / 160, 2.5f / 90, 21.5f / 160, 40.5f / 90}},
      {"picture edges on centres",
       draw_source::Texture{clear},
       {21.5f / 160, 7.5f / 90, 138.5f / 160, 60.5f / 90}},
      {"translucent solid", solid(0.2f, 0.8f, 0.4f, 0.35f), {0.05f, 0.05f, 0.95f, 0.5f}},
      {"beyond the target", draw_source::Texture{big}, {-0.3f, -0.2f, 0.7f, 1.4f}},
      {"minified", draw_source::Texture{big}, {0.5f, 0.5f, 0.6f, 0.58f}},
      {"8-bit minified", draw_source::Texture{srgb}, {0.61f, 0.13f, 0.677f, 0.21f}},
      {"8-bit minified part",
       draw_source::Texture{srgb},
       {0.03f, 0.62f, 0.11f, 0.7f},
       {0.9f, 0.05f, 0.02f, 0.95f}},
      {"magnified part",
       draw_source::Texture{clear},
       {0.2f, 0.1f, 0.9f, 0.9f},
       {0.1f, 0.2f, 0.55f, 0.8f}},
      {"half opacity",
       draw_source::Texture{srgb},
       {0.3f, 0.3f, 0.8f, 0.95f},
       compose::full_rect,
       0.5f},
      {"mirrored", draw_source::Texture{big}, {0.0f, 0.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.0f, 1.0f}},
      {"nothing to draw",
       draw_source::Texture{big},
       {0.0f, 0.0f, 1.0f, 1.0f},
       compose::full_rect,
       NAN},
  };
  std::vector<ComposeDraw> all;
  for (const auto& c : cases) {
    ComposeDraw d;
    d.source = c.source;
    d.dst = c.dst;
    d.src = c.src;
    d.opacity = c.opacity;
    all.push_back(d);
    const auto one = compare(std::span(&d, 1), 160, 90, 4);
    EXPECT_EQ(one.off, 0u) << c.what << ": first at byte " << one.first << ", largest "
                           << one.largest;
  }
  // One over another, in one band and in a band a row.
  for (unsigned bands : {1u, 90u}) {
    const auto d = compare(all, 160, 90, bands);
    EXPECT_EQ(d.off, 0u) << bands << " bands: first at byte " << d.first;
  }
}

// Rows of 8-bit texels wide enough to be decoded sixteen texels a step, read at two to eight
// texels a pixel, as a multiview's cells read the buses: with alpha, opaque, and a part of one.
TEST_F(CpuCompose, WideEightBitPicturesDrawnSmallAreThePassesPicture) {
  const auto wide = srgb_picture(467, 230, 7);
  const auto opaque = srgb_picture(331, 180, 8, true);
  // Opaque texels beside translucent ones: a tap's two texels opaque, one of them, or neither.
  std::vector<float> rgba(std::size_t{301} * 170 * 4);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const float a = (i / 4) % 5 < 3 ? 1.0f : u(rng);
    for (int c = 0; c < 3; ++c) rgba[i + c] = u(rng) * u(rng) * a;
    rgba[i + 3] = a;
  }
  const auto mixed = srgb_picture_of(301, 170, picture_of(301, 170, rgba, false));
  struct Case {
    const char* what;
    BindGroup picture;
    std::array<float, 4> dst;
    std::array<float, 4> src{0.0f, 0.0f, 1.0f, 1.0f};
  };
  const std::vector<Case> cases{
      {"at a third", wide, {0.02f, 0.1f, 0.98f, 0.9f}},
      {"opaque at a half", opaque, {0.01f, 0.05f, 0.99f, 0.95f}},
      {"opaque part at a sixth", opaque, {0.3f, 0.2f, 0.6f, 0.5f}, {0.07f, 0.1f, 0.93f, 0.8f}},
      {"at a seventh", wide, {0.55f, 0.6f, 0.95f, 0.98f}},
      {"opaque and translucent texels at a third", mixed, {0.02f, 0.03f, 0.64f, 0.66f}},
      {"opaque and translucent texels at a fifth", mixed, {0.4f, 0.1f, 0.65f, 0.45f}},
  };
  for (const auto& c : cases) {
    ComposeDraw d;
    d.source = draw_source::Texture{c.picture};
    d.dst = c.dst;
    d.src = c.src;
    const auto one = compare(std::span(&d, 1), 160, 90, 4);
    EXPECT_EQ(one.off, 0u) << c.what << ": first at byte " << one.first << ", largest "
                           << one.largest;
  }
}

// The programme's transitions drawn by the CPU against the transition pass: side A a picture of
// the bus's size read as it is, side B a smaller one fitted into its scene (pillar-boxed), at
// 0, 1/4, 1/2 and 1 of every kind and wipe pattern, each with a super with alpha, cropped, over
// it. A side drawn into an 8-bit scene, and the rasteriser's approximate sRGB, leave at most three
// codes between the two.
TEST_F(CpuCompose, TransitionsAreThePassesPictureAtEveryPosition) {
  constexpr std::uint32_t w = kW, h = kH;
  const float aspect = static_cast<float>(w) / h;
  compose::SourceMap map;
  map.inputs[1] = compose::Picture{picture(w, h, true, 11), w, h};
  map.inputs[2] = compose::Picture{picture(37, 29, true, 12), 37, 29};
  map.inputs[3] = compose::Picture{picture(21, 13, false, 13), 21, 13};
  namespace tk = common::transition_kind;
  std::vector<common::TransitionKind> kinds{tk::Mix{}, tk::Dip{{0.9f, 0.2f, 0.4f}}};
  for (std::uint32_t pattern = 0; pattern < 5; ++pattern)
    kinds.push_back(tk::Wipe{static_cast<common::WipePattern>(pattern), 0.2f, pattern % 2 == 1});
  kinds.push_back(tk::Wipe{common::WipePattern::Horizontal, 0.0f, false});
  common::MorphLayer super{common::bus_source::Input{3}, {}, 0.7f};
  super.transform = {0.7f, 0.75f, 0.4f, {0.13f, 0.0f, 0.21f, 0.07f}};
  const auto over = *compose::fit_rect(map, aspect, super);
  for (std::size_t k = 0; k < kinds.size(); ++k)
    for (const float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
      const auto a = *compose::fit_source(map, common::bus_source::Input{1}, aspect);
      const auto b = *compose::fit_source(map, common::bus_source::Input{2}, aspect);
      // The GPU: B into its scene, A read in place, then the super.
      auto target = RenderTarget::create(TargetFormat::Srgb8, w, h, "test:gpu");
      compositor->begin_frame();
      compositor->submit(compositor->scene_b(), compose::opaque_black, std::span(&b, 1));
      compositor->transition(target, kinds[k], t, aspect,
                             std::get<draw_source::Texture>(a.source).group.texture, 0);
      compositor->submit(target, std::nullopt, std::span(&over, 1));
      auto gpu = read_texels(target.texture.id(), w, h, CpuTexels::Layout::Srgb8);
      // The CPU, in three bands.
      auto pass_b = cpu_pass(std::span(&b, 1), compose::opaque_black, lookup());
      auto pass_over = cpu_pass(std::span(&over, 1), std::nullopt, lookup());
      ASSERT_TRUE(pass_b && pass_over);
      std::vector<std::uint8_t> scratch(std::size_t{w} * h * 4), cpu(scratch.size(), 7);
      const CpuScene side_a{lookup()(std::get<draw_source::Texture>(a.source).group.texture)};
      const CpuScene side_b{nullptr, &*pass_b, scratch.data()};
      const auto params = transition_params(kinds[k], t, aspect);
      for (unsigned band = 0; band < 3; ++band) {
        transition_rows_on_cpu(params, side_a, side_b, cpu.data(), std::size_t{w} * 4, w, h,
                               h * band / 3, h * (band + 1) / 3);
        compose_rows_on_cpu(*pass_over, cpu.data(), std::size_t{w} * 4, w, h, h * band / 3,
                            h * (band + 1) / 3);
      }
      const auto* g = reinterpret_cast<const std::uint8_t*>(gpu->data);
      std::size_t off = 0, first = 0;
      for (std::size_t i = 0; i < cpu.size(); ++i)
        if (std::abs(static_cast<int>(cpu[i]) - static_cast<int>(g[i])) > 3 && off++ == 0)
          first = i;
      EXPECT_EQ(off, 0u) << "kind " << k << " at " << t << ": first at pixel " << first / 4
                         << " channel " << first % 4 << ": " << int{cpu[first]} << " against "
                         << int{g[first]};
    }
}

// Keys on a green screen with spill: a green backdrop (pure, lit brighter and darker, and with
// noise), a subject of skin tones, greys and dark greens at its edges, half of it with a green
// cast. Chroma keys with and without despill, soft and hard, and the two luma keys, each drawn
// over the pass's background at odd places and sizes, scaled both ways, at its own size and at
// part opacity.
TEST_F(CpuCompose, KeysOnAGreenScreenAreThePassesPicture) {
  constexpr std::uint32_t w = 53, h = 31;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> rgba(std::size_t{w} * h * 4);
  const auto lin = [](float e) { return srgb_to_linear(e); };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      float* p = &rgba[(std::size_t{y} * w + x) * 4];
      const float dx = (static_cast<float>(x) - w / 2.0f) / w,
                  dy = (static_cast<float>(y) - h / 2.0f) / h;
      const bool subject = dx * dx + dy * dy < 0.09f;
      float r, g, b;
      if (!subject) {
        const float lit = 0.6f + 0.4f * u(rng);
        r = 0.1f * lit;
        g = 0.8f * lit;
        b = 0.15f * lit;
      } else {
        r = 0.4f + 0.5f * u(rng);
        g = 0.3f + 0.4f * u(rng);
        b = 0.2f + 0.4f * u(rng);
        if (x % 2 == 0) g = std::min(1.0f, g + 0.3f);  // the cast of the screen
      }
      p[0] = lin(r);
      p[1] = lin(g);
      p[2] = lin(b);
      p[3] = 1.0f;
    }
  const auto screen = picture_of(w, h, rgba, true);
  const std::array<float, 3> green{0.1f, 0.8f, 0.15f};
  struct Case {
    DrawKey key;
    std::array<float, 4> dst, src;
    float opacity;
  };
  const Case cases[] = {
      {{green, 0.25f, 0.1f, 0.0f, common::KeyMode::Chroma},
       {0.0f, 0.0f, 1.0f, 1.0f},
       {0.0f, 0.0f, 1.0f, 1.0f},
       1.0f},
      {{green, 0.25f, 0.1f, 0.6f, common::KeyMode::Chroma},
       {0.05f, 0.1f, 0.83f, 0.97f},
       {0.0f, 0.0f, 1.0f, 1.0f},
       1.0f},
      {{green, 0.1f, 0.0f, 1.0f, common::KeyMode::Chroma},
       {0.31f, 0.27f, 0.59f, 0.66f},
       {0.13f, 0.07f, 0.79f, 0.93f},
       0.6f},
      {{green, 0.3f, 0.2f, 0.3f, common::KeyMode::LumaDark},
       {0.0f, 0.0f, 1.0f, 1.0f},
       {0.0f, 0.0f, 1.0f, 1.0f},
       1.0f},
      {{green, 0.5f, 0.1f, 0.0f, common::KeyMode::LumaBright},
       {0.1f, 0.0f, 0.7f, 0.9f},
       {0.0f, 0.1f, 1.0f, 1.0f},
       0.8f},
      // At the picture's own size, texel for pixel: a crop placed within the frame, and the
      // whole picture moved partly out of it, its rows only partly covered.
      {{green, 0.25f, 0.1f, 0.6f, common::KeyMode::Chroma},
       {7.0f / w, 5.0f / h, 38.0f / w, 26.0f / h},
       {3.0f / w, 2.0f / h, 34.0f / w, 23.0f / h},
       1.0f},
      {{green, 0.2f, 0.05f, 1.0f, common::KeyMode::Chroma},
       {-11.0f / w, 9.0f / h, 42.0f / w, 40.0f / h},
       {0.0f, 0.0f, 1.0f, 1.0f},
       0.7f},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ComposeDraw d;
    d.source = draw_source::Texture{screen};
    d.key = cases[i].key;
    d.dst = cases[i].dst;
    d.src = cases[i].src;
    d.opacity = cases[i].opacity;
    for (const auto& [tw, th] : {std::pair{160u, 90u}, std::pair{37u, 23u}, std::pair{w, h}}) {
      const auto diff = compare(std::span(&d, 1), tw, th, 3, 3);
      EXPECT_EQ(diff.off, 0u) << "case " << i << " at " << tw << "x" << th << ": pixel "
                              << diff.first / 4 << " channel " << diff.first % 4 << " off by up to "
                              << diff.largest;
    }
  }
}

// A keyed input's picture keyed again by the draw that shows it (a super or a layer with a key of
// its own): the input keyed by the CPU as its own pass keys it, then drawn with the second key,
// against the keyed-input pass and the draw on the GPU. A green screen with spill and a subject
// of dark and bright parts; each input key with each draw key, placed, scaled and cropped.
TEST_F(CpuCompose, AKeyOnAKeyedInputIsThePassesPicture) {
  constexpr std::uint32_t w = 57, h = 35;
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> rgba(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      float* p = &rgba[(std::size_t{y} * w + x) * 4];
      const float dx = (static_cast<float>(x) - w / 2.0f) / w,
                  dy = (static_cast<float>(y) - h / 2.0f) / h;
      float r, g, b;
      if (dx * dx + dy * dy >= 0.1f) {
        const float lit = 0.6f + 0.4f * u(rng);
        r = 0.1f * lit;
        g = 0.8f * lit;
        b = 0.15f * lit;
      } else {
        // Dark and bright parts, red ones among them, with the screen's cast on every third.
        const float level = y % 7 < 3 ? 0.1f + 0.2f * u(rng) : 0.5f + 0.5f * u(rng);
        r = x % 5 == 0 ? 0.9f : level;
        g = x % 3 == 0 ? std::min(1.0f, level + 0.3f) : level * 0.8f;
        b = level * 0.6f;
      }
      p[0] = srgb_to_linear(r);
      p[1] = srgb_to_linear(g);
      p[2] = srgb_to_linear(b);
      p[3] = 1.0f;
    }
  const auto screen = picture_of(w, h, rgba, true);
  const DrawKey green{{0.1f, 0.8f, 0.15f}, 0.25f, 0.1f, 0.6f, common::KeyMode::Chroma};
  const DrawKey bright{{0.0f, 0.0f, 0.0f}, 0.35f, 0.1f, 0.0f, common::KeyMode::LumaBright};
  const DrawKey dark{{0.0f, 0.0f, 0.0f}, 0.3f, 0.15f, 0.0f, common::KeyMode::LumaDark};
  const DrawKey red{{0.9f, 0.3f, 0.25f}, 0.2f, 0.05f, 1.0f, common::KeyMode::Chroma};
  struct Case {
    DrawKey input, draw;
    std::array<float, 4> dst, src;
    float opacity;
  };
  const Case cases[] = {
      {green, dark, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, 1.0f},
      {green, red, {0.05f, 0.1f, 0.83f, 0.97f}, {0.0f, 0.0f, 1.0f, 1.0f}, 1.0f},
      {green, dark, {0.31f, 0.27f, 0.59f, 0.66f}, {0.13f, 0.07f, 0.79f, 0.93f}, 0.6f},
      {bright, red, {-0.1f, 0.2f, 0.8f, 1.1f}, {0.0f, 0.1f, 1.0f, 1.0f}, 0.8f},
      {dark, green, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, 1.0f},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto keyed = RenderTarget::create(TargetFormat::Rgba16Float, w, h, "keyed input");
    compositor->begin_frame();
    ComposeDraw pass;
    pass.source = draw_source::Texture{screen};
    pass.key = c.input;
    compositor->submit(keyed, compose::transparent, std::span(&pass, 1));
    const std::size_t stride = half_rgba_row_bytes(w);
    auto rows = std::make_shared<std::vector<std::byte>>(stride * h);
    // In two bands, as the helper threads key it.
    for (const auto& [y0, y1] : {std::pair{0u, 13u}, std::pair{13u, h}})
      key_rows_on_cpu(*texels_.at(screen.texture), c.input, rows->data() + y0 * stride, stride, y0,
                      y1);
    texels_[keyed.texture.id()] = std::make_shared<const CpuTexels>(
        CpuTexels{rows->data(), w, h, stride, CpuTexels::Layout::Halves, rows});
    ComposeDraw d;
    d.source = draw_source::Texture{BindGroup::of(keyed.texture)};
    d.key = c.draw;
    d.dst = c.dst;
    d.src = c.src;
    d.opacity = c.opacity;
    for (const auto& [tw, th] : {std::pair{160u, 90u}, std::pair{37u, 23u}}) {
      const auto diff = compare(std::span(&d, 1), tw, th, 3, 3);
      EXPECT_EQ(diff.off, 0u) << "case " << i << " at " << tw << "x" << th << ": pixel "
                              << diff.first / 4 << " channel " << diff.first % 4 << " off by up to "
                              << diff.largest;
    }
    texels_.erase(keyed.texture.id());
  }
}

// A lower third: a picture clear but for a band of rows with alpha (and a clear gap within it),
// drawn over the pass's background scaled both ways, whole, cropped and mirrored: the rows and
// the parts of rows left alone where it is clear are the pass's too.
TEST_F(CpuCompose, ALowerThirdsClearRowsLeaveWhatIsUnder) {
  constexpr std::uint32_t w = 61, h = 45;
  std::vector<float> rgba(std::size_t{w} * h * 4, 0.0f);
  for (std::uint32_t y = 30; y < 40; ++y)
    for (std::uint32_t x = 5; x < 50; ++x) {
      if (x >= 20 && x < 24) continue;
      float* p = &rgba[(std::size_t{y} * w + x) * 4];
      const float a = y == 30 ? 1.0f : 0.8f;
      p[0] = 0.1f * a;
      p[1] = 0.3f * a;
      p[2] = 0.7f * a;
      p[3] = a;
    }
  const auto third = picture_of(w, h, rgba, false);
  const std::array<std::array<float, 4>, 3> places{
      {{0.0f, 0.0f, 1.0f, 1.0f}, {0.1f, 0.2f, 0.9f, 0.95f}, {-0.2f, 0.1f, 0.7f, 1.3f}}};
  for (std::size_t i = 0; i < places.size(); ++i)
    for (const auto& src : {std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f},
                            std::array<float, 4>{0.05f, 0.5f, 0.93f, 0.97f},
                            std::array<float, 4>{0.95f, 0.5f, 0.05f, 0.97f}}) {
      ComposeDraw d;
      d.source = draw_source::Texture{third};
      d.dst = places[i];
      d.src = src;
      d.opacity = 0.9f;
      const auto diff = compare(std::span(&d, 1), 160, 90, 3);
      EXPECT_EQ(diff.off, 0u) << "place " << i << ": pixel " << diff.first / 4 << " off by up to "
                              << diff.largest;
    }
}

TEST_F(CpuCompose, APictureWithoutTexelsLeavesThePassToTheGpu) {
  const auto known = picture(8, 8, true, 7);
  ComposeDraw d;
  d.source = draw_source::Texture{known};
  EXPECT_TRUE(cpu_pass(std::span(&d, 1), std::nullopt, lookup()));
  // Keyed, the CPU keys it itself.
  ComposeDraw keyed = d;
  keyed.key = DrawKey{};
  EXPECT_TRUE(cpu_pass(std::span(&keyed, 1), std::nullopt, lookup()));
  ComposeDraw unknown;
  unknown.source = draw_source::Texture{BindGroup{987654u, nullptr}};
  EXPECT_FALSE(cpu_pass(std::span(&unknown, 1), std::nullopt, lookup()));
  // A picture that carries its texels needs no lookup.
  ComposeDraw carried = d;
  std::get<draw_source::Texture>(carried.source).group.texels = texels_.begin()->second;
  EXPECT_TRUE(cpu_pass(std::span(&carried, 1), std::nullopt, TexelLookup{}));
}

// The buses as the render loop has the CPU draw them (compose::cpu_bus) against the GPU's
// record_program and record_preview, scene by scene: every transition kind and wipe pattern at 0,
// 1/4, 1/2 and 1 (to a smaller preview and to one of the bus's size), a stinger's clip with alpha
// before and after its cut, fades to black, supers with alpha placed, scaled and cropped at odd
// sizes, and a chroma key with despill on a green screen. Bound: three codes a channel (the 8-bit
// scenes and the rasteriser's approximate sRGB).
TEST_F(CpuCompose, TheBusesScenesAreTheGpusPictures) {
  constexpr std::uint32_t w = kW, h = kH;
  const float aspect = static_cast<float>(w) / h;
  namespace tk = common::transition_kind;
  namespace bs = common::bus_source;
  compose::SourceMap map;
  const auto add = [&](std::uint64_t id, BindGroup g, std::uint32_t pw, std::uint32_t ph) {
    g.texels = texels_.at(g.texture);
    map.inputs[id] = compose::Picture{g, pw, ph};
  };
  add(1, picture(w, h, true, 21), w, h);
  add(2, picture(37, 29, true, 22), 37, 29);   // pillar-boxed in its scene
  add(3, picture(21, 13, false, 23), 21, 13);  // with alpha
  add(4, picture(w, h, false, 24), w, h);      // a stinger clip with alpha
  add(6, picture(w, h, true, 25), w, h);
  {
    // A green screen with spill at the picture's edges.
    std::vector<float> rgba(std::size_t{19} * 11 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      const bool subject = (i / 4) % 19 > 6 && (i / 4) % 19 < 13;
      rgba[i] = srgb_to_linear(subject ? 0.8f : 0.1f);
      rgba[i + 1] = srgb_to_linear(subject ? ((i / 4) % 2 ? 0.9f : 0.5f) : 0.8f);
      rgba[i + 2] = srgb_to_linear(subject ? 0.4f : 0.15f);
      rgba[i + 3] = 1.0f;
    }
    add(5, picture_of(19, 11, rgba, true), 19, 11);
  }

  struct Scene {
    std::string name;
    std::function<void(common::SwitcherState&)> set;
  };
  std::vector<Scene> scenes;
  std::vector<std::pair<std::string, common::TransitionKind>> kinds{
      {"mix", tk::Mix{}}, {"dip", tk::Dip{{0.9f, 0.2f, 0.4f}}}};
  const char* patterns[] = {"horizontal", "vertical", "diagonal", "iris", "box"};
  for (std::uint32_t p = 0; p < 5; ++p)
    kinds.emplace_back(std::string("wipe ") + patterns[p],
                       tk::Wipe{static_cast<common::WipePattern>(p), 0.2f, p % 2 == 1});
  kinds.emplace_back("stinger", tk::Stinger{4, 10});
  // Each also to a house-size preview, both sides then read as they are.
  for (const auto& [name, kind] : kinds)
    for (const float t : {0.0f, 0.25f, 0.5f, 1.0f})
      for (const std::uint64_t preview : {2, 6})
        scenes.push_back({fmt::format("{} at {} to input {}", name, t, preview),
                          [kind, t, preview](common::SwitcherState& s) {
                            s.transition.kind = kind;
                            s.position = t;
                            s.preview = common::bus_source::Input{preview};
                          }});
  const auto super = [](common::SwitcherState& s, std::size_t slot, std::uint64_t id,
                        common::Transform tf, float mix, float opacity) {
    s.supers[slot].source = bs::Input{id};
    s.supers[slot].transform = tf;
    s.supers[slot].mix = mix;
    s.supers[slot].opacity = opacity;
  };
  scenes.push_back({"a super with alpha, cropped at an odd size", [&](common::SwitcherState& s) {
                      super(s, 0, 3, {0.7f, 0.75f, 0.4f, {0.13f, 0.0f, 0.21f, 0.07f}}, 1.0f, 0.8f);
                    }});
  scenes.push_back({"two supers fading, one beyond the edge", [&](common::SwitcherState& s) {
                      super(s, 0, 3, {0.1f, 0.9f, 0.55f, {0.0f, 0.3f, 0.0f, 0.11f}}, 0.4f, 1.0f);
                      super(s, 1, 2, {0.8f, 0.22f, 0.3f, {0.0f, 0.0f, 0.0f, 0.0f}}, 0.7f, 1.0f);
                    }});
  scenes.push_back(
      {"a chroma key with despill on a super during a mix", [&](common::SwitcherState& s) {
         super(s, 0, 5, {0.5f, 0.5f, 0.9f, {0.05f, 0.0f, 0.0f, 0.1f}}, 1.0f, 1.0f);
         common::ChromaKey key;
         key.color = {0.1f, 0.8f, 0.15f};
         key.similarity = 0.25f;
         key.smoothness = 0.1f;
         key.spill = 0.6f;
         s.supers[0].chroma = key;
         s.position = 0.5f;
       }});
  scenes.push_back({"a fade to black halfway over a wipe", [&](common::SwitcherState& s) {
                      s.transition.kind = tk::Wipe{common::WipePattern::Circle, 0.1f, false};
                      s.position = 0.25f;
                      s.ftb = 0.5f;
                      super(s, 0, 3, {0.3f, 0.3f, 0.5f, {0.0f, 0.0f, 0.0f, 0.0f}}, 1.0f, 1.0f);
                    }});
  scenes.push_back({"a fade to black at its end", [](common::SwitcherState& s) { s.ftb = 1.0f; }});
  // A Merge between two composites: input 3 in both moves and grows, input 1 only in the first
  // and input 2 only in the second mix.
  common::LayerMap composites;
  composites[7] = {{bs::Input{1}, {}, 1.0f, {}},
                   {bs::Input{3}, {0.25f, 0.3f, 0.3f, {0.1f, 0.0f, 0.0f, 0.0f}}, 1.0f, {}}};
  composites[8] = {{bs::Input{2}, {0.5f, 0.5f, 0.9f, {}}, 1.0f, {}},
                   {bs::Input{3}, {0.7f, 0.6f, 0.5f, {0.0f, 0.0f, 0.13f, 0.0f}}, 0.8f, {}}};
  for (const float t : {0.25f, 0.5f, 1.0f})
    scenes.push_back({fmt::format("merge at {}", t), [t, &super](common::SwitcherState& s) {
                        s.program = bs::Input{7};
                        s.preview = bs::Input{8};
                        s.transition.kind = tk::Merge{};
                        s.position = t;
                        super(s, 0, 2, {0.2f, 0.8f, 0.2f, {}}, 1.0f, 1.0f);
                      }});
  const auto backends = composers();
  for (const auto& sc : scenes) {
    SCOPED_TRACE(sc.name);
    common::SwitcherState state;
    state.program = bs::Input{1};
    state.preview = bs::Input{2};
    sc.set(state);
    const compose::ProgramInputs in{state, map, aspect, composites, true};
    for (const bool program : {true, false}) {
      const auto bus = program ? render::Bus::Program : render::Bus::Preview;
      bool gpu_in_memory = true, cpu_in_memory = false;
      const auto gpu = bus_through(*backends, *backends->gl, bus, in, gpu_in_memory);
      const auto cpu_texels = bus_through(*backends, *backends->cpu, bus, in, cpu_in_memory);
      EXPECT_FALSE(gpu_in_memory);
      ASSERT_TRUE(cpu_in_memory);
      const auto* c = reinterpret_cast<const std::uint8_t*>(cpu_texels->data);
      const std::span<const std::uint8_t> cpu(c, std::size_t{w} * h * 4);
      const auto* g = reinterpret_cast<const std::uint8_t*>(gpu->data);
      std::size_t off = 0, first = 0;
      for (std::size_t i = 0; i < cpu.size(); ++i)
        if (std::abs(static_cast<int>(cpu[i]) - static_cast<int>(g[i])) > 3 && off++ == 0)
          first = i;
      EXPECT_EQ(off, 0u) << (program ? "programme" : "preview") << ": first at pixel " << first / 4
                         << " channel " << first % 4 << ": " << int{cpu[first]} << " against "
                         << int{g[first]};
    }
  }
}

// Composites (layers placed, scaled, cropped at odd sizes, at part opacity, chroma-keyed, through
// a virtual camera) and sub-mixes (at rest, mid-transition, and a vertical version at another
// size) as the loop's CPU composer draws them, against its GL composer's passes, into the sRGB8
// targets they have where the CPU draws. Bound: three codes a channel, alpha too.
TEST_F(CpuCompose, TheCompositesAndSubMixesAreTheGpusPictures) {
  namespace bs = common::bus_source;
  namespace tk = common::transition_kind;
  compose::SourceMap map;
  const auto add = [&](std::uint64_t id, BindGroup g, std::uint32_t pw, std::uint32_t ph) {
    g.texels = texels_.at(g.texture);
    map.inputs[id] = compose::Picture{g, pw, ph};
  };
  add(1, picture(kW, kH, true, 31), kW, kH);
  add(2, picture(37, 29, true, 32), 37, 29);
  add(3, picture(21, 13, false, 33), 21, 13);
  const auto diff = [](const CpuTexels& cpu, const CpuTexels& gpu) {
    const auto* c = reinterpret_cast<const std::uint8_t*>(cpu.data);
    const auto* g = reinterpret_cast<const std::uint8_t*>(gpu.data);
    std::size_t off = 0, first = 0;
    for (std::size_t i = 0; i < std::size_t{cpu.width} * cpu.height * 4; ++i)
      if (std::abs(static_cast<int>(c[i]) - static_cast<int>(g[i])) > 3 && off++ == 0) first = i;
    return std::pair{off, first};
  };
  const auto backends = composers();
  // The picture `draw` makes through each composer, the CPU's drawn in memory.
  const auto both =
      [&](std::uint32_t w, std::uint32_t h,
          const std::function<bool(render::Composer&, const RenderTarget&, compose::Picture&)>&
              draw) {
        bool gpu_in_memory = true, cpu_in_memory = false;
        const auto gpu = through(
            *backends->gl, w, h, gpu_in_memory,
            [&](const RenderTarget& t, compose::Picture& p) { return draw(*backends->gl, t, p); });
        const auto cpu = through(
            *backends->cpu, w, h, cpu_in_memory,
            [&](const RenderTarget& t, compose::Picture& p) { return draw(*backends->cpu, t, p); });
        EXPECT_FALSE(gpu_in_memory);
        EXPECT_TRUE(cpu_in_memory);
        return diff(*cpu, *gpu);
      };

  struct Composite {
    std::string name;
    std::uint32_t w, h;
    std::vector<common::CompositeLayer> layers;
    std::optional<common::Camera> camera;
  };
  common::ChromaKey key;
  key.color = {0.1f, 0.8f, 0.15f};
  key.similarity = 0.3f;
  key.smoothness = 0.1f;
  key.spill = 0.5f;
  const std::vector<Composite> composites{
      {"placed, scaled and cropped over a background",
       kW,
       kH,
       {{bs::Input{1}, {}, 1.0f, {}},
        {bs::Input{3}, {0.3f, 0.7f, 0.45f, {0.13f, 0.0f, 0.21f, 0.07f}}, 0.6f, {}},
        {bs::Input{2}, {0.8f, 0.25f, 0.3f, {0.0f, 0.11f, 0.0f, 0.0f}}, 1.0f, {}}},
       {}},
      {"transparent where no layer is, at an odd size",
       45,
       27,
       {{bs::Input{3}, {0.5f, 0.5f, 0.8f, {0.05f, 0.05f, 0.05f, 0.05f}}, 1.0f, {}},
        {bs::Input{2}, {0.1f, 0.9f, 0.33f, {}}, 0.5f, key}},
       {}},
      {"through a virtual camera",
       kW,
       kH,
       {{bs::Input{2}, {}, 1.0f, {}}, {bs::Input{3}, {0.6f, 0.4f, 0.5f, {}}, 1.0f, {}}},
       common::Camera{0.6f, 0.45f, 1.7f}},
  };
  // An input with layers: its own picture under a cropped, keyed layer.
  const std::vector<common::CompositeLayer> own_layers{
      {bs::Input{1}, {}, 1.0f, {}},
      {bs::Input{2}, {0.65f, 0.35f, 0.45f, {0.07f, 0.0f, 0.19f, 0.0f}}, 0.9f, key}};
  {
    SCOPED_TRACE("an input with layers");
    const auto draws = compose::layered_input_draws(map, 1, map.inputs.at(1), own_layers,
                                                    static_cast<float>(kW) / kH, {1});
    const auto [off, first] =
        both(kW, kH, [&](render::Composer& c, const RenderTarget& t, compose::Picture& p) {
          return c.draw_layers(t, draws, {1, 0}, p);
        });
    EXPECT_EQ(off, 0u) << "first at pixel " << first / 4 << " channel " << first % 4;
  }
  for (const auto& c : composites) {
    SCOPED_TRACE(c.name);
    const auto draws =
        compose::composite_draws(map, c.layers, static_cast<float>(c.w) / c.h, c.camera, {});
    const auto [off, first] =
        both(c.w, c.h, [&](render::Composer& k, const RenderTarget& t, compose::Picture& p) {
          return k.draw_layers(t, draws, {7, 0}, p);
        });
    EXPECT_EQ(off, 0u) << "first at pixel " << first / 4 << " channel " << first % 4;
  }

  struct SubMix {
    std::string name;
    std::uint32_t w, h;
    std::function<void(common::SwitcherState&)> set;
  };
  const std::vector<SubMix> mixes{
      {"at rest with a super", kW, kH,
       [](common::SwitcherState& s) {
         s.supers[0].source = bs::Input{3};
         s.supers[0].transform = {0.7f, 0.3f, 0.4f, {0.1f, 0.0f, 0.0f, 0.2f}};
         s.supers[0].mix = 0.8f;
       }},
      {"a wipe a quarter through", kW, kH,
       [](common::SwitcherState& s) {
         s.transition.kind = tk::Wipe{common::WipePattern::Box, 0.2f, false};
         s.position = 0.25f;
       }},
      {"a stinger's sub-mix mixes", kW, kH,
       [](common::SwitcherState& s) {
         s.transition.kind = tk::Stinger{3, 10};
         s.position = 0.5f;
       }},
      {"a vertical version mid-mix", 21, 37,
       [](common::SwitcherState& s) {
         s.position = 0.5f;
         s.supers[0].source = bs::Input{3};
         s.supers[0].mix = 1.0f;
       }},
  };
  const compose::IdSet sub_mix_ids{};
  const std::unordered_map<std::uint64_t, float> centres{{1, 0.3f}};
  for (const auto& m : mixes) {
    SCOPED_TRACE(m.name);
    common::SwitcherState state;
    state.program = bs::Input{1};
    state.preview = bs::Input{2};
    m.set(state);
    const compose::SubMixInputs in{state, map, kW, kH, sub_mix_ids, centres};
    const auto [off, first] =
        both(m.w, m.h, [&](render::Composer& c, const RenderTarget& t, compose::Picture& p) {
          return c.draw_sub_mix(t, in, {8, 0}, p);
        });
    EXPECT_EQ(off, 0u) << "first at pixel " << first / 4 << " channel " << first % 4;
  }
}

// A picture's copy reduced in bands from its full rows is the reduced conversion of its frame,
// byte for byte, in every Y'CbCr layout, matrix and transfer, with either row loops: widths of
// whole blocks of 16 and windows of 32, a rest after them, fewer pixels than one, the show's
// width; the reduced rows on a 64-byte boundary (streamed) or off it.
TEST(CpuReduce, BandsOfAFullPictureReduceAsTheFrameConvertsReduced) {
  struct Case {
    common::PixelFormat format;
    std::uint32_t w, h;
    unsigned range, matrix, transfer;
  };
  using common::PixelFormat;
  const Case cases[] = {
      {PixelFormat::Nv12, 77, 37, 0, 0, 0}, {PixelFormat::Nv12, 1920, 6, 0, 1, 1},
      {PixelFormat::I420, 64, 9, 1, 2, 2},  {PixelFormat::I420, 18, 5, 0, 1, 0},
      {PixelFormat::Uyvy, 77, 11, 1, 1, 2}, {PixelFormat::Yuy2, 96, 8, 0, 2, 1},
      {PixelFormat::Nv12, 15, 7, 1, 0, 1},  {PixelFormat::Yuy2, 33, 4, 0, 0, 0},
  };
  std::uint32_t seed = 11;
  for (const Case& c : cases)
    for (const unsigned factor : {2u, 4u})
      for (const CpuRows rows : {CpuRows::Fastest, CpuRows::Portable})
        for (const std::size_t misalign : {std::size_t{0}, std::size_t{8}}) {
          const auto what =
              fmt::format("{} {}x{} colour {} {} {} by {} {} misaligned {}",
                          common::to_string(c.format), c.w, c.h, c.range, c.matrix, c.transfer,
                          factor, rows == CpuRows::Fastest ? "fastest" : "portable", misalign);
          const auto frame = testing::random_frame(
              c.format, c.w, c.h, testing::colour_codes(c.range, c.matrix, c.transfer), false,
              seed++);
          const std::size_t stride = half_rgba_row_bytes(c.w);
          std::vector<std::byte> full(stride * c.h);
          ASSERT_TRUE(convert_on_cpu(frame, full.data(), stride, rows)) << what;
          const std::uint32_t rw = reduced_size(c.w, factor), rh = reduced_size(c.h, factor);
          const std::size_t rstride = half_rgba_row_bytes(rw);
          std::vector<std::byte> got(rstride * rh, std::byte{0x55});
          std::vector<std::byte> space(rstride * rh + 128, std::byte{0x55});
          const auto base = reinterpret_cast<std::uintptr_t>(space.data());
          std::byte* want = space.data() + (64 - base % 64) % 64 + misalign;
          ASSERT_TRUE(convert_reduced_rows_on_cpu(frame, factor, 0, rh, want, rstride, rows))
              << what;
          EXPECT_EQ(want[rstride * rh], std::byte{0x55}) << "written past the picture: " << what;
          for (std::uint32_t y = 0; y < c.h; y += 8) {  // bands of whole blocks, the last a part
            const std::uint32_t end = std::min(c.h, y + 8);
            reduce_half_rows(full.data() + y * stride, stride, c.w, c.h, factor, y, end,
                             got.data() + (y / factor) * rstride, rstride);
          }
          EXPECT_TRUE(std::equal(got.begin(), got.end(), want)) << what;
        }
}

// Each reduced texel is the mean of its block's middle four, summed (a0 + a1) + (b0 + b1) and
// rounded to half once, whichever width of row the vector loops take and leave to the tail.
TEST(CpuReduce, RowsAreTheMeanOfEachBlocksMiddleFourRoundedOnce) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-2.0f, 70000.0f);
  const auto half = [](float v) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v)); };
  const auto real = [](std::uint16_t h) { return static_cast<float>(std::bit_cast<_Float16>(h)); };
  for (const unsigned factor : {2u, 4u})
    for (const std::uint32_t w : {1u, 3u, 8u, 15u, 16u, 17u, 33u, 70u, 1920u}) {
      std::vector<std::uint16_t> a(4 * w), b(4 * w);
      for (auto* row : {&a, &b})
        for (auto& h : *row) h = half(value(random));
      const std::uint32_t rw = reduced_size(w, factor);
      std::vector<std::uint16_t> got(4 * rw + 4, 0x7E00);
      reduce_half_row(a.data(), b.data(), w, factor, got.data());
      EXPECT_EQ(got[4 * rw], 0x7E00) << "written past the row: width " << w;
      for (std::uint32_t k = 0; k < rw; ++k) {
        const std::uint32_t m0 = std::min(k * factor + factor / 2 - 1, w - 1);
        const std::uint32_t m1 = std::min(k * factor + factor / 2, w - 1);
        for (unsigned c = 0; c < 4; ++c) {
          const float sum = (real(a[4 * m0 + c]) + real(a[4 * m1 + c])) +
                            (real(b[4 * m0 + c]) + real(b[4 * m1 + c]));
          ASSERT_EQ(got[4 * k + c], half(sum * 0.25f))
              << "factor " << factor << " width " << w << " texel " << k << " channel " << c;
        }
      }
    }
}

// A still picture drawn over what is there again and again (a staged lower third, tick after
// tick) keeps its rows' clear edges: drawn as a picture nothing tells apart is drawn, in bands,
// at its own size and scaled; once its memory holds another picture under a new version, that
// one's edges count, not the old one's.
TEST(CpuComposeStill, AStillPicturesClearEdgesAreKeptWhileItsVersionStays) {
  constexpr std::uint32_t w = 61, h = 45;
  auto memory = std::make_shared<std::vector<std::byte>>(half_rgba_row_bytes(w) * h);
  // A band of colour with alpha over rows [y0, y1), clear elsewhere.
  const auto paint = [&](std::uint32_t y0, std::uint32_t y1, float blue) {
    auto* p = reinterpret_cast<std::uint16_t*>(memory->data());
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x, p += 4) {
        const float a = y >= y0 && y < y1 && x >= 5 + y % 7 && x < 50 ? 0.8f : 0.0f;
        const float v[4] = {0.2f * a, 0.4f * a, blue * a, a};
        for (int c = 0; c < 4; ++c)
          p[c] = std::bit_cast<std::uint16_t>(static_cast<_Float16>(v[c]));
      }
  };
  std::vector<std::uint8_t> under(std::size_t{160} * 90 * 4);
  std::mt19937 random(3);
  for (auto& b : under) b = static_cast<std::uint8_t>(random());
  // The draw of the picture as `version` into a copy of `under`, in three bands.
  const auto draw = [&](std::uint64_t version, const std::array<float, 4>& dst) {
    auto texels = std::make_shared<CpuTexels>(CpuTexels{
        memory->data(), w, h, half_rgba_row_bytes(w), CpuTexels::Layout::Halves, memory, version});
    ComposeDraw d;
    d.source = draw_source::Texture{BindGroup{0, nullptr, false, texels}};
    d.dst = dst;
    d.opacity = 0.9f;
    auto pass = cpu_pass(std::span(&d, 1), std::nullopt, {});
    EXPECT_TRUE(pass);
    auto out = under;
    if (pass)
      for (std::uint32_t b = 0; b < 3; ++b)
        compose_rows_on_cpu(*pass, out.data(), 160 * 4, 160, 90, 90 * b / 3, 90 * (b + 1) / 3);
    return out;
  };
  for (const auto& dst : {std::array<float, 4>{0.0f, 0.0f, 61.0f / 160, 0.5f},
                          std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f}}) {
    paint(30, 40, 0.7f);
    const auto plain = draw(0, dst);
    EXPECT_NE(plain, under) << "the band is drawn";
    EXPECT_EQ(draw(41, dst), plain) << "the first draw of the still picture";
    EXPECT_EQ(draw(41, dst), plain) << "drawn again from its kept edges";
    // Another picture in the same memory: its band lies where the old one's rows were clear.
    paint(8, 22, 0.3f);
    const auto moved = draw(0, dst);
    EXPECT_EQ(draw(42, dst), moved) << "a new version finds its own edges";
    EXPECT_EQ(draw(42, dst), moved);
  }
}

// A camera's picture drawn whole at its own size (a bus's input under its supers) takes its
// bytes from the frame's planes where they encode it by the sRGB curve: the picture converted and
// encoded again, within one code and nearly all the same, in bands, for 4:2:0 and 4:2:2 frames
// of widths that end in part vectors. Random codes lie far outside the RGB cube in places.
TEST(CpuComposeFrame, AWholePictureDrawnFromItsFramesPlanesIsItsPictureWithinOne) {
  const common::ColourDesc colour{common::ColourRange::Limited, common::ColourMatrix::Bt709,
                                  common::ColourTransfer::Srgb};
  for (const auto format : {common::PixelFormat::Nv12, common::PixelFormat::Uyvy})
    for (const auto& [w, h] : {std::pair{64u, 36u}, std::pair{38u, 10u}, std::pair{98u, 7u}}) {
      const auto frame = testing::random_frame(format, w, h, colour, false, w + h, 6);
      ASSERT_TRUE(packs_from_frame(frame));
      const std::size_t stride = half_rgba_row_bytes(w);
      std::vector<std::byte> picture(stride * h);
      ASSERT_TRUE(convert_on_cpu(frame, picture.data(), stride));
      const auto draw = [&](const common::SourceFrame* from) {
        auto texels = std::make_shared<CpuTexels>(
            CpuTexels{picture.data(), w, h, stride, CpuTexels::Layout::Halves, nullptr, 0, from});
        ComposeDraw d;
        d.source = draw_source::Texture{BindGroup{0, nullptr, true, texels}};
        auto pass = cpu_pass(std::span(&d, 1), std::nullopt, {});
        EXPECT_TRUE(pass);
        std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 7);
        if (pass)
          for (std::uint32_t b = 0; b < 3; ++b)
            compose_rows_on_cpu(*pass, out.data(), std::size_t{w} * 4, w, h, h * b / 3,
                                h * (b + 1) / 3);
        return out;
      };
      const auto converted = draw(nullptr), planes = draw(&frame);
      // The frame alone, with no converted picture in memory: the same bytes.
      auto alone = std::make_shared<CpuTexels>(
          CpuTexels{nullptr, w, h, 0, CpuTexels::Layout::Halves, nullptr, 0, &frame});
      ComposeDraw d;
      d.source = draw_source::Texture{BindGroup{0, nullptr, true, alone}};
      const auto pass = cpu_pass(std::span(&d, 1), std::nullopt, {});
      ASSERT_TRUE(pass);
      std::vector<std::uint8_t> from_frame(planes.size(), 7);
      compose_rows_on_cpu(*pass, from_frame.data(), std::size_t{w} * 4, w, h, 0, h);
      EXPECT_EQ(from_frame, planes) << w << "x" << h << " " << common::to_string(format);
      std::size_t off = 0;
      for (std::size_t i = 0; i < planes.size(); ++i) {
        ASSERT_NEAR(planes[i], converted[i], 1)
            << "byte " << i << " of " << w << "x" << h << " " << common::to_string(format);
        off += planes[i] != converted[i] ? 1 : 0;
      }
      EXPECT_LE(off * 100, planes.size()) << "bytes off by one: " << off;
    }
}

// A frame's row as sRGB8 bytes (a bus's base at rest, each side of a mix of two cameras) is its
// R'G'B' values, clamped, times 255 and rounded half to even, byte for byte, on the fastest rows
// and the portable ones, and the two within one code of each other: for spans that start and end
// inside a block of sixteen pixels, whole rows of widths that end in part vectors, 4:2:0 and
// 4:2:2 in each layout and range. Nothing is written past the span. Random codes lie far outside
// the RGB cube in places, so the clamp counts.
TEST(CpuComposeFrame, ARowsSrgb8BytesAreItsValuesRoundedForAnySpan) {
  using common::PixelFormat;
  struct Case {
    PixelFormat format;
    std::uint32_t w;
    unsigned range, matrix;
  };
  const Case cases[] = {{PixelFormat::Nv12, 1920, 0, 1}, {PixelFormat::Nv12, 98, 1, 0},
                        {PixelFormat::I420, 77, 0, 2},   {PixelFormat::I420, 1, 1, 1},
                        {PixelFormat::Uyvy, 1920, 0, 1}, {PixelFormat::Uyvy, 33, 1, 2},
                        {PixelFormat::Yuy2, 64, 0, 0},   {PixelFormat::Yuy2, 15, 1, 1}};
  const std::pair<std::uint32_t, std::uint32_t> spans[] = {
      {0, 1}, {0, 100000}, {1, 100000}, {3, 30}, {16, 48}, {17, 49}, {31, 33}, {5, 6}, {40, 1901}};
  constexpr std::uint32_t kHeight = 5;
  std::uint32_t seed = 21;
  for (const Case& c : cases) {
    const auto frame = testing::random_frame(
        c.format, c.w, kHeight, testing::colour_codes(c.range, c.matrix, 0), false, seed++, 3);
    ASSERT_TRUE(packs_from_frame(frame));
    std::vector<float> r(c.w), g(c.w), b(c.w);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (const auto& [a, z] : spans) {
        const std::uint32_t x0 = a, x1 = std::min(z, c.w);
        if (x0 >= x1) continue;
        const auto what =
            fmt::format("{} {} wide range {} matrix {} row {} pixels {} to {}",
                        common::to_string(c.format), c.w, c.range, c.matrix, y, x0, x1);
        const std::size_t n = 4 * std::size_t{x1 - x0};
        std::vector<std::uint8_t> got[2];
        for (const CpuRows rows : {CpuRows::Fastest, CpuRows::Portable}) {
          encoded_row_of_frame(frame, y, r.data(), g.data(), b.data(), rows);
          std::vector<std::uint8_t> want(n + 8, 7);
          for (std::uint32_t x = x0; x < x1; ++x) {
            std::uint8_t* p = want.data() + 4 * std::size_t{x - x0};
            const float* v[3] = {r.data(), g.data(), b.data()};
            for (int ch = 0; ch < 3; ++ch)
              p[ch] = static_cast<std::uint8_t>(std::nearbyint(v[ch][x] * 255.0f));
            p[3] = 255;
          }
          auto& out = got[rows == CpuRows::Fastest ? 0 : 1];
          out.assign(n + 8, 7);
          srgb8_row_of_frame(frame, y, x0, x1, out.data(), rows);
          ASSERT_EQ(out, want) << (rows == CpuRows::Fastest ? "fastest " : "portable ") << what;
        }
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_NEAR(got[0][i], got[1][i], 1) << "byte " << i << " " << what;
      }
  }
}

// Transitions whose sides only their frames' planes hold (no converted picture in memory): a mix,
// a dip or a wipe mixes the frames' codes (a mix and a dip through a table), within one code of
// the same transition of the converted pictures and mostly the same. Sides with a converted
// picture and their frame are mixed as the frames alone.
TEST(CpuComposeFrame, TransitionsOfSidesFromTheirFramesPlanesAreThoseOfTheirPictures) {
  const common::ColourDesc colour{common::ColourRange::Limited, common::ColourMatrix::Bt709,
                                  common::ColourTransfer::Srgb};
  namespace tk = common::transition_kind;
  // The wipes: a soft edge across the rows, two soft edges in a row (the circle, reversed), a hard
  // edge (the box).
  const std::vector<common::TransitionKind> kinds{
      tk::Mix{}, tk::Dip{{0.9f, 0.2f, 0.4f}}, tk::Wipe{common::WipePattern::Diagonal, 0.2f, false},
      tk::Wipe{common::WipePattern::Circle, 0.3f, true},
      tk::Wipe{common::WipePattern::Box, 0.0f, false}};
  for (const auto format : {common::PixelFormat::Nv12, common::PixelFormat::Uyvy})
    for (const auto& [w, h] : {std::pair{64u, 36u}, std::pair{38u, 10u}}) {
      const auto fa = testing::random_frame(format, w, h, colour, false, w + h, 6);
      const auto fb = testing::random_frame(format, w, h, colour, false, w * h, 6);
      const std::size_t stride = half_rgba_row_bytes(w);
      std::vector<std::byte> pa(stride * h), pb(stride * h);
      ASSERT_TRUE(convert_on_cpu(fa, pa.data(), stride));
      ASSERT_TRUE(convert_on_cpu(fb, pb.data(), stride));
      const CpuTexels plain_a{pa.data(), w, h, stride, CpuTexels::Layout::Halves, nullptr, 0};
      const CpuTexels plain_b{pb.data(), w, h, stride, CpuTexels::Layout::Halves, nullptr, 0};
      const CpuTexels ta{pa.data(), w, h, stride, CpuTexels::Layout::Halves, nullptr, 0, &fa};
      const CpuTexels tb{pb.data(), w, h, stride, CpuTexels::Layout::Halves, nullptr, 0, &fb};
      const CpuTexels alone_a{nullptr, w, h, 0, CpuTexels::Layout::Halves, nullptr, 0, &fa};
      const CpuTexels alone_b{nullptr, w, h, 0, CpuTexels::Layout::Halves, nullptr, 0, &fb};
      const float aspect = static_cast<float>(w) / static_cast<float>(h);
      for (std::size_t k = 0; k < kinds.size(); ++k)
        for (const float t : {0.25f, 0.5f, 0.75f, 1.0f}) {
          SCOPED_TRACE(
              fmt::format("kind {} at {} {}x{} {}", k, t, w, h, common::to_string(format)));
          const auto params = transition_params(kinds[k], t, aspect);
          const auto mixed = [&](const CpuTexels& a, const CpuTexels& b) {
            std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 7);
            for (std::uint32_t band = 0; band < 3; ++band)
              transition_rows_on_cpu(params, CpuScene{&a}, CpuScene{&b}, out.data(),
                                     std::size_t{w} * 4, w, h, h * band / 3, h * (band + 1) / 3);
            return out;
          };
          const auto from_frames = mixed(alone_a, alone_b), pictures = mixed(plain_a, plain_b);
          EXPECT_EQ(mixed(ta, tb), from_frames);
          EXPECT_EQ(mixed(alone_a, tb), from_frames);
          std::size_t off = 0;
          for (std::size_t i = 0; i < pictures.size(); ++i) {
            ASSERT_NEAR(from_frames[i], pictures[i], 1) << "byte " << i;
            off += from_frames[i] != pictures[i] ? 1 : 0;
          }
          // Each side's colour is rounded to its code before the mix: some of the
          // bytes (a sixth at most) fall across a rounding step.
          EXPECT_LE(off * 6, pictures.size()) << "bytes off by one: " << off;
        }
    }
}

// The vector encoding gives the table's bytes for floats spread evenly over every octave from 0
// to past 1 (a float's bits a fixed step apart), where the curve's polynomial decides most codes
// and the table those near an edge: the AVX2 rows, which machines without AVX-512 take, and the
// fastest ones.
TEST(CpuEncode, FloatsAcrossEveryOctaveEncodeAsTheTableEncodesThem) {
  std::vector<float> rgba;
  for (std::uint32_t bits = 0; bits < 0x3F810000u; bits += 2039) {
    const float v = std::bit_cast<float>(bits);
    rgba.insert(rgba.end(), {v, v, v, 1.0f});
  }
  const std::size_t pixels = rgba.size() / 4;
  std::vector<std::uint8_t> portable(pixels * 4), fastest(pixels * 4), avx2(pixels * 4, 0);
  encode_srgb_pixels(rgba.data(), pixels, portable.data(), CpuRows::Portable);
  encode_srgb_pixels(rgba.data(), pixels, fastest.data(), CpuRows::Fastest);
  const std::size_t done = encode_srgb_pixels_avx2(rgba.data(), pixels, avx2.data());
  EXPECT_TRUE(done == 0 || done == pixels - pixels % 2) << done;
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < portable.size() && wrong < 10; ++i) {
    const bool fast_ok = fastest[i] == portable[i];
    const bool avx2_ok = i >= done * 4 || avx2[i] == portable[i];
    if (fast_ok && avx2_ok) continue;
    ++wrong;
    ADD_FAILURE() << "value " << rgba[i] << " channel " << i % 4 << ": " << int{fastest[i]}
                  << " (AVX2 " << int{avx2[i]} << ") against " << int{portable[i]};
  }
}

// The vector encoding gives the table's bytes: for values across the whole range, for the floats
// either side of every code's edge (where the curve's polynomial could tip it) and of every step
// of the table, and for values out of range and not numbers.
TEST(CpuEncode, TheFastestRowsGiveThePortableRowsBytes) {
  std::vector<float> values;
  for (int i = -2000; i <= 150000; ++i) values.push_back(static_cast<float>(i) / 100000.0f);
  for (int k = 0; k < 255; ++k) {
    const double e = (k + 0.5) / 255.0;
    const auto edge =
        static_cast<float>(e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4));
    float below = edge, above = edge;
    for (int step = 0; step < 8; ++step) {
      values.push_back(below = std::nextafter(below, 0.0f));
      values.push_back(above = std::nextafter(above, 2.0f));
    }
    values.push_back(edge);
  }
  // Either side of the straight part's edge between codes 0 and 1.
  float below = 0.5f / (12.92f * 255.0f), above = below;
  for (int step = 0; step < 64; ++step) {
    values.push_back(below = std::nextafter(below, 0.0f));
    values.push_back(above = std::nextafter(above, 1.0f));
  }
  // Either side of the start of each step of 1/256 of an octave, where the vector rows' words
  // change.
  for (std::uint32_t bits = 0x39800000u; bits <= 0x3F800000u; bits += 1u << 15)
    for (const std::uint32_t b : {bits - 1, bits, bits + 1})
      values.push_back(std::bit_cast<float>(b));
  for (const float v : {0.0f, -0.0f, 1.0f, 1e-30f, 2.4e-4f, 0.0031308f, 3.0f, -1.0f, INFINITY,
                        -INFINITY, NAN, -NAN})
    values.push_back(v);
  // Four values a pixel, each channel (alpha too) seeing every value; a length that is no
  // multiple of the vector's pixels.
  const std::size_t pixels = values.size() + 3;
  std::vector<float> rgba(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i)
    for (std::size_t c = 0; c < 4; ++c) rgba[i * 4 + c] = values[(i + c * 7919) % values.size()];
  std::vector<std::uint8_t> fastest(pixels * 4), portable(pixels * 4);
  encode_srgb_pixels(rgba.data(), pixels, fastest.data(), CpuRows::Fastest);
  encode_srgb_pixels(rgba.data(), pixels, portable.data(), CpuRows::Portable);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < fastest.size() && wrong < 10; ++i)
    if (fastest[i] != portable[i]) {
      ++wrong;
      ADD_FAILURE() << "value " << rgba[i] << " channel " << i % 4 << ": " << int{fastest[i]}
                    << " against " << int{portable[i]};
    }
  // The AVX2 rows, which machines without AVX-512 take, alike.
  std::vector<std::uint8_t> avx2(pixels * 4, 0);
  const auto done = encode_srgb_pixels_avx2(rgba.data(), pixels, avx2.data());
  EXPECT_TRUE(done == 0 || done == pixels - pixels % 2) << done;
  for (std::size_t i = 0; i < done * 4 && wrong < 10; ++i)
    if (avx2[i] != portable[i]) {
      ++wrong;
      ADD_FAILURE() << "AVX2: value " << rgba[i] << " channel " << i % 4 << ": " << int{avx2[i]}
                    << " against " << int{portable[i]};
    }
  // The table's codes themselves: the nearest, and the edges of the curve.
  const auto code = [&](float v) {
    std::uint8_t px[4];
    const float in[4] = {v, v, v, v};
    encode_srgb_pixels(in, 1, px, CpuRows::Portable);
    return int{px[0]};
  };
  EXPECT_EQ(code(0.0f), 0);
  EXPECT_EQ(code(NAN), 0);
  EXPECT_EQ(code(1.0f), 255);
  EXPECT_EQ(code(0.5f), 188);        // 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354, 187.5 rounds up
  EXPECT_EQ(code(0.2158605f), 128);  // the decoding of 128 encodes as 128
}

}  // namespace
}  // namespace qv::engine::gpu
