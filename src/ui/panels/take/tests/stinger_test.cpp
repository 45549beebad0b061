// The stinger clip editor without a decoder: the command channel, the handler of the worker's and
// the controls' messages, and the timeline's drags.
#include "panels/take/stinger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "panels/take/take.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui::take {
namespace {

using namespace std::chrono_literals;
namespace tk = common::transition_kind;
namespace sm = stinger_msg;

// Seeks merge only with neighbours: 0.4, 0.8 and 1.2 become one seek to 1.2, and the play between
// keeps 2.0 and 2.5 from replacing it. The order received is seek, play, seek.
TEST(StingerChannel, WaitingSeeksCollapseToTheLatest) {
  StingerChannel c;
  for (double s : {0.4, 0.8, 1.2}) c.send(stinger_command::Seek{ClipTime::from_seconds(s)});
  c.send(stinger_command::Play{ClipTime::from_seconds(1.0)});
  c.send(stinger_command::Seek{ClipTime::from_seconds(2.0)});
  c.send(stinger_command::Seek{ClipTime::from_seconds(2.5)});
  auto a = c.receive(0ms);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<stinger_command::Seek>(*a).at, ClipTime::from_seconds(1.2));
  EXPECT_TRUE(std::holds_alternative<stinger_command::Play>(*c.receive(0ms))) << "a play is kept";
  EXPECT_EQ(std::get<stinger_command::Seek>(*c.receive(0ms)).at, ClipTime::from_seconds(2.5));
  EXPECT_FALSE(c.receive(0ms));
  c.send(stinger_command::Pause{});
  c.close();
  EXPECT_FALSE(c.receive(std::nullopt)) << "a closed channel ends the worker, pending or not";
  // Rounding up must carry into the whole seconds, leaving a zero second field.
  EXPECT_EQ(ClipTime::from_seconds(2.9999999999), (ClipTime{3, 0}));
}

// Puts the app at 25 frames a second with a stinger on input 5 being edited, cut at 12 of 25
// frames. No worker runs: the tests send its messages themselves and read the commands from the
// channel.
class StingerEditing : public ::testing::Test, public testing::AppFixture {
 protected:
  void SetUp() override {
    app.show_settings.format.rate = {25, 1};
    app.take_panel.button_edit =
        records::TakeButton{"STING", records::take_action::Transition{{tk::Stinger{5, 12}, 25}}};
    app.modal = Modal::TakeEditor;
    channel = std::make_shared<StingerChannel>();
    StingerEditor e;
    e.commands = channel;
    e.input = 5;
    // Makes the first length that arrives resize the transition.
    e.fit_pending = true;
    app.take_panel.stinger.emplace(std::move(e));
  }
  // The variable belongs to the whole process, so a value left set would move the start position
  // in later tests.
  void TearDown() override { unsetenv("QV_STINGER_AT"); }
  // Refers into button_edit, so it reads the current edit at each call; std::get throws if the
  // action is not a transition.
  const common::Transition& edited() {
    return std::get<records::take_action::Transition>(app.take_panel.button_edit->action)
        .transition;
  }
  std::uint32_t cut() { return std::get<tk::Stinger>(edited().kind).cut; }
  void opened(double seconds) {
    app.update(msg::Stinger{sm::Opened{ClipTime::from_seconds(seconds), 480, 270, 5}});
  }
  // Empties the channel as it reads, so a call whose result is dropped clears earlier commands
  // before the step under test. The pending check keeps the dereference from meeting an empty
  // result.
  std::vector<StingerCommand> sent() {
    std::vector<StingerCommand> out;
    while (channel->pending()) {
      // One at a time, so the test sees every seek the handler sent.
      out.push_back(*channel->receive(0ms));
    }
    return out;
  }
  // Shared with the editor, so it can still be examined after the editor is gone.
  std::shared_ptr<StingerChannel> channel;
};

// 3 s at 25 frames a second gives 75 frames. The cut goes half-way, 75 / 2 rounded down to 37,
// rather than keeping its old proportion, which would give 36.
TEST_F(StingerEditing, ALengthFitsAPendingTransition) {
  opened(3.0);
  EXPECT_EQ(edited().frames, 75u);
  EXPECT_EQ(cut(), 37u);
  EXPECT_FALSE(app.take_panel.stinger->fit_pending);
  // The new length is still stored, as the 1 s check below shows, but with no fit pending the
  // transition stays at 75 frames.
  opened(1.0);
  EXPECT_EQ(edited().frames, 75u) << "fits once";
  app.update(msg::Stinger{sm::Opened{ClipTime::from_seconds(0.5), 480, 270, 9}});
  EXPECT_EQ(app.take_panel.stinger->clip_length, ClipTime::from_seconds(1.0))
      << "another input's is ignored";
  // Late messages from a clip on another input must not leave an error or move the position of the
  // current one.
  app.update(msg::Stinger{sm::Failed{"old", 9}});
  app.update(msg::Stinger{sm::Frame{nullptr, ClipTime::from_seconds(2.0), 9}});
  EXPECT_FALSE(app.take_panel.stinger->error);
  EXPECT_FLOAT_EQ(app.take_panel.stinger->position, 0.0f);
}

