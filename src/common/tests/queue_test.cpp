/*
 * Follows timestamped pictures and sound from a producer to a consumer that asks what is due.
 * Frames go into a FrameQueue and come out through a FramePicker, which keeps the consumer's
 * delay, counters and memory of earlier picks; an AudioQueue hands out whole chunks by time.
 * ClipClock turns a clip's own stamps into media times, correcting small drift and starting afresh
 * after a jump. Tests of waiting pushes run the producer on a second thread and end the wait by
 * making room or by clearing a shared running flag.
 */
#include "qv/common/queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qv::common::AudioChunk;
using qv::common::AudioQueue;
using qv::common::ClipClock;
using qv::common::Duration;
using qv::common::FramePick;
using qv::common::FramePicker;
using qv::common::FrameQueue;
using qv::common::MediaTime;
using qv::common::OwnedPlanes;
using qv::common::SourceFrame;

// Media times count nanoseconds, so a Duration and a MediaTime can be added without scaling.
constexpr MediaTime kSecond = 1'000'000'000;
constexpr MediaTime kMaxMedia = std::numeric_limits<MediaTime>::max();
// Generous: a loaded CI machine may be slow to schedule threads.
constexpr auto kPatience = 10s;

// A frame with its own storage, so a test can see when the queue lets go of it.
struct Made {
  // The weak pointer does not keep the pixels alive, so expired() turns true as soon as the last
  // owner of the frame's storage is gone.
  SourceFrame frame;
  std::weak_ptr<const qv::common::Planes> storage;
};

Made make_frame(MediaTime media_time, std::uint64_t sequence) {
  auto planes = std::make_shared<OwnedPlanes>(
      std::array<std::vector<std::uint8_t>, 3>{std::vector<std::uint8_t>(16), {}, {}});
  Made made;
  // Must come before the move below, which leaves planes empty.
  made.storage = planes;
  made.frame.pixels = SourceFrame::PlanesPtr(std::move(planes));
  made.frame.media_time = media_time;
  made.frame.sequence = sequence;
  return made;
}

// For tests that do not care when the storage is released.
SourceFrame frame(MediaTime media_time, std::uint64_t sequence) {
  return make_frame(media_time, sequence).frame;
}

// Keeps one picker across calls, because the answer depends on its history: with no frame to hand
// out, a picker that took one before says Repeat, a new one Nothing.
struct Consumer {
  explicit Consumer(std::size_t capacity) { picker.queue = FrameQueue::create(capacity); }
  FrameQueue& queue() { return *picker.queue; }
  FramePick pick(MediaTime tick) { return FrameQueue::frame_for(picker, tick); }
  // The sequence number of the picked frame, or -1 for Repeat and -2 for Nothing.
  std::int64_t pick_sequence(MediaTime tick) {
    // The pick ends with this call, so a test that needs the frame itself has to use pick() and
    // hold on to the result.
    auto p = pick(tick);
    if (auto* f = p.frame()) return static_cast<std::int64_t>(f->sequence);
    return p.is<FramePick::Repeat>() ? -1 : -2;
  }
  FramePicker picker;
};

// A capacity of 0 is raised to 1. Of three pushes the first two are pushed out, which leaves
// sequence 2 and a drop count of 2.
TEST(FrameQueue, CapacityZeroHoldsOneFrameAndCountsEachDrop) {
  Consumer c(0);
  EXPECT_EQ(c.queue().limit(), 1u);
  EXPECT_TRUE(c.queue().is_empty());
  auto first = make_frame(0, 0);
  c.queue().push(std::move(first.frame));
  c.queue().push(frame(0, 1));
  c.queue().push(frame(0, 2));
  EXPECT_EQ(c.queue().len(), 1u);
  EXPECT_EQ(c.queue().dropped(), 2u);
  EXPECT_TRUE(first.storage.expired()) << "a dropped frame is released";
  EXPECT_EQ(c.pick_sequence(10), 2);
}

