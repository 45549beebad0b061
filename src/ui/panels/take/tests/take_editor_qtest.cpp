// The take-button editor as the modal layer's dialog under QTest (offscreen): opened from a take
// button, what each action and transition kind shows, the command check, saving and cancelling,
// and the keyboard walk through every control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <set>

#include "core/app.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/take/qt/take_editor_dialog.hpp"
#include "panels/take/take.hpp"
#include "panels/take/take_editor.hpp"
#include "panels/window/qt/panels.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace k = shell::kit;
namespace tk = common::transition_kind;
namespace ta = records::take_action;

// The dialog as the modal layer shows it: posts applied at once, then redrawn.
struct EditorRig : testing::AppFixture {
  std::unique_ptr<shell::Panel> panel;
  // 50 frames a second makes the default 25 frames read as 0.50 s in the texts checked below.
  EditorRig() {
    app.show_settings.format.rate = {50, 1};
    // The callback holds this rig's address, so the rig must stay where it was built while the
    // panel lives. There is no parent widget; the unique_ptr alone owns the dialog.
    panel = shell::make_dialog(
        Modal::TakeEditor, [this](Message m) { post(std::move(m)); }, nullptr);
  }
  // The dialog is redrawn only while it is still the open modal. After a save or a cancel it keeps
  // its last content, and tests look at the App's state instead.
  void post(Message m) {
    app.update(std::move(m));
    if (app.modal == Modal::TakeEditor) panel->sync(app);
  }
  // The message goes first, so the dialog is filled from the edited button before it is shown.
  // Activating the window lets its fields take keyboard focus.
  void open(std::size_t index) {
    post(msg::EditTakeButton{index});
    panel->show();
    panel->activateWindow();
  }
  // An unchecked cast: it relies on make_dialog giving this type for Modal::TakeEditor.
  shell::TakeEditorDialog& dialog() { return static_cast<shell::TakeEditorDialog&>(*panel); }
  bool shows(const QString& t) { return dialog().texts().contains(t); }
  // Returns a copy, so a value read before a later post stays as it was.
  common::Transition edited() {
    return std::get<ta::Transition>(app.take_panel.button_edit->action).transition;
  }
};

TEST(TakeEditorWidget, OpensFromAButtonAndSavesATrimmedLabel) {
  EditorRig r;
  ASSERT_TRUE(r.panel) << "the modal layer has a dialog for the take-button editor";
  // Indexes count from 0 and titles from 1: index 2 is "Take button 3".
  r.open(2);
  ASSERT_EQ(r.app.modal, Modal::TakeEditor);
  EXPECT_EQ(r.dialog().frame()->title()->text(), "Take button 3");
  EXPECT_TRUE(r.shows(QString::fromUtf8(take::kNoActionNote.data())));
  EXPECT_EQ(r.dialog().label()->placeholderText(), "shown on the button");
  // The spaces are typed on purpose; the label stored after SAVE must have lost them.
  QTest::keyClicks(r.dialog().label(), "  Intro  ");
  // The action buttons stand in the order nothing, transition, commands, so [1] turns the empty
  // button into a transition, which starts as a mix.
  QTest::mouseClick(r.dialog().actions()[1], Qt::LeftButton);
  ASSERT_TRUE(std::holds_alternative<ta::Transition>(r.app.take_panel.button_edit->action));
  EXPECT_TRUE(r.dialog().actions()[1]->selected());
  EXPECT_EQ(r.dialog().styles()->count(), 9) << "all nine styles on a take button";
  EXPECT_EQ(r.dialog().styles()->currentText(), "Mix");
  // 25 frames at the rig's 50 a second.
  EXPECT_TRUE(r.shows("25 f · 0.50 s"));
  EXPECT_TRUE(r.app.take_panel.take_buttons[2].label.empty()) << "nothing is stored before SAVE";
  QTest::mouseClick(r.dialog().save(), Qt::LeftButton);
  EXPECT_FALSE(r.app.modal);
  EXPECT_EQ(r.app.take_panel.take_buttons[2].label, "Intro");
  // Checks the stored button, not the editor's copy, to show that SAVE carried the action over
  // along with the label.
  const auto* t = std::get_if<ta::Transition>(&r.app.take_panel.take_buttons[2].action);
  ASSERT_TRUE(t);
  EXPECT_TRUE(std::holds_alternative<tk::Mix>(t->transition.kind));
  EXPECT_EQ(t->transition.frames, 25u);
}

