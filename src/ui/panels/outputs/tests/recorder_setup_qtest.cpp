// The REC ALL set-up dialog and the bar's FOLDER under QTest (offscreen): opened from the bar's
// "⚙", what it shows and sends, the folder typed and opened, the keyboard walk; and the SDP line
// of an edited ST 2110 output.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <set>

#include "core/app.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/outputs/qt/output_setup_dialog.hpp"
#include "panels/outputs/qt/outputs_panel.hpp"
#include "panels/outputs/recorder_setup.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/platform/fs.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace k = shell::kit;

// The OUTPUTS tab and the dialog the modal layer shows for the set-up, posts applied at once.
struct SetupRig : testing::AppFixture {
  // The bar under test lives in tab and the set-up dialog in panel; both are synced from the same
  // app, so a click in one shows in the other.
  std::unique_ptr<shell::Panel> tab;
  std::unique_ptr<shell::Panel> panel;
  // Each target handed to the opener, in call order, so the folder test can read what would have
  // been opened.
  std::vector<std::string> opened;
  SetupRig() {
    // The empty braces are the success value of std::expected<void, std::string>, so the app takes
    // each open as done.
    app.services.opener = [this](const std::string& t) -> std::expected<void, std::string> {
      opened.push_back(t);
      return {};
    };
    engine->add_input("syn:bars");
    engine->add_input("syn:bars");
    // The delay is here to be left out: the dialog may offer the first two inputs but not this
    // one.
    engine->add_input("delay");
    engine->inputs()[0]->set_name("Camera 1");
    engine->inputs()[1]->set_name("Cam/2");
    // The settings hold chosen inputs by uid, not by name or position, so fixed uids let the tests
    // compare against literals.
    engine->inputs()[0]->set_uid("cam-1");
    engine->inputs()[1]->set_uid("cam-2");
    app.refresh();
    // Widgets post straight into send(), so a click has changed the app and re-synced the widgets
    // by the time mouseClick returns, and the next line can check the result.
    auto post = [this](Message m) { send(std::move(m)); };
    tab = shell::make_tab_panel(Tab::Outputs, post, nullptr);
    panel = shell::make_dialog(Modal::RecorderSetup, post, nullptr);
    tab->resize(1100, 500);
    tab->sync(app);
    tab->show();
  }
  // Applies the message, then whatever was queued, and only then syncs, so the widgets show the
  // state after both.
  void send(Message m) {
    app.update(std::move(m));
    for (auto& later : queue->take()) app.update(std::move(later));
    tab->sync(app);
    // Once DONE or Esc has cleared the modal, the dialog is no longer synced and keeps its last
    // contents.
    if (app.modal == Modal::RecorderSetup) panel->sync(app);
  }
  // Goes through the bar's real button, so the modal is set and the dialog synced before it is
  // shown. The window is activated because keyboard focus needs an active window; tests that type
  // also wait for that.
  void open() {
    auto& outputs = static_cast<shell::OutputsPanel&>(*tab);
    QTest::mouseClick(outputs.rec_setup_button(), Qt::LeftButton);
    panel->show();
    panel->activateWindow();
  }
  shell::OutputSetupDialog& dialog() { return static_cast<shell::OutputSetupDialog&>(*panel); }
  bool shows(const QString& t) { return dialog().texts().contains(t); }
  // Matches the whole text and skips hidden buttons, so nullptr also means "not offered now".
  // Visibility is asked relative to the panel, so the answer does not depend on the panel itself
  // being on screen.
  k::Button* button(const QString& text) {
    for (auto* b : panel->findChildren<k::Button*>())
      if (b->text() == text && b->isVisibleTo(panel.get())) return b;
    return nullptr;
  }
  // Finds a control by its accessible name, which also pins the names that assistive tools read.
  // As with button(), a hidden control counts as absent.
  template <typename T>
  T* named(const QString& name) {
    for (auto* wgt : panel->findChildren<T*>())
      if (wgt->accessibleName() == name && wgt->isVisibleTo(panel.get())) return wgt;
    return nullptr;
  }
  const records::RecorderSettings& settings() { return app.carried.recorder; }
};

