#pragma once
// Clip export: stretches of recorded replay written to a ProRes .mov, a DNxHR .mxf or an H.264
// .mp4 with their recorded sound. One "replay-export" thread per job at the lowest priority;
// at most two jobs of the process encode at a time, the others wait Queued. Output timestamps
// count from 0 at the house rate, whatever the recorded times were.
//
// Locks: the process-wide slots mutex on its own; each job's state mutex (the worker holds it
// while it logs and deletes an unfinished file). The cancel flag is atomic.
//
// Log target qv_replay::export.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "qv/replay/store.hpp"

namespace qv::replay {

enum class ExportFormat : std::uint8_t { ProRes422, ProRes422Hq, DnxhrHq, H264Mp4 };

// "ProRes 422", "ProRes 422 HQ", "DNxHR HQ", "H.264 (MP4)".
std::string_view format_name(ExportFormat format);
// "mov", "mov", "mxf", "mp4".
std::string_view extension(ExportFormat format);
// The format a word names, compared ASCII case-insensitively and untrimmed: 422, prores,
// prores422; hq, proreshq, prores422hq; dnx, dnxhr, dnxhrhq, dnxhr-hq; mp4, avc, h264.
std::optional<ExportFormat> parse_export_format(std::string_view word);

// One recorded input's frames in..out, both included.
struct ExportSegment {
  Store store;
  std::uint64_t in = 0;
  std::uint64_t out = 0;
};

namespace export_state {
struct Queued {};
struct Running {};
struct Done {};
struct Cancelled {};
struct Failed {
  std::string text;
};
}  // namespace export_state
using ExportState = std::variant<export_state::Queued, export_state::Running, export_state::Done,
                                 export_state::Cancelled, export_state::Failed>;
// "Queued", "Running", "Done", "Cancelled", or Failed("…") with the text quoted.
std::string to_string(const ExportState& state);

struct ExportJobState {
  std::uint64_t id = 0;
  std::string name;
  std::filesystem::path path;
  ExportFormat format = ExportFormat::ProRes422;
  ExportState state = export_state::Queued{};
  std::uint64_t frames = 0;  // video frames written so far
  std::uint64_t total = 0;   // Σ (out − in + 1) over the segments
};

struct ExportSize {
  std::uint32_t width = 0, height = 0;  // the house size
  std::uint32_t num = 0, den = 1;       // the house rate
};

// A job handle as the manager's list keeps it; copies share the job. When the last handle goes,
// its worker is joined: one still running is cancelled first (its file removed).
class ExportJob {
 public:
  // Called by the worker before each frame with the count of frames pushed so far; lets a test
  // hold a job while it runs.
  using FrameHook = std::function<void(std::uint64_t pushed)>;

  // Starts the worker on a job in state Queued. The output path is the caller's (reserved, see
  // exports::unique_path). Errors: the system's text when the thread cannot start.
  static std::expected<ExportJob, std::string> start(std::uint64_t id, std::string name,
                                                     std::filesystem::path path,
                                                     std::vector<ExportSegment> segments,
                                                     ExportSize size, ExportFormat format,
                                                     FrameHook hook = {});

  std::uint64_t id() const;
  std::filesystem::path path() const;
  // The worker notices within 200 ms while queued and before each frame while running.
  void cancel() const;
  ExportJobState info() const;
  // Done, Cancelled or Failed.
  bool finished() const;

  struct Job;

 private:
  explicit ExportJob(std::shared_ptr<Job> job) : job_(std::move(job)) {}
  std::shared_ptr<Job> job_;
};

namespace exports {

// Each '/', '\', ':' and control character (U+0000–U+001F, U+007F–U+009F) becomes '_', white
// space is trimmed at both ends, leading dots go; an empty result is "Replay".
std::string file_stem(std::string_view name);

// Reserves the first free name among folder / "<stem>.<extension>", then "<stem>-2.<extension>"
// and so on, by creating it: nothing on disk is replaced, and a name in `in_use` (the outputs of
// queued and running jobs) is skipped. Errors: the system's text.
std::expected<std::filesystem::path, std::string> unique_path(
    const std::filesystem::path& folder, std::string_view stem, std::string_view extension,
    const std::vector<std::filesystem::path>& in_use);

// The launch text for an export to `path`, or the missing element's text ("ProRes export needs
// gst-libav (avenc_prores_ks)", "DNxHR export needs gst-libav (avenc_dnxhd)", "H.264 export
// needs x264enc (gst-plugins-ugly) or a hardware encoder").
std::expected<std::string, std::string> pipeline_text(ExportFormat format, ExportSize size,
                                                      const std::filesystem::path& path);

// The timestamp and duration in ns of output frame n at num/den: floor(n × den × 10^9 / num) and
// the step to the next frame's, so the durations add up without drift.
struct Span {
  std::uint64_t pts = 0, duration = 0;
  friend bool operator==(const Span&, const Span&) = default;
};
Span frame_span(std::uint64_t n, std::uint32_t num, std::uint32_t den);

// Slots taken by running exports in this process (at most 2).
std::uint32_t running_exports();

}  // namespace exports

}  // namespace qv::replay
