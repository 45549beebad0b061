/*
 * Records the programme into a rolling store and plays it back a set number of frames later. start
 * sets up the store and its recorder, and each DelaySource runs a thread that, for grid frame d,
 * reads stored frame d − length, stamps it with the present time and pushes it with its sound. The
 * length is one shared atomic, so a change reaches running sources at their next frame. Sources
 * hold the store and the length but not the delay's State, so they do not keep a recording going;
 * once it is stopped they push black.
 */
#include "qv/replay/delay.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "house_frames.hpp"
#include "qv/common/queue.hpp"
#include "qv/engine/audio_mixer.hpp"
#include "qv/engine/engine.hpp"
#include "qv/omt/vmx.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/replay/decoder.hpp"
#include "qv/replay/recorder.hpp"

namespace qv::replay {

namespace {

using namespace std::chrono_literals;

log::Logger delay_logger() { return log::target("qv_replay::delay"); }

}  // namespace

// Joins the store, its recorder and the delay length. When the last holder lets go, the destructor
// stops the recording and deletes its folder.
struct delay::Delay::State {
  State(Store s, common::FrameGrid g, std::uint32_t w, std::uint32_t h)
      : store(std::move(s)), grid(g), width(w), height(h) {}
  Store store;
  // Counted in frames, not seconds; shared with the sources, which load it for every frame.
  std::shared_ptr<std::atomic<std::uint64_t>> length =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  common::FrameGrid grid;
  std::uint32_t width, height;

  std::mutex recorder_mutex;
  std::optional<Recorder> recorder;  // guarded by recorder_mutex; none once stopped
  bool stopped = false;              // guarded by recorder_mutex

  // Only the first call does the work; a later one returns at once, even if the first is still
  // busy. The recorder is moved out so that the mutex is not held while it stops, and it stops
  // before the folder it writes to is removed.
  void stop() {
    std::optional<Recorder> r;
    {
      std::lock_guard lock(recorder_mutex);
      if (stopped) return;
      stopped = true;
      r = std::move(recorder);
      recorder.reset();
    }
    if (r) r->stop();
    store.remove();
    delay_logger()->info("profanity delay: stopped");
  }