TEST(RecorderSetupWidget, OpensFromTheBarAndEditsWhatARunRecords) {
  SetupRig r;
  r.open();
  ASSERT_EQ(r.app.modal, Modal::RecorderSetup);
  EXPECT_EQ(r.dialog().frame()->title()->text(), "REC ALL");
  for (const char* t : {"Folder", "PROGRAMME", "ALL INPUTS", "CHOSEN INPUTS", "Codec", "DONE"})
    EXPECT_TRUE(r.shows(t)) << t;
  // A new production records everything; the choice of inputs shows when it does not.
  r.app.carried.recorder.all_inputs = false;
  // The settings are changed behind the dialog's back, so an empty message follows to make send()
  // sync it.
  r.app.carried.recorder.inputs.clear();
  r.send(msg::Nothing{});
  EXPECT_TRUE(r.shows("1 Camera 1"));
  EXPECT_TRUE(r.shows("2 Cam/2"));
  EXPECT_FALSE(r.shows("3 Input 3")) << "the delay's own input is never recorded";
  // One file for the programme plus one for each chosen input: 1 + 0 = 1 here, and 1 + 1 = 2 once
  // Cam/2 is picked.
  EXPECT_TRUE(r.shows("1 files: programme + 0 inputs"));
  // Buttons are looked up by text at each use, so no button pointer is held across a sync.
  QTest::mouseClick(r.button("2 Cam/2"), Qt::LeftButton);
  EXPECT_EQ(r.settings().inputs, std::vector<std::string>{"cam-2"});
  EXPECT_TRUE(r.button("2 Cam/2")->selected());
  EXPECT_TRUE(r.shows("2 files: programme + 1 inputs"));
  // The chip is a toggle and the programme was on, so one click turns it off.
  QTest::mouseClick(r.button("PROGRAMME"), Qt::LeftButton);
  EXPECT_FALSE(r.settings().programme);
  QTest::mouseClick(r.button("ALL INPUTS"), Qt::LeftButton);
  EXPECT_TRUE(r.settings().all_inputs);
  EXPECT_FALSE(r.button("1 Camera 1")) << "with every input recorded there is no choice";
  // The bitrate is H.264's only.
  auto* codec = r.named<QComboBox>("Codec");
  ASSERT_TRUE(codec);
  ASSERT_TRUE(r.named<QComboBox>("Bitrate"));
  const int prores = codec->findText(
      QString::fromUtf8(std::string(records::display_name(records::Codec::ProRes)).c_str()));
  // findText gives -1 for a missing entry, which must not reach setCurrentIndex.
  ASSERT_GE(prores, 0);
  codec->setCurrentIndex(prores);
  // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the test emits
  // it to stand for the pick.
  emit codec->activated(prores);
  EXPECT_EQ(r.settings().codec, records::Codec::ProRes);
  EXPECT_FALSE(r.named<QComboBox>("Bitrate"));
  EXPECT_TRUE(
      r.shows(QString::fromUtf8(std::string(router::codec_help(records::Codec::ProRes)).c_str())));
  QTest::mouseClick(r.button("DONE"), Qt::LeftButton);
  EXPECT_FALSE(r.app.modal);
}

TEST(RecorderSetupWidget, BitrateLabels) {
  struct Case {
    std::uint32_t kbps;
    const char* label;
  };
  // The label is kbps / 1000 without trailing zeros: 8500 gives 8.5 and 1001 gives 1.001. Zero
  // shows the same label as 1000, so it never reads "0 Mb/s".
  for (auto c : {Case{0, "1 Mb/s"}, Case{1000, "1 Mb/s"}, Case{8000, "8 Mb/s"},
                 Case{8500, "8.5 Mb/s"}, Case{1001, "1.001 Mb/s"}})
    EXPECT_EQ(recorder_ui::kbps_label(c.kbps), c.label) << c.kbps;
  // A bitrate not in the list joins it, chosen.
  SetupRig r;
  // Both values are set before opening: the Bitrate box shows only for H.264, and the first sync
  // has to meet a rate that is not in the list.
  r.app.carried.recorder.codec = records::Codec::H264;
  r.app.carried.recorder.kbps = 8500;
  r.open();
  auto* bitrate = r.named<QComboBox>("Bitrate");
  ASSERT_TRUE(bitrate);
  EXPECT_EQ(bitrate->currentText(), "8.5 Mb/s");
  const int eight = bitrate->findText("8 Mb/s");
  ASSERT_GE(eight, 0);
  // The box still stands on 8.5 Mb/s when the signal goes out, so the stored 8000 comes from the
  // index the signal carries.
  emit bitrate->activated(eight);
  EXPECT_EQ(r.settings().kbps, 8000u);
}

