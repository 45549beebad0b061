// The kit's widgets under QTest on the offscreen platform: pressed colours, the dialog frames'
// title rows, scrolling, the sectioned dialog's size, keyboard use and the messages sent.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFontInfo>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <limits>

#include "panels/inputs/add_source.hpp"
#include "panels/inputs/qt/add_source_dialog.hpp"
#include "panels/inputs/tile_actions.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/kit/qt/slider_row_widget.hpp"
#include "panels/outputs/qt/output_setup_dialog.hpp"
#include "qv/common/labs.hpp"
#include "qv/test_support/require.hpp"
#include "support/colour_near.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace k = shell::kit;
namespace w = widgets;

// Collects what the widgets post. The callable from post() holds a pointer to this object, so a
// Sent must stay where it is and outlive the widgets given that callable; the tests declare it
// before them, and it is destroyed after them.
struct Sent {
  std::vector<Message> messages;
  k::PostMessage post() {
    return [this](Message m) { messages.push_back(std::move(m)); };
  }
  template <typename T>
  std::size_t count() const {
    // holds_alternative gives a bool, which adds 1 for a message of type T and 0 for another type.
    std::size_t n = 0;
    for (const auto& m : messages) n += ui::holds_alternative<T>(m);
    return n;
  }
};

using testing::near;

// Draws the widget off screen and reads one pixel in the middle column, two rows below the top
// edge. That near the edge the sample meets the background and not a label around the middle: for
// an 80 by 30 button it is the pixel at (40, 2).
QColor centre(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  return image.pixelColor(image.width() / 2, 2);
}

