// The Triggers tab of Production Settings and the SCRIPTS dialog as widgets over the real rules
// service and script runner: Tab reaches every field, list and button, Enter in a name field
// applies it, the source editor marks the script changed; and their pictures (triggers.png,
// scripts-dialog.png), written when QV_UI_SHOTS names a folder (run under xvfb-run).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <set>
#include <thread>

#include "panels/automation/rules_ui.hpp"
#include "panels/automation/script_service.hpp"
#include "panels/automation/scripts_ui.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/script/rules.hpp"
#include "qv/script/runner.hpp"
#include "support/settings_widgets.hpp"

namespace qv::ui {
namespace {

namespace rm = rules_msg;
namespace sm = scripts_msg;
namespace t = records::trigger;
using namespace std::chrono_literals;
using records::RuleDef;
using records::ScriptDef;

// Answers each command with OK except the literal line BAD, which is refused with a fixed text.
// That gives the tests one predictable failure to look for in the widgets, while state and tally
// stay empty JSON values.
class QuietHost final : public script::ScriptHost {
 public:
  std::expected<std::string, std::string> run(std::string_view line) override {
    if (line == "BAD") return std::unexpected(std::string("no such command"));
    return std::string("OK");
  }
  std::expected<json::Value, std::string> state() override { return json::Value{}; }
  std::expected<json::Value, std::string> tally() override { return json::Value{}; }
};

// Polls a condition that another thread is expected to make true, sleeping 2 ms between tries. The
// condition is tested before the clock, so one that already holds returns at once; after 30 s the
// result is false. Qt events are not processed here, so a condition that needs the event loop
// would only time out.
template <typename F>
bool eventually(F&& done) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!done())
    if (std::chrono::steady_clock::now() > limit)
      return false;
    else
      std::this_thread::sleep_for(2ms);
  return true;
}

class AutomationWidgets : public testing::SettingsWidgetsTest {
 protected:
  // The base SetUp runs first because the service is placed into the app it prepares. The dialogs
  // then act on the same rules and scripts that the tests inspect directly.
  void SetUp() override {
    SettingsWidgetsTest::SetUp();
    app.services.scripts = std::make_shared<ScriptService>(scripts, rules);
  }
  // Keyboard focus exists only in an active window: without this, focusWidget() could be null and
  // tab_round would end at once. The wait lasts up to 5 s and its result is dropped, so a window
  // that stays inactive shows up later as failed focus checks.
  void activate(QWidget* w) {
    w->show();
    w->activateWindow();
    (void)QTest::qWaitForWindowActive(w, 5000);
  }
  // The widgets Tab (Ctrl+Tab out of the source editor) reaches from `start`, one round.
  std::set<QWidget*> tab_round(QWidget* start) {
    // Widgets are collected in a set, so the order of the round is not recorded, only which ones
    // were reached.
    std::set<QWidget*> seen;
    start->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // The cap of 400 steps ends a round that gets caught in a loop which never returns to the
    // start.
    for (int i = 0; i < 400; ++i) {
      QWidget* now = QApplication::focusWidget();
      if (!now) break;
      // A repeated widget ends the round only when it is the start. On the first pass the start is
      // newly inserted, so the loop goes on.
      if (!seen.insert(now).second && now == start) break;
      // A plain Tab in the source editor would be typed into the text, so Ctrl+Tab is needed to
      // move on from it.
      const auto mods = qobject_cast<QPlainTextEdit*>(now) ? Qt::ControlModifier : Qt::NoModifier;
      QTest::keyClick(now, Qt::Key_Tab, mods);
      QApplication::processEvents();
    }
    return seen;
  }
  // Visibility is judged relative to root, so widgets on hidden pages are left out even though
  // findChildren returns them.
  template <typename W>
  std::vector<W*> shown(QWidget* root) {
    std::vector<W*> out;
    for (auto* w : root->findChildren<W*>())
      if (w->isVisibleTo(root)) out.push_back(w);
    return out;
  }
  // Finds a field by its placeholder, as the fields are told apart by that text. The first visible
  // match wins, and null means there is none, so callers assert before use.
  QLineEdit* field(QWidget* root, const QString& placeholder) {
    for (auto* e : shown<QLineEdit>(root))
      if (e->placeholderText() == placeholder) return e;
    return nullptr;
  }

