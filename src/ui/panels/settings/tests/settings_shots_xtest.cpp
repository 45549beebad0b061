// The settings dialogs as widgets: a focused field keeps the operator's text, the sidebar gains
// NMOS with the ST 2110 switch, the General tab's chips follow the format; and their pictures,
// written to the build's ui-shots folder when QV_UI_SHOTS is given (run under xvfb-run).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/settings/hardware_ui.hpp"
#include "panels/settings/qt/settings_dialogs.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/platform/process.hpp"
#include "qv/test_support/require.hpp"
#include "support/fake_engine.hpp"
#include "support/settings_widgets.hpp"

namespace qv::ui {
namespace {

using SettingsWidgets = testing::SettingsWidgetsTest;

// Exercises the settings dialogs as live Qt widgets over the fixture's App. A test sets App state,
// builds a dialog with shell::make_dialog and calls frame(), after which the widgets show that
// state. Clicks and keys go the other way, through post, and change the App. A change is therefore
// looked for in the App or the fake engine after the input, and in the widgets after the next
// frame(). Widgets are found by text, object name or position, so rewording a label or reordering
// a page also breaks the lookup.
TEST_F(SettingsWidgets, SidebarGainsNmosBetweenAccessAndLabs) {
  auto dialog = shell::make_dialog(Modal::SwitcherSettings, post, nullptr);
  ASSERT_TRUE(dialog);
  frame(dialog.get());
  auto labels = [&] {
    QStringList out;
    // findChildren follows the object tree, so the order checked below is the order of the buttons
    // among their parent's children. isVisibleTo asks whether a button would show if the dialog
    // did, which also works for a dialog that was never shown. isVisible would be false there.
    for (auto* b : dialog->findChildren<shell::kit::Button*>())
      if (b->isVisibleTo(dialog.get()) &&
          QStringList{"General", "GPU", "Sound card", "Replay", "Control surfaces", "Scripts",
                      "Access", "NMOS", "Varek Labs"}
              .contains(b->text()))
        out << b->text();
    return out;
  };
  // Nine names are looked for and NMOS is the one still hidden.
  EXPECT_EQ(labels().size(), 8);
  EXPECT_FALSE(labels().contains("NMOS"));
  app.config.labs.st2110 = true;
  frame(dialog.get());
  const auto after = labels();
  ASSERT_EQ(after.size(), 9);
  EXPECT_EQ(after.indexOf("NMOS"), after.indexOf("Access") + 1);
  EXPECT_EQ(after.indexOf("Varek Labs"), after.indexOf("NMOS") + 1);
  shoot(dialog.get(), "settings-general.png");
}

TEST_F(SettingsWidgets, AFocusedFieldKeepsTheTypedTextAndChoicesSave) {
  auto dialog = shell::make_dialog(Modal::SwitcherSettings, post, nullptr);
  dialog->show();
  frame(dialog.get());
  // Without a name findChild returns the first line edit it meets. The placeholder check confirms
  // that this is the workstation field.
  auto* name = dialog->findChild<QLineEdit*>();
  ASSERT_TRUE(name);
  EXPECT_EQ(name->placeholderText(), "e.g. TZL1");
  // On an X server the field has focus only in the active window.
  dialog->activateWindow();
  (void)QTest::qWaitForWindowActive(dialog.get(), 5000);
  name->setFocus();
  QApplication::processEvents();
  // The App has the text straight after the keys, with no frame() in between.
  QTest::keyClicks(name, "TZL");
  EXPECT_EQ(app.config.workstation, "TZL");
  // Writes behind the dialog's back. The next frame() must leave the focused field alone, or the
  // text would change under the operator's cursor.
  app.config.workstation = "stored";  // another writer while the operator types
  frame(dialog.get());
  EXPECT_EQ(name->text(), "TZL");
  // Once the field has lost focus, the following frame() brings in the stored value.
  name->clearFocus();
  frame(dialog.get());
  EXPECT_EQ(name->text(), "stored");
  auto* page = button(dialog.get(), "PAGE · SCROLL DOWN");
  ASSERT_TRUE(page);
  page->click();
  frame(dialog.get());
  // Read back from disk, so the click is known to have been saved and not just shown.
  EXPECT_EQ(records::ConfigFile(dir.path()).load().fader_layout, records::FaderLayout::Page);
  EXPECT_TRUE(page->selected());
  EXPECT_FALSE(button(dialog.get(), "ONE ROW · SCROLL SIDEWAYS")->selected());
}

TEST_F(SettingsWidgets, ReplayPageShowsTheEstimateAndTheVmxNote) {
  // The page is chosen before the dialog is built, so the first frame() already draws Replay.
  app.settings.switcher_page = SwitcherPage::Replay;
  app.config.replay.buffer_minutes = 10;
  auto dialog = shell::make_dialog(Modal::SwitcherSettings, post, nullptr);
  frame(dialog.get());
  EXPECT_TRUE(
      texts(dialog.get())
          .contains("About 4 GB on disk for 1 input at 1080p50 (≈ 25 GB per input per hour)."));
}

TEST_F(SettingsWidgets, GeneralTabFollowsTheFormatAndOffersTheRestart) {
  // Running and production format start out equal, so no restart is on offer until the click below
  // makes them differ.
  engine->house = app.show_settings.format;  // 1080p50 both
  auto dialog = shell::make_dialog(Modal::ProductionSettings, post, nullptr);
  ASSERT_TRUE(dialog);
  frame(dialog.get());
  auto shown = texts(dialog.get());
  EXPECT_TRUE(shown.contains("The switcher is running in 1080p50."))
      << shown.join("|").toStdString();
  EXPECT_TRUE(shown.contains("INTERLACED"));
  // The chip and this sentence exclude each other: the sentence stands in when the format has no
  // interlaced form.
  EXPECT_FALSE(shown.contains("Interlaced: 1080, 576 and 480 lines (landscape)"));
  button(dialog.get(), "INTERLACED")->click();
  frame(dialog.get());
  EXPECT_EQ(app.show_settings.format.to_string(), "1080i50");
  shown = texts(dialog.get());
  EXPECT_TRUE(shown.contains("RESTART IN 1080i50"));
  // Written straight into the settings, past any message, to show that the page goes by the state
  // it finds at frame() and not by its own clicks.
  app.show_settings.format.width = 1280;
  app.show_settings.format.height = 720;
  app.show_settings.format.interlaced = false;
  frame(dialog.get());
  shown = texts(dialog.get());
  EXPECT_FALSE(shown.contains("INTERLACED"));
  EXPECT_TRUE(shown.contains("Interlaced: 1080, 576 and 480 lines (landscape)"));
  // Going back to the house format first leaves the rate as the one difference, so the label names
  // 1080p59.94.
  app.show_settings.format = engine->house;
  app.show_settings.format.rate = {60000, 1001};
  frame(dialog.get());
  auto* restart = button(dialog.get(), "RESTART IN 1080p59.94");
  ASSERT_TRUE(restart);
  shoot(dialog.get(), "production-general.png");
}

// Where Tab goes from `from`, `n` times.
std::vector<QWidget*> tab_walk(QWidget* from, int n) {
  // On an X server without a window manager nothing activates the window by itself.
  QApplication::setActiveWindow(from->window());
  from->setFocus(Qt::TabFocusReason);
  // The walk records where the focus really is, not where it was asked to go. A widget that
  // refuses focus shows up as a wrong first entry.
  std::vector<QWidget*> out{QApplication::focusWidget()};
  // Stops once nothing has the focus, since a key cannot be sent to a null widget.
  for (int i = 0; i < n && out.back(); ++i) {
    // The key goes to the widget that has the focus now, so a step begins where the last one
    // ended.
    QTest::keyClick(out.back(), Qt::Key_Tab);
    out.push_back(QApplication::focusWidget());
  }
  // Fills up to n + 1 entries with null. Callers can then index up to walk[n] without a check, and
  // a walk that lost the focus fails their comparison instead of reading past the end.
  out.resize(std::size_t(n) + 1, nullptr);
  return out;
}

TEST_F(SettingsWidgets, CategoriesPageRenamesCountsRemovesAndAdds) {
  app.inputs_panel.categories = {"Cameras", "Outside Sources", "Players", "Replays", "CG"};
  const auto a = *engine->add_input("syn:bars");
  const auto b = *engine->add_input("syn:bars");
  const auto c = *engine->add_input("syn:bars");
  app.refresh();
  app.inputs_panel.input_categories = {{a, "Cameras"}, {b, "Cameras"}, {c, "Players"}};
  app.settings.production_tab = ProductionPage::Categories;
  auto dialog = shell::make_dialog(Modal::ProductionSettings, post, nullptr);
  ASSERT_TRUE(dialog);
  dialog->resize(1100, 760);
  dialog->show();
  frame(dialog.get());
  auto shown = texts(dialog.get());
  EXPECT_TRUE(
      shown.contains("Tabs over the input strip. Give an input a category in its ⚙ settings."));
  // count() compares whole labels: Cameras has 2, Players has 1, and the other three rows share "0
  // inputs".
  EXPECT_EQ(shown.count("2 inputs"), 1);
  EXPECT_EQ(shown.count("1 input"), 1);
  EXPECT_EQ(shown.count("0 inputs"), 3);
  auto* first = dialog->findChild<QLineEdit*>("category_0");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->placeholderText(), "Category name");
  EXPECT_EQ(first->text(), "Cameras");

