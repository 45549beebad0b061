// Pictures of the OUTPUTS tab and the output set-up dialog on a real X server (run under
// xvfb-run by ctest), written to the build's ui-shots folder and checked: their size, and the
// colours of the parts an operator reads first.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QTest>
#include <cstdlib>
#include <thread>

#include "core/app.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/outputs/qt/output_setup_dialog.hpp"
#include "panels/outputs/qt/outputs_panel.hpp"
#include "panels/outputs/recorder_setup.hpp"
#include "panels/take/qt/stinger_editor_widget.hpp"
#include "panels/take/qt/take_editor_dialog.hpp"
#include "panels/take/take.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/outputs/test_host.hpp"
#include "qv/test_support/require.hpp"
#include "support/colour_near.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace k = shell::kit;
namespace ok = records::output_kind;
using namespace router;

// Events are processed first so that pending layout and paint work is in the picture. A failed
// save is only an EXPECT: the image is still returned, and the colour checks run on it.
QImage shoot(QWidget* widget, const QString& name) {
  QApplication::processEvents();
  const QImage image = widget->grab().toImage();
  QDir().mkpath(QV_UI_SHOTS);
  EXPECT_TRUE(image.save(QString(QV_UI_SHOTS) + "/" + name)) << name.toStdString();
  return image;
}

// The point is in the control's own logical pixels, while a grabbed image holds device pixels,
// hence the scaling. For a control at (100, 50) in the root, p = (10, 2) maps to (110, 52), and at
// a ratio of 2 the pixel read is (220, 104). The image must be a grab of that same root, and the
// root must contain the control.
QColor at(const QImage& image, QWidget* root, QWidget* control, QPoint p) {
  const QPoint c = control->mapTo(root, p);
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(QPoint(int(c.x() * ratio), int(c.y() * ratio)));
}

// Tab and dialog share the fixture's app. Both are members of the derived struct, so they are
// destroyed before the app that their callback updates.
struct Rig : testing::AppFixture {
  std::unique_ptr<shell::Panel> panel;
  std::unique_ptr<shell::Panel> dialog;
  Rig() {
    app.services.output_host = std::make_shared<outputs::TestPatternHost>(
        common::VideoFormat{320, 180, {25, 1}, false, std::nullopt});
    // The callback reads panel and dialog when it runs, so it can be written before they exist,
    // but both must be set by the first message. The dialog is synced only while its modal is
    // open, because a message may just have closed it.
    auto post = [this](Message m) {
      app.update(std::move(m));
      panel->sync(app);
      if (app.modal == Modal::OutputSetup) dialog->sync(app);
    };
    panel = shell::make_tab_panel(Tab::Outputs, post, nullptr);
    dialog = shell::make_dialog(Modal::OutputSetup, post, nullptr);
  }
  // Puts the entry straight into the model under a fresh id, without the dialog or a message, so a
  // card appears only at the next sync.
  void add(std::string name, records::OutputKind kind) {
    OutputEntry e;
    e.id = ++app.next_output_id;
    e.name = std::move(name);
    e.config.kind = std::move(kind);
    app.outputs.push_back(std::move(e));
  }
};