TEST(FrameQueue, FullQueueDropsTheOldestInOrder) {
  Consumer c(3);
  // Stamps run 0, 100, 200, 300, 400 into three slots, so sequences 0 and 1 are lost and the
  // oldest frame left is stamped 200.
  for (std::uint64_t s = 0; s < 5; ++s) c.queue().push(frame(s * 100, s));
  EXPECT_EQ(c.queue().len(), 3u);
  EXPECT_EQ(c.queue().dropped(), 2u);
  // Each tick takes the one frame that became due since the last.
  EXPECT_EQ(c.pick_sequence(200), 2);
  // The ticks advance by the spacing of the stamps. A larger step would make two frames due at
  // once and raise the picker's own drop count.
  EXPECT_EQ(c.pick_sequence(300), 3);
  EXPECT_EQ(c.pick_sequence(400), 4);
  EXPECT_EQ(c.picker.dropped, 0u) << "push drops are the queue's, not the picker's";
  EXPECT_EQ(c.picker.taken, 3u);
}

TEST(FrameQueue, NewestDueFrameWinsAndOlderOnesAreReleased) {
  Consumer c(8);
  auto a = make_frame(100, 0);
  auto b = make_frame(200, 1);
  const auto a_storage = a.storage, b_storage = b.storage;
  c.queue().push(std::move(a.frame));
  c.queue().push(std::move(b.frame));
  c.queue().push(frame(300, 2));
  c.queue().push(frame(301, 3));  // not due yet

  // Stamps 100, 200 and 300 are all due at 300. The newest is returned and the two it overtakes
  // count in picker.dropped, while the queue's own counter stays 0 because nothing was pushed out
  // by a full queue.
  auto pick = c.pick(300);
  ASSERT_NE(pick.frame(), nullptr);
  EXPECT_EQ(pick.frame()->sequence, 2u);
  EXPECT_EQ(c.picker.dropped, 2u);
  EXPECT_EQ(c.picker.taken, 1u);
  EXPECT_TRUE(c.picker.had_frame);
  EXPECT_EQ(c.picker.last_take, 300u);
  EXPECT_TRUE(a_storage.expired());
  EXPECT_TRUE(b_storage.expired());
  EXPECT_EQ(c.queue().len(), 1u);
  EXPECT_EQ(c.queue().dropped(), 0u);
}

TEST(FrameQueue, FramesFarAheadOfTheTargetAreTakenAtOnce) {
  const MediaTime target = 100 * kSecond;
  struct Case {
    const char* what;
    std::vector<MediaTime> queued;
    std::int64_t want;  // sequence, -2 Nothing
    std::size_t left;
  };
  // The limit is strict: a frame must lie more than 5 s past the target to be taken early. In the
  // last case the frame at the target is due and is returned, and the far one stays queued for a
  // later pick.
  const std::vector<Case> cases = {
      {"4 s ahead waits", {target + 4 * kSecond}, -2, 1},
      {"exactly 5 s ahead waits", {target + 5 * kSecond}, -2, 1},
      {"6 s ahead is taken", {target + 6 * kSecond}, 0, 0},
      {"a due frame stops the jump", {target, target + 6 * kSecond}, 0, 1},
  };
  for (const auto& c : cases) {
    Consumer consumer(8);
    // The index serves as the sequence number, so a wanted value of 0 means the first queued
    // frame.
    for (std::size_t i = 0; i < c.queued.size(); ++i) consumer.queue().push(frame(c.queued[i], i));
    EXPECT_EQ(consumer.pick_sequence(target), c.want) << c.what;
    EXPECT_EQ(consumer.queue().len(), c.left) << c.what;
  }

  // Near the end of the timeline the jump target saturates instead of stopping the program.
  Consumer end(2);
  end.queue().push(frame(kMaxMedia, 0));
  // The target plus 5 s does not fit here. Held at the maximum, the limit is not exceeded by a
  // frame stamped kMaxMedia, so the frame waits; a wrapped, small limit would have made it look
  // far ahead.
  EXPECT_EQ(end.pick_sequence(kMaxMedia - kSecond), -2);
  EXPECT_EQ(end.pick_sequence(kMaxMedia), 0);
}

