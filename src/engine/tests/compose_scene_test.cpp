// Scenes of a tick drawn for real at 64x36: fit and placement, crop, keys, layers, composites,
// supers, fade to black, every programme transition and sub-mixes.

#include <gtest/gtest.h>

#include "compose/scene.hpp"
#include "compose_fixture.hpp"
#include "gpu/gl/readback.hpp"

namespace qv::engine::compose {
namespace {

using testing::ComposeTest;
using testing::near;
using testing::Px;
namespace bs = common::bus_source;
namespace tk = common::transition_kind;

constexpr float kAspect = 64.0f / 36.0f;
constexpr Px kBlack{0, 0, 0, 1};
constexpr Px kRed{1, 0, 0, 1};
constexpr Px kBlue{0, 0, 1, 1};
constexpr Px kGreen{0, 1, 0, 1};
constexpr Px kWhite{1, 1, 1, 1};

class SceneTest : public ComposeTest {
 protected:
  void SetUp() override {
    ComposeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    map.inputs[1] = solid(64, 36, 1, 0, 0);  // red, 16:9
    map.inputs[2] = solid(64, 36, 0, 0, 1);  // blue, 16:9
    map.inputs[3] = solid(48, 36, 0, 1, 0);  // green, 4:3
    map.inputs[4] = solid(64, 36, 1, 1, 1);  // white
  }
  std::vector<float> program(const common::SwitcherState& s, bool clip_ready = true) {
    auto t = target();
    ProgramInputs in{s, map, kAspect, composites, clip_ready};
    record_program(*compositor, t, in);
    return gpu::testing::read_rgba(t);
  }
  std::vector<float> preview(const common::SwitcherState& s) {
    auto t = target();
    ProgramInputs in{s, map, kAspect, composites};
    record_preview(*compositor, t, in);
    return gpu::testing::read_rgba(t);
  }
  static Px at(const std::vector<float>& px, std::uint32_t x, std::uint32_t y) {
    return ComposeTest::at(px, kW, x, y);
  }

