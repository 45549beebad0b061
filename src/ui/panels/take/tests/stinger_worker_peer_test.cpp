// The stinger clip editor's worker on a real clip: a 3 s 25/1 H.264 MP4 made by gst-launch-1.0,
// opened, sought, played to its end, and a file that is no clip.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "panels/take/stinger.hpp"
#include "panels/take/take.hpp"
#include "qv/test_support/files.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui::take {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace sm = stinger_msg;
namespace tk = common::transition_kind;

// Drives the clip worker from two sides: one test talks to it through a bare channel and message
// queue, the others through an App whose queue the test must pump by hand. The clip is encoded
// once per suite and shared through static members, so the tests only read it. StingerInApp
// inherits that setup and therefore makes a clip of its own. Since the worker posts in its own
// time, the tests poll until a condition holds or a deadline passes.
class StingerClip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qv::test_support::TempDir("ui-stinger");
    clip_ = dir_->path() / "sting.mp4";
    // 75 buffers at 25 frames a second give the 3 s that the length checks below count on. A key
    // frame at least every 5 frames keeps seeks cheap, and bframes=0 keeps the frames in display
    // order.
    const auto line = fmt::format(
        "gst-launch-1.0 -q videotestsrc num-buffers=75 pattern=ball ! "
        "video/x-raw,width=320,height=180,framerate=25/1 ! x264enc bframes=0 key-int-max=5 ! "
        "mp4mux ! "
        "filesink location={}",
        clip_.string());
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }
  static void TearDownTestSuite() { delete dir_; }

  // The messages the worker posts until `done` says so (a generous net of 60 s only).
  std::vector<StingerMsg> collect(MessageQueue& q,
                                  const std::function<bool(const StingerMsg&)>& done) {
    std::vector<StingerMsg> out;
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < limit) {
      bool finished = false;
      // A match only sets a flag, so the rest of the batch is still stored. Messages queued behind
      // the match would otherwise be lost to the caller's counts.
      for (auto& m : q.take()) {
        out.push_back(ui::get<msg::Stinger>(m).msg);
        if (done(out.back())) finished = true;
      }
      if (finished) return out;
      std::this_thread::sleep_for(2ms);
    }
    // This failure is not fatal: the caller still gets what arrived, and its own checks show how
    // far the worker came.
    ADD_FAILURE() << "the worker went quiet";
    return out;
  }

  static qv::test_support::TempDir* dir_;
  static fs::path clip_;
};
qv::test_support::TempDir* StingerClip::dir_ = nullptr;
fs::path StingerClip::clip_;

template <typename T>
std::size_t count(const std::vector<StingerMsg>& v) {
  return std::count_if(v.begin(), v.end(),
                       [](const auto& m) { return std::holds_alternative<T>(m); });
}

TEST_F(StingerClip, QueuedSeeksGiveOneFrameAndPlayEndsOnce) {
  auto q = std::make_shared<MessageQueue>();
  auto channel = std::make_shared<StingerChannel>();
  // Five seeks waiting before the worker reads any, then a play near the end.
  for (double s : {0.4, 0.8, 1.2, 1.6, 2.0})
    channel->send(stinger_command::Seek{ClipTime::from_seconds(s)});
  channel->send(stinger_command::Play{ClipTime::from_seconds(2.6)});
  // The worker starts only now, with five seeks and a play already queued, so it cannot answer the
  // first seek before the others are there. The 7 is the input id its frames must carry.
  auto worker = start_stinger_worker(q, "stinger:" + clip_.string(), 7, channel);
  ASSERT_TRUE(worker);
  auto got = collect(*q, [](const StingerMsg& m) { return std::holds_alternative<sm::Ended>(m); });
  ASSERT_FALSE(got.empty());
  // Opened has to be the very first message; std::get throws on another alternative and fails the
  // test.
  const auto& opened = std::get<sm::Opened>(got.front());
  ASSERT_TRUE(opened.length);
  StingerEditor editor;
  editor.clip_length = opened.length;
  EXPECT_EQ(clip_frames(editor, 25.0f), 75u);
  // The clip is encoded 320 wide, but the width expected here is 480, the same as on the frame in
  // the App test below.
  EXPECT_EQ(opened.width, 480u);
  std::vector<double> before_play;
  // 2.5 s separates the two phases: the latest seek goes to 2.0 s and the play starts at 2.6 s.
  for (const auto& m : got)
    if (const auto* f = std::get_if<sm::Frame>(&m); f && f->position.to_seconds() < 2.5) {
      before_play.push_back(f->position.to_seconds());
      EXPECT_EQ(f->input, 7u);
      ASSERT_TRUE(f->image);
      EXPECT_EQ(f->image->rgba.size(), std::size_t(f->image->width) * f->image->height * 4);
    }
  ASSERT_EQ(before_play.size(), 2u) << "the first frame and the latest seek's";
  EXPECT_NEAR(before_play[0], 0.0, 0.001);
  // One frame lasts 0.040 s at 25/1, so the seek may land one frame off.
  EXPECT_NEAR(before_play[1], 2.0, 0.041);
  // Two frames came before the play, so this asks for at least two played ones, not for all that
  // fit between 2.6 s and 3 s.
  EXPECT_GE(count<sm::Frame>(got), 4u) << "the played frames from 2.6 s";
  // After the end, a seek is still answered, and the end is not told again.
  channel->send(stinger_command::Seek{ClipTime::from_seconds(1.0)});
  auto more = collect(*q, [](const StingerMsg& m) { return std::holds_alternative<sm::Frame>(m); });
  EXPECT_EQ(count<sm::Ended>(more), 0u);
  channel->close();
}

