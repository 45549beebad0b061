// The REPLAY tab on the App's own replay manager recording two synthetic inputs through a GPU
// engine (llvmpipe on CI): the tab's messages drive the real channels, events, reel and exports,
// and the tab's texts follow. The export test also reads its file with ffprobe.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <thread>

#include "panels/replay/qt/replay_tab.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/test_support/require.hpp"
#include "support/media_probe.hpp"
#include "support/replay_desk.hpp"

namespace qv::ui {
namespace {

// What the REPLAY tab reads from the App.
replay_ui::TabReads desk_reads(const App& app) {
  return {app.replay, app.inputs, app.services, app.engine.get(), app.config.replay};
}

namespace ra = api::replay_action;
namespace rm = replay_ui::replay_msg;

TEST(ReplayDesk, ActionsOnTheRealChannels) {
  testing::ReplayDesk d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  if (IsSkipped()) return;
  ASSERT_TRUE(d.record_two());
  auto m = d.manager();
  const auto& A = replay::Side::A;

  EXPECT_EQ(d.act(ra::MarkOut{}), "replay: mark in first");
  EXPECT_EQ(d.act(ra::MarkOut{}), "replay: mark in first") << "twice";
  // Paused on the frame shown, a mark-in there cannot be an out point too.
  EXPECT_EQ(d.act(ra::Step{0}), std::nullopt);
  EXPECT_EQ(d.act(ra::MarkIn{}), std::nullopt);
  EXPECT_EQ(d.act(ra::MarkOut{}), "replay: the out point must be after the in point");
  EXPECT_EQ(m.mark_in(), std::nullopt) << "the mark-in is used up";
  EXPECT_EQ(d.act(ra::Live{}), std::nullopt);
  EXPECT_EQ(d.act(ra::Play{}), "replay: mark in, or pick an event, first");

  EXPECT_EQ(d.act(ra::Last{0.1}), std::nullopt);
  ASSERT_EQ(m.events().size(), 1u);
  const auto e1 = m.events()[0];
  EXPECT_EQ(e1.out - e1.in, 13u) << "0.1 s is held to 0.5 s: 12.5 frames at 25/1, rounded";
  EXPECT_EQ(e1.name, "Event 1");
  EXPECT_EQ(d.act(ra::Last{10000}), std::nullopt);
  const auto e2 = m.events()[1];
  EXPECT_EQ(e2.out - e2.in, std::min<std::uint64_t>(e2.out, 15000)) << "at most 600 s back";

  EXPECT_EQ(d.act(ra::Angle{0}), "replay: angles count from 1");
  EXPECT_EQ(d.act(ra::Angle{3}), "replay: no angle 3");
  EXPECT_EQ(d.act(ra::Angle{2}), std::nullopt);
  EXPECT_EQ(m.channel_status(A).angle, d.cams[1]);
  EXPECT_EQ(d.act(ra::NextAngle{}), std::nullopt);
  EXPECT_EQ(m.channel_status(A).angle, d.cams[0]) << "from the last angle to the first";
  EXPECT_EQ(d.act(ra::NextAngle{}), std::nullopt);
  EXPECT_EQ(m.channel_status(A).angle, d.cams[1]);

  EXPECT_EQ(d.act(ra::Speed{5}), std::nullopt);
  EXPECT_EQ(m.channel_status(A).speed, 2.0);
  EXPECT_EQ(replay_ui::view(desk_reads(d.app())).player.speed_text, "200%");
  d.act(ra::Speed{1});
  // Paused within the angle's frames; a step back past frame 0 stops at 0 (and the player then
  // holds the channel at the angle's oldest frame).
  std::uint64_t oldest = 0;
  for (const auto& st : m.shared()->stores_copy())
    if (st.input_id() == d.cams[1]) oldest = st.oldest_frame().value_or(0);
  EXPECT_EQ(d.act(ra::Seek{oldest + 10}), std::nullopt);
  m.lock_side(A)->position = double(oldest) + 10.7;
  EXPECT_EQ(d.act(ra::Step{1}), std::nullopt);
  EXPECT_EQ(m.lock_side(A)->position, double(oldest + 11));
  m.lock_side(A)->position = double(oldest) + 40.7;
  EXPECT_EQ(d.act(ra::Step{-100000}), std::nullopt);
  EXPECT_LE(m.lock_side(A)->position, double(oldest));
  EXPECT_FALSE(m.channel_status(A).playing);
  // The reel: moves stop at the ends; a deleted event leaves it.
  d.act(ra::Last{1});
  const auto e3 = m.events()[2];
  for (auto id : {e1.id, e2.id, e3.id}) EXPECT_EQ(d.act(ra::ReelAdd{id}), std::nullopt);
  EXPECT_EQ(d.act(ra::ReelAdd{99}), "replay: no event 99");
  d.act(ra::ReelMove{e3.id, -10});
  EXPECT_EQ(m.reel(), (std::vector{e3.id, e1.id, e2.id}));
  d.act(ra::ReelMove{e3.id, 10});
  EXPECT_EQ(m.reel(), (std::vector{e1.id, e2.id, e3.id}));
  d.act(ra::Delete{e2.id});
  EXPECT_EQ(m.reel(), (std::vector{e1.id, e3.id}));
  EXPECT_EQ(m.events().size(), 2u);
  EXPECT_EQ(d.act(ra::Delete{777}), std::nullopt) << "an unknown event changes nothing";
  EXPECT_EQ(m.events().size(), 2u);
  EXPECT_EQ(d.act(ra::ReelMove{777, 1}), std::nullopt);
  EXPECT_EQ(m.reel(), (std::vector{e1.id, e3.id}));
}

TEST(ReplayDesk, ActionsAtTheirEdges) {
  // Without a recording nothing moves the channel, so a step lands where the action put it.
  {
    testing::ReplayDesk d;
    ASSERT_NO_FATAL_FAILURE(d.start());
    if (IsSkipped()) return;
    auto m = d.manager();
    const auto& A = replay::Side::A;
    struct Case {
      double at;
      std::int64_t frames;
      double want;
    };
    for (const auto& k : {Case{40.7, -100, 0.0}, Case{40.7, -40, 0.0}, Case{40.7, -39, 1.0},
                          Case{10.7, 1, 11.0}, Case{7.0, 0, 7.0}}) {
      {
        auto c = m.lock_side(A);
        c->live = false;
        c->position = k.at;
      }
      EXPECT_EQ(d.act(ra::Step{k.frames}), std::nullopt);
      EXPECT_EQ(m.lock_side(A)->position, k.want) << k.frames << " from " << k.at;
    }
  }

  // Three angles at 50/1.
  testing::ReplayDesk d(common::VideoFormat{320, 180, {50, 1}, false, std::nullopt});
  ASSERT_NO_FATAL_FAILURE(d.start());
  if (IsSkipped()) return;
  ASSERT_TRUE(d.record_two());
  const auto third = d.app().add_input("syn:bars");
  ASSERT_TRUE(third);
  d.app().refresh();
  ASSERT_EQ(d.act(ra::Record{*third, true}), std::nullopt);
  auto m = d.manager();
  const auto& A = replay::Side::A;
  ASSERT_TRUE(d.wait([&] { return m.angles().size() == 3; }));
  const auto angles = m.angles();

  m.lock_side(A)->angle.reset();
  EXPECT_EQ(d.act(ra::NextAngle{}), std::nullopt);
  EXPECT_EQ(m.channel_status(A).angle, angles[1]) << "from no angle to the second";
  EXPECT_EQ(d.act(ra::Angle{4}), "replay: no angle 4");
  EXPECT_EQ(m.channel_status(A).angle, angles[1]) << "unchanged";
  EXPECT_EQ(d.act(ra::Angle{3}), std::nullopt);
  EXPECT_EQ(d.act(ra::NextAngle{}), std::nullopt);
  EXPECT_EQ(m.channel_status(A).angle, angles[0]) << "from the third back to the first";

  // LAST 10 at 50/1 reaches 500 frames back from the newest, and no further than frame 0.
  const auto before = m.live_frame();
  ASSERT_TRUE(before);
  EXPECT_EQ(d.act(ra::Last{10}), std::nullopt);
  const auto after = m.live_frame();
  const auto e = m.events().back();
  EXPECT_GE(e.out, *before);
  EXPECT_LE(e.out, *after);
  EXPECT_EQ(e.in, e.out > 500 ? e.out - 500 : 0) << "out " << e.out;
  EXPECT_EQ(d.act(ra::Last{0.1}), std::nullopt);
  const auto shortest = m.events().back();
  EXPECT_EQ(shortest.out - shortest.in, std::min<std::uint64_t>(shortest.out, 25))
      << "0.5 s at 50/1";
}

TEST(ReplayDesk, TheTabFollowsTheManager) {
  testing::ReplayDesk d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  if (IsSkipped()) return;
  auto t = replay_ui::view(desk_reads(d.app()));
  EXPECT_EQ(t.player.title, "NOT RECORDING");
  EXPECT_TRUE(t.shots.count_line.starts_with("0 of 8 · buffer — of ")) << t.shots.count_line;
  ASSERT_TRUE(d.record_two());
  t = replay_ui::view(desk_reads(d.app()));
  EXPECT_EQ(t.player.title, "LIVE");
  ASSERT_EQ(t.shots.tiles.size(), 2u);
  EXPECT_EQ(t.shots.tiles[1].name, d.app().find_input(d.cams[1])->shared->name());
  EXPECT_TRUE(t.shots.count_line.starts_with("2 of 8 · buffer ")) << t.shots.count_line;
  EXPECT_TRUE(t.shots.codec_line.starts_with("All-intra H.264 · ")) << t.shots.codec_line;
  ASSERT_TRUE(t.player.scrub);
  EXPECT_FALSE(t.player.timecode.empty());

  // A cued event: its name paused, and the scrub over its window only.
  d.act(ra::Last{1});
  const auto e = d.manager().events().back();
  d.act(ra::Cue{e.id});
  t = replay_ui::view(desk_reads(d.app()));
  EXPECT_EQ(t.player.title, fmt::format("{} · PAUSED", e.name));
  ASSERT_TRUE(t.player.scrub);
  EXPECT_EQ(t.player.scrub->lo, e.in);
  EXPECT_EQ(t.player.scrub->hi, e.out);
  EXPECT_EQ(t.events.header, "EVENTS  1");
  EXPECT_TRUE(t.events.rows[0].cue.lit);
  // A seek from the scrub moves the play head and keeps it paused.
  d.app().update(replay_ui::seek_message(*t.player.scrub, 5));
  EXPECT_EQ(d.manager().lock_side(replay::Side::A)->position, double(e.in + 5));
  EXPECT_FALSE(d.manager().channel_status(replay::Side::A).playing);

  // Channel B from the header's selector; A stays as it was.
  d.app().update(msg::ReplayTab{rm::SelectChannel{5}});
  t = replay_ui::view(desk_reads(d.app()));
  EXPECT_EQ(t.player.title, "LIVE");
  EXPECT_EQ(t.reel.play.label, "▶ PLAY REEL ON B");
  d.act(ra::Speed{-0.3});
  EXPECT_EQ(replay_ui::view(desk_reads(d.app())).player.speed_text, "\u221230%");
  EXPECT_EQ(d.manager().channel_status(replay::Side::A).speed, 1.0);

  // FOLDER opens the manager's export folder with the desktop's opener.
  d.app().update(msg::ReplayTab{rm::OpenExportFolder{}});
  EXPECT_EQ(d.opened, std::vector<std::string>{
                          (d.dir() / "videos" / "Recording" / "Replay exports").string()});
}

TEST(ReplayDeskPeer, AnH264EventExportedAsDnxhrIsAnMxfFfprobeReads) {
  ASSERT_EQ(std::system("command -v ffprobe >/dev/null"), 0)
      << "ffprobe is part of the test machine (apt install ffmpeg)";
  testing::ReplayDesk d({1280, 720, {25, 1}, false, std::nullopt});
  ASSERT_NO_FATAL_FAILURE(d.start());
  if (IsSkipped()) return;
  ASSERT_TRUE(d.record_two(30));
  d.act(ra::Last{0.5});
  const auto e = d.manager().events().back();
  d.app().update(msg::ReplayTab{rm::SetExportFormat{api::ExportFormat::DnxhrHq}});
  const auto tab = replay_ui::view(desk_reads(d.app()));
  ASSERT_EQ(tab.events.rows.size(), 1u);
  d.app().update(tab.events.rows[0].save.message);  // the row's ⤓
  ASSERT_EQ(d.app().status, std::nullopt);
  const auto job = d.wait_export();
  ASSERT_TRUE(job);
  ASSERT_TRUE(std::holds_alternative<replay::export_state::Done>(job->state))
      << replay::to_string(job->state);
  EXPECT_EQ(job->path.extension(), ".mxf");
  const auto probe = testing::command_output(
      fmt::format("timeout 60 ffprobe -v error -select_streams v:0 -show_entries "
                  "stream=codec_name,width,height -of csv=p=0 '{}'",
                  job->path.string()));
  EXPECT_EQ(probe, "dnxhd,1280,720\n") << e.name;
  const auto row = replay_ui::view(desk_reads(d.app())).reel.exports.at(0);
  EXPECT_EQ(row.detail, "DNxHR HQ · done");
  EXPECT_EQ(row.colour, replay_ui::kGreen);
}

}  // namespace
}  // namespace qv::ui