  SourceMap map;
  common::LayerMap composites;
};

TEST_F(SceneTest, ProgrammeFitsItsSourceAndFadesToBlackAlone) {
  common::SwitcherState s;
  s.program = bs::Input{3};
  s.preview = bs::Input{3};
  auto p = program(s);
  // 4:3 in 16:9 is pillar-boxed: dst (0.125, 0, 0.875, 1) = columns 8..55.
  EXPECT_TRUE(near(at(p, 7, 18), kBlack));
  EXPECT_TRUE(near(at(p, 8, 18), kGreen));
  EXPECT_TRUE(near(at(p, 55, 0), kGreen));
  EXPECT_TRUE(near(at(p, 56, 35), kBlack));

  s.ftb = 0.5f;
  p = program(s);
  EXPECT_TRUE(near(at(p, 30, 18), {0, 0.5f, 0, 1}));
  auto v = preview(s);
  EXPECT_TRUE(near(at(v, 30, 18), kGreen)) << "the preview is never faded";

  s.program = bs::Black{};
  p = program(s);
  EXPECT_TRUE(near(at(p, 30, 18), kBlack));
  s.program = bs::Bars{};  // no Bars picture this tick
  s.ftb = 0.0f;
  EXPECT_TRUE(near(at(program(s), 30, 18), kBlack));
}

TEST_F(SceneTest, SupersShowAtLevelTimesOpacityOnBothBuses) {
  common::SwitcherState s;
  s.program = bs::Black{};
  s.preview = bs::Black{};
  s.supers[3].source = bs::Input{4};
  s.supers[3].mix = 0.5f;
  s.supers[3].opacity = 0.8f;
  s.supers[3].transform = {0.75f, 0.75f, 0.5f, {}};  // bottom-right quarter
  auto p = program(s);
  EXPECT_TRUE(near(at(p, 48, 27), {0.4f, 0.4f, 0.4f, 1}));
  EXPECT_TRUE(near(at(p, 10, 10), kBlack));
  EXPECT_TRUE(near(at(preview(s), 48, 27), {0.4f, 0.4f, 0.4f, 1}));

  // A super above a running transition is not part of it.
  s.program = bs::Input{1};
  s.preview = bs::Input{2};
  s.position = 0.5f;
  s.supers[3].mix = 1.0f;
  s.supers[3].opacity = 1.0f;
  p = program(s);
  EXPECT_TRUE(near(at(p, 48, 27), kWhite));
  EXPECT_TRUE(near(at(p, 10, 10), {0.5f, 0, 0.5f, 1}));
}

TEST_F(SceneTest, APreviewThatOnlyCopiesItsSourceIsReadInPlace) {
  map.inputs[5] = solid(64, 36, 0.3f, 0.2f, 0.1f, 0.5f);  // premultiplied, half transparent
  struct Case {
    const char* what;
    common::BusSource preview;
    common::BusSource super;
    float mix;
    bool in_place;
  };
  const Case cases[] = {
      {"a house-size input alone", bs::Input{1}, bs::Black{}, 0.0f, true},
      {"a super that does not resolve", bs::Input{1}, bs::Black{}, 1.0f, true},
      {"a super faded out", bs::Input{1}, bs::Input{4}, 0.0f, true},
      {"a super on air", bs::Input{1}, bs::Input{4}, 0.1f, false},
      {"a 4:3 input is fitted", bs::Input{3}, bs::Black{}, 0.0f, false},
      {"Black has no picture", bs::Black{}, bs::Black{}, 0.0f, false},
      {"a transparent picture", bs::Input{5}, bs::Black{}, 0.0f, true},
  };
  for (const auto& c : cases) {
    common::SwitcherState s;
    s.preview = c.preview;
    s.supers[2].source = c.super;
    s.supers[2].mix = c.mix;
    ProgramInputs in{s, map, kAspect, composites};
    const Picture* p = preview_in_place(in, kW, kH);
    EXPECT_EQ(p != nullptr, c.in_place) << c.what;
    if (p == nullptr) continue;
    EXPECT_EQ(p->group.texture, map.resolve(c.preview)->group.texture) << c.what;
    EXPECT_EQ(preview_in_place(in, kW * 2, kH * 2), nullptr) << c.what << " at another size";
    // What the bus would hold: the picture's own premultiplied colour, over black.
    const auto bus = preview(s);
    const auto& src = c.preview == common::BusSource{bs::Input{5}} ? Px{0.3f, 0.2f, 0.1f, 1} : kRed;
    EXPECT_TRUE(near(at(bus, 20, 10), src)) << c.what;
  }
}

TEST_F(SceneTest, AnSrgb8ProgrammePacksAsTheHalfFloatOneWithinACode) {
  auto pack = gpu::PackPipeline::create();
  ASSERT_TRUE(pack) << pack.error();
  map.inputs[5] = solid(64, 36, 0.02f, 0.3f, 0.001f, 0.6f);  // half transparent super
  common::SwitcherState s;
  s.program = bs::Input{1};
  s.preview = bs::Input{3};
  s.supers[0].source = bs::Input{5};
  s.supers[0].mix = 0.7f;
  s.supers[0].transform = {0.6f, 0.6f, 0.5f, {}};
  s.ftb = 0.3f;
  const common::TransitionKind kinds[] = {tk::Mix{}, tk::Dip{}, tk::Wipe{}};
  for (const auto& kind : kinds) {
    s.transition.kind = kind;
    s.position = 0.4f;
    std::vector<std::vector<std::uint8_t>> packed;
    for (auto format : {gpu::TargetFormat::Rgba16Float, gpu::TargetFormat::Srgb8}) {
      auto t = gpu::RenderTarget::create(format, kW, kH, "test:program");
      ProgramInputs in{s, map, kAspect, composites};
      record_program(*compositor, t, in);
      auto rb = gpu::Readback::create(context(), kW, kH, gpu::CaptureFormat::Uyvy);
      ASSERT_TRUE(rb) << rb.error();
      ASSERT_TRUE(rb->pack(*pack, t.texture, 1, 0));
      auto frames = rb->wait(std::chrono::seconds(10));
      ASSERT_EQ(frames.size(), 1u);
      packed.emplace_back(frames[0].data().begin(), frames[0].data().end());
    }
    for (std::size_t i = 0; i < packed[0].size(); ++i)
      ASSERT_NEAR(packed[0][i], packed[1][i], 1) << "byte " << i << " kind " << kind.index();
  }
}

TEST_F(SceneTest, CroppedLayerClampsAt049) {
  // Columns: red up to 49 %, green to 70 %, blue beyond.
  std::vector<float> px(100 * 50 * 4);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      float* p = &px[(y * 100 + x) * 4];
      p[0] = x < 49 ? 1.0f : 0.0f;
      p[1] = x >= 49 && x < 70 ? 1.0f : 0.0f;
      p[2] = x >= 70 ? 1.0f : 0.0f;
      p[3] = 1.0f;
    }
  auto stripes = gpu::testing::linear_picture(100, 50, px);
  map.inputs[5] = picture_of(stripes);
  common::SwitcherState s;
  s.program = bs::Black{};
  s.supers[0].source = bs::Input{5};
  s.supers[0].mix = 1.0f;
  s.supers[0].transform.crop = {0.7f, 0.0f, 0.0f, 0.0f};
  auto p = program(s);
  // Visible aspect 1.02: 0.574 of the width, centred; its left part shows the green stripe.
  EXPECT_TRUE(near(at(p, 16, 18), kGreen));
  EXPECT_TRUE(near(at(p, 47, 18), kBlue));
  EXPECT_TRUE(near(at(p, 12, 18), kBlack));
}

TEST_F(SceneTest, KeyedInputUnderItsOwnLayersAndAComposite) {
  // Input 6: green left half (the backdrop), red right half.
  std::vector<float> px(64 * 36 * 4);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) {
      float* p = &px[(y * 64 + x) * 4];
      p[0] = x >= 32 ? 1.0f : 0.0f;
      p[1] = x < 32 ? 1.0f : 0.0f;
      p[3] = 1.0f;
    }
  auto camera = gpu::testing::linear_picture(64, 36, px);
  auto keyed = target();
  record_keyed_input(*compositor, keyed, picture_of(camera),
                     common::ChromaKey{{0, 1, 0}, 0.3f, 0.1f, 0.0f, common::KeyMode::Chroma});
  Picture own = picture_of(keyed);
  map.inputs[6] = own;