  ~State() { stop(); }
};

namespace delay {

const Store& Delay::store() const { return state_->store; }
common::FrameGrid Delay::grid() const { return state_->grid; }
std::uint32_t Delay::width() const { return state_->width; }
std::uint32_t Delay::height() const { return state_->height; }
const std::shared_ptr<std::atomic<std::uint64_t>>& Delay::length() const { return state_->length; }

// Rounds halves upwards, so 2.5 gives 3. NaN and anything not above zero give 0, and values too
// large for 64 bits give the maximum.
std::uint64_t round_frames(double x) {
  if (!(x > 0.0)) return 0;
  const double r = std::round(x);
  if (r >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(r);
}

namespace {
// A zero denominator counts as 1, which avoids dividing by zero; 30000/1001 gives about 29.97.
double fps(const common::FrameGrid& grid) {
  return static_cast<double>(grid.rate.num) / std::max<std::uint32_t>(grid.rate.den, 1);
}
}  // namespace

std::expected<Delay, std::string> start(const engine::Engine& engine,
                                        const std::filesystem::path& folder, double seconds) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const auto codec = omt::vmx::available() ? ReplayCodec::Vmx : ReplayCodec::H264;
  const auto grid = engine.grid();
  const auto width = engine.config().format.width, height = engine.config().format.height;
  // Ten seconds more than the delay are kept, so the frame being played is not at the edge of
  // trimming. At 50 fps a 30 s delay plays 1500 frames back out of 2000 kept.
  const auto capacity = round_frames((seconds + 10.0) * fps(grid));
  auto store = Store::create(0, "Programme", folder, codec, width, height, grid.rate.num,
                             grid.rate.den, capacity);
  if (!store) return std::unexpected(store.error());
  auto recorder = Recorder::start(engine, *store, records::ReplayQuality::High, true, 0);
  if (!recorder) {
    // The store's folder already exists by now and would be left behind.
    store->remove();
    return std::unexpected(recorder.error());
  }
  delay_logger()->info("profanity delay: recording programme seconds={}", seconds);
  auto state = std::make_shared<Delay::State>(*store, grid, width, height);
  state->length->store(round_frames(fps(grid) * seconds));
  state->recorder.emplace(std::move(*recorder));
  return Delay(std::move(state));
}

// Wraps a store that is filled elsewhere, with no recorder of its own. Stopping the result, or
// dropping its last holder, still removes the store.
Delay over_store(Store store, common::FrameGrid grid, std::uint32_t width, std::uint32_t height,
                 double seconds) {
  store.set_capacity(round_frames((seconds + 10.0) * fps(grid)));
  auto state = std::make_shared<Delay::State>(std::move(store), grid, width, height);
  state->length->store(round_frames(fps(grid) * seconds));
  return Delay(std::move(state));
}

void stop(const Delay& delay) { delay.state()->stop(); }

// Raising the delay cannot bring back trimmed frames. At 50 fps, going from 10 s to 30 s moves the
// target to 1500 frames back while a full store holds 1000, so sources show black for about 10 s
// until it has grown.
void set_seconds(const Delay& delay, double seconds) {
  const auto& s = *delay.state();
  const auto frames = round_frames(seconds * fps(s.grid));
  const auto extra = round_frames(fps(s.grid) * 10.0);
  // Held at the maximum, since a wrapped sum would leave a tiny capacity.
  s.store.set_capacity(frames > UINT64_MAX - extra ? UINT64_MAX : frames + extra);
  s.length->store(frames);
}

std::uint64_t frames(const Delay& delay) { return delay.length()->load(); }

// The share of the delay already recorded, from 0 to 1, measured by frame numbers with both ends
// included. Oldest 100 and newest 849 make 750 frames, which is 0.5 of a 1500-frame delay. A
// length of 0 counts as 1 to avoid dividing by zero.
double fill(const Delay& delay) {
  const auto& store = delay.store();
  const auto oldest = store.oldest_frame();
  const auto newest = store.newest_frame();
  if (!oldest || !newest || *newest < *oldest) return 0.0;
  const double buffered = static_cast<double>(*newest - *oldest + 1);
  const double length = static_cast<double>(std::max<std::uint64_t>(frames(delay), 1));
  return std::min(1.0, buffered / length);
}

// Ranges that end at or before c are dropped first, then a to b swallows every range it overlaps
// or shares an end with. With 10–20 and 30–40 held, adding 15–32 leaves 10–40, while 10–20 and
// 21–30 stay apart. Inserting before the first range that starts at or after a keeps a sorted list
// sorted.
void add_dump(Ranges& ranges, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::erase_if(ranges, [&](const auto& r) { return r.second <= c; });
  for (auto it = ranges.begin(); it != ranges.end();) {
    if (it->first <= b && it->second >= a) {
      a = std::min(a, it->first);
      b = std::max(b, it->second);
      it = ranges.erase(it);
      // A grown range may now reach ones it passed over: look again from the start.
      it = ranges.begin();
    } else {
      ++it;
    }
  }
  auto at = std::find_if(ranges.begin(), ranges.end(), [&](const auto& r) { return r.first >= a; });
  ranges.insert(at, {a, b});
}

// Nothing is subscribed until the returned function is called, so a source can fetch a fresh
// receiver at each restart.
TapSubscriber tap_of(const engine::Engine& engine, std::uint64_t input) {
  return [mixer = engine.audio(), input] { return mixer->subscribe(input); };
}

}  // namespace delay

namespace {

// Values and shared handles only, so the thread never reaches back into the DelaySource that
// started it.
struct DelayArgs {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<DelayCounters> counters;
  Store store;
  std::shared_ptr<std::atomic<std::uint64_t>> length;
  std::shared_ptr<common::FrameQueue> frames;
  std::shared_ptr<common::AudioQueue> audio;
  std::optional<common::AudioTapRx> tap;
  DelaySound sound;
  common::FrameGrid grid;
  std::uint32_t width, height;
};

void run_delay(DelayArgs a) {
  const auto black = detail::black_frame(a.width, a.height);
  Decoder decoder(a.width, a.height);
  struct Last {
    std::uint64_t stored = 0;
    common::SourceFrame frame;
  };
  std::optional<Last> last;
  std::uint64_t errors = 0;
  const auto period = a.grid.rate.frame_duration();
  const auto num = a.grid.rate.num, den = a.grid.rate.den;
  std::uint64_t d = a.grid.frame_now() + 1;
  while (a.running->load()) {
    const auto t = a.grid.time_of(d);
    common::time::sleep_until(common::time::sub(t, 2ms), 500us);
    // More than four periods late (80 ms at 50 fps), the loop jumps to the next frame due; nothing
    // is pushed for the ones in between.
    if (common::time::media_now() > common::time::saturating_add(t, period * 4)) {
      d = a.grid.frame_now() + 1;
      continue;
    }
    const auto push = [&](const common::SourceFrame& f) {
      a.frames->push(detail::restamped(f, t, d));
      a.counters->pushed.fetch_add(1);
    };
    // Taken as a difference of positions so that rounding does not add up. At 60000/1001 a frame
    // lasts 800.8 samples: frame 0 gets 800 and frame 1 gets 801.
    const auto count = sample_position(d + 1, num, den) - sample_position(d, num, den);
    const auto length = a.length->load();
    bool in_range = false;
    std::uint64_t target = 0;
    // Checked first because the subtraction is unsigned and would wrap.
    if (d >= length) {
      target = d - length;
      const auto oldest = a.store.oldest_frame();
      in_range = oldest && target >= *oldest;
    }
    if (!in_range) {
      push(black);
    } else if (auto stored = a.store.read_frame(target); !stored) {
      // Indexed, but its file could not be read. in_range stays true, so delayed sound is still
      // fetched below.
      push(black);
    } else if (last && last->stored == stored->frame) {
      // The store answers with the newest frame at or before the target. With 100 and 103 stored,
      // targets 101 and 102 both find 100, and the picture already decoded is pushed again.
      push(last->frame);
    } else {
      const auto number = stored->frame;
      auto decoded = decoder.decode(a.store.codec(), std::move(stored->bytes), t, d);
      if (decoded) {
        a.counters->decoded.fetch_add(1);
        last = Last{number, std::move(*decoded)};
        push(last->frame);
      } else {
        // Only the first failure is logged, as a bad recording could fail on every frame; the
        // counter below takes them all.
        if (errors == 0) delay_logger()->error("profanity delay: {}", decoded.error());
        ++errors;
        a.counters->failures.fetch_add(1);
        // Holds the last good picture. Its stored number is left as it was, so the failed frame is
        // decoded again if the next target finds it too.
        push(last ? last->frame : black);
      }
    }
    switch (a.sound) {
      case DelaySound::Delayed:
        if (in_range) {
          const auto sn = a.store.rate_num(), sd = a.store.rate_den();
          const auto from = sample_position(target, sn, sd);
          // The block's length comes from the target frame, not from d, because the two can differ
          // by a sample. Successive targets then read adjoining stretches, with no gap or repeat.
          a.audio->push({a.store.read_audio(from, sample_position(target + 1, sn, sd) - from), t});
        } else {
          a.audio->push({std::vector<float>(count * 2, 0.0f), t});
        }
        break;
      case DelaySound::Silent:
        a.audio->push({std::vector<float>(count * 2, 0.0f), t});
        break;
      case DelaySound::Tap:
        // Takes everything waiting in the mixer's tap without blocking. This sound does not come
        // from the store and ignores the delay length; it is only stamped 100 ms later.
        if (a.tap)
          while (auto block = a.tap->try_recv())
            a.audio->push({*block->samples, common::time::saturating_add(block->time, 100ms)});
        break;
    }
    ++d;
  }
}

}  // namespace

DelaySource::DelaySource(const delay::Delay& delay, std::string name, DelaySound sound,
                         delay::TapSubscriber tap)
    : name_(std::move(name)),
      sound_(sound),
      subscribe_(std::move(tap)),
      store_(delay.store()),
      length_(delay.length()),
      grid_(delay.grid()),
      width_(delay.width()),
      height_(delay.height()),
      running_(std::make_shared<std::atomic<bool>>(false)),
      counters_(std::make_shared<DelayCounters>()) {
  // Subscribed here already, before any thread exists; the first start hands this receiver on.
  if (sound_ == DelaySound::Tap && subscribe_) {
    tap_.emplace(subscribe_());
    counters_->taps.fetch_add(1);
  }
}

DelaySource::~DelaySource() { stop(); }

// Uses the length at the moment of the call: 1500 frames at 50 fps reads as 30.0 s.
std::string DelaySource::describe() const {
  const double rate =
      static_cast<double>(grid_.rate.num) / std::max<std::uint32_t>(grid_.rate.den, 1);
  return fmt::format("profanity delay · {:.1f} s", static_cast<double>(length_->load()) / rate);
}

engine::InputKind DelaySource::kind() const { return engine::InputKind::Delay; }

std::expected<void, std::string> DelaySource::start(std::shared_ptr<common::FrameQueue> frames,
                                                    std::shared_ptr<common::AudioQueue> audio) {
  // The old thread must be joined before running_ is set again: both runs share that flag, and the
  // old loop would otherwise carry on beside the new one.
  stop();
  // The receiver went with the previous thread: a restarted tap subscribes again.
  if (sound_ == DelaySound::Tap && !tap_ && subscribe_) {
    tap_.emplace(subscribe_());
    counters_->taps.fetch_add(1);
  }
  running_->store(true);
  auto t = platform::start_thread(
      "delay", [args = DelayArgs{running_, counters_, store_, length_, std::move(frames),
                                 std::move(audio), std::move(tap_), sound_, grid_, width_,
                                 height_}]() mutable { run_delay(std::move(args)); });
  // A moved-from optional still counts as holding a value. Without the reset, the next start would
  // think it had a receiver and would not subscribe.
  tap_.reset();
  if (!t) {
    running_->store(false);
    return std::unexpected(t.error());
  }
  counters_->threads.fetch_add(1);
  thread_ = std::move(*t);
  return {};
}

// Waits for the loop to finish its current frame, including the sleep before it. Recording is not
// affected, and start can be called again.
void DelaySource::stop() {
  running_->store(false);
  if (thread_.joinable()) thread_.join();
}

engine::SourceState DelaySource::status() const { return {engine::SourceState::Kind::Running, {}}; }

}  // namespace qv::replay
