// The Layers page on a running engine without a GPU: what its rows, presets and sliders show and
// send, and what the messages leave in the engine.
#include "panels/inputs/layer_editor.hpp"

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "qv/engine/settings.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using common::CompositeLayer;
namespace ls = common::bus_source;

// The app is declared after the engine and the folder, so it is destroyed before both. Tests
// change the engine's settings directly or by sending the messages a page offers, then build the
// page again to see the result.
class LayerEditor : public ::testing::Test {
 protected:
  void SetUp() override { start(testing::kSmallHouse); }
  void start(common::VideoFormat format) {
    // The app was made with the engine held in engine_, so it has to go before that engine is
    // replaced.
    app.reset();
    auto e = testing::headless_engine(format);
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    app.emplace(
        App::make(testing::app_deps(*engine_, std::make_shared<MessageQueue>(), dir.path())));
  }
  std::uint64_t add(const std::string& spec, const std::string& name) {
    const auto id = app->add_input(spec);
    EXPECT_TRUE(id);
    app->engine->rename_input(*id, name);
    app->refresh();
    return *id;
  }
  // Builds a page from the layers the engine holds at this moment. A page does not follow later
  // changes, so tests call this again after sending something; to show layers that are not stored,
  // they call layers_page() directly.
  composite_ui::LayersPage page(std::uint64_t id) {
    return composite_ui::layers_page(app->inputs_panel, app->inputs, *app->engine, id,
                                     inputs::editable_layers(*app->engine, id));
  }
  // Sends a copy, so the message inside the page stays as it was.
  void send(const Message& m) { app->update(Message(m)); }
  // The result points into m. The function shares its name with the layer_msg namespace, but C++
  // ignores functions when it looks up a name before "::", so layer_msg::SetLayers still works in
  // the tests.
  const LayerMsg& layer_msg(const Message& m) { return ui::get<msg::Layers>(m).msg; }

  qv::test_support::TempDir dir{"ui-layer-editor"};
  std::optional<engine::Engine> engine_;
  std::optional<App> app;
};

TEST_F(LayerEditor, AnOrdinaryInputIsOneLayerOfItselfAndStoringThatLeavesItPlain) {
  const auto cam = add("syn:bars", "Cam 1");
  const auto p = page(cam);
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.choices, (std::vector<std::string>{"BARS", "Cam 1"}));
  // Index 1 into the choices, where BARS comes first: the input's only layer shows the input
  // itself.
  EXPECT_EQ(p.rows[0].chosen, 1u);
  EXPECT_EQ(p.canvas.labels, std::vector<std::string>{"Cam 1"});
  EXPECT_EQ(std::make_pair(p.picture_width, p.picture_height), std::make_pair(640, 360));
  EXPECT_FALSE(p.placement) << "nothing selected yet";

  // Obtained before the stores and read after them, so it has to reach the live settings and not a
  // snapshot.
  auto settings = engine_->settings();
  auto smaller = inputs::editable_layers(*app->engine, cam);
  smaller[0].transform.scale = 0.5f;
  composite_ui::store_layers(*app->engine, cam, smaller);
  ASSERT_TRUE(settings.input_layers(cam));
  EXPECT_EQ(settings.input_layers(cam)->at(0).transform.scale, 0.5f);
  EXPECT_FALSE(settings.layers(cam)) << "an ordinary input does not become a composite";

  // Two ways to say "plain": an empty list, and the untouched single layer the page showed at the
  // start. The smaller layer is stored first in each round so that there is something to clear.
  for (const auto& plain : {std::vector<CompositeLayer>{}, p.canvas.picture.layers}) {
    composite_ui::store_layers(*app->engine, cam, smaller);
    composite_ui::store_layers(*app->engine, cam, plain);
    const auto left = settings.input_layers(cam);
    EXPECT_TRUE(!left || left->empty()) << plain.size();
  }
}