TEST(FrameQueue, HoldTakesNothingAndKeepsTheQueue) {
  Consumer c(4);
  c.queue().push(frame(10, 0));
  c.queue().set_hold(true);
  EXPECT_TRUE(c.pick(100).is<FramePick::Nothing>()) << "nothing taken yet";
  EXPECT_EQ(c.queue().len(), 1u);

  c.queue().set_hold(false);
  EXPECT_EQ(c.pick_sequence(100), 0);
  c.queue().push(frame(110, 1));
  c.queue().set_hold(true);
  EXPECT_TRUE(c.pick(200).is<FramePick::Repeat>());
  EXPECT_TRUE(c.pick(220).is<FramePick::Repeat>());
  // Counts Repeat answers only: the Nothing at the start of the test, before a frame had been
  // taken, is not included.
  EXPECT_EQ(c.picker.held, 2u);
  EXPECT_EQ(c.queue().len(), 1u);

  c.queue().set_hold(false);
  EXPECT_EQ(c.pick_sequence(240), 1);
  EXPECT_TRUE(c.pick(260).is<FramePick::Repeat>()) << "an empty queue repeats the last frame";
  EXPECT_EQ(c.picker.held, 3u);
  EXPECT_EQ(c.picker.taken, 2u);
}

TEST(FrameQueue, DelayMovesTheTargetButNeverBelowZero) {
  struct Case {
    const char* what;
    Duration delay;
    MediaTime tick, frame_at;
    bool taken;
  };
  // The target is the tick minus the delay: 2.5 s less 1 s reaches the frame at 1.5 s, while 2 s
  // less 1 s does not. When the delay is negative or larger than the tick, the plain tick is the
  // target, so at 0.5 s a frame at 0.4 s is taken and one at 0.6 s is not. All stamps stay within
  // 5 s of the target, so the jump rule plays no part.
  const Case cases[] = {
      {"delayed frame not yet due", 1s, 2 * kSecond, 1'500'000'000, false},
      {"delayed frame due", 1s, 2'500'000'000, 1'500'000'000, true},
      {"tick smaller than the delay uses the tick", 1s, 500'000'000, 400'000'000, true},
      {"tick smaller than the delay, frame later", 1s, 500'000'000, 600'000'000, false},
      {"delay equal to the tick", 1s, kSecond, 0, true},
      {"negative delay uses the tick", -1s, kSecond, kSecond + 1, false},
  };
  for (const auto& c : cases) {
    Consumer consumer(2);
    consumer.picker.delay = c.delay;
    consumer.queue().push(frame(c.frame_at, 0));
    EXPECT_EQ(consumer.pick_sequence(c.tick) == 0, c.taken) << c.what;
  }
}

TEST(FrameQueue, DelayAllShiftsQueuedFramesAndSaturates) {
  Consumer c(4);
  // The shift applies to frames queued at the time of the call and is not remembered: the frame
  // pushed next still starts from its own stamp of 100.
  c.queue().delay_all(Duration::max());  // an empty queue takes any duration
  c.queue().push(frame(100, 0));
  c.queue().push(frame(kMaxMedia - 10, 1));
  // Moves 100 to 150, which the picks at 149 and 150 bracket.
  c.queue().delay_all(Duration{50});
  EXPECT_EQ(c.pick_sequence(149), -2);
  EXPECT_EQ(c.pick_sequence(150), 0);
  // The stamp near the end of the timeline stops at its end rather than aborting the program.
  EXPECT_EQ(c.pick_sequence(kMaxMedia), 1);
}

TEST(FrameQueue, BlockingPushGivesUpWhenItsProducerStops) {
  auto queue = FrameQueue::create(1);
  queue->push(frame(0, 0));
  std::atomic<bool> running{true};
  auto blocked = make_frame(1, 1);
  const auto storage = blocked.storage;
  // The frame is moved into the lambda and out of it again, so that neither this test nor the
  // future's stored task keeps an owner. Otherwise the release check below could fail although the
  // queue let go.
  auto result = std::async(std::launch::async, [&, f = std::move(blocked.frame)]() mutable {
    return queue->push_blocking(std::move(f), running);
  });
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout) << "waits while running";
  running = false;
  // Nobody wakes it: the bounded wait alone must notice the flag.
  ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_EQ(queue->len(), 1u);
  EXPECT_TRUE(storage.expired()) << "the refused frame is released";
  // A refused push is reported by its return value, not counted as a drop.
  EXPECT_EQ(queue->dropped(), 0u);
}

