// The OUTPUTS tab and the output set-up dialog as widgets under QTest (offscreen): what the
// cards show and send, the REC ALL bar, and the dialog worked from the keyboard alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <set>

#include "core/app.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/outputs/qt/output_setup_dialog.hpp"
#include "panels/outputs/qt/outputs_panel.hpp"
#include "panels/take/qt/stinger_editor_widget.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/common/labs.hpp"
#include "support/colour_near.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace k = shell::kit;
namespace ok = records::output_kind;
namespace os = common::output_source;
using namespace router;

// Applies what the widgets post at once and redraws, as the window's loop does each frame.
struct PanelRig : testing::AppFixture {
  // What the widgets sent, oldest first; the tests look at the last entry to see what a click did.
  std::vector<Message> posted;
  std::unique_ptr<shell::Panel> panel;
  // The callback syncs the panel, so the pointer has to be set before anything is posted. The
  // first sync gives the panel its contents before it is shown.
  PanelRig() {
    panel = shell::make_tab_panel(
        Tab::Outputs, [this](Message m) { post(std::move(m)); }, nullptr);
    panel->resize(1100, 600);
    panel->sync(app);
    panel->show();
  }
  // The message is copied into the record before the app consumes it. The redraw follows at once
  // and may change the list of cards, so the tests fetch a card again after a click instead of
  // keeping an old pointer.
  void post(Message m) {
    posted.push_back(m);
    app.update(std::move(m));
    panel->sync(app);
  }
  // An unchecked cast: it relies on the rig having asked for the OUTPUTS tab.
  shell::OutputsPanel& outputs() { return static_cast<shell::OutputsPanel&>(*panel); }
  // Bypasses the dialog and posts nothing, so the tests can set an entry's error or flags by hand
  // before one sync draws it.
  void add(std::string name, records::OutputKind kind) {
    OutputEntry e;
    e.id = ++app.next_output_id;
    e.name = std::move(name);
    e.config.kind = std::move(kind);
    app.outputs.push_back(std::move(e));
  }
  // Matches a whole text, not a part of one: looking for \"ADD\" would not find \"ADD & START\".
  bool shows(const QString& t) { return outputs().texts().contains(t); }
};