TEST(KitWidgets, PressedAccentButtonShowsAccentStripToggleDoesNot) {
  Sent sent;
  struct Case {
    const char* what;
    // The three factories fit one table because they share this exact signature. A function
    // pointer carries no default arguments, so the call below has to pass the parent as well.
    k::Button* (*make)(const QString&, bool, const Rgba&, Message, k::PostMessage, QWidget*);
    bool selected;
    bool press;
    Rgba want;
  };
  const Case cases[] = {
      {"button at rest", k::button, false, false, w::BUTTON_IDLE},
      {"button pressed", k::button, false, true, w::RED},
      {"button selected", k::button, true, false, w::RED},
      {"mini pressed", k::mini_button, false, true, w::RED},
      {"toggle pressed", k::strip_toggle, false, true, w::BUTTON_IDLE},
      {"toggle selected", k::strip_toggle, true, false, w::RED},
  };
  for (const auto& c : cases) {
    // Without a parent nothing else deletes the button, so the unique_ptr owns it and it goes
    // before the next case starts.
    std::unique_ptr<k::Button> b(
        c.make("PFL", c.selected, w::RED, msg::Nothing{}, sent.post(), nullptr));
    b->resize(80, 30);
    b->show();
    // The button is held down while its picture is taken; releasing before the grab would show the
    // resting colour.
    if (c.press) QTest::mousePress(b.get(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(near(centre(b.get()), c.want)) << c.what;
    // The release lands on the same point as the press, inside the button, so it completes a click
    // and sends the message counted after the loop.
    if (c.press) QTest::mouseRelease(b.get(), Qt::LeftButton, {}, QPoint(4, 4));
  }
  // Three of the six cases press: button, mini and toggle. The strip toggle sends too, although
  // its colour stays idle while it is held.
  EXPECT_EQ(sent.count<msg::Nothing>(), 3u) << "each press and release sends once";
}

TEST(KitWidgets, ButtonsByKeyboardAndNames) {
  Sent sent;
  QWidget box;
  // The layout belongs to the box, and addWidget makes the buttons its children, so the box
  // deletes them. It is declared after the Sent and therefore goes first.
  auto* line = new QVBoxLayout(&box);
  auto* a = k::button("FIRST", false, w::BLUE, msg::SetTab{Tab::Audio}, sent.post());
  auto* b = k::wide_button("+ ADD MIX", w::ADD_GREEN, msg::SetTab{Tab::Mixes}, sent.post());
  line->addWidget(a);
  line->addWidget(b);
  box.show();
  box.activateWindow();
  // Focus moves only within an active window, so the key steps below mean nothing unless this has
  // succeeded.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
  // TabFocus leaves out focus by click: the button can be reached with Tab, but a mouse click
  // leaves the focus where it was.
  EXPECT_EQ(a->focusPolicy(), Qt::TabFocus) << "clicks never take the shortcuts' focus";
  EXPECT_EQ(b->size(), QSize(132, 30));
  EXPECT_EQ(b->accessibleName(), "+ ADD MIX");
  a->setFocus();
  QTest::keyClick(a, Qt::Key_Return);
  // Tab goes to the window and moves the focus on from the first button to the second, which the
  // assertion confirms before Space is sent there.
  QTest::keyClick(&box, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), b);
  QTest::keyClick(b, Qt::Key_Space);
  // One message from Return and one from Space, in that order. The size is asserted first because
  // the next lines index into the vector.
  ASSERT_EQ(sent.messages.size(), 2u);
  EXPECT_EQ(ui::get<msg::SetTab>(sent.messages[0]).tab, Tab::Audio);
  EXPECT_EQ(ui::get<msg::SetTab>(sent.messages[1]).tab, Tab::Mixes);
  // Texts change only on a change of the model.
  a->sync("FIRST", true);
  EXPECT_TRUE(a->selected());
}

TEST(KitWidgets, FontsOfTheStyles) {
  if (!k::load_inter()) QV_MISSING(Fonts) << "the Inter faces are not in the program";
  std::unique_ptr<QLabel> h(k::heading("SHOTS"));
  // QFontInfo describes the font that was really matched, while QFont only repeats the request. A
  // missing Inter would show here as some other family.
  const QFontInfo info(h->font());
  EXPECT_EQ(info.family(), "Inter");
  EXPECT_EQ(info.pixelSize(), 12);
  // A weight one below DemiBold still passes, which leaves room for rounding in the font match.
  EXPECT_GE(info.weight(), int(QFont::DemiBold) - 1);
  std::unique_ptr<QLabel> c(k::caption("KEY"));
  EXPECT_EQ(c->font().pixelSize(), 11);
  EXPECT_TRUE(QFontInfo(k::font({12, w::Font::Monospace})).fixedPitch());
}

TEST(KitWidgets, DialogTitleRowsAndClosing) {
  for (bool closable : {true, false}) {
    Sent sent;
    // Both kinds of dialog get the same size and body, so the row height checked below can't
    // depend on anything but the close button.
    k::Dialog d("Add source", new QLabel("body"), 600, 400, closable, sent.post());
    d.show();
    EXPECT_EQ(d.width(), 600);
    EXPECT_EQ(d.title_row()->height(), 32) << "closable " << closable;
    // close() here returns the title row's button, which is null when the dialog can't be closed
    // from there.
    EXPECT_EQ(d.close() != nullptr, closable);
    if (closable) {
      QTest::mouseClick(d.close(), Qt::LeftButton);
      EXPECT_EQ(sent.count<msg::CloseModal>(), 1u);
    }
    QTest::keyClick(&d, Qt::Key_Escape);
    // The count runs on from the click above: a closable dialog has sent one message for the
    // button and one for Esc, the other kind only the one for Esc.
    EXPECT_EQ(sent.count<msg::CloseModal>(), closable ? 2u : 1u) << "Esc closes either way";
  }
}

TEST(KitWidgets, TallBodyScrolls) {
  Sent sent;
  auto* body = new QWidget;
  // The minimum height keeps the layout from squeezing the body into the 300 pixels given to the
  // dialog, so it has to scroll.
  body->setMinimumHeight(1000);
  k::Dialog d("Long", body, 500, 300, true, sent.post());
  d.show();
  // The layout and the scroll bar's visibility settle in posted events, so these are handled
  // before anything is measured.
  QApplication::processEvents();
  EXPECT_LE(d.scroller()->height(), 300);
  EXPECT_TRUE(d.scroller()->verticalScrollBar()->isVisible());
  EXPECT_EQ(d.scroller()->verticalScrollBar()->width(), 10);
  auto* bar = d.scroller()->verticalScrollBar();
  // right() is the last column inside the viewport, so 1 is added to reach the first column past
  // it, then 6 for the gap. mapTo gives the bar's position in the scroller's own coordinates,
  // since the bar needn't be its direct child.
  EXPECT_EQ(d.scroller()->viewport()->geometry().right() + 1 + 6,
            bar->mapTo(d.scroller(), QPoint(0, 0)).x())
      << "the content sits 6 pixels clear of the scroll bar";
}

TEST(KitWidgets, SectionedDialogFollowsTheWindow) {
  Sent sent;
  std::vector<k::Section> sections{
      {"General", true, msg::SetSwitcherSettingsPage{SwitcherPage::General}},
      {"GPU", false, msg::SetSwitcherSettingsPage{SwitcherPage::Gpu}}};
  // The size in braces is the window's, not the dialog's. A window of 1920 by 1080 gives a dialog
  // 1280 wide with a row 720 high.
  k::SectionedDialog d("Switcher Settings", sections, new QLabel("page"), {1920, 1080}, 800,
                       sent.post());
  d.show();
  EXPECT_EQ(d.width(), 1280);
  EXPECT_EQ(d.row()->height(), 720);
  // The sections stay the same and only the window shrinks. At 1000 by 600 the dialog is 800 wide,
  // the width passed to the constructor, and the row is 360 high.
  d.sync(sections, {1000, 600});
  QApplication::processEvents();
  EXPECT_EQ(d.width(), 800);
  EXPECT_EQ(d.row()->height(), 360);
  ASSERT_EQ(d.entries().size(), 2u);
  EXPECT_EQ(d.entries()[0]->width(), 190);
  EXPECT_TRUE(d.entries()[0]->selected());
  EXPECT_FALSE(d.entries()[1]->selected());
  // Element 3 is the alpha, so zero means the entry is fully transparent and what lies behind it
  // shows.
  EXPECT_EQ(d.entries()[1]->background()[3], 0.0f) << "no background for an idle entry";
  QTest::mouseClick(d.entries()[1], Qt::LeftButton);
  // Exactly one message in all: building the dialog and syncing it to the new size have sent
  // nothing, and the click sends the message given with its section.
  ASSERT_EQ(sent.messages.size(), 1u);
  EXPECT_EQ(ui::get<msg::SetSwitcherSettingsPage>(sent.messages[0]).page, SwitcherPage::Gpu);
}

TEST(KitWidgets, SwitchSectionSendsOneToggle) {
  Sent sent;
  k::SwitchSection s("GATE", false, msg::ToggleOnAir{}, new QLabel("body"), sent.post());
  s.show();
  EXPECT_EQ(s.toggle()->text(), "OFF");
  EXPECT_TRUE(near(centre(s.toggle()), w::BUTTON_IDLE));
  QTest::mouseClick(s.toggle(), Qt::LeftButton);
  // The section only posts its message; here the test stands in for the model and hands back the
  // new state, which changes the text and the colour.
  s.sync(true);
  EXPECT_EQ(s.toggle()->text(), "ON");
  EXPECT_TRUE(near(centre(s.toggle()), w::GREEN));
  QTest::mouseClick(s.toggle(), Qt::LeftButton);
  // Two clicks, two messages. The sync between them adds none, otherwise a change of the model
  // would echo back as another toggle.
  EXPECT_EQ(sent.count<msg::ToggleOnAir>(), 2u);
}

// Frame-sync delay's row: 0 to 200 by 5; each message carries the milliseconds.
struct DelayRow {
  // Must stay above the row: the row's initialiser calls sent.post(), and members are destroyed in
  // reverse order, so the row goes before the messages it posts into.
  Sent sent;
  std::unique_ptr<k::SliderRow> row{k::labelled_slider(
      "Frame-sync delay", 0, 200, 40, 5, "40 ms",
      [](float v) -> Message {
        // The slider hands over its value in milliseconds, already in whole steps, and values()
        // reads it back from the ms field.
        return msg::SetFrameSyncDelay{7, v};
      },
      sent.post())};
  // Expects every recorded message to be a SetFrameSyncDelay; the order is that of posting, so a
  // test can compare a whole gesture at once.
  std::vector<float> values() const {
    std::vector<float> v;
    for (const auto& m : sent.messages) v.push_back(ui::get<msg::SetFrameSyncDelay>(m).ms);
    return v;
  }
  // Turns a fraction of the slider's width into a point on it. With a width of 260, 0.5 gives x =
  // 130 and 0.502 gives 130.52, rounded to 131.
  QPoint at(double fraction) const {
    return {int(std::lround(fraction * row->slider()->width())), 8};
  }
};

TEST(SliderRowWidget, DragQuantisesAndReleaseSendsNothing) {
  DelayRow r;
  r.row->show();
  EXPECT_EQ(r.row->width(), 560);
  EXPECT_EQ(r.row->slider()->width(), 260);
  // The slider counts in steps, not milliseconds: (200 - 0) / 5 = 40 ticks, and the starting 40 ms
  // is tick 40 / 5 = 8.
  EXPECT_EQ(r.row->slider()->maximum(), 40) << "(max - min) / step ticks";
  EXPECT_EQ(r.row->slider()->value(), 8);
  auto* s = r.row->slider();
  // A press on the track jumps there at once: 130 of 260 pixels is half of 200, so 100 ms is sent
  // before any movement.
  QTest::mousePress(s, Qt::LeftButton, {}, r.at(0.5));
  QTest::mouseMove(s, r.at(0.502));  // still 100 ms: nothing
  // x = 195 of 260 is three quarters of the range, 150 ms.
  QTest::mouseMove(s, r.at(0.75));
  // Left of the slider's edge the value is held at the minimum, so this sends 0 and not a negative
  // delay.
  QTest::mouseMove(s, QPoint(-40, 8));
  // The release is at the point of the last move, where the value is already 0; a fourth entry in
  // the list would mean the release sends too.
  QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(-40, 8));
  EXPECT_EQ(r.values(), (std::vector<float>{100, 150, 0}));
  // Multiples of 5 in this range are exact in a float, so comparing the remainder with zero needs
  // no tolerance.
  for (float v : r.values()) EXPECT_EQ(std::fmod(v, 5.0f), 0.0f) << "whole steps only";

  // Starts a fresh record, so the check at the end sees only the Ctrl gesture.
  r.sent.messages.clear();
  QTest::mousePress(s, Qt::LeftButton, Qt::ControlModifier, r.at(0.9));
  // Had the Ctrl+press started a drag, this move from 0.9 to 0.2 of the width would send a value.
  QTest::mouseMove(s, r.at(0.2));
  QTest::mouseRelease(s, Qt::LeftButton, Qt::ControlModifier, r.at(0.2));
  EXPECT_TRUE(r.sent.messages.empty()) << "Ctrl+press does nothing and starts no drag";
}

