/*
 * Drives clip inputs through a started engine and checks, in order, the words that reach a fake
 * control. Each rig pushes one frame and waits until the input has taken it, so frame counts and
 * source time have a known start. clip_command is judged by its result and by the words recorded
 * when it returns, while play_clip may still be sending after its return, so its tests wait for a
 * number of words first. Whether a clip is paused, cued for its take or on programme decides if a
 * pause follows a repositioning word.
 */
#include <gtest/gtest.h>

#include "engine_shared.hpp"
#include "qv/platform/log.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;
using common::bus_source::Input;
using testing::FakeSource;
using testing::FakeSourceOptions;
using Words = std::vector<std::string>;

// A clip player input whose frames arrive 40 ms after a repositioning word.
struct ClipRig {
  testing::TestEngine t = testing::start_engine();
  // Not owned: the lineup takes the source over in the constructor, so this pointer lasts only as
  // long as the engine keeps that source.
  FakeSource* source = nullptr;
  std::shared_ptr<testing::FakeControl> control;
  InputPtr input;
  std::uint64_t id = 0;

  explicit ClipRig(SourceState state = {SourceState::Kind::Running, {}}) {
    FakeSourceOptions o;
    o.name = "Clip";
    o.with_control = true;
    o.with_clip = true;
    o.state = state;
    auto src = std::make_unique<FakeSource>(o);
    source = src.get();
    control = src->control_;
    control->frame_after_reposition(40ms);
    id = *t.engine.lineup().add_input(std::move(src));
    input = t.engine.lineup().inputs()[0];
    // Brings the count to 1, the base that the tests use to tell whether a later frame was taken.
    testing::push_frame(*source->frames, 5s);
    EXPECT_TRUE(testing::eventually([&] { return input->frames() == 1; }));
    // The hold rule depends on the clip's state, so no word may be sent before the input itself
    // reports the pause.
    if (state.kind == SourceState::Kind::Paused) {
      EXPECT_TRUE(testing::eventually(
          [&] { return input->info().status.kind == InputStatus::Kind::Paused; }));
    }
  }
};

TEST(EngineClip, UnknownInputsAndNonClipsFailWithTheirTexts) {
  auto t = testing::start_engine();
  EXPECT_EQ(t.engine.lineup().clip_command(9, "play").error(), "no input #9");
  FakeSourceOptions cam;
  cam.name = "Cam 2";
  const auto id = *t.engine.lineup().add_input(std::make_unique<FakeSource>(cam));
  EXPECT_EQ(t.engine.lineup().clip_command(id, "play").error(), "Cam 2 isn't a clip player");
  // Says it is a clip but has no control: it passes the clip check and fails one step later, with
  // a text of its own.
  FakeSourceOptions no_hook;
  no_hook.name = "Odd";
  no_hook.with_clip = true;
  const auto odd = *t.engine.lineup().add_input(std::make_unique<FakeSource>(no_hook));
  EXPECT_EQ(t.engine.lineup().clip_command(odd, "play").error(), "Odd does not take commands");
  // The operations that owe no answer do nothing for an unknown id.
  t.engine.lineup().set_clip_loop(9, true);
  t.engine.lineup().play_clip(9, true, true);
  t.engine.settings().set_key(9, common::ChromaKey{});
  EXPECT_FALSE(t.engine.lineup().clip_action(9));
}

struct WordCase {
  const char* name;
  SourceState::Kind state;
  bool play_on_take;
  bool on_programme;
  std::string text;
  Words expected;
  // True for words that move the clip to another place. A plain inout on a playing clip leaves the
  // position alone, but on a held clip the added restart moves it.
  bool clears_source_time;
};

