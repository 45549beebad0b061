#pragma once
// The one source object behind every input whose pictures and sound come out of a
// media-framework pipeline: clips and playlists of files, stingers, network URLs, web videos
// (yt-dlp) and the element-made inputs (WHIP, WHEP, devices, DeckLink, NDI, OMT).
//
// A MediaSource owns one runner thread "src:<label>" that builds the run's pipeline, watches its
// bus, and decides what a finished run leads to: a rebuild on request, a reopen of a clip whose
// first frame was lost (three times at most), a reconnect with a growing wait (0.5, 1, 2, then
// 4 s), a seamless loop, or holding the last frame. The pipeline's two appsinks hand pictures and
// sound to the input's queues from the streaming threads, stamped in media time.
//
// Threads: the engine calls start, stop and the queries on its own threads; the control hook runs
// on its caller's thread; the runner and the streaming threads never call out of this module.
//
// Log target `qv_sources::media`; the runner's lines carry the label as `source`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "qv/common/queue.hpp"
#include "qv/engine/input.hpp"

typedef struct _GstElement GstElement;
typedef struct _GstAudioInfo GstAudioInfo;

namespace qv::sources {

using namespace std::chrono_literals;
using common::Duration;

// How one source's runs are stamped, watched and retried; filled per kind by the factory.
struct SourceOptions {
  // Stamp as base + running time + latency whenever a buffer has a running time (senders whose
  // clock is trusted).
  bool aligned = false;
  std::uint64_t base = 0;     // media time of running time 0 when aligned
  Duration latency{0};        // added to arrival stamps; the clip clock's latency
  Duration stall_after = 5s;  // the watchdog's limit once video came; three times before
  bool loop = false;
  bool zero_copy = false;
  bool reconnect = false;  // a finished run is retried with back-off
  bool live = false;       // treat the pipeline as live even when it prerolls
  bool watch_stall = false;
};

// Makes a new source element (one owned reference, not floating) or says why it cannot.
using ElementBuilder = std::function<std::expected<GstElement*, std::string>()>;
// Makes several (each an owned reference).
using ElementsBuilder = std::function<std::expected<std::vector<GstElement*>, std::string>()>;

// What a source's pipeline is made from.
namespace input {
struct Uri {
  std::string uri;  // played by playbin3 (or the current playlist item)
};
struct WebVideo {
  std::string url;  // a web page, fetched through yt-dlp
};
struct Element {
  std::shared_ptr<const ElementBuilder> build;
  std::string label;
};
struct Elements {
  std::shared_ptr<const ElementsBuilder> build;
  std::string label;
};
}  // namespace input
using MediaKind = std::variant<input::Uri, input::WebVideo, input::Element, input::Elements>;

// The source's state as the engine reads it: Connecting stands for waiting, Running for live,
// Failed for an error.
using SourceStatus = engine::SourceState;

// The playlist of a clip player is the record the engine and the GUI read (items with unset
// times as engine::kUnsetTime); an in point of zero counts as none.
using Playlist = engine::ClipState;
using PlaylistItem = engine::ClipItem;

// Why one run ended.
struct RunEnd {
  struct Error {
    std::string text;
    // A streaming thread stopped on a flow error ("Internal data stream error.").
    bool streaming = false;
  };
  struct Reload {};
  struct Stopped {};
  struct Eos {};
  struct Stalled {};
  std::variant<Error, Reload, Stopped, Eos, Stalled> value;

  // "Error(text)", "Reload", "Stopped", "Eos", "Stalled".
  std::string to_string() const;
};

// The pause state of a clip; shared by the runner, the callbacks and the control hook.
class PlayerControl {
 public:
  using Clock = std::chrono::steady_clock;

  // When not paused already: remembers now and holds both queues (either may be null).
  void pause(common::FrameQueue* frames, common::AudioQueue* audio);
  // When paused: adds the paused time to the offset (moving the queued frames and sound that much
  // later when `shift`), then lets the queues go.
  void resume(bool shift, common::FrameQueue* frames, common::AudioQueue* audio);
  bool paused() const;
  Duration offset() const;
  void reset_offset();

  std::atomic<bool> held{false};  // the clip ended without looping; its last frame stays

 private:
  mutable std::mutex pause_mutex_;
  std::optional<Clock::time_point> paused_at_;  // guarded by pause_mutex_
  mutable std::mutex offset_mutex_;
  Duration offset_{0};  // guarded by offset_mutex_
};

struct MediaShared;

class MediaSource final : public engine::InputSource {
 public:
  MediaSource(SourceOptions options, MediaKind kind, std::string label,
              common::InputKind input_kind);
  ~MediaSource() override;
  MediaSource(const MediaSource&) = delete;
  MediaSource& operator=(const MediaSource&) = delete;

