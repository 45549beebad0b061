// The audio processing editor: its model over a hand-made mixer copy, its dialog's controls
// (offscreen), and two quick edits of different controls reaching a running mixer. Its picture
// is written when QV_UI_SHOTS names a folder (run under xvfb-run).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "core/app.hpp"
#include "panels/audio/fx_ui.hpp"
#include "panels/audio/qt/fx_dialog.hpp"
#include "panels/kit/qt/slider_row_widget.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/fake_engine.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using fx_msg::Field;
using fx_msg::Set;
using fx_msg::Target;

// Finds the chain in a strip's command or the master's, and gives null for any other command. The
// pointer leads into the command, so it lasts as long as that does.
const common::Dsp* sent_chain(const common::Command& c) {
  const auto* a = std::get_if<common::command::Audio>(&c);
  if (!a || !a->command) return nullptr;
  if (const auto* d = std::get_if<common::audio_command::Dsp>(a->command.get())) return &d->dsp;
  if (const auto* d = std::get_if<common::audio_command::MasterDsp>(a->command.get()))
    return &d->dsp;
  return nullptr;
}

// The editor as the dialog builds it from the App.
fx_ui::Editor editor(const App& app, const Target& target) {
  return fx_ui::view(app.inputs, app.mixer, app.engine.get(), target);
}

// The fake engine records commands without running a mixer, so the mixer copy is made by hand and
// holds one strip for the one input.
class FxModel : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)f.engine->add_input("syn:bars");
    f.refresh_inputs();
    id = f.app.inputs[0].shared->id();
    f.app.mixer.emplace();
    auto& s = f.app.mixer->strips.emplace_back();
    s.id = id;
    s.name = f.app.inputs[0].shared->name();
  }
  common::Dsp& chain() { return f.app.mixer->strips[0].settings.dsp; }
  // What the editor sent last, applied to the copy as the mixer would.
  const common::Dsp& last_sent() {
    // Searched from the newest back, since commands that carry no chain may lie in between.
    for (auto it = f.engine->commands.rbegin(); it != f.engine->commands.rend(); ++it)
      if (const auto* d = sent_chain(*it)) return *d;
    ADD_FAILURE() << "no chain sent";
    // Static, so the reference returned after a failure still points at something.
    static const common::Dsp none;
    return none;
  }
  // Sends one change for the strip and then plays the mixer's part by storing the sent chain in
  // the copy, so that the next view or edit starts from it.
  void edit(Field field, float value, std::size_t band = 0) {
    f.app.update(msg::Fx{Set{{false, id}, field, value, band}});
    chain() = last_sent();
  }
  testing::AppFixture f;
  std::uint64_t id = 0;
};

