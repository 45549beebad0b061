/*
 * Exercises the engine's settings, display and layer-fitting calls against an engine running on
 * fake sources and no GPU. Each test starts an engine of its own, adds inputs through the lineup
 * or settings, changes them by id and reads the result back. Setters given an id that does not fit
 * do nothing, so those tests check that the matching getter still comes back empty. Most results
 * can be read as soon as the call returns; what the render thread fills in on its ticks is polled
 * with a deadline. Layer fitting is plain arithmetic and needs no engine.
 */
#include <gtest/gtest.h>

#include "engine_shared.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using common::bus_source::Bars;
using common::bus_source::Black;
using common::bus_source::Input;
using testing::FakeSource;

// Everything but the source keeps its default, which means full frame. The self-layer case below
// relies on that, and the equality checks compare these defaults too.
common::CompositeLayer layer(common::BusSource s) {
  common::CompositeLayer l;
  l.source = s;
  return l;
}

TEST(EngineSettings, BuiltInInputsAndTheirSizes) {
  auto t = testing::start_engine();
  auto& e = t.engine;
  const auto portrait = e.settings().add_composite("Portrait", std::pair{1080u, 1920u});
  const auto plain = e.settings().add_composite_default("Plain");
  const auto mix = e.settings().add_sub_mix("Delay", "mix:delay", std::nullopt, true);
  const auto in = e.lineup().inputs();
  EXPECT_EQ(in[0]->info().desc, "1080×1920 composite");
  EXPECT_EQ(in[0]->spec(), "composite");
  EXPECT_EQ(in[1]->info().desc, "64×36 composite");
  EXPECT_EQ(in[2]->info().desc, "64×36 sub-mix");
  EXPECT_EQ(in[2]->spec(), "mix:delay");
  EXPECT_EQ(in[2]->sync_delay().count(), 0);
  EXPECT_EQ(e.settings().canvas_size(portrait),
            (std::optional<std::pair<std::uint32_t, std::uint32_t>>(std::pair{1080u, 1920u})));
  // No size of its own is reported, although the description shows the 64×36 the composite takes
  // from the engine's canvas.
  EXPECT_FALSE(e.settings().canvas_size(plain));
  // An empty list, not nullopt: the composite exists and has no layers yet. Nullopt is the answer
  // for an input that is not a composite.
  EXPECT_EQ(e.settings().layers(plain), std::optional<std::vector<common::CompositeLayer>>(
                                            std::vector<common::CompositeLayer>{}));
  const auto m = e.settings().sub_mix(mix);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->vertical);
  // A vertical sub-mix starts on Black and follows the switcher's buses from its first tick on.
  EXPECT_TRUE(testing::eventually([&] {
    const auto now = e.settings().sub_mix(mix);
    return now && now->state.program == common::BusSource{Bars{}} &&
           now->state.preview == common::BusSource{Black{}};
  }));
}

TEST(EngineSettings, InputLayers) {
  auto t = testing::start_engine();
  auto& e = t.engine;
  const auto cam = *e.lineup().add_input(std::make_unique<FakeSource>());
  const auto comp = e.settings().add_composite_default("Comp");
  const auto mix = e.settings().add_sub_mix_default("Mix", "mix");

  e.settings().set_input_layers(cam, {layer(Bars{})});
  ASSERT_TRUE(e.settings().input_layers(cam));
  // The layers set just before make the check mean something: this call has to clear them, not
  // merely leave nothing set.
  e.settings().set_input_layers(cam, {layer(Input{cam})});  // itself, full frame: the plain picture
  EXPECT_FALSE(e.settings().input_layers(cam));
  e.settings().set_input_layers(cam, {layer(Bars{})});
  e.settings().set_input_layers(cam, {});
  EXPECT_FALSE(e.settings().input_layers(cam));

  // A composite cannot be a layer of an input, so that entry is dropped and the rest of the list
  // is kept.
  e.settings().set_input_layers(cam, {layer(Input{comp}), layer(Bars{})});
  EXPECT_EQ(*e.settings().input_layers(cam), (std::vector{layer(Bars{})}));
  // Dropping the only entry leaves an empty list that is still set. Passing an empty list, as
  // above, removes the layers altogether and reads back as nullopt.
  e.settings().set_input_layers(cam, {layer(Input{mix})});
  EXPECT_EQ(e.settings().input_layers(cam), std::optional(std::vector<common::CompositeLayer>{}));

  e.settings().set_input_layers(comp, {layer(Bars{})});  // a composite has layers of its own
  EXPECT_FALSE(e.settings().input_layers(comp));
  e.settings().set_layers(cam, {layer(Bars{})});  // not a composite
  EXPECT_FALSE(e.settings().layers(cam));

  common::ChromaKey k;
  k.similarity = 0.3f;
  e.settings().set_key(cam, k);
  EXPECT_EQ(e.lineup().inputs()[0]->key(), std::optional(k));
}

