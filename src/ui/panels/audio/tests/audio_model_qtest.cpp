// The AUDIO tab's model over a hand-made mixer copy: bars, faders, readouts, chips and their
// messages, the MASTER and bus strips.
#include <gtest/gtest.h>

#include <cmath>

#include "core/panel_actions.hpp"
#include "core/window_facts.hpp"
#include "panels/audio/audio_mixer.hpp"
#include "panels/kit/kit.hpp"
#include "panels/window/main_view.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace am = audio_mixer;
namespace ac = common::audio_command;
using widgets::AMBER;
using widgets::CLEAR;
using widgets::GREEN;
using widgets::RED;

// The tab as the AUDIO panel builds it from the App.
am::Tab tab_of(const App& app, const std::set<std::uint64_t>& pfl) {
  return am::view({app.mixer, app.inputs, app.config.fader_layout == records::FaderLayout::Page},
                  pfl);
}

// The result refers to the command the message holds, so a temporary message keeps it alive only
// to the end of the statement. std::get throws when the engine command is not an audio one, which
// fails the test.
const common::AudioCommand& audio_of(const Message& m) {
  const auto& e = ui::get<msg::Engine>(m);
  return *std::get<common::command::Audio>(e.command).command;
}

TEST(AudioTabBars, LevelBarWeightsAndColours) {
  struct Case {
    float db;
    int empty, filled;
    Rgba colour;
  };
  // The bar spans -60 to 0 dB in 1000 parts, cut to a whole number: -17.9 dB gives 42.1 / 60 *
  // 1000 = 701 filled and 299 empty. Neither weight falls below 1, so silence is told from the
  // faintest level by its CLEAR colour. The neighbouring values pin the colour limits: -18 is
  // still green and -6 still amber.
  const Case cases[] = {
      {-60.0f, 1000, 1, CLEAR},  {-59.9f, 999, 1, GREEN},     {-80.0f, 1000, 1, CLEAR},
      {-18.0f, 300, 700, GREEN}, {-17.9f, 299, 701, AMBER},   {-12.0f, 200, 800, AMBER},
      {-6.0f, 100, 900, AMBER},  {-5.9f, 99, 901, RED},       {0.0f, 1, 1000, RED},
      {6.0f, 1, 1000, RED},      {-INFINITY, 1000, 1, CLEAR}, {NAN, 1000, 1, CLEAR},
  };
  for (const auto& c : cases) {
    const auto bar = am::level_bar(c.db);
    EXPECT_EQ(bar.empty, c.empty) << c.db;
    EXPECT_EQ(bar.filled, c.filled) << c.db;
    EXPECT_EQ(bar.colour, c.colour) << c.db;
  }
  // The fill before it is lifted to the least weight of 1: here -59.9 and -60 dB differ, while
  // both bars have a filled weight of 1.
  EXPECT_EQ(am::level_fill(-59.9f), 1);
  EXPECT_EQ(am::level_fill(-60.0f), 0);
}

TEST(AudioTabBars, ReductionFillsAtTwentyAndIsClearWithout) {
  // Full scale is 20 dB of reduction, so 10 dB fills 500 of 1000 and anything above 20 is drawn as
  // 20.
  EXPECT_EQ(am::reduction_bar(25.0f), am::reduction_bar(20.0f));
  EXPECT_EQ(am::reduction_bar(20.0f).filled, 1000);
  EXPECT_EQ(am::reduction_bar(20.0f).empty, 1);
  EXPECT_EQ(am::reduction_bar(10.0f).filled, 500);
  EXPECT_EQ(am::reduction_bar(10.0f).colour, AMBER);
  // Zero, negative and NaN reductions count as nothing to show: the least weight, without colour.
  for (float none : {0.0f, -3.0f, NAN}) {
    EXPECT_EQ(am::reduction_bar(none).filled, 1) << none;
    EXPECT_EQ(am::reduction_bar(none).colour, widgets::CLEAR) << none;
  }
}

