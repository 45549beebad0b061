// The control API's view of the window: lights, the clock reference, clocks, prompter and
// outputs as api_state::build makes them from the App.
#include "core/api_state.hpp"

#include <gtest/gtest.h>

#include "qv/common/json/codec.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using testing::AppFixture;

// Text that cannot be made becomes "?", which matches no expected string, so a failed conversion
// fails the comparison and shows in its message. Keys come out in alphabetical order, so whole
// objects can be compared as literals.
std::string text(const json::Value& v) { return json::to_compact_text(v).value_or("?"); }
// An absent value reads "none", which keeps it apart from a JSON null, printed as "null".
std::string text(const std::optional<json::Value>& v) { return v ? text(*v) : "none"; }

class ApiState : public ::testing::Test, public AppFixture {};

// The on-air light is there even with no lights configured. It carries no colour, while a
// configured light does.
TEST_F(ApiState, LightsStartWithOnAirAndNumberTheRestFromTwo) {
  auto s = api_state::build(app);
  ASSERT_EQ(s.lights.size(), 1u);
  EXPECT_EQ(text(s.lights[0]), R"({"label":"ON AIR","n":1,"on":false,"source":"on_air"})");
  // The configured lights keep their order and take numbers 2 to 4, so "Desk", third in the
  // settings, is s.lights[3] with n 4.
  app.show_settings.lights = {{"Mic", records::LightColour::Amber, records::LightSource::MicLive},
                              {"Rec", records::LightColour::Red, records::LightSource::Recording},
                              {"Desk", records::LightColour::Blue, records::LightSource::Api}};
  app.update(msg::ToggleOnAir{});
  s = api_state::build(app);
  ASSERT_EQ(s.lights.size(), 4u);
  EXPECT_EQ(text(s.lights[0]), R"({"label":"ON AIR","n":1,"on":true,"source":"on_air"})");
  EXPECT_EQ(text(s.lights[3]),
            R"({"colour":"blue","label":"Desk","n":4,"on":false,"source":"api"})");
  EXPECT_EQ(text(s.lights[1]),
            R"({"colour":"amber","label":"Mic","n":2,"on":false,"source":"miclive"})");
  EXPECT_TRUE(s.on_air);
}

TEST_F(ApiState, TheReferenceLockFollowsSourceSyncAndError) {
  app.clock_ref = std::make_shared<clock_ref::Cell>();
  // The cell exists but holds no status yet, and that must give no object at all rather than an
  // unlocked one.
  EXPECT_EQ(text(api_state::build(app).reference), "none") << "nothing reported yet";
  struct Row {
    ClockSource source;
    bool synced;
    std::optional<double> error_us;
    std::string label;
    bool locked;
  };
  // With no error reading, sync alone decides the lock. The error limit is exclusive and applies
  // to the magnitude: NTP locks at 9999.5 but not at -10000.0, and PTP no longer locks at 10.0. A
  // source of None stays unlocked even when synced is true.
  for (const Row& r : {
           Row{ClockSource::Ptp, true, std::nullopt, "PTP LOCKED", true},
           Row{ClockSource::Ptp, true, 10.0, "PTP UNLOCKED", false},
           Row{ClockSource::Ptp, false, 1.0, "PTP UNLOCKED", false},
           Row{ClockSource::Ntp, true, 9999.5, "NTP", true},
           Row{ClockSource::Ntp, true, -10000.0, "NTP UNLOCKED", false},
           Row{ClockSource::None, true, std::nullopt, "FREE-RUN CLOCK", false},
       }) {
    SCOPED_TRACE(r.label);
    ClockStatus status;
    status.source = r.source;
    status.synced = r.synced;
    status.error_us = r.error_us;
    status.detail = "d";
    app.clock_ref->set(status);
    const auto t = text(api_state::build(app).reference);
    // The closing quote is part of the search, so "NTP" cannot match inside "NTP UNLOCKED".
    EXPECT_NE(t.find(fmt::format(R"("label":"{}")", r.label)), std::string::npos) << t;
    EXPECT_NE(t.find(fmt::format(R"("locked":{})", r.locked)), std::string::npos) << t;
    if (!r.error_us) {
      EXPECT_NE(t.find(R"("error_us":null)"), std::string::npos) << t;
    }
  }
}

