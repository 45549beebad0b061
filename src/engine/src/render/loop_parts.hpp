#pragma once
// The render loop's decisions as plain functions of their inputs: pacing and frame skipping,
// input status, latency smoothing, the stinger wait. The loop calls them once a tick; tests call
// them with made-up times.

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/common/format.hpp"
#include "qv/common/frame.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/time.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/input.hpp"
#include "qv/platform/fault.hpp"

namespace qv::engine {
struct EngineShared;
struct InputRuntime;
}  // namespace qv::engine

namespace qv::engine::render {

using common::Duration;
using common::MediaTime;

// behind_threshold x the frame period, to the nearest nanosecond.
Duration behind_limit(const common::FrameRate& rate, double threshold);

// After tick n has ended at `now`: the frame number of the next tick and how many frames were
// skipped. The loop is behind when now is strictly later than time_of(n + 1) + behind; it then
// skips every frame up to and including the one whose period contains now.
struct NextTick {
  std::uint64_t n = 0;
  std::uint64_t skipped = 0;
};
NextTick next_tick(const common::FrameGrid& grid, std::uint64_t n, MediaTime now, Duration behind);

// Where the loop's next picks of frames fall, seen from media time `at` within tick n, which goes
// on from then for about `rest`: the next pick is the due time of the frame next_tick goes on
// with after that end; the one after it comes no earlier than `after`, a tick of at least
// `shortest_tick` later (on the grid's next frame at the earliest).
struct NextPicks {
  MediaTime next = 0;
  MediaTime after = 0;
  bool operator==(const NextPicks&) const = default;
};
NextPicks next_picks(const common::FrameGrid& grid, std::uint64_t n, MediaTime at, Duration rest,
                     Duration shortest_tick, Duration behind);

// Microseconds of a duration, 0 when negative, saturating.
std::uint64_t whole_us(Duration d);

// The wall time of the tick's stages, summed over a period: two clock reads a stage, nothing
// allocated.
class StageClock {
 public:
  enum Stage : std::size_t { Intake, Switcher, Compose, Multiview, Captures, Publish, kStages };

  // The tick begins.
  void start() { started_ = last_ = std::chrono::steady_clock::now(); }
  std::chrono::steady_clock::time_point started() const { return started_; }
  // Stage `s` ends now; it began at the previous mark (or the start).
  void mark(Stage s) {
    const auto now = std::chrono::steady_clock::now();
    sum_ns_[s] += (now - last_).count();
    last_ = now;
    ends_[s] = now - started_;
  }
  // When the last mark was made, and when in this tick each stage ended.
  std::chrono::steady_clock::time_point last_mark() const { return last_; }
  const std::array<Duration, kStages>& ends() const { return ends_; }
  // The mean of each stage over `ticks` ticks, in microseconds.
  StageTimes means(std::uint64_t ticks) const;
  void reset() { sum_ns_ = {}; }

 private:
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_;
  std::array<std::int64_t, kStages> sum_ns_{};
  std::array<Duration, kStages> ends_{};
};

// How long the last tick went on after each stage's end. Seen from a stage's end, the tick's own
// end is likely as far away as the last tick's was from the same stage (ticks in a row do much the
// same work): the loop tells the producers of its next pick again as the tick goes on, so that a
// tick running long (or short) does not have them convert frames that no pick shows. Told too
// late a pick, they leave a frame that it takes to the render thread, which converts it once;
// told too early, they convert one that is never shown.
class TickRests {
 public:
  // At the end of a tick that took `total`, its stages having ended at `ends` (from its start).
  void record(const std::array<Duration, StageClock::kStages>& ends, Duration total);
  // How long the last recorded tick went on after stage `s` ended; zero before any tick.
  Duration after(StageClock::Stage s) const { return rests_[s]; }

 private:
  std::array<Duration, StageClock::kStages> rests_{};
};

// Whether the producers stage frames ahead of the ticks. While the loop takes fewer than every
// other frame they would convert many that no pick takes (which ones a pick takes depends on how
// long the ticks between take): staging stops once the last eight ticks skipped a frame and a
// half a tick, and the loop converts the frames it takes itself, on its helpers. It starts again
// once those ticks, less the time they spent converting, would have skipped fewer than one a
// tick: staging takes those conversions off the ticks, so they alone must not keep it stopped
// (the loop would stay behind for as long as it converts). Nor must the rest of an unstaged
// tick: without the producers' bytes and reduced copies the draws and packs take longer too, so
// a stall that stopped staging (the first frames, drawn by the software renderer) could keep it
// stopped for good. After some ticks off it is tried again, with the ticks before it forgotten,
// and stays on while its ticks skip fewer frames than the unstaged ones before it did; each try
// that fails within a few windows waits twice as long for the next.
// Render thread; kept from tick to tick.
class StagingAhead {
 public:
  // After a tick that took `took` (from its wake to its end), `converting` of it on frames it
  // converted itself, and skipped `skipped` frames after it; `period` is the frame period.
  void after_tick(std::uint64_t skipped, Duration took, Duration converting, Duration period);
  bool on() const { return on_; }