TEST(OutputsPanelWidget, EmptyThenCardsAndTheirButtons) {
  PanelRig r;
  ASSERT_TRUE(r.panel) << "the OUTPUTS tab has a panel";
  // The header gives the number of outputs, then how many are running.
  EXPECT_EQ(r.outputs().header()->text(), "0 · 0 running");
  EXPECT_TRUE(r.shows(QString::fromStdString(std::string(kNoOutputs))));
  EXPECT_TRUE(r.shows("● REC ALL"));
  EXPECT_TRUE(r.shows("1 files: programme + 0 inputs"));

  r.engine->add_input("syn:bars");
  r.engine->add_input("syn:bars");
  r.app.refresh();
  r.add("Stage", ok::Screen{});
  r.add("Feed", ok::Srt{"srt://:9000?mode=listener"});
  r.app.outputs[1].error = "the port is taken";
  r.add("Archive", ok::Record{"/tmp/a.mkv"});
  r.app.outputs[2].was_on_air = true;
  r.app.outputs[2].auto_start = true;
  // The screen's window is open: it is the active card.
  r.app.outputs[0].window = engine::SourceCell::make(common::output_source::Program{});
  r.panel->sync(r.app);

  EXPECT_FALSE(r.shows(QString::fromStdString(std::string(kNoOutputs))));
  // Only the output with a window counts as running; an error, or having been on air before, does
  // not make one active.
  EXPECT_EQ(r.outputs().header()->text(), "3 · 1 running");
  const auto& cards = r.outputs().cards();
  ASSERT_EQ(cards.size(), 3u);
  struct Want {
    const char* state;
    const char* run;
    bool active, removable;
  };
  // One row per card, in the order the outputs were added. The last two columns are opposites: an
  // active output can't be removed, and an idle one can, even when it failed.
  const Want want[] = {{"● ON SCREEN", "CLOSE", true, false},
                       {"ERROR the port is taken", "START", false, true},
                       {"READY · was on air", "START", false, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cards[i]->state()->text(), want[i].state) << i;
    EXPECT_EQ(cards[i]->run()->text(), want[i].run) << i;
    EXPECT_EQ(cards[i]->active(), want[i].active) << i;
    EXPECT_EQ(cards[i]->remove()->isEnabled(), want[i].removable) << i;
  }
  EXPECT_TRUE(r.shows("AUTO START"));
  EXPECT_TRUE(r.shows("SCREEN"));
  EXPECT_TRUE(r.shows("RECORD"));
  // The SRT feed and the recording have an audio line each, which makes two.
  EXPECT_EQ(r.outputs().texts().count("AUDIO Master"), 2) << "every card but the screen's";

  // The active card's border is red, the others' grey.
  QApplication::processEvents();
  const QImage on = cards[0]->grab().toImage();
  const QImage off = cards[1]->grab().toImage();
  const QColor red = on.pixelColor(on.width() / 2, 0);
  EXPECT_GT(red.red(), 2 * red.green()) << "red border while active";
  const QColor grey = off.pixelColor(off.width() / 2, 0);
  EXPECT_LT(std::abs(grey.red() - grey.blue()), 20) << "grey border while idle";

  // SOURCE chips: PGM PVW 1 2, and a press re-routes at once.
  ASSERT_EQ(cards[1]->chips().size(), 4u);
  EXPECT_TRUE(cards[1]->chips()[0]->selected());
  // The chips are PGM, PVW, then one per input, so chip 3 is the second input, app.inputs[1]. Its
  // id is copied first for comparison after the click.
  const auto input2 = r.app.inputs[1].shared->id();
  QTest::mouseClick(r.outputs().cards()[1]->chips()[3], Qt::LeftButton);
  EXPECT_EQ(r.app.outputs[1].config.source, (records::OutputSource{os::Input{input2}}));
  EXPECT_TRUE(r.outputs().cards()[1]->chips()[3]->selected());
  EXPECT_FALSE(r.outputs().cards()[1]->chips()[0]->selected());

  // ⚙ opens the set-up for that output, ✕ removes an idle one, CLOSE stops the screen.
  QTest::mouseClick(r.outputs().cards()[1]->edit(), Qt::LeftButton);
  EXPECT_EQ(r.app.modal, Modal::OutputSetup);
  // The form remembers the output's id and not its place in the list.
  EXPECT_EQ(r.app.outputs_panel.output_form.editing, r.app.outputs[1].id);
  // This rig has no set-up dialog to close, so the modal is cleared by hand before the cards are
  // clicked again.
  r.app.modal.reset();
  QTest::mouseClick(r.outputs().cards()[0]->remove(), Qt::LeftButton);
  EXPECT_EQ(r.app.outputs.size(), 3u) << "✕ is disabled while active";
  // Archive is idle, so its ✕ works at once and leaves Stage and Feed. Stage keeps index 0 for the
  // CLOSE click that follows.
  QTest::mouseClick(r.outputs().cards()[2]->remove(), Qt::LeftButton);
  ASSERT_EQ(r.app.outputs.size(), 2u);
  EXPECT_EQ(r.outputs().cards().size(), 2u);
  QTest::mouseClick(r.outputs().cards()[0]->run(), Qt::LeftButton);
  EXPECT_FALSE(r.app.outputs[0].window);
  EXPECT_EQ(r.outputs().cards()[0]->run()->text(), "START");
  EXPECT_EQ(r.outputs().header()->text(), "2 · 0 running");
}

// A card's SOURCE chips wrap onto further lines when they don't fit its width.
TEST(OutputsPanelWidget, SourceChipsWrap) {
  PanelRig r;
  // 30 inputs plus PGM and PVW give the 32 chips expected below, too many for one line of a 700
  // pixel panel.
  for (int i = 0; i < 30; ++i) r.engine->add_input("syn:bars");
  r.app.refresh();
  r.add("Feed", ok::Srt{"srt://:9000?mode=listener"});
  r.panel->resize(700, 600);
  r.panel->sync(r.app);
  // Positions are only meaningful once the layout has run for the new width and the new chips.
  QApplication::processEvents();
  const auto& chips = r.outputs().cards().at(0)->chips();
  ASSERT_EQ(chips.size(), 32u);
  // Collects the distinct vertical positions in the panel, so its size is the number of lines:
  // chips at y 80, 80 and 110 would count as two.
  std::set<int> rows;
  for (auto* c : chips) {
    rows.insert(c->mapTo(r.panel.get(), QPoint(0, 0)).y());
    // The right edge is mapped into the panel's coordinates. Without this check, a single overlong
    // line spilling out of the panel could go unnoticed in part.
    EXPECT_LE(c->mapTo(r.panel.get(), QPoint(c->width(), 0)).x(), r.panel->width()) << "inside";
  }
  EXPECT_GT(rows.size(), 1u);
}