  first->setFocus();
  // With the old name selected, the first key replaces it. Otherwise "Cams" would be added to
  // "Cameras".
  first->selectAll();
  QTest::keyClicks(first, "Cams");
  frame(dialog.get());
  EXPECT_EQ(app.inputs_panel.categories[0], "Cams");
  EXPECT_EQ(app.inputs_panel.input_categories[a], "Cams") << "its inputs follow the name";
  EXPECT_EQ(first->text(), "Cams");

  // Tab walks each row's field and ✕, then ADD CATEGORY.
  auto* add = button(dialog.get(), "ADD CATEGORY");
  ASSERT_TRUE(add);
  // Ten Tabs give eleven entries. Row r has its field at 2r and its ✕ at 2r + 1, so the fifth row
  // ends at 9 and ADD CATEGORY is at 10.
  const auto walk = tab_walk(first, 10);
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(walk[2 * r], dialog->findChild<QLineEdit*>(QStringLiteral("category_%1").arg(r)))
        << "row " << r;
    // The cast gives null for another kind of widget and for a lost focus alike, so the ASSERT
    // covers both.
    auto* x = dynamic_cast<shell::kit::Button*>(walk[2 * r + 1]);
    ASSERT_TRUE(x) << "row " << r;
    EXPECT_EQ(x->text(), "✕");
  }
  EXPECT_EQ(walk[10], add);

