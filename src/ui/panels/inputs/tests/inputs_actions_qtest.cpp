// The source tile menu's actions on a running headless engine: the takes and their refusal, the
// transition each leaves set up, a new composite made from an input, and a refused shot.
#include <gtest/gtest.h>

#include <thread>

#include "core/app.hpp"
#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/strip.hpp"
#include "panels/inputs/tile_actions.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using namespace common;
namespace tk = common::transition_kind;
using inputs::InputActionKind;

// Each test gets a running engine, an App on top of it and two bar inputs. `other` starts on
// program, so a take of `cam` is a real change of source.
class TileActions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = testing::headless_engine();
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    AppDeps deps = testing::app_deps(*engine_, std::make_shared<MessageQueue>(), dir.path());
    app.emplace(App::make(std::move(deps)));
    auto a = app->add_input("syn:bars");
    auto b = app->add_input("syn:bars");
    ASSERT_TRUE(a && b);
    cam = *a;
    other = *b;
    app->engine->rename_input(cam, "Cam 1");
    app->update(msg::Engine{command::Program{bus_source::Input{other}}});
    app->refresh();
  }
  // Sends the message with the action as a byte, so the tests go through App::update and not
  // straight to the action's code.
  void act(InputActionKind kind, std::uint64_t id) {
    app->update(msg::InputMenuAction{id, static_cast<std::uint8_t>(kind)});
  }
  // Read from the engine itself. The App's own copy, `engine_state`, can lag behind it, and some
  // tests compare the two.
  SwitcherState state() const { return engine_->switcher().state(); }

  // Members are destroyed in reverse order: the App goes first, then the engine, and the folder
  // last.
  qv::test_support::TempDir dir{"ui-tile-actions"};
  std::optional<engine::Engine> engine_;
  std::optional<App> app;
  std::uint64_t cam = 0, other = 0;
};

// The fade length is 12 frames and the morph length 40, so a morph that took its own panel length
// would fail the 12 expected of all three.
TEST_F(TileActions, TakesSetUpTheirTransitionForTheFadeLength) {
  struct Case {
    InputActionKind kind;
    Transition want;
  };
  const Case cases[] = {
      {InputActionKind::FadeToProgram, {tk::Mix{}, 12}},
      {InputActionKind::DipToProgram, {tk::Dip{{0.0f, 0.0f, 0.0f}}, 12}},
      {InputActionKind::MorphToProgram, {tk::Merge{}, 12}},
  };
  app->take_panel.mix_frames = 12;
  app->take_panel.morph_frames = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // A 30-frame wipe is set before each take, so the transition left by the previous case can't
    // satisfy the check.
    app->update(msg::Engine{command::SetTransition{{tk::Wipe{}, 30}}});
    app->update(msg::Engine{command::Program{bus_source::Input{other}}});
    // Brings the App's copy up to date with nothing running, so the later check on it shows that
    // the take itself refreshed it.
    app->engine_state = state();
    act(c.kind, cam);
    const auto s = state();
    EXPECT_EQ(s.transition, c.want);
    EXPECT_TRUE(s.auto_running);
    EXPECT_EQ(app->engine_state.auto_running, true) << "the App's copy is refreshed";
    // The engine ends it at its last frame; the next take starts from rest.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state().auto_running && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(state().auto_running);
  }
}

// A take is refused as a whole while the transition bar is partway. Preview is the telling check,
// since a refusal that came too late would already have put `cam` there.
TEST_F(TileActions, TakeWithTheBarOffRestChangesNothing) {
  app->update(msg::Engine{command::Preview{bus_source::Input{other}}});
  // 0.4 leaves the bar between its ends, with `other` on both program and preview.
  app->update(msg::TBarMoved{0.4f});
  app->engine_state = state();
  const auto before = state();
  for (auto kind : {InputActionKind::FadeToProgram, InputActionKind::DipToProgram,
                    InputActionKind::MorphToProgram, InputActionKind::AutoToProgram}) {
    act(kind, cam);
    const auto s = state();
    EXPECT_EQ(s.preview, before.preview) << "not even the preview bus";
    EXPECT_EQ(s.program, before.program);
    EXPECT_EQ(s.transition, before.transition);
    EXPECT_FLOAT_EQ(s.position, 0.4f);
  }
}

