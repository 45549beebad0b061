// The indicator lights: adds, relabels, toggles, what lights them, and LIGHT from the control API.
#include <gtest/gtest.h>

#include "core/control_actions.hpp"
#include "panels/clocks/lights_ui.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

// Whether the strip lights light `index` now.
bool lit(const App& app, std::size_t index) {
  // The state is gathered afresh on each call, so a test can change the App and ask again without
  // a refresh in between.
  return lights_ui::is_lit({app.show_settings.lights, app.clocks, app.mixer, app.outputs,
                            app.outputs_panel.rec_run.has_value()},
                           index);
}

using records::LightColour;
using records::LightDef;
using records::LightSource;

class Lights : public ::testing::Test {
 protected:
  void send(LightsMsg m) { f.app.update(msg::Lights{std::move(m)}); }
  auto& lights() { return f.app.show_settings.lights; }
  // Returns the refusal text, or nothing when the command went through, so EXPECT_FALSE below
  // means success. The default is Toggle, which makes the result depend on the state left by the
  // line before.
  std::optional<std::string> light(std::string name, api::Switch s = api::Switch::Toggle) {
    return control_actions::run(f.app, api::app_request::Light{std::move(name), s});
  }
  testing::AppFixture f;
};

TEST_F(Lights, AddsFillInTheMissingSources) {
  // Each add takes the first source not yet present, in the order MicLive, Recording, Streaming;
  // the fourth finds none left and leaves the list at three.
  for (int i = 0; i < 4; ++i) send(lights_msg::Add{});
  EXPECT_EQ(lights(),
            (std::vector<LightDef>{{"MIC LIVE", LightColour::Red, LightSource::MicLive},
                                   {"REC", LightColour::Amber, LightSource::Recording},
                                   {"STREAMING", LightColour::Amber, LightSource::Streaming}}))
      << "a fourth add does nothing";
  lights() = {{"R", LightColour::Red, LightSource::Recording}};
  send(lights_msg::Add{});
  EXPECT_EQ(lights().back().label, "MIC LIVE");
  // With the first and last of the order taken, the gap in the middle is filled, so the choice
  // goes by what is missing and not by the list's length.
  lights() = {{"M", LightColour::Red, LightSource::MicLive},
              {"S", LightColour::Red, LightSource::Streaming}};
  send(lights_msg::Add{});
  EXPECT_EQ(lights().back().label, "REC");
}

TEST_F(Lights, SourceChangesRelabelOnlyDefaultLabels) {
  struct Case {
    std::string label, after;
  };
  // A label counts as default when it is blank or exactly the old source's own. "REC " with its
  // trailing space differs from "REC", so it is kept as the user's.
  for (const auto& c : {Case{"REC", "CUE"}, Case{"Studio REC", "Studio REC"}, Case{"  ", "CUE"},
                        Case{"REC ", "REC "}}) {
    lights() = {{c.label, LightColour::Amber, LightSource::Recording}};
    send(lights_msg::SetSource{0, LightSource::Manual});
    EXPECT_EQ(lights()[0].label, c.after) << "'" << c.label << "'";
    EXPECT_EQ(lights()[0].source, LightSource::Manual);
  }
  EXPECT_EQ(lights_ui::shown_label({"  ", LightColour::Red, LightSource::Streaming}), "STREAMING");
  EXPECT_EQ(lights_ui::shown_label({" Cue 2 ", LightColour::Red, LightSource::Manual}), "Cue 2");
}

TEST_F(Lights, OnlyManualLightsToggleAndStatesMoveWithRemoval) {
  lights() = {{"A", LightColour::Red, LightSource::Manual},
              {"B", LightColour::Red, LightSource::Api},
              {"C", LightColour::Red, LightSource::Manual}};
  send(lights_msg::Toggle{1});
  send(lights_msg::Toggle{9});
  EXPECT_FALSE(lit(f.app, 1)) << "an Api light is not switched from the strip";
  send(lights_msg::Toggle{2});
  EXPECT_TRUE(lit(f.app, 2));
  // Light 2 is on and light 0 goes, so the on state has to move from index 2 to 1 along with its
  // light.
  send(lights_msg::Remove{0});
  EXPECT_TRUE(lit(f.app, 1)) << "the third light moved up still on";
  EXPECT_FALSE(lit(f.app, 5));
}

TEST_F(Lights, MicLiveNeedsAnOpenMicrophoneAndTheMaster) {
  lights() = {{"", LightColour::Red, LightSource::MicLive}};
  f.app.mixer.emplace();
  auto& s = f.app.mixer->strips.emplace_back();
  s.settings.mic = true;
  s.settings.follow_video = false;
  struct Case {
    float master, fader;
    bool mute, follow;
    float level;
    bool lit;
  };
  // A master or fader at -60 dB counts as shut and a fader at -59.9 as open. Mute shuts too, and
  // the follow level counts only when follow is set, with 0.01 still shut and 0.02 open.
  const Case cases[] = {
      {0, -60.0f, false, false, 0, false}, {0, -59.9f, false, false, 0, true},
      {-60, 0, false, false, 0, false},    {0, 0, true, false, 0, false},
      {0, 0, false, true, 0.01f, false},   {0, 0, false, true, 0.02f, true},
  };
  for (const auto& c : cases) {
    f.app.mixer->master_db = c.master;
    s.settings.gain_db = c.fader;
    s.settings.mute = c.mute;
    s.settings.follow_video = c.follow;
    s.follow = c.level;
    EXPECT_EQ(lit(f.app, 0), c.lit) << c.master << " " << c.fader;
  }
  // The last row left the strip open on all counts, so the cleared mic flag alone turns the light
  // off.
  s.settings.mic = false;
  s.settings.follow_video = false;
  EXPECT_FALSE(lit(f.app, 0)) << "not a microphone";
}

TEST_F(Lights, LightCommandFindsByNumberOrLabel) {
  lights() = {{"CUE", LightColour::Blue, LightSource::Manual},
              {"MIC", LightColour::Red, LightSource::MicLive}};
  f.app.config.on_air = records::OnAirMode::Auto;
  EXPECT_EQ(light(" on air "), "ON AIR follows the NDI / OMT tally (Switcher Settings → General)");
  f.app.config.on_air = records::OnAirMode::Api;
  EXPECT_FALSE(light("ONAIR", api::Switch::On));
  EXPECT_TRUE(f.app.on_air_manual);
  // ON AIR is number 1 and the lights follow from 2, so "1" toggles ON AIR off again and "+2"
  // reaches lights()[0]. With two lights the highest number is 3.
  EXPECT_FALSE(light("1"));
  EXPECT_FALSE(f.app.on_air_manual);
  EXPECT_FALSE(light("+2"));
  EXPECT_TRUE(lit(f.app, 0));
  EXPECT_FALSE(light("cue", api::Switch::Off));
  EXPECT_FALSE(lit(f.app, 0));
  EXPECT_EQ(light("4"), "no indicator 4 (Production Settings → Indicators)");
  EXPECT_EQ(light("-2"), "no indicator -2 (Production Settings → Indicators)");
  EXPECT_EQ(light("mic"), "MIC follows Mic live: set it to Manual or Control API to switch it");
}

}  // namespace
}  // namespace qv::ui