  // The order of these three members matters: both services are started with the host, and the
  // rules also take the log owned by the scripts, so each must be declared after what it uses.
  std::shared_ptr<QuietHost> host = std::make_shared<QuietHost>();
  script::Scripts scripts = script::Scripts::start(host);
  script::Rules rules = script::Rules::start(host, scripts.shared_log());
};

TEST_F(AutomationWidgets, TriggersTabReachesEveryControlAndEnterAppliesTheName) {
  ASSERT_TRUE(engine->add_input("syn:bars"));
  ASSERT_TRUE(engine->add_input("syn:black"));
  refresh_inputs();
  // The trigger refers to its input by uid, while the list must show the input's name, as the
  // "Input 1" text below checks.
  const auto cam = app.inputs.at(0).shared->uid();
  rules.put({
      RuleDef{"Opener",
              true,
              t::Opened{},
              {{"PREVIEW #1", 0}, {"CUT", 0}, {"SUPER 1 ON", 1500}, {"NOSUCHWORD", 0}}},
      RuleDef{"Bars live", true, t::Program{cam}, {{"SUPER 2 ON", 0}}},
      RuleDef{"Every half minute", false, t::Every{30}, {{"AUTO", 0}}},
      RuleDef{"Broken", true, t::SuperOn{3}, {{"BAD", 0}}},
  });
  // Fires by position in the list: "Bars live" twice and "Broken" once. Each run is awaited before
  // the next is fired, so the counts and the last error are settled before the dialog is built.
  for (std::size_t i : {1u, 1u, 3u}) {
    app.update(msg::Rules{rm::Fire{i}});
    ASSERT_TRUE(eventually([&] { return !rules.status(rules.defs()[i].name).running; }));
  }
  ASSERT_TRUE(eventually([&] { return rules.status("Bars live").fired == 2; }));
  app.settings.production_tab = ProductionPage::Triggers;
  app.window_size = {1280.0f, 1100.0f};
  app.update(msg::Rules{rm::Select{0}});
  auto dialog = shell::make_dialog(Modal::ProductionSettings, post, nullptr);
  ASSERT_TRUE(dialog);
  frame(dialog.get());
  activate(dialog.get());
  frame(dialog.get());

  const auto shown_texts = texts(dialog.get());
  for (const char* want :
       {"Triggers", "+ NEW TRIGGER", "FIRE", "⚠ Broken", "Opener", "OFF", "Do",
        "When every 30 s → 1 action", "Last time: action 1 (BAD): no such command"})
    EXPECT_TRUE(shown_texts.contains(want)) << want;
  EXPECT_TRUE(shown_texts.contains("When Input 1 goes to programme → 1 action · fired 2×"))
      << shown_texts.join("|").toStdString();

  // The pointer is kept across later frames, so the test also relies on a frame updating the field
  // in place and not replacing it.
  auto* name = field(dialog.get(), "name");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), "Opener");
  const auto reached = tab_round(name);
  int lists = 0, fields = 0, buttons = 0;
  for (auto* e : shown<QLineEdit>(dialog.get())) {
    EXPECT_TRUE(reached.contains(e)) << e->placeholderText().toStdString();
    ++fields;
  }
  for (auto* c : shown<QComboBox>(dialog.get())) {
    EXPECT_TRUE(reached.contains(c)) << c->placeholderText().toStdString();
    ++lists;
  }
  // Only three button texts are checked here, so another button left out of the Tab round would
  // not fail this test.
  for (auto* b : shown<shell::kit::Button>(dialog.get()))
    if (b->text() == "FIRE" || b->text() == "↑" || b->text() == "+ NEW TRIGGER") {
      EXPECT_TRUE(reached.contains(b)) << b->text().toStdString();
      ++buttons;
    }
  // Opener is selected and has four actions, so 1 + 4 * 2 gives 9 fields.
  EXPECT_EQ(fields, 1 + 4 * 2) << "the name, then each action's delay and command";
  EXPECT_EQ(lists, 2) << "the When picker and + ADD ACTION…";
  EXPECT_GE(buttons, 4 + 4 + 1);

  // Enter in the Name field applies what it holds.
  name->setFocus();
  // Selecting everything first makes the typed text replace "Opener" and not extend it.
  name->selectAll();
  QTest::keyClicks(name, "Show open");
  QTest::keyClick(name, Qt::Key_Return);
  frame(dialog.get());
  EXPECT_EQ(rules.defs()[0].name, "Show open");
  EXPECT_TRUE(name->hasFocus());

  // Letters typed into a delay vanish; the action's refusal stands under its row.
  auto delays = std::vector<QLineEdit*>{};
  // Delay fields are recognised by their "0" placeholder; the count of four confirms one for each
  // of Opener's actions before they are indexed.
  for (auto* e : shown<QLineEdit>(dialog.get()))
    if (e->placeholderText() == "0") delays.push_back(e);
  ASSERT_EQ(delays.size(), 4u);
  delays[1]->setFocus();
  // Action 1 is CUT with a delay of 0. Of "2x" only the 2 is kept, and the rule holds 2 ms after
  // the next frame with no Return pressed.
  QTest::keyClicks(delays[1], "2x");
  frame(dialog.get());
  EXPECT_EQ(rules.defs()[0].actions[1].delay_ms, 2u);
  EXPECT_EQ(delays[1]->text(), "2");
  name->setFocus();
  frame(dialog.get());
  shoot(dialog.get(), "triggers.png", {1280, 1100});
}

