// The AUDIO tab's widgets on the offscreen platform: over a hand-made mixer copy, and over a
// running mixer fed by a synthetic tone input.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

#include "core/window_facts.hpp"
#include "panels/audio/qt/audio_tab.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/main_view.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/fake_engine.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

namespace ac = common::audio_command;
using shell::AudioStripWidget;
using shell::AudioTabPanel;

// Gives null for a message that carries no audio command, so a test can assert before reading. The
// pointer leads into the message, which must be kept meanwhile.
const common::AudioCommand* audio_of(const Message& m) {
  const auto* e = ui::get_if<msg::Engine>(&m);
  if (!e) return nullptr;
  const auto* a = std::get_if<common::command::Audio>(&e->command);
  return a ? a->command.get() : nullptr;
}

std::string text(QLabel* l) { return l->text().toStdString(); }

// The panel's messages are collected and not applied: a test sees exactly what a gesture sends,
// and the mixer copy changes only where the test changes it.
class AudioTabWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) (void)f.engine->add_input("syn:bars");
    f.refresh_inputs();
    f.app.mixer.emplace();
    f.app.mixer->buses = common::BusDef::default_aux();
    for (const auto& in : f.app.inputs) {
      auto& s = f.app.mixer->strips.emplace_back();
      s.id = in.shared->id();
      s.name = in.shared->name();
      s.has_audio = true;
    }
    panel = std::make_unique<AudioTabPanel>([this](Message m) { posted.push_back(std::move(m)); });
    panel->resize(1200, 300);
    panel->show();
  }
  // Strips stand in the order MASTER, buses, inputs. With the two default buses input 0 is at 1 +
  // 2 + 0 = 3.
  AudioStripWidget* input(std::size_t i) {
    return panel->strips()[1 + f.app.mixer->buses.size() + i];
  }

  testing::AppFixture f;
  std::unique_ptr<AudioTabPanel> panel;
  std::vector<Message> posted;
};

TEST_F(AudioTabWidgets, StripsShowTheMixerAndSendTheirCommands) {
  f.app.mixer->strips[0].settings.gain_db = -72.0f;
  f.app.mixer->strips[0].settings.mute = true;
  f.app.mixer->monitor_mute = true;
  panel->sync(f.app);
  ASSERT_EQ(panel->strips().size(), 1u + 2u + 2u) << "MASTER, two buses, two inputs";
  auto* s = input(0);
  EXPECT_EQ(text(s->name), "1 Input 1");
  EXPECT_EQ(s->fader->value(), 0);
  EXPECT_EQ(text(s->gain), "-72.0 dB");
  // Placing a fader from code must not count as a move: the -72 dB strip sits at step 0, and
  // sending that back would overwrite the stored gain with -60 dB.
  EXPECT_TRUE(posted.empty()) << "showing the mixer sends nothing";

  QTest::mouseClick(s->chips[0], Qt::LeftButton);
  ASSERT_EQ(posted.size(), 1u);
  const auto* cmd = audio_of(posted[0]);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(std::get<ac::Mute>(*cmd), (ac::Mute{f.app.inputs[0].shared->id(), false}));

  auto* master = panel->strips()[0];
  EXPECT_EQ(master->chips[1]->text().toStdString(), "MUTED");
  // The monitor is muted, and its chip is lit only while the monitor is on.
  EXPECT_FALSE(master->chips[1]->selected());
  EXPECT_EQ(text(master->loudness), "M — LUFS");
  EXPECT_EQ(text(panel->strips()[1]->kind_line), "SELECTED");

  // The monitor selector naming a removed bus shows it until another is picked.
  f.app.mixer->monitor = common::mix_bus::Aux{5};
  panel->sync(f.app);
  EXPECT_EQ(master->monitor->currentText().toStdString(), "(removed bus)");
  posted.clear();
  // Qt emits this signal when the user picks an entry, not when code changes the index, so it is
  // raised by hand here. Entry 0 is the master.
  master->monitor->activated(0);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(std::get<ac::Monitor>(*audio_of(posted[0])).bus,
            common::MixBus{common::mix_bus::Master{}});
}

TEST_F(AudioTabWidgets, KeyboardReachesStripsAndFadersFollowArrowsWhileHovered) {
  panel->sync(f.app);
  panel->activateWindow();
  // Keyboard focus needs an active window, so wait for it before looking at the focus widget.
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  auto* s = input(1);
  // The fader under the pointer takes the arrows.
  QTest::mouseMove(s->fader);
  // Sent straight to the fader, so the test does not depend on the platform turning the mouse move
  // into an enter event.
  QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
  QApplication::sendEvent(s->fader, &enter);
  // Hovering alone gives the fader the focus, without a click.
  ASSERT_EQ(QApplication::focusWidget(), s->fader);
  const int before = s->fader->value();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  // One message for one key press: neither the hover nor the change of focus sends anything.
  ASSERT_EQ(posted.size(), 1u);
  const auto* cmd = audio_of(posted[0]);
  ASSERT_TRUE(cmd);
  const auto gain = std::get<ac::Gain>(*cmd);
  EXPECT_EQ(gain.input, f.app.inputs[1].shared->id());
  EXPECT_FLOAT_EQ(gain.db, audio_mixer::fader_db(before + 1));

  // Tab walks the strip's controls: the chips are reachable by keyboard.
  s->chips[0]->setFocus(Qt::TabFocusReason);
  QWidget* start = QApplication::focusWidget();
  std::set<QWidget*> seen;
  // Twelve presses are the limit for passing all the chips of the strip.
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen.insert(QApplication::focusWidget());
  }
  // The walk starts on a chip and may not come back to it, so that one counts as reached.
  for (auto* chip : s->chips) EXPECT_TRUE(seen.contains(chip) || chip == start);
}

