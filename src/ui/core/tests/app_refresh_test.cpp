// App::refresh: the steps that mirror the engine and the workstation (T-bar direction, the
// agreement dialog, audio options, key restore, on-air from outputs) and the opening tab.
#include <gtest/gtest.h>

#include "qv/common/audio_command.hpp"
#include "support/fake_engine.hpp"
#include "support/log_lines.hpp"

namespace qv::ui {
namespace {

using namespace common;
using testing::AppFixture;
using namespace std::chrono_literals;

class Refresh : public ::testing::Test, public AppFixture {};

TEST_F(Refresh, TBarFlipsOnceWhenItsMoveEndedByOtherMeans) {
  // This starts a move by hand and leaves it half-way, so the refresh has a T-bar move to follow.
  app.update(msg::TBarMoved{0.5f});
  auto s = engine->state();
  ASSERT_GT(s.position, 0.0f);
  app.refresh();
  EXPECT_TRUE(app.take_panel.tbar_moving) << "still half-way";
  engine->command(command::Cut{});  // a cut from the control API ends the transition
  s = engine->state();
  // The position is written by hand, so the test does not depend on how the fake engine carries
  // out the cut.
  s.position = 0.0f;
  engine->set_state(s);
  app.refresh();
  EXPECT_FALSE(app.take_panel.tbar_moving);
  EXPECT_TRUE(app.take_panel.tbar_flipped);
  app.refresh();
  EXPECT_TRUE(app.take_panel.tbar_flipped) << "flips once";
  // A position that is not a number counts as not above 0.
  app.take_panel.tbar_moving = true;
  // A test for "at or below 0" would be false for NaN and leave the T-bar moving for good. Here
  // the move ends, and since the flag toggles, it goes from true back to false.
  s.position = std::numeric_limits<float>::quiet_NaN();
  engine->set_state(s);
  app.refresh();
  EXPECT_FALSE(app.take_panel.tbar_flipped);
}

TEST_F(Refresh, AgreementWaitsForTheOpenDialog) {
  // This flag is a request that waits: it survives a refresh while another dialog is open and is
  // cleared when the agreement takes the modal slot.
  app.show_agreement = true;
  app.modal = Modal::Recovery;
  app.refresh();
  EXPECT_EQ(app.modal, Modal::Recovery);
  app.modal.reset();
  app.refresh();
  EXPECT_EQ(app.modal, Modal::Agreement);
  EXPECT_FALSE(app.show_agreement);
}

TEST_F(Refresh, AudioOptionsSendBothOnAnyChangeOnly) {
  // The first refresh sends both options because none has been sent yet; the second finds them
  // unchanged and adds nothing to the lists.
  app.refresh();
  app.refresh();
  EXPECT_EQ(engine->follow_video, (std::vector<bool>{true}));
  EXPECT_EQ(engine->ftb_sound, (std::vector<bool>{true}));
  app.show_settings.audio.ftb_audio = false;
  app.refresh();
  // Only ftb_audio changed, yet follow_video is sent again with its old value, as the two go out
  // as a pair.
  EXPECT_EQ(engine->follow_video, (std::vector<bool>{true, true}));
  EXPECT_EQ(engine->ftb_sound, (std::vector<bool>{true, false}));
}

TEST_F(Refresh, KeyRestoreWaitsForItsOwnDialog) {
  ChromaKey green;
  green.color = {0, 1, 0};
  // The open dialog belongs to input 1, so only a restore for that input has to wait.
  app.modal = Modal::InputSettings;
  app.modal_input = 1;
  app.inputs_panel.key_restore = KeyRestore{1, green, true};
  app.refresh();
  EXPECT_TRUE(engine->keys.empty()) << "the dialog of input 1 is still open";
  // The dialog of input 1 is still open here, but a restore for input 2 does not wait for it.
  app.inputs_panel.key_restore = KeyRestore{2, green, true};
  app.refresh();
  ASSERT_EQ(engine->keys.size(), 1u);
  EXPECT_EQ(engine->keys[0].first, 2u);
  EXPECT_EQ(app.inputs_panel.key_restore, std::nullopt);
  // With no key there is nothing to send, but the record must still be cleared or it would stay
  // pending at each refresh.
  app.inputs_panel.key_restore = KeyRestore{3, std::nullopt, false};
  app.refresh();
  EXPECT_EQ(engine->keys.size(), 1u) << "a record without a key is dropped";
  EXPECT_EQ(app.inputs_panel.key_restore, std::nullopt);
}

TEST_F(Refresh, OnAirFollowsTheOutputsEveryQuarterSecondInAuto) {
  // The callback reads tally by reference, so the test can change what the output reports between
  // refreshes, and asked counts how often it was polled.
  int tally = 0, asked = 0;
  app.outputs.push_back({1, "ndi", true, true, [&] {
                           ++asked;
                           return tally;
                         }});
  // This output reports 2 throughout, which does not count as on air: once the first one drops
  // from 1 to 0, the automatic state goes off.
  app.outputs.push_back({2, "srt", true, true, [] { return 2; }});
  app.config.on_air = records::OnAirMode::Auto;
  clock += 250ms;
  tally = 1;
  app.refresh();
  EXPECT_TRUE(app.on_air_auto);
  EXPECT_TRUE(app.on_air());
  tally = 0;
  // The last check was at 250 ms. At 450 ms only 200 have passed and the old state stays; at 500
  // ms the full 250 have passed, which is enough for the next check.
  clock += 200ms;
  app.refresh();
  EXPECT_TRUE(app.on_air_auto) << "not yet 250 ms since the last check";
  clock += 50ms;
  app.refresh();
  EXPECT_FALSE(app.on_air_auto);
  EXPECT_EQ(asked, 2);
  // Manual: the hand-set state counts at once; the automatic one keeps its last value.
  tally = 1;
  app.config.on_air = records::OnAirMode::Manual;
  clock += 1s;
  app.refresh();
  EXPECT_FALSE(app.on_air_auto);
  app.update(msg::ToggleOnAir{});
  EXPECT_TRUE(app.on_air());
}

TEST_F(Refresh, WindowTitleIsSentOnlyWhenItChanges) {
  app.refresh();
  app.refresh();
  // Nothing empties the list here, so two entries after two refreshes mean that the second one
  // sent neither the title nor the edited mark.
  ASSERT_EQ(app.shell_commands.size(), 2u);
  EXPECT_EQ(app.shell_commands[0],
            ShellCommand(shell_command::SetTitle{"Untitled production — Switcher"}));
  EXPECT_EQ(app.shell_commands[1], ShellCommand(shell_command::SetEdited{false}));
}

TEST_F(Refresh, InputListFollowsTheEngine) {
  (void)engine->add_input("syn:bars");
  (void)engine->add_input("syn:nv12:50");
  // The engine has the input already, but the App's own list is filled by refresh, so until then
  // the name falls back to the number.
  EXPECT_EQ(app.source_display_name(bus_source::Input{2}), "#2");
  app.refresh();
  ASSERT_EQ(app.inputs.size(), 2u);
  EXPECT_EQ(app.source_display_name(bus_source::Input{2}), "Input 2");
  EXPECT_EQ(app.source_display_name(bus_source::Bars{}), "BARS");
  EXPECT_EQ(app.source_display_name(bus_source::Black{}), "BLACK");
}

TEST_F(Refresh, ConstructionSetsTheDefaultBuses) {
  ASSERT_FALSE(engine->commands.empty());
  // The buses must be the very first command the engine gets; one sent ahead of them during
  // construction would fail this test.
  const auto* audio = std::get_if<command::Audio>(&engine->commands.front());
  ASSERT_TRUE(audio && audio->command);
  const auto* buses = std::get_if<audio_command::Buses>(&audio->command->variant());
  ASSERT_TRUE(buses);
  ASSERT_EQ(buses->buses.size(), 2u);
  EXPECT_EQ(buses->buses[0].name, "Aux 1");
  EXPECT_EQ(buses->buses[1].name, "Aux 2");
}

TEST(OpeningTab, ExactLowerCaseNames) {
  struct Row {
    const char* tab;
    const char* show_audio;
    Tab expected;
  };
  // A null pointer stands for a variable that is not set, and an empty show_audio counts as set. A
  // known tab name wins over show_audio; an unknown one, such as "Audio" with a capital, falls
  // through to show_audio and then to Inputs.
  for (const Row& r : {Row{"audio", nullptr, Tab::Audio}, Row{"outputs", nullptr, Tab::Outputs},
                       Row{"replay", nullptr, Tab::Replay}, Row{"Audio", nullptr, Tab::Inputs},
                       Row{"Audio", "", Tab::Audio}, Row{nullptr, "1", Tab::Audio},
                       Row{"replay", "1", Tab::Replay}, Row{"ptz", nullptr, Tab::Inputs},
                       Row{nullptr, nullptr, Tab::Inputs}}) {
    SCOPED_TRACE(std::string(r.tab ? r.tab : "(unset)") + "/" + (r.show_audio ? "set" : "unset"));
    EXPECT_EQ(tab_from_env(r.tab, r.show_audio), r.expected);
  }
}

TEST_F(Refresh, TestDropPicksTheKeyColourOnceAfterFiveSeconds) {
  // The value gives an input number, counted from 1, and two coordinates. Parts that are not
  // numbers are skipped and the input number is cut to a whole one, so "2.9:x:0.5:0.5" reads as
  // input 2 at 0.5, 0.5. Too few numbers, or an input that is not among the two added, picks
  // nothing.
  struct Case {
    const char* value;
    bool picks;
  } cases[] = {{"2:0.5:0.5", true},
               {"2.9:x:0.5:0.5", true},
               {"2:0.5", false},
               {"3:0.5:0.5", false},
               {"0:0.5:0.5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case needs an App of its own, as the variable is read at an App's first refresh and the
    // pick happens once.
    testing::AppFixture f;
    testing::LogLines log;
    (void)f.engine->add_input("syn:bars");
    (void)f.engine->add_input("syn:nv12");
    ::setenv("QV_TEST_DROP", c.value, 1);
    f.app.refresh();  // the first refresh reads the variable
    ::unsetenv("QV_TEST_DROP");
    // Exactly 5 s is still too early; the extra millisecond below takes it past the limit. The
    // later 10 s step shows that no second pick follows.
    f.clock += 5s;
    f.app.refresh();
    EXPECT_TRUE(f.engine->samples.empty()) << "not before more than 5 s";
    f.clock += 1ms;
    f.app.refresh();
    f.clock += 10s;
    f.app.refresh();
    const auto lines = log.matching("switcher::key_ui", "test dropper");
    if (!c.picks) {
      EXPECT_TRUE(f.engine->samples.empty());
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Input number 2 is index 1 in the list; the engine's id is what the sample and the dialog
    // must carry.
    const auto second = f.app.inputs[1].shared->id();
    ASSERT_EQ(f.engine->samples.size(), 1u) << "once";
    EXPECT_EQ(f.engine->samples[0].id, second);
    EXPECT_EQ(f.engine->samples[0].x, 0.5);
    EXPECT_EQ(f.app.modal, Modal::InputSettings);
    EXPECT_EQ(f.app.modal_input, second);
    EXPECT_FALSE(f.app.inputs_panel.key_restore) << "the pick was accepted";
    ASSERT_EQ(lines.size(), 1u);
    // Only the start of the line is compared, up to the colour, so the key's other fields can
    // change without breaking this.
    EXPECT_TRUE(lines[0].starts_with("test dropper key=ChromaKey { color: [1.0, 0.0, 0.0]"))
        << lines[0];
  }
}

}  // namespace
}  // namespace qv::ui
