/*
 * Timing and state rules the render loop consults around a tick: which frame to draw next, how
 * long stages took, whether to stage ahead, what status an input shows and how the switcher
 * advances. The free functions compute from their arguments, except those that ask the system for
 * CPU time or cores. The classes carry state from one tick to the next, so their calls must follow
 * tick order. StingerWait holds a transition at its start until the clip delivers a frame, and
 * StingerRecue names the clip once the run is over.
 */
#include "render/loop_parts.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <thread>

#include "engine_log.hpp"
#include "qv/common/video.hpp"

namespace qv::engine::render {

// `threshold` counts frames: 1.5 at 50 frames a second gives 30 ms.
Duration behind_limit(const common::FrameRate& rate, double threshold) {
  const double ns = threshold * static_cast<double>(rate.frame_duration().count());
  return Duration(static_cast<std::int64_t>(std::llround(ns)));
}

NextTick next_tick(const common::FrameGrid& grid, std::uint64_t n, MediaTime now, Duration behind) {
  // At 50 frames a second with epoch 0, n = 10 and behind = 30 ms, the deadline is 250 ms. At 250
  // ms frame 11 still follows with no skip; at 290 ms m is 14, so frame 15 follows and 4 are
  // skipped.
  const auto deadline = common::time::add(grid.time_of(n + 1), behind);
  if (now <= deadline) return {n + 1, 0};
  std::uint64_t m = 0;
  if (now > grid.epoch) {
    // 64 bits would overflow: at a `num` of 60000 the product passes 2^64 after about 85 hours.
    const common::u128 since = now - grid.epoch;
    m = static_cast<std::uint64_t>(since * grid.rate.num /
                                   (static_cast<common::u128>(grid.rate.den) * 1'000'000'000u));
  }
  // m > n: now lies past time_of(n + 1) + behind, so in frame n + 1 or later.
  return {m + 1, m - n};
}

NextPicks next_picks(const common::FrameGrid& grid, std::uint64_t n, MediaTime at, Duration rest,
                     Duration shortest_tick, Duration behind) {
  // Negative durations count as zero, so a pick is never computed from before its start.
  const auto later = [](MediaTime t, Duration d) {
    return common::time::add(t, std::max(d, Duration::zero()));
  };
  const auto next = next_tick(grid, n, later(at, rest), behind).n;
  // The second pick assumes the next tick starts on its grid time and takes `shortest_tick`.
  const auto after = next_tick(grid, next, later(grid.time_of(next), shortest_tick), behind).n;
  return {grid.time_of(next), grid.time_of(after)};
}

std::uint64_t whole_us(Duration d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count()) / 1000;
}

StageTimes StageClock::means(std::uint64_t ticks) const {
  const auto mean = [&](Stage s) {
    // Nanosecond sums become mean microseconds; zero ticks give 0 rather than a division by zero.
    return ticks == 0 ? 0.0 : static_cast<double>(sum_ns_[s]) / 1e3 / static_cast<double>(ticks);
  };
  return StageTimes{mean(Intake),    mean(Switcher), mean(Compose),
                    mean(Multiview), mean(Captures), mean(Publish)};
}

void TickRests::record(const std::array<Duration, StageClock::kStages>& ends, Duration total) {
  // What remained of the tick after each stage ended, never below zero.
  for (std::size_t s = 0; s < ends.size(); ++s)
    rests_[s] = std::max(total - ends[s], Duration::zero());
}

void StagingAhead::after_tick(std::uint64_t skipped, Duration took, Duration converting,
                              Duration period) {
  // The ring overwrites its oldest tick, so the sums below cover the last skipped_.size() ticks.
  const std::size_t at = next_++ % skipped_.size();
  skipped_[at] = skipped;
  // True when the tick overran its period even with its conversion time taken off.
  long_[at] = took - converting > period;
  std::uint64_t sum = 0, without = 0;
  for (std::size_t i = 0; i < skipped_.size(); ++i) {
    sum += skipped_[i];
    without += long_[i] ? skipped_[i] : 0;
  }
  const auto ticks = static_cast<std::uint64_t>(skipped_.size());
  // Behind means 1.5 or more skipped frames per tick on average; keeping up means under one,
  // counting just the ticks that were long without conversion.
  const bool behind = 2 * sum >= 3 * ticks;
  const bool would_keep_up = without < ticks;  // the ticks, less their own conversions
  ++ticks_in_state_;
  // A try that held that long is staging like any other: the bar of the ticks before it goes.
  if (on_ && trying_ && ticks_in_state_ >= 4 * ticks) {
    trying_ = false;
    unstaged_ = 0;
  }
  // Staging stops only if it skips at least as much as was measured before the try. A try that
  // fails early doubles the wait before the next, up to kLongestWait.
  if (on_ && behind && !would_keep_up && sum >= unstaged_) {
    wait_ = trying_ && ticks_in_state_ < 4 * ticks ? std::min(2 * wait_, kLongestWait) : kFirstWait;
    on_ = false;
    ticks_in_state_ = 0;
  } else if (!on_ && (would_keep_up || ticks_in_state_ >= wait_)) {
    // Turning on because the wait ran out, without figures that promise keeping up, is a try.
    trying_ = !would_keep_up;
    if (trying_) {
      // Only the ticks staged from now on tell whether the try holds.
      unstaged_ = sum;
      skipped_.fill(0);
      long_.fill(false);
    }
    on_ = true;
    ticks_in_state_ = 0;
  }
}

Duration thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Duration(std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec);
}

unsigned helper_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the cores this process may use, which can be fewer than the machine
  // has. The fallback may report 0, which the clamp raises to 1.
  const int cores = sched_getaffinity(0, sizeof(set), &set) == 0
                        ? CPU_COUNT(&set)
                        : static_cast<int>(std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp(cores, 1, 8));
}

