// The Key page and the colour dropper on a running engine: the "Key on" choices, which key is
// shown, what the dropper switches off and gives back, and a pick from a real picture.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <thread>

#include "core/app.hpp"
#include "core/show.hpp"
#include "panels/inputs/key_ui.hpp"
#include "panels/inputs/layer_editor.hpp"
#include "qv/engine/settings.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
using common::ChromaKey;
namespace ls = common::bus_source;
namespace dm = key_ui::dropper_msg;

// The values differ from the 0.12, 0.08 and 0.6 of a freshly made colour key, so a test that finds
// them again knows the old key came back and not a new one.
ChromaKey green_key(float similarity = 0.3f) {
  ChromaKey k;
  k.color = key_ui::kGreen;
  k.similarity = similarity;
  k.smoothness = 0.05f;
  k.spill = 0.4f;
  return k;
}

// Members are destroyed in reverse order: the app goes before the engine it was made with, and the
// folder given to both app and tests goes last. Keep dir, engine_ and app in this order.
class KeyPage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = testing::headless_engine();
    // A fatal failure here ends SetUp, and gtest then skips the test body, so the tests can use
    // app without checking it.
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    app.emplace(
        App::make(testing::app_deps(*engine_, std::make_shared<MessageQueue>(), dir.path())));
    cam = add("syn:bars", "Cam 1");
    // The lower-case ä is deliberate input: the choices must read "CÄMERA 2", which upper-casing
    // of ASCII letters alone would not give.
    cam2 = add("syn:bars", "cämera 2");
  }
  // The result of add_input is dereferenced unchecked, so spec must be one the engine accepts. The
  // rename goes straight to the engine, which is why refresh() follows before a test reads
  // app->inputs.
  std::uint64_t add(const std::string& spec, const std::string& name) {
    const auto id = *app->add_input(spec);
    app->engine->rename_input(id, name);
    app->refresh();
    return id;
  }
  std::vector<std::string> labels(const key_ui::KeyPage& p) {
    std::vector<std::string> out;
    for (const auto& c : p.choices) out.push_back(c.label);
    return out;
  }
  // Reads the key in force on the input itself, not what the panel remembers; empty means the
  // input is not keyed. The id must belong to an existing input.
  std::optional<ChromaKey> own_key(std::uint64_t id) { return app->find_input(id)->shared->key(); }
  void open(std::uint64_t id) { app->update(msg::OpenModal{Modal::InputSettings, id}); }

  qv::test_support::TempDir dir{"ui-key-page"};
  std::optional<engine::Engine> engine_;
  std::optional<App> app;
  std::uint64_t cam = 0, cam2 = 0;
};

TEST_F(KeyPage, ChoicesNameTheInputAndEveryLayerButItself) {
  open(cam);
  auto p = key_ui::view(app->inputs_panel, app->inputs, *app->engine, cam, false);
  EXPECT_EQ(labels(p), std::vector<std::string>{"THIS INPUT · EVERYWHERE"});
  EXPECT_EQ(p.help, key_ui::kInputHelp);
  EXPECT_FALSE(p.picture) << "no key and no dropper: no picture";

  common::CompositeLayer self, other, gone;
  // A layer showing the input itself gets no choice, yet it still counts: the next layer stays
  // "LAYER 2". The id 999999 belongs to no input, so that layer is named "?".
  self.source = ls::Input{cam};
  other.source = ls::Input{cam2};
  gone.source = ls::Input{999999};
  engine_->settings().set_input_layers(cam, {self, other, gone});
  p = key_ui::view(app->inputs_panel, app->inputs, *app->engine, cam, false);
  EXPECT_EQ(labels(p), (std::vector<std::string>{"THIS INPUT · EVERYWHERE", "LAYER 2 · CÄMERA 2",
                                                 "LAYER 3 · ?"}));
  EXPECT_TRUE(p.choices[0].selected);

  // A layer index that is gone shows the first choice; a layer shows the layer's help.
  app->update(p.choices[2].message);
  // The 2 is the layer's index in the stored list, not the position among the choices. They agree
  // here because the input-wide choice takes the place of the skipped layer 0.
  EXPECT_EQ(app->inputs_panel.key_on, (key_ui::KeyOn{true, 2}));
  EXPECT_TRUE(
      key_ui::view(app->inputs_panel, app->inputs, *app->engine, cam, false).choices[2].selected);
  EXPECT_EQ(key_ui::view(app->inputs_panel, app->inputs, *app->engine, cam, false).help,
            key_ui::kLayerHelp);
  app->inputs_panel.key_on = {true, 7};
  EXPECT_TRUE(
      key_ui::view(app->inputs_panel, app->inputs, *app->engine, cam, false).choices[0].selected);

  const auto box = add("composite", "Box");
  // Empties the list explicitly, so the result does not depend on the layers a new composite
  // starts with. Unlike an ordinary input, a composite has no input-wide choice to fall back on.
  engine_->settings().set_layers(box, {});
  open(box);
  p = key_ui::view(app->inputs_panel, app->inputs, *app->engine, box, true);
  EXPECT_TRUE(p.choices.empty()) << "a composite without layers has nothing to key";
  engine_->settings().set_layers(box, {other});
  p = key_ui::view(app->inputs_panel, app->inputs, *app->engine, box, true);
  ASSERT_EQ(labels(p), std::vector<std::string>{"LAYER 1 · CÄMERA 2"});
  EXPECT_TRUE(p.choices[0].selected) << "input-wide falls to the first layer of a composite";
}

