#pragma once
// The profanity delay: the programme recorded continuously into a store named "Programme" (the
// delay plus 10 s of it), and delay inputs that play that store back a set number of frames
// behind the live programme, so a stretch can be dumped before it airs. Dump ranges turn into
// the switch points between the cover and the delayed programme.
//
// Threads: the GUI thread calls the delay operations and a source's start and stop; each running
// delay input has its "delay" thread, paced on the house frame grid; the recorder its own. The
// length is an atomic read once a frame; the recorder slot has its own mutex.
//
// Log target qv_replay::delay. Only the first decode failure of a thread's life is logged.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv/common/audio_tap.hpp"
#include "qv/common/format.hpp"
#include "qv/engine/input.hpp"
#include "qv/replay/store.hpp"

namespace qv::engine {
class Engine;
}

namespace qv::replay {

enum class DelaySound : std::uint8_t {
  Delayed = 0,  // the programme sound recorded with the pictures
  Silent = 1,
  Tap = 2,  // the live sound of the tap, 100 ms late
};

namespace delay {

// One running delay; copies share it. When the last copy goes the delay stops.
class Delay {
 public:
  const Store& store() const;
  common::FrameGrid grid() const;
  std::uint32_t width() const;
  std::uint32_t height() const;
  const std::shared_ptr<std::atomic<std::uint64_t>>& length() const;

  struct State;
  explicit Delay(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Records the programme with the Master bus into `folder`/in0 (emptied first), VMX when the
// library is there, else H.264, keeping the delay plus 10 s. Errors: the folder's, the store's
// and the recorder's; nothing keeps running after one.
std::expected<Delay, std::string> start(const engine::Engine& engine,
                                        const std::filesystem::path& folder, double seconds);
// A delay over a store that something else fills (a test's or a benchmark's); stop only removes
// the store.
Delay over_store(Store store, common::FrameGrid grid, std::uint32_t width, std::uint32_t height,
                 double seconds);
// Stops recording and deletes the store's folder; later calls do nothing.
void stop(const Delay& delay);
// The new length (and the store's capacity: it plus 10 s) holds from the players' next frame.
void set_seconds(const Delay& delay, double seconds);
std::uint64_t frames(const Delay& delay);
// How much of the length the store holds already, 0 to 1.
double fill(const Delay& delay);

// round(x) saturating to 0 … 2^64 − 1; not-a-number gives 0.
std::uint64_t round_frames(double x);

// Dumped frame ranges (start, end), inclusive, sorted by start, none overlapping.
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
// Adds [a, b] (a ≤ b), merging what overlaps it, after dropping the ranges that end at or before
// c. Ranges that only touch (end + 1 = start) stay apart.
void add_dump(Ranges& ranges, std::uint64_t a, std::uint64_t b, std::uint64_t c);
// For each range ending after a: (start, x) when it starts after a, then (end, y).
template <class T>
std::vector<std::pair<std::uint64_t, T>> switch_points(const Ranges& ranges, std::uint64_t a,
                                                       const T& x, const T& y) {
  std::vector<std::pair<std::uint64_t, T>> out;
  for (const auto& [start, end] : ranges) {
    if (end <= a) continue;
    if (start > a) out.emplace_back(start, x);
    out.emplace_back(end, y);
  }
  return out;
}

// A subscriber to the live sound of one input, for Tap sources.
using TapSubscriber = std::function<common::AudioTapRx()>;
TapSubscriber tap_of(const engine::Engine& engine, std::uint64_t input);

}  // namespace delay

// What a delay thread counts; read from any thread.
struct DelayCounters {
  std::atomic<std::uint64_t> pushed{0};
  std::atomic<std::uint64_t> decoded{0};
  std::atomic<std::uint64_t> failures{0};
  std::atomic<std::uint64_t> threads{0};  // "delay" threads started so far
  std::atomic<std::uint64_t> taps{0};     // subscriptions made so far
};

// A delay input ("Delayed PGM", "Delayed PGM · clean"). It shares the delay's store and length
// but does not keep the delay running.
class DelaySource final : public engine::InputSource {
 public:
  // Tap subscribes at once (and again at a later start, the receiver having gone with the
  // previous thread); `tap` is ignored for the other sounds.
  DelaySource(const delay::Delay& delay, std::string name, DelaySound sound,
              delay::TapSubscriber tap = {});
  ~DelaySource() override;

  std::string name() const override { return name_; }
  // "profanity delay · 7.0 s".
  std::string describe() const override;
  engine::InputKind kind() const override;
  // Stops and joins a running thread first, so two threads never feed one input.
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue> frames,
                                         std::shared_ptr<common::AudioQueue> audio) override;
  void stop() override;
  engine::SourceState status() const override;

  const DelayCounters& counters() const { return *counters_; }

 private:
  std::string name_;
  DelaySound sound_;
  delay::TapSubscriber subscribe_;
  std::optional<common::AudioTapRx> tap_;
  Store store_;
  std::shared_ptr<std::atomic<std::uint64_t>> length_;
  common::FrameGrid grid_;
  std::uint32_t width_, height_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<DelayCounters> counters_;
  std::thread thread_;
};

}  // namespace qv::replay