TEST_F(FxModel, TitlesReadoutsAndTheReductionColour) {
  EXPECT_EQ(editor(f.app, {true, 0}).title, "FX · Master");
  // No input has id 42, so the title falls back to the number.
  EXPECT_EQ(editor(f.app, {false, 42}).title, "FX · #42");
  EXPECT_EQ(editor(f.app, {false, id}).title, "FX · " + f.app.inputs[0].shared->name());
  struct Readout {
    float hz;
    const char* text;
  };
  // The unit is chosen before rounding: 999.6 is below 1000 and stays in Hz, though it then rounds
  // to 1000.
  for (auto c : {Readout{800, "800 Hz"}, Readout{1500, "1.5 kHz"}, Readout{999.6f, "1000 Hz"},
                 Readout{16000, "16.0 kHz"}})
    EXPECT_EQ(fx_ui::frequency_text(c.hz), c.text) << c.hz;
  EXPECT_FLOAT_EQ(fx_ui::cut_filter_frequency(0), 20);
  // Positions run from 0 to 1 for 20 Hz to 20 kHz. The top is compared with a tolerance, as the
  // computed value need not be exact.
  EXPECT_NEAR(fx_ui::cut_filter_frequency(1), 20000, 0.05);
  EXPECT_FLOAT_EQ(fx_ui::cut_filter_position(10), 0) << "below 20 Hz is drawn at the start";

  // 0.5 dB is the last value in the plain caption colour; 0.6 below already turns amber.
  f.app.mixer->strips[0].gr_db = 0.5f;
  auto v = editor(f.app, {false, id});
  EXPECT_EQ(v.reduction, "Gain reduction 0.5 dB");
  EXPECT_EQ(v.reduction_colour, widgets::CAPTION_TEXT);
  f.app.mixer->strips[0].gr_db = 0.6f;
  EXPECT_EQ(editor(f.app, {false, id}).reduction_colour, widgets::AMBER);
  // The master has its own reduction, separate from the strip's 0.6 dB.
  f.app.mixer->master_gr_db = 3;
  EXPECT_EQ(editor(f.app, {true, 0}).reduction, "Gain reduction 3.0 dB");

  // A stored value past a slider's range is shown as stored: the widget draws it clamped.
  chain().eq[1].gain_db = 30;
  chain().comp.ratio = 4;
  v = editor(f.app, {false, id});
  EXPECT_EQ(v.bands[1].gain.readout, "+30.0 dB");
  // Stage 1 is the compressor and its slider 1 the ratio.
  EXPECT_EQ(v.stages[1].sliders[1].readout, "4.0:1");
  EXPECT_EQ(v.bands[0].q.readout, "Q 0.70");
  EXPECT_EQ(v.stages[2].note, "1.5 ms look-ahead: nothing gets past the ceiling.");
}

// A cut filter is an optional frequency: no value means off. Turning it off therefore forgets the
// frequency, and turning it on again starts from the filter's fixed one.
TEST_F(FxModel, CutFiltersStartAtTheirOwnFrequency) {
  edit(Field::HighCutOn, 1);
  EXPECT_EQ(chain().lpf, 16000.0f) << "the high cut turned on starts at 16 kHz";
  edit(Field::HighCutFreq, 5000);
  EXPECT_EQ(editor(f.app, {false, id}).high.readout, "5.0 kHz");
  edit(Field::HighCutOn, 0);
  EXPECT_FALSE(chain().lpf);
  EXPECT_EQ(editor(f.app, {false, id}).high.readout, "off");
  // While off, the slider rests where the filter would start and not at the 5 kHz set before.
  EXPECT_FLOAT_EQ(editor(f.app, {false, id}).high.position, fx_ui::cut_filter_position(16000));
  edit(Field::HighCutOn, 1);
  EXPECT_EQ(chain().lpf, 16000.0f) << "not the frequency set before";
  edit(Field::LowCutFreq, 150);
  // Comparing the optional with a number also proves it holds one, so the filter is on.
  EXPECT_EQ(chain().hpf, 150.0f) << "moving the low cut's slider turns it on there";
  EXPECT_EQ(editor(f.app, {false, id}).low.readout, "150 Hz");
}