// Each row is one mix of clip state, play-on-take, bus and word. A running clip with play-on-take
// that is off programme counts as held, so "seek 10" gives "seek 10", "pause"; the same clip on
// programme gets "seek 10" alone.
TEST(EngineClip, ControlWordsFollowTheHoldRule) {
  using K = SourceState::Kind;
  const std::vector<WordCase> cases = {
      {"seek on a paused clip waits and pauses",
       K::Paused,
       false,
       false,
       "seek 10",
       {"seek 10", "pause"},
       true},
      {"seek on a paused clip on air too",
       K::Paused,
       false,
       true,
       "seek 10",
       {"seek 10", "pause"},
       true},
      {"seek on a playing clip returns at once",
       K::Running,
       false,
       false,
       "seek 10",
       {"seek 10"},
       true},
      {"seek on a cued clip off air pauses it",
       K::Running,
       true,
       false,
       "seek 10",
       {"seek 10", "pause"},
       true},
      {"a cued clip on programme plays on", K::Running, true, true, "seek 10", {"seek 10"}, true},
      {"select waits too", K::Paused, false, false, "select 2", {"select 2", "pause"}, true},
      {"restart", K::Paused, false, false, "restart", {"restart", "pause"}, true},
      {"inout on a held clip restarts it",
       K::Paused,
       false,
       false,
       "inout 1 4",
       {"inout 1 4", "restart", "pause"},
       true},
      {"inout on a playing clip", K::Running, false, false, "inout 1 4", {"inout 1 4"}, false},
      {"other words are only sent", K::Paused, false, false, "play", {"play"}, false},
      {"the first word counts, after white space",
       K::Paused,
       false,
       false,
       "\t seek  3",
       {"\t seek  3", "pause"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each row, so no words, frames or flags carry over.
    ClipRig r({c.state, {}});
    r.input->set_play_on_take(c.play_on_take);
    if (c.on_programme) r.t.engine.switcher().command(common::command::Program{Input{r.id}});
    if (c.on_programme && c.play_on_take) {
      // The render thread starts a cued clip once it shows it on programme: the word under
      // test comes after that.
      ASSERT_TRUE(testing::eventually([&] { return r.control->words() == Words{"start"}; }));
      // Drops the "start" of the take, so the comparison below holds only what the command sent.
      r.control->clear();
    }
    ASSERT_TRUE(r.input->source_time());
    ASSERT_TRUE(r.t.engine.lineup().clip_command(r.id, c.text));
    // Compared without waiting: clip_command must have sent its last word, the pause included,
    // before it returns.
    EXPECT_EQ(r.control->words(), c.expected);
    // The old time no longer fits after a move, so it must be gone until a frame brings a new one.
    EXPECT_EQ(!r.input->source_time().has_value(), c.clears_source_time);
    if (c.expected.back() == "pause") {
      // Frame 1 came from the rig. A count of 2 shows that the frame due 40 ms after the word was
      // taken before the command returned.
      EXPECT_GE(r.input->frames(), 2u);
    }  // waited for it
  }
}

// A refusal ends the sequence: the clip is held, yet no "pause" follows "seek 99", and the
// control's own text becomes the error.
TEST(EngineClip, ARefusedWordIsReturned) {
  ClipRig r({SourceState::Kind::Paused, {}});
  r.control->refuse("seek", "seek past the end");
  EXPECT_EQ(r.t.engine.lineup().clip_command(r.id, "seek 99").error(), "seek past the end");
  EXPECT_EQ(r.control->words(), (Words{"seek 99"}));
}

// Running out of time is not an error for the caller: the command succeeds, the pause is still
// sent and only the log tells of the missing frame.
TEST(EngineClip, ALoadThatNeverShowsAFrameGivesUpAfterFiveSeconds) {
  qv::log::Capture log;
  ClipRig r({SourceState::Kind::Paused, {}});
  r.control->frame_after_reposition(std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.t.engine.lineup().clip_command(r.id, "load /clips/b.mov"));
  // The bound sits 100 ms under the five seconds to leave room for timing slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  EXPECT_EQ(r.control->words(), (Words{"load /clips/b.mov", "pause"}));
  EXPECT_TRUE(log.contains(
      fmt::format("clip didn't show a new frame in time id={} cmd=load /clips/b.mov", r.id)));
}

// The second argument of play_clip sets play-on-take and the third the loop. The loop word goes
// first in each case; a cue then sends "restart" and "pause", anything else "play".
TEST(EngineClip, PlayClipCuesOffAirAndPlaysOtherwise) {
  {
    ClipRig r;
    r.t.engine.lineup().play_clip(r.id, true, false);  // off air with play-on-take: qv-cue
    ASSERT_TRUE(r.control->wait_words(3));
    EXPECT_EQ(r.control->words(), (Words{"loop off", "restart", "pause"}));
    EXPECT_TRUE(r.input->play_on_take());
  }
  {
    ClipRig r;
    r.t.engine.lineup().play_clip(r.id, false, true);  // qv-clip "play"
    ASSERT_TRUE(r.control->wait_words(2));
    EXPECT_EQ(r.control->words(), (Words{"loop on", "play"}));
    EXPECT_TRUE(r.input->looping());
  }
  {
    ClipRig r;
    // Read before the cut, so the wait spans two ticks: with 100 here, tick 101 may have begun
    // before the cut, but 102 began after it.
    const auto before = r.t.engine.stats().rendered;
    r.t.engine.switcher().command(common::command::Program{Input{r.id}});
    // A tick begun after the cut has drawn it, so the render thread knows the clip is on air
    // already and does not start it as newly taken.
    ASSERT_TRUE(testing::eventually([&] { return r.t.engine.stats().rendered >= before + 2; }));
    r.t.engine.lineup().play_clip(r.id, true, false);  // on air: played
    ASSERT_TRUE(r.control->wait_words(2));
    EXPECT_EQ(r.control->words(), (Words{"loop off", "play"}));
  }
  {
    ClipRig r;
    r.t.engine.lineup().set_clip_loop(r.id, true);
    r.t.engine.lineup().set_clip_loop(r.id, false);
    EXPECT_EQ(r.control->words(), (Words{"loop on", "loop off"}));
    EXPECT_FALSE(r.input->looping());
  }
}

TEST(EngineClip, CueRetriesARefusedRestartAndEndsForAGoneInput) {
  ClipRig r;
  r.control->refuse("restart", "busy");
  r.input->set_play_on_take(false);
  r.t.engine.lineup().play_clip(r.id, true, false);
  // Refused words are recorded too, so a third word proves that the restart was tried again before
  // it is allowed.
  ASSERT_TRUE(r.control->wait_words(3));  // loop off, restart, restart...
  r.control->allow("restart");
  EXPECT_TRUE(testing::eventually([&] { return r.control->words().back() == "pause"; }));

  ClipRig gone;
  gone.control->refuse("restart", "busy");
  gone.t.engine.lineup().play_clip(gone.id, true, false);
  // "loop off" and a first refused "restart" show that the retries have begun before the input is
  // removed.
  ASSERT_TRUE(gone.control->wait_words(2));
  gone.t.engine.lineup().remove_inputs(gone.id);
  // Lets a retry already under way finish; from then on the count must stand still for another 300
  // ms. The rig shares ownership of the control, so it can be read after the input is gone.
  std::this_thread::sleep_for(300ms);
  const auto n = gone.control->words().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(gone.control->words().size(), n);
}

}  // namespace
}  // namespace qv::engine