TEST(OutputsPanelWidget, RecAllBarTexts) {
  PanelRig r;
  // A recorder view and a count of files still finishing go in; the texts that must appear come
  // out, with the beginning of one that must not.
  struct Case {
    RecView rec;
    std::uint32_t finishing;
    QStringList shown;
    QString hidden;
  };
  // Idle, the file count is the programme, if taken, plus the inputs: 1 + 3 = 4, or 0 + 1 = 1.
  // While recording, the bar uses the run's own count and folder, and 3723 s is 3600 + 120 + 3,
  // shown as 01:02:03.
  const Case cases[] = {
      {{true, 3}, 0, {"● REC ALL", "4 files: programme + 3 inputs"}, "finishing"},
      {{false, 1}, 1, {"● REC ALL", "1 files: 1 inputs", "finishing 1 file…"}, ""},
      {{true, 0, std::chrono::seconds(3723), 3, "/rec/x"},
       2,
       {"● REC 01:02:03", "3 files · /rec/x", "finishing 2 files…"},
       ""},
  };
  for (const auto& c : cases) {
    Panel view;
    view.header = "0 · 0 running";
    view.rec = rec_bar(c.rec, c.finishing);
    // Draws a view made by hand, without the app, so that the bar's texts can be checked without a
    // recording.
    r.outputs().sync_view(view);
    for (const auto& t : c.shown) EXPECT_TRUE(r.shows(t)) << t.toStdString();
    // An empty prefix means there is nothing to check. It has to be skipped, because every string
    // starts with the empty one and the check would fail.
    if (!c.hidden.isEmpty())
      for (const auto& t : r.outputs().texts()) EXPECT_FALSE(t.startsWith(c.hidden));
  }
  // REC ALL sends the recorder's message.
  r.panel->sync(r.app);
  QTest::mouseClick(r.outputs().rec_button(), Qt::LeftButton);
  ASSERT_FALSE(r.posted.empty());
  const auto* rec = ui::get_if<msg::Recorder>(&r.posted.back());
  ASSERT_TRUE(rec);
  EXPECT_TRUE(std::holds_alternative<recorder_ui::recorder_msg::RecAll>(rec->msg));
  // FOLDER asks the recorder, which knows the run's folder.
  r.app.outputs_panel.rec_run.reset();
  r.app.carried.recorder.folder = r.dir.path() / "not yet";
  // Reports success without doing anything, so the test opens no file manager.
  r.app.services.opener = [](const std::string&) -> std::expected<void, std::string> { return {}; };
  QTest::mouseClick(r.outputs().folder_button(), Qt::LeftButton);
  // Fetched anew: the click added to the vector, which may have moved its elements and left the
  // earlier pointer dangling.
  rec = ui::get_if<msg::Recorder>(&r.posted.back());
  ASSERT_TRUE(rec);
  EXPECT_TRUE(std::holds_alternative<recorder_ui::recorder_msg::OpenFolder>(rec->msg));
}