TEST_F(LayerEditor, AddingPicksTheFirstUnusedInputThenBarsAndNeverOffersAComposite) {
  const auto a = add("syn:bars", "A");
  const auto b = add("syn:bars", "B");
  const auto box = add("composite", "Box");
  engine_->settings().set_layers(box, {});
  auto p = composite_ui::layers_page(app->inputs_panel, app->inputs, *app->engine, box, {});
  EXPECT_TRUE(p.rows.empty());
  // Box itself is missing from the choices, because composites are not offered as sources.
  EXPECT_EQ(p.choices, (std::vector<std::string>{"BARS", "A", "B"}));

  std::vector<common::BusSource> added;
  for (int i = 0; i < 3; ++i) {
    // Which source comes next depends on the layers already in use, so each round needs a page
    // that knows the layer just added.
    p = page(box);
    send(p.add_layer.message);
    const auto stored = *engine_->settings().layers(box);
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(i + 1));
    added.push_back(stored.back().source);
    EXPECT_EQ(app->inputs_panel.composite_layer, static_cast<std::size_t>(i))
        << "the new layer is selected";
  }
  EXPECT_EQ(added, (std::vector<common::BusSource>{ls::Input{a}, ls::Input{b}, ls::Bars{}}));

  // A layer whose source is not among the choices shows its label instead.
  auto layers = *engine_->settings().layers(box);
  // These edits stay in the local copy; the engine still has A and B in these places.
  layers[0].source = ls::Input{box};
  layers[1].source = ls::Black{};
  p = composite_ui::layers_page(app->inputs_panel, app->inputs, *app->engine, box, layers);
  EXPECT_FALSE(p.rows[0].chosen);
  EXPECT_EQ(p.rows[0].shown, "Box");
  EXPECT_EQ(p.rows[1].shown, "BLACK");
  // Choosing B for the bottom layer changes only its source.
  send(p.rows[0].on_choice(2));
  EXPECT_EQ(engine_->settings().layers(box)->at(0).source, common::BusSource(ls::Input{b}));
  // The engine held B here until the message arrived. Black came from the page's own list:
  // choosing a source stores all the layers the page was built from, with one of them changed.
  EXPECT_EQ(engine_->settings().layers(box)->at(1).source, common::BusSource(ls::Black{}));
}

TEST_F(LayerEditor, ArrowsMoveTheLayerAndTheSelectionFollowsOnlyInsideTheList) {
  const auto a = add("syn:bars", "A");
  const auto b = add("syn:bars", "B");
  const auto box = add("composite", "Box");
  CompositeLayer la, lb;
  la.source = ls::Input{a};
  lb.source = ls::Input{b};
  engine_->settings().set_layers(box, {la, lb});

  auto p = page(box);
  // Row 0 is the bottom layer and cannot go lower, the last row cannot go higher. Their arrows are
  // disabled and also carry a message that does nothing, so sending it is harmless.
  EXPECT_FALSE(p.rows[0].lower.enabled);
  EXPECT_TRUE(ui::holds_alternative<msg::Nothing>(p.rows[0].lower.message));
  EXPECT_FALSE(p.rows[1].raise.enabled);
  EXPECT_TRUE(ui::holds_alternative<msg::Nothing>(p.rows[1].raise.message));

  send(p.rows[0].raise.message);
  EXPECT_EQ(*engine_->settings().layers(box), (std::vector<CompositeLayer>{lb, la}));
  // The selection names a position, not a layer, so it has to move to 1 along with the raised
  // layer.
  EXPECT_EQ(app->inputs_panel.composite_layer, 1u);
  p = page(box);
  EXPECT_TRUE(p.rows[1].number.lit);
  ASSERT_TRUE(p.placement);
  EXPECT_EQ(p.placement->caption, "LAYER 2 · A");

  send(p.rows[1].remove.message);
  EXPECT_EQ(*engine_->settings().layers(box), std::vector<CompositeLayer>{lb});
  // The removed layer was the selected one. Keeping the index would leave it pointing past the
  // single layer that remains.
  EXPECT_FALSE(app->inputs_panel.composite_layer);

  // A selection past the end of the list counts as none.
  app->inputs_panel.composite_layer = 5;
  EXPECT_FALSE(page(box).placement);
  EXPECT_FALSE(page(box).canvas.picture.selected);
}