  const SourceOptions& options() const { return options_; }
  const MediaKind& media_kind() const { return kind_; }

  std::string name() const override { return label_; }
  // The URI, "yt-dlp <address>" or the element's label; " · VA zero-copy" with zero copy; for a web
  // video an out-of-date yt-dlp adds its note.
  std::string describe() const override;
  common::InputKind kind() const override { return input_kind_; }
  // Fails with the framework's start error, or when the runner thread cannot be made. An earlier
  // runner is stopped and joined first, so two runners never feed one input.
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue> frames,
                                         std::shared_ptr<common::AudioQueue> audio) override;
  // Ends the runner (within one bus poll of 100 ms) and waits for it.
  void stop() override;
  SourceStatus status() const override;
  // A new control hook on the source's shared state (every call a new one).
  std::shared_ptr<engine::InputControl> control() const override;
  std::shared_ptr<engine::ClipState> clip() const override;
  // "UPDATE YT-DLP" for a web video whose yt-dlp is more than 90 days old (cached version only).
  std::optional<std::string> badge() const override;

  // Gives the source a playlist (file clips); before start.
  void set_playlist(std::shared_ptr<Playlist> playlist);
  // Whether the source shows a still picture now (its URI or the current item).
  bool is_picture() const;
  // A still picture sends its one frame: live without a stream of them.
  bool sparse_frames() const override;

  // Video frames handed over and pipelines built since construction (tests and statistics).
  std::uint64_t frames_pushed() const;
  std::uint64_t builds() const;

  const std::shared_ptr<MediaShared>& shared() const { return shared_; }

 private:
  SourceOptions options_;
  MediaKind kind_;
  std::string label_;
  common::InputKind input_kind_;
  std::shared_ptr<MediaShared> shared_;
  std::mutex runner_mutex_;
  std::thread runner_;  // guarded by runner_mutex_
};

// The file-clip constructor for clips, stingers and URLs: resolves the location, labels it by its
// decoded last path segment, sets reconnect for anything but "file://" and gives a file a playlist
// of that one item (its durations probed on "qv-discover"). Starts nothing.
std::expected<std::unique_ptr<MediaSource>, std::string> start_player(std::string_view location,
                                                                      SourceOptions options,
                                                                      common::InputKind kind);

// The label start_player gives a URI.
std::string clip_label(std::string_view uri);

// Whether an input that wants zero-copy decoding gets it: VA-API usable, QV_ZERO_COPY not "0",
// and this build able to import DMA-BUF frames into the engine.
bool zero_copy_enabled(bool wanted);
namespace detail {
// The decision behind zero_copy_enabled with its inputs given (QV_ZERO_COPY's text or null).
bool zero_copy_decision(bool wanted, bool va_usable, bool imports_dma_buf, const char* env);
}  // namespace detail
// Whether one clip may be decoded with VA-API zero copy (not interlaced, not a picture, no alpha,
// and a "va" decoder takes it).
bool zero_copy_check(std::string_view uri);

// The "mix-matrix" rule for a sound of `channels` channels: nothing to set (width 0) when the
// converter can mix by positions or there are at most two; otherwise two rows taking channels 1
// and 2 as left and right.
struct MixMatrix {
  std::vector<std::vector<float>> rows;
  int width = 0;
};
MixMatrix mix_matrix_for(int channels, bool unpositioned, bool all_positions_none);
// The same rule read from a sound's description (the downmix probes of every builder use it).
MixMatrix set_mix_matrix(const GstAudioInfo& info);

// Sets "tally-program" and "tally-preview" on every element of the bin (at any depth) that has
// them: bit 0 programme, bit 1 preview.
void apply_tally(GstElement* bin, std::uint8_t bits);

// The still-picture test of a path or URI (".jpg", ".png", ... before any "?" or "#").
bool is_picture_path(std::string_view path);

// The "qv-discover" threads of a clip player: each fills in the durations its playlist lacks,
// read from the files (at most 5 s a file). stop() ends those under way at once and joins them;
// so does the destructor.
class DurationProbes {
 public:
  DurationProbes() = default;
  ~DurationProbes();
  DurationProbes(const DurationProbes&) = delete;
  DurationProbes& operator=(const DurationProbes&) = delete;

  // Probes the items now in `playlist`; false when the thread could not be made.
  bool start(std::shared_ptr<Playlist> playlist);
  void stop();

 private:
  struct Probe;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Probe>> probes_;  // guarded by mutex_
};

}  // namespace qv::sources