// The set-up dialog as the modal layer shows it: posts applied at once, then redrawn.
struct DialogRig : testing::AppFixture {
  std::vector<Message> posted;
  std::unique_ptr<shell::Panel> panel;
  // Add opens the modal before the first sync, so the dialog starts at its chooser. The window is
  // activated because the keyboard tests need focus inside it.
  DialogRig() {
    panel = shell::make_dialog(
        Modal::OutputSetup, [this](Message m) { post(std::move(m)); }, nullptr);
    app.update(msg::Router{router_msg::Add{}});
    panel->sync(app);
    panel->show();
    panel->activateWindow();
  }
  // Once a message has closed the dialog it is no longer synced, since there is no open form to
  // draw. The tests then check the app's state instead.
  void post(Message m) {
    posted.push_back(m);
    app.update(std::move(m));
    if (app.modal == Modal::OutputSetup) panel->sync(app);
  }
  shell::OutputSetupDialog& dialog() { return static_cast<shell::OutputSetupDialog&>(*panel); }
  void form(OutputFormMsg m) { post(msg::Router{router_msg::Form{std::move(m)}}); }
  bool shows(const QString& t) { return dialog().texts().contains(t); }
  // Finds a field by its accessible name, the name a screen reader would use. isVisibleTo the
  // panel passes over hidden rows and doesn't depend on the panel itself being on screen. Null
  // means no such field, which tests also use to prove a row is gone.
  template <typename T>
  T* named(const QString& name) {
    for (auto* wgt : panel->findChildren<T*>())
      if (wgt->accessibleName() == name && wgt->isVisibleTo(panel.get())) return wgt;
    return nullptr;
  }
  // The same search by a button's exact label, so \"ADD\" and \"ADD & START\" are told apart.
  k::Button* button(const QString& text) {
    for (auto* b : panel->findChildren<k::Button*>())
      if (b->text() == text && b->isVisibleTo(panel.get())) return b;
    return nullptr;
  }
};

TEST(OutputSetupWidget, ChooserCardsFollowTheSt2110Switch) {
  for (bool on : {false, true}) {
    // The switch belongs to the whole process, not to the rig. It is set before the dialog is made
    // and turned off again after the loop, so later tests find nine cards.
    common::labs::set_st2110(on);
    DialogRig r;
    EXPECT_EQ(r.dialog().frame()->title()->text(), "Add output");
    EXPECT_EQ(r.dialog().frame()->width(), 680);
    EXPECT_TRUE(r.shows("Where is it going?"));
    const auto cards = r.dialog().cards();
    ASSERT_EQ(cards.size(), on ? 10u : 9u);
    QStringList titles;
    for (auto* c : cards) titles << c->text();
    // Compares the first nine titles in both rounds; the tenth card, present with the switch on,
    // is covered by the count above.
    EXPECT_EQ(titles.mid(0, 9), (QStringList{"Screen", "NDI", "OMT", "SRT", "Stream", "WebRTC",
                                             "Webcam", "Record", "SDI"}));
    // Rows of four: the fifth card starts the second row, the ninth the third.
    QApplication::processEvents();
    EXPECT_EQ(cards[1]->y(), cards[0]->y());
    EXPECT_GT(cards[4]->y(), cards[3]->y());
    EXPECT_EQ(cards[4]->x(), cards[0]->x());
    EXPECT_GT(cards[8]->y(), cards[4]->y());
  }
  common::labs::set_st2110(false);
}