TEST_F(LayerEditor, PresetsFitTheSourceToTheFrameOrItsHalves) {
  struct Case {
    const char* what;
    float frame, source;
    std::size_t chip;
    const char* label;
    std::array<float, 4> crop;
    float x, y, scale;
  };
  // FILL crops the source to the frame's shape: 4:3 in 16:9 shows (4/3) / (16/9) = 0.75 of the
  // height, so 0.125 goes at the top and bottom. Half of a 9:16 frame has the shape 2 * 9 / 16 =
  // 1.125, so a 16:9 source keeps 1.125 / 1.778 = 0.633 of its width and loses about 0.184 on each
  // side.
  const Case cases[] = {
      {"4:3 filling 16:9", 16.f / 9, 4.f / 3, 1, "FILL", {0, 0.125f, 0, 0.125f}, 0.5f, 0.5f, 1},
      {"4:3 left half of 16:9",
       16.f / 9,
       4.f / 3,
       2,
       "◧ LEFT",
       {0.25f, 0, 0.25f, 0},
       0.25f,
       0.5f,
       1},
      {"16:9 right half", 16.f / 9, 16.f / 9, 3, "◨ RIGHT", {0.25f, 0, 0.25f, 0}, 0.75f, 0.5f, 1},
      {"16:9 top half of 9:16",
       9.f / 16,
       16.f / 9,
       2,
       "⬒ TOP",
       {(1 - 1.125f / (16.f / 9)) / 2, 0, (1 - 1.125f / (16.f / 9)) / 2, 0},
       0.5f,
       0.25f,
       1},
      {"16:9 bottom half of 9:16",
       9.f / 16,
       16.f / 9,
       3,
       "⬓ BOTTOM",
       {(1 - 1.125f / (16.f / 9)) / 2, 0, (1 - 1.125f / (16.f / 9)) / 2, 0},
       0.5f,
       0.75f,
       1},
      {"corner", 16.f / 9, 4.f / 3, 7, "↘", {0, 0, 0, 0}, 0.77f, 0.75f, 0.36f},
  };
  for (const auto& k : cases) {
    // The same chips serve both orientations: 2 and 3 are LEFT and RIGHT in a landscape frame, TOP
    // and BOTTOM in a portrait one.
    const auto p = composite_ui::presets(k.frame, k.source)[k.chip];
    EXPECT_EQ(p.label, k.label) << k.what;
    for (std::size_t s = 0; s < 4; ++s) EXPECT_NEAR(p.placement.crop[s], k.crop[s], 1e-5) << k.what;
    EXPECT_FLOAT_EQ(p.placement.x, k.x) << k.what;
    EXPECT_FLOAT_EQ(p.placement.y, k.y) << k.what;
    EXPECT_NEAR(p.placement.scale, k.scale, 1e-4) << k.what;
  }
  // LEFT shows the middle half of a 4:3 source at scale 1: narrower than half the frame.
  const auto left = composite_ui::presets(16.f / 9, 4.f / 3)[2].placement;
  // A full 4:3 picture at scale 1 takes 0.75 of a 16:9 frame's width. With a quarter cropped from
  // each side, 0.375 is left.
  EXPECT_LT(engine::layer::fit(1440, 1080, left, 16.f / 9).dst[2] -
                engine::layer::fit(1440, 1080, left, 16.f / 9).dst[0],
            0.5f);
}

TEST_F(LayerEditor, TheSelectedLayersChipsAndSlidersEditOneFieldEach) {
  const auto cam = add("syn:bars", "Cam 1");
  app->inputs_panel.composite_layer = 0;
  auto layers = inputs::editable_layers(*app->engine, cam);
  layers[0].transform.scale = 5;  // past the slider's end
  layers[0].opacity = 0.5f;
  auto p = composite_ui::layers_page(app->inputs_panel, app->inputs, *app->engine, cam, layers);
  ASSERT_TRUE(p.placement);
  const auto& pl = *p.placement;
  EXPECT_EQ(pl.caption, "LAYER 1 · Cam 1");
  EXPECT_EQ(pl.first_row[0].label, "FULL");
  EXPECT_FALSE(pl.first_row[0].lit);
  ASSERT_EQ(pl.position.size(), 3u);
  EXPECT_EQ(pl.position[0].value_text, "0.500");
  // The slider and its text stop at the end of the range, 4.0, while the layer in the list keeps
  // its scale of 5.
  EXPECT_EQ(pl.position[2].value, 4.0f);
  EXPECT_EQ(pl.position[2].value_text, "400 %");
  EXPECT_EQ(pl.crop[3].label, "Bottom");
  EXPECT_EQ(pl.mix[0].value_text, "50 %");

  const auto& set = std::get<layer_msg::SetLayers>(layer_msg(pl.crop[1].on_value(0.2f)));
  auto want = layers;
  want[0].transform.crop[1] = 0.2f;
  EXPECT_EQ(set.layers, want);

  // FULL stored makes FULL lit; RESET LAYER keeps the source and drops the key and the fade.
  send(pl.first_row[0].message);
  // pl refers into the old p, so it must not be used once p is replaced here.
  p = page(cam);
  EXPECT_TRUE(p.placement->first_row[0].lit);
  layers[0].chroma = common::ChromaKey{};
  // This page is built from the local layers, which still have scale 5, half opacity and now a
  // key, so RESET LAYER has something to undo in each of them.
  p = composite_ui::layers_page(app->inputs_panel, app->inputs, *app->engine, cam, layers);
  const auto& reset = std::get<layer_msg::SetLayers>(layer_msg(p.placement->reset_layer.message));
  EXPECT_EQ(reset.layers[0].source, layers[0].source);
  EXPECT_EQ(reset.layers[0].transform, common::Transform{});
  EXPECT_EQ(reset.layers[0].opacity, 1.0f);
  EXPECT_FALSE(reset.layers[0].chroma);
}

