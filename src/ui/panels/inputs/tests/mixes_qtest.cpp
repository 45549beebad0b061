// Vertical versions and sub-mixes on a running headless engine: the input dialog's Vertical
// page, the MIXES tab's model and what its messages do, and the tab's widgets under QTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include "core/app.hpp"
#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/qt/input_dialog_widget.hpp"
#include "panels/inputs/qt/mixes_tab.hpp"
#include "panels/inputs/vertical_ui.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/kit/qt/slider_row_widget.hpp"
#include "panels/multiview/qt/monitor_widget.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

namespace d = input_dialog;
namespace mm = mixes_msg;
namespace bs = common::bus_source;
namespace vu = vertical_ui;

// Exercises vertical versions and sub-mixes at two levels over one App and one headless engine.
// The model tests build a view with d::view or vu::view, pass the messages it offers to the App,
// and read the engine or a new view back. The widget tests collect what the panel sends in a local
// list, hand it to the App and sync the panel again. A view is a snapshot, so a test that needs
// the new state must build another. Changes made on the engine reach the views through
// app->refresh(), which is why the helpers call it.
class Mixes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = testing::headless_engine();
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    app.emplace(
        App::make(testing::app_deps(*engine_, std::make_shared<MessageQueue>(), dir.path())));
  }
  // Renames before refreshing, so that app->inputs already carries the name that option lists and
  // treatment texts show. The check is an EXPECT because an ASSERT can't be used in a function
  // that returns a value.
  std::uint64_t add(const std::string& spec, const std::string& name) {
    auto id = app->add_input(spec);
    EXPECT_TRUE(id) << spec << ": " << id.error();
    app->engine->rename_input(*id, name);
    app->refresh();
    return *id;
  }
  // Goes straight to the engine's settings, where the canvas size can be given; the shape of the
  // canvas decides whether the page calls the composite portrait.
  std::uint64_t composite(const std::string& name, std::uint32_t w, std::uint32_t h) {
    const auto id = engine_->settings().add_composite(name, std::pair{w, h});
    app->refresh();
    return id;
  }
  // Opens the input's settings in the App and returns the model of its Vertical page. The page
  // code is sent both bare and with the composite flag, so one helper serves plain inputs and
  // composites. The App stays on that page afterwards, which the keyboard test relies on.
  d::View vertical_page(std::uint64_t id) {
    app->refresh();
    app->update(msg::OpenModal{Modal::InputSettings, id});
    const auto code = std::uint8_t(d::Page::Vertical);
    app->update(msg::SetInputDialogPage{code});
    app->update(msg::SetInputDialogPage{std::uint8_t(code | d::kCompositeTab)});
    return d::view(d::reads(*app), id);
  }
  // The result points into `v.items` and is null when no item has the label, so it lasts no longer
  // than the view and must be dropped once the view is assigned again.
  static const d::Item* item(const d::View& v, std::string_view label) {
    for (const auto& i : v.items)
      if (i.label == label) return &i;
    return nullptr;
  }
  // Looks for an exact match among item texts and button labels. An item's own label doesn't
  // count; item() finds those.
  static bool shows(const d::View& v, std::string_view text) {
    for (const auto& i : v.items) {
      if (i.text == text) return true;
      for (const auto& b : i.buttons)
        if (b.label == text) return true;
    }
    return false;
  }
  // Refreshes first, so the text follows a setting changed just before the call.
  std::string treatment(std::uint64_t id) {
    app->refresh();
    return vu::treatment({app->engine.get(), app->inputs}, id);
  }

  qv::test_support::TempDir dir{"ui-mixes"};
  // Declared before the App, which works on this engine, so that the App is destroyed first.
  std::optional<engine::Engine> engine_;
  std::optional<App> app;
};