TEST(OutputSetupWidget, EachFormShowsItsRows) {
  using F = form_msg::Flag;
  // Shown and hidden lists are both whole texts. An empty edit leaves the form as the destination
  // opens it.
  struct Case {
    const char* what;
    Destination destination;
    std::function<void(DialogRig&)> edit;
    QStringList shown;
    QStringList hidden;
  };
  // The cases also pin down what may stand in the place of the ADD buttons: a fresh stream lacks
  // its key, so it shows the sentence asking for one and neither button, while an SRT listener
  // needs no host and can be added straight away.
  const Case cases[] = {
      {"a fresh stream",
       Destination::Stream,
       {},
       {"☁ Stream", "‹ Back", "Service", "YouTube", "from the service's dashboard", "SHOW",
        "CANCEL", "Paste the stream key", "Bitrate"},
       {"Server URL", "ADD", "ADD & START"}},
      {"a custom server",
       Destination::Stream,
       [](DialogRig& r) { r.form(form_msg::Service{StreamService::Custom}); },
       {"Server URL", "rtmp://server/app", "optional (or include it in the URL)"},
       {"from the service's dashboard"}},
      {"SRT listener",
       Destination::Srt,
       [](DialogRig& r) {
         r.form(F{F::Listener, true});
       },
       {"LISTENER (they pull)", "Port", "Stream ID", "optional · 10–79 characters",
        "default (120 ms)", "ADD", "ADD & START"},
       {"Host"}},
      {"WebRTC with the port cleared",
       Destination::WebRtc,
       [](DialogRig& r) {
         // With the port emptied, the help still gives 8290 in its address, while a sentence asks
         // for a number.
         r.form(form_msg::Text{form_msg::Text::Port, ""});
       },
       {"WHEP SERVER (they watch)",
        "Guests play http://<this machine>:8290/whep/endpoint (a browser page, OBS, vMix). For a "
        "remote guest: their mix-minus bus as the audio below.",
        "Port: a number, e.g. 8290"},
       {"WHIP endpoint"}},
      {"record in ProRes",
       Destination::Record,
       [](DialogRig& r) { r.form(form_msg::Codec{records::Codec::ProRes}); },
       {"Codec", "ProRes 422",
        QString::fromStdString(std::string(codec_help(records::Codec::ProRes))), "BROWSE…",
        "~/Videos/show.mkv", "Choose where to record"},
       {"Bitrate"}},
      {"a screen",
       Destination::Screen,
       {},
       {"Monitor", "Window (not fullscreen)", "Picture", "ADD & OPEN"},
       {"Audio", "Resolution", "ADD & START"}},
      {"SMPTE 2110",
       Destination::St2110,
       {},
       {"Video", "239.10.1.2:5004 (empty: none)", "the system's route (e.g. enp1s0f0)"},
       {"Codec", "Bitrate"}},
      {"starting automatically",
       Destination::Ndi,
       [](DialogRig& r) {
         r.form(F{F::AutoStart, true});
       },
       {"Sender name", "Shows up on the network as MACHINE (name).", "AUTOMATICALLY",
        "Starts as soon as the production opens (also after a restart into another video "
        "format)."},
       {}},
  };
  for (const auto& c : cases) {
    // A new rig for each case, so nothing typed or chosen in one form carries over to the next.
    DialogRig r;
    r.form(form_msg::Destination{std::uint8_t(c.destination)});
    // Calling an empty std::function throws, so cases without an edit are passed over.
    if (c.edit) c.edit(r);
    for (const auto& t : c.shown) EXPECT_TRUE(r.shows(t)) << c.what << ": " << t.toStdString();
    for (const auto& t : c.hidden) EXPECT_FALSE(r.shows(t)) << c.what << ": " << t.toStdString();
  }
}

// Bad text in a field puts its sentence where ADD would be, and nothing can be saved.
TEST(OutputSetupWidget, BadInputShowsItsSentenceInsteadOfAdd) {
  using T = form_msg::Text;
  struct Case {
    Destination destination;
    T::Field field;
    const char* text;
    const char* sentence;
  };
  // Each text breaks one rule of its field: the passphrase has nine characters where ten are the
  // least, the sender is only spaces and counts as empty, and the video address has no port.
  const Case cases[] = {
      {Destination::Srt, T::Port, "9000x", "Port: a number, e.g. 9000"},
      {Destination::Srt, T::Passphrase, "123456789",
       "Passphrase: 10 to 79 characters (SRT's rule)"},
      {Destination::Srt, T::Latency, "-5", "Latency: milliseconds, e.g. 200"},
      {Destination::Srt, T::Host, "h/live",
       "Host: just the name or address (stream ID etc. go in their own fields)"},
      {Destination::Ndi, T::Sender, "  ", "Give the sender a name"},
      {Destination::Sdi, T::Device, "one", "Device: a number (0 = first card)"},
      {Destination::St2110, T::VideoAddr, "239.10.1.1",
       "Video: address:port, e.g. 239.10.1.1:5004"},
      {Destination::St2110, T::AudioAddr, "nowhere",
       "Audio: address:port, e.g. 239.10.1.2:5004 (or empty for none)"},
  };
  for (const auto& c : cases) {
    DialogRig r;
    r.form(form_msg::Destination{std::uint8_t(c.destination)});
    // A caller without a host has an error of its own, so the host is filled in to let the tested
    // field's sentence be the one on show. The Host case types its own text.
    if (c.destination == Destination::Srt && c.field != T::Host) r.form(T{T::Host, "h"});
    auto* edit = r.named<QLineEdit>(
        QString::fromStdString(std::string(c.field == T::Port         ? "Port"
                                           : c.field == T::Passphrase ? "Passphrase"
                                           : c.field == T::Latency    ? "Latency"
                                           : c.field == T::Host       ? "Host"
                                           : c.field == T::Sender     ? "Sender name"
                                           : c.field == T::Device     ? "Device"
                                           : c.field == T::VideoAddr  ? "Video"
                                                                      : "Audio")));
    ASSERT_TRUE(edit) << c.sentence;
    // Selecting first makes the typing replace a default value; otherwise the text would be added
    // to it.
    edit->selectAll();
    QTest::keyClicks(edit, c.text);
    EXPECT_TRUE(r.shows(c.sentence)) << c.sentence;
    EXPECT_FALSE(r.button("ADD")) << c.sentence;
    EXPECT_FALSE(r.button("ADD & START")) << c.sentence;
    // Return in a field is another way to save, so it must be refused as well as the buttons being
    // absent.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(r.app.outputs.empty()) << c.sentence;
  }
}