TEST(SliderRowWidget, ArrowsWhileHoveredAndCtrlWheel) {
  DelayRow r;
  r.row->show();
  auto* s = r.row->slider();
  QTest::keyClick(s, Qt::Key_Up);
  EXPECT_TRUE(r.sent.messages.empty()) << "arrows act only under the pointer";
  // The hover is made by hand in three steps: a move, an enter event, and the attribute that
  // underMouse() reads. The arrows then work wherever the real pointer is.
  QTest::mouseMove(s, r.at(0.5));
  QEnterEvent enter(QPointF(10, 8), QPointF(10, 8), QPointF(10, 8));
  QApplication::sendEvent(s, &enter);
  s->setAttribute(Qt::WA_UnderMouse, true);
  QTest::keyClick(s, Qt::Key_Up);
  QTest::keyClick(s, Qt::Key_Up);
  QTest::keyClick(s, Qt::Key_Down);
  // Sends a wheel event straight to the slider. dy is the angle in Qt's units, where 120 is one
  // notch of an ordinary wheel; the pixel delta stays empty.
  auto wheel = [&](int dy, Qt::KeyboardModifiers mods) {
    QWheelEvent e(QPointF(10, 8), s->mapToGlobal(QPointF(10, 8)), {}, {0, dy}, Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(s, &e);
  };
  wheel(120, Qt::NoModifier);  // the page's scroll, not the value
  wheel(-120, Qt::ControlModifier);
  // From 40 ms: Up 45, Up 50, Down 45, then one Ctrl notch down 40. The plain notch would have
  // added a fifth value had it acted on the slider.
  EXPECT_EQ(r.values(), (std::vector<float>{45, 50, 45, 40}));
  // The next frame's value moves the slider without a message.
  r.sent.messages.clear();
  r.row->sync(200, "200 ms");
  EXPECT_EQ(s->value(), 40);
  EXPECT_EQ(r.row->value_text()->text(), "200 ms");
  // The slider stands at tick 40 of 40, so Up can't change the value. The empty list also shows
  // that the sync to 200 sent nothing.
  QTest::keyClick(s, Qt::Key_Up);
  EXPECT_TRUE(r.sent.messages.empty()) << "already at max";
  // Converting a NaN to an integer is undefined in C++, so the row has to catch it before working
  // out the tick.
  r.row->sync(std::numeric_limits<float>::quiet_NaN(), "0 ms");
  EXPECT_EQ(s->value(), 0) << "not a number shows at min";
}

TEST(SliderRowWidget, ThreeLayouts) {
  Sent sent;
  // Anything a slider reports becomes a Nothing message, so even one report while building would
  // be recorded and fail the last check.
  auto none = [](float) -> Message { return msg::Nothing{}; };
  std::unique_ptr<k::SliderRow> compact(
      k::fx_labelled_slider("Ratio", 1, 20, 4, 0.1f, "4.0:1", none, sent.post()));
  std::unique_ptr<k::SliderRow> fill(
      k::composite_labelled_slider("X", 0, 1, 0.5f, 0.001f, "0.500", none, sent.post()));
  compact->show();
  // This layout takes its width from outside, unlike the compact one, which comes out at 302
  // without a resize.
  fill->resize(400, 20);
  fill->show();
  QApplication::processEvents();
  EXPECT_EQ(compact->width(), 302);
  EXPECT_EQ(compact->label()->font().pixelSize(), 11);
  // The slider gets what the fixed parts leave: 400 less 142 is 258 pixels.
  EXPECT_EQ(fill->slider()->width(), 400 - 70 - 8 - 8 - 56);
  EXPECT_TRUE(QFontInfo(fill->value_text()->font()).fixedPitch());
  EXPECT_TRUE(sent.messages.empty()) << "building a row sends nothing";
}

// The dialog over an App: each posted message is applied at once and the dialog synced again,
// as the window's frame would. Both labs switches are on, so the chooser offers every kind.
struct DialogRig : testing::AppFixture {
  // What the dialog itself posted, oldest first, so back() is the latest. Messages a test gives to
  // app.update directly don't appear here.
  std::vector<Message> posted;
  // Destroyed before the fixture's app and the list above, both of which its callback uses.
  std::unique_ptr<shell::AddSourceDialog> dialog;
  DialogRig() {
    // The switches are set through free functions and so outlast a single test. Setting them in
    // each rig undoes what an earlier test left behind.
    common::labs::set_st2110(true);
    common::labs::set_virtual_sets(true);
    dialog = std::make_unique<shell::AddSourceDialog>([this](Message m) {
      // The copy has to come before the move in the next line, which may leave m empty.
      posted.push_back(m);
      app.update(std::move(m));
      // Runs while the click or key that posted is still being handled, so the dialog has to bear
      // a sync in the middle of its own event. The pointer is set only once make_unique has
      // returned, so nothing may be posted from the constructor.
      dialog->sync(app);
    });
    app.update(msg::AddSource{add_source_msg::AddSourceOpen{}});
    dialog->sync(app);
    dialog->show();
    dialog->activateWindow();
  }
  // Matches a whole text, not a part of one, so the expected strings must be complete, leading
  // spaces and punctuation included.
  bool shows(const QString& text) const { return dialog->texts().contains(text); }
};

TEST(AddSourceDialogWidget, ChooserTitlesAndTiles) {
  DialogRig r;
  EXPECT_EQ(r.dialog->width(), 700);
  EXPECT_EQ(r.dialog->title()->text(), "Add source");
  EXPECT_TRUE(r.shows("What are you adding?"));
  // Asks for the cards anew on each call, because a sync may change which ones there are.
  const auto names = [&] {
    QStringList out;
    for (auto* c : r.dialog->cards()) out << c->text();
    return out;
  };
  // Both labs switches on: every kind.
  EXPECT_EQ(names(), (QStringList{"Live Capture", "Live Network", "Live Stream", "SMPTE ST 2110",
                                  "File", "Graphics", "Composite", "Virtual set", "Prompter",
                                  "Replay", "Test Pattern"}));
  EXPECT_EQ(r.dialog->cards()[3]->entry().detail,
            "Uncompressed video (-20) and AES67 audio (-30) from SDP files");
  EXPECT_EQ(r.dialog->cards()[0]->size(), QSize(146, 146));

  // Replace mode names the input by its place and name.
  (void)r.engine->add_input("syn:bars");
  // The second input added, hence index 1 below and "input 2" in the title, which counts from one.
  const auto cam = *r.engine->add_input("syn:nv12");
  r.app.refresh();
  r.engine->inputs()[1]->set_name("Cam 2");
  r.app.refresh();
  r.app.update(msg::AddSource{add_source_msg::AddSourceOpen{}});
  // Has to follow the AddSourceOpen above: a plain open drops the input to replace, as the first
  // row of the table below confirms.
  r.app.inputs_panel.add_source.replace = cam;
  r.dialog->sync(r.app);
  EXPECT_EQ(r.dialog->title()->text(), "Replace input 2 · Cam 2");
  EXPECT_TRUE(r.shows("Replace it with:"));

  // What each labs switch and replacing leave out; replacing is opened from the tile's menu.
  struct Row {
    // The first two are the labs switches; the third chooses how the dialog is opened. Replacing
    // leaves out Composite and Virtual set even with both switches on, as the fourth row shows.
    bool st2110, vsets, replacing;
    QStringList kinds;
  };
  const QStringList live{"Live Capture", "Live Network", "Live Stream"};
  for (const auto& row : {
           Row{false, false, false,
               live + QStringList{"File", "Graphics", "Composite", "Prompter", "Replay",
                                  "Test Pattern"}},
           Row{true, false, false,
               live + QStringList{"SMPTE ST 2110", "File", "Graphics", "Composite", "Prompter",
                                  "Replay", "Test Pattern"}},
           Row{false, true, false,
               live + QStringList{"File", "Graphics", "Composite", "Virtual set", "Prompter",
                                  "Replay", "Test Pattern"}},
           Row{true, true, true,
               live + QStringList{"SMPTE ST 2110", "File", "Graphics", "Prompter", "Replay",
                                  "Test Pattern"}},
           Row{false, false, true,
               live + QStringList{"File", "Graphics", "Prompter", "Replay", "Test Pattern"}},
       }) {
    // Adds the row's settings to the message of a failure inside the loop, which otherwise
    // couldn't be told from the other rows.
    SCOPED_TRACE(
        fmt::format("st2110 {} vsets {} replacing {}", row.st2110, row.vsets, row.replacing));
    common::labs::set_st2110(row.st2110);
    common::labs::set_virtual_sets(row.vsets);
    if (row.replacing)
      r.app.update(msg::InputMenuAction{
          cam, static_cast<std::uint8_t>(inputs::InputActionKind::ReplaceWith), false, 0});
    else
      r.app.update(msg::AddSource{add_source_msg::AddSourceOpen{}});
    // The messages above went straight to the app and not through the dialog's callback, so the
    // rig hasn't synced it.
    r.dialog->sync(r.app);
    EXPECT_EQ(r.shows("Replace it with:"), row.replacing);
    EXPECT_EQ(names(), row.kinds);
  }
}

TEST(AddSourceDialogWidget, KeyboardThroughTilesAndEsc) {
  DialogRig r;
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.dialog.get()));
  auto cards = r.dialog->cards();
  cards[0]->setFocus();
  // Each Tab goes to whichever widget has the focus by then. Four steps from tile 0 lead to tile
  // 4, "File" when every kind is offered.
  for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), cards[4]) << "tiles in reading order";
  QTest::keyClick(cards[4], Qt::Key_Return);
  EXPECT_EQ(r.app.inputs_panel.add_source.kind, AddSourceKind::File);
  EXPECT_TRUE(r.shows("No file chosen"));
  EXPECT_TRUE(r.shows("BROWSE…"));
  EXPECT_TRUE(r.shows("Choose a source"));
  QTest::keyClick(r.dialog.get(), Qt::Key_Escape);
  // The rig has applied this message already, so the app's modal is gone in the next check.
  EXPECT_TRUE(ui::holds_alternative<msg::CloseModal>(r.posted.back()));
  EXPECT_FALSE(r.app.modal);
}