InputStatus derive_status(const StatusInputs& in) {
  using K = SourceState::Kind;
  using S = InputStatus::Kind;
  // An age equal to `stall_after` is still Live, and a take later than `now` counts as age zero.
  const auto fresh = [&]() -> InputStatus {
    if (!in.had_frame) return {S::Waiting, {}};
    const Duration age = in.now > in.last_take
                             ? Duration(static_cast<std::int64_t>(in.now - in.last_take))
                             : Duration(0);
    return {age > in.stall_after ? S::Stalled : S::Live, {}};
  };
  switch (in.source.kind) {
    case K::Connecting:
      return {S::Waiting, {}};
    case K::Running:
      if (in.audio_only) return {S::Live, {}};
      // Long gaps are normal for such a source, so after its first frame it is never Stalled while
      // running.
      if (in.sparse_frames && in.frames > 0) return {S::Live, {}};
      return fresh();
    case K::Reconnecting:
      return {S::Reconnecting, {}};
    case K::Paused:
      return {S::Paused, {}};
    case K::Ended:
      // Frames still queued after the source ended keep being judged by age until the queue is
      // empty.
      if (in.queue_empty) return {S::Ended, {}};
      return fresh();
    case K::Failed:
      return {S::Error, in.source.error};
  }
  return {S::Waiting, {}};
}

double smooth_latency(std::optional<double> current, double age) {
  // Small changes move 5% of the way, larger ones are taken at once: from 0.50, an age of 0.54
  // gives 0.502 and 0.70 gives 0.70.
  if (current && std::fabs(age - *current) < 0.1) return *current + (age - *current) * 0.05;
  return age;
}

std::string describe_video(const common::SourceFrame& frame, bool zero_copy, std::uint32_t width,
                           std::uint32_t height) {
  if (width == 0 || height == 0) {
    width = frame.width;
    height = frame.height;
  }
  return fmt::format("{}×{} {} {}{}", width, height, common::to_string(frame.format),
                     frame.colour.to_string(), zero_copy ? " · zero-copy" : "");
}