TEST(OutputSetupWidget, WorkedByTabSpaceAndEnterAloneEscCancels) {
  DialogRig r;
  // Without an active window no widget has the focus, and the key presses below would have no
  // target.
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.panel.get()));
  auto cards = r.dialog().cards();
  cards[0]->setFocus();
  // The focused widget is asked for again at each press, because every Tab moves it: three presses
  // lead from card 0 to card 3.
  for (int i = 0; i < 3; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), cards[3]) << "cards in reading order";
  QTest::keyClick(cards[3], Qt::Key_Space);
  ASSERT_EQ(r.app.outputs_panel.output_form.destination, Destination::Srt);
  // The form takes the keyboard at "‹ Back"; Tab walks on to the mode chips.
  auto* focus = QApplication::focusWidget();
  ASSERT_TRUE(focus);
  EXPECT_EQ(static_cast<QPushButton*>(focus)->text(), "‹ Back");
  // Presses Tab until a button with this text or a field with this accessible name has the focus.
  // It moves before it looks, and gives up with null after 40 presses, so a control that Tab can't
  // reach fails the test instead of hanging it.
  auto tab_to = [&](const QString& text) {
    for (int i = 0; i < 40; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      auto* f = QApplication::focusWidget();
      if (auto* b = qobject_cast<QPushButton*>(f); b && b->text() == text) return f;
      if (auto* e = qobject_cast<QLineEdit*>(f); e && e->accessibleName() == text) return f;
    }
    // The cast gives this return the same type as the others; a bare nullptr would make the
    // lambda's deduced types disagree.
    return static_cast<QWidget*>(nullptr);
  };
  auto* listener = tab_to("LISTENER (they pull)");
  ASSERT_TRUE(listener);
  QTest::keyClick(listener, Qt::Key_Space);
  EXPECT_TRUE(r.app.outputs_panel.output_form.listener);
  auto* name = tab_to("Name");
  ASSERT_TRUE(name);
  QTest::keyClicks(name, "Feed");
  EXPECT_EQ(r.app.outputs_panel.output_form.name, "Feed");
  // A listener needs no host, so with just a name the form is complete and ADD is there to be
  // reached.
  auto* add = tab_to("ADD");
  ASSERT_TRUE(add) << "ADD is reached by Tab";
  QTest::keyClick(add, Qt::Key_Return);
  EXPECT_FALSE(r.app.modal) << "ADD closes the dialog";
  ASSERT_EQ(r.app.outputs.size(), 1u);
  EXPECT_EQ(r.app.outputs[0].name, "Feed");
  EXPECT_TRUE(std::holds_alternative<records::output_kind::Srt>(r.app.outputs[0].config.kind));

  // Again, and Esc leaves without adding.
  r.app.update(msg::Router{router_msg::Add{}});
  // The message went straight to the app, and the rig only redraws for messages sent through post.
  r.panel->sync(r.app);
  r.dialog().cards()[0]->setFocus();
  // Return chooses a card as Space did above.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(r.app.outputs_panel.output_form.destination, Destination::Screen);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(r.app.modal);
  EXPECT_EQ(r.app.outputs.size(), 1u);
}