TEST(AudioTabBars, FaderClampsAndReadoutDoesNot) {
  // Below the range the handle rests at the bottom while the text keeps the true value, so a
  // stored -72 dB is not passed off as -60.
  EXPECT_EQ(am::fader_step(-72.0f), 0);
  EXPECT_EQ(am::gain_text(-72.0f), "-72.0 dB");
  EXPECT_EQ(am::gain_text(0.0f), "+0.0 dB");
  EXPECT_EQ(am::fader_step(15.0f), am::kFaderSteps);
  // A step is half a dB counted from -60: (-6 + 60) / 0.5 = 108.
  EXPECT_EQ(am::fader_step(-6.0f), 108);
  EXPECT_FLOAT_EQ(am::fader_db(0), -60.0f);
  EXPECT_FLOAT_EQ(am::fader_db(am::kFaderSteps), 10.0f);
  EXPECT_FLOAT_EQ(am::fader_db(-5), -60.0f) << "moving sends values in range only";
  // Step 1000 is far past the top, so the command carries the upper limit of 10 dB.
  EXPECT_FLOAT_EQ(std::get<ac::Gain>(audio_of(am::input_gain(4, 1000))).db, 10.0f);
  EXPECT_EQ(am::pan_step(-1.0f), 0);
  // Pan runs from -1 to 1 over 40 steps, 0.05 each.
  EXPECT_EQ(am::pan_step(1.0f), 40);
  EXPECT_EQ(am::pan_step(3.0f), 40) << "drawn clamped";
  EXPECT_FLOAT_EQ(am::pan_value(40), 1.0f);
  EXPECT_EQ(am::lu_text(-23.04f), "-23.0 LU");
  // A meter that has measured nothing holds minus infinity, which is shown as a dash and not as a
  // number.
  EXPECT_EQ(am::lu_text(-INFINITY), "—");
}

// Three synthetic inputs in a fake engine and a mixer copy with the default aux buses but no
// strips. Each test adds the strips it needs, so a strip may also name an input that does not
// exist.
class AudioTab : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) (void)f.engine->add_input("syn:bars");
    // The app's input list has to be filled before the ids can be read from it.
    f.refresh_inputs();
    ids = {f.app.inputs[0].shared->id(), f.app.inputs[1].shared->id(),
           f.app.inputs[2].shared->id()};
    f.app.mixer.emplace();
    f.app.mixer->buses = common::BusDef::default_aux();
  }
  // The reference points into the strip list and may not survive the next call, so fill in one
  // strip before adding another.
  audio::StripView& strip(std::uint64_t id, std::string name) {
    auto& s = f.app.mixer->strips.emplace_back();
    s.id = id;
    s.name = std::move(name);
    return s;
  }
  testing::AppFixture f;
  std::vector<std::uint64_t> ids;
};

TEST_F(AudioTab, InputStripReadsTheSnapshot) {
  auto& a = strip(ids[1], "Cam 2");
  a.has_audio = true;
  a.follow = 0.0f;
  a.settings.mute = true;
  a.settings.gain_db = -72.0f;
  a.settings.mic = true;
  a.meter.peak_db = {-12.0f, -5.9f};
  a.meter.momentary_lufs = -23.0f;
  // No input has this id, as when an input is removed while the mixer copy still lists its strip.
  auto& b = strip(999, "Gone");
  b.has_audio = true;
  b.follow = 0.995f;
  b.settings.mute = false;
  auto& c = strip(ids[2], "Cam 3");
  c.has_audio = false;

  const auto tab = tab_of(f.app, {ids[1]});
  ASSERT_EQ(tab.strips.size(), 3u);
  const auto& s = tab.strips[0];
  // The number is the input's place in the app's list, not the strip's place in the mixer: this
  // strip comes first but belongs to the second input.
  EXPECT_EQ(s.name, "2 Cam 2");
  EXPECT_TRUE(s.mic);
  EXPECT_EQ(s.fader, 0);
  EXPECT_EQ(s.gain, "-72.0 dB");
  EXPECT_EQ(s.loudness, "-23.0 LU");
  // The two channels are coloured apart: -12 dB is amber and -5.9 dB is just past the red limit.
  EXPECT_EQ(s.left.colour, AMBER);
  EXPECT_EQ(s.right.colour, RED);
  EXPECT_EQ(s.status, "on air 0%");
  EXPECT_EQ(s.status_colour, widgets::CAPTION_TEXT);
  EXPECT_TRUE(s.mute.on);
  // A chip's message carries the state to change to, so the chip of a muted strip asks for mute
  // off. PFL below follows the same rule.
  EXPECT_EQ(std::get<ac::Mute>(audio_of(s.mute.message)), (ac::Mute{ids[1], false}));
  EXPECT_TRUE(s.pfl.on);
  const auto& pfl = ui::get<msg::SetPfl>(s.pfl.message);
  EXPECT_EQ(pfl.id, ids[1]);
  EXPECT_FALSE(pfl.on);
  EXPECT_EQ(ui::get<msg::OpenModal>(s.fx.message).kind, Modal::StripFx);
  EXPECT_FALSE(s.fx.on);

  EXPECT_EQ(tab.strips[1].name, "Gone") << "no number once the input is gone";
  // The share is rounded to a whole percent: 0.995 becomes 100%.
  EXPECT_EQ(tab.strips[1].status, "on air 100%");
  EXPECT_EQ(tab.strips[1].status_colour, RED);
  EXPECT_EQ(std::get<ac::Mute>(audio_of(tab.strips[1].mute.message)), (ac::Mute{999, true}));
  EXPECT_FALSE(tab.strips[1].pfl.on);
  EXPECT_TRUE(ui::get<msg::SetPfl>(tab.strips[1].pfl.message).on);
  EXPECT_EQ(tab.strips[2].status, "no audio");
}