TEST(AddSourceDialogWidget, TypingDeselectsARow) {
  DialogRig r;
  // Puts the device list in place directly, so the test doesn't depend on the machine. The third
  // string of an entry is what ends up in picked.
  r.app.inputs_panel.devices = {{"USB Camera", "Video/Source", "device:USB Camera"},
                                {"Studio (Cam)", "Source/Network/OMT", "omt:studio"}};
  r.app.update(msg::AddSource{add_source_msg::AddSourceChoose{AddSourceKind::LiveCapture}});
  r.dialog->sync(r.app);
  // Looks the button up again at each use, since a click syncs the dialog and a kept pointer might
  // no longer be the row shown.
  auto row = [&] {
    for (auto* b : r.dialog->findChildren<shell::kit::Button*>())
      if (b->text().contains("USB Camera")) return b;
    // The cast gives both returns the same type, which a lambda without a declared return type
    // requires.
    return static_cast<shell::kit::Button*>(nullptr);
  };
  ASSERT_TRUE(row());
  EXPECT_FALSE(r.shows("  Studio (Cam)")) << "OMT entries belong to the network page";
  QTest::mouseClick(row(), Qt::LeftButton);
  EXPECT_EQ(r.app.inputs_panel.add_source.picked, "device:USB Camera");
  EXPECT_TRUE(row()->selected());
  EXPECT_TRUE(r.shows("ADD"));
  QLineEdit* typed = nullptr;
  for (auto* e : r.dialog->findChildren<QLineEdit*>())
    if (e->accessibleName() == "Or type") typed = e;
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->placeholderText(), "v4l2:/dev/video4 · decklink:0");
  // The keys come one by one and the dialog syncs after each message posted, so a sync that
  // replaced or reset the field would lose characters.
  QTest::keyClicks(typed, "v4l2:/dev/video9");
  EXPECT_EQ(r.app.inputs_panel.add_source.address, "v4l2:/dev/video9");
  // A picked device and a typed address exclude each other: typing empties picked, and with it the
  // row's selection.
  EXPECT_FALSE(r.app.inputs_panel.add_source.picked);
  EXPECT_FALSE(row()->selected());
  EXPECT_EQ(typed->text(), "v4l2:/dev/video9") << "the field keeps what was typed";
}