  add->click();
  frame(dialog.get());
  EXPECT_EQ(app.inputs_panel.categories.back(), "Category 6");
  // Field names count rows from 0, so the sixth row is category_5.
  EXPECT_EQ(dialog->findChild<QLineEdit*>("category_5")->text(), "Category 6");
  // ADD CATEGORY acts once and must not stay lit like a chosen chip.
  EXPECT_FALSE(add->selected());
  shoot(dialog.get(), "production-categories.png", QSize(900, 560));

  auto* remove = dialog->findChild<QPushButton*>("remove_category_2");
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->text(), "✕");
  // Six rows have the indexes 0 to 5, so a button with index 6 must not exist.
  EXPECT_FALSE(dialog->findChild<QPushButton*>("remove_category_6"));
  remove->click();  // "Players"
  frame(dialog.get());
  EXPECT_EQ(app.inputs_panel.categories.size(), 5u);
  // Removing the category also forgets the assignment of the input that was in it.
  EXPECT_FALSE(app.inputs_panel.input_categories.contains(c));
  // Looked up again because the name stands for a position: "Replays" has moved up from row 3 to
  // row 2.
  EXPECT_EQ(dialog->findChild<QLineEdit*>("category_2")->text(), "Replays");
}

TEST_F(SettingsWidgets, SupersPageTicksTheEnginesSlots) {
  app.settings.production_tab = ProductionPage::Supers;
  // Puts slot 2 on air first, so that unticking it below has something to take off.
  app.update(msg::Engine{common::command::SuperOnAir{2, true, false}});
  auto dialog = shell::make_dialog(Modal::ProductionSettings, post, nullptr);
  ASSERT_TRUE(dialog);
  dialog->resize(1100, 760);
  dialog->show();
  frame(dialog.get());
  std::vector<QCheckBox*> boxes;
  for (int i = 1; i <= 10; ++i) {
    // Box names and labels count from 1, the engine's slots from 0: super_3 is boxes[2] and slot
    // 2.
    auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("super_%1").arg(i));
    ASSERT_TRUE(box) << i;
    EXPECT_EQ(box->text(), QStringLiteral("Super %1").arg(i));
    EXPECT_TRUE(box->isChecked());
    boxes.push_back(box);
  }
  EXPECT_TRUE(texts(dialog.get())
                  .contains("The supers this production uses: each one ticked gets a row on the "
                            "switcher. Turning one "
                            "off takes it off air. 10 of 10 in use."));
  // Tab goes from box to box in order.
  const auto walk = tab_walk(boxes[0], 9);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(walk[i], boxes[i]) << i;

  // Forgets the commands sent so far, so that the count below is that of the key press alone.
  engine->commands.clear();
  boxes[2]->setFocus();
  QTest::keyClick(boxes[2], Qt::Key_Space);
  frame(dialog.get());
  // Exactly one: the frame() that brings the ticks in line with the engine must not send a second
  // command.
  ASSERT_EQ(engine->commands.size(), 1u);
  EXPECT_TRUE(testing::same_command(engine->commands[0], common::command::SuperEnabled{2, false}));
  EXPECT_FALSE(app.engine_state.supers[2].enabled);
  // The command just disables the slot. Going off air follows from it, with no command of its own.
  EXPECT_FALSE(app.engine_state.supers[2].on_air);
  EXPECT_FALSE(boxes[2]->isChecked());
  EXPECT_TRUE(texts(dialog.get())
                  .contains("The supers this production uses: each one ticked gets a row on the "
                            "switcher. Turning one "
                            "off takes it off air. 9 of 10 in use."));
  // A change from elsewhere shows without sending anything back.
  app.update(msg::Engine{common::command::SuperEnabled{6, false}});
  // Cleared after the update, whose own command would otherwise be counted, and before the frame()
  // under test. Setting a QCheckBox from code emits toggled but not clicked, so a page that sent
  // commands on toggled would echo the change back here.
  engine->commands.clear();
  frame(dialog.get());
  EXPECT_FALSE(boxes[6]->isChecked());
  EXPECT_TRUE(engine->commands.empty());
  shoot(dialog.get(), "production-supers.png", QSize(900, 560));
}