TEST(EngineSettings, VirtualSetsAndTheCamera) {
  auto t = testing::start_engine();
  auto& e = t.engine;
  const auto cam = *e.lineup().add_input(std::make_unique<FakeSource>());
  const auto comp = e.settings().add_composite_default("Set");
  VirtualSet set;
  set.shots = {{"Wide", {0.5f, 0.5f, 1.0f}}, {"Close", {0.3f, 0.4f, 2.0f}}, {"Desk", {}}};
  set.current = 1;
  // A move of zero frames lands at once, so the camera can be compared right after each call
  // without waiting for frames to pass.
  set.move_frames = 0;

  e.settings().set_virtual_set(cam, set);  // not a composite
  EXPECT_FALSE(e.settings().virtual_set(cam));
  EXPECT_FALSE(e.settings().current_camera(cam));
  EXPECT_EQ(e.settings().select_shot(cam, 0).error(), "not a virtual set");

  e.settings().set_virtual_set(comp, set);
  EXPECT_EQ(e.settings().current_camera(comp), std::optional(common::clamped({0.3f, 0.4f, 2.0f})));
  // Shots are indexed from 0 but named from 1 in messages: index 3 is one past the three shots and
  // is reported as shot 4.
  EXPECT_EQ(e.settings().select_shot(comp, 3).error(), "no shot 4");
  ASSERT_TRUE(e.settings().select_shot(comp, 0));
  EXPECT_EQ(e.settings().virtual_set(comp)->current, std::optional<std::size_t>(0));
  // The first shot, centred at 0.5, 0.5 with zoom 1, equals a default camera.
  EXPECT_EQ(e.settings().current_camera(comp), std::optional(common::Camera{}));

  // Zoom 8 is capped at 4. A quarter of the picture is then visible, 0.125 to each side of the
  // centre, so the centre must stay within 0.125 to 0.875: x moves up from 0 and y down from 1.
  e.settings().move_camera(comp, {0.0f, 1.0f, 8.0f}, 0);
  const auto target = e.settings().camera_move(comp)->to;
  EXPECT_FLOAT_EQ(target.zoom, 4.0f);
  EXPECT_FLOAT_EQ(target.x, 0.125f);
  EXPECT_FLOAT_EQ(target.y, 0.875f);
  EXPECT_EQ(e.shared()->cameras_at(e.grid().frame_now()).at(comp), target);

  e.settings().set_virtual_set(comp, std::nullopt);
  EXPECT_FALSE(e.settings().virtual_set(comp));
  EXPECT_FALSE(e.settings().camera_move(comp));

  // Text counts shots from 1 and yields an index from 0, so " 2 " gives 1. Surrounding blanks, a
  // leading plus and the case of a name do not matter; a number outside 1 to 3 or a sign without
  // digits gives nullopt.
  EXPECT_EQ(VirtualSet::shot_index(set, " 2 "), std::optional<std::size_t>(1));
  EXPECT_EQ(VirtualSet::shot_index(set, "+3"), std::optional<std::size_t>(2));
  EXPECT_EQ(VirtualSet::shot_index(set, "close"), std::optional<std::size_t>(1));
  EXPECT_EQ(VirtualSet::shot_index(set, "4"), std::nullopt);
  EXPECT_EQ(VirtualSet::shot_index(set, "-1"), std::nullopt);
  EXPECT_EQ(VirtualSet::shot_index(set, "+"), std::nullopt);
  EXPECT_EQ(VirtualSet::shot_index(VirtualSet{}, "wide"), std::nullopt);
}