TEST(OutputsShots, OnAnXServer) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under xvfb-run";
  if (!k::load_inter()) QV_MISSING(Fonts) << "the Inter faces are not in the program";
  Rig r;
  r.engine->add_input("syn:bars");
  r.engine->add_input("syn:bars");
  r.engine->add_input("syn:bars");
  // The inputs were added to the engine, and app.inputs[1] is read below to route the third
  // output, so the refresh has to come between the two.
  r.app.refresh();
  r.add("Stage", ok::Screen{});
  r.add("Archive", ok::Record{(r.dir.path() / "archive.mkv").string()});
  r.add("Feed", ok::Srt{"srt://192.168.1.20:9000?latency=200"});
  r.app.outputs[0].was_on_air = true;
  r.app.outputs[2].auto_start = true;
  r.app.outputs[2].config.source = common::output_source::Input{r.app.inputs[1].shared->id()};
  r.panel->resize(1180, 420);
  r.panel->show();
  r.panel->sync(r.app);
  auto& panel = static_cast<shell::OutputsPanel&>(*r.panel);
  // A real click on the Archive card: it goes through the rig's callback, which updates the app
  // and redraws the cards. The assertion after it stops the test before the loop would read a
  // pipeline that isn't there.
  QTest::mouseClick(panel.cards()[1]->run(), Qt::LeftButton);
  ASSERT_TRUE(r.app.outputs[1].pipeline) << r.app.outputs[1].error.value_or("");
  // One deadline serves both waits of this test: the one for frames here and the one for the
  // finishing file at the end.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // At the host's 25 frames a second, 25 frames are about one second of recording. Running out of
  // time just ends the loop; the checks after it decide the result. qWait keeps Qt's events
  // running meanwhile.
  while (r.app.outputs[1].pipeline->counters().frames < 25 &&
         std::chrono::steady_clock::now() < limit)
    QTest::qWait(20);
  // No message was posted while waiting, so nothing has redrawn the cards since the click.
  r.panel->sync(r.app);
  ASSERT_EQ(panel.cards()[1]->state()->text(), "● ON AIR");
  auto shot = shoot(r.panel.get(), "outputs-panel.png");
  EXPECT_EQ(shot.width(), 1180 * shot.devicePixelRatio());
  const auto* on = panel.cards()[1];
  // Row 0 at half the width lies on the card's top border, clear of the rounded corners and the
  // text.
  const QColor border = at(shot, r.panel.get(), panel.cards()[1], {on->width() / 2, 0});
  // A ratio rather than an exact colour, so a shade of red still passes: red 200 with green 40
  // does, since 200 > 80, while a grey with equal parts can't.
  EXPECT_GT(border.red(), 2 * border.green()) << "the on-air card's border is red";
  const QColor idle = at(shot, r.panel.get(), panel.cards()[2], {on->width() / 2, 0});
  EXPECT_LT(std::abs(idle.red() - idle.blue()), 20) << "an idle card's border is grey";
  // The second click stops the recording. Its file may still be finishing in the background, which
  // the loop at the end waits for.
  QTest::mouseClick(panel.cards()[1]->run(), Qt::LeftButton);

  // The chooser, then an SRT caller's form.
  r.app.update(msg::Router{router_msg::Add{}});
  r.dialog->show();
  // The Add message went directly to the app and not through the rig's callback, so the dialog has
  // to be synced by hand.
  r.dialog->sync(r.app);
  auto chooser = shoot(r.dialog.get(), "outputs-chooser.png");
  EXPECT_EQ(chooser.width(), 680 * chooser.devicePixelRatio());
  auto& setup = static_cast<shell::OutputSetupDialog&>(*r.dialog);
  EXPECT_EQ(setup.cards().size(), 9u);
  // Index 3 is the SRT card: the chooser's order begins Screen, NDI, OMT, SRT.
  QTest::mouseClick(setup.cards()[3], Qt::LeftButton);
  using T = form_msg::Text;
  for (auto [f, t] : {std::pair{T::Name, "Decoder"}, std::pair{T::Host, "192.168.1.20"},
                      std::pair{T::StreamId, "publish:show"}, std::pair{T::Latency, "200"}})
    r.app.update(msg::Router{router_msg::Form{T{f, t}}});
  r.dialog->sync(r.app);
  k::Button* start = nullptr;
  // findChildren also returns hidden buttons, so visibility is checked as well as the label. With
  // no match, start stays null and the assertion ends the test before it is used.
  for (auto* b : r.dialog->findChildren<k::Button*>())
    if (b->text() == "ADD & START" && b->isVisible()) start = b;
  ASSERT_TRUE(start);
  // The form is taller than the chooser: as the overlay does, the dialog takes the height it asks
  // for, and the operator scrolls to its buttons.
  r.dialog->resize(r.dialog->width(), r.dialog->minimumSizeHint().height());
  QApplication::processEvents();
  // The events processed just before give the resized dialog its new layout; scrolling against the
  // old one could leave the button outside the picture, and the colour would be read from
  // something else.
  for (auto* scroll : r.dialog->findChildren<QScrollArea*>()) scroll->ensureWidgetVisible(start);
  auto srt = shoot(r.dialog.get(), "outputs-srt.png");
  EXPECT_EQ(srt.width(), 680 * srt.devicePixelRatio());
  EXPECT_GT(srt.height(), chooser.height() / 2);
  EXPECT_TRUE(testing::near(at(srt, r.dialog.get(), start, {start->width() / 2, 2}), widgets::RED))
      << "ADD & START is red and selected";
  // The finishing count reaches zero once the stopped recording's file is done. Waiting for it
  // keeps that work from running on while the rig is torn down.
  while (r.app.outputs_panel.finishing->load() != 0 && std::chrono::steady_clock::now() < limit)
    QTest::qWait(20);
}

