#pragma once
// The synthetic source: a test picture and tone made on the CPU without any device ("syn:"
// specs). Its generator thread "syn:<name>" paints one of three looks, stamps each frame on a
// frame grid of its own rate and pushes frames and sound into the input's queues.
//
// start, stop and status may be called from any thread; stop blocks until the generator ends.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qv/common/queue.hpp"
#include "qv/engine/input.hpp"
#include "qv/sources/spec.hpp"

namespace qv::sources {

// The state a source's worker and its owner share.
struct SharedState {
  mutable std::mutex mutex;
  engine::SourceState state;  // guarded by mutex

  engine::SourceState get() const {
    std::lock_guard lock(mutex);
    return state;
  }
  void set(engine::SourceState s) {
    std::lock_guard lock(mutex);
    state = std::move(s);
  }
};

class SyntheticSource final : public engine::InputSource {
 public:
  explicit SyntheticSource(SyntheticConfig config);
  ~SyntheticSource() override;
  SyntheticSource(const SyntheticSource&) = delete;
  SyntheticSource& operator=(const SyntheticSource&) = delete;

  const SyntheticConfig& config() const { return config_; }

  std::string name() const override { return config_.name; }
  // "synthetic · 1920×1080 NV12 @ 29.97".
  std::string describe() const override;
  common::InputKind kind() const override { return common::InputKind::Synthetic; }
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue> frames,
                                         std::shared_ptr<common::AudioQueue> audio) override;
  void stop() override;
  engine::SourceState status() const override { return state_->get(); }

 private:
  SyntheticConfig config_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
  std::thread worker_;  // the generator; only start and stop touch it
  std::mutex worker_mutex_;
};

namespace synthetic {
// The still background of a look, drawn once.
common::CpuImage background(const SyntheticConfig& config);
// Sound for frame n at the rate: interleaved stereo at 48 kHz from sample s_n to s_(n+1) - 1.
std::vector<float> tone_for_frame(const SyntheticConfig& config, std::uint64_t n);
// The picture of frame n: the background with the look's moving parts (t_n counted from the
// grid's start).
void overlay(const SyntheticConfig& config, common::CpuImage& image, std::uint64_t n);
}  // namespace synthetic

}  // namespace qv::sources