TEST_F(KeyPage, LayerKeysStoreInTheListAndAnIndexPastItChangesNothing) {
  open(cam2);
  const auto box = add("composite", "Box");
  common::CompositeLayer a, b;
  a.source = ls::Input{cam};
  b.source = ls::Input{cam2};
  engine_->settings().set_layers(box, {a, b});
  open(box);
  // Index 1 is layer b, so the key set below must land in layers[1] and leave layers[0] alone.
  app->update(msg::KeyOn{{true, 1}});
  auto p = key_ui::view(app->inputs_panel, app->inputs, *app->engine, box, true);
  ASSERT_TRUE(p.panel);
  app->update(p.panel->modes[1].message);  // GREEN
  auto layers = *engine_->settings().layers(box);
  ASSERT_TRUE(layers[1].chroma);
  EXPECT_EQ(layers[1].chroma->color, key_ui::kGreen);
  EXPECT_FALSE(layers[0].chroma);
  EXPECT_FALSE(own_key(cam2)) << "a layer's key is only inside the composite";

  // The list has two layers, so index 5 is past its end. Comparing the whole list also catches a
  // layer being appended or a key landing on a neighbour.
  app->update(msg::Layers{layer_msg::SetLayerKey{box, 5, green_key()}});
  EXPECT_EQ(*engine_->settings().layers(box), layers);
}

TEST_F(KeyPage, TheDropperHidesAnInputsKeyAndGivesItBackWhenCancelledOrLeft) {
  app->engine->set_input_key(cam, green_key());
  open(cam);
  auto p = key_ui::view(app->inputs_panel, app->inputs, *app->engine, cam, false);
  ASSERT_TRUE(p.panel);
  EXPECT_EQ(p.picture, cam) << "a keyed input shows its picture";
  EXPECT_FALSE(p.dropping);
  // A copy of the chip's message, sent three times below: first it starts a pick, sent again while
  // that pick runs it cancels it, and the third time it starts a new one.
  const auto start = p.panel->modes.back().message;
  EXPECT_EQ(p.panel->modes.back().label, "DROPPER");

  app->update(start);
  EXPECT_FALSE(own_key(cam)) << "the backdrop shows while the pick runs";
  p = key_ui::view(app->inputs_panel, app->inputs, *app->engine, cam, false);
  EXPECT_TRUE(p.dropping);
  EXPECT_EQ(p.panel->modes.back().label, "CLICK THE PICTURE\u2026");
  // Saving now keeps the key the dropper switched off.
  for (const auto& si : show::snapshot(*app).inputs)
    if (si.name == "Cam 1") {
      // The input has no key at this moment, so the snapshot has to take it from what the dropper
      // put aside. Reading only the input would save the show without its key.
      EXPECT_EQ(si.chroma, green_key());
    }

  app->update(start);
  EXPECT_EQ(own_key(cam), green_key()) << "DROPPER again cancels and gives the key back";
  EXPECT_FALSE(app->inputs_panel.dropper);

  // Leaving the input's dialog ends a pick the same way.
  app->update(start);
  EXPECT_FALSE(own_key(cam));
  app->update(msg::CloseModal{});
  // The key is looked at only after a refresh(), so the test does not demand that CloseModal alone
  // brings it back.
  app->refresh();
  EXPECT_EQ(own_key(cam), green_key());
  EXPECT_FALSE(app->inputs_panel.dropper);
}