TEST_F(SettingsWidgets, AudioPageSwitchesFollowVideoAndFtb) {
  app.settings.production_tab = ProductionPage::Audio;
  auto dialog = shell::make_dialog(Modal::ProductionSettings, post, nullptr);
  ASSERT_TRUE(dialog);
  dialog->resize(1100, 760);
  dialog->show();
  frame(dialog.get());
  const auto shown = texts(dialog.get());
  for (const char* t :
       {"Audio follows video", "FTB fades the sound", "Buses",
        "On: inputs marked AFV are heard only while they're on air, fading with the picture. Off: "
        "every input is heard at its fader, whatever's on air (AFV settings are kept for when "
        "it's on again).",
        "On: fade to black takes the sound of inputs on AFV down with the picture (microphones "
        "not on AFV stay up). Off: FTB fades the picture only.",
        "Buses and mix-minuses, and which inputs go to each, are in the AUDIO tab's Bus setup."})
    EXPECT_TRUE(shown.contains(t)) << t;
  std::vector<shell::kit::Button*> chips;
  // Other pages may have ON and OFF buttons too. isVisibleTo keeps those on hidden pages out, and
  // the count of 4 confirms it.
  for (auto* b : dialog->findChildren<shell::kit::Button*>())
    if ((b->text() == "ON" || b->text() == "OFF") && b->isVisibleTo(dialog.get()))
      chips.push_back(b);
  ASSERT_EQ(chips.size(), 4u);  // follow ON, OFF, ftb ON, OFF
  EXPECT_TRUE(chips[0]->selected() && !chips[1]->selected());
  EXPECT_TRUE(chips[2]->selected() && !chips[3]->selected());
  const auto walk = tab_walk(chips[0], 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(walk[i], chips[i]) << i;

  // The chips found above are used across several frames, so the page has to update its buttons in
  // place. Rebuilding them would leave these pointers dangling.
  chips[1]->click();
  frame(dialog.get());
  EXPECT_FALSE(app.show_settings.audio.follow_video);
  EXPECT_TRUE(app.show_settings.audio.ftb_audio);
  EXPECT_TRUE(chips[1]->selected() && !chips[0]->selected());
  chips[3]->click();
  frame(dialog.get());
  EXPECT_FALSE(app.show_settings.audio.ftb_audio);
  EXPECT_TRUE(chips[3]->selected());
  app.refresh();
  // back() on an empty vector is undefined, so the test must end here if the refresh sent nothing.
  ASSERT_FALSE(engine->follow_video.empty());
  EXPECT_FALSE(engine->follow_video.back());
  EXPECT_FALSE(engine->ftb_sound.back());
  shoot(dialog.get(), "production-audio.png", QSize(900, 560));
}

TEST_F(SettingsWidgets, AccessPageShowsTheSecretOnceAndMasksPasswords) {
  namespace am = access_msg;
  // Wraps an access message the way the App expects it. The forms below are filled with messages
  // instead of typed keys.
  auto send = [&](AccessMsg m) { app.update(msg::Access{std::move(m)}); };
  app.settings.switcher_page = SwitcherPage::Access;
  // Starts from a default access configuration, in which the page offers to turn remote access on.
  app.api_config = ApiConfig{};
  app.window_size = {1400.0f, 1500.0f};  // the whole page in the picture
  auto dialog = shell::make_dialog(Modal::SwitcherSettings, post, nullptr);
  frame(dialog.get());
  EXPECT_TRUE(texts(dialog.get()).contains("TURN ON REMOTE ACCESS…"));
  auto* turn_on = button(dialog.get(), "TURN ON REMOTE ACCESS…");
  ASSERT_TRUE(turn_on);
  turn_on->click();
  // The click just records which modal is wanted. The test then builds that dialog itself, in a
  // block of its own, so that it is destroyed before the settings dialog is used again.
  EXPECT_EQ(app.modal, Modal::AccessSetup);
  {
    auto setup = shell::make_dialog(Modal::AccessSetup, post, nullptr);
    ASSERT_TRUE(setup);
    frame(setup.get());
    int masked = 0;
    for (auto* e : setup->findChildren<QLineEdit*>())
      masked += e->echoMode() == QLineEdit::Password;
    EXPECT_EQ(masked, 2) << "Password and Again";
    send(am::SetupPassword{"correct horse"});
    send(am::SetupAgain{"correct horse"});
    button(setup.get(), "CREATE ADMIN")->click();
    // Creating the admin leads back to the settings dialog, where the rest of the test goes on.
    EXPECT_EQ(app.modal, Modal::SwitcherSettings);
  }
  send(am::UserName{"Cam"});
  send(am::UserPassword{"long enough"});
  send(am::AddUser{});
  // Opens the new-password field for this user, which is the second masked field counted below.
  send(am::EditPassword{"Cam"});
  (void)engine->add_input("whip:8190");
  refresh_inputs();
  send(am::KeyName{"Companion"});
  send(am::CreateKey{});
  send(am::GuestName{"Ana"});
  // The key created just before was a secret too. The form holds one secret at a time, and the
  // page now shows the invitation.
  send(am::InviteGuest{});
  frame(dialog.get());
  ASSERT_TRUE(app.access_panel.form.secret);
  // Taken from the App, so that the label is compared with the same string that COPY must hand
  // over later.
  const auto invitation = QString::fromStdString(app.access_panel.form.secret->second);
  EXPECT_TRUE(texts(dialog.get()).contains(invitation));
  EXPECT_TRUE(
      texts(dialog.get()).contains("Invite for Ana — copy it now: the token isn't shown again."));
  int masked = 0;
  for (auto* e : dialog->findChildren<QLineEdit*>())
    if (e->isVisibleTo(dialog.get())) masked += e->echoMode() == QLineEdit::Password;
  EXPECT_EQ(masked, 2) << "the add-user password and the open new-password field";

  auto* trust = button(dialog.get(), "TRUST THIS MACHINE");
  ASSERT_TRUE(trust);
  // Local trust is on at first, so the click below turns it off.
  EXPECT_TRUE(trust->selected());
  trust->click();
  frame(dialog.get());
  EXPECT_FALSE(app.access->trust_local());
  EXPECT_FALSE(trust->selected());
  EXPECT_TRUE(texts(dialog.get()).contains("Even this computer needs a key or login."));
  shoot(dialog.get(), "settings-access.png", {1100, 1420});

  auto* copy = button(dialog.get(), "COPY");
  ASSERT_TRUE(copy);
  copy->click();
  ASSERT_FALSE(app.shell_commands.empty());
  // COPY does not touch the clipboard itself. It queues a command for the shell, and that queue is
  // what can be checked here.
  EXPECT_EQ(app.shell_commands.back(),
            ShellCommand{shell_command::CopyToClipboard{app.access_panel.form.secret->second}});
  button(dialog.get(), "DONE")->click();
  frame(dialog.get());
  EXPECT_FALSE(app.access_panel.form.secret);
  // Hidden labels are searched as well, because a label that was merely hidden would still hold
  // the token.
  for (auto* l : dialog->findChildren<QLabel*>())
    EXPECT_FALSE(l->text().contains("qvg_")) << "nothing of the dismissed invitation stays";
}

}  // namespace
}  // namespace qv::ui