TEST_F(AudioTab, MasterMonitorLabelAndMuteChip) {
  auto& m = *f.app.mixer;
  // Bus indexes count from zero, so Aux{1} is the bus labelled "Aux 2".
  m.monitor = common::mix_bus::Aux{1};
  m.monitor_db = -4.0f;
  m.monitor_mute = true;
  m.master_db = 2.5f;

  auto tab = tab_of(f.app, {ids[0], ids[1], ids[2]});
  EXPECT_EQ(tab.master.monitor_label, "MONITOR · PFL ×3");
  EXPECT_EQ(tab.master.monitor_colour, widgets::YELLOW);
  EXPECT_EQ(tab.master.monitor.label, "MUTED");
  // This chip is lit while the monitor can be heard, the reverse of a strip's mute chip, which is
  // lit while muted.
  EXPECT_FALSE(tab.master.monitor.on);
  // One command sets bus, level and mute together, so flipping the mute must repeat the current
  // bus and level or they would change too.
  EXPECT_EQ(std::get<ac::Monitor>(audio_of(tab.master.monitor.message)),
            (ac::Monitor{common::mix_bus::Aux{1}, -4.0f, false}));
  EXPECT_EQ(tab.master.gain, "+2.5 dB");
  EXPECT_EQ(tab.master.momentary, "M — LUFS");
  EXPECT_EQ(tab.master.short_term, "S — LUFS");
  ASSERT_TRUE(tab.master.selected);
  EXPECT_EQ(tab.master.selected_label, "Aux 2");

  m.monitor_mute = false;
  m.monitor = common::mix_bus::Aux{2};  // two buses only
  m.master_meter.momentary_lufs = -14.04f;
  // The tab is built from the mixer as it stood, so it has to be built again to see the edits.
  tab = tab_of(f.app, {});
  EXPECT_EQ(tab.master.monitor_label, "MONITOR");
  EXPECT_EQ(tab.master.monitor_colour, widgets::CAPTION_TEXT);
  EXPECT_EQ(tab.master.monitor.label, "MON ON");
  EXPECT_TRUE(tab.master.monitor.on);
  EXPECT_FALSE(tab.master.selected);
  EXPECT_EQ(tab.master.selected_label, "(removed bus)");
  EXPECT_EQ(tab.master.momentary, "M -14.0 LUFS");
  // Picking another bus keeps the monitor's level and mute as they are.
  EXPECT_EQ(
      std::get<ac::Monitor>(audio_of(am::monitor_choice(*f.app.mixer, common::mix_bus::Master{}))),
      (ac::Monitor{common::mix_bus::Master{}, -4.0f, false}));
}

