// The REPLAY tab's model on snapshots made by hand (texts, colours, what each button sends, the
// angle grid's geometry, the status line) and its widgets under QTest (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include "core/app.hpp"
#include "panels/replay/qt/replay_tab.hpp"
#include "panels/replay/replay_tab.hpp"
#include "panels/window/qt/panels.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

// What the REPLAY tab reads from the App.
replay_ui::TabReads tab_reads(const App& app) {
  // The engine goes in as a plain pointer that the App still owns, so what this returns must not
  // outlive the App.
  return {app.replay, app.inputs, app.services, app.engine.get(), app.config.replay};
}

namespace ra = api::replay_action;
namespace rm = replay_ui::replay_msg;
using replay_ui::Snapshot;

// The action a message carries, if it is one.
std::optional<api::ReplayAction> action_of(const Message& m) {
  // Two variants are opened in turn: the message must be a ReplayTab, and what that holds must be
  // an Action. If either does not match, the result is empty, which compares unequal to any
  // action, so a wrong message fails a check instead of crashing it.
  if (const auto* t = ui::get_if<msg::ReplayTab>(&m))
    if (const auto* a = std::get_if<rm::Action>(&t->msg)) return a->action;
  return std::nullopt;
}

bool is_nothing(const Message& m) { return ui::holds_alternative<msg::Nothing>(m); }

// The codec is fixed to H264 because the codec line's expected text depends on it. The byte count
// matters only where the total written is checked.
replay::AngleInfo angle(std::uint64_t input, std::uint64_t bytes = 0) {
  replay::AngleInfo a;
  a.input = input;
  a.bytes = bytes;
  a.codec = records::ReplayCodec::H264;
  return a;
}

// The name is made from the id, so event(1, ...) gives the "Event 1" that the title and row checks
// expect. Without `on` the event has no input of its own.
replay::Event event(std::uint64_t id, std::uint64_t in, std::uint64_t out,
                    std::optional<std::uint64_t> on = std::nullopt) {
  return {on, "Event " + std::to_string(id), id, in, out};
}

// A desk at 25 fps recording two inputs, frames 100 to 349 held, live.
struct Desk : testing::AppFixture {
  // Tests change this freely; a change shows at the next call of tab(), which builds the model
  // afresh.
  Snapshot snap;
  std::uint64_t cam1 = 0, cam2 = 0;
  Desk() {
    cam1 = *engine->add_input("syn:bars");
    cam2 = *engine->add_input("syn:bars");
    // The refresh comes after both adds, so that the App's input list has the two cameras when the
    // model looks up their names.
    app.refresh();
    snap.grid = {0, {25, 1}};
    snap.house = {25, 1};
    snap.settings.buffer_minutes = 10;
    // The bytes add up to 750,000,000, which the codec line shows as 0.8 GB.
    snap.status.angles = {angle(cam1, 600'000'000), angle(cam2, 150'000'000)};
    snap.status.angle = cam1;
    snap.status.oldest = 100;
    snap.status.newest = 349;
    snap.status.frame = 349;
  }
  replay_ui::Tab tab() const { return replay_ui::build(tab_reads(app), snap); }
  // Paused on event `id`, its window in..out, at frame `at`.
  void cue(std::uint64_t id, std::uint64_t in, std::uint64_t out, std::uint64_t at) {
    // Only the status changes here. The event itself must be put in snap.events by the test, since
    // an id that is not in the list gives the SCRUB title instead of the event's name. Speed, reel
    // and mark-in keep their earlier values.
    snap.status.live = false;
    snap.status.playing = false;
    snap.status.event = id;
    snap.status.window = replay::ChannelStatus::Window{in, out};
    snap.status.frame = at;
  }
};

TEST(ReplayTabModel, AnEmptyDeskSaysHowToStart) {
  testing::AppFixture f;
  Snapshot s;
  s.settings.buffer_minutes = 10;
  s.grid = {0, {25, 1}};
  const auto t = replay_ui::build(tab_reads(f.app), s);
  EXPECT_EQ(t.shots.empty, "No shots recorded yet: SHOTS… picks which sources to record.");
  EXPECT_EQ(t.shots.count_line, "0 of 8 · buffer — of 10 min");
  EXPECT_EQ(t.player.title, "NOT RECORDING");
  EXPECT_EQ(t.player.timecode, "");
  // has_span and scrub are separate answers: here there is no span, so the row goes altogether,
  // while a one-frame window has a span but no scrub.
  EXPECT_FALSE(t.player.has_span) << "no scrub row at all without a span";
  EXPECT_FALSE(t.player.scrub);
  EXPECT_EQ(t.events.empty, "No events yet: MARK IN / MARK OUT, or LAST n s.");
  EXPECT_EQ(t.events.header, "EVENTS  0");
  EXPECT_EQ(t.reel.header, "HIGHLIGHT REEL  0 · 0.0s");
  EXPECT_FALSE(t.reel.exports_shown);
  EXPECT_TRUE(ui::holds_alternative<msg::OpenModal>(t.shots.sources.message));
  // The same without any replay manager behind the App.
  EXPECT_EQ(replay_ui::view(tab_reads(f.app)).player.title, "NOT RECORDING");
}