TEST_F(LayerEditor, AVirtualSetShowsItsShotsAndCameraRows) {
  const auto box = add("composite", "Set");
  engine_->settings().set_layers(box, {});
  engine::VirtualSet set;
  set.shots = {{"WIDE", {0.5f, 0.5f, 1}}, {"CU 1", {0.3f, 0.4f, 2}}};
  set.current = 0;
  set.move_frames = 25;  // one second at the small house's 25 frames a second
  engine_->settings().set_virtual_set(box, set);

  auto p = page(box);
  ASSERT_TRUE(p.virtual_set);
  auto& v = *p.virtual_set;
  ASSERT_EQ(v.shots.size(), 2u);
  EXPECT_TRUE(v.shots[0].lit);
  EXPECT_FALSE(v.shots[1].lit);
  // Camera row 0 is the zoom, row 1 the horizontal position and row 3 the duration of a move: 25
  // frames at 25 a second read as 1.0 s.
  EXPECT_EQ(v.camera[0].value_text, "1.00×");
  EXPECT_EQ(v.camera[3].value_text, "1.0 s");
  ASSERT_TRUE(v.shot);
  EXPECT_EQ(v.shot->name, "WIDE");
  EXPECT_FALSE(v.shot->update) << "the camera is on the shot";

  const auto zoom = ui::get<msg::Vset>(v.camera[0].on_value(3)).msg;
  // Changing the zoom keeps the camera's centre where it is.
  EXPECT_EQ(std::get<vset_msg::SetCamera>(zoom).camera, (common::Camera{0.5f, 0.5f, 3}));
  const auto move = ui::get<msg::Vset>(v.camera[3].on_value(0.26f)).msg;
  // The time is rounded to tenths of a second: 0.26 becomes 0.3.
  EXPECT_FLOAT_EQ(std::get<vset_msg::SetMoveTime>(move).seconds, 0.3f);

  // Off the shot by more than 0.001: UPDATE offers to store the camera; panning is clamped.
  engine_->settings().move_camera(box, {0.4f, 0.5f, 2}, 0);
  // The old page does not see the camera move. Replacing p also ends the use of v, which refers
  // into it, so the checks below go through p.virtual_set.
  p = page(box);
  ASSERT_TRUE(p.virtual_set->shot->update);
  EXPECT_EQ(p.virtual_set->shot->update->label, "UPDATE WIDE");
  EXPECT_EQ(p.canvas.picture.zoom, 2.0f);
  const auto pan = ui::get<msg::Vset>(p.virtual_set->camera[1].on_value(0)).msg;
  // At zoom 2 the camera sees half the width, so its centre can go no further left than 0.25
  // without showing what lies beyond the set.
  EXPECT_EQ(std::get<vset_msg::SetCamera>(pan).camera, (common::Camera{0.25f, 0.5f, 2}));
}

// A landscape picture is 640 wide and its height follows: 640 / (4/3) = 480. A portrait one is 560
// high: 560 * 9 / 16 = 315. An aspect of 0 gives the 16:9 size.
TEST_F(LayerEditor, APortraitFrameIs560High) {
  EXPECT_EQ(composite_ui::picture_size(9.f / 16), std::make_pair(315, 560));
  EXPECT_EQ(composite_ui::picture_size(4.f / 3), std::make_pair(640, 480));
  EXPECT_EQ(composite_ui::picture_size(0), std::make_pair(640, 360));
}

}  // namespace
}  // namespace qv::ui