TEST(FrameQueue, BlockingPushResumesWhenTheConsumerMakesRoom) {
  // Taking a frame and draining the queue are separate ways to free a slot, and each has to let
  // the waiting producer through.
  for (bool by_drain : {false, true}) {
    Consumer c(1);
    c.queue().push(frame(0, 0));
    std::atomic<bool> running{true};
    auto result = std::async(std::launch::async,
                             [&] { return c.queue().push_blocking(frame(1, 1), running); });
    // A thread that starts late also times out here, so a slow machine cannot fail this line.
    EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout);
    if (by_drain) {
      c.queue().drain();
    } else {
      EXPECT_EQ(c.pick_sequence(0), 0);
    }
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(result.get());
    // Frame 0 is gone either way, taken or drained, so the late frame is the one left.
    EXPECT_EQ(c.pick_sequence(1), 1) << (by_drain ? "drain" : "frame_for");
  }
  // With room, a blocking push appends at once even when its producer has stopped.
  auto queue = FrameQueue::create(2);
  std::atomic<bool> stopped{false};
  EXPECT_TRUE(queue->push_blocking(frame(0, 0), stopped));
  EXPECT_EQ(queue->len(), 1u);
}

// Marks each frame on the producer's thread and remembers the running flag it was given.
struct Marker final : qv::common::FramePreparer {
  std::thread::id thread;
  std::vector<const std::atomic<bool>*> flags;
  // The fields are written without a lock. The test reads them after joining the producer, or
  // after pushing from its own thread.
  void prepare(SourceFrame& f, const std::atomic<bool>* running) override {
    thread = std::this_thread::get_id();
    flags.push_back(running);
    // Ten times the sequence tells frames apart: sequence 2 carries 20. Readers cast the pointer
    // back to std::uint64_t, so the stored type has to stay the same.
    f.prepared = std::make_shared<std::uint64_t>(f.sequence * 10);
  }
};

TEST(FrameQueue, EveryPushedFrameIsPreparedOnItsProducersThreadBeforeItIsQueued) {
  Consumer c(1);
  auto marker = std::make_shared<Marker>();
  // Set before the first push, since preparation happens while a frame is being pushed.
  c.queue().set_preparer(marker);
  EXPECT_EQ(c.queue().preparer(), marker);
  std::atomic<bool> running{true};
  std::thread producer([&] {
    c.queue().push(frame(0, 1));
    c.queue().push(frame(0, 2));  // pushes the first out, unseen
  });
  producer.join();
  // Has to be checked before the blocking push below, which runs on this thread and overwrites the
  // recorded id.
  EXPECT_NE(marker->thread, std::this_thread::get_id());
  EXPECT_EQ(c.queue().dropped(), 1u);
  auto pick = c.pick(0);
  ASSERT_NE(pick.frame(), nullptr);
  EXPECT_EQ(*static_cast<const std::uint64_t*>(pick.frame()->prepared.get()), 20u);
  // Does not wait: the pick above emptied the single slot.
  EXPECT_TRUE(c.queue().push_blocking(frame(0, 3), running));
  EXPECT_EQ(*static_cast<const std::uint64_t*>(c.pick(0).frame()->prepared.get()), 30u);
  // Three entries for three pushes: the frame that was pushed out had been prepared as well. The
  // plain pushes pass no flag.
  EXPECT_EQ(marker->flags, (std::vector<const std::atomic<bool>*>{nullptr, nullptr, &running}))
      << "a blocking producer lends its flag, so that the preparer may wait too";
}