  // Its layers: itself (keyed), then blue in the top-left quarter.
  std::vector<common::CompositeLayer> layers{
      {bs::Input{6}}, {bs::Input{2}, {0.25f, 0.25f, 0.5f, {}}, 1.0f, std::nullopt}};
  auto layered = target();
  record_layers(*compositor, layered, layered_input_draws(map, 6, own, layers, kAspect, IdSet{6}));
  auto lp = gpu::testing::read_rgba(layered);
  EXPECT_TRUE(near(at(lp, 10, 30), {0, 0, 0, 0})) << "keyed out, transparent";
  EXPECT_TRUE(near(at(lp, 50, 30), kRed));
  EXPECT_TRUE(near(at(lp, 10, 5), kBlue));

  // A composite of that picture seen through a virtual-set camera on its top-left quarter.
  map.inputs[6] = picture_of(layered);
  std::vector<common::CompositeLayer> comp{{bs::Input{6}}, {bs::Input{7}}};
  auto composite = target();
  record_layers(*compositor, composite,
                composite_draws(map, comp, kAspect, common::Camera{0.25f, 0.25f, 2.0f}, IdSet{7}));
  EXPECT_TRUE(near(read_at(composite, 40, 20), kBlue)) << "the quarter fills the target";

  // On the programme the transparent part shows as black.
  map.inputs[8] = picture_of(composite);
  common::SwitcherState s;
  s.program = bs::Input{6};
  EXPECT_TRUE(near(at(program(s), 10, 30), kBlack));
}

TEST_F(SceneTest, MixDipAndWipeRunThroughTheSceneTextures) {
  common::SwitcherState s;
  s.program = bs::Input{1};
  s.preview = bs::Input{2};
  s.position = 0.5f;
  s.transition.kind = tk::Mix{};
  EXPECT_TRUE(near(at(program(s), 30, 18), {0.5f, 0, 0.5f, 1}));
  s.transition.kind = tk::Dip{{1, 1, 1}};
  EXPECT_TRUE(near(at(program(s), 30, 18), kWhite));
  s.transition.kind = tk::Wipe{common::WipePattern::Horizontal, 0.0f, false};
  auto p = program(s);
  EXPECT_TRUE(near(at(p, 10, 18), kBlue));
  EXPECT_TRUE(near(at(p, 53, 18), kRed));
  s.position = 0.0f;
  EXPECT_TRUE(near(at(program(s), 10, 18), kRed)) << "at rest the programme shows its source";

  // A half-transparent picture leaves as itself over black, whether it is read in place (house
  // size) or fitted into its scene (another size).
  map.inputs[10] = solid(64, 36, 0.5f, 0, 0, 0.5f);
  map.inputs[11] = solid(32, 18, 0.5f, 0, 0, 0.5f);
  s.transition.kind = tk::Mix{};
  s.position = 0.5f;
  for (std::uint64_t id : {10, 11}) {
    s.program = bs::Input{id};
    EXPECT_TRUE(near(at(program(s), 30, 18), {0.25f, 0, 0.5f, 1})) << "input " << id;
  }
}

