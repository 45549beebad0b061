#pragma once
// What a MediaSource shares with its runner, its pipeline's callbacks and its control hooks, and
// the parts of one run. Private to the module.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/media/gst.hpp"
#include "qv/platform/process.hpp"
#include "qv/sources/media.hpp"

namespace qv::sources {

// Counters and flags of one run, shared by the runner and the appsink callbacks.
struct RunState {
  std::atomic<bool> alive{true};  // cleared at teardown: the callbacks give up
  std::atomic<bool> live{false};
  std::atomic<std::uint64_t> frames{0};
  // Nanoseconds since `started` of the newest video frame and sound block (0 before any).
  std::atomic<std::uint64_t> last_video{0};
  std::atomic<std::uint64_t> last_audio{0};
  // Nanoseconds since `started` when the pipeline first reached PLAYING (0 before).
  std::atomic<std::uint64_t> played{0};
  // Set once the first preroll and its seek are done. A seek asked before then is kept here (in
  // nanoseconds, -1 for none) for that first seek: a flushing seek into the first preroll could
  // leave the pipeline never prerolling.
  std::atomic<bool> prerolled{false};
  std::atomic<std::int64_t> start_at{-1};
  // Callbacks holding a sample until the queue has room or a pause ends: the consumer holds the
  // run back, which the stall watchdog does not count against the source.
  std::atomic<int> waiting{0};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  std::uint64_t since_start() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count());
  }
};

// The current run as the control hooks reach it.
struct PipelineSlot {
  std::unique_ptr<media::WeakRef<GstElement>> pipeline;
  std::shared_ptr<RunState> run;
};

struct MediaShared {
  mutable std::mutex status_mutex;
  SourceStatus status;  // guarded by status_mutex

  std::atomic<bool> running{false};

  mutable std::mutex slot_mutex;
  PipelineSlot slot;  // guarded by slot_mutex

  mutable std::mutex queues_mutex;
  std::shared_ptr<common::FrameQueue> frames;  // guarded by queues_mutex
  std::shared_ptr<common::AudioQueue> audio;   // guarded by queues_mutex
  bool started = false;                        // guarded by queues_mutex

  PlayerControl control;
  std::atomic<bool> loop{false};
  std::atomic<bool> reload{false};
  std::atomic<std::uint8_t> tally{0};
  // Set before start and never replaced; the items under the playlist's own mutex.
  std::shared_ptr<Playlist> playlist;
  DurationProbes probes;  // of the playlist's items
  // The current run shows a still picture: held on its frame it is live, never ended.
  std::atomic<bool> picture{false};

  std::atomic<std::uint64_t> frames_total{0};
  std::atomic<std::uint64_t> builds{0};

  void set_status(SourceStatus s) {
    std::lock_guard lock(status_mutex);
    status = std::move(s);
  }
  SourceStatus get_status() const {
    std::lock_guard lock(status_mutex);
    return status;
  }
  std::pair<std::shared_ptr<common::FrameQueue>, std::shared_ptr<common::AudioQueue>> queues()
      const {
    std::lock_guard lock(queues_mutex);
    return {frames, audio};
  }
  // The running pipeline and its run, none when no run is up.
  std::pair<media::Element, std::shared_ptr<RunState>> current() const {
    std::lock_guard lock(slot_mutex);
    if (!slot.pipeline) return {};
    auto p = slot.pipeline->get();
    if (!p) return {};
    return {std::move(p), slot.run};
  }
  // Empties both queues.
  void drain_queues() const;
};

// A child process of a run and the threads that read its output.
struct RunChild {
  platform::Child child;
  std::vector<std::thread> threads;
  std::shared_ptr<std::atomic<bool>> stop;  // set at teardown: the threads end within 100 ms

  RunChild() = default;
  RunChild(RunChild&&) noexcept = default;
  RunChild& operator=(RunChild&&) = delete;
  ~RunChild() {
    kill();
    join();
  }
  // Tells the threads to stop, kills the process and waits for it.
  void kill();
  void join();
};

// What the builder hands the runner for one run.
struct PipelineParts {
  std::mutex children_mutex;
  std::vector<RunChild> children;  // guarded by children_mutex (yt-dlp)
  media::Element pipeline;
  std::shared_ptr<RunState> run;
  // A non-live run waits in PAUSED for its first preroll and its first segment seek.
  bool play_after_preroll = false;
  bool failed = false;  // the build's own note: PLAYING was refused
  // The source elements of an element-made input (listening endpoints report their guest).
  std::vector<media::Element> sources;

  PipelineParts() = default;
  PipelineParts(const PipelineParts&) = delete;
  PipelineParts& operator=(const PipelineParts&) = delete;
  ~PipelineParts();
  // Kills the children and waits for them; their threads stop reading.
  void kill_children();
  // Joins the children's threads (after the pipeline went to NULL, which releases a reader
  // blocked on a full appsrc).
  void join_children();
};

struct BuildInput {
  const SourceOptions& options;
  const MediaKind& kind;
  const std::string& label;
  const std::shared_ptr<MediaShared>& shared;
};

// Builds and starts one run's pipeline (the runner's thread).
std::expected<std::unique_ptr<PipelineParts>, std::string> build_pipeline(const BuildInput& in);

// The current playlist item's in and out points (none when unset or zero), and its path.
struct ItemPoints {
  std::optional<std::string> path;
  std::optional<Duration> in;
  std::optional<Duration> out;
};
ItemPoints current_item(const std::shared_ptr<Playlist>& playlist);

// Seeks the pipeline to the segment [start, stop) with ACCURATE | SEGMENT (and FLUSH): "Failed to
// seek" when refused.
std::expected<void, std::string> seek_segment(GstElement* pipeline, Duration start,
                                              std::optional<Duration> stop, bool flush);

// MediaSource::seek: the transport words' seek, on the caller's thread.
std::expected<void, std::string> seek_source(MediaShared& shared, Duration position,
                                             std::optional<Duration> out);

// Sets the converter's "mix-matrix" to the rows (the downmix probe's one setter).
void set_matrix(GstElement* convert, const MixMatrix& m);

// The web-video process for one selector: the child with its two threads, and its appsrc.
struct YtdlpRun {
  RunChild child;
  media::Element appsrc;
};
std::expected<YtdlpRun, std::string> run_ytdlp(std::string_view url, const std::string& label,
                                               const std::string& selector);
// Warns once when the yt-dlp found is 91 days or more old (the builder, per run).
void warn_old_ytdlp(const std::string& label);
// Whether the cached yt-dlp version is a date more than 90 days old.
std::optional<std::string> outdated_ytdlp_version();

inline constexpr const char* kPictureSelector = "bv*[height<=1080][vcodec^=avc1]/b[height<=1080]/b";
inline constexpr const char* kSoundSelector = "ba[acodec^=mp4a]/ba";

}  // namespace qv::sources
