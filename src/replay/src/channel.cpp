/*
 * Moves the two replay channels along the recorded frames and says which stored frame each shows
 * next. Each call to advance picks the channel's store, clamps its position to what is recorded
 * and to the clip's in and out points, returns a cue and only then steps by the speed. A channel
 * marked as attached is left alone by the ticker thread, which advances the others once per frame
 * of the grid.
 */
#include "qv/replay/channel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "qv/common/text.hpp"
#include "qv/common/time.hpp"
#include "qv/platform/thread.hpp"

namespace qv::replay {

// The handles are copied under the lock, so callers can query the stores without holding
// stores_mutex.
std::vector<Store> Shared::stores_copy() const {
  std::shared_lock lock(stores_mutex);
  return stores;
}

std::optional<std::uint64_t> Shared::live_frame() const {
  std::optional<std::uint64_t> newest;
  for (const auto& s : stores_copy())
    if (auto n = s.newest_frame(); n && (!newest || *n > *newest)) newest = n;
  return newest;
}

namespace {

// NaN, zero and negative positions give 0. The upper limit rounds to 2^64 as a double, and
// converting a value that large to an integer would be undefined.
std::uint64_t whole_frame(double position) {
  if (!(position > 0.0)) return 0;
  if (position >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::floor(position));
}

}  // namespace

// The channel's mutex is held throughout, with stores_mutex taken briefly inside it. The returned
// frame is the one before the step: with out at 200 and speed 1, position 200 is still cued, and
// the step to 201 then ends the clip.
std::optional<Cue> advance(Shared& shared, Side side) {
  auto& slot = shared.channels[index_of(side)];
  std::lock_guard channel_lock(slot.mutex);
  auto& c = slot.channel;
  std::optional<Store> store;
  {
    std::shared_lock lock(shared.stores_mutex);
    if (shared.stores.empty()) return std::nullopt;
    if (c.angle)
      for (const auto& s : shared.stores)
        if (s.input_id() == *c.angle) {
          store = s;
          break;
        }
    // No angle chosen, or one whose store is gone, falls back to the first store.
    if (!store) store = shared.stores.front();
  }
  const auto oldest = store->oldest_frame();
  const auto newest = store->newest_frame();
  if (!oldest || !newest) return std::nullopt;
  if (c.live) {
    c.frame = *newest;
    return Cue{*store, *newest, true};
  }
  const std::uint64_t lo = std::max(*oldest, c.in);
  // Taking at least lo keeps the range from turning inside out when the out point lies before the
  // oldest frame still stored.
  const std::uint64_t hi = std::max(lo, c.out ? std::min(*c.out, *newest) : *newest);
  c.position = std::min(static_cast<double>(hi), std::max(static_cast<double>(lo), c.position));
  const std::uint64_t frame = whole_frame(c.position);
  c.frame = frame;
  if (!c.playing) return Cue{*store, frame, false};
  const bool sound = std::abs(c.speed - 1.0) < 0.001;
  c.position += c.speed;
  // Without an out point the channel keeps playing, held at the newest frame until more is
  // recorded.
  if (c.position > static_cast<double>(hi)) {
    c.position = static_cast<double>(hi);
    if (c.out) {
      if (c.queue.empty()) {
        c.playing = false;
        c.reel = false;
      } else {
        const auto item = c.queue.front();
        c.queue.pop_front();
        c.live = false;
        c.event = item.event;
        c.in = item.in;
        c.out = item.out;
        c.position = static_cast<double>(item.in);
        // An item without an angle stays on the current one. Its first frame is cued by the next
        // call, which clamps it again.
        if (item.angle) c.angle = item.angle;
      }
    }
  } else if (c.position < static_cast<double>(lo)) {
    c.position = static_cast<double>(lo);
    c.playing = false;
  }
  return Cue{*store, frame, sound};
}

std::optional<Side> parse_channel(std::string_view spec) {
  const auto text = common::trim(spec);
  if (common::ascii_iequal(text, "replay") || common::ascii_iequal(text, "replay:a"))
    return Side::A;
  if (common::ascii_iequal(text, "replay:b")) return Side::B;
  return std::nullopt;
}

std::expected<Ticker, std::string> Ticker::start(std::weak_ptr<Shared> weak,
                                                 common::FrameGrid grid) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto t = platform::start_thread("replay-ticker", [weak = std::move(weak), grid, stop] {
    const auto period = grid.rate.frame_duration();
    std::uint64_t n = grid.frame_now();
    while (!stop->load()) {
      ++n;
      const auto t = grid.time_of(n);
      common::time::sleep_until(t, std::chrono::milliseconds(1));
      // The strong reference is taken after the sleep and dropped each round, so this thread does
      // not keep Shared alive while it waits.
      auto shared = weak.lock();
      if (!shared) return;
      // More than four frame periods late, the missed frames are skipped instead of being run
      // through in a burst.
      if (common::time::saturating_add(t, period * 4) < common::time::media_now()) {
        n = grid.frame_now();
        continue;
      }
      for (Side side : {Side::A, Side::B})
        if (!shared->attached[index_of(side)].load()) {
          advance(*shared, side);
          shared->ticker_advances[index_of(side)].fetch_add(1);
        }
    }
  });
  if (!t) return std::unexpected(t.error());
  return Ticker(std::move(stop), std::move(*t));
}

void Ticker::join() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

// The old thread is joined before its stop flag is overwritten, as that flag is how join ends its
// loop.
Ticker& Ticker::operator=(Ticker&& other) noexcept {
  if (this != &other) {
    join();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Ticker::~Ticker() { join(); }

}  // namespace qv::replay