// The editor in the App on a real worker: the clip just chosen fits the transition, and the
// developer's start frame places the play head.
class StingerInApp : public StingerClip, public testing::AppFixture {
 protected:
  // Worker messages reach the App only through this loop, on the test's own thread.
  void pump_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      for (auto& m : queue->take()) app.update(std::move(m));
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(done());
  }
  // Valid only while the editor is open on a transition; std::get throws for another action.
  const common::Transition& edited() {
    return std::get<records::take_action::Transition>(app.take_panel.button_edit->action)
        .transition;
  }
};

TEST_F(StingerInApp, ChosenClipFitsAndOpensAtTheDevelopersFrame) {
  // Set before the editor opens and removed only after the wait, so it is there whenever the start
  // frame is looked up. Frame 50 at 25/1 is 2.0 s, hence the wait for a position above 1.9.
  setenv("QV_STINGER_AT", "50", 1);
  // With the show at the clip's own rate, clip frames and transition frames are the same: 3 s is
  // 75 of both.
  app.show_settings.format.rate = {25, 1};
  engine->add_input("stinger:" + clip_.string());
  app.refresh();
  app.update(msg::EditTakeButton{0});
  app.update(msg::TransitionStyle{kStingerStyle});
  ASSERT_TRUE(app.take_panel.stinger);
  pump_until([&] {
    return app.take_panel.stinger->clip_length && app.take_panel.stinger->frame &&
           app.take_panel.stinger->position > 1.9f;
  });
  unsetenv("QV_STINGER_AT");
  EXPECT_EQ(edited().frames, 75u);
  // Half of 75 frames, rounded down.
  EXPECT_EQ(std::get<tk::Stinger>(edited().kind).cut, 37u);
  EXPECT_EQ(stinger_timeline(app.take_panel, show::house_format(app).rate, edited()).play_head,
            50u);
  EXPECT_EQ(app.take_panel.stinger->frame->width, 480u);
}

TEST_F(StingerInApp, ATextFileIsNoClip) {
  const auto text = dir_->path() / "notes.txt";
  std::ofstream(text) << "not a clip\n";
  engine->add_input("stinger:" + text.string());
  app.refresh();
  app.update(msg::EditTakeButton{0});
  app.update(msg::TransitionStyle{kStingerStyle});
  ASSERT_TRUE(app.take_panel.stinger);
  // The error arrives as a worker message like the others, so it has to be pumped for too.
  pump_until([&] { return app.take_panel.stinger->error.has_value(); });
  const auto column = stinger_column(app.take_panel, show::house_format(app).rate, edited());
  ASSERT_TRUE(column.error);
  EXPECT_TRUE(column.error->starts_with("Can't open the clip: ")) << *column.error;
  EXPECT_EQ(edited().frames, 25u) << "the transition keeps its frames";
}

}  // namespace
}  // namespace qv::ui::take