TEST(AddSourceDialogWidget, EveryPageShowsItsTexts) {
  struct Case {
    AddSourceKind kind;
    QStringList texts;
  };
  const Case cases[] = {
      {AddSourceKind::LiveCapture,
       {"◉ Live Capture", "Devices on this machine", "No capture devices found.", "Or type",
        "v4l2:/dev/video4 · decklink:0"}},
      {AddSourceKind::LiveNetwork,
       {"◉ Live Capture", "NDI® is a registered trademark of Vizrt NDI AB.", "ndi.video",
        "Sources on the network", "No NDI or OMT sources found yet (still looking…).", "Or type",
        "ndi:MACHINE (Source) · omt:HOST (Name) · omt://host:port"}},
      {AddSourceKind::LiveStream, {"☁ Live Stream", "URL", "‹ Back", "Name", "optional"}},
      {AddSourceKind::Graphics,
       {"File or folder", "Nothing chosen", "FILE…", "OGRAF FOLDER…", "or web address"}},
      {AddSourceKind::TestPattern,
       {"Colour bars", "Test card", "Lower third", "Category",
        "EBU 100/0/75/0 bars with 1 kHz line-up tone at −18 dBFS.",
        "Moving box, seconds counter, and a beep with a white flash every second (A/V sync "
        "check). Choose the frame rate and pixel format to test conversion.",
        "A name strap on a transparent background, for testing keys and supers (25p, silent)."}},
      {AddSourceKind::St2110,
       {"≋ SMPTE ST 2110",
        "No SDP yet: add the sender's video SDP, and its audio SDP if that's separate.",
        "ADD SDP FILE…", "CLEAR", "Interface", "the system's route (e.g. enp1s0f0)", "Delay (ms)",
        "40"}},
      {AddSourceKind::Prompter,
       {"Plain", "Mirrored", "ADD", "CANCEL",
        "Reads left to right: a confidence monitor, or a prompter screen seen directly.",
        "Flipped left to right, for the glass of a beam-splitter prompter (it reads true in the "
        "glass).",
        "Shows the PROMPTER tab's script, where it's been run to. Every Prompter input scrolls "
        "together, so a mirrored one for the glass and a plain one for a confidence monitor "
        "always agree. Send it to a screen or an NDI output for the prompter monitor."}},
      {AddSourceKind::Replay,
       {"Replay A", "Replay B", "Uncategorised",
        "Plays back from the REPLAY tab's A controls; shows its chosen angle live in between.",
        "Plays back from the REPLAY tab's B controls; shows its chosen angle live in between.",
        "Each replay channel is an input: put it on preview or programme like any other. What "
        "it plays is chosen on the REPLAY tab."}},
      {AddSourceKind::Composite,
       {"▣ Composite", "ADD",
        "Layer parts of other inputs into one picture: a two-shot, a PiP with a frame, a split "
        "screen. After ADD, its editor opens: add layers and drag them into place, resize and "
        "crop them on the preview."}},
  };
  // The chooser's tiles carry their detail lines.
  {
    DialogRig r;
    const auto shown = r.dialog->texts();
    for (const char* t :
         {"Capture cards and locally attached cameras", "NDI and OMT sources on the network",
          "HLS, SRT, RTMP, WebRTC, YouTube and other URLs", "A video or image",
          "HTML templates and OGraf graphics", "Parts of other inputs, layered, cropped and placed",
          "Colour bars, test card, lower third",
          "Uncompressed video (-20) and AES67 audio (-30) from SDP files",
          "Presenters keyed into a set, with camera moves",
          "The presenter's script, scrolled from the PROMPTER tab",
          "Replay A or B: recorded moments, played back from the REPLAY tab"})
      EXPECT_TRUE(shown.contains(QString::fromUtf8(t))) << t;
  }
  // A new rig for each page, so no choice or text from the page before can satisfy a check.
  for (const auto& c : cases) {
    DialogRig r;
    r.app.update(msg::AddSource{add_source_msg::AddSourceChoose{c.kind}});
    r.dialog->sync(r.app);
    const auto shown = r.dialog->texts();
    for (const auto& t : c.texts) {
      // The network row lists this title as well; it is passed over there and checked on the
      // capture page only.
      if (t == "◉ Live Capture" && c.kind != AddSourceKind::LiveCapture) continue;
      EXPECT_TRUE(shown.contains(t)) << int(c.kind) << ": " << t.toStdString();
    }
  }
  // The test card's lists, in order.
  {
    DialogRig r;
    r.app.update(msg::AddSource{add_source_msg::AddSourceChoose{AddSourceKind::TestPattern}});
    r.app.update(msg::AddSource{add_source_msg::AddSourcePattern{TestPatternChoice::TestCard}});
    r.dialog->sync(r.app);
    const auto shown = r.dialog->texts();
    // True when the list stands unbroken from the first place its first text occurs. A list cut
    // off by the end is shorter and compares unequal, and a missing first text is caught before
    // mid() is called.
    const auto in_order = [&](const QStringList& list) {
      const auto first = shown.indexOf(list.front());
      return first >= 0 && shown.mid(first, list.size()) == list;
    };
    EXPECT_TRUE(in_order({"23.976", "24", "25", "29.97", "30", "50", "59.94", "60"}));
    EXPECT_TRUE(in_order({"RGBA", "BGRA", "NV12", "I420", "UYVY", "YUY2"}));
  }
  // Replacing an input: its title, the kept name and what stays.
  {
    DialogRig r;
    const auto id = *r.engine->add_input("syn:bars");
    r.app.refresh();
    add_source::open_replace(r.app.inputs_panel, r.app.panel_context(), id);
    r.app.update(msg::AddSource{add_source_msg::AddSourceChoose{AddSourceKind::LiveStream}});
    r.dialog->sync(r.app);
    const auto shown = r.dialog->texts();
    // The name is read back from the app, so the test holds whatever name a new input is given.
    const auto name = QString::fromStdString(r.app.inputs.back().shared->name());
    // The input was added last, so its place counted from one is the number of inputs.
    const auto n = QString::number(r.app.inputs.size());
    EXPECT_TRUE(shown.contains("Replace input " + n + " · " + name))
        << shown.join("|").toStdString();
    EXPECT_TRUE(shown.contains("keep \"" + name + "\""));
    EXPECT_TRUE(shown.contains(
        "It stays the same input: its number, buttons, tally, audio, layers, key and category."));
    // The category stays with the input, so there is nothing to choose when replacing.
    EXPECT_FALSE(shown.contains("Category"));
  }
  // Test card shows both drop-downs with the choices the dialog opened with; lower third hides
  // them.
  DialogRig r;
  r.app.update(msg::AddSource{add_source_msg::AddSourceChoose{AddSourceKind::TestPattern}});
  r.app.update(msg::AddSource{add_source_msg::AddSourcePattern{TestPatternChoice::TestCard}});
  r.dialog->sync(r.app);
  EXPECT_TRUE(r.shows("Frame rate"));
  EXPECT_TRUE(r.shows("Pixel format"));
  r.app.update(msg::AddSource{add_source_msg::AddSourcePattern{TestPatternChoice::LowerThird}});
  r.dialog->sync(r.app);
  EXPECT_FALSE(r.shows("Frame rate"));
  EXPECT_TRUE(r.shows("ADD"));
}