// A long list scrolls in its own area: the heading's + NEW TRIGGER stays where it was while the
// rows move under it.
TEST_F(AutomationWidgets, TheTriggersListScrollsUnderItsHeading) {
  std::vector<RuleDef> many;
  for (int i = 1; i <= 40; ++i)
    many.push_back(RuleDef{fmt::format("Trigger {}", i), false, t::Every{30}, {{"AUTO", 0}}});
  rules.put(many);
  app.settings.production_tab = ProductionPage::Triggers;
  app.window_size = {1280.0f, 1100.0f};
  auto dialog = shell::make_dialog(Modal::ProductionSettings, post, nullptr);
  ASSERT_TRUE(dialog);
  frame(dialog.get());
  activate(dialog.get());
  frame(dialog.get());

  // Looked up by object name because the dialog can hold other scroll areas, which are checked at
  // the end.
  auto* area = dialog->findChild<QScrollArea*>("triggers_list");
  ASSERT_TRUE(area);
  auto* bar = area->verticalScrollBar();
  // Without overflow the maximum would be 0 and the movement checks below would pass without any
  // scrolling.
  ASSERT_GT(bar->maximum(), 0) << "40 triggers overflow the list's area";
  EXPECT_GE(area->viewport()->height(), 400) << "the area shows many rows, not a sliver";
  shell::kit::Button *add = nullptr, *first = nullptr;
  for (auto* b : shown<shell::kit::Button>(dialog.get())) {
    if (b->text() == "+ NEW TRIGGER") add = b;
    if (b->text() == "Trigger 1") first = b;
  }
  ASSERT_TRUE(add && first);
  // Both positions are taken in dialog coordinates before scrolling, so they can be compared
  // whatever parent each button has.
  const auto add_at = add->mapTo(dialog.get(), QPoint(0, 0));
  const auto first_at = first->mapTo(dialog.get(), QPoint(0, 0));
  bar->setValue(bar->maximum());
  frame(dialog.get());
  EXPECT_EQ(add->mapTo(dialog.get(), QPoint(0, 0)), add_at);
  // The row must move up by exactly the scrolled distance: a row at y 200 with a maximum of 900
  // ends at -700. A frame that reset the scroll position would fail here.
  EXPECT_EQ(first->mapTo(dialog.get(), QPoint(0, 0)).y(), first_at.y() - bar->maximum());
  // The dialog's own body did not scroll.
  for (auto* outer : dialog->findChildren<QScrollArea*>())
    if (outer != area && outer->isVisibleTo(dialog.get()))
      EXPECT_EQ(outer->verticalScrollBar()->value(), 0);
}