TEST(FrameQueue, ProducerAndConsumerOnTwoThreadsLoseNothingUnaccounted) {
  Consumer c(4);
  constexpr std::uint64_t kFrames = 20000;
  std::atomic<bool> running{true};
  std::thread producer([&] {
    // push never waits, so the producer always finishes. Its last frame has no successor to push
    // it out, which is why the loop below can wait for that sequence number.
    for (std::uint64_t s = 0; s < kFrames; ++s) c.queue().push(frame(s, s));
  });
  std::int64_t last = -1;
  std::uint64_t tick = 0;
  while (last < static_cast<std::int64_t>(kFrames) - 1) {
    // The tick grows by one per call and passes each stamp in the end. Stamps stay below 20,000
    // ns, far too close for the 5 s jump, so frames come out only once due.
    const auto seq = c.pick_sequence(tick++);
    if (seq >= 0) {
      ASSERT_GT(seq, last) << "frames come out in order";
      last = seq;
    }
    if (tick % 64 == 0) std::this_thread::yield();
  }
  producer.join();
  // Each frame ends in exactly one place: taken, overtaken in the picker, pushed out of the queue,
  // or still queued. The producer must be joined first for the sum to be final.
  EXPECT_EQ(c.picker.taken + c.picker.dropped + c.queue().dropped() + c.queue().len(), kFrames);
}

// ---------------------------------------------------------------------------------------------

AudioChunk chunk(std::size_t frames, MediaTime at, float mark = 0) {
  // Two floats make one sample frame. The mark fills the whole chunk, so any sample tells which
  // chunk it came from.
  return AudioChunk{std::vector<float>(frames * 2, mark), at};
}

TEST(AudioQueue, LimitIsTheMaximumInSampleFrames) {
  struct Case {
    Duration maximum;
    std::uint64_t frames;
  };
  // The limit is the duration at 48,000 sample frames per second, rounded down: 1.5 ms gives 72,
  // and 20,833 ns falls just short of one frame and gives 0. Negative durations count as 0.
  const Case cases[] = {
      {2s, 96000}, {1ms, 48}, {1'500us, 72}, {Duration{20'833}, 0}, {0s, 0}, {-1s, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(AudioQueue::create(c.maximum)->limit(), c.frames);
}

TEST(AudioQueue, PushKeepsTheNewestChunkAndTrimsTheOldest) {
  auto q = AudioQueue::create(1ms);  // 48 sample frames
  q->push(chunk(100, 0, 1));
  EXPECT_EQ(q->len(), 1u) << "a chunk over the limit stays when it is the only one";
  // Now 110 sample frames exceed 48, and the older chunk is the one to go; the mark of 2 proves
  // which stayed.
  q->push(chunk(10, 10, 2));
  ASSERT_EQ(q->len(), 1u);
  auto got = q->take_due(kMaxMedia);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].samples[0], 2.0f);

  for (MediaTime t = 0; t < 3; ++t) q->push(chunk(20, t));
  EXPECT_EQ(q->len(), 2u) << "60 frames exceed 48: the oldest goes";
  EXPECT_EQ(q->queued_frames(), 40u);
  // An odd float count counts whole sample frames only.
  q->push(AudioChunk{std::vector<float>(17), 5});
  // 17 floats hold 8 whole sample frames, and 40 + 8 reaches the limit of 48 exactly, so nothing
  // is trimmed.
  EXPECT_EQ(q->queued_frames(), 48u);
}