// The variable counts frames, fractions included: 50 / 25 is 2 s and 12.5 / 25 is 0.5 s. Text that
// is not a number leaves the position at 0 and sends no seek.
TEST_F(StingerEditing, TheDevelopersStartFrame) {
  struct Case {
    const char* value;
    float position;
  };
  for (const auto& c : {Case{"50", 2.0f}, Case{"fifty", 0.0f}, Case{"12.5", 0.5f}}) {
    SCOPED_TRACE(c.value);
    setenv("QV_STINGER_AT", c.value, 1);
    // The editor is shared by the cases, so the position left by the one before must be cleared.
    app.take_panel.stinger->position = 0;
    (void)sent();
    opened(3.0);
    EXPECT_FLOAT_EQ(app.take_panel.stinger->position, c.position);
    EXPECT_EQ(sent().size(), c.position > 0 ? 1u : 0u);
  }
}

// The steps build on each other: each expectation depends on the position, cut and length left by
// the messages before it.
TEST_F(StingerEditing, MarkersAndTransport) {
  opened(3.0);
  (void)sent();
  // With the position at 0 the length stops at its minimum of 1 frame, and the cut is pulled from
  // 37 to 0 to stay below it.
  app.update(msg::Stinger{sm::SetEnd{}});
  EXPECT_EQ(edited().frames, 1u) << "END at frame 0";
  EXPECT_EQ(cut(), 0u);
  app.update(msg::Stinger{sm::WholeClip{}});
  EXPECT_EQ(edited().frames, 75u);
  // Frame 40 is 1.6 s, and the mark takes the cut from this position.
  app.update(msg::Stinger{sm::Seek{40}});
  app.update(msg::Stinger{sm::MarkCut{}});
  EXPECT_EQ(cut(), 40u);
  app.update(msg::Stinger{sm::Step{-100}});
  EXPECT_FLOAT_EQ(app.take_panel.stinger->position, 0.0f) << "never before the start";
  app.update(msg::Stinger{sm::Seek{500}});
  EXPECT_FLOAT_EQ(app.take_panel.stinger->position, 3.0f) << "never past the clip";
  (void)sent();
  // At the last frame, play starts from 0 and a pause returns there.
  app.update(msg::Stinger{sm::Play{true}});
  auto cmds = sent();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<stinger_command::Play>(cmds[0]).from, (ClipTime{}));
  EXPECT_TRUE(app.take_panel.stinger->playing);
  app.update(msg::Stinger{sm::Ended{5}});
  EXPECT_FALSE(app.take_panel.stinger->playing);
  // 2.96 s is frame 74, the last of 75, so the pause below starts away from 0 and its return can
  // be seen.
  app.update(msg::Stinger{sm::Frame{nullptr, ClipTime::from_seconds(2.96), 5}});
  app.update(msg::Stinger{sm::Play{false}});
  cmds = sent();
  // Pause comes before the seek; the order matters to whoever reads the channel.
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<stinger_command::Pause>(cmds[0]));
  EXPECT_EQ(std::get<stinger_command::Seek>(cmds[1]).at, (ClipTime{}));
  EXPECT_FLOAT_EQ(app.take_panel.stinger->position, 0.0f);

  // The position is back at 0, the cut is still 40 (40 / 25 = 1.60 s), and the length equals the
  // clip's 75 frames, which sets whole_clip.
  const auto column = stinger_column(app.take_panel, show::house_format(app).rate, edited());
  EXPECT_EQ(column.position_text, "0 f · 0.00 s / 75 f · 3.00 s");
  EXPECT_EQ(column.summary,
            "Cut: frame 40 f · 1.60 s  ·  Length: 75 f · 3.00 s  ·  Clip: 75 f · 3.00 s");
  EXPECT_TRUE(column.whole_clip);
  app.update(msg::Stinger{sm::Failed{"no such file", 5}});
  EXPECT_EQ(stinger_column(app.take_panel, show::house_format(app).rate, edited()).error,
            "Can't open the clip: no such file");
}