TEST_F(AudioTab, BusKindLines) {
  auto& buses = f.app.mixer->buses;
  buses.clear();
  buses.push_back({"Aux 1", common::bus_kind::Sends{}, -3.0f, true});
  // The first list holds the inputs left out of the bus and makes up the line. 777 matches no
  // input and is skipped, and the second list does not appear.
  buses.push_back({"Cam feed", common::bus_kind::MixMinus{{ids[0], 777, ids[1]}, {ids[2]}}});
  buses.push_back({"Lost", common::bus_kind::MixMinus{{777}, {}}});
  buses.push_back({"Empty", common::bus_kind::MixMinus{}});
  // One meter for four buses: the others must draw as silent and not read past the end of the
  // list.
  f.app.mixer->bus_meters = {audio::Meter{{-12.0f, -12.0f}}};

  const auto tab = tab_of(f.app, {});
  ASSERT_EQ(tab.buses.size(), 4u);
  EXPECT_EQ(tab.buses[0].kind_line, "SELECTED");
  EXPECT_EQ(tab.buses[0].left.filled, 800);
  EXPECT_EQ(tab.buses[1].left.filled, 1) << "no meter entry: nothing measured";
  EXPECT_EQ(tab.buses[1].kind_line, "MIX-MINUS −Input 1, −Input 2");
  // With 777 as its sole entry nothing is left to name, so the line reads the same as for an empty
  // mix-minus.
  EXPECT_EQ(tab.buses[2].kind_line, "MIX-MINUS (none out)");
  EXPECT_EQ(tab.buses[3].kind_line, "MIX-MINUS (none out)");
  EXPECT_EQ(tab.buses[0].gain, "-3.0 dB");
  EXPECT_TRUE(tab.buses[0].mute.on);
  EXPECT_EQ(std::get<ac::AuxMute>(audio_of(tab.buses[0].mute.message)), (ac::AuxMute{0, false}));
  // Step 120 is -60 + 120 * 0.5 = 0 dB.
  EXPECT_EQ(std::get<ac::AuxGain>(audio_of(am::bus_gain(1, 120))), (ac::AuxGain{1, 0.0f}));
}

TEST_F(AudioTab, ProgrammeLoudnessReachesTheMonitors) {
  f.app.mixer->master_meter.momentary_lufs = -23.0f;
  const auto levels = main_view::audio_levels(f.app);
  EXPECT_EQ(main_view::loudness_text(levels.lufs), "-23.0 LUFS");
  // Without a mixer copy the readout falls back to the dash.
  f.app.mixer.reset();
  EXPECT_EQ(main_view::loudness_text(main_view::audio_levels(f.app).lufs), "— LUFS");
}

// A request from the control API moves the manual flag in the Manual and Api modes. In Auto it is
// ignored, so On leaves the flag false.
TEST_F(AudioTab, OnAirRequestOnlyByHand) {
  struct Case {
    records::OnAirMode mode;
    api::Switch state;
    bool before, after;
  };
  const Case cases[] = {
      {records::OnAirMode::Manual, api::Switch::On, false, true},
      {records::OnAirMode::Manual, api::Switch::Toggle, true, false},
      {records::OnAirMode::Api, api::Switch::Off, true, false},
      {records::OnAirMode::Auto, api::Switch::On, false, false},
  };
  for (const auto& c : cases) {
    f.app.config.on_air = c.mode;
    f.app.on_air_manual = c.before;
    f.app.update(msg::ControlApiAction{{}, api::app_request::OnAir{c.state}});
    EXPECT_EQ(f.app.on_air_manual, c.after) << static_cast<int>(c.mode);
  }
}

// Strips are matched by id and not by position: id 2 is second in the settings but first in the
// publication. The stale name and the master gain of 5 dB in the publication must lose to the
// settings.
TEST(AudioTabMerge, SettingsStayMetersComeFromThePublication) {
  audio::AudioView settings, published;
  settings.strips.push_back({"A", {}, 1});
  settings.strips.back().settings.gain_db = -3.0f;
  settings.strips.push_back({"B", {}, 2});
  settings.master_db = -1.0f;
  published.strips.push_back({"B old", {}, 2});
  published.strips.back().meter.peak_db = {-10.0f, -11.0f};
  published.strips.back().has_audio = true;
  published.master_meter.momentary_lufs = -20.0f;
  published.master_db = 5.0f;
  published.bus_meters.resize(2);

  const auto m = am::merged_view(settings, published);
  ASSERT_EQ(m.strips.size(), 2u);
  EXPECT_FLOAT_EQ(m.strips[0].settings.gain_db, -3.0f);
  // Strip 1 has no published entry, so it stays in the list with its meter fields at their
  // defaults.
  EXPECT_FALSE(m.strips[0].has_audio);
  EXPECT_EQ(m.strips[1].name, "B");
  EXPECT_TRUE(m.strips[1].has_audio);
  EXPECT_FLOAT_EQ(m.strips[1].meter.peak_db[0], -10.0f);
  EXPECT_FLOAT_EQ(m.master_db, -1.0f);
  EXPECT_FLOAT_EQ(m.master_meter.momentary_lufs, -20.0f);
  EXPECT_EQ(m.bus_meters.size(), 2u);
}

}  // namespace
}  // namespace qv::ui