TEST_F(AudioTabWidgets, PageLayoutWrapsStrips) {
  // Makes eleven strips with MASTER, the two buses and the two real inputs, too many for one line
  // of the 1200 pixel panel.
  for (int i = 0; i < 6; ++i) {
    auto& s = f.app.mixer->strips.emplace_back();
    s.id = 100 + i;
    s.name = "Extra";
  }
  f.app.config.fader_layout = records::FaderLayout::Rail;
  panel->sync(f.app);
  QApplication::processEvents();
  const auto& rail = panel->strips();
  EXPECT_EQ(rail.front()->y(), rail.back()->y()) << "one row";
  f.app.config.fader_layout = records::FaderLayout::Page;
  panel->sync(f.app);
  // The content is given the viewport's width by hand, so the strips have a definite width to wrap
  // at. Its height of 10 is no more than a start.
  panel->area()->widget()->resize(panel->area()->viewport()->width(), 10);
  QApplication::processEvents();
  const auto& page = panel->strips();
  EXPECT_GT(page.back()->y(), page.front()->y()) << "wrapped onto another line";
}

// The real mixer: moving a fader by the keyboard reaches the strip's gain in the next copy,
// PFL from the control API lights the chip, and the tone's loudness reaches the monitors.
TEST(AudioTabMixer, FaderPflAndLoudnessRoundTrip) {
  test_support::TempDir dir{"ui-audio-tab"};
  // The state folder is made and named in the environment before the engine and the app are built.
  std::filesystem::create_directories(dir.path() / "state");
  ::setenv("QV_STATE_DIR", (dir.path() / "state").c_str(), 1);
  auto e = testing::headless_engine();
  ASSERT_TRUE(e) << e.error();
  auto queue = std::make_shared<MessageQueue>();
  AppDeps deps = testing::app_deps(*e, queue, dir.path());
  auto app = App::make(std::move(deps));
  auto id = app.add_input("syn:bars");
  ASSERT_TRUE(id) << id.error();

  // Refreshes the app until the condition holds and gives up after 30 seconds, so a mixer that
  // never delivers fails the test and does not hang it. qWait keeps Qt's events running between
  // the tries.
  const auto until = [&](auto&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      app.refresh();
      if (done()) return true;
      QTest::qWait(20);
    }
    return false;
  };
  // Looks the strip up anew on each call, because a refresh may replace the mixer copy and leave
  // an older pointer dangling.
  const auto strip = [&]() -> const audio::StripView* {
    if (!app.mixer) return nullptr;
    for (const auto& s : app.mixer->strips)
      if (s.id == *id) return &s;
    return nullptr;
  };
  ASSERT_TRUE(until([&] { return strip() && strip()->has_audio; })) << "the tone reaches its strip";

  // Here messages go into the app, so a key press travels through the mixer and comes back in the
  // next copy.
  AudioTabPanel panel([&](Message m) { app.update(std::move(m)); });
  panel.resize(900, 300);
  panel.show();
  panel.sync(app);
  // Inputs come last, and there is only one.
  auto* s = panel.strips().back();
  const float before = strip()->settings.gain_db;
  s->fader->setFocus();
  QTest::keyClick(s->fader, Qt::Key_Down);
  app.refresh();
  // One press of the arrow is one fader step, half a dB.
  EXPECT_FLOAT_EQ(strip()->settings.gain_db, before - 0.5f);

  app.update(msg::ControlApiAction{{}, api::app_request::Pfl{*id, api::Switch::Toggle}});
  panel.sync(app);
  EXPECT_TRUE(s->chips[3]->selected()) << "PFL on";
  EXPECT_EQ(panel.strips()[0]->monitor_label->text().toStdString(), "MONITOR · PFL ×1");
  // The panel was synced after the API request, so the chip now shows PFL on and a click asks for
  // off.
  QTest::mouseClick(s->chips[3], Qt::LeftButton);
  panel.sync(app);
  EXPECT_FALSE(s->chips[3]->selected()) << "PFL off again";

  // Off audio-follow-video the tone reaches the master without being on programme.
  app.update(msg::Engine{common::make_audio(ac::FollowVideo{*id, false})});
  // The loudness is not finite until the mixer has measured some sound on the master.
  ASSERT_TRUE(until([&] { return std::isfinite(app.mixer->master_meter.momentary_lufs); }));
  const auto shown = main_view::loudness_text(main_view::audio_levels(app).lufs);
  EXPECT_NE(shown, "— LUFS");
  EXPECT_TRUE(shown.ends_with(" LUFS")) << shown;
  app.shutdown(std::nullopt, false);
}

}  // namespace
}  // namespace qv::ui

// The last argument 0 leaves a variable alone that is already set, so a run can choose another
// platform or sink. Both are set before QApplication, which picks its platform when it is
// constructed.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QV_AUDIO_SINK", "none", 0);
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  qv::ui::shell::kit::load_inter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
