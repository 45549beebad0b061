#pragma once
// Fakes for the engine's neighbours: a source with a scriptable control hook, and a mixer that
// records every call.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv/engine/audio_mixer.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/input.hpp"
#include "qv/test_support/threads.hpp"

namespace qv::engine::testing {

// Records the words it is sent; refuses those in `refuse`; after a repositioning word it can
// push a fresh frame into the source's queue.
class FakeControl : public InputControl {
 public:
  std::expected<void, std::string> command(std::string_view line) override;

  std::vector<std::string> words() const;
  // The name of the thread that sent each word, in order.
  std::vector<std::string> threads() const;
  void clear();
  void refuse(std::string word, std::string error);  // until allow()
  void allow(const std::string& word);
  // A frame follows every "restart", "seek", "load", "select" after this delay (none: never).
  void frame_after_reposition(std::optional<std::chrono::milliseconds> delay);
  // Blocks until `n` words have arrived or `timeout` passes; true when they did.
  bool wait_words(std::size_t n,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  std::weak_ptr<common::FrameQueue> queue;  // set by FakeSource::start

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::string> words_;
  std::vector<std::string> threads_;
  std::vector<std::pair<std::string, std::string>> refused_;
  std::optional<std::chrono::milliseconds> frame_delay_;
  platform::Workers workers_;  // the delayed frames; dropped with the fake
};

struct FakeSourceProbe {
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> destroyed{0};

  std::string stop_thread() const;  // the thread that last called stop()
  void note_stop();

 private:
  mutable std::mutex mutex_;
  std::string stop_thread_;
};

// Thread names and the thread limit come from the shared test support.
using test_support::refuse_new_threads;
using test_support::this_thread_name;

struct FakeSourceOptions {
  std::string name = "Camera";
  std::string desc = "fake source";
  InputKind kind = InputKind::Synthetic;
  std::optional<std::string> start_error;
  bool with_control = false;
  bool with_clip = false;
  SourceState state{SourceState::Kind::Running, {}};
  // stop() waits for this to be set (when given).
  std::shared_ptr<std::atomic<bool>> stop_gate;
  // Called first in status() and stats() with the call's name: a test's hook may throw.
  std::function<void(std::string_view)> on_call;
  // stop() first sleeps QV_TEST_SLOW_STOP whole seconds (digits, an optional leading "+"), as the
  // synthetic source does.
  bool slow_stop_from_env = false;
};

class FakeSource : public InputSource {
 public:
  explicit FakeSource(FakeSourceOptions o = {});
  ~FakeSource() override;

  std::string name() const override { return options_.name; }
  std::string describe() const override { return options_.desc; }
  InputKind kind() const override { return options_.kind; }
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue> frames,
                                         std::shared_ptr<common::AudioQueue> audio) override;
  void stop() override;
  SourceState status() const override;
  std::optional<std::string> stats() const override;
  std::shared_ptr<InputControl> control() const override { return control_; }
  std::shared_ptr<ClipState> clip() const override { return clip_; }

  void set_state(SourceState s);
  void set_audio_only(bool on) { audio_only_ = on; }
  void set_sparse(bool on) { sparse_ = on; }
  bool audio_only() const override { return audio_only_; }
  bool sparse_frames() const override { return sparse_; }
  // status() (called by the render thread every tick) takes this long: a slow tick.
  void set_status_delay(std::chrono::milliseconds d) {
    status_delay_ms_ = static_cast<int>(d.count());
  }

  std::shared_ptr<FakeSourceProbe> probe = std::make_shared<FakeSourceProbe>();
  std::shared_ptr<FakeControl> control_;
  std::shared_ptr<ClipState> clip_;
  std::shared_ptr<common::FrameQueue> frames;  // the queue handed to start

 private:
  FakeSourceOptions options_;
  mutable std::mutex mutex_;
  SourceState state_;
  std::atomic<bool> audio_only_{false};
  std::atomic<bool> sparse_{false};
  std::atomic<int> status_delay_ms_{0};
};

// Pushes one small frame due now.
void push_frame(common::FrameQueue& queue, std::optional<common::Duration> source_time = {});
// Pushes one small RGBA frame due now whose planes throw `error` when they are read.
void push_failing_frame(common::FrameQueue& queue, std::string error);

struct MixerCall {
  std::string what;  // "add_strip", "remove_strip", "take_strip", "rename_strip", "replace_source"
  std::uint64_t input = 0;
  std::string name;
  std::size_t index = 0;
  bool operator==(const MixerCall&) const = default;
};

class RecordingMixer : public AudioMixer {
 public:
  void apply(const common::AudioCommand& cmd) override;
  void add_strip(std::uint64_t input, std::string name,
                 std::shared_ptr<common::AudioQueue> queue) override;
  void remove_strip(std::uint64_t input) override;
  void take_strip(std::uint64_t input, std::size_t index) override;
  void rename_strip(std::uint64_t input, std::string name) override;
  void replace_source(std::uint64_t input, std::shared_ptr<common::AudioQueue> queue) override;
  void set_follow_levels(common::LevelMap levels) override;
  void clear_level_sets(std::vector<std::pair<std::uint64_t, common::LevelMap>> sets) override;
  void set_input_map(std::unordered_map<std::uint64_t, Duration> latencies) override;
  AudioMeters frame_snapshot() const override { return {}; }
  // Closed taps: the fake mixes nothing.
  common::AudioTapRx subscribe(std::uint64_t) const override { return common::closed_tap(); }
  common::AudioTapRx subscribe_keyed(const common::MixBus&) const override {
    return common::closed_tap();
  }

  std::vector<common::AudioCommand> commands() const;
  std::vector<MixerCall> calls() const;
  std::uint64_t level_updates() const;
  // The last values the render loop handed over.
  common::LevelMap last_levels() const;
  std::vector<std::pair<std::uint64_t, common::LevelMap>> last_level_sets() const;
  std::unordered_map<std::uint64_t, Duration> last_latencies() const;

 private:
  mutable std::mutex mutex_;
  std::vector<common::AudioCommand> commands_;
  std::vector<MixerCall> calls_;
  std::uint64_t level_updates_ = 0;
  common::LevelMap levels_;
  std::vector<std::pair<std::uint64_t, common::LevelMap>> sets_;
  std::unordered_map<std::uint64_t, Duration> latencies_;
};

// A small headless engine with a recording mixer.
struct TestEngine {
  std::shared_ptr<RecordingMixer> mixer = std::make_shared<RecordingMixer>();
  Engine engine;
};
EngineConfig small_config();
TestEngine start_engine(std::optional<gpu::GpuContext> gpu = std::nullopt);
// An engine on its own GPU context (the render thread makes it current); none without a device.
std::optional<TestEngine> start_gpu_engine(std::uint32_t width = 64, std::uint32_t height = 36,
                                           std::uint32_t fps = 50);

// Polls `done` every 2 ms until true or `timeout`; the result of the last poll.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace qv::engine::testing