TEST_F(AutomationWidgets, ScriptsDialogKeysMarkChangesAndEnterSaves) {
  ASSERT_TRUE(engine->add_input("syn:bars"));
  refresh_inputs();
  ScriptDef opener;
  opener.name = "Opener";
  opener.source = std::string(scripts_ui::kLuaExample);
  opener.triggers = {t::SuperOn{1}, t::Every{30}};
  scripts.put(opener.name, opener);
  ScriptDef broken;
  broken.name = "Broken";
  broken.source = "error('camera 3 has no preset 9')";
  scripts.put(broken.name, broken);
  ScriptDef py;
  py.name = "Lower third";
  py.lang = records::Lang::Python;
  py.source = std::string(scripts_ui::kPythonExample);
  scripts.put(py.name, py);
  // The script really runs and raises its error, so the warning mark comes from the runner's
  // status and not from a prepared value.
  app.update(msg::Scripts{sm::Run{"Broken"}});
  ASSERT_TRUE(eventually([&] { return scripts.status("Broken").last_error.has_value(); }));
  // These lines go straight into the shared log, filling it without running Opener, which is why
  // the dialog can still say "0 runs".
  for (int i = 0; i < 6; ++i)
    scripts.shared_log()->append("Opener", "CUT → OK (" + std::to_string(i) + ")", false);
  scripts.shared_log()->append("Broken", "camera 3 has no preset 9", true);

  app.modal = Modal::Scripts;
  auto dialog = shell::make_dialog(Modal::Scripts, post, nullptr);
  ASSERT_TRUE(dialog);
  frame(dialog.get());
  EXPECT_TRUE(texts(dialog.get()).contains("⚠ Broken"));
  // Selecting comes first, so the kind is set with Opener's triggers on show.
  app.update(msg::Scripts{sm::Select{"Opener"}});
  app.update(msg::Scripts{sm::SetKind{WhenKind::Every}});
  frame(dialog.get());
  activate(dialog.get());
  frame(dialog.get());
  auto shown_texts = texts(dialog.get());
  for (const char* want : {"SAVED", "▶ RUN", "RUNS BY ITSELF WHEN", "ON", "Lua · 0 runs",
                           "+ ADD TRIGGER", "LOG", "STOP ALL"})
    EXPECT_TRUE(shown_texts.contains(want)) << want << ": " << shown_texts.join("|").toStdString();

  auto* editor = dialog->findChild<QPlainTextEdit*>();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->toPlainText().toStdString(), scripts_ui::kLuaExample);
  EXPECT_FALSE(app.automation.scripts.dirty) << "loading the source is not an edit";
  editor->setFocus();
  // The cursor goes to the end so that the typed command is appended; the later ends_with check
  // depends on it.
  editor->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor, "qv.cmd(\"AUTO\")");
  frame(dialog.get());
  EXPECT_TRUE(app.automation.scripts.dirty);
  EXPECT_TRUE(texts(dialog.get()).contains("SAVE *"));

  auto* name = field(dialog.get(), "name");
  ASSERT_TRUE(name);
  const auto reached = tab_round(name);
  EXPECT_TRUE(reached.contains(editor));
  for (auto* e : shown<QLineEdit>(dialog.get()))
    EXPECT_TRUE(reached.contains(e)) << e->placeholderText().toStdString();
  for (auto* c : shown<QComboBox>(dialog.get()))
    EXPECT_TRUE(reached.contains(c)) << c->placeholderText().toStdString();
  // Unlike in the Triggers test, each visible button has to be reached, whatever its text.
  for (auto* b : shown<shell::kit::Button>(dialog.get()))
    EXPECT_TRUE(reached.contains(b)) << b->text().toStdString();

  name->setFocus();
  name->selectAll();
  QTest::keyClicks(name, "Show opener");
  // Return in the name field saves the name and the edited source together, and the change mark
  // clears. The renamed script is still first in the list.
  QTest::keyClick(name, Qt::Key_Return);
  frame(dialog.get());
  ASSERT_FALSE(scripts.defs().empty());
  EXPECT_EQ(scripts.defs()[0].name, "Show opener");
  EXPECT_TRUE(scripts.defs()[0].source.ends_with("qv.cmd(\"AUTO\")"));
  EXPECT_FALSE(app.automation.scripts.dirty);
  EXPECT_TRUE(texts(dialog.get()).contains("SAVED"));
  shoot(dialog.get(), "scripts-dialog.png", {1500, 760});
}

}  // namespace
}  // namespace qv::ui

// The offscreen platform is only a default, as the last argument 0 keeps a value already in the
// environment. It has to be set before QApplication is constructed, since that is when Qt picks
// its platform.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());  // as the window sets it
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