TEST_F(ApiState, ClocksAndPrompterTexts) {
  auto& clocks = app.show_settings.clocks;
  // Times are seconds since midnight: 34200 prints as "09:30", and 34215 as "09:30:15", because
  // seconds are written only when they are not zero.
  clocks.air = 9 * 3600 + 30 * 60;
  clocks.off_air = 9 * 3600 + 30 * 60 + 15;
  clocks.segments = {{"Intro", 60}, {"News", std::nullopt}};
  auto c = text(api_state::build(app).clocks);
  EXPECT_NE(c.find(R"({"air":"09:30","clips":false,"off_air":"09:30:15","show":"off"})"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find(R"({"elapsed":0.0,"n":2,"name":"News","planned":null,"running":false})"),
            std::string::npos)
      << c;
  // A time that is not set stays in the object as null, so a reader still finds the key.
  clocks.air.reset();
  c = text(api_state::build(app).clocks);
  EXPECT_NE(c.find(R"("air":null)"), std::string::npos) << c;

  struct Row {
    std::string script;
    std::size_t position;
    double speed;
    std::string expect;  // pieces of the object, in key order
  };
  // The stored position counts from 0 and the reported section from 1. Position 7 in a script of
  // three sections is held to the last one and reported as 3. An empty script still has one
  // section with an empty title, so section 1 is valid there too. A speed of 0 means not running.
  for (
      const Row& r : {
          Row{"# One\na\n# Two\nb\n# Three\nc", 7, 0.0,
              R"("running":false,"section":3,"section_title":"Three","sections":["One","Two","Three"],"size":128,"speed":0.0)"},
          Row{"", 0, 40.0,
              R"("running":true,"section":1,"section_title":"","sections":[""],"size":128,"speed":40.0)"},
      }) {
    SCOPED_TRACE(r.script);
    app.show_settings.prompter.script = r.script;
    app.prompter.run.section = r.position;
    app.prompter.run.speed = r.speed;
    const auto p = text(api_state::build(app).prompter);
    EXPECT_NE(p.find(r.expect), std::string::npos) << p;
  }
}

TEST_F(ApiState, OutputsCarryTheirStatusAndNoSecrets) {
  OutputEntry idle;
  idle.id = 4;
  idle.name = "Stream";
  idle.auto_start = true;
  idle.config.kind = records::output_kind::Rtmp{"rtmp://live.example/app/secret-key-123"};
  // The copy keeps the URL and auto_start, so the error alone makes the status differ from the
  // idle output's.
  OutputEntry failed = idle;
  failed.id = 5;
  failed.error = "no route to host";
  OutputEntry screen;
  screen.id = 6;
  screen.config.kind = records::output_kind::Screen{std::nullopt};
  // The window cell is what makes this screen count as running; it has no other sign of activity.
  screen.window = engine::SourceCell::make(common::output_source::Program{});
  app.outputs = {idle, failed, screen};
  const auto s = api_state::build(app);
  ASSERT_EQ(s.outputs.size(), 3u);
  EXPECT_EQ(s.outputs[0].status, "Ready");
  EXPECT_EQ(s.outputs[0].frames, 0u);
  EXPECT_EQ(s.outputs[0].dropped, 0u);
  EXPECT_TRUE(s.outputs[0].auto_start);
  EXPECT_EQ(s.outputs[1].status, "Error(no route to host)");
  EXPECT_EQ(s.outputs[2].status, "Running");
  // The key is looked for in the built state's config, which is what the API hands out.
  const auto& url = std::get<records::output_kind::Rtmp>(s.outputs[0].config.kind).url;
  EXPECT_EQ(url.find("secret-key-123"), std::string::npos) << url;
}

// The refresh hands the same record over while nothing changes (the timecode aside, which moves
// with the clock), and a change of one flag makes a different one.
TEST_F(ApiState, EqualTicksGiveEqualRecords) {
  // Each build reads the timecode for itself, so the two may differ by a frame; it is blanked
  // before comparing.
  auto a = api_state::build(app), b = api_state::build(app);
  a.timecode = b.timecode = "";
  EXPECT_EQ(a, b);
  app.dirty = true;
  auto c = api_state::build(app);
  c.timecode = "";
  EXPECT_NE(a, c);
  EXPECT_TRUE(c.edited);
  // Having unsaved edits does not give the show a path: production stays absent until one is set.
  EXPECT_EQ(c.production, std::nullopt);
}

}  // namespace
}  // namespace qv::ui
