/*
 * Feeds one replay side's pictures and sound into the program's queues, paced by the house frame
 * grid. ChannelSource::start hands a thread its own shared references to the queues, counters,
 * status and running flag, and run_player then pushes one picture and one block of sound per house
 * frame until the flag clears. What to show comes from the state shared with the rest of the
 * replay, through advance. Stopping clears the flag and joins the thread before the status
 * changes.
 */
#include "qv/replay/player.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "house_frames.hpp"
#include "qv/common/queue.hpp"
#include "qv/common/time.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/replay/decoder.hpp"

namespace qv::replay {

namespace {

using namespace std::chrono_literals;

log::Logger player_logger() { return log::target("qv_replay::player"); }

using detail::black_frame;
using detail::restamped;

// The picture last decoded, kept so that a held or slowed cue needs no new decode. The number is
// the one the store returned, which may differ from the one asked for.
struct LastFrame {
  std::uint64_t input = 0;
  std::uint64_t stored = 0;
  common::SourceFrame frame;
};

struct PlayerArgs {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<ChannelSource::StatusCell> status;
  std::shared_ptr<PlayerCounters> counters;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<common::FrameQueue> frames;
  std::shared_ptr<common::AudioQueue> audio;
  std::uint32_t width, height;
  common::FrameGrid grid;
  Side side;
};

void run_player(PlayerArgs a) {
  // Made once; every push of it shares these pixels and changes only the stamps.
  const auto black = black_frame(a.width, a.height);
  Decoder decoder(a.width, a.height);
  std::optional<LastFrame> last;
  std::uint64_t errors = 0;
  const auto period = a.grid.rate.frame_duration();
  const auto num = a.grid.rate.num, den = a.grid.rate.den;
  std::uint64_t d = a.grid.frame_now() + 1;
  {
    std::lock_guard lock(a.status->mutex);
    a.status->value = ChannelSource::Status::Live;
  }
  auto silence = [&](common::MediaTime t, std::uint64_t count) {
    a.audio->push({std::vector<float>(count * 2, 0.0f), t});
  };
  // Reads d by reference as the sequence number, so it must run before d moves on.
  auto push = [&](const common::SourceFrame& f, common::MediaTime t) {
    a.frames->push(restamped(f, t, d));
    a.counters->pushed.fetch_add(1);
  };
  while (a.running->load()) {
    const auto t = a.grid.time_of(d);
    common::time::sleep_until(common::time::sub(t, 2ms), 500us);
    const auto now = common::time::media_now();
    // More than four periods late (160 ms at 25 frames a second), the missed house frames are
    // dropped, with neither picture nor sound and without advancing the cue. A smaller lag is made
    // up frame by frame.
    if (now > common::time::saturating_add(t, period * 4)) {
      d = a.grid.frame_now() + 1;
      continue;
    }
    // A difference of two running positions, so at a fractional rate the counts vary but add up
    // without drift.
    const auto count = sample_position(d + 1, num, den) - sample_position(d, num, den);
    auto cue = advance(*a.shared, a.side);
    if (!cue) {
      push(black, t);
      silence(t, count);
      // A failure after this gap then shows black, not a picture from before it.
      last.reset();
      ++d;
      continue;
    }
    const auto input = cue->store.input_id();
    if (last && last->input == input && last->stored == cue->frame) {
      push(last->frame, t);
    } else if (auto stored = cue->store.read_frame(cue->frame); !stored) {
      push(last ? last->frame : black, t);
    } else if (last && last->input == input && last->stored == stored->frame) {
      push(last->frame, t);
    } else {
      const auto number = stored->frame;
      auto decoded = decoder.decode(cue->store.codec(), std::move(stored->bytes), t, d);
      if (decoded) {
        a.counters->decoded.fetch_add(1);
        last = LastFrame{input, number, std::move(*decoded)};
        push(last->frame, t);
      } else {
        // Only the first decode error of a thread's life is logged; the counter takes them all.
        // The last picture stays as it was, so the same cue is tried again on the next house
        // frame.
        if (errors == 0) player_logger()->error("replay: {}", decoded.error());
        ++errors;
        a.counters->failures.fetch_add(1);
        push(last ? last->frame : black, t);
      }
    }
    if (cue->sound) {
      // The stored frame's span is reckoned at the store's own rate, not the house rate.
      const auto sn = cue->store.rate_num(), sd = cue->store.rate_den();
      const auto from = sample_position(cue->frame, sn, sd);
      const auto to = sample_position(cue->frame + 1, sn, sd);
      a.audio->push({cue->store.read_audio(from, to - from), t});
    } else {
      silence(t, count);
    }
    ++d;
  }
}

}  // namespace

ChannelSource::ChannelSource(std::string name, Side side, std::shared_ptr<Shared> shared,
                             std::uint32_t width, std::uint32_t height, common::FrameGrid grid)
    : name_(std::move(name)),
      side_(side),
      shared_(std::move(shared)),
      width_(width),
      height_(height),
      grid_(grid),
      running_(std::make_shared<std::atomic<bool>>(false)),
      status_(std::make_shared<StatusCell>()),
      counters_(std::make_shared<PlayerCounters>()) {}

ChannelSource::~ChannelSource() { stop(); }

std::string ChannelSource::describe() const {
  return fmt::format("replay · {}×{}", width_, height_);
}

engine::InputKind ChannelSource::kind() const { return engine::InputKind::Replay; }

std::expected<void, std::string> ChannelSource::start(std::shared_ptr<common::FrameQueue> frames,
                                                      std::shared_ptr<common::AudioQueue> audio) {
  // The old thread watches the same flag, so it must be joined before the flag is raised again, or
  // it would carry on beside the new one.
  if (thread_.joinable()) {
    running_->store(false);
    thread_.join();
  }
  running_->store(true);
  shared_->attached[index_of(side_)].store(true);
  auto t = platform::start_thread(
      side_ == Side::A ? "replay-a" : "replay-b",
      [args = PlayerArgs{running_, status_, counters_, shared_, std::move(frames), std::move(audio),
                         width_, height_, grid_, side_}]() mutable {
        run_player(std::move(args));
      });
  if (!t) {
    running_->store(false);
    shared_->attached[index_of(side_)].store(false);
    return std::unexpected(t.error());
  }
  counters_->threads.fetch_add(1);
  thread_ = std::move(*t);
  return {};
}

void ChannelSource::stop() {
  running_->store(false);
  if (thread_.joinable()) thread_.join();
  // Follows the join, as does the status: the thread sets Live when it begins and could otherwise
  // overwrite Paused. A source never started stays Waiting.
  shared_->attached[index_of(side_)].store(false);
  std::lock_guard lock(status_->mutex);
  if (status_->value != Status::Waiting) status_->value = Status::Paused;
}

engine::SourceState ChannelSource::status() const {
  std::lock_guard lock(status_->mutex);
  switch (status_->value) {
    case Status::Waiting:
      return {engine::SourceState::Kind::Connecting, {}};
    case Status::Live:
      return {engine::SourceState::Kind::Running, {}};
    case Status::Paused:
      return {engine::SourceState::Kind::Paused, {}};
  }
  return {};
}

}  // namespace qv::replay