// A folder typed with blanks keeps them while typed; FOLDER opens the run's folder, else the
// chosen one, else the default.
TEST(RecorderSetupWidget, TheFolderTypedAndOpened) {
  SetupRig r;
  // The blank inside the name must survive; trimming may touch only the ends of the typed text.
  const auto shows_dir = r.dir.path() / "my shows";
  std::filesystem::create_directories(shows_dir);
  r.open();
  // setFocus gives real keyboard focus only in an active window, so the typing waits for it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.panel.get()));
  auto* folder = r.named<QLineEdit>("Folder");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->placeholderText().toStdString(), platform::fs::videos_dir().string());
  folder->setFocus();
  // Each key is an edit of its own, followed by a sync. If the sync wrote the trimmed folder back
  // into the field, the last blank would vanish as it was typed.
  QTest::keyClicks(folder, QString::fromStdString(shows_dir.string() + " "));
  EXPECT_EQ(folder->text().toStdString(), shows_dir.string() + " ") << "the blank stays";
  EXPECT_EQ(r.settings().folder, shows_dir) << "the folder is stored trimmed";
  auto& outputs = static_cast<shell::OutputsPanel&>(*r.tab);
  QTest::mouseClick(outputs.folder_button(), Qt::LeftButton);
  ASSERT_EQ(r.opened.size(), 1u);
  EXPECT_EQ(r.opened[0], shows_dir.string());

  const auto run_dir = shows_dir / "Recording" / "2026-12-16 223000";
  std::filesystem::create_directories(run_dir);
  // The run is put straight into the state, so nothing has to record; the message after it syncs
  // the dialog to show its notice.
  r.app.outputs_panel.rec_run = recorder_ui::RecAllRun{run_dir, {}, r.clock};
  r.send(msg::Nothing{});
  QTest::mouseClick(outputs.folder_button(), Qt::LeftButton);
  ASSERT_EQ(r.opened.size(), 2u);
  EXPECT_EQ(r.opened[1], run_dir.string()) << "during a run, the run's own folder";
  EXPECT_TRUE(r.shows("Recording now: changes apply to the next run."));
  // The run has to go first, as its folder would win over both the chosen one and the default
  // below.
  r.app.outputs_panel.rec_run.reset();

  folder->clear();
  // clear() is not a user edit in Qt's terms (no textEdited), so a blank is typed after it.
  // Trimmed, it leaves nothing, and the setting becomes unset instead of an empty path.
  QTest::keyClicks(folder, " ");
  EXPECT_FALSE(r.settings().folder);
  EXPECT_EQ(recorder_ui::folder_to_open(r.app.outputs_panel, r.app.carried.recorder),
            platform::fs::videos_dir());
}

// Tab reaches every control in reading order, Space presses a chip, Esc closes.
TEST(RecorderSetupWidget, WorkedByTabSpaceAndEnterAlone) {
  SetupRig r;
  // With inputs to choose and H.264 as codec, the input chips and the Bitrate box are visible and
  // belong to the Tab order.
  r.app.carried.recorder.all_inputs = false;
  r.app.carried.recorder.codec = records::Codec::H264;
  r.open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.panel.get()));
  auto* folder = r.named<QLineEdit>("Folder");
  ASSERT_TRUE(folder);
  folder->setFocus();
  std::vector<QWidget*> order{folder};
  // Twelve presses plus the starting field give 13 stops, more than the ten compared below, so
  // order[i] stays in range; the extra stops are not checked.
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  std::vector<QWidget*> wanted{folder,
                               r.button("BROWSE…"),
                               r.button("PROGRAMME"),
                               r.button("ALL INPUTS"),
                               r.button("CHOSEN INPUTS"),
                               r.button("1 Camera 1"),
                               r.button("2 Cam/2"),
                               r.named<QComboBox>("Codec"),
                               r.named<QComboBox>("Bitrate"),
                               r.button("DONE")};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    // A null here means the control is hidden or its text has changed, which would otherwise look
    // like a wrong Tab order.
    ASSERT_TRUE(wanted[i]) << i;
    EXPECT_EQ(order[i], wanted[i]) << "stop " << i;
  }
  r.button("1 Camera 1")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(r.button("1 Camera 1"), Qt::Key_Space);
  EXPECT_EQ(r.settings().inputs, std::vector<std::string>{"cam-1"});
  r.button("DONE")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(r.button("DONE"), Qt::Key_Return);
  EXPECT_FALSE(r.app.modal);
  r.open();
  // The key goes to the text field, so this also shows that the field lets Escape through to the
  // dialog.
  QTest::keyClick(r.named<QLineEdit>("Folder"), Qt::Key_Escape);
  EXPECT_FALSE(r.app.modal);
}