TEST(ReplayTabModel, BufferMinutesAndSpeedTexts) {
  // A part that is zero is left out once there is a full hour: 120 gives "2 h" and 61 gives "1 h 1
  // min", while 0 alone still reads "0 min".
  const std::vector<std::pair<std::uint32_t, std::string>> minutes = {
      {0, "0 min"},       {45, "45 min"}, {60, "1 h"},
      {90, "1 h 30 min"}, {120, "2 h"},   {61, "1 h 1 min"}};
  for (const auto& [m, text] : minutes) EXPECT_EQ(replay_ui::minutes_text(m), text) << m;

  EXPECT_EQ(replay_ui::fader_speed(0.05), 0.0) << "inside the dead zone";
  // The dead zone covers both directions and ends just short of 0.07, so -0.069 becomes 0 while
  // 0.07 passes unchanged.
  EXPECT_EQ(replay_ui::fader_speed(-0.069), 0.0);
  EXPECT_EQ(replay_ui::fader_speed(-0.3), -0.3);
  EXPECT_EQ(replay_ui::fader_speed(0.07), 0.07) << "the dead zone's edge is outside it";
  // The message applies the dead zone too, so a fader resting near the middle sends exactly 0.
  EXPECT_EQ(action_of(replay_ui::speed_message(0.05)), api::ReplayAction{ra::Speed{0.0}});

  Desk d;
  d.snap.status.speed = -0.3;
  EXPECT_EQ(d.tab().player.speed_text, "\u221230%");
  EXPECT_EQ(d.tab().player.fader, -0.3);
  d.snap.status.speed = 2.0;  // set through the control API
  // The text shows the true speed even where the fader cannot reach it: 2.0 reads 200% while the
  // fader is held at 1.0.
  EXPECT_EQ(d.tab().player.speed_text, "200%");
  EXPECT_EQ(d.tab().player.fader, 1.0) << "the fader stops at its top";
}

TEST(ReplayTabModel, ShotsCardCountsAndFlagsTrouble) {
  Desk d;
  auto t = d.tab();
  ASSERT_EQ(t.shots.tiles.size(), 2u);
  EXPECT_EQ(t.shots.tiles[0].name, "Input 1");
  EXPECT_TRUE(t.shots.tiles[0].chosen);
  EXPECT_FALSE(t.shots.tiles[1].chosen);
  EXPECT_EQ(t.shots.count_line, "2 of 8 · buffer 10.0s of 10 min");
  EXPECT_EQ(t.shots.codec_line, "All-intra H.264 · 0.8 GB written");
  EXPECT_FALSE(t.shots.trouble_line);
  // The two faults sit on different angles to show that the line covers all of them, not just the
  // chosen one.
  d.snap.status.angles[1].dropped = 3;
  d.snap.status.angles[0].failures = 1;
  EXPECT_EQ(d.tab().shots.trouble_line, "3 frames dropped · 1 write errors");
  // The argument counts tiles from 0 but the action counts angles from 1, so tile 2 sends Angle 3.
  EXPECT_EQ(action_of(replay_ui::angle_message(2)), api::ReplayAction{ra::Angle{3}});
}

