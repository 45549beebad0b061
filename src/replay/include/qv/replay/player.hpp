#pragma once
// The input that plays a replay channel ("Replay A", "Replay B"): one player thread ("replay-a"
// or "replay-b") paced on the house frame grid advances the channel once per frame, decodes the
// chosen stored frame (once however many frames show it) and pushes it with its sound, or
// silence, into the input's queues. Black and silence while nothing is recorded.
//
// Threads: the engine's attaching thread calls name, describe, start; stop runs on a worker;
// status may be read from any thread. Log target qv_replay::player; only the first decode
// failure of a thread's life is logged.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qv/common/format.hpp"
#include "qv/engine/input.hpp"
#include "qv/replay/channel.hpp"

namespace qv::replay {

// What a player thread counts; read from any thread.
struct PlayerCounters {
  std::atomic<std::uint64_t> pushed{0};    // frames pushed (black, repeats and new ones)
  std::atomic<std::uint64_t> decoded{0};   // stored frames decoded successfully
  std::atomic<std::uint64_t> failures{0};  // decode failures
  std::atomic<std::uint64_t> threads{0};   // player threads started so far
};

class ChannelSource final : public engine::InputSource {
 public:
  ChannelSource(std::string name, Side side, std::shared_ptr<Shared> shared, std::uint32_t width,
                std::uint32_t height, common::FrameGrid grid);
  ~ChannelSource() override;

  std::string name() const override { return name_; }
  // "replay · <width>×<height>".
  std::string describe() const override;
  engine::InputKind kind() const override;
  // Stops and joins a running player first, so two threads never feed one input.
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue> frames,
                                         std::shared_ptr<common::AudioQueue> audio) override;
  void stop() override;
  // Connecting before the first start, Running while the player runs, Paused after stop.
  engine::SourceState status() const override;

  const PlayerCounters& counters() const { return *counters_; }

  enum class Status { Waiting, Live, Paused };
  struct StatusCell {
    mutable std::mutex mutex;
    Status value = Status::Waiting;  // guarded by mutex
  };

 private:
  std::string name_;
  Side side_;
  std::shared_ptr<Shared> shared_;
  std::uint32_t width_, height_;
  common::FrameGrid grid_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<StatusCell> status_;
  std::shared_ptr<PlayerCounters> counters_;
  std::thread thread_;
};

}  // namespace qv::replay