// The stinger editor on a real 3 s clip made by gst-launch-1.0, opened by its worker.
TEST(OutputsShots, StingerEditor) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under xvfb-run";
  if (!k::load_inter()) QV_MISSING(Fonts) << "the Inter faces are not in the program";
  testing::AppFixture f;
  const auto clip = f.dir.path() / "sting.mp4";
  const auto line = fmt::format(
      "gst-launch-1.0 -q videotestsrc num-buffers=75 pattern=ball ! "
      "video/x-raw,width=320,height=180,framerate=25/1 ! x264enc bframes=0 key-int-max=5 ! "
      "mp4mux ! filesink location='{}'",
      clip.string());
  // The command must exit with 0, so a missing tool or plugin ends the test here with the full
  // line printed. 75 buffers at 25 frames a second make the 3.00 s that the texts below expect.
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
  // The show runs at the clip's own rate, so one clip frame is one show frame and the frame counts
  // below need no conversion.
  f.app.show_settings.format.rate = {25, 1};
  f.engine->add_input("stinger:" + clip.string());
  f.app.refresh();
  f.app.update(msg::EditTakeButton{0});
  f.app.update(msg::TransitionStyle{take::kStingerStyle});
  ASSERT_TRUE(f.app.take_panel.stinger);
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // The worker's results arrive as messages in the fixture's queue, and no window loop drains it
  // here, so the test does. Length and first frame are both awaited, as either may come first.
  while (!(f.app.take_panel.stinger->clip_length && f.app.take_panel.stinger->frame) &&
         std::chrono::steady_clock::now() < limit) {
    for (auto& m : f.queue->take()) f.app.update(std::move(m));
    QTest::qWait(5);
  }
  ASSERT_TRUE(f.app.take_panel.stinger->frame);
  // Reads the button's transition afresh at each call and returns a copy. It needs an open button
  // edit whose action is a transition; std::get throws for another kind.
  auto edited = [&] {
    return std::get<records::take_action::Transition>(f.app.take_panel.button_edit->action)
        .transition;
  };
  // A scrub to frame 30, as the timeline's press would send.
  f.app.update(msg::Stinger{stinger_msg::Seek{30}});
  // Frame 30 at 25 frames a second is 1.20 s. The 1.1 s threshold accepts a position reported
  // slightly early, yet can't be met by the start of the clip. The deadline is the one set before
  // the first wait.
  while (std::chrono::steady_clock::now() < limit) {
    for (auto& m : f.queue->take()) f.app.update(std::move(m));
    if (f.app.take_panel.stinger->position > 1.1f) break;
    QTest::qWait(5);
  }
  QWidget host;
  host.setStyleSheet("background:#18181c;");
  host.resize(520, 480);
  // The host is the parent and deletes the editor, and being declared after the fixture it goes
  // first. Messages update the app without a redraw, so the editor shows what the one sync below
  // gives it.
  auto* editor =
      new shell::StingerEditorWidget([&](Message m) { f.app.update(std::move(m)); }, &host);
  editor->setGeometry(20, 20, 480, 440);
  host.show();
  editor->sync(f.app.take_panel, show::house_format(f.app).rate, edited());
  // 30 / 25 = 1.20 s and 75 / 25 = 3.00 s. In the summary, the cut at 37 is half of 75 in whole
  // frames, and 37 / 25 = 1.48 s.
  EXPECT_EQ(editor->position()->text(), "30 f · 1.20 s / 75 f · 3.00 s");
  EXPECT_EQ(editor->summary()->text(),
            "Cut: frame 37 f · 1.48 s  ·  Length: 75 f · 3.00 s  ·  Clip: 75 f · 3.00 s");
  // The transition's length of 75 frames equals the clip's, which is what marks the whole-clip
  // button.
  EXPECT_TRUE(editor->whole_clip()->selected());
  auto shot = shoot(&host, "take-stinger.png");
  EXPECT_GE(shot.width(), 520);
  // The clip's black background covers the checkerboard (whose squares are grey).
  const QColor corner = at(shot, &host, editor->preview(), {8, 8});
  EXPECT_LT(corner.value(), 40) << "the clip's frame is painted over the checkerboard";

  // The whole take-button editor as the modal layer shows it, hosting the clip editor.
  auto dialog = shell::make_dialog(
      Modal::TakeEditor, [&](Message m) { f.app.update(std::move(m)); }, nullptr);
  ASSERT_TRUE(dialog);
  // The edit begun by EditTakeButton{0} is still open, so the dialog shows the same button, with
  // the stinger and frame already loaded above.
  f.app.update(msg::SetTakeButtonLabel{"Logo"});
  dialog->show();
  dialog->sync(f.app);
  // The size hint is taken after the sync, once the dialog has its contents to measure.
  dialog->resize(dialog->sizeHint());
  auto& take_editor = static_cast<shell::TakeEditorDialog&>(*dialog);
  EXPECT_EQ(take_editor.clips()->currentText(),
            QString::fromStdString(f.app.inputs[0].shared->name()));
  EXPECT_TRUE(take_editor.stinger()->isVisible());
  auto whole = shoot(dialog.get(), "take-editor.png");
  EXPECT_EQ(whole.width(), 600 * whole.devicePixelRatio());
  auto* save = take_editor.save();
  EXPECT_TRUE(testing::near(at(whole, dialog.get(), save, {save->width() / 2, 2}), widgets::GREEN))
      << "SAVE is green and selected";
  const QColor picture = at(whole, dialog.get(), take_editor.stinger()->preview(), {8, 8});
  EXPECT_LT(picture.value(), 40) << "the clip's frame shows inside the dialog";
  // The modal is cleared directly and not by a message, so the clip editor's state is brought into
  // line by hand while the fixture is still alive.
  f.app.modal.reset();
  take::sync_stinger_editor(f.app.take_panel, f.app.panel_context());
}