bool StingerWait::should_tick(
    const common::SwitcherState& state,
    const std::function<std::optional<std::uint64_t>(std::uint64_t)>& frames_of) {
  const auto* st = std::get_if<common::transition_kind::Stinger>(&state.transition.kind);
  const bool waiting = state.auto_running && !(state.position > 0.0f) && st != nullptr;
  if (!waiting) {
    // While the position is above 0 the wait stays active, so clip_shown() can still compare
    // against its baseline.
    if (!(state.position > 0.0f)) active_ = false;
    return true;
  }
  const auto id = st->input;
  if (!active_) {
    active_ = true;
    count_ = 0;
    input_ = id;
    // Frames delivered before the wait don't count as a start; the clip must exceed this number.
    baseline_ = frames_of(id).value_or(0);
    return false;
  }
  if (input_ != id) return true;
  const auto frames = frames_of(id);
  const bool started = frames && *frames > baseline_;
  // The first call and ten more hold the transition, so a clip that never starts delays it by 11
  // calls.
  if (count_ >= 10) {
    logger()->warn("stinger clip didn't start in time; running the transition anyway id={}", id);
    return true;
  }
  if (started) {
    logger()->debug("stinger started id={} waited={}", id, count_);
    return true;
  }
  logger()->debug("waiting for stinger clip id={} waited={}", id, count_);
  ++count_;
  return false;
}

void Stage::failed(const std::exception_ptr& e) {
  // Only the first failure of a run is logged; recovered() reports the total and resets it.
  if (failures_++ == 0)
    logger()->error("render stage failed stage={} error={}", name_, fault_text(e));
}

void Stage::recovered() {
  logger()->info("render stage works again stage={} failures={}", name_, failures_);
  failures_ = 0;
}

bool StingerWait::clip_shown(
    const common::SwitcherState& state,
    const std::function<std::optional<std::uint64_t>(std::uint64_t)>& frames_of) const {
  const auto* st = std::get_if<common::transition_kind::Stinger>(&state.transition.kind);
  // With no wait for this very clip there is nothing to hold back, so it counts as shown.
  if (!active_ || st == nullptr || st->input != input_) return true;
  const auto frames = frames_of(input_);
  return frames && *frames > baseline_;
}

std::uint64_t switcher_frames(const common::SwitcherState& state, std::optional<std::uint64_t> last,
                              std::uint64_t n) {
  // A transition still at its start gets one frame, so skipped ticks don't make it jump ahead.
  // Otherwise last = 10 and n = 13 give 3.
  if (state.auto_running && !(state.position > 0.0f)) return 1;
  if (!last || n <= *last) return 1;
  return n - *last;
}

void advance_switcher(common::SwitcherState& state, std::uint64_t frames) {
  const auto moving = [&] {
    if (state.auto_running || state.ftb != (state.ftb_on ? 1.0f : 0.0f)) return true;
    return std::any_of(state.supers.begin(), state.supers.end(),
                       [](const common::Key& k) { return k.mix != (k.on_air ? 1.0f : 0.0f); });
  };
  for (std::uint64_t i = 0; i < frames; ++i) {
    // The first tick always runs; catch-up ticks stop once no transition, fade or key is moving.
    if (i > 0 && !moving()) return;
    state.tick();
  }
}

// Returns the clip's id once, on the first snapshot after a stinger stops running, and nothing
// otherwise.
std::optional<std::uint64_t> StingerRecue::after(const common::SwitcherState& snapshot) {
  const auto* st = std::get_if<common::transition_kind::Stinger>(&snapshot.transition.kind);
  const bool running = snapshot.position > 0.0f && st != nullptr;
  std::optional<std::uint64_t> recue;
  if (running)
    last_ = st->input;
  else if (running_)
    recue = last_;
  running_ = running;
  return recue;
}

}  // namespace qv::engine::render