// Typing keeps the form's widgets (and the keyboard) where they are; a form that changes its
// rows makes them anew, with the typed text carried by the model.
TEST(OutputSetupWidget, TypingKeepsTheRowsANewShapeKeepsTheSharedOnes) {
  DialogRig r;
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.panel.get()));
  r.form(form_msg::Destination{std::uint8_t(Destination::Srt)});
  // A QPointer turns null when its widget is deleted, so it shows whether the row was kept or
  // replaced by a new one that looks the same.
  QPointer<QLineEdit> name = r.named<QLineEdit>("Name");
  QPointer<k::Button> cancel = r.button("CANCEL");
  ASSERT_TRUE(name && cancel);
  name->setFocus();
  QTest::keyClicks(name, "Feed");
  // Widgets dropped with deleteLater stay alive until their DeferredDelete event is handled.
  // Sending those events now makes a replaced row's pointer go null before it is checked;
  // otherwise the check could pass by accident.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(r.app.outputs_panel.output_form.name, "Feed");
  EXPECT_TRUE(name && cancel) << "four frames of typing made no new rows";
  EXPECT_EQ(r.named<QLineEdit>("Name"), name.data());
  EXPECT_EQ(QApplication::focusWidget(), name.data());
  EXPECT_EQ(name->text(), "Feed");
  ASSERT_TRUE(r.named<QLineEdit>("Host"));

  // The listener's form has other rows; the lines it shares keep their widgets.
  r.form(form_msg::Flag{form_msg::Flag::Listener, true});
  // Again flushes pending deletions, so the checks below see which rows outlived the change of
  // form.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(r.named<QLineEdit>("Host")) << "the caller's host line went";
  ASSERT_TRUE(name) << "the Name line was made again";
  EXPECT_EQ(r.named<QLineEdit>("Name"), name.data());
  EXPECT_EQ(QApplication::focusWidget(), name.data()) << "the field keeps the keyboard";
  EXPECT_EQ(name->text(), "Feed");
  EXPECT_TRUE(r.button("CANCEL"));
}

TEST(OutputSetupWidget, EditingARunningOutput) {
  DialogRig r;
  OutputEntry e;
  e.id = 7;
  e.name = "Stage";
  e.config.kind = records::output_kind::Screen{};
  e.window = engine::SourceCell::make(common::output_source::Program{});
  r.app.outputs.push_back(e);
  // The entry is reused and keeps its window, so Feed counts as running too. That is why its form
  // shows the note without a pipeline being started.
  e.id = 8;
  e.name = "Feed";
  e.config.kind = records::output_kind::Srt{"srt://:9000?mode=listener"};
  r.app.outputs.push_back(e);
  const QString note =
      "It's running: name and source change now; the rest applies the next time it starts.";
  // Edit takes the output's id, so 8 is Feed and 7 is Stage, whatever their places in the list. An
  // existing output has no chooser to go back to, and it is saved, not added.
  r.post(msg::Router{router_msg::Edit{8}});
  EXPECT_EQ(r.dialog().frame()->title()->text(), "Output · Feed");
  EXPECT_TRUE(r.shows(note));
  EXPECT_TRUE(r.shows("SAVE"));
  EXPECT_FALSE(r.shows("‹ Back"));
  EXPECT_FALSE(r.shows("ADD"));
  r.post(msg::Router{router_msg::Edit{7}});
  EXPECT_EQ(r.dialog().frame()->title()->text(), "Output · Stage");
  EXPECT_FALSE(r.shows(note)) << "no note for a screen";
}