TEST_F(KeyPage, APickWithoutAPictureFailsAndRestoresTheKey) {
  // A layer of bars has nothing to sample.
  const auto box = add("composite", "Box");
  common::CompositeLayer bars;
  // Bars are a built-in source and not an input, so there is no input whose picture could be shown
  // or read.
  bars.source = ls::Bars{};
  engine_->settings().set_layers(box, {bars});
  open(box);
  auto p = key_ui::view(app->inputs_panel, app->inputs, *app->engine, box, true);
  app->update(p.panel->modes.back().message);
  p = key_ui::view(app->inputs_panel, app->inputs, *app->engine, box, true);
  // The chip reads as running while p.dropping stays false: the pick has started, but the page has
  // no picture to click.
  EXPECT_EQ(p.panel->modes.back().label, "CLICK THE PICTURE\u2026");
  EXPECT_FALSE(p.picture) << "bars: no picture and no hint";
  EXPECT_FALSE(p.dropping);
  app->update(msg::Dropper{dm::Pick{}});
  EXPECT_EQ(app->status, "Dropper: couldn't read the picture");
  // A failed pick also ends the dropper, so the user has to press DROPPER again for another try.
  EXPECT_FALSE(app->inputs_panel.dropper);

  // Without a GPU an input's own picture cannot be read either: the key comes back.
  app->engine->set_input_key(cam, green_key());
  open(cam);
  app->update(msg::Dropper{dm::Start{key_ui::InputKey{cam}}});
  // Pick carries no position of its own. Move leaves the pointer's place in the dropper's state,
  // and that exists only after a Start.
  app->update(msg::Dropper{dm::Move{10, 20}});
  EXPECT_EQ(app->inputs_panel.dropper->x, 10);
  app->update(msg::Dropper{dm::Pick{}});
  // All fields are compared, so this holds only if the key put aside returns whole.
  EXPECT_EQ(own_key(cam), green_key());
  EXPECT_EQ(app->status, "Dropper: couldn't read the picture");
}

// A still picture of one colour, as an input of the GPU engine: the dropper takes its colour.
TEST(KeyDropper, PicksTheColourOfARealPicture) {
  auto engine = testing::gpu_engine();
  if (!engine) QV_MISSING(Gpu) << engine.error();
  qv::test_support::TempDir dir("ui-key-dropper");
  App app = App::make(testing::app_deps(*engine, std::make_shared<MessageQueue>(), dir.path()));
  QImage solid(64, 36, QImage::Format_RGB32);
  // 177 / 255 is about 0.694 and 64 / 255 about 0.251, the 8-bit form of the preset green that the
  // sampled colour is compared with below.
  solid.fill(QColor(0, 177, 64));
  const auto file = dir.path() / "green.png";
  // PNG is lossless, so the file holds exactly the filled colour.
  ASSERT_TRUE(solid.save(QString::fromStdString(file.string())));
  const auto id = app.add_input(file.string());
  ASSERT_TRUE(id) << id.error();
  app.refresh();
  ChromaKey luma;
  // Starting from a brightness key shows two things at once: the pick has to switch the mode to
  // Chroma, and it has no colour key values to carry over.
  luma.mode = common::KeyMode::LumaDark;
  app.engine->set_input_key(*id, luma);
  app.update(msg::OpenModal{Modal::InputSettings, *id});

  // The picture is read once the input has one (a still waits paused on it).
  const auto& shared = app.find_input(*id)->shared;
  // Polls until the input has a picture and gives up after 60 seconds. The assertion after the
  // loop tells the two endings apart and prints the input's status.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < until && !shared->picture();)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(shared->picture()) << "status " << int(shared->info().status.kind);
  app.update(msg::Dropper{key_ui::dropper_msg::Start{key_ui::InputKey{*id}}});
  EXPECT_FALSE(shared->key()) << "the luma key is off while the pick runs";
  // The whole picture has one colour, so the exact point does not matter as long as it lies
  // inside.
  app.update(msg::Dropper{key_ui::dropper_msg::Move{192, 108}});
  app.update(msg::Dropper{key_ui::dropper_msg::Pick{}});
  const auto key = shared->key();
  // A key alone proves nothing: a failed pick would put the brightness key back. Only the Chroma
  // mode shows that the pick succeeded, and the status text explains a failure.
  ASSERT_TRUE(key && key->mode == common::KeyMode::Chroma) << app.status.value_or("");
  // One step of an 8-bit channel is allowed for rounding on the way through the picture.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(key->color[c], key_ui::kGreen[c], 1.0 / 255) << c;
  // A luma key before: the pick's key takes the colour key's defaults.
  EXPECT_FLOAT_EQ(key->similarity, 0.12f);
  EXPECT_FLOAT_EQ(key->smoothness, 0.08f);
  EXPECT_FLOAT_EQ(key->spill, 0.6f);
}

}  // namespace
}  // namespace qv::ui