// The NDI notice under the NDI choices of both dialogs: its line and the link that opens the NDI
// web site.
TEST(AddSourceDialogWidget, NdiNoticesLinkToTheNdiWebSite) {
  // isVisibleTo asks whether the button would show if the dialog did. These dialogs are never
  // shown, so isVisible would be false for every button; a notice hidden by its page still counts
  // as absent.
  const auto link_of = [](QWidget* dialog) {
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == "ndi.video" && b->isVisibleTo(dialog)) return b;
    return static_cast<QPushButton*>(nullptr);
  };
  // Picks out only the link targets; the separate check of the size shows that the click sent
  // nothing else.
  const auto opened = [](const Sent& sent) {
    std::vector<std::string> out;
    for (const auto& m : sent.messages)
      if (const auto* l = ui::get_if<msg::OpenLink>(&m)) out.push_back(l->target);
    return out;
  };
  testing::AppFixture f;
  {
    // Here the callback only records, unlike the rig's, so the app changes only through the
    // updates made below. The block ends this dialog before the output one is built.
    Sent sent;
    shell::AddSourceDialog dialog(sent.post());
    f.app.update(msg::AddSource{add_source_msg::AddSourceOpen{}});
    f.app.update(msg::AddSource{add_source_msg::AddSourceChoose{AddSourceKind::LiveNetwork}});
    dialog.sync(f.app);
    EXPECT_TRUE(dialog.texts().contains("NDI® is a registered trademark of Vizrt NDI AB."));
    auto* link = link_of(&dialog);
    ASSERT_TRUE(link);
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(opened(sent), std::vector<std::string>{"https://ndi.video"});
    EXPECT_EQ(sent.messages.size(), 1u);
    // The capture page has no NDI choices, so no notice.
    f.app.update(msg::AddSource{add_source_msg::AddSourceChoose{AddSourceKind::LiveCapture}});
    dialog.sync(f.app);
    EXPECT_FALSE(link_of(&dialog));
  }
  Sent sent;
  shell::OutputSetupDialog dialog(sent.post());
  f.app.update(msg::Router{router::router_msg::Add{}});
  // Sets the form's field in the model directly; the dialog learns of it at the sync.
  f.app.outputs_panel.output_form.destination = router::Destination::Ndi;
  dialog.sync(f.app);
  EXPECT_TRUE(dialog.texts().contains("NDI® is a registered trademark of Vizrt NDI AB."));
  auto* link = link_of(&dialog);
  ASSERT_TRUE(link);
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(opened(sent), std::vector<std::string>{"https://ndi.video"});
  f.app.outputs_panel.output_form.destination = router::Destination::Omt;
  dialog.sync(f.app);
  EXPECT_FALSE(link_of(&dialog)) << "OMT is not NDI";
}