// The whole chain is compared after each edit, so a control that also touches another field fails
// its case.
TEST_F(FxModel, EachControlChangesItsOneField) {
  struct Case {
    Field field;
    float value;
    std::size_t band;
    std::function<void(common::Dsp&)> expect;
  };
  // The cases run on the same chain and their changes add up. The band past the fourth passes
  // either with an unchanged chain sent or with nothing sent, because last_sent() then finds the
  // chain of the case before.
  const std::vector<Case> cases = {
      {Field::BandFreq, 800, 2, [](auto& d) { d.eq[2].freq = 800; }},
      {Field::BandOn, 1, 2, [](auto& d) { d.eq[2].on = true; }},
      {Field::BandKind, 2, 0, [](auto& d) { d.eq[0].kind = common::BandKind::HighShelf; }},
      {Field::BandGain, -4.5f, 3, [](auto& d) { d.eq[3].gain_db = -4.5f; }},
      {Field::BandQ, 2.5f, 1, [](auto& d) { d.eq[1].q = 2.5f; }},
      {Field::BandGain, 6, 7, [](auto&) {}},  // a band past the fourth changes nothing
      {Field::GateOn, 1, 0, [](auto& d) { d.gate.on = true; }},
      {Field::GateHold, 200, 0, [](auto& d) { d.gate.hold_ms = 200; }},
      {Field::CompRatio, 4.5f, 0, [](auto& d) { d.comp.ratio = 4.5f; }},
      {Field::CompMakeup, 3, 0, [](auto& d) { d.comp.makeup_db = 3; }},
      {Field::LimiterCeiling, -3, 0, [](auto& d) { d.limiter.ceiling_db = -3; }},
  };
  for (const auto& c : cases) {
    // Copied before the edit, which overwrites the strip's chain.
    common::Dsp expected = chain();
    c.expect(expected);
    edit(c.field, c.value, c.band);
    EXPECT_EQ(chain(), expected) << int(c.field) << " band " << c.band;
  }

  // RESET ALL on a chain with everything on restores every default.
  chain().hpf = 100;
  chain().lpf = 9000;
  // Values unlike the defaults in the whole band, so a field the reset misses shows up.
  for (auto& b : chain().eq) b = {true, common::BandKind::Peak, 1234, 5, 3};
  chain().comp.on = chain().limiter.on = true;
  f.app.update(msg::Fx{fx_msg::Reset{{false, id}}});
  const auto& reset = last_sent();
  EXPECT_EQ(reset, fx_ui::default_chain());
  EXPECT_FALSE(reset.is_active());
  // Some defaults are written out as numbers, because comparing with default_chain() alone would
  // not notice a change in that function.
  EXPECT_EQ(reset.eq[0].freq, 120);
  EXPECT_EQ(reset.eq[3].kind, common::BandKind::HighShelf);
  EXPECT_EQ(reset.gate.threshold_db, -50);
  EXPECT_EQ(reset.comp.knee_db, 6);
  EXPECT_EQ(reset.limiter.release_ms, 60);

  // An input the mixer has no strip for edits the default chain; the master its own.
  f.app.update(msg::Fx{Set{{false, 99}, Field::GateOn, 1, 0}});
  // Nothing is stored for input 99, so the edit is built on the defaults and not on the chain of
  // the strip that exists.
  auto expected = fx_ui::default_chain();
  expected.gate.on = true;
  EXPECT_EQ(last_sent(), expected);
  const auto* a = std::get_if<common::command::Audio>(&f.engine->commands.back());
  ASSERT_TRUE(a);
  // The command still names the input asked for, even though it has no strip.
  EXPECT_EQ(std::get<common::audio_command::Dsp>(*a->command).input, 99u);
  // Already on before the limiter edit: the sent master chain must keep it, since a command
  // replaces the whole chain.
  f.app.mixer->master_dsp.comp.on = true;
  f.app.update(msg::Fx{Set{{true, 0}, Field::LimiterOn, 1, 0}});
  a = std::get_if<common::command::Audio>(&f.engine->commands.back());
  ASSERT_TRUE(a && std::holds_alternative<common::audio_command::MasterDsp>(*a->command));
  EXPECT_TRUE(last_sent().comp.on && last_sent().limiter.on);
}

// Adds the real dialog over the model fixture. Its messages are collected and not applied, so what
// it shows changes only when a test changes the copy and syncs.
class FxWidget : public FxModel {
 protected:
  void SetUp() override {
    FxModel::SetUp();
    // The open modal is how the app knows which strip is being edited, so it comes before the
    // first sync.
    f.app.update(msg::OpenModal{Modal::StripFx, id});
    dialog = std::make_unique<shell::FxDialog>([this](Message m) { posted.push_back(m); });
    dialog->resize(fx_ui::kWidth, fx_ui::kMaxHeight);
    dialog->show();
    dialog->sync(f.app);
  }
  // Picks out the field edits and passes over other messages, so tests can count edits alone.
  std::vector<Set> sets() {
    std::vector<Set> out;
    for (const auto& m : posted)
      if (const auto* fx = ui::get_if<msg::Fx>(&m))
        if (const auto* s = std::get_if<Set>(&fx->msg)) out.push_back(*s);
    return out;
  }
  std::unique_ptr<shell::FxDialog> dialog;
  std::vector<Message> posted;
};