TEST(ReplayTabModel, PlayerTitleScrubAndTransport) {
  Desk d;
  auto p = d.tab().player;
  EXPECT_EQ(p.title, "LIVE");
  EXPECT_EQ(p.title_colour, replay_ui::kGreen);
  EXPECT_EQ(p.angle_name, "Input 1");
  ASSERT_TRUE(p.scrub) << "live: the whole buffer";
  EXPECT_EQ(p.scrub->lo, 100u);
  EXPECT_EQ(p.scrub->hi, 349u);
  EXPECT_EQ(p.scrub->elapsed, "10.0s");
  EXPECT_EQ(p.scrub->remaining, "\u22120.0s");
  EXPECT_TRUE(p.live.lit);
  EXPECT_EQ(p.toggle.label, "▶ PLAY");
  // The outer step buttons move one second, which is 25 frames at this desk's 25/1.
  EXPECT_EQ(action_of(p.steps[0].message), api::ReplayAction{ra::Step{-25}});
  EXPECT_EQ(action_of(p.steps[3].message), api::ReplayAction{ra::Step{25}});
  EXPECT_EQ(p.mark_in.label, "MARK IN");
  EXPECT_TRUE(is_nothing(p.to_preview.message)) << "no player input: → PVW does nothing";

  d.snap.events = {event(1, 150, 200, d.cam2)};
  d.cue(1, 150, 200, 160);
  // The mark lies before the cued window, at 120 against 150, and the button must still light and
  // show it: a mark does not depend on the event being played.
  d.snap.status.mark_in = 120;
  p = d.tab().player;
  EXPECT_EQ(p.title, "Event 1 · PAUSED");
  EXPECT_EQ(p.title_colour, replay_ui::kBlue);
  ASSERT_TRUE(p.scrub) << "cued: only the event's window";
  EXPECT_EQ(p.scrub->lo, 150u);
  EXPECT_EQ(p.scrub->hi, 200u);
  EXPECT_EQ(p.scrub->cur, 160u);
  // The offset counts from the window's first frame: 150 + 7 is 157. An offset of -3 would give
  // 147, so it is held at 150.
  EXPECT_EQ(action_of(replay_ui::seek_message(*p.scrub, 7)), api::ReplayAction{ra::Seek{157}});
  EXPECT_EQ(action_of(replay_ui::seek_message(*p.scrub, -3)), api::ReplayAction{ra::Seek{150}});
  EXPECT_TRUE(p.mark_in.lit);
  EXPECT_TRUE(p.mark_in.label.starts_with("IN ")) << p.mark_in.label;

  d.snap.status.playing = true;
  d.snap.status.speed = -0.5;
  // The title writes a negative speed with a plain hyphen, unlike the speed text, which uses the
  // minus sign U+2212. A change to one must not be expected to show in the other.
  EXPECT_EQ(d.tab().player.title, "Event 1 · PLAYING -50%");
  EXPECT_EQ(d.tab().player.toggle.label, "❚❚ PAUSE");
  d.snap.status.reel = true;
  // The queued count appears as (+2) after the event's name, and only the reel title is checked
  // with it.
  d.snap.status.queued = 2;
  d.snap.status.speed = 1.0;
  EXPECT_EQ(d.tab().player.title, "REEL · Event 1 (+2) · PLAYING 100%");
  d.snap.status.event = 42;  // not in the list
  d.snap.status.reel = false;
  EXPECT_EQ(d.tab().player.title, "SCRUB · PLAYING 100%");
  // No input has the id 77, so the name falls back to the number itself.
  d.snap.status.angle = 77;
  EXPECT_EQ(d.tab().player.angle_name, "#77") << "a removed input";

  // The window starts and ends on frame 150, which leaves a slider nothing to move over. has_span
  // stays true, so the row's room is kept and the layout does not jump.
  d.cue(1, 150, 150, 150);
  EXPECT_FALSE(d.tab().player.scrub) << "a one-frame window leaves the 20-high space";
  EXPECT_TRUE(d.tab().player.has_span);
}

TEST(ReplayTabModel, ChannelFiveDrivesBAndItsPlayerInput) {
  Desk d;
  (void)d.engine->add_input("replay:a");
  // The A player's input is added first, so a lookup that took the first replay input it met would
  // return the wrong one.
  const auto b = *d.engine->add_input("replay:b");
  d.app.refresh();
  d.app.update(msg::ReplayTab{rm::SelectChannel{5}});
  EXPECT_EQ(replay_ui::channel_of(d.app.replay), replay::Side::B);
  const auto t = d.tab();
  EXPECT_EQ(t.player.player_input, b);
  EXPECT_EQ(t.reel.play.label, "▶ PLAY REEL ON B");
  // Sending the player to preview is a command for the engine and not a replay action, so
  // action_of would find nothing; the message is opened by hand down to the source.
  const auto* cmd = ui::get_if<msg::Engine>(&t.player.to_preview.message);
  ASSERT_TRUE(cmd);
  const auto* preview = std::get_if<common::command::Preview>(&cmd->command);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->source, common::BusSource{common::bus_source::Input{b}});
}