TEST(EngineSettings, SubMixes) {
  auto t = testing::start_engine();
  auto& e = t.engine;
  const auto mix = e.settings().add_sub_mix_default("Mix", "mix");
  // A sub-mix does not take a stinger: the kind falls back to Mix while the length of 30 frames is
  // kept.
  e.settings().sub_mix_command(
      mix, common::command::SetTransition{{common::transition_kind::Stinger{5, 3}, 30}});
  const auto s = e.settings().sub_mix(mix)->state;
  EXPECT_TRUE(std::holds_alternative<common::transition_kind::Mix>(s.transition.kind));
  EXPECT_EQ(s.transition.frames, 30u);

  // Entries are sorted by frame, and two for the same frame keep the order they were given in, so
  // Input 2 stays ahead of Input 3.
  e.settings().set_sub_mix_schedule(mix, {{50, Input{1}}, {10, Input{2}}, {10, Input{3}}});
  const auto sched = e.settings().sub_mix(mix)->schedule;
  EXPECT_EQ(sched, (std::vector<ScheduleEntry>{{10, Input{2}}, {10, Input{3}}, {50, Input{1}}}));

  SubMix saved;
  saved.id = mix;
  // A transition saved halfway is not resumed: position and the running flag are reset, while the
  // buses are restored.
  saved.state.position = 0.4f;
  saved.state.auto_running = true;
  saved.state.program = Bars{};
  e.settings().restore_sub_mix(mix, saved);
  const auto back = e.settings().sub_mix(mix);
  EXPECT_EQ(back->state.position, 0.0f);
  EXPECT_FALSE(back->state.auto_running);
  EXPECT_EQ(back->state.program, common::BusSource{Bars{}});
  e.settings().restore_sub_mix(999, saved);  // no match: nothing
  e.settings().sub_mix_command(999, common::command::Cut{});
  EXPECT_FALSE(e.settings().sub_mix(999));
}

TEST(EngineSettings, MultiviewsClocksAndFlag) {
  auto t = testing::start_engine();
  auto& e = t.engine;
  ASSERT_EQ(e.display().multiviews().size(), 1u);
  EXPECT_EQ(e.display().multiviews()[0].name, "Multiview 1");
  common::Multiview two;
  two.name = "Studio";
  e.display().set_multiview({two, two});
  EXPECT_EQ(e.display().multiviews().size(), 2u);
  // The list is never left empty; clearing it brings back the one default multiview.
  e.display().set_multiview({});
  EXPECT_EQ(e.display().multiviews(), (std::vector{common::Multiview::make_default()}));
  EXPECT_FALSE(e.pictures().multiview_texture(0));  // headless: no buses
  e.display().set_clocks({common::ClockItem{}});
  EXPECT_EQ(e.display().clocks().size(), 1u);
  EXPECT_TRUE(e.display().ftb_audio());
  e.display().set_flag(false);
  EXPECT_FALSE(e.display().ftb_audio());
}

TEST(EngineSettings, LayerFit) {
  common::Transform t;
  // 4:3 into 16:9: full height, pillarboxed.
  auto r = layer::fit(640, 480, t, 16.0f / 9.0f);
  // 4:3 divided by 16:9 is 0.75 of the width, so 0.375 lies on each side of the centre: 0.125 to
  // 0.875.
  EXPECT_NEAR(r.dst[0], 0.5f - 0.375f, 1e-6);
  EXPECT_NEAR(r.dst[1], 0.0f, 1e-6);
  EXPECT_NEAR(r.dst[2], 0.5f + 0.375f, 1e-6);
  // Crop clamped to 0.49; half scale; source rectangle follows the crop.
  t.crop = {0.6f, 0.1f, 0.0f, 0.0f};
  t.scale = 0.5f;
  r = layer::fit(1920, 1080, t, 16.0f / 9.0f);
  // The order is left, top, right, bottom. The left crop of 0.6 stops at 0.49, so some picture
  // remains even if the opposite side is cropped as far.
  EXPECT_EQ(r.src, (std::array<float, 4>{0.49f, 0.1f, 1.0f, 1.0f}));
  // Full height at half scale is 0.5; the 0.1 cropped off the top does not shorten it to 0.45.
  EXPECT_NEAR(r.dst[3] - r.dst[1], 0.5f, 1e-6);
}

}  // namespace
}  // namespace qv::engine