TEST_F(Mixes, VerticalPageChoosesAVersionOrAReframe) {
  const auto cam = add("syn:bars", "Cam 1");
  const auto version = add("syn:bars", "Cam 1 Vertical");
  const auto vmix = add("mix:vertical", "Vertical");
  // Added to show that a sub-mix is left out of the choices below.
  add("mix", "Studio");

  auto v = vertical_page(cam);
  ASSERT_EQ(v.pages.back(), d::Page::Vertical);
  ASSERT_EQ(v.page, d::Page::Vertical);
  // `pick` and `reframe` point into `v`, and so are used only until `v` is assigned again further
  // down.
  const auto* pick = item(v, "Vertical version");
  ASSERT_TRUE(pick);
  // Not itself, not the sub-mix; the vertical mix may be picked.
  EXPECT_EQ(pick->options,
            (std::vector<std::string>{"None: a 9:16 slice of this", "Cam 1 Vertical", "Vertical"}));
  EXPECT_EQ(pick->chosen, 0u);
  EXPECT_EQ(pick->field_width, 260);
  const auto* reframe = item(v, "Reframe");
  ASSERT_TRUE(reframe);
  EXPECT_EQ(reframe->value_text, "50% across");
  EXPECT_FLOAT_EQ(reframe->step, 0.01f);

  app->update(reframe->on_value(0.3f));
  EXPECT_EQ(treatment(cam), "reframed at 30%");
  // The view is a temporary that lives to the end of the whole statement, long enough for the
  // callback to build its message. Choice 0 is "None", so choice 1 is the first real candidate,
  // Cam 1 Vertical.
  app->update(item(vertical_page(cam), "Vertical version")->on_choice(1));
  // Choosing a partner leaves the slice position of 0.3 stored beside it, which is what lets the
  // slider come back at 30% later.
  EXPECT_EQ(engine_->settings().vertical(cam), (engine::Vertical{version, 0.3f}));
  EXPECT_EQ(treatment(cam), "→ Cam 1 Vertical");
  v = vertical_page(cam);
  EXPECT_EQ(item(v, "Vertical version")->chosen, 1u);
  EXPECT_FALSE(item(v, "Reframe")) << "a partner hides the slider";
  app->update(item(v, "Vertical version")->on_choice(0));
  v = vertical_page(cam);
  ASSERT_TRUE(item(v, "Reframe"));
  EXPECT_EQ(item(v, "Reframe")->value_text, "30% across") << "back at its last position";

  // Centred with no partner is no setting at all; unreadable and far values.
  app->update(msg::Mixes{mm::SetReframe{cam, std::nanf("")}});
  // Not-a-number is dropped, and the position of 0.3 set earlier stands.
  EXPECT_EQ(treatment(cam), "reframed at 30%");
  app->update(msg::Mixes{mm::SetReframe{cam, 7.0f}});
  // A position past the end is held at the edge: 7.0 becomes 1.0, shown as 100%.
  EXPECT_EQ(treatment(cam), "reframed at 100%");
  app->update(msg::Mixes{mm::SetReframe{cam, 0.5f}});
  // With no partner, 0.5 equals the default, so the engine keeps no entry for the input, yet the
  // treatment text still has a wording for it.
  EXPECT_FALSE(engine_->settings().vertical(cam));
  EXPECT_EQ(treatment(cam), "reframed, centred");
  app->update(msg::Mixes{mm::SetVerticalVersion{cam, 999}});
  EXPECT_FALSE(app->status.value_or("").empty()) << "an unknown partner is refused";
  (void)vmix;
}

TEST_F(Mixes, CompositesArePortraitOrOfferAVerticalVersion) {
  const auto cam = add("syn:bars", "Cam 1");
  add("mix:vertical", "Vertical");
  const auto tall = composite("Tall", 1080, 1920);
  const auto wide = composite("Wide", 1920, 1080);
  common::CompositeLayer layer;
  layer.source = bs::Input{cam};
  engine_->settings().set_layers(wide, {layer});
  app->refresh();

  auto v = vertical_page(tall);
  EXPECT_EQ(v.form, d::Form::Composite);
  EXPECT_TRUE(shows(v, "This composite is portrait (9:16): vertical mixes show it as it is."));
  EXPECT_FALSE(item(v, "Vertical version"));
  EXPECT_FALSE(shows(v, "MAKE VERTICAL VERSION"));
  EXPECT_EQ(treatment(tall), "portrait");

  v = vertical_page(wide);
  EXPECT_TRUE(item(v, "Vertical version"));
  EXPECT_FALSE(item(v, "Reframe")) << "a canvas of its own: no slice";
  ASSERT_TRUE(shows(v, "MAKE VERTICAL VERSION"));
  // Finds the first item that carries buttons. The iterator points into `v`, which isn't assigned
  // again until after the message has been used.
  const auto make =
      std::ranges::find_if(v.items, [](const d::Item& i) { return !i.buttons.empty(); });
  // Put there so that the clearing by a successful command can be seen.
  app->status = "old";
  app->update(make->buttons[0].message);
  EXPECT_FALSE(app->status) << "success clears the status line";
  // A missing setting turns into a default one, so that no setting and a setting without a partner
  // both stop at the ASSERT below.
  const auto partner = engine_->settings().vertical(wide).value_or(engine::Vertical{}).partner;
  ASSERT_TRUE(partner);
  // The new composite exists in the engine alone until this refresh; find_input() looks in the
  // App's list.
  app->refresh();
  EXPECT_EQ(app->find_input(*partner)->shared->name(), "Wide (vertical)");
  EXPECT_FALSE(shows(vertical_page(wide), "MAKE VERTICAL VERSION")) << "linked now";
  // The link is set on Wide, but the partner's page has to tell of it too.
  v = vertical_page(*partner);
  EXPECT_TRUE(shows(v, "It's the vertical version of Wide."));
}