TEST(ReplayTabModel, EventRowsNewestFirstWithGoneAndCurrent) {
  Desk d;
  // The list holds the oldest event first, and the card turns it round. The three differ on
  // purpose: one starts before the oldest held frame 100, one names an input 99 that does not
  // exist, and one is in order.
  d.snap.events = {event(1, 50, 99, d.cam1), event(2, 120, 144, 99), event(3, 200, 249, d.cam2)};
  d.snap.reel = {3};
  d.snap.status.event = 2;
  d.snap.status.playing = true;
  d.snap.status.live = false;
  auto c = d.tab().events;
  EXPECT_EQ(c.header, "EVENTS  3");
  ASSERT_EQ(c.rows.size(), 3u);
  EXPECT_EQ(c.rows[0].name, "Event 3");
  EXPECT_EQ(c.rows[2].name, "Event 1");
  // Event 1 starts before the oldest frame: gone.
  EXPECT_EQ(c.rows[2].name_colour, replay_ui::kNoteGrey);
  EXPECT_TRUE(c.rows[2].details.ends_with(" · 2.0s · gone from the buffer")) << c.rows[2].details;
  EXPECT_TRUE(is_nothing(c.rows[2].save.message)) << "a gone event cannot be exported";
  EXPECT_EQ(action_of(c.rows[2].play.message), api::ReplayAction{ra::Play{1}}) << "still plays";
  // Event 2 is current and playing; its input was removed.
  EXPECT_EQ(c.rows[1].name_colour, replay_ui::kBlue);
  EXPECT_TRUE(c.rows[1].play.lit);
  EXPECT_FALSE(c.rows[1].cue.lit);
  EXPECT_TRUE(c.rows[1].details.ends_with(" · 1.0s · #99")) << c.rows[1].details;
  // Event 3 is in the reel: REEL takes it out; not in it, REEL adds.
  EXPECT_TRUE(c.rows[0].reel.lit);
  EXPECT_EQ(action_of(c.rows[0].reel.message), api::ReplayAction{ra::ReelRemove{3}});
  EXPECT_EQ(action_of(c.rows[1].reel.message), api::ReplayAction{ra::ReelAdd{2}});
  EXPECT_EQ(action_of(c.rows[0].remove.message), api::ReplayAction{ra::Delete{3}});
  // Before any setting is changed, an export takes the event's own angle only, in DNxHR HQ.
  EXPECT_EQ(
      action_of(c.rows[0].save.message),
      (api::ReplayAction{ra::Export{api::export_target::Event{3}, api::ExportFormat::DnxhrHq}}));

  // These choices are kept in the App and not in the snapshot, so they go through update(), and
  // the next tab() reads them from there.
  d.app.update(msg::ReplayTab{rm::SetExportAllAngles{true}});
  d.app.update(msg::ReplayTab{rm::SetExportFormat{api::ExportFormat::ProRes422Hq}});
  c = d.tab().events;
  EXPECT_TRUE(c.all_angles.lit);
  EXPECT_EQ(c.format_choice, 2u) << "ProRes 422 HQ is third in the pick list";
  // The same button now sends another target and format: the row's message is made when the model
  // is built, so an old copy of the row would still send the earlier choice.
  EXPECT_EQ(action_of(c.rows[0].save.message),
            (api::ReplayAction{ra::Export{api::export_target::EventAllAngles{3},
                                          api::ExportFormat::ProRes422Hq}}));
  EXPECT_EQ(replay_ui::format_name(replay_ui::kOfferedFormats[0]), "DNxHR HQ");
}

TEST(ReplayTabModel, ReelNumbersSkipGoneEventsAndEmptyReelDoesNothing) {
  Desk d;
  d.snap.events = {event(1, 100, 149), event(2, 200, 224)};
  // Id 9 has no event behind it. It still takes its place in the reel, so the rows shown are
  // numbered 1 and 3, and the header counts 3.
  d.snap.reel = {2, 9, 1};
  auto c = d.tab().reel;
  // The length counts both end frames: 100 to 149 is 50 and 200 to 224 is 25, so 75 frames at 25
  // fps make 3.0 s. Leaving out the last frames would give 73, or 2.9 s.
  EXPECT_EQ(c.header, "HIGHLIGHT REEL  3 · 3.0s");
  ASSERT_EQ(c.rows.size(), 2u);
  EXPECT_EQ(c.rows[0].title, "1. Event 2");
  EXPECT_EQ(c.rows[1].title, "3. Event 1");
  // A move carries the event's id and a relative distance. The first row sends its move up all the
  // same; stopping at the ends is left to the receiver of the action.
  EXPECT_EQ(action_of(c.rows[0].up.message), (api::ReplayAction{ra::ReelMove{2, -1}}));
  EXPECT_EQ(action_of(c.rows[1].down.message), (api::ReplayAction{ra::ReelMove{1, 1}}));
  EXPECT_EQ(action_of(c.play.message), api::ReplayAction{ra::ReelPlay{}});
  d.snap.status.reel = true;
  d.snap.status.playing = true;
  d.snap.status.live = false;
  d.snap.status.event = 1;
  c = d.tab().reel;
  EXPECT_TRUE(c.play.lit);
  EXPECT_EQ(c.rows[1].title_colour, replay_ui::kBlue);
  EXPECT_EQ(c.rows[0].title_colour, replay_ui::kWhite);

  d.snap.reel.clear();
  c = d.tab().reel;
  EXPECT_EQ(c.empty, "Add events with REEL: they play back to back, each on its own angle.");
  EXPECT_TRUE(is_nothing(c.play.message));
  EXPECT_TRUE(is_nothing(c.save.message));
  // Clearing is still sent for an empty reel, unlike play and save.
  EXPECT_EQ(action_of(c.clear.message), api::ReplayAction{ra::ReelClear{}});
}