// The action runs three times on the same input. A taken name gets a number starting at 2, which
// gives "Cam 1 box", "Cam 1 box 2" and "Cam 1 box 3".
TEST_F(TileActions, NewCompositeIsNamedPlacedAndOpened) {
  app->inputs_panel.categories = {"Cameras"};
  inputs::set_category(app->inputs_panel, app->panel_context(), cam, "Cameras");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // Opens the menu by hand so that the check below proves the action closes it.
    app->inputs_panel.tile_menu = {{cam, {10, 10}}};
    act(InputActionKind::NewComposite, cam);
    ASSERT_EQ(app->modal, Modal::InputSettings);
    const auto id = app->modal_input;
    ASSERT_NE(id, cam);
    EXPECT_FALSE(app->inputs_panel.tile_menu);
    const auto layers = engine_->settings().layers(id);
    ASSERT_TRUE(layers);
    // The new composite starts as the input unchanged: one layer, default transform, full opacity,
    // no chroma key.
    ASSERT_EQ(layers->size(), 1u);
    EXPECT_EQ((*layers)[0].source, (BusSource{bus_source::Input{cam}}));
    EXPECT_EQ((*layers)[0].transform, Transform{});
    EXPECT_FLOAT_EQ((*layers)[0].opacity, 1.0f);
    EXPECT_FALSE((*layers)[0].chroma);
    // The category comes from `cam`, which was put in "Cameras" before the loop.
    EXPECT_EQ(app->inputs_panel.input_categories[id], "Cameras");
    EXPECT_EQ(app->inputs_panel.composite_layer, 0u) << "its first layer selected";
    names.push_back(app->inputs_panel.input_name_text);
    for (const auto& p : engine_->lineup().inputs())
      if (p->id() == id) EXPECT_EQ(p->name(), app->inputs_panel.input_name_text);
    app->refresh();
    const auto v = input_dialog::view(input_dialog::reads(*app), id);
    EXPECT_EQ(v.form, input_dialog::Form::Composite);
    EXPECT_EQ(v.page, input_dialog::Page::Layers);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Cam 1 box", "Cam 1 box 2", "Cam 1 box 3"}));
}

// The page of the composite form and that of the plain form are remembered apart. The vertical mix
// is added only so that the Vertical page appears in both lists.
TEST_F(TileActions, CompositeFormOpensOnLayersAndKeepsItsPage) {
  auto comp = app->add_input("composite");
  ASSERT_TRUE(comp);
  app->add_input("mix:vertical");
  app->refresh();
  namespace d = input_dialog;
  app->update(msg::OpenModal{Modal::InputSettings, *comp});
  auto v = d::view(d::reads(*app), *comp);
  EXPECT_EQ(v.form, d::Form::Composite);
  EXPECT_EQ(v.pages, (std::vector<d::Page>{d::Page::Layers, d::Page::Key, d::Page::General,
                                           d::Page::Vertical}));
  EXPECT_EQ(v.page, d::Page::Layers);
  EXPECT_FLOAT_EQ(v.preferred_width, 1290);
  EXPECT_TRUE(v.title.starts_with("Composite 3 · ")) << v.title;
  app->update(d::page_message(d::Form::Composite, d::Page::General));
  // Sent while the composite's dialog is open, yet it changes only the plain form's page: the
  // composite reopens on General and `cam` gets Audio.
  app->update(msg::SetInputDialogPage{std::uint8_t(d::Page::Audio)});
  app->update(msg::CloseModal{});
  app->update(msg::OpenModal{Modal::InputSettings, *comp});
  EXPECT_EQ(d::view(d::reads(*app), *comp).page, d::Page::General)
      << "the composite keeps its own page";
  const auto plain = d::view(d::reads(*app), cam);
  EXPECT_EQ(plain.page, d::Page::Audio);
  EXPECT_EQ(plain.pages.back(), d::Page::Vertical) << "a vertical mix is there";
  EXPECT_FLOAT_EQ(plain.preferred_width, 800);
}

// 999 stands for an input removed while its menu was open: no composite is made and no dialog
// opens.
TEST_F(TileActions, GoneInputAndSettings) {
  const auto before = engine_->lineup().inputs().size();
  act(InputActionKind::NewComposite, 999);
  EXPECT_EQ(engine_->lineup().inputs().size(), before) << "nothing for an input that is gone";
  EXPECT_FALSE(app->modal);
  // A layer selection left over from a composite; opening the settings of a plain input has to
  // clear it.
  app->inputs_panel.composite_layer = 3;
  act(InputActionKind::Settings, cam);
  EXPECT_EQ(app->modal, Modal::InputSettings);
  EXPECT_EQ(app->modal_input, cam);
  EXPECT_EQ(app->inputs_panel.input_name_text, "Cam 1");
  EXPECT_FALSE(app->inputs_panel.composite_layer);
  act(InputActionKind::ReplaceWith, cam);
  EXPECT_EQ(app->modal, Modal::AddSource);
  EXPECT_EQ(app->inputs_panel.add_source.replace, cam);
}

// A shot the engine can't take (the menu is older than the set, or the input no longer a
// virtual set) says why on the status line, as the shot buttons do.
TEST_F(TileActions, ShotThatCanNotBeTakenSaysWhy) {
  // Cleared first, so the text checked below can only come from this action. `cam` shows bars and
  // has no shots to take.
  app->status.reset();
  app->update(
      msg::InputMenuAction{cam, static_cast<std::uint8_t>(InputActionKind::Shot), false, 2});
  EXPECT_EQ(app->status, "not a virtual set");
}

}  // namespace
}  // namespace qv::ui