// An edited ST 2110 output ends its destination section with the SDP line and COPY SDP.
TEST(OutputSetupSdp, AnEditedSt2110OutputOffersItsSdp) {
  testing::AppFixture f;
  f.app.api_http_port = 7890;
  OutputEntry e;
  e.id = 5;
  e.name = "Truck";
  e.config.kind = records::output_kind::St2110{"239.10.1.1:5004", "239.10.1.2:5004", {}};
  // push_back copies the entry, so the same variable is refilled for the SRT output that serves as
  // the counter-example.
  f.app.outputs.push_back(e);
  e.id = 6;
  e.name = "Feed";
  e.config.kind = records::output_kind::Srt{"srt://:9000?mode=listener"};
  f.app.outputs.push_back(e);
  // Opens the output for editing and builds the set-up view from the app, as the dialog would;
  // nullptr when that view has no SDP item.
  auto sdp_of = [&](std::uint64_t id) -> const router::SetupItem* {
    f.app.update(msg::Router{router::router_msg::Edit{id}});
    // Static because the returned pointer points into it. Each call replaces the view, so a
    // pointer from an earlier call must not be used after the next one.
    static router::SetupView view;
    view = router::add_output_view(router::setup_reads(f.app));
    for (const auto& i : view.items)
      if (i.kind == router::SetupItemKind::Sdp) return &i;
    return nullptr;
  };
  const auto* sdp = sdp_of(5);
  ASSERT_TRUE(sdp);
  EXPECT_EQ(sdp->text,
            "SDP: also http://<this machine>:7890/api/outputs/5/sdp (?essence=video|audio)");
  ASSERT_EQ(sdp->chips.size(), 1u);
  EXPECT_EQ(sdp->chips[0].text, "COPY SDP");
  // The chip's message carries the finished SDP text, so it can be checked before any widget is
  // involved.
  const auto* copy = ui::get_if<msg::CopyToClipboard>(&sdp->chips[0].message);
  ASSERT_TRUE(copy);
  // An SDP description starts with its version line, and its lines end in CRLF.
  EXPECT_TRUE(copy->text.starts_with("v=0\r\n")) << copy->text;
  EXPECT_NE(copy->text.find("239.10.1.1"), std::string::npos);
  EXPECT_NE(copy->text.find("239.10.1.2"), std::string::npos) << "both streams";
  EXPECT_FALSE(sdp_of(6)) << "only ST 2110 outputs have one";

  // The widget shows it and the chip posts the copy.
  std::vector<Message> posted;
  // Posts are only collected here, so the test can count them before applying one itself.
  auto panel = shell::make_dialog(
      Modal::OutputSetup, [&](Message m) { posted.push_back(std::move(m)); }, nullptr);
  // The check above left output 6 in the form, so output 5 is opened again before the sync.
  sdp_of(5);
  panel->sync(f.app);
  k::Button* chip = nullptr;
  // This panel is never shown, so the search goes by text alone.
  for (auto* b : panel->findChildren<k::Button*>())
    if (b->text() == "COPY SDP") chip = b;
  ASSERT_TRUE(chip);
  QTest::mouseClick(chip, Qt::LeftButton);
  ASSERT_EQ(posted.size(), 1u);
  f.app.update(std::move(posted[0]));
  // The app does not touch the clipboard itself; it leaves a command for the shell, which is what
  // is checked.
  ASSERT_FALSE(f.app.shell_commands.empty());
  const auto* cmd = std::get_if<shell_command::CopyToClipboard>(&f.app.shell_commands.back());
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd->text.starts_with("v=0\r\n"));
}

}  // namespace
}  // namespace qv::ui