TEST(ReplayTabModel, ExportsListTheSixNewestWithTheirStates) {
  Desk d;
  for (std::uint64_t id = 1; id <= 8; ++id) {
    replay::ExportJobState j;
    j.id = id;
    j.path = "/exports/Event " + std::to_string(id) + ".mxf";
    j.format = replay::ExportFormat::DnxhrHq;
    j.state = replay::export_state::Done{};
    d.snap.jobs.push_back(j);
  }
  // No frames are known yet, so the share must come out as 0% without dividing by a total of zero.
  d.snap.jobs[7].state = replay::export_state::Running{};  // 0 of 0 frames
  d.snap.jobs[6].state = replay::export_state::Failed{"disk full"};
  d.snap.jobs[5].state = replay::export_state::Queued{};
  d.snap.jobs[4].state = replay::export_state::Running{};
  d.snap.jobs[4].frames = 10;
  d.snap.jobs[4].total = 40;
  d.snap.jobs[3].state = replay::export_state::Cancelled{};
  // The hex escape ends at the n, which is not a hex digit, so the name holds one control byte.
  // The row must show U+FFFD in its place.
  d.snap.jobs[2].path = std::string("/exports/bad\x01name.mxf");
  const auto c = d.tab().reel;
  ASSERT_TRUE(c.exports_shown);
  ASSERT_EQ(c.exports.size(), 6u);
  EXPECT_EQ(c.exports[0].file, "Event 8.mxf");
  EXPECT_EQ(c.exports[5].id, 3u) << "the two oldest are not listed";
  // Rows run from the newest, so row 0 is jobs[7] and row 5 is jobs[2]. The flag tells whether the
  // row can be cancelled, which holds for waiting and running jobs only.
  const std::vector<std::tuple<std::string, Rgba, bool>> want = {
      {"DNxHR HQ · 0%", replay_ui::kAmber, true},
      {"DNxHR HQ · failed: disk full", replay_ui::kRed, false},
      {"DNxHR HQ · waiting", replay_ui::kNoteGrey, true},
      {"DNxHR HQ · 25%", replay_ui::kAmber, true},
      {"DNxHR HQ · cancelled", replay_ui::kNoteGrey, false},
      {"DNxHR HQ · done", replay_ui::kGreen, false},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(c.exports[i].detail, std::get<0>(want[i])) << i;
    EXPECT_EQ(c.exports[i].colour, std::get<1>(want[i])) << i;
    EXPECT_EQ(c.exports[i].cancel.has_value(), std::get<2>(want[i])) << i;
  }
  EXPECT_EQ(c.exports[5].file, "bad\uFFFDname.mxf");
  EXPECT_EQ(action_of(c.exports[0].cancel->message), api::ReplayAction{ra::ExportCancel{8}});
  EXPECT_EQ(action_of(c.clear_done.message), api::ReplayAction{ra::ExportClear{}});
}

TEST(ReplayTabModel, AngleGridPicksTheWidestTiles) {
  struct Case {
    std::size_t n;
    float w, h;
    std::size_t columns;
    float tile;
  };
  // Tiles are 16:9 with a gap of 6. Four in 1000 by 600 fit best as two columns: (1000 - 6) / 2 is
  // 497. Three in 1000 by 200 go in one row: (1000 - 12) / 3 is 329.33. One in 1000 by 300 is
  // bound by its height, so it is 300 * 16 / 9 wide.
  const std::vector<Case> cases = {
      {1, 1000, 600, 1, 1000.0f}, {1, 1000, 300, 1, 300.0f * 16 / 9},
      {4, 1000, 600, 2, 497.0f},  {3, 1000, 200, 3, 329.33333f},
      {2, 10, 10, 1, 40.0f},  // too small for any count: never below 40 wide
  };
  for (const auto& c : cases) {
    const auto g = replay_ui::grid_layout(c.n, c.w, c.h);
    EXPECT_EQ(g.columns, c.columns) << c.n << " in " << c.w << "×" << c.h;
    EXPECT_NEAR(g.tile_width, c.tile, 0.01) << c.n << " in " << c.w << "×" << c.h;
    EXPECT_NEAR(g.tile_height, c.tile * 9 / 16, 0.01);
  }
  EXPECT_NEAR(replay_ui::grid_layout(4, 1000, 600).tile_height, 279.56, 0.01);
  // Without tiles there are no columns, so code that divides by the column count must check for
  // zero first.
  EXPECT_EQ(replay_ui::grid_layout(0, 1000, 600).columns, 0u);
}

