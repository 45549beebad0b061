#pragma once
// A running output: one GStreamer pipeline whose picture enters through the app source "v"
// (fed from an engine capture on "out-v:N") and whose sound enters through "a" (fed from an
// audio tap on "out-a:N"), with its bus watched on "out-bus:N".
//
// The output reaches the engine and the mixer only through OutputHost, so the shell hands in
// the real engine and audio engine, and tests hand in a CPU test pattern (test_host.hpp).
//
// Faults stay with the output: a feeder or the bus watch that throws is logged ("output feed
// failed" with the output's name and stage), both feeders end their streams, and the status
// shows Error("<stage> failed: <text>") from then on; the engine and other outputs never see it.
//
// Threads: build, stop, status, counters, tally and set_source may be called from any one
// owner thread at a time; status and counters never block beyond one short lock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "qv/common/audio_tap.hpp"
#include "qv/common/format.hpp"
#include "qv/outputs/pipeline.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/platform/workers.hpp"

namespace qv::outputs {

struct CaptureRequest {
  OutputSource source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CaptureFormat format = CaptureFormat::Nv12;
};

// One delivered picture. Holding it holds the capture's buffer; drop it to give it back.
struct CapturedFrame {
  std::span<const std::uint8_t> bytes;
  common::MediaTime media_time = 0;
  std::uint64_t frame = 0;
  std::shared_ptr<void> hold;
};

// The consumer's end of a capture (the engine's CaptureRx behind this interface).
class PictureFeed {
 public:
  virtual ~PictureFeed() = default;
  // The next frame, waiting at most `limit`; nothing on time-out or once the capture is gone.
  virtual std::optional<CapturedFrame> recv(std::chrono::nanoseconds limit) = 0;
  // Frames the capture dropped because the consumer had not taken the ones before.
  virtual std::uint64_t dropped() const = 0;
  // Switches the picture from the next rendered frame on.
  virtual void set_source(const OutputSource& source) = 0;
};

// What an output needs of the engine and the audio mixer.
class OutputHost {
 public:
  virtual ~OutputHost() = default;
  virtual common::VideoFormat house_format() const = 0;
  // The canvas of a composite or sub-mix input; nothing for other inputs.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas_size(
      std::uint64_t input) const = 0;
  virtual std::expected<std::unique_ptr<PictureFeed>, std::string> add_capture(
      const CaptureRequest& request) = 0;
  virtual common::AudioTapRx subscribe(std::uint64_t input) = 0;
  virtual common::AudioTapRx subscribe_keyed(const common::MixBus& bus) = 0;
  // The pool that runs an output's short jobs off its builder's thread (an SRT host lookup).
  virtual platform::Workers workers() const = 0;
};

namespace output_state {
struct Starting {
  friend bool operator==(const Starting&, const Starting&) = default;
};
struct Running {
  friend bool operator==(const Running&, const Running&) = default;
};
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace output_state
using OutputState = std::variant<output_state::Starting, output_state::Running,
                                 output_state::Stopped, output_state::Error>;

// "Starting", "Running", "Stopped", or "Error" with the text quoted in parentheses.
std::string to_string(const OutputState& state);

struct OutputCounters {
  std::uint64_t frames = 0;  // taken and passed on toward the file or stream, not thrown away
  std::uint64_t dropped = 0;
  std::uint64_t audio_blocks = 0;
};

// Nothing when the media framework started, else its start-up error. Starts it on first call.
std::optional<std::string> media_start_error();

class Output;
namespace detail {
// Posts an error on the output's pipeline bus as one of its elements would (tests of the state
// rules).
void post_error(const Output& output, const std::string& text);
}  // namespace detail

class Output {
 public:
  // `origin`: a media time shared by recordings started together (time stamp 0 of each).
  static std::expected<Output, std::string> build(OutputHost& host, OutputConfig config,
                                                  std::optional<common::MediaTime> origin);
  static std::expected<Output, std::string> start(OutputHost& host, OutputConfig config) {
    return build(host, std::move(config), std::nullopt);
  }

  Output(Output&&) noexcept;
  Output& operator=(Output&&) noexcept;
  ~Output();  // stops

  // Ends both streams and waits for end of stream through the encoders and muxers, so every
  // frame the output took is in a recording: as long as data still moves toward the sinks (an
  // encoder working through its backlog), at most 60 s, and 5 s once nothing moves (a sink that
  // never finishes); each limit logs a warning. Then stops the pipeline. Idempotent. Blocks its
  // caller for that long: stop lagging recordings off the render and audio threads.
  void stop();
  // The first, quick part of `stop`: a port the output listens on (a WHEP server's) refuses
  // new clients from now on. A caller that runs `stop` on another thread calls this first, so
  // that the output is closed to newcomers when it reports it stopped. Idempotent.
  void close_listeners();
  OutputState status() const;
  OutputCounters counters() const;
  // 1 on programme at a receiver, 0 not, 2 for kinds without tally.
  int tally() const;
  void set_source(const OutputSource& source);
  // The config with a recording's path as really used and the current source.
  const OutputConfig& config() const;
  // A standing caution shown beside the status (an SRT listener without a passphrase).
  std::optional<std::string> warning() const;
  std::uint64_t serial() const;
  // The bearer token viewers of a WHEP output present (made fresh at each start); none for
  // other kinds.
  std::optional<std::string> access_token() const;

  struct Impl;

 private:
  friend void detail::post_error(const Output&, const std::string&);
  explicit Output(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::outputs