TEST(AddSourceDialogWidget, VirtualSetPageListsTheSetsAndTogglesPresenters) {
  DialogRig r;
  (void)r.engine->add_input("syn:bars");
  (void)r.engine->add_input("composite");
  r.app.refresh();
  r.app.update(msg::AddSource{add_source_msg::AddSourceChoose{AddSourceKind::VirtualSet}});
  r.dialog->sync(r.app);
  for (const char* t :
       {"⌂ Virtual set", "Set", "Studio", "OWN PICTURES", "Presenters", "Input 1", "KEY GREEN",
        "Up to 4, in order left to right (none is fine: add them later in its "
        "editor). Usually cameras on a green screen.",
        "presenters without a key of their own get a green chroma key (adjust in "
        "each input's ⚙)"})
    EXPECT_TRUE(r.shows(QString::fromUtf8(t))) << t;
  EXPECT_FALSE(r.shows("Input 2")) << "a composite is no presenter";
  EXPECT_FALSE(r.shows("None chosen")) << "a listed set needs no pictures";
  // Finds a button by its exact text and gives null if there is none, so each new text is asserted
  // before it is used.
  const auto button = [&](const QString& text) {
    for (auto* b : r.dialog->findChildren<shell::kit::Button*>())
      if (b->text() == text) return b;
    return static_cast<shell::kit::Button*>(nullptr);
  };
  ASSERT_TRUE(button("Studio"));
  EXPECT_TRUE(button("Studio")->selected());
  ASSERT_TRUE(button("Input 1"));
  QTest::mouseClick(button("Input 1"), Qt::LeftButton);
  // A chosen presenter's button gains its place in the order, so "Input 1" becomes "1 · Input 1"
  // and has to be looked up under the new text.
  ASSERT_TRUE(button("1 · Input 1"));
  EXPECT_TRUE(button("1 · Input 1")->selected());
  QTest::mouseClick(button("OWN PICTURES"), Qt::LeftButton);
  // Own pictures mean that no listed set is chosen, so the field is empty and the page asks for a
  // background instead.
  EXPECT_FALSE(r.app.inputs_panel.add_source.vset.set);
  for (const char* t : {"Background", "None chosen", "Foreground",
                        "None (optional: a PNG with transparency)", "Choose a source"})
    EXPECT_TRUE(r.shows(QString::fromUtf8(t))) << t;
  // Keying is on when the page opens, so one click turns it off.
  QTest::mouseClick(button("KEY GREEN"), Qt::LeftButton);
  EXPECT_FALSE(r.app.inputs_panel.add_source.vset.keying);
}

}  // namespace
}  // namespace qv::ui

// The tests need their own main because a QApplication must exist before the first widget is made.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Reads the platform from the environment as it is built, so the variable has to be set before.
  // The 0 keeps a value already set, which lets the tests run on another platform.
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  // The result isn't checked here; the font test calls it again and looks at what it returns.
  qv::ui::shell::kit::load_inter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
