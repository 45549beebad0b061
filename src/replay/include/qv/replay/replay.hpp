#pragma once
// The replay manager: which inputs are recorded (one store and one recorder each, inside this
// run's folder "session-<pid>" of the replay folder), the replay settings, channels A and B, and
// the previews. The shell creates it at boot and installs it with set_global; the command layer
// reaches it through global(). Every method may be called from any thread.
//
// Locks: the settings mutex on its own; the recorders mutex, held by set_recording, clear,
// shutdown and channel_status while they take the others (channel mutexes last in clear); the
// stores' read-write lock and the channel mutexes are the shared record's (channel.hpp). The
// events, the reel, the mark-in, the export folder and the export jobs each have a mutex of their
// own; only the events mutex is held while the reel's is taken, and an export request holds the
// jobs mutex while it reserves files and starts workers. The id counters are atomic.
//
// Log target qv_replay.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/common/format.hpp"
#include "qv/records/labs_settings.hpp"
#include "qv/replay/channel.hpp"
#include "qv/replay/export.hpp"
#include "qv/replay/player.hpp"
#include "qv/replay/preview.hpp"

namespace qv::engine {
class Engine;
}

namespace qv::replay {

struct AngleInfo {
  std::string name;
  std::uint64_t input = 0;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::uint64_t dropped = 0;
  std::uint64_t failures = 0;
  ReplayCodec codec = ReplayCodec::H264;
};

struct ChannelStatus {
  std::optional<std::uint64_t> angle;
  std::optional<std::uint64_t> event;
  struct Window {
    std::uint64_t in = 0;
    std::optional<std::uint64_t> out;
  };
  std::optional<Window> window;  // absent while live
  std::optional<std::uint64_t> mark_in;
  std::optional<std::uint64_t> newest;
  std::optional<std::uint64_t> oldest;
  std::vector<AngleInfo> angles;
  double speed = 1.0;
  std::uint64_t frame = 0;
  std::size_t queued = 0;
  bool live = true;
  bool playing = false;
  bool reel = false;
};

// "state folder/replay".
std::filesystem::path default_dir();
std::filesystem::path replay_dir(const records::ReplaySettings& settings);
// True for H264, and for Vmx while the VMX library is not there.
bool uses_h264(ReplayCodec codec);
// The buffer in frames: 0 minutes counts as 1; the nearest whole number of frames.
std::uint64_t buffer_frames(std::uint32_t minutes, common::FrameRate rate);
// frames ÷ max(rate, 1) with one decimal and "s": "12.5s".
std::string format_seconds(std::uint64_t frames, double rate);

// A marked stretch of the replay buffer. Its name, in and out never change.
struct Event {
  std::optional<std::uint64_t> angle;  // none when nothing was recorded when it was made
  std::string name;                    // "Event <id>"
  std::uint64_t id = 0;                // never reused in the manager's life
  std::uint64_t in = 0;                // first frame
  std::uint64_t out = 0;               // last frame
  friend bool operator==(const Event&, const Event&) = default;
};

ReelItem reel_item(const Event& event);

enum class ExportKind : std::uint8_t {
  Event,           // one job from the event's angle
  EventAllAngles,  // one job per recorded input
  Reel,            // one job, the reel's events one after the other
};

// Exclusive access to one channel while it is held.
class LockedChannel {
 public:
  LockedChannel(std::mutex& mutex, Channel& channel) : lock_(mutex), channel_(&channel) {}
  Channel& operator*() const { return *channel_; }
  Channel* operator->() const { return channel_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Channel* channel_;
};

// Empties the queue and clears the reel flag of a channel the caller holds.
void clear_queue(Channel& channel);

class Replay {
 public:
  // Removes earlier runs' folders from the replay folder (real folders named session-<n> of this
  // user whose process is gone), starts the ticker and makes the record. Creates no folder.
  static Replay create(const engine::Engine& engine, records::ReplaySettings settings);