TEST(AudioQueue, TakeDueTakesChunksAtOrBeforeTheTimeAndNothingWhileHeld) {
  auto q = AudioQueue::create(2s);
  // Stamps must rise from push to push for the ordered results expected below.
  for (MediaTime t : {10, 20, 30}) q->push(chunk(4, t));
  q->set_hold(true);
  EXPECT_TRUE(q->take_due(kMaxMedia).empty());
  EXPECT_EQ(q->len(), 3u);
  q->set_hold(false);

  std::vector<AudioChunk> out;
  out.reserve(8);
  EXPECT_EQ(q->take_due(20, out), 2u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].media_time, 10u);
  EXPECT_EQ(out[1].media_time, 20u);
  // The chunk stamped 30 is not due at 29, and asking early leaves it queued.
  EXPECT_TRUE(q->take_due(29).empty());
  EXPECT_EQ(q->take_due(30).size(), 1u);

  q->push(chunk(4, 100));
  q->delay_all(Duration{50});
  EXPECT_TRUE(q->take_due(149).empty());
  EXPECT_EQ(q->take_due(150).size(), 1u);
  q->push(chunk(4, kMaxMedia - 1));
  q->delay_all(1s);  // saturates at the end of the timeline
  EXPECT_EQ(q->take_due(kMaxMedia).size(), 1u);
}

TEST(AudioQueue, ManySmallChunksAreAllKeptInOrder) {
  auto q = AudioQueue::create(2s);
  // 5,000 chunks of one sample frame are far below the limit of 96,000: it bounds the amount of
  // sound, not the number of chunks.
  for (MediaTime t = 0; t < 5000; ++t) q->push(chunk(1, t));
  auto got = q->take_due(kMaxMedia);
  ASSERT_EQ(got.size(), 5000u);
  for (MediaTime t = 0; t < 5000; ++t) ASSERT_EQ(got[t].media_time, t);
}