  static constexpr std::uint64_t kFirstWait = 25;  // ticks off before the first try
  static constexpr std::uint64_t kLongestWait = 800;

 private:
  std::array<std::uint64_t, 8> skipped_{};  // frames skipped after the last ticks
  std::array<bool, 8> long_{};  // those ticks, less their conversions, longer than a period
  std::size_t next_ = 0;
  bool on_ = true;
  std::uint64_t ticks_in_state_ = 0;  // ticks since staging last went on or off
  std::uint64_t wait_ = kFirstWait;
  bool trying_ = false;         // on again by a try, not by the ticks
  std::uint64_t unstaged_ = 0;  // frames the last ticks skipped before the last try
};

// The calling thread's CPU time so far.
Duration thread_cpu_time();

// GL helper threads where the CPU converts: one per core this process may run on, at most 8 (a
// tick's uploads are one per shown input).
unsigned helper_threads();

// What the status rule reads of one input in a tick.
struct StatusInputs {
  SourceState source;
  bool audio_only = false;
  bool sparse_frames = false;
  std::uint64_t frames = 0;  // lifetime frames taken
  bool had_frame = false;
  MediaTime last_take = 0;
  MediaTime now = 0;
  Duration stall_after = std::chrono::milliseconds(500);
  bool queue_empty = true;
};
InputStatus derive_status(const StatusInputs& in);

// The smoothed lateness of an input's frames after a new reading `age` (seconds).
double smooth_latency(std::optional<double> current, double age);

// "1920×1080 NV12 709/lim", with " · zero-copy" for an imported frame; of the source's own size
// `width` x `height` where the frame was scaled from that.
std::string describe_video(const common::SourceFrame& frame, bool zero_copy,
                           std::uint32_t width = 0, std::uint32_t height = 0);

// Holds an automatic stinger take at its start until the clip has delivered a new frame, at most
// ten waiting ticks. Render thread; state kept from tick to tick.
class StingerWait {
 public:
  // Whether this tick advances the switcher. `frames_of` gives an input's lifetime frame count,
  // none when it has no runtime.
  bool should_tick(const common::SwitcherState& state,
                   const std::function<std::optional<std::uint64_t>(std::uint64_t)>& frames_of);
  bool active() const { return active_; }
  // Whether the stinger clip's picture is drawn this tick: always, unless the loop waited for
  // this clip, in which case only once it has delivered a frame since the wait began (a timed-out
  // wait shows no stale picture of it).
  bool clip_shown(
      const common::SwitcherState& state,
      const std::function<std::optional<std::uint64_t>(std::uint64_t)>& frames_of) const;

 private:
  bool active_ = false;
  std::uint32_t count_ = 0;
  std::uint64_t input_ = 0;
  std::uint64_t baseline_ = 0;
};

using platform::fault_text;

// A part of the tick that runs every tick (taking the requests, the switcher, composition, the
// audio levels): an exception is caught, so the tick goes on without it. A run of failures is
// logged when it starts ("render stage failed") and when the stage works again ("render stage
// works again" with the number of failed ticks), never once per tick. Render thread.
class Stage {
 public:
  explicit Stage(const char* name) : name_(name) {}
  template <class F>
  void run(F&& body) {
    try {
      body();
    } catch (...) {
      failed(std::current_exception());
      return;
    }
    if (failures_ > 0) recovered();
  }
  std::uint64_t failures() const { return failures_; }

 private:
  void failed(const std::exception_ptr& e);
  void recovered();
  const char* name_;
  std::uint64_t failures_ = 0;
};

// How many frames of the house grid the switcher advances in the tick of frame `n`, the previous
// tick having been of frame `last` (none before the first): every frame since then, the skipped
// ones too, so that a transition or a fade lasts its length in frames however many ticks the loop
// skips. An automatic transition that has not moved yet starts at this frame: one.
std::uint64_t switcher_frames(const common::SwitcherState& state, std::optional<std::uint64_t> last,
                              std::uint64_t n);

// `frames` steps of SwitcherState::tick, ending early once nothing moves any more.
void advance_switcher(common::SwitcherState& state, std::uint64_t frames);

// The falling edge of a running stinger transition: the input to re-cue, once.
class StingerRecue {
 public:
  std::optional<std::uint64_t> after(const common::SwitcherState& snapshot);

 private:
  bool running_ = false;
  std::uint64_t last_ = 0;
};

// Every input's source stopped on a qv-stop thread of its own (taken from its runtime), waited
// for at most 3 s all told: one slow to stop is logged ("input was slow to stop"), and those still
// stopping then are left behind ("inputs still stopping after 3 s; leaving them behind").
void stop_sources(const EngineShared& shared, std::vector<std::unique_ptr<InputRuntime>>& inputs);

}  // namespace qv::engine::render