  // Cancels the exports and waits for them, stops every recorder and deletes this run's folder;
  // also run when the last handle goes.
  void shutdown() const;
  // Stops and removes every recording, empties the events, the reel and the mark-in, and returns
  // both channels to their first state. The id counters go on.
  void clear() const;

  records::ReplaySettings settings() const;
  // The new buffer length reaches every store now; codec and quality the next recordings.
  void apply_settings(records::ReplaySettings settings) const;

  // Starts (on) or stops recording an input. Errors: "replay folder {}: {}", the store's or the
  // recorder's (after which nothing of the attempt remains).
  std::expected<void, std::string> set_recording(const engine::Engine& engine, std::uint64_t input,
                                                 std::string name, bool on) const;
  bool is_recording(std::uint64_t input) const;
  void rename_input(std::uint64_t input, std::string name) const;
  // Recorded inputs in the order recording started.
  std::vector<std::uint64_t> angles() const;

  LockedChannel lock_side(Side side) const;
  void set_playing(Side side, bool playing) const;
  std::optional<std::uint64_t> live_frame() const;
  // Errors: "nothing is being recorded for replay".
  std::expected<std::uint64_t, std::string> mark_position(Side side) const;
  ChannelStatus channel_status(Side side) const;
  // The pending mark-in every channel's status shows.
  void set_mark_in(std::optional<std::uint64_t> frame) const;
  // A new "Replay A"/"Replay B" input source for that side.
  std::unique_ptr<ChannelSource> channel_source(Side side, std::string name) const;

  // Events, in the order they were made. The id is taken first; the angle is the channel's, else
  // the first recorded input, else none. in is not checked against out.
  Event add_event(Side side, std::uint64_t in, std::uint64_t out) const;
  std::vector<Event> events() const;
  // Removes the event and its ids from the reel; false when there is none.
  bool delete_event(std::uint64_t id) const;
  // Gives the event a new angle (ANGLESET); false when there is none.
  bool set_event_angle(std::uint64_t id, std::optional<std::uint64_t> angle) const;
  std::optional<std::uint64_t> mark_in() const;
  // The highlight reel: event ids in play order, possibly of deleted events.
  std::vector<std::uint64_t> reel() const;
  void set_reel(std::vector<std::uint64_t> ids) const;
  // The reel's events in order, skipping ids without an event.
  std::vector<Event> reel_events() const;

  // The folder set, else the videos folder's "Replay exports".
  std::filesystem::path export_dir() const;
  void set_export_dir(std::optional<std::filesystem::path> dir) const;
  // Makes and starts the jobs for an event (ignored for the reel). Errors: "nothing is being
  // recorded for replay", "no event {}", "{} has gone from the replay buffer", "the highlight
  // reel is empty", "export folder {}: {}" (all before any job is made), the system's text when
  // a worker cannot start. Each job's file is reserved on disk when the job is made.
  std::expected<void, std::string> request_export(ExportKind kind, std::uint64_t event,
                                                  ExportFormat format) const;
  std::vector<ExportJobState> export_list() const;
  // Cancels the job with that id; false when there is none.
  bool cancel_export(std::uint64_t id) const;
  // Drops the jobs that are Done, Cancelled or Failed from the list.
  void remove_finished_exports() const;

  std::expected<void, std::string> request_previews(Side side) const;
  std::vector<PreviewPicture> previews() const;

  const std::filesystem::path& session_dir() const;
  // Where the profanity delay keeps its programme store: this run's folder / "delay".
  std::filesystem::path delay_dir() const;
  const std::shared_ptr<Shared>& shared() const;
  const std::shared_ptr<PreviewService>& preview_service() const;

  struct State;

 private:
  explicit Replay(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Installs the process's manager; a later call keeps the first.
void set_global(Replay replay);
std::optional<Replay> global();

}  // namespace qv::replay