// A replay store that answers each action with the text it is given.
struct ScriptedReplay final : ReplayStore {
  PlayerStatus player_status(std::size_t) const override { return {}; }
  std::optional<std::string> act(
      std::size_t player, const api::ReplayAction& a,
      const std::vector<std::pair<std::uint64_t, std::string>>&) override {
    // The call is noted before the answer goes back, so a test can check which player an action
    // reached even when it was refused.
    players.push_back(player);
    actions.push_back(a);
    return answer;
  }
  std::vector<std::uint64_t> recorded_inputs() const override { return recorded; }
  // Empty stands for success; a text is the reason for refusal, without the "replay: " that the
  // App puts before it.
  std::optional<std::string> answer;
  std::vector<std::uint64_t> recorded;
  std::vector<std::size_t> players;
  std::vector<api::ReplayAction> actions;
};

TEST(ReplayTabModel, OnlyASuccessClearsAReplayError) {
  testing::AppFixture f;
  auto store = std::make_shared<ScriptedReplay>();
  f.app.services.replay = store;
  f.app.replay.player = 3;
  // Sends one action with the given answer and returns the status line left afterwards, so each
  // check reads as answer in, status out. The status carries over from call to call, which is what
  // the test is about.
  const auto run = [&](std::optional<std::string> answer) {
    store->answer = std::move(answer);
    f.app.update(msg::ReplayTab{rm::Action{ra::MarkOut{}}});
    return f.app.status;
  };
  EXPECT_EQ(run("mark in first"), "replay: mark in first");
  EXPECT_EQ(store->players.back(), 1u) << "any channel above 1 is B";
  f.app.update(msg::ReplayTab{rm::SetExportAllAngles{true}});
  EXPECT_EQ(f.app.status, "replay: mark in first") << "other messages leave it";
  EXPECT_EQ(run(std::nullopt), std::nullopt);
  // A success removes a status only if it is a replay error, so a text from elsewhere must survive
  // it.
  f.app.status = "Saved";
  EXPECT_EQ(run(std::nullopt), "Saved") << "not a replay text";
}

TEST(ReplayTabModel, SourcesDialogTogglesRecordingUpToEight) {
  testing::AppFixture f;
  auto store = std::make_shared<ScriptedReplay>();
  f.app.services.replay = store;
  for (int i = 0; i < 9; ++i) (void)f.engine->add_input("syn:bars");
  (void)f.engine->add_input("replay:b");
  f.app.refresh();
  // The ids are written out as numbers, relying on the fake engine counting its inputs from 1 in
  // the order they were added.
  store->recorded = {2};
  auto d = replay_ui::sources_dialog(tab_reads(f.app));
  EXPECT_EQ(d.help,
            "Click a source to record it for replay (1 of 8). Every recorded source is captured on "
            "the same frames, so every event can be played from any of them.");
  ASSERT_EQ(d.sources.size(), 9u) << "the replay player's own input is not offered";
  EXPECT_EQ(d.sources[0].label, "Input 1");
  EXPECT_FALSE(d.sources[0].lit);
  EXPECT_EQ(action_of(d.sources[0].message), (api::ReplayAction{ra::Record{1, true}}));
  EXPECT_TRUE(d.sources[1].lit);
  EXPECT_EQ(action_of(d.sources[1].message), (api::ReplayAction{ra::Record{2, false}}));
  // With all eight places taken, a source that is not recorded sends nothing, but a recorded one
  // must still send its removal, or no place could be freed.
  store->recorded = {1, 2, 3, 4, 5, 6, 7, 8};
  d = replay_ui::sources_dialog(tab_reads(f.app));
  EXPECT_TRUE(is_nothing(d.sources[8].message)) << "a ninth shot is not offered";
  EXPECT_EQ(action_of(d.sources[7].message), (api::ReplayAction{ra::Record{8, false}}));

  // Declared before the dialog, whose callback writes into it, so that it is destroyed after the
  // dialog.
  std::vector<Message> posted;
  auto dialog = shell::make_dialog(
      Modal::ReplaySources, [&](Message m) { posted.push_back(std::move(m)); }, nullptr);
  ASSERT_TRUE(dialog);
  dialog->sync(f.app);
  dialog->show();
  auto& sources = static_cast<shell::ReplaySourcesDialog&>(*dialog);
  ASSERT_EQ(sources.sources().size(), 9u);
  EXPECT_TRUE(sources.help()->text().startsWith("Click a source to record it for replay (8 of 8)"));
  // Input 1 is among the eight recorded, so the click asks to stop recording it.
  QTest::mouseClick(sources.sources()[0], Qt::LeftButton);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(action_of(posted[0]), (api::ReplayAction{ra::Record{1, false}}));
}