// The REC ALL set-up with three inputs, one of them chosen.
TEST(OutputsShots, RecorderSetup) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under xvfb-run";
  if (!k::load_inter()) QV_MISSING(Fonts) << "the Inter faces are not in the program";
  testing::AppFixture f;
  for (const char* name : {"Camera 1", "Camera 2", "Slides"}) {
    f.engine->add_input("syn:bars");
    // back() is the input added on the line before, so the names land in the order of the list.
    f.engine->inputs().back()->set_name(name);
  }
  f.app.refresh();
  f.app.production_path = (f.dir.path() / "Morning Show.tzlproj").string();
  f.app.carried.recorder.all_inputs = false;
  // With all_inputs off, this list decides what is recorded. It holds uids, not positions: index 1
  // is Camera 2, whose chip reads \"2 Camera 2\" because chips count from one.
  f.app.carried.recorder.inputs = {f.app.inputs[1].shared->uid()};
  f.app.carried.recorder.folder = "/srv/recordings";
  auto dialog = shell::make_dialog(
      Modal::RecorderSetup, [&](Message m) { f.app.update(std::move(m)); }, nullptr);
  ASSERT_TRUE(dialog);
  f.app.update(msg::OpenModal{Modal::RecorderSetup, 0});
  dialog->show();
  dialog->sync(f.app);
  dialog->resize(dialog->sizeHint());
  auto shot = shoot(dialog.get(), "recorder-setup.png");
  EXPECT_EQ(shot.width(), 680 * shot.devicePixelRatio());
  k::Button* chosen = nullptr;
  k::Button* other = nullptr;
  // The chips are found by their full label. Both must exist, since the colour checks below read
  // their widths and positions.
  for (auto* b : dialog->findChildren<k::Button*>()) {
    if (b->text() == "2 Camera 2") chosen = b;
    if (b->text() == "1 Camera 1") other = b;
  }
  ASSERT_TRUE(chosen && other);
  EXPECT_TRUE(
      testing::near(at(shot, dialog.get(), chosen, {chosen->width() / 2, 2}), widgets::BLUE))
      << "a chosen input's chip is blue";
  // The counterpart to the check above: a dialog that painted every chip blue would pass that one
  // and fail here.
  EXPECT_FALSE(testing::near(at(shot, dialog.get(), other, {other->width() / 2, 2}), widgets::BLUE))
      << "an input left out is not";
}

}  // namespace
}  // namespace qv::ui

// The program has its own main because widgets need a QApplication before any test makes one. No
// platform is chosen here; each test asserts that it runs on xcb. The palette is set before the
// first widget, so they all start from the house colours.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
