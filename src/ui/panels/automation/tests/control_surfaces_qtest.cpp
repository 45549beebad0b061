// The Control surfaces page as widgets: its buttons and fields post their edits, cards follow the
// map, every field is reached by Tab, the production page offers only the map choice until it
// has its own map; and its picture (QV_UI_SHOTS, under xvfb-run).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include "panels/automation/control_ui.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"
#include "support/fake_engine.hpp"
#include "support/settings_widgets.hpp"

namespace qv::ui {
namespace {

namespace rc = records::control;
namespace act = records::action;
namespace cond = records::condition;

struct Hub final : ControlHub {
  void send_feedback(const records::Control&, std::uint8_t) override {}
  std::vector<control::SurfaceDevice> devices() const override {
    return {{"Pad One", "MIDI", true}, {"Gamepad Two", "Gamepad", false}};
  }
};

// Tests fill the App's bindings, choose the page, build the dialog with the fixture's post and
// call frame() before reading texts, so that the widgets have caught up with the App. Edits travel
// the other way: a click or key posts a message, and the test reads the result from the App.
class ControlSurfacesPage : public testing::SettingsWidgetsTest {
 protected:
  // Four bindings of different sorts: a labelled press with a light, a value without either, a
  // press of two commands, and a T-bar. The counts in the tests follow from this size, such as 5
  // after + ADD and 4 in the production's copy.
  std::vector<records::Binding> sample_map() {
    records::Binding pgm;
    pgm.control = rc::Note{"Pad One", 1, 36};
    pgm.action = act::Press{"PROGRAM #1"};
    pgm.label = "PGM 1";
    pgm.feedback = records::Feedback{cond::Program{"#1"}, 127, 0, 127};
    records::Binding gain;
    gain.control = rc::Cc{"Pad One", 1, 7};
    gain.action = act::Value{"GAIN #1 {v}", 0.0f, 1.0f};
    records::Binding custom;
    custom.control = rc::Note{"Pad One", 1, 40};
    custom.action = act::Press{"CUT\nAUTO"};
    custom.feedback = records::Feedback{cond::Tally{"#2"}, 127, 0, 64};
    records::Binding bar;
    bar.control = rc::PitchBend{"Pad One", 1};
    bar.action = act::TBar{};
    bar.label = "T-bar";
    return {pgm, gain, custom, bar};
  }
};

TEST_F(ControlSurfacesPage, ButtonsAndFieldsEditTheWorkstationsMap) {
  ASSERT_TRUE(engine->add_input("syn:bars"));
  app.refresh();
  app.services.control_hub = std::make_shared<Hub>();
  app.config.control.bindings = sample_map();
  app.settings.switcher_page = SwitcherPage::ControlSurfaces;
  auto dialog = shell::make_dialog(Modal::SwitcherSettings, post, nullptr);
  ASSERT_TRUE(dialog);
  dialog->show();
  frame(dialog.get());
  auto shown = texts(dialog.get());
  for (const char* want : {"Control surfaces", "Pad One (MIDI, LEDs) · Gamepad Two (Gamepad)",
                           "Last moved: —", "+ ADD", "SWITCHER LAYOUT…", "CLEAR ALL",
                           "Moves the T-bar like the one on screen (INVERT if it runs the wrong "
                           "way).",
                           "from", "to", "pvw"})
    EXPECT_TRUE(shown.contains(want)) << want << " in " << shown.join("|").toStdString();
  // The T-bar sits on a pitch bend, which can't light, but it has no feedback set, so its card has
  // nothing to warn about.
  EXPECT_FALSE(shown.contains("(this control can't light)"));

  button(dialog.get(), "+ ADD")->click();
  frame(dialog.get());
  ASSERT_EQ(app.config.control.bindings.size(), 5u);
  shown = texts(dialog.get());
  EXPECT_TRUE(shown.contains("— not set —"));

  // The new card's label field, then LEARN on it.
  QList<QLineEdit*> labels;
  // Hidden widgets are children too, so the search keeps just the visible label fields. With one
  // per card and the new binding at the end of the map, the last one found is the new card's.
  for (auto* e : dialog->findChildren<QLineEdit*>())
    if (e->placeholderText() == "label" && e->isVisibleTo(dialog.get())) labels << e;
  ASSERT_EQ(labels.size(), 5);
  // Keyboard focus takes effect only in an active window. The result of the wait is dropped, so a
  // slow or absent activation shows up in the label check below and not here.
  dialog->activateWindow();
  (void)QTest::qWaitForWindowActive(dialog.get(), 5000);
  labels.back()->setFocus();
  QTest::keyClicks(labels.back(), "Go");
  EXPECT_EQ(app.config.control.bindings.back().label, "Go");
  QList<shell::kit::Button*> learns;
  for (auto* b : dialog->findChildren<shell::kit::Button*>())
    if (b->text() == "LEARN" && b->isVisibleTo(dialog.get())) learns << b;
  ASSERT_EQ(learns.size(), 5);
  learns.back()->click();
  frame(dialog.get());
  shown = texts(dialog.get());
  EXPECT_TRUE(shown.contains("LEARNING…"));
  EXPECT_TRUE(shown.contains("Touch the control for the binding marked LEARNING…"));
  // A full press on a note suits the new press binding, so this one movement ends the learning and
  // is stored as its control.
  app.update(msg::ControlSurfaceMoved{rc::Note{"Pad One", 1, 41}, 1.0f});
  frame(dialog.get());
  EXPECT_FALSE(texts(dialog.get()).contains("LEARNING…"));
  EXPECT_EQ(app.config.control.bindings.back().control,
            records::Control(rc::Note{"Pad One", 1, 41}));

  // The group list makes the custom card a catalogue one; its LED list takes a light.
  QComboBox* groups = nullptr;
  // No break here on purpose: each match replaces the one before, which leaves the list of the
  // last visible card that offers the groups.
  for (auto* box : dialog->findChildren<QComboBox*>())
    if (box->placeholderText() == "Choose what it does…" && box->isVisibleTo(dialog.get()))
      groups = box;  // the last card's
  ASSERT_TRUE(groups);
  const int audio = groups->findText("Audio");
  ASSERT_GE(audio, 0);
  groups->setCurrentIndex(audio);
  // Qt emits activated only when a user chooses an entry, not when setCurrentIndex is called, so
  // the test sends the signal itself.
  emit groups->activated(audio);
  frame(dialog.get());
  EXPECT_EQ(control_ui::current_group(app.config.control.bindings.back()), "Audio");

  // The first click only arms the button and changes its text; the five bindings must survive
  // until a second click confirms.
  button(dialog.get(), "CLEAR ALL")->click();
  frame(dialog.get());
  ASSERT_TRUE(button(dialog.get(), "CONFIRM: CLEAR ALL"));
  EXPECT_EQ(app.config.control.bindings.size(), 5u);
}

TEST_F(ControlSurfacesPage, TabReachesEveryFieldAndList) {
  app.config.control.bindings = sample_map();
  app.settings.switcher_page = SwitcherPage::ControlSurfaces;
  auto dialog = shell::make_dialog(Modal::SwitcherSettings, post, nullptr);
  dialog->show();
  frame(dialog.get());
  dialog->activateWindow();
  (void)QTest::qWaitForWindowActive(dialog.get(), 5000);
  QList<QWidget*> want;
  for (auto* e : dialog->findChildren<QLineEdit*>())
    if (e->isVisibleTo(dialog.get())) want << e;
  for (auto* c : dialog->findChildren<QComboBox*>())
    if (c->isVisibleTo(dialog.get())) want << c;
  // Guards against an empty search: with no fields found, the loop at the end would pass without
  // checking anything.
  ASSERT_GT(want.size(), 10);
  QSet<QWidget*> reached;
  QWidget* first = dialog->nextInFocusChain();
  QWidget* w = first;
  // The focus chain is a ring, so the walk stops on coming back to its first widget. The limit of
  // 2000 ends it should that widget never come round again.
  for (int n = 0; n < 2000; ++n) {
    // Tab focus is one bit of the policy, so widgets with a wider policy count too, while those
    // that take focus by click alone are passed over.
    if (w->focusPolicy() & Qt::TabFocus) reached.insert(w);
    w = w->nextInFocusChain();
    if (w == first) break;
  }
  for (auto* x : want)
    EXPECT_TRUE(reached.contains(x)) << x->metaObject()->className() << " "
                                     << x->property("placeholderText").toString().toStdString();
}

TEST_F(ControlSurfacesPage, TheProductionPageOffersTheMapChoice) {
  app.settings.production_tab = ProductionPage::ControlSurfaces;
  app.config.control.bindings = sample_map();
  auto dialog = shell::make_dialog(Modal::ProductionSettings, post, nullptr);
  ASSERT_TRUE(dialog);
  frame(dialog.get());
  auto shown = texts(dialog.get());
  EXPECT_TRUE(shown.contains("Using Switcher Settings → Control surfaces."));
  EXPECT_FALSE(shown.contains("+ ADD"));
  EXPECT_TRUE(button(dialog.get(), "WORKSTATION'S")->selected());
  // Choosing an own map copies the workstation's four bindings into the production, and the
  // editing controls appear because there is now a map to edit.
  button(dialog.get(), "THIS PRODUCTION'S OWN")->click();
  frame(dialog.get());
  ASSERT_TRUE(app.automation.production_control);
  EXPECT_EQ(app.automation.production_control->size(), 4u);
  shown = texts(dialog.get());
  EXPECT_TRUE(shown.contains("+ ADD"));
  EXPECT_TRUE(shown.contains("Saved with the production; starts as a copy of the workstation's."));
}

TEST_F(ControlSurfacesPage, LearningTheLayoutPromptsForEachStep) {
  ASSERT_TRUE(engine->add_input("syn:bars"));
  ASSERT_TRUE(engine->add_input("syn:nv12"));
  app.refresh();
  app.services.control_hub = std::make_shared<Hub>();
  app.config.control.bindings = sample_map();
  app.automation.last_moved = {"Pad One · ch 1 · CC 7", 0.5f};
  // Learning starts before the dialog is built, so the page has to show the prompt from the App's
  // state and not from a click made on it.
  app.update(msg::ControlUi{control_msg::LearnLayout{MapScope::Workstation}});
  app.settings.switcher_page = SwitcherPage::ControlSurfaces;
  auto dialog = shell::make_dialog(Modal::SwitcherSettings, post, nullptr);
  frame(dialog.get());
  dialog->resize(1280, 800);
  dialog->show();
  frame(dialog.get());
  const auto shown = texts(dialog.get());
  EXPECT_TRUE(shown.contains("Press the control for PGM 1  (20 to go)"));
  EXPECT_TRUE(shown.contains("SKIP") && shown.contains("STOP"));
  EXPECT_TRUE(shown.contains("Last moved: Pad One · ch 1 · CC 7 = 0.50"));
  // Every control of the cards fits the dialog's width: long rows wrap instead of running off.
  QList<QWidget*> controls;
  for (auto* b : dialog->findChildren<QAbstractButton*>()) controls << b;
  for (auto* e : dialog->findChildren<QLineEdit*>()) controls << e;
  for (auto* c : dialog->findChildren<QComboBox*>()) controls << c;
  for (auto* x : controls) {
    if (!x->isVisibleTo(dialog.get())) continue;
    // Positions are turned into the dialog's coordinates, since a child's own are relative to its
    // parent. QRect's right edge is left + width - 1, so a control 80 wide at x 1200 ends at 1279
    // and fits in 1280.
    const QRect r(x->mapTo(dialog.get(), QPoint(0, 0)), x->size());
    EXPECT_LE(r.right(), dialog->width())
        << x->metaObject()->className() << " " << x->property("text").toString().toStdString();
  }
  // The picture is written only when the variable names a folder, so ordinary runs leave no files
  // behind.
  if (const char* dir = std::getenv("QV_UI_SHOTS")) {
    QDir().mkpath(dir);
    EXPECT_TRUE(dialog->grab().save(QString(dir) + "/control-surfaces.png"));
  }
}

}  // namespace
}  // namespace qv::ui