TEST(TakeEditorWidget, TheTBarButtonOffersEightStylesAndEscLeavesItAlone) {
  EditorRig r;
  r.open(take::kTBarButton);
  EXPECT_EQ(r.dialog().frame()->title()->text(), "T-bar button");
  EXPECT_TRUE(r.shows(QString::fromUtf8(take::kTBarCaption.data())));
  // The stinger is the style left out here, so Morph at index 7 is the last one.
  ASSERT_EQ(r.dialog().styles()->count(), 8);
  EXPECT_EQ(r.dialog().styles()->itemText(7), "Morph");
  r.dialog().styles()->setCurrentIndex(3);
  // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the test sends
  // the signal itself.
  emit r.dialog().styles()->activated(3);
  EXPECT_TRUE(r.shows("WIPE ⇩")) << "the automatic label follows the style";
  // The key goes to the label field, not the dialog, so it also shows that a focused field does
  // not swallow Esc.
  QTest::keyClick(r.dialog().label(), Qt::Key_Escape);
  EXPECT_FALSE(r.app.modal);
  // The style had already changed to a wipe in the copy; cancelling must leave the stored button
  // at the default fade.
  EXPECT_EQ(r.app.take_panel.tbar_button, records::TakeButton::default_fade());
}

// What the transition section shows for each kind.
TEST(TakeEditorWidget, EachKindShowsItsControls) {
  // The flags say which controls must be visible. The clip list has no flag of its own: it is
  // expected exactly where the duration is not, which among these cases is the stinger.
  struct Case {
    const char* what;
    common::Transition transition;
    bool duration, dip, softness, direction;
    std::optional<QString> text;
  };
  const Case cases[] = {
      {"mix", {tk::Mix{}, 25}, true, false, false, false, "25 f · 0.50 s"},
      {"dip", {tk::Dip{{0.8f, 0.06f, 0.12f}}, 30}, true, true, false, false, "DIP COLOUR"},
      {"wipe",
       {tk::Wipe{common::WipePattern::Box, 0.12f, false}, 10},
       true,
       false,
       true,
       true,
       "DIRECTION: NORMAL"},
      {"merge",
       {tk::Merge{}, 20},
       true,
       false,
       false,
       false,
       QString::fromUtf8(take::kMergeHelp.data())},
      {"stinger",
       {tk::Stinger{0, 12}, 25},
       false,
       false,
       false,
       false,
       QString::fromUtf8(take::kStingerHelp.data())},
  };
  // A fresh rig for each kind, so no control stays visible from the case before.
  for (const auto& c : cases) {
    EditorRig r;
    // Written straight into the stored buttons before opening, because the editor takes its copy
    // when it opens.
    r.app.take_panel.take_buttons[0] = {"X", ta::Transition{c.transition}};
    r.open(0);
    auto& d = r.dialog();
    // isVisibleTo asks whether the control would show if the dialog did, so the answer does not
    // depend on the window being on screen.
    EXPECT_EQ(d.duration()->isVisibleTo(&d), c.duration) << c.what;
    EXPECT_EQ(d.dip_chips()[0]->isVisibleTo(&d), c.dip) << c.what;
    EXPECT_EQ(d.softness()->isVisibleTo(&d), c.softness) << c.what;
    EXPECT_EQ(d.direction()->isVisibleTo(&d), c.direction) << c.what;
    EXPECT_EQ(d.clips()->isVisibleTo(&d), !c.duration) << c.what << ": a stinger's clip";
    if (c.text) EXPECT_TRUE(r.shows(*c.text)) << c.what;
    EXPECT_FALSE(d.commands()->isVisibleTo(&d)) << c.what;
  }
  // The dip's chips light by exact colour; a grey dip lights none.
  EditorRig r;
  r.app.take_panel.take_buttons[0] = {"DIP", ta::Transition{{tk::Dip{{0.8f, 0.06f, 0.12f}}, 30}}};
  r.open(0);
  // The third chip has exactly the colour stored above.
  EXPECT_TRUE(r.dialog().dip_chips()[2]->selected());
  QTest::mouseClick(r.dialog().dip_chips()[1], Qt::LeftButton);
  // A chip changes only the colour: white arrives and the 30 frames stay.
  EXPECT_EQ(std::get<tk::Dip>(r.edited().kind).color, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(r.edited().frames, 30u);
  // Matches no chip's colour, so the chip that was lit must go dark and none may take its place.
  r.post(msg::SetTransition{{tk::Dip{{0.5f, 0.5f, 0.5f}}, 30}});
  for (auto* chip : r.dialog().dip_chips()) EXPECT_FALSE(chip->selected());
  // The wipe's direction flips, keeping its softness and frames.
  r.post(msg::TransitionStyle{6});
  // Softness 0.12 and 10 frames are set by hand, so the flip below is checked against values
  // picked for this test and not against what the style brought along.
  r.post(msg::SetTransition{{tk::Wipe{common::WipePattern::Box, 0.12f, false}, 10}});
  QTest::mouseClick(r.dialog().direction(), Qt::LeftButton);
  // Only reverse may have changed; a direction button that rebuilt the wipe from defaults would
  // lose the softness or the frames.
  const auto w = std::get<tk::Wipe>(r.edited().kind);
  EXPECT_TRUE(w.reverse);
  EXPECT_FLOAT_EQ(w.softness, 0.12f);
  EXPECT_EQ(r.edited().frames, 10u);
  EXPECT_EQ(r.dialog().direction()->text(), "DIRECTION: REVERSE");
}

// A stinger on a clip that does not open: the clip list names it and the editor says why.
TEST(TakeEditorWidget, AStingerHostsTheClipEditor) {
  EditorRig r;
  const auto bad = r.dir.path() / "not-a-clip.txt";
  std::FILE* f = std::fopen(bad.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("plain text\n", f);
  std::fclose(f);
  // An input that is no stinger comes first, so the count of 1 below proves that the clip list
  // filters. It also puts the stinger at index 1, where it gets its name.
  r.engine->add_input("syn:bars");
  r.engine->add_input("stinger:" + bad.string());
  r.engine->inputs()[1]->set_name("Logo sting");
  // The App has to read the engine's inputs again before the editor can offer them.
  r.app.refresh();
  r.open(1);
  r.post(msg::TransitionStyle{take::kStingerStyle});
  // The next steps look into this editor, so the test stops here if it did not open.
  ASSERT_TRUE(r.app.take_panel.stinger) << "the clip editor opened with its worker";
  EXPECT_FALSE(r.dialog().duration()->isVisibleTo(r.panel.get()));
  EXPECT_EQ(r.dialog().clips()->count(), 1) << "only the stinger input is a clip";
  EXPECT_EQ(r.dialog().clips()->currentText(), "Logo sting");
  // Half of the new transition's 25 frames, rounded down. The clip never opens, so no clip length
  // replaces it.
  EXPECT_EQ(std::get<tk::Stinger>(r.edited().kind).cut, 12u);
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // Messages go through the rig's post, not straight to the App, so the dialog follows. qWait also
  // keeps Qt's own events running between polls.
  while (!r.app.take_panel.stinger->error && std::chrono::steady_clock::now() < limit) {
    for (auto& m : r.queue->take()) r.post(std::move(m));
    QTest::qWait(5);
  }
  ASSERT_TRUE(r.app.take_panel.stinger->error);
  // Redraws once more from the final state before the widgets are judged.
  r.panel->sync(r.app);
  EXPECT_TRUE(r.dialog().stinger()->isVisibleTo(r.panel.get()));
  EXPECT_TRUE(r.dialog().stinger()->error()->isVisibleTo(r.panel.get()));
  EXPECT_TRUE(r.dialog().stinger()->error()->text().startsWith("Can't open the clip: "));
  // Back to a mix: the clip editor goes, the duration comes back.
  r.post(msg::TransitionStyle{0});
  EXPECT_FALSE(r.app.take_panel.stinger);
  EXPECT_FALSE(r.dialog().stinger()->isVisibleTo(r.panel.get()));
  EXPECT_TRUE(r.dialog().duration()->isVisibleTo(r.panel.get()));
  r.post(msg::CloseModal{});
  take::sync_stinger_editor(r.app.take_panel, r.app.panel_context());
}

TEST(TakeEditorWidget, CommandsAreCheckedAsTypedAndPresetsFillThem) {
  EditorRig r;
  r.engine->add_input("syn:bars");
  r.app.refresh();
  r.open(0);
  // The third action button is COMMANDS; its field and presets are hidden until then.
  QTest::mouseClick(r.dialog().actions()[2], Qt::LeftButton);
  auto& d = r.dialog();
  ASSERT_TRUE(d.commands()->isVisibleTo(&d));
  EXPECT_EQ(d.commands()->placeholderText().toStdString(), take::kCommandsHint);
  // The first command is valid and the second is not, so the error must name only the part that
  // fails.
  QTest::keyClicks(d.commands(), "preview 1; frobnicate");
  // The text reaches the copy as typed, even while it has an error.
  EXPECT_EQ(std::get<ta::Commands>(r.app.take_panel.button_edit->action).text,
            "preview 1; frobnicate");
  ASSERT_TRUE(d.command_error()->isVisibleTo(&d));
  EXPECT_TRUE(d.command_error()->text().startsWith("frobnicate: "))
      << d.command_error()->text().toStdString();
  // A preset replaces the typed line and the label together, which also clears the error left by
  // the unknown command.
  QTest::mouseClick(d.presets()[4], Qt::LeftButton);
  EXPECT_EQ(d.label()->text(), "BARS");
  EXPECT_EQ(d.commands()->text(), "preview bars");
  EXPECT_TRUE(d.presets()[4]->selected());
  EXPECT_FALSE(d.command_error()->isVisibleTo(&d));
  QTest::keyClick(d.commands(), Qt::Key_Return);
  EXPECT_FALSE(r.app.modal) << "Enter in a field saves";
  EXPECT_EQ(r.app.take_panel.take_buttons[0].label, "BARS");
}

// Tab reaches every control of the dialog in turn, Space presses, Esc cancels.
TEST(TakeEditorWidget, TabReachesEveryField) {
  EditorRig r;
  // A wipe is used because it shows duration, softness and direction together, which gives the
  // walk the most transition controls.
  r.app.take_panel.take_buttons[0] = {
      "BOX", ta::Transition{{tk::Wipe{common::WipePattern::Box, 0.04f}, 25}}};
  r.open(0);
  // Without an active window there is no focus widget, and the key clicks below would have no
  // target.
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.panel.get()));
  auto& d = r.dialog();
  d.label()->setFocus();
  // Presses Tab 60 times from wherever the focus is and collects the widgets it lands on. A set is
  // enough because the focus wraps round and revisits them, so the walk tells which controls are
  // reached, not in what order.
  auto walk = [&] {
    std::set<QWidget*> seen{QApplication::focusWidget()};
    for (int i = 0; i < 60; ++i) {
      // The focus widget is read anew at each step, since the last Tab has moved it.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      seen.insert(QApplication::focusWidget());
    }
    return seen;
  };
  auto seen = walk();
  // For duration and softness the inner slider is listed, as that is the widget that takes the
  // focus, not the row around it.
  std::vector<std::pair<const char*, QWidget*>> wanted{{"label", d.label()},
                                                       {"nothing", d.actions()[0]},
                                                       {"transition", d.actions()[1]},
                                                       {"commands", d.actions()[2]},
                                                       {"style", d.styles()},
                                                       {"duration", d.duration()->slider()},
                                                       {"softness", d.softness()->slider()},
                                                       {"direction", d.direction()},
                                                       {"cancel", d.cancel()},
                                                       {"save", d.save()}};
  for (auto [what, widget] : wanted) EXPECT_TRUE(seen.count(widget)) << what;
  // The duration slider steps with the arrow keys once Tab has reached it.
  d.duration()->slider()->setFocus(Qt::TabFocusReason);
  // One arrow step is one frame: 25 becomes 26, and the change goes through to the edited copy.
  QTest::keyClick(d.duration()->slider(), Qt::Key_Right);
  EXPECT_EQ(r.edited().frames, 26u);
  // Space on COMMANDS switches the action; its field and presets join the walk.
  d.actions()[2]->setFocus(Qt::TabFocusReason);
  // Presses the button by keyboard alone, to show that the action can be switched without a mouse.
  QTest::keyClick(d.actions()[2], Qt::Key_Space);
  ASSERT_TRUE(std::holds_alternative<ta::Commands>(r.app.take_panel.button_edit->action));
  // Walks again because switching the action changed which controls are visible. The walk starts
  // at COMMANDS this time and still has to reach the field and the presets.
  seen = walk();
  EXPECT_TRUE(seen.count(d.commands()));
  for (auto* p : d.presets()) EXPECT_TRUE(seen.count(p)) << p->text().toStdString();
  EXPECT_FALSE(seen.count(d.styles())) << "hidden controls are not in the walk";
  d.save()->setFocus(Qt::TabFocusReason);
  // Space on SAVE must store and close just as a click does.
  QTest::keyClick(d.save(), Qt::Key_Space);
  EXPECT_FALSE(r.app.modal);
  // The stored button held a wipe before, so the commands action can only have come from the save.
  EXPECT_TRUE(std::holds_alternative<ta::Commands>(r.app.take_panel.take_buttons[0].action));
}

}  // namespace
}  // namespace qv::ui