TEST(AudioQueue, BlockingPushWaitsForRoomAndGivesUpWhenStopped) {
  auto q = AudioQueue::create(1ms);
  std::atomic<bool> running{true};
  EXPECT_TRUE(q->push_blocking(chunk(40, 0), running));
  // A blocking push looks at what is queued before it, not at the sum: 40 is below 48, so the
  // chunk goes in and the queue holds 80.
  EXPECT_TRUE(q->push_blocking(chunk(40, 1), running)) << "the limit may be passed by one chunk";

  auto waiting =
      std::async(std::launch::async, [&] { return q->push_blocking(chunk(4, 2), running); });
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  // Takes the chunk stamped 0 and brings the queue from 80 down to 40 sample frames, below the
  // limit, which lets the waiting push finish.
  EXPECT_EQ(q->take_due(0).size(), 1u);
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(waiting.get());

  // A plain push does not wait but trims: the chunks of 40 and 4 go, and this one stays as the
  // newest even though it is over the limit alone. That is why one chunk is left at the end.
  q->push(chunk(100, 3));  // over the limit again
  auto stopping =
      std::async(std::launch::async, [&] { return q->push_blocking(chunk(4, 4), running); });
  EXPECT_EQ(stopping.wait_for(20ms), std::future_status::timeout);
  running = false;
  ASSERT_EQ(stopping.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(stopping.get());
  EXPECT_EQ(q->len(), 1u);

  q->clear();
  EXPECT_EQ(q->len(), 0u);
  EXPECT_EQ(q->queued_frames(), 0u);
}

// ---------------------------------------------------------------------------------------------

constexpr MediaTime kMs = 1'000'000;

TEST(ClipClock, SteadyTimestampsMapOneToOne) {
  ClipClock clock(100ms);
  const MediaTime t0 = 5000 * kMs;
  for (std::uint64_t k = 0; k < 50; ++k) {
    const auto pts = Duration{std::chrono::milliseconds(40 * k)};
    // The first call anchors stamp 0 at its arrival plus the latency, t0 + 100 ms. Stamps and
    // arrivals then both advance by 40 ms, so the error stays zero and the offset never moves.
    EXPECT_EQ(clock.start(pts, t0 + k * 40 * kMs), t0 + 100 * kMs + k * 40 * kMs) << k;
  }
  EXPECT_EQ(clock.offset(), 0.0);
  // Sound stamped between two pictures follows the same line, without adapting it.
  EXPECT_EQ(clock.media_time(1010ms, 0), t0 + 100 * kMs + 1010 * kMs);
}

TEST(ClipClock, SmallErrorsAdaptTheOffsetAndJumpsReanchor) {
  ClipClock clock(100ms);
  const MediaTime t0 = 5000 * kMs;
  clock.start(0ms, t0);
  // Arriving 10 ms later than the line predicts: 1 % of the error joins the offset.
  EXPECT_EQ(clock.start(40ms, t0 + 50 * kMs), t0 + 140 * kMs + 100'000);
  EXPECT_DOUBLE_EQ(clock.offset(), 100'000.0);
  EXPECT_EQ(clock.media_time(80ms, 0), t0 + 180 * kMs + 100'000) << "media_time does not adapt";
  EXPECT_DOUBLE_EQ(clock.offset(), 100'000.0);

  // A 10 s jump in the clip's stamps (a seek or a loop) re-anchors on the arrival.
  const MediaTime now = t0 + 120 * kMs;
  // The old line would put this stamp about 10 s after its arrival, far beyond the tolerance. The
  // new anchor is arrival plus latency, and the offset learned so far is discarded.
  EXPECT_EQ(clock.start(10'080ms, now), now + 100 * kMs);
  EXPECT_EQ(clock.offset(), 0.0);
  EXPECT_EQ(clock.anchor_media(), now + 100 * kMs);
  EXPECT_EQ(clock.anchor_pts(), Duration{10'080ms});
  // Both stamp and arrival moved on by 40 ms from the new anchor, so the mapping is one to one
  // again.
  EXPECT_EQ(clock.start(10'120ms, now + 40 * kMs), now + 140 * kMs);
}

TEST(ClipClock, ToleranceIsTwiceTheLatencyOrAtLeast200Ms) {
  struct Case {
    Duration latency;
    MediaTime late_by;
    bool reanchors;
  };
  // Each pair lies just inside and just outside the tolerance: 200 ms for a latency of 100 ms, 300
  // ms for 150 ms.
  const Case cases[] = {
      {100ms, 190 * kMs, false},
      {100ms, 210 * kMs, true},
      {150ms, 290 * kMs, false},
      {150ms, 310 * kMs, true},
  };
  for (const auto& c : cases) {
    ClipClock clock(c.latency);
    clock.start(0ms, 1000 * kMs);
    clock.start(40ms, 1040 * kMs + c.late_by);
    // A zero offset is the sign of a new anchor. An error within the tolerance leaves one percent
    // of itself behind, such as 1.9 ms for 190 ms.
    EXPECT_EQ(clock.offset() == 0.0, c.reanchors) << c.latency.count() << " " << c.late_by;
  }
}

TEST(ClipClock, EarlierStampsAndTheEndsOfTheTimelineStayInRange) {
  ClipClock clock(0ms);
  EXPECT_EQ(clock.media_time(5s, 3 * kSecond), 3 * kSecond) << "the first call anchors";
  EXPECT_EQ(clock.media_time(4s, 0), 2 * kSecond);
  // Stamp 5 s sits at 3 s, so stamp 1 s would land at -1 s. As that is before the timeline starts,
  // the anchor's time is returned instead.
  EXPECT_EQ(clock.media_time(1s, 0), 3 * kSecond) << "below 0 the base stays at the anchor";

  // Arrivals at the very end of the timeline saturate instead of stopping the program.
  ClipClock late(1s);
  // The anchor itself is already held at the maximum here, since arrival plus 1 s of latency does
  // not fit; the hour added next must not wrap it round.
  EXPECT_EQ(late.start(0ms, kMaxMedia - 10), kMaxMedia);
  EXPECT_EQ(late.media_time(1h, 0), kMaxMedia);
}

}  // namespace