// The timeline's markers dragged with the mouse: END to the far left gives one frame and the
// cut follows; a press on CUT's marker below the tick labels drags CUT.
TEST(StingerTimelineWidget, DragsTheMarkers) {
  testing::AppFixture f;
  std::vector<Message> sent;
  // Messages are collected but not applied, and the timeline is synced once. So it still has its
  // original length and cut when the second drag starts, whatever the first one sent.
  shell::StingerTimelineWidget timeline([&](Message m) { sent.push_back(std::move(m)); });
  // 500 pixels for a clip of 100 frames make 5 pixels a frame, which the positions below build on.
  timeline.resize(500, 54);
  timeline.show();
  take::StingerTimeline t;
  t.transition.frames = 50;
  t.transition.kind = common::transition_kind::Stinger{7, 20};
  t.fps = 25;
  t.clip_frames = 100;
  timeline.sync(t);
  // Gives the transition in the last message, or nothing if there is none or it is of another
  // kind, such as a scrub.
  auto sent_transition = [&]() -> std::optional<common::Transition> {
    if (sent.empty()) return std::nullopt;
    if (const auto* m = ui::get_if<msg::SetTransition>(&sent.back())) return m->transition;
    return std::nullopt;
  };
  // END sits at 50 / 100 × 500 = 250.
  QTest::mousePress(&timeline, Qt::LeftButton, {}, QPoint(252, 40));
  EXPECT_TRUE(sent.empty()) << "grabbing a marker sends nothing";
  // Beyond the left edge the length stops at one frame and not at zero. The cut has to lie inside
  // the transition, so it drops from 20 to 0.
  QTest::mouseMove(&timeline, QPoint(-40, 40));
  ASSERT_TRUE(sent_transition());
  EXPECT_EQ(sent_transition()->frames, 1u);
  EXPECT_EQ(std::get<common::transition_kind::Stinger>(sent_transition()->kind).cut, 0u);
  QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(-40, 40));
  // CUT sits at 20 / 100 × 500 = 100; above y 23 the press scrubs instead.
  sent.clear();
  QTest::mousePress(&timeline, Qt::LeftButton, {}, QPoint(104, 10));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(ui::holds_alternative<msg::Stinger>(sent[0])) << "a scrub";
  QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(104, 10));
  // Clears the scrub, so the next transition found can only come from the drag of CUT.
  sent.clear();
  QTest::mousePress(&timeline, Qt::LeftButton, {}, QPoint(104, 40));
  QTest::mouseMove(&timeline, QPoint(150, 40));
  ASSERT_TRUE(sent_transition());
  // 150 / 5 = 30: the marker goes to the pointer itself. Had it kept the 4 pixels between the
  // press at 104 and the line at 100, it would be at 146, or frame 29. The length stays at 50.
  EXPECT_EQ(std::get<common::transition_kind::Stinger>(sent_transition()->kind).cut, 30u);
  EXPECT_EQ(sent_transition()->frames, 50u);
  QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(150, 40));
}

// The stinger editor's "⏮" and "⏸" have no glyph in the house fonts: the buttons draw them, so
// neither paints the missing-glyph box that a character no font has gets.
TEST(StingerTransportWidget, RestartAndPauseAreDrawnNotMissingGlyphs) {
  auto picture = [](const QString& label) {
    std::unique_ptr<k::Button> b(k::button(label, false, widgets::BUTTON_IDLE, msg::Nothing{}, {}));
    // One size for every label, because images of different sizes compare as unequal whatever is
    // painted on them.
    b->resize(48, 28);
    return b->grab().toImage();
  };
  // A private-use character, which a font normally has no glyph for, gives the picture of the
  // missing-glyph box to compare with.
  const QImage missing = picture(QString::fromUcs4(U"\U000F0000"));
  const QImage restart = picture("⏮");
  const QImage pause = picture("⏸");
  EXPECT_NE(restart, missing);
  EXPECT_NE(pause, missing);
  // Keeps both labels from passing with one and the same drawing.
  EXPECT_NE(restart, pause);
  // The pause sign: two bars, so the middle row crosses the label colour twice.
  const int y = pause.height() / 2;
  int runs = 0;
  bool lit = false;
  for (int x = 0; x < pause.width(); ++x) {
    // The label is light on a dark button, so lightness above 200 counts as label. A bar is
    // counted where dark turns to light: dark, light, light, dark, light gives two, however wide
    // the bars are.
    const bool now = pause.pixelColor(x, y).lightness() > 200;
    if (now && !lit) ++runs;
    lit = now;
  }
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace qv::ui

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The platform is set just before this because QApplication reads it when it is constructed. The
  // last argument of 0 leaves a value already in the environment alone, so the tests can still be
  // run on a visible display.
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  // The faces are loaded once for the whole program, before any test measures or paints text.
  qv::ui::shell::kit::load_inter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
