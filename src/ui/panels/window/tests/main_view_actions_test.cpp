// What the input menu's rows and the take menu's resets do to the App over a recording engine.

#include <gtest/gtest.h>

#include "core/window_facts.hpp"
#include "panels/window/main_view.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace bs = common::bus_source;

struct Strip : testing::AppFixture {
  Strip() {
    for (int i = 0; i < 4; ++i) ids.push_back(*engine->add_input("syn:bars"));
    app.refresh();
  }
  std::vector<std::uint64_t> ids;
};

TEST(MainViewActions, InputMenuRows) {
  struct Case {
    const char* name;
    std::uint8_t action;
    float tbar;  // the T-bar's position when the row is chosen
    std::optional<common::BusSource> program, preview;
    bool removed = false;
    std::optional<Modal> modal;
  };
  const common::BusSource on = bs::Input{2};
  const Case cases[] = {
      {"Cut to program", 0, 0, on, std::nullopt},
      {"Fade to program", 1, 0, std::nullopt, on},
      {"Fade while the T-bar is part-way does nothing", 1, 0.4f, std::nullopt, std::nullopt},
      {"Preview", 5, 0, std::nullopt, on},
      {"Settings", 13, 0, std::nullopt, std::nullopt, false, Modal::InputSettings},
      {"Remove input", 14, 0, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Strip s;
    ASSERT_EQ(s.ids[1], 2u);
    s.app.engine_state.position = c.tbar;
    s.app.inputs_panel.tile_menu = {{s.ids[1], {10, 10}}};
    const auto before = s.engine->state();
    s.app.update(msg::InputMenuAction{s.ids[1], c.action});
    EXPECT_FALSE(s.app.inputs_panel.tile_menu) << "every row closes the menu";
    const auto after = s.engine->state();
    EXPECT_EQ(after.program, c.program.value_or(before.program));
    if (c.action == 1 && c.preview) {
      EXPECT_TRUE(std::holds_alternative<common::command::Auto>(s.engine->commands.back()));
    } else {
      EXPECT_EQ(after.preview, c.preview.value_or(before.preview));
    }
    EXPECT_EQ(!s.engine->removed.empty(), c.removed);
    EXPECT_EQ(s.app.modal, c.modal);
  }
}

TEST(MainViewActions, TakeButtonResets) {
  Strip s;
  s.app.take_panel.take_buttons[1].label = "CAM 2";
  s.app.take_panel.take_buttons[1].action = records::take_action::Commands{"preview 2; auto"};
  s.app.take_panel.tbar_button.label = "WIPE";
  s.app.take_panel.take_button_menu = 1;
  s.app.update(msg::ResetTakeButton{1});
  EXPECT_EQ(s.app.take_panel.take_buttons[1], records::TakeButton{});
  EXPECT_EQ(s.app.take_panel.take_buttons.size(), 6u) << "the button keeps existing";
  EXPECT_FALSE(s.app.take_panel.take_button_menu);
  s.app.update(msg::ResetTakeButton{9});
  EXPECT_EQ(s.app.take_panel.tbar_button, records::TakeButton::default_fade());
  s.app.update(msg::ResetTakeButton{7});  // no such button: nothing
  EXPECT_EQ(s.app.take_panel.take_buttons.size(), 6u);
}

}  // namespace
}  // namespace qv::ui

namespace qv::ui {
namespace {

// A source's own warning reaches its tile's badge at the next refresh, before the video text.
TEST(MainViewActions, ASourcesWarningIsItsTilesBadge) {
  Strip s;
  const auto input = s.app.inputs[1].shared;  // a refresh replaces the list
  input->update_info([](engine::InputInfo& info) {
    info.video = "1920×1080 NV12 709/lim";
    info.warning = "UPDATE YT-DLP";
  });
  s.app.refresh();
  const auto strip = main_view::strip_inputs(s.app);
  ASSERT_EQ(strip.size(), 4u);
  EXPECT_EQ(strip[1].detail, "UPDATE YT-DLP");
  // The fake's input has no frame yet: its status word comes first.
  const auto t = main_view::tile(strip[1], 2, {}, false);
  EXPECT_EQ(t.badge,
            (std::pair{std::string("WAITING · UPDATE YT-DLP"), main_view::colour::warning}));
  input->update_info([](engine::InputInfo& info) { info.warning.reset(); });
  s.app.refresh();
  EXPECT_EQ(main_view::strip_inputs(s.app)[1].detail, "1920×1080 NV12 709/lim");
}

}  // namespace
}  // namespace qv::ui