// Without a length there is no end to fit or clamp to, so the 25 frames stay, a seek lands on 0,
// and the timeline takes its scale from the transition.
TEST_F(StingerEditing, UnknownLengthSeeksToZeroAndKeepsTheWholeClip) {
  app.update(msg::Stinger{sm::Opened{std::nullopt, 480, 270, 5}});
  EXPECT_EQ(edited().frames, 25u);
  app.update(msg::Stinger{sm::Seek{10}});
  EXPECT_FLOAT_EQ(app.take_panel.stinger->position, 0.0f);
  app.update(msg::Stinger{sm::WholeClip{}});
  EXPECT_EQ(edited().frames, 25u);
  EXPECT_EQ(stinger_timeline(app.take_panel, show::house_format(app).rate, edited()).clip_frames,
            25u)
      << "the scale uses the frames";
}

TEST_F(StingerEditing, TheEditorFollowsTheEditedButton) {
  take::sync_stinger_editor(app.take_panel, app.panel_context());
  EXPECT_TRUE(app.take_panel.stinger) << "same input: kept";
  // The edit itself closes the editor; the test makes no further sync call.
  app.update(msg::SetTransition{{tk::Mix{}, 25}});
  EXPECT_FALSE(app.take_panel.stinger) << "not a stinger any more";
  EXPECT_TRUE(channel->closed()) << "the worker's channel is closed with it";
  EXPECT_FALSE(app.take_panel.stinger_reload);
  app.update(msg::Stinger{sm::Seek{3}});  // dropped without an editor
}

// Each case presses, moves and releases on a bar of 500 px for 100 frames, then checks the message
// sent.
TEST(StingerTimeline, DragsAsThePointerSays) {
  StingerTimeline t;
  t.transition = {tk::Stinger{5, 30}, 60};
  t.fps = 25;
  t.clip_frames = 100;
  const float w = 500;  // 5 px a frame: CUT at 150, END at 300
  struct Case {
    const char* name;
    float press_x, press_y;
    StingerTimeline::Drag grabbed;
    float move_x;
    std::optional<common::Transition> sets;
    std::optional<float> seeks;
  };
  // Pixel 400 is frame 80, but the cut stops at 59, one below the length of 60. Dragging END to
  // -50 stops at 1 frame and takes the cut to 0. Pixel 520 would be frame 104 and stops at 99.
  const Case cases[] = {
      {"near CUT below the labels grabs it", 156, 30, StingerTimeline::Drag::Cut, 400,
       common::Transition{tk::Stinger{5, 59}, 60}, std::nullopt},
      {"near CUT among the labels scrubs", 156, 20, StingerTimeline::Drag::Scrub, 200, std::nullopt,
       40},
      {"END dragged to the very left pulls CUT down", 296, 10, StingerTimeline::Drag::End, -50,
       common::Transition{tk::Stinger{5, 0}, 1}, std::nullopt},
      {"a scrub stops at the clip's last frame", 50, 40, StingerTimeline::Drag::Scrub, 520,
       std::nullopt, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy, so no drag or edit carries over between cases.
    auto tl = t;
    auto pressed = tl.press(c.press_x, c.press_y, w);
    EXPECT_EQ(tl.drag, c.grabbed);
    // A scrub seeks at the press already, while a marker sends nothing until it moves.
    EXPECT_EQ(pressed.has_value(), c.grabbed == StingerTimeline::Drag::Scrub);
    // Pixel 0 is far from both markers, so the cursor here comes from the drag alone and must end
    // with the release.
    EXPECT_TRUE(tl.resize_cursor(0, w));
    auto moved = tl.move(c.move_x, w);
    ASSERT_TRUE(moved);
    if (c.sets) {
      EXPECT_EQ(ui::get<msg::SetTransition>(*moved).transition, *c.sets);
    }
    if (c.seeks) {
      EXPECT_FLOAT_EQ(std::get<sm::Seek>(ui::get<msg::Stinger>(*moved).msg).frame, *c.seeks);
    }
    tl.release();
    EXPECT_FALSE(tl.resize_cursor(0, w));
  }
  auto mix = t;
  mix.transition = {tk::Mix{}, 60};
  // Pixel 300 is where END would sit for 60 frames.
  mix.press(300, 30, w);
  EXPECT_FALSE(mix.move(100, w)) << "a marker drag of another kind sends nothing";
  // Ticks every 5 frames, long ones every second with its number.
  const auto d = t.draw(w, 54);
  // Counts the texts other than the two marker labels, which leaves the second marks: one every 25
  // frames from 0 to 100.
  std::size_t numbers = 0;
  for (const auto& p : d)
    if (const auto* text = std::get_if<draw::Text>(&p);
        text && text->text != "CUT" && text->text != "END")
      ++numbers;
  EXPECT_EQ(numbers, 5u) << "0, 25, 50, 75, 100";
}

}  // namespace
}  // namespace qv::ui::take
