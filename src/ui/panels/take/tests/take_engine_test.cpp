// Take controls on a running headless engine: the T-bar's commands as the engine applies them,
// and the GUI's parse context against the control API's for the same engine.
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "panels/take/take.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using namespace common;
namespace tk = common::transition_kind;

// Runs the App against a real engine instead of a recording one, so the results are read from the
// engine's own state. One test moves the T-bar through a whole transition and checks the swap of
// the buses; the other builds the same show once and compares the two parse contexts field by
// field. Setup makes the engine first and then the App on top of it, and the App must have its
// control API before a test starts.
class TakeOnEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = testing::headless_engine();
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    AppDeps deps = testing::app_deps(*engine_, std::make_shared<MessageQueue>(), dir.path());
    app.emplace(App::make(std::move(deps)));
    ASSERT_TRUE(app->api);
  }

  // Members are destroyed in reverse order: the App goes first, then the engine it was built on,
  // then the directory given to it.
  qv::test_support::TempDir dir{"ui-take-engine"};
  std::optional<engine::Engine> engine_;
  std::optional<App> app;
};

TEST_F(TakeOnEngine, TheBarRunsTheButtonsTransitionAndSwapsAtItsEnd) {
  auto a = app->add_input("syn:bars");
  auto b = app->add_input("syn:bars");
  ASSERT_TRUE(a && b);
  app->update(msg::Engine{command::Program{bus_source::Input{*a}}});
  app->update(msg::Engine{command::Preview{bus_source::Input{*b}}});
  // Different from the engine's transition in pattern and length, so the state read below shows
  // that the bar's first move set it.
  app->take_panel.tbar_button = {
      "WIPE ⇩",
      records::take_action::Transition{{tk::Wipe{WipePattern::Vertical, 0.04f, false}, 30}}};
  app->update(msg::TBarMoved{0.4f});
  auto s = engine_->switcher().state();
  EXPECT_EQ(s.transition, (Transition{tk::Wipe{WipePattern::Vertical, 0.04f, false}, 30}));
  EXPECT_FLOAT_EQ(s.position, 0.4f);
  EXPECT_TRUE(app->take_panel.tbar_moving);
  app->update(msg::TakeMix{});
  EXPECT_FLOAT_EQ(engine_->switcher().state().position, 0.4f) << "FADE mid-move does nothing";
  // Pushing the handle to 1 ends the transition: program and preview trade places and the position
  // returns to rest. The handle stays at that end, which is what tbar_flipped records.
  app->update(msg::TBarMoved{1.0f});
  s = engine_->switcher().state();
  EXPECT_EQ(s.program, (BusSource{bus_source::Input{*b}}));
  EXPECT_EQ(s.preview, (BusSource{bus_source::Input{*a}}));
  EXPECT_FALSE(s.position > 0.0f);
  EXPECT_TRUE(app->take_panel.tbar_flipped);
  EXPECT_FALSE(app->take_panel.tbar_moving);
  // The App's copy of the state must match without a refresh in between.
  EXPECT_EQ(app->engine_state, s) << "read back at once";
}

TEST_F(TakeOnEngine, TheGuisParseContextIsTheControlApis) {
  ASSERT_TRUE(app->add_input("syn:bars"));
  ASSERT_TRUE(app->add_input("mix"));
  auto buses = BusDef::default_aux();
  buses[1].name = "Stage";
  // Sent to the engine directly, past the App, so the GUI's context can know the new bus name only
  // after the refresh below.
  app->engine->command(make_audio(AudioCommand{audio_command::Buses{buses}}));
  app->update(msg::Engine{command::SetTransition{{tk::Dip{{1, 0, 0}}, 12}}});
  app->refresh();
  const auto gui = app->command_context();
  const auto api = app->api->parse_context();
  ASSERT_TRUE(api) << api.error();
  // Equal sizes are required first, as the loop indexes both lists together.
  ASSERT_EQ(gui.inputs.size(), api->inputs.size());
  ASSERT_EQ(gui.inputs.size(), 2u);
  for (std::size_t i = 0; i < gui.inputs.size(); ++i) {
    // Compared one field at a time so that a failure names the field that differs.
    EXPECT_EQ(gui.inputs[i].id, api->inputs[i].id);
    EXPECT_EQ(gui.inputs[i].id_text, api->inputs[i].id_text);
    EXPECT_EQ(gui.inputs[i].name, api->inputs[i].name);
    EXPECT_EQ(gui.inputs[i].spec, api->inputs[i].spec);
    EXPECT_EQ(gui.inputs[i].chroma, api->inputs[i].chroma);
  }
  EXPECT_EQ(gui.switcher, api->switcher);
  EXPECT_EQ(gui.strip_mutes, api->strip_mutes);
  EXPECT_EQ(gui.strip_chains, api->strip_chains);
  EXPECT_EQ(gui.bus_names, api->bus_names);
  EXPECT_EQ(gui.bus_names, (std::vector<std::string>{"Aux 1", "Stage"}));
  EXPECT_EQ(gui.master_chain, api->master_chain);
  EXPECT_EQ(gui.fps, api->fps);
  EXPECT_EQ(gui.sub_mix_transitions, api->sub_mix_transitions);
  EXPECT_EQ(gui.sub_mix_transitions.size(), 1u) << "the mix input's";
}

}  // namespace
}  // namespace qv::ui
