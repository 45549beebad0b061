#pragma once
// The stinger clip editor: the open editor in the take state, the worker that decodes the clip on
// qv-stinger-edit, the handler of its messages and the timeline as geometry.
//
// The editor, the handler and the timeline run on the GUI thread; the worker touches no GUI state
// and only posts Messages through the sender it is given.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "panels/kit/drawings.hpp"
#include "panels/take/stinger_msg.hpp"
#include "qv/common/switcher.hpp"

namespace qv::ui {

struct PanelContext;
struct TakeState;
class Sender;
struct Message;
}  // namespace qv::ui

namespace qv::ui::take {

namespace stinger_command {
struct Seek {
  ClipTime at;
};
struct Play {
  ClipTime from;
};
struct Pause {};
}  // namespace stinger_command
using StingerCommand =
    std::variant<stinger_command::Seek, stinger_command::Play, stinger_command::Pause>;

// GUI to worker, unbounded and one-way. Closing it (the editor dropped) ends the worker at its
// next wait.
class StingerChannel {
 public:
  void send(StingerCommand command);
  void close();
  bool closed() const;
  // Worker: the next command, waiting at most `wait` (forever when none); none on a timeout or
  // once closed and empty. Of several seeks waiting in a row only the latest is returned.
  std::optional<StingerCommand> receive(std::optional<std::chrono::milliseconds> wait);
  // The number of commands waiting (tests).
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<StingerCommand> queue_;  // guarded by mutex_
  bool closed_ = false;               // guarded by mutex_
};

// One editor's worker thread. Dropping it closes the channel and waits for the worker, which
// looks at the channel between two pictures.
class StingerWorker {
 public:
  StingerWorker() = default;
  StingerWorker(std::shared_ptr<StingerChannel> commands, std::thread thread)
      : commands_(std::move(commands)), thread_(std::move(thread)) {}
  StingerWorker(StingerWorker&&) noexcept = default;
  StingerWorker& operator=(StingerWorker&& other) noexcept;
  ~StingerWorker();
  explicit operator bool() const { return thread_.joinable(); }

 private:
  void end();
  std::shared_ptr<StingerChannel> commands_;
  std::thread thread_;
};

// The editor while a stinger take button is edited (the take state's `stinger`).
struct StingerEditor {
  std::shared_ptr<StingerChannel> commands;
  StingerWorker worker;
  std::shared_ptr<const StingerImage> frame;
  std::optional<std::string> error;
  std::optional<ClipTime> clip_length;
  std::uint64_t input = 0;
  float position = 0.0f;  // seconds
  bool playing = false;
  bool fit_pending = false;

  StingerEditor() = default;
  StingerEditor(const StingerEditor&) = delete;
  StingerEditor& operator=(const StingerEditor&) = delete;
  StingerEditor(StingerEditor&&) noexcept = default;
  StingerEditor& operator=(StingerEditor&&) noexcept = default;
  // Dropping the editor closes its channel and waits for the worker to end.
  ~StingerEditor();
};

// Starts the worker thread for a clip input (its source spec and id); an empty one when the
// thread could not be started. The worker opens the clip at 480 px wide.
[[nodiscard]] StingerWorker start_stinger_worker(std::shared_ptr<Sender> sender, std::string spec,
                                                 std::uint64_t input,
                                                 std::shared_ptr<StingerChannel> commands);

// The number of frames in `seconds` at `fps`, rounded, within 0..4294967295.
std::uint32_t frames_at(double seconds, float fps);
// Clip frames: at least 1 when the length is known.
std::optional<std::uint32_t> clip_frames(const StingerEditor& editor, float fps);

// One StingerMsg on the GUI thread; dropped while no editor is open.
void stinger_update(TakeState& take, const PanelContext& context, const StingerMsg& msg);

// ---- the timeline ----

// What the timeline shows: the stinger being edited and where the clip stands.
struct StingerTimeline {
  common::Transition transition;
  std::uint32_t fps = 25;  // rounded, at least 1
  std::uint32_t clip_frames = 0;
  std::uint32_t play_head = 0;

  enum class Drag { None, Scrub, Cut, End };
  Drag drag = Drag::None;

  std::uint32_t frames() const { return transition.frames; }
  std::uint32_t cut() const;
  std::uint32_t total() const;
  float x_of(std::uint32_t frame, float w) const;
  draw::Drawing draw(float w, float h) const;

  // Mouse, left button only; x and y relative to the timeline's top left. Each returns the
  // message to send, if any.
  std::optional<Message> press(float x, float y, float w);
  std::optional<Message> move(float x, float w) const;
  void release() { drag = Drag::None; }
  // The horizontal-resize cursor during a drag and near a marker; else the pointing one.
  bool resize_cursor(float x, float w) const;
};

// At the house rate.
StingerTimeline stinger_timeline(const TakeState& take, common::FrameRate rate,
                                 const common::Transition& transition);

// The editor column's texts and chips as data (Part of the transition section).
struct StingerColumn {
  std::optional<std::string> error;  // "Can't open the clip: {}": shown alone
  bool loading = true;               // "Loading…" until a frame arrives
  std::string position_text;         // "{} / {}"
  bool playing = false;
  bool cut_here = false, end_here = false, whole_clip = false;  // the marker chips' selection
  std::string summary;  // "Cut: frame {}  ·  Length: {}  ·  Clip: {}"
};
StingerColumn stinger_column(const TakeState& take, common::FrameRate rate,
                             const common::Transition& transition);

inline constexpr std::string_view kStingerGuide =
    "Program switches to the next shot at the CUT, under the clip; the transition ends at END. "
    "Drag the markers on the timeline, or scrub to a frame and MARK CUT HERE / SET END HERE.";

}  // namespace qv::ui::take