TEST_F(Mixes, TabListsCardsAndItsButtonsDriveTheSubMix) {
  EXPECT_TRUE(vu::view({app->engine.get(), app->inputs}).empty);
  const auto cam = add("syn:bars", "Cam 1");
  const auto cam2 = add("syn:bars", "Cam 2");
  add("syn:bars", "Cam 3");
  // The order fixes the button labels: the three cameras take places 1 to 3, this mix 4 and the
  // vertical mix 5, so the mix's own row skips 4.
  app->update(msg::Mixes{mm::AddMix{}});
  app->update(msg::Mixes{mm::AddVertical{}});
  app->refresh();
  auto v = vu::view({app->engine.get(), app->inputs});
  ASSERT_FALSE(v.empty);
  ASSERT_EQ(v.verticals.size(), 1u);
  ASSERT_EQ(v.mixes.size(), 1u);
  EXPECT_EQ(v.verticals[0].rows, (std::vector<vu::ListRow>{{"Cam 1", "reframed, centred"},
                                                           {"Cam 2", "reframed, centred"},
                                                           {"Cam 3", "reframed, centred"}}));
  const auto mix = v.mixes[0].id;
  const auto labels = [](const std::vector<d::Button>& row) {
    std::vector<std::string> out;
    for (const auto& b : row) out.push_back(b.label);
    return out;
  };
  // BLK, BARS, then every input but the sub-mix, by its place in the list.
  EXPECT_EQ(labels(v.mixes[0].program_row),
            (std::vector<std::string>{"BLK", "BARS", "1", "2", "3", "5"}));

  const auto main_before = engine_->switcher().state();
  // The row reads BLK, BARS, "1", "2", so index 3 is Cam 2, and index 0 on the preview row is
  // black. Both messages come from the same view, made before either was sent.
  app->update(v.mixes[0].program_row[3].message);
  app->update(v.mixes[0].preview_row[0].message);
  auto sub = engine_->settings().sub_mix(mix);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->state.program, common::BusSource(bs::Input{cam2}));
  EXPECT_EQ(sub->state.preview, common::BusSource(bs::Black{}));
  EXPECT_EQ(engine_->switcher().state().program, main_before.program) << "never the main switcher";
  v = vu::view({app->engine.get(), app->inputs});
  EXPECT_TRUE(v.mixes[0].program_row[3].lit);
  EXPECT_FALSE(v.mixes[0].preview.picture) << "BLK on preview shows no picture";
  // The program monitor is given the mix's own id, since it shows the mix's output and not the
  // input chosen on it.
  EXPECT_EQ(v.mixes[0].program.picture, std::optional(mix));

  // WIPE on a transition of 0 frames asks for 1.
  app->update(msg::Mixes{mm::SubMixCommand{
      common::command::SetTransition{common::Transition{common::transition_kind::Mix{}, 0}}, mix}});
  v = vu::view({app->engine.get(), app->inputs});
  EXPECT_EQ(v.mixes[0].frames, "0 f");
  // The row is CUT, AUTO, MIX, WIPE, so index 3 is WIPE. Its message is taken apart before it is
  // sent, to show that the model raises the 0 frames to 1 itself.
  const auto* wipe = ui::get_if<msg::Mixes>(&v.mixes[0].transition[3].message);
  ASSERT_TRUE(wipe);
  const auto& command = std::get<mm::SubMixCommand>(wipe->msg).command;
  const auto& set = std::get<common::command::SetTransition>(command);
  EXPECT_EQ(set.transition.frames, 1u);
  EXPECT_EQ(set.transition.kind, common::TransitionKind(common::transition_kind::Wipe{
                                     common::WipePattern::Horizontal, 0.02f, false}));
  app->update(v.mixes[0].transition[3].message);
  v = vu::view({app->engine.get(), app->inputs});
  EXPECT_TRUE(v.mixes[0].transition[3].lit) << "WIPE";
  EXPECT_FALSE(v.mixes[0].transition[2].lit) << "MIX";
  EXPECT_EQ(v.mixes[0].frames, "1 f");
  (void)cam;
}

// ---- The widgets --------------------------------------------------------------------------