// The tests defined below this function run too: TEST_F registers them during static
// initialisation, before main begins.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Widgets need a QApplication, so it exists before the first test and outlives the last. The
  // platform variable is set ahead of it because the constructor reads it. The 0 in that call
  // keeps a value the caller has already set, as for a run on a real X server.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace qv::ui {
namespace {

// The Varek Labs switches and the NMOS page driven by their own buttons and lists.
TEST_F(SettingsWidgets, LabsSwitchesOpenTheNmosPage) {
  auto dialog = shell::make_dialog(Modal::SwitcherSettings, post, nullptr);
  dialog->show();
  // Changes the page while the dialog is already open, and the next frame() has to follow.
  app.settings.switcher_page = SwitcherPage::Labs;
  frame(dialog.get());
  EXPECT_TRUE(
      texts(dialog.get()).contains("Running now: free-run (frames start when the switcher does)."));
  auto* st2110 = button(dialog.get(), "SMPTE ST 2110");
  ASSERT_TRUE(st2110);
  st2110->click();
  frame(dialog.get());
  EXPECT_TRUE(app.config.labs.st2110);
  auto* timing = button(dialog.get(), "NETWORK-ALIGNED TIMING");
  ASSERT_TRUE(timing);
  timing->click();
  frame(dialog.get());
  // The switch changes the configuration alone. The timing in use stays until a restart, which is
  // what the sentence checked next tells the operator.
  EXPECT_TRUE(app.config.labs.aligned_timing);
  EXPECT_TRUE(texts(dialog.get()).contains("Takes effect when the switcher starts again."));
  shoot(dialog.get(), "settings-labs.png", {960, 900});

  app.settings.switcher_page = SwitcherPage::Nmos;
  frame(dialog.get());
  EXPECT_TRUE(texts(dialog.get()).contains("Off."));
  // The page's switch, not the sidebar's tab of the same name (selected: the page shown).
  shell::kit::Button* nmos = nullptr;
  // The loop tells the two buttons apart by the switch being off. Once it is on, being unselected
  // no longer singles it out.
  for (auto* b : dialog->findChildren<shell::kit::Button*>())
    if (b->text() == "NMOS" && b->isVisibleTo(dialog.get()) && !b->selected()) nmos = b;
  ASSERT_TRUE(nmos);
  nmos->click();
  frame(dialog.get());
  EXPECT_TRUE(app.config.nmos.enabled);
  // Enabled and running are separate states: the configuration is on while the node has not been
  // started.
  EXPECT_TRUE(texts(dialog.get()).contains("Not running."));
  EXPECT_TRUE(texts(dialog.get()).contains("RESTART NOW")) << "the node starts at the next start";
  QComboBox* receivers = nullptr;
  for (auto* box : dialog->findChildren<QComboBox*>())
    if (box->isVisibleTo(dialog.get()) && box->count() == 17) receivers = box;
  ASSERT_TRUE(receivers);
  EXPECT_EQ(receivers->currentText(), "4");
  receivers->setCurrentIndex(2);
  // setCurrentIndex from code emits currentIndexChanged but not activated, which Qt keeps for a
  // choice by the user. The test emits it to stand in for that choice.
  emit receivers->activated(2);
  frame(dialog.get());
  EXPECT_EQ(app.config.nmos.receivers, 2u);
  shoot(dialog.get(), "settings-nmos.png", {960, 640});
}

}  // namespace
}  // namespace qv::ui