// ---- widgets ---------------------------------------------------------------------------

struct PanelRig : Desk {
  // Declared before the panel so that it outlives it. The panel's callback holds `this`, so a rig
  // must stay where it was made and not be copied or moved.
  std::vector<Message> posted;
  std::unique_ptr<shell::Panel> panel;
  PanelRig() {
    panel = shell::make_tab_panel(
        Tab::Replay, [this](Message m) { posted.push_back(m); }, nullptr);
    panel->resize(1600, 700);
    panel->show();
  }
  // The cast is unchecked and holds only because the constructor asks for Tab::Replay.
  shell::ReplayTabPanel& tab() { return static_cast<shell::ReplayTabPanel&>(*panel); }
  // Puts the hand-made snapshot into the widgets without going through the App's own manager. The
  // events are then processed so that layout and visibility are settled before a test looks at
  // them.
  void show() {
    tab().sync_view(replay_ui::build(tab_reads(app), snap));
    QApplication::processEvents();
  }
  std::optional<api::ReplayAction> last() const {
    // Empty both when nothing was posted and when the latest message is not a replay action.
    return posted.empty() ? std::nullopt : action_of(posted.back());
  }
};

TEST(ReplayTabWidget, EmptyDeskShowsItsTextsAndNoScrub) {
  PanelRig r;
  ASSERT_TRUE(r.panel) << "the REPLAY tab has a panel";
  // sync() reads the App and not the snapshot, so the buffer length has to be set in the App's
  // config for the "10 min" text.
  r.app.config.replay.buffer_minutes = 10;
  r.tab().sync(r.app);
  QApplication::processEvents();
  const auto texts = r.tab().texts();
  for (const char* t : {"NOT RECORDING", "0 of 8 · buffer — of 10 min", "SHOTS…", "MARK IN",
                        "▶ PLAY", "EVENTS  0", "▶ PLAY REEL ON A"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
  // isVisibleTo asks about visibility relative to the panel, so the answer does not hang on the
  // window itself. Row and reserved space must both be gone, as there is no span.
  EXPECT_FALSE(r.tab().scrub_row()->isVisibleTo(r.panel.get()));
  EXPECT_FALSE(r.tab().scrub_space()->isVisibleTo(r.panel.get()));
  EXPECT_FALSE(texts.contains("EXPORTS"));
}

TEST(ReplayTabWidget, ButtonsSlidersAndTilesSendTheirActions) {
  PanelRig r;
  r.snap.events = {event(1, 150, 200, r.cam1), event(2, 210, 260, r.cam2)};
  // No input has the id 7, so the third tile is labelled with its number.
  r.snap.status.angles.push_back(angle(7));
  r.show();

  QTest::mouseClick(r.tab().button("MARK IN"), Qt::LeftButton);
  EXPECT_EQ(r.last(), api::ReplayAction{ra::MarkIn{}});
  QTest::mouseClick(r.tab().button("LAST 10 s"), Qt::LeftButton);
  EXPECT_EQ(r.last(), api::ReplayAction{ra::Last{10.0}});
  QTest::mouseClick(r.tab().button("1 s ▶▶"), Qt::LeftButton);
  EXPECT_EQ(r.last(), api::ReplayAction{ra::Step{25}});

  ASSERT_EQ(r.tab().grid()->tiles().size(), 3u);
  EXPECT_EQ(r.tab().grid()->tiles()[2]->label(), "3 #7");
  QTest::mouseClick(r.tab().grid()->tiles()[2], Qt::LeftButton);
  EXPECT_EQ(r.last(), api::ReplayAction{ra::Angle{3}});

  // The scrub counts from the oldest frame; a step of the slider seeks.
  auto* scrub = r.tab().scrub();
  // The slider counts from 0 at the oldest frame: 349 - 100 is 249. One step down is 248, which is
  // sent as frame 348.
  EXPECT_EQ(scrub->maximum(), 249);
  EXPECT_EQ(scrub->value(), 249);
  // Emptied first, so that the check cannot pass on an action left from an earlier click.
  r.posted.clear();
  scrub->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(r.last(), api::ReplayAction{ra::Seek{348}});
  r.tab().speed()->triggerAction(QAbstractSlider::SliderPageStepSub);  // 100 → 90
  EXPECT_EQ(r.last(), api::ReplayAction{ra::Speed{0.9}});

  // Newest event first; its PLAY sends its id.
  ASSERT_EQ(r.tab().event_rows().size(), 2u);
  // Row 0 is event 2, the newest. This relies on PLAY being the first button found in the row.
  auto* play = r.tab().event_rows()[0].holder->findChildren<shell::kit::Button*>()[0];
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_EQ(r.last(), api::ReplayAction{ra::Play{2}});

  // The signal is raised directly, as a user's pick would raise it; setting the index from code
  // does not emit activated.
  r.tab().formats()->activated(1);
  ASSERT_FALSE(r.posted.empty());
  // A format choice is not an Action, so last() would be empty here and the whole message is
  // compared.
  EXPECT_EQ(ui::get<msg::ReplayTab>(r.posted.back()).msg,
            replay_ui::ReplayMsg{rm::SetExportFormat{api::ExportFormat::ProRes422}});

  // A status that follows from elsewhere moves the controls without sending anything.
  r.posted.clear();
  r.snap.status.speed = -0.3;
  r.cue(1, 150, 200, 170);
  r.show();
  // Setting the sliders from a status must not post, or each sync would send a seek or speed back
  // to the channel it came from.
  EXPECT_TRUE(r.posted.empty());
  EXPECT_EQ(r.tab().speed()->value(), -30);
  EXPECT_EQ(r.tab().speed_text()->text(), QString::fromUtf8("\u221230%"));
  // The range is now the event's window: 200 - 150 is 50, and frame 170 sits at 20.
  EXPECT_EQ(r.tab().scrub()->maximum(), 50);
  EXPECT_EQ(r.tab().scrub()->value(), 20);
  EXPECT_EQ(r.tab().title()->text(), "Event 1 · PAUSED");
}

TEST(ReplayTabWidget, TheGridLaysOutForItsRoom) {
  PanelRig r;
  r.snap.status.angles.push_back(angle(7));
  r.snap.status.angles.push_back(angle(8));
  r.show();
  auto* grid = r.tab().grid();
  // Without a parent the grid is no longer sized by the panel's layout nor deleted with the panel,
  // so the test deletes it at the end.
  grid->setParent(nullptr);  // on its own, at a size of the test's choosing
  grid->resize(1000, 600);
  grid->show();
  QApplication::processEvents();
  const auto& tiles = grid->tiles();
  ASSERT_EQ(tiles.size(), 4u);
  // The height 279.56 is cut to 279. The last tile starts one tile and one gap of 6 further on:
  // 497 + 6 is 503, and 279.56 + 6 is cut to 285.
  EXPECT_EQ(tiles[0]->geometry(), QRect(0, 0, 497, 279));
  EXPECT_EQ(tiles[3]->geometry(), QRect(503, 285, 497, 279));
  EXPECT_TRUE(tiles[0]->chosen());
  delete grid;
}

TEST(ReplayTabWidget, ListsFollowTheRowsAndExportsShowWhenThereAreJobs) {
  PanelRig r;
  r.snap.events = {event(1, 150, 200), event(2, 210, 260)};
  r.snap.reel = {2, 1};
  r.show();
  EXPECT_EQ(r.tab().reel_rows().size(), 2u);
  EXPECT_TRUE(r.tab().texts().contains("1. Event 2"));
  replay::ExportJobState j;
  j.id = 1;
  j.path = "/x/Event 2.mxf";
  j.format = replay::ExportFormat::DnxhrHq;
  j.state = replay::export_state::Failed{"no room"};
  // The second show() both adds an export and shortens the reel from two to one, so rows left over
  // from the first would be caught.
  r.snap.jobs = {j};
  r.snap.reel = {1};
  r.show();
  EXPECT_EQ(r.tab().reel_rows().size(), 1u);
  ASSERT_EQ(r.tab().export_rows().size(), 1u);
  const auto texts = r.tab().texts();
  EXPECT_TRUE(texts.contains("EXPORTS"));
  EXPECT_TRUE(texts.contains("DNxHR HQ · failed: no room"));
  EXPECT_TRUE(r.tab().export_rows()[0].holder->findChildren<shell::kit::Button*>().empty())
      << "a failed job has no ✕";
}

}  // namespace
}  // namespace qv::ui

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The platform is chosen when the application object is made, so the variable must be set before
  // this. The final 0 in setenv keeps a value already set from outside.
  QApplication qapp(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  // The result is not used, so these tests run without the Inter faces too.
  qv::ui::shell::kit::load_inter();
  ::testing::InitGoogleTest(&argc, argv);
  // The result must be returned, since the exit code is how a failed test is reported.
  return RUN_ALL_TESTS();
}