TEST_F(FxWidget, ControlsShowTheChainAndPostTheirField) {
  chain().hpf = 800;
  chain().eq[1].freq = 1500;
  chain().eq[1].on = true;
  f.app.mixer->strips[0].gr_db = 0.6f;
  dialog->sync(f.app);
  EXPECT_EQ(dialog->frame()->title()->text().toStdString(),
            "FX · " + f.app.inputs[0].shared->name());
  EXPECT_EQ(dialog->low().readout->text(), "800 Hz");
  EXPECT_TRUE(dialog->low().toggle->selected());
  EXPECT_EQ(dialog->high().readout->text(), "off");
  // The slider counts in thousandths of the position. The filter is off, so it stands at the 16
  // kHz start.
  EXPECT_EQ(dialog->high().slider->value(), std::lround(fx_ui::cut_filter_position(16000) * 1000));
  EXPECT_EQ(dialog->band(1).freq_readout->text(), "1.5 kHz");
  EXPECT_EQ(dialog->band(1).toggle->text(), "ON");
  EXPECT_EQ(dialog->band(0).kind->currentText(), "Low shelf");
  EXPECT_EQ(dialog->reduction()->text(), "Gain reduction 0.6 dB");
  EXPECT_EQ(dialog->reduction()->palette().color(QPalette::WindowText),
            shell::kit::qcolor(widgets::AMBER));
  // Filling the controls from the chain must not look like an edit, or each sync would send
  // commands.
  EXPECT_TRUE(posted.empty()) << "showing the chain sends nothing";

  // Each toggle asks for the opposite of what it shows: the high cut is off and sends 1, the low
  // cut stands at 800 Hz and sends 0.
  QTest::mouseClick(dialog->high().toggle, Qt::LeftButton);
  QTest::mouseClick(dialog->low().toggle, Qt::LeftButton);
  QTest::mouseClick(dialog->stage(2).toggle, Qt::LeftButton);
  // Raised by hand, as Qt emits it for a user's pick and not for a change made in code. In the Set
  // it becomes value 0 on band 2.
  dialog->band(2).kind->activated(0);
  const auto s = sets();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (Set{{false, id}, Field::HighCutOn, 1, 0}));
  EXPECT_EQ(s[1], (Set{{false, id}, Field::LowCutOn, 0, 0}));
  EXPECT_EQ(s[2], (Set{{false, id}, Field::LimiterOn, 1, 0}));
  EXPECT_EQ(s[3], (Set{{false, id}, Field::BandKind, 0, 2}));

  QTest::mouseClick(dialog->reset(), Qt::LeftButton);
  ASSERT_TRUE(std::holds_alternative<fx_msg::Reset>(ui::get<msg::Fx>(posted.back()).msg));
}

TEST_F(FxWidget, TabReachesTheControlsAndArrowsStepThem) {
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  dialog->low().toggle->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), dialog->low().toggle);
  QWidget* w = dialog->low().toggle;
  bool reached = false;
  // The limit of 80 presses makes an unreachable slider fail the test and not loop for ever.
  for (int i = 0; i < 80 && !reached; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    w = QApplication::focusWidget();
    reached = w == dialog->band(0).gain;
  }
  ASSERT_TRUE(reached) << "Tab reaches the first band's gain slider";
  QTest::keyClick(w, Qt::Key_Right);
  const auto s = sets();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].field, Field::BandGain);
  // The band's gain starts at 0, so one press of the arrow gives one step of half a dB.
  EXPECT_FLOAT_EQ(s[0].value, 0.5f);
}