TEST_F(SceneTest, StingerShowsTheClipOverTheSideOfItsCut) {
  // The clip: white, half transparent, over the left half.
  std::vector<float> px(64 * 36 * 4);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 4; ++c) px[(y * 64 + x) * 4 + c] = 0.5f;
  auto clip = gpu::testing::linear_picture(64, 36, px);
  map.inputs[9] = picture_of(clip);
  common::SwitcherState s;
  s.program = bs::Input{1};
  s.preview = bs::Input{2};
  s.transition = common::Transition{tk::Stinger{9, 5}, 25};
  s.position = 0.04f;  // before the cut
  auto p = program(s);
  EXPECT_TRUE(near(at(p, 50, 18), kRed));
  EXPECT_TRUE(near(at(p, 10, 18), {1.0f, 0.5f, 0.5f, 1}));
  s.position = 0.8f;  // past it
  p = program(s);
  EXPECT_TRUE(near(at(p, 50, 18), kBlue));
  EXPECT_TRUE(near(at(p, 10, 18), {0.5f, 0.5f, 1.0f, 1}));
  p = program(s, false);
  EXPECT_TRUE(near(at(p, 10, 18), kBlue)) << "clip not ready: the base picture alone";
}

TEST_F(SceneTest, MergeGlidesSharedLayersAndCrossFadesTheRest) {
  // Composite 20 = [input 1 full frame, input 4 small at top left];
  // composite 21 = [input 4 small at bottom right, input 2 full frame].
  common::Transform tl{0.25f, 0.25f, 0.5f, {}};
  common::Transform br{0.75f, 0.75f, 0.5f, {}};
  composites[20] = {{bs::Input{1}}, {bs::Input{4}, tl, 1.0f, std::nullopt}};
  composites[21] = {{bs::Input{4}, br, 1.0f, std::nullopt}, {bs::Input{2}}};
  common::SwitcherState s;
  s.program = bs::Input{20};
  s.preview = bs::Input{21};
  s.transition.kind = tk::Merge{};
  s.position = 0.5f;
  auto p = program(s);
  // e = 0.5: the white layer sits half-way, in the middle; the rest is a half mix.
  EXPECT_TRUE(near(at(p, 32, 18), kWhite));
  EXPECT_TRUE(near(at(p, 5, 3), {0.5f, 0, 0.5f, 1}));
  EXPECT_TRUE(near(at(p, 60, 33), {0.5f, 0, 0.5f, 1}));
  s.position = 1.0f;
  p = program(s);
  EXPECT_TRUE(near(at(p, 48, 27), kWhite));
  EXPECT_TRUE(near(at(p, 16, 9), kBlue));

  // From an input to itself: one pair, standing still.
  s.program = bs::Input{1};
  s.preview = bs::Input{1};
  s.position = 0.3f;
  EXPECT_TRUE(near(at(program(s), 30, 18), kRed));
}

TEST_F(SceneTest, SubMixesTransitionAtHouseSizeAndRefitOtherwise) {
  IdSet sub_mixes{30};
  std::unordered_map<std::uint64_t, float> centres;
  common::SwitcherState sub;
  sub.program = bs::Input{1};
  sub.preview = bs::Input{2};
  sub.position = 0.25f;
  sub.transition.kind = tk::Stinger{9, 3};  // a mix here
  sub.ftb = 1.0f;                           // never applied to a sub-mix
  sub.supers[0].source = bs::Input{30};     // a sub-mix: shown as Black
  sub.supers[0].mix = 1.0f;
  auto house = target();
  record_sub_mix(*compositor, house, SubMixInputs{sub, map, kW, kH, sub_mixes, centres});
  EXPECT_TRUE(near(read_at(house, 30, 18), {0.75f, 0, 0.25f, 1}));

  // Portrait 18x32: a strip of each, the preview mixed in by position.
  map.inputs[1] = solid(64, 36, 1, 0, 0);
  auto portrait = target(18, 32);
  sub.supers[1].source = bs::Input{4};
  sub.supers[1].mix = 1.0f;  // landscape at its defaults: a band at the bottom
  record_sub_mix(*compositor, portrait, SubMixInputs{sub, map, kW, kH, sub_mixes, centres});
  auto px = gpu::testing::read_rgba(portrait);
  EXPECT_TRUE(near(ComposeTest::at(px, 18, 9, 5), {0.75f, 0, 0.25f, 1}));
  EXPECT_TRUE(near(ComposeTest::at(px, 18, 9, 31), kWhite));
  EXPECT_EQ(compositor->transitions_used(), 1u);
}

}  // namespace
}  // namespace qv::engine::compose