TEST_F(Mixes, TabWidgetsShowTheCardsAndTheEmptyText) {
  // Declared before the panel, as is the hub, because the panel's callback writes here and both
  // must outlive it.
  std::vector<Message> sent;
  shell::CaptureHub hub(std::nullopt);
  shell::MixesTabPanel panel([&](Message m) { sent.push_back(std::move(m)); }, &hub);
  // Does what a running window would do between events: the App handles the messages, takes over
  // the engine's state, and then the panel is synced from it.
  const auto flush = [&] {
    for (auto& m : sent) app->update(std::move(m));
    sent.clear();
    app->refresh();
    panel.sync(*app);
  };
  panel.resize(1200, 700);
  panel.show();
  flush();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  EXPECT_TRUE(panel.empty_text()->isVisible());
  EXPECT_TRUE(panel.empty_text()->text().startsWith("No sub-mixes yet: + ADD MIX. Each has "));

  const auto cam = add("syn:bars", "Cam 1");
  const auto mix = add("mix", "Studio");
  flush();
  EXPECT_FALSE(panel.empty_text()->isVisible());
  // These pointers are used up to the click below. After a flush the cards are asked for again,
  // since syncing may replace their widgets.
  const auto buttons = panel.card_buttons();
  ASSERT_EQ(buttons.size(), 1u);
  // ✕, BLK BARS 1 for each row, CUT AUTO MIX WIPE.
  ASSERT_EQ(buttons[0].size(), 1u + 3u + 3u + 4u);
  EXPECT_TRUE(panel.texts().contains("audio: own bus"));
  EXPECT_TRUE(panel.texts().contains("0 f") || panel.texts().contains("25 f"));
  auto monitors = panel.monitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0]->caption()->text(), "PREVIEW");
  EXPECT_FALSE(monitors[0]->picture()) << "BLK on preview: an empty frame";
  ASSERT_TRUE(monitors[1]->picture());

  // Tab walks the card's buttons in reading order; Space presses PVW's "1".
  buttons[0][0]->setFocus(Qt::TabFocusReason);
  for (std::size_t i = 1; i < buttons[0].size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), buttons[0][i])
        << "button " << i << " " << QApplication::focusWidget()->metaObject()->className() << " "
        << QApplication::focusWidget()->objectName().toStdString();
  }
  // Index 6 is one for ✕, three for the first row, then the third button of the second row: PVW's
  // "1", which is Cam 1.
  QTest::mouseClick(buttons[0][6], Qt::LeftButton);
  flush();
  EXPECT_EQ(engine_->settings().sub_mix(mix)->state.preview, common::BusSource(bs::Input{cam}));
  monitors = panel.monitors();
  auto* picture = qobject_cast<shell::MonitorWidget*>(monitors[0]->picture());
  ASSERT_TRUE(picture) << "the preview shows the chosen input";
  // The preview watches the chosen input directly, whereas the program monitor watches the mix.
  EXPECT_EQ(picture->target(), MonitorTarget(monitor_target::Input{cam}));
  EXPECT_TRUE(panel.card_buttons()[0][6]->selected());

  QTest::mouseClick(panel.card_buttons()[0][0], Qt::LeftButton);
  flush();
  EXPECT_FALSE(app->find_input(mix));
  EXPECT_TRUE(panel.empty_text()->isVisible()) << "the last mix gone: the text again";
}

TEST_F(Mixes, VerticalPageKeyboardAndPick) {
  const auto cam = add("syn:bars", "Cam 1");
  add("syn:bars", "Cam 2");
  add("mix:vertical", "Vertical");
  // Called for its effect, not its result: it leaves the App on Cam 1's Vertical page, which the
  // panel then shows.
  vertical_page(cam);
  std::vector<Message> sent;
  shell::InputDialog panel([&](Message m) { sent.push_back(std::move(m)); });
  panel.resize(1000, 700);
  panel.show();
  panel.sync(*app);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  const auto controls = panel.controls();
  ASSERT_EQ(controls.size(), 2u) << "the version choice and the Reframe slider";
  controls[0]->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), controls[1]);
  QTest::keyClick(controls[1], Qt::Key_Left);
  // The panel isn't synced after these messages, so the pointers in `controls` can still be used
  // below.
  for (auto& m : sent) app->update(std::move(m));
  sent.clear();
  EXPECT_EQ(treatment(cam), "reframed at 49%") << "the arrow steps by 0.01";
  auto* box = qobject_cast<QComboBox*>(controls[0]);
  ASSERT_TRUE(box);
  // Entry 0 is "None" and the input itself is left out, so entry 1 is Cam 2.
  emit box->activated(1);
  for (auto& m : sent) app->update(std::move(m));
  panel.sync(*app);
  EXPECT_EQ(treatment(cam), "→ Cam 2");
  EXPECT_EQ(panel.controls().size(), 1u) << "the slider goes with a partner";
}

}  // namespace
}  // namespace qv::ui