// Two edits of different sliders between two redraws both reach the running mixer.
TEST(FxMixer, TwoQuickEditsBothStay) {
  test_support::TempDir dir{"ui-fx"};
  std::filesystem::create_directories(dir.path() / "state");
  ::setenv("QV_STATE_DIR", (dir.path() / "state").c_str(), 1);
  auto e = testing::headless_engine();
  ASSERT_TRUE(e) << e.error();
  auto queue = std::make_shared<MessageQueue>();
  auto app = App::make(testing::app_deps(*e, queue, dir.path()));
  auto id = app.add_input("syn:bars");
  ASSERT_TRUE(id) << id.error();
  // Searched anew on each call, as a refresh may replace the mixer copy.
  const auto strip = [&]() -> const audio::StripView* {
    if (!app.mixer) return nullptr;
    for (const auto& s : app.mixer->strips)
      if (s.id == *id) return &s;
    return nullptr;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Bounded at 30 seconds; the assertion that follows reports a strip that never came.
  while (!strip() && std::chrono::steady_clock::now() < deadline) {
    app.refresh();
    QTest::qWait(20);
  }
  ASSERT_TRUE(strip()) << "the input gets its strip";

  // Tells the app which strip the dialog edits, so it has to precede the sync.
  app.update(msg::OpenModal{Modal::StripFx, *id});
  shell::FxDialog dialog([&](Message m) { app.update(std::move(m)); });
  dialog.resize(fx_ui::kWidth, fx_ui::kMaxHeight);
  dialog.show();
  dialog.sync(app);
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // Stage 0 is the gate with the threshold in its first row; stage 1 is the compressor with the
  // ratio in its second.
  auto* threshold = dialog.stage(0).rows[0]->slider();
  auto* ratio = dialog.stage(1).rows[1]->slider();
  threshold->setFocus();
  QTest::keyClick(threshold, Qt::Key_Right);
  ratio->setFocus();
  QTest::keyClick(ratio, Qt::Key_Right);  // no redraw between the two
  // First refresh since both key presses. A command carries the whole chain, so a second edit
  // built on the copy from before the first would put the threshold back to -50.
  app.refresh();
  const auto& dsp = strip()->settings.dsp;
  // One step of half a dB up from the default of -50.
  EXPECT_FLOAT_EQ(dsp.gate.threshold_db, -49.5f);
  EXPECT_FLOAT_EQ(dsp.comp.ratio, 3.1f);
  dialog.sync(app);
  // The redrawn slider keeps the edited value and does not jump back to the older one.
  EXPECT_EQ(dialog.stage(0).rows[0]->slider()->held(), -49.5f);
  app.shutdown(std::nullopt, false);
}

// Checks the layout in any run; the picture itself is saved only when the environment names a
// folder for it.
TEST_F(FxWidget, Picture) {
  chain().hpf = 80;
  chain().eq[0] = {true, common::BandKind::LowShelf, 120, 4, 0.7f};
  chain().eq[2] = {true, common::BandKind::Peak, 2500, -6, 2};
  chain().comp.on = true;
  f.app.mixer->strips[0].gr_db = 2.4f;
  dialog->sync(f.app);
  QApplication::processEvents();
  // Fitted after the sync, when the size hint can take in the finished content.
  dialog->resize(dialog->sizeHint());
  QApplication::processEvents();
  EXPECT_EQ(dialog->width(), fx_ui::kWidth);
  EXPECT_LE(dialog->height(), fx_ui::kMaxHeight);
  EXPECT_FALSE(dialog->frame()->scroller()->verticalScrollBar()->isVisible())
      << "the whole editor fits without scrolling";
  // The content's least width has to fit the viewport, or its right edge would be hidden.
  EXPECT_LE(dialog->frame()->scroller()->widget()->minimumSizeHint().width(),
            dialog->frame()->scroller()->viewport()->width())
      << "nothing is cut at the right";
  EXPECT_EQ(dialog->band(2).gain_readout->text(), "-6.0 dB");
  EXPECT_EQ(dialog->stage(1).toggle->text(), "ON");
  const QImage graph = dialog->grab().toImage();
  EXPECT_FALSE(graph.isNull());
  // Read from the environment when the test runs, so an ordinary run writes no file.
  if (const char* dir = std::getenv("QV_UI_SHOTS")) {
    QDir().mkpath(dir);
    EXPECT_TRUE(graph.save(QString(dir) + "/audio-fx.png"));
  }
}

}  // namespace
}  // namespace qv::ui