namespace qv::ui {
namespace {

namespace ao = records::audio_output;

// Counts visible boxes in object tree order. n++ runs only for a visible box, since && stops
// before it otherwise, so hidden pages do not shift the index. The result is null when fewer boxes
// are visible.
QComboBox* visible_box(QWidget* root, int index) {
  int n = 0;
  for (auto* box : root->findChildren<QComboBox*>())
    if (box->isVisibleTo(root) && n++ == index) return box;
  return nullptr;
}

// A null box gives an empty list, so a failed lookup shows as a mismatch in the caller's
// comparison and not as a crash.
QStringList items(QComboBox* box) {
  QStringList out;
  for (int i = 0; box && i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// Picks entry i as a user would. The box must not be null, so callers check their lookup first.
void choose(QComboBox* box, int i) {
  box->setCurrentIndex(i);
  emit box->activated(i);
}

// The GPU and Sound card pages list the machine when they first show and save each choice.
TEST_F(SettingsWidgets, HardwarePagesListOnFirstShowAndSaveEachChoice) {
  int listings = 0;
  // Replaces the machine's own list with a fixed one, so the test does not depend on the hardware,
  // and counts how often it is asked for.
  app.settings.list_gpus = [&] {
    ++listings;
    return std::vector<GpuAdapter>{{"AMD Radeon", "radeonsi", "discrete"}};
  };
  app.settings.list_sound_outputs = [] {
    // Six channel names make three stereo pairs, which the pair list below depends on.
    return std::vector<audio::AudioDevice>{{"six", "Six", audio::audio::channel_names(6)}};
  };
  app.config.master_output = ao::Off{};
  auto dialog = shell::make_dialog(Modal::SwitcherSettings, post, nullptr);
  dialog->show();
  app.update(msg::SetSwitcherSettingsPage{SwitcherPage::Gpu});
  frame(dialog.get());
  EXPECT_EQ(listings, 1);
  auto* gpu = visible_box(dialog.get(), 0);
  ASSERT_TRUE(gpu);
  // The first entry is the automatic choice, so an adapter's entry is one past its place in the
  // list. The label joins the name with the last of the three values and leaves the middle one
  // out.
  EXPECT_EQ(items(gpu), (QStringList{"Automatic (the system's choice)", "AMD Radeon (discrete)"}));
  choose(gpu, 1);
  frame(dialog.get());
  // The choice is kept by the adapter's name and not by its index.
  EXPECT_EQ(app.config.gpu, "AMD Radeon");
  EXPECT_TRUE(texts(dialog.get()).contains("The switcher changes GPU when it starts again."));
  shoot(dialog.get(), "settings-gpu.png", {960, 600});

  app.update(msg::SetSwitcherSettingsPage{SwitcherPage::SoundCard});
  frame(dialog.get());
  // Box 0 on this page is the monitor's and box 1 the master's.
  auto* master = visible_box(dialog.get(), 1);
  ASSERT_TRUE(master);
  EXPECT_EQ(items(master), (QStringList{"Six (6 channels)", "Off (no master out)"}));
  // The master was set to Off above, which comes after the devices in the list.
  EXPECT_EQ(master->currentIndex(), 1);
  choose(master, 0);
  frame(dialog.get());
  // Looked up after the card is chosen, because the pair list depends on how many channels that
  // card has.
  auto* pairs = visible_box(dialog.get(), 2);
  ASSERT_TRUE(pairs) << "a six-channel card offers its pairs";
  EXPECT_EQ(items(pairs), (QStringList{"Channels 1–2", "Channels 3–4", "Channels 5–6"}));
  choose(pairs, 1);
  frame(dialog.get());
  EXPECT_EQ(app.config.master_output, (records::AudioOutput{ao::Device{"six", "Six"}}));
  // Pairs count from 0, so 1 means channels 3–4.
  EXPECT_EQ(app.config.master_pair, 1u);
  EXPECT_EQ(records::ConfigFile(dir.path()).load().master_pair, 1u);
  EXPECT_EQ(listings, 1) << "the pages keep the run's lists";
  shoot(dialog.get(), "settings-sound.png", {960, 600});
}

// A sound server of the test's own with a six-channel null sink: the Sound card page lists it
// with its channels, and the master's pair list offers its three pairs.
TEST_F(SettingsWidgets, SoundCardPageOnASixChannelNullSink) {
  // Declared before the server, so it is destroyed after it: the folder with the socket outlasts
  // the handle of the process using it.
  test_support::TempDir runtime("ui-pulse");
  const auto socket = (runtime.path() / "native").string();
  platform::Command cmd;
  cmd.program = "pulseaudio";
  // -n skips the default start-up script, so just the two modules named here are loaded. Staying
  // in the foreground keeps the child the process that kill and wait act on, and the negative idle
  // time stops it from leaving while no client is connected.
  cmd.args = {"-n",
              "--daemonize=no",
              "--exit-idle-time=-1",
              "--use-pid-file=no",
              "-L",
              "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
              "-L",
              "module-null-sink sink_name=six channels=6 sink_properties=device.description=Six"};
  // Both paths point into the temporary folder, so the server neither finds nor disturbs the state
  // of a sound server the user is running.
  cmd.env = {{"PULSE_RUNTIME_PATH", runtime.path().string()}, {"HOME", runtime.path().string()}};
  cmd.out = cmd.err = platform::Command::Stdio::Null;
  auto server = platform::start_child(cmd, true);
  ASSERT_TRUE(server) << "pulseaudio: " << server.error();
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("PULSE_SERVER"); }
  } unset;  // also when an assertion ends the test early
  std::vector<audio::AudioDevice> listed;
  // The server takes a moment to load its modules; judged by what it lists, not by time.
  for (int i = 0; i < 200; ++i) {
    listed = hardware_ui::list_sound_outputs();
    if (std::ranges::any_of(listed, [](const auto& d) { return d.id == "six"; })) break;
    if (server->try_wait()) break;
    QTest::qWait(100);
  }
  const auto six = std::ranges::find_if(listed, [](const auto& d) { return d.id == "six"; });
  ASSERT_NE(six, listed.end()) << "the null sink is listed";
  // The name comes from the sink's device.description, while the id is its sink_name.
  EXPECT_EQ(six->name, "Six");
  EXPECT_EQ(six->channels.size(), 6u);

  auto dialog = shell::make_dialog(Modal::SwitcherSettings, post, nullptr);
  dialog->show();
  app.update(msg::SetSwitcherSettingsPage{SwitcherPage::SoundCard});
  frame(dialog.get());
  auto* monitor = visible_box(dialog.get(), 0);
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(items(monitor).contains("Six (6 channels)"))
      << items(monitor).join(", ").toStdString();
  auto* master = visible_box(dialog.get(), 1);
  ASSERT_TRUE(master);
  // Found by its label, since the sink's place in the list is not fixed.
  choose(master, int(items(master).indexOf("Six (6 channels)")));
  frame(dialog.get());
  EXPECT_EQ(items(visible_box(dialog.get(), 2)),
            (QStringList{"Channels 1–2", "Channels 3–4", "Channels 5–6"}));
  // Signal 15 is SIGTERM and asks the server to end. The wait collects it, so no zombie process is
  // left behind.
  server->kill(15);
  server->wait();
}

// The system check: one row a component, COPY puts a missing one's install lines on the
// clipboard through the shell's command queue.
TEST_F(SettingsWidgets, SystemCheckRowsAndCopy) {
  CheckItem present;
  present.title = "GStreamer";
  present.hint = "Decoding, encoding and the pipelines of every source and output";
  present.ok = true;
  present.found = "1.22.0";
  // required is left unset here and set on the encoder below. That decides between the plain "not
  // installed" and the stronger "missing" text.
  CheckItem missing;
  missing.title = "NDI runtime";
  missing.hint = "NDI sources and outputs";
  missing.steps = {"Download the NDI runtime from ndi.video", "sudo ./Install_NDI_Runtime.sh"};
  CheckItem needed;
  needed.title = "H.264 encoder";
  needed.hint = "Streams and recordings";
  needed.required = true;
  needed.steps = {"sudo apt install gstreamer1.0-plugins-ugly"};
  // The order matters further down: the present item has no COPY, so the first COPY belongs to the
  // encoder and the second to the item listed last.
  app.syscheck = {"Debian GNU/Linux 12 (bookworm)", {present, needed, missing}};
  app.update(msg::OpenModal{Modal::SystemCheck, 0});
  auto dialog = shell::make_dialog(Modal::SystemCheck, post, nullptr);
  ASSERT_TRUE(dialog);
  dialog->show();
  frame(dialog.get());
  const auto shown = texts(dialog.get());
  for (const char* t :
       {"System check", "GStreamer", "1.22.0", "✓", "!", "–", "missing: most productions need it",
        "not installed", "sudo ./Install_NDI_Runtime.sh"})
    EXPECT_TRUE(shown.contains(t)) << t;
  std::vector<shell::kit::Button*> copies;
  for (auto* b : dialog->findChildren<shell::kit::Button*>())
    if (b->text() == "COPY" && b->isVisibleTo(dialog.get())) copies.push_back(b);
  ASSERT_EQ(copies.size(), 2u) << "COPY only beside a missing component's lines";
  // Empties the queue, so that the one command counted next is the click's.
  app.shell_commands.clear();
  copies[1]->click();
  ASSERT_EQ(app.shell_commands.size(), 1u);
  // The install lines are joined with a newline between them and none at the end, so a paste into
  // a terminal leaves the last line for the user to confirm.
  EXPECT_EQ(app.shell_commands.front(),
            ShellCommand{shell_command::CopyToClipboard{
                "Download the NDI runtime from ndi.video\nsudo ./Install_NDI_Runtime.sh"}});
  shoot(dialog.get(), "syscheck.png", {660, 720});
}

}  // namespace
}  // namespace qv::ui
