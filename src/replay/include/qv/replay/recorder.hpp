#pragma once
// Records one picture source and its sound into one Store while it runs: an NV12 engine capture
// at the store's size, each frame encoded on its own (VMX on the CPU, or all-intra H.264 in a
// GStreamer pipeline) and appended under the frame number the engine stamped on it, and the
// sound tap written at the sample position of each block's time.
//
// Threads: "rec-v:<id>" takes the pictures (and encodes them for VMX), "rec-a:<id>" the sound;
// for H.264 the pipeline's streaming thread appends the encoded frames. The starter calls start
// and stop; status lists may read the counters from any thread.
//
// Log target qv_replay::recorder. Only the first failure of a recorder's life is logged.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "qv/common/format.hpp"
#include "qv/records/labs_settings.hpp"
#include "qv/replay/store.hpp"

namespace qv::engine {
class Engine;
}

namespace qv::replay {

class Recorder {
 public:
  // Programme true records the programme with the Master bus; false the input `input` with its
  // own sound. Errors: the capture's refusal, the media framework's start error, the launch
  // parser's, "not a pipeline", "no appsrc", "no appsink", "Element failed to change its state",
  // the VMX codec's, or the system's when a thread cannot start. Nothing remains after one.
  static std::expected<Recorder, std::string> start(const engine::Engine& engine, Store store,
                                                    records::ReplayQuality quality, bool programme,
                                                    std::uint64_t input);

  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();

  // Only the first call has an effect; joins the threads, then releases the pipeline.
  void stop();

  // Frames the capture discarded because this recorder had not taken the ones before.
  std::uint64_t dropped_frames() const;
  // Frames whose encoding or writing failed.
  std::uint64_t failures() const;
  const Store& store() const;

  // The launch text of the H.264 recording pipeline (quantizer 22 for High, 26 for Standard,
  // every frame a key frame, the parameter sets repeated with each).
  static std::string pipeline_description(std::uint32_t width, std::uint32_t height,
                                          common::FrameRate rate, records::ReplayQuality quality);

  struct State;

 private:
  explicit Recorder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::replay
