#pragma once
// One input of the switcher as every part of the program shares it, and the objects a source
// hands to the engine.

#include <atomic>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/guarded.hpp"
#include "qv/common/input_kind.hpp"
#include "qv/common/queue.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/time.hpp"
#include "qv/engine/gpu/objects.hpp"

namespace qv::engine {

using common::Duration;
using common::InputKind;

// A source's own report of its state; read every tick without blocking.
struct SourceState {
  enum class Kind { Connecting, Running, Reconnecting, Paused, Ended, Failed };
  Kind kind = Kind::Connecting;
  std::string error;  // for Failed

  bool operator==(const SourceState&) const = default;
};

// The input's state as the render loop derives it.
struct InputStatus {
  enum class Kind { Waiting, Live, Stalled, Reconnecting, Paused, Ended, Error };
  Kind kind = Kind::Waiting;
  std::string error;  // for Error

  // "WAITING", "LIVE", ..., "ERROR: <text>".
  std::string to_string() const;
  bool operator==(const InputStatus&) const = default;
};

// A source's control hook: one control line ("play", "seek 10", ...) at a time.
class InputControl {
 public:
  virtual ~InputControl() = default;
  virtual std::expected<void, std::string> command(std::string_view line) = 0;
};

inline constexpr std::uint64_t kUnsetTime = std::numeric_limits<std::uint64_t>::max();

// One playlist item of a clip player; unset times are kUnsetTime.
struct ClipItem {
  std::string name;
  std::uint64_t duration_ns = kUnsetTime;
  std::uint64_t in_ns = kUnsetTime;
  std::uint64_t out_ns = kUnsetTime;
  bool operator==(const ClipItem&) const = default;
};

// The clip player's shared state; the player changes it under `mutex`, the engine copies it.
struct ClipState {
  mutable std::mutex mutex;
  std::vector<ClipItem> items;  // guarded by mutex
  std::size_t current = 0;      // guarded by mutex
};

// What a source builds for one input. The engine calls name, describe, start, control and clip
// on the attaching thread; then the render thread owns the object, and stop runs on a worker.
class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual std::string name() const = 0;
  virtual std::string describe() const = 0;
  // What the factory built; the input carries it.
  virtual InputKind kind() const = 0;
  virtual std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue> frames,
                                                 std::shared_ptr<common::AudioQueue> audio) = 0;
  // May block for long; never called on the render thread.
  virtual void stop() = 0;
  virtual SourceState status() const = 0;
  virtual bool audio_only() const { return false; }
  virtual std::optional<std::string> stats() const { return std::nullopt; }
  virtual bool sparse_frames() const { return false; }
  virtual std::shared_ptr<InputControl> control() const { return nullptr; }
  virtual std::shared_ptr<ClipState> clip() const { return nullptr; }
  // A short warning the source shows about itself ("UPDATE YT-DLP"); none by default.
  virtual std::optional<std::string> badge() const { return std::nullopt; }
};

// An input's newest finished picture, published by the render thread: the converted picture in
// the tick that converted it, or, for an input with a key or layers, the keyed or layered picture
// in each tick that drew it (a composite's or sub-mix's: the one drawn in each tick). An RGBA16F
// texture (linear light, premultiplied alpha) of the engine's GL share group.
//
// A reader in another context of the share group makes its GPU wait on `fence`
// (`Fence::gpu_wait`) before it samples the texture. While any copy of the record is held, the
// texture is neither freed nor drawn into again: the render thread converts each new frame into
// the next of three textures and sets aside (for its holders to release) one that is still held.
// So a reader holds its copy until its own drawing from it has finished, and drops it then; the
// last release frees the texture on the render thread. Copies are cheap; any thread.
struct InputPicture {
  unsigned texture = 0;  // GL texture name
  // The picture's size. While only multiview cells show the input, the texture may hold it
  // reduced (a half or a quarter of that a side, no smaller than the cells draw it): sample it
  // in 0..1 texture coordinates, and ask the texture for its own size.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The input's count of published pictures: 1 for its first picture, one more for each new one,
  // so a reader that sees the same number has nothing new to draw.
  std::uint64_t generation = 0;
  std::shared_ptr<const gpu::Fence> fence;  // passed once the picture is drawn
  std::shared_ptr<const void> keep;         // holds the texture for the copy's life
};

// What is published about an input (copied out whole).
struct InputInfo {
  std::string desc;
  InputStatus status;
  std::optional<std::string> video;  // the text describing its video
  std::optional<std::string> stats;
  std::optional<std::string> warning;  // the source's own short warning (its badge)
  double rate = 0.0;
  std::uint64_t held = 0;
  std::uint64_t dropped = 0;
  std::uint64_t queued = 0;
  std::uint64_t queue_dropped = 0;
  std::optional<InputPicture> picture;  // none until the first converted frame
};

// The shared record of one input. Two locks: the settings (name, spec, key, clip state, control
// hook, take-off delay) and the published info; every accessor takes one of them for a copy in or
// out, and only the render loop nests them, info before settings. No lock is held while calling
// out (the control hook runs unlocked). The id never changes; the uid only when a production
// restores its saved one.
class InputShared {
 public:
  InputShared(std::uint64_t id, InputKind kind, std::string name, std::string spec,
              std::string desc, Duration sync_delay);
  InputShared(const InputShared&) = delete;
  InputShared& operator=(const InputShared&) = delete;

  std::uint64_t id() const { return id_; }
  // Changes only with the source (Engine::set_input_source).
  InputKind kind() const { return kind_.load(std::memory_order_relaxed); }
  void set_kind(InputKind kind) { kind_.store(kind, std::memory_order_relaxed); }

  std::string name() const;
  void set_name(std::string name);
  std::string spec() const;
  void set_spec(std::string spec);
  std::string uid() const;
  // An opened production gives an input back the uid it was saved with.
  void set_uid(std::string uid);
  std::optional<common::ChromaKey> key() const;
  void set_key(std::optional<common::ChromaKey> key);

  std::shared_ptr<ClipState> clip() const;
  void set_clip(std::shared_ptr<ClipState> clip);
  // (items, current index), or none without a clip player.
  std::optional<std::pair<std::vector<ClipItem>, std::size_t>> playlist() const;

  InputInfo info() const;
  // The newest converted picture (a copy of info's), none before the first one. Asking for it
  // is taken as reading its texture: from the render loop's next tick on, and for a second after
  // the last call, the pictures are in their textures when published (a picture that no pass
  // samples may otherwise be left in memory). For its size only, read `info()`.
  std::optional<InputPicture> picture() const;
  // Render thread: whether `picture` was called since the last time this was.
  bool take_picture_read() { return picture_read_.exchange(false, std::memory_order_relaxed); }
  // Runs `change` on the info under its lock. `change` may read the settings (info before
  // settings is the order: the render loop names the input in what it logs) and take no other lock.
  template <class F>
  void update_info(F&& change) {
    info_.with([&](InputInfo& info) { change(info); });
  }

  std::shared_ptr<InputControl> control() const;
  void set_control(std::shared_ptr<InputControl> control);
  bool has_control() const;
  // A control hook is set, the description is a file:// address and it is not a stinger.
  bool is_file_clip() const;
  // Sends one word or line to the hook, outside every lock. Without a hook: "<name> does not
  // take commands".
  std::expected<void, std::string> send_control(std::string_view line) const;

  Duration sync_delay() const;
  void set_sync_delay(Duration d);  // whole microseconds kept

  std::optional<Duration> take_off_delay() const;
  void set_take_off_delay(std::optional<Duration> d);

  std::optional<Duration> source_time() const;
  void set_source_time(Duration t);
  void clear_source_time();

  std::uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }
  void count_frame() { frames_.fetch_add(1, std::memory_order_relaxed); }

  bool play_on_take() const { return play_on_take_.load(std::memory_order_relaxed); }
  void set_play_on_take(bool on) { play_on_take_.store(on, std::memory_order_relaxed); }
  bool looping() const { return looping_.load(std::memory_order_relaxed); }
  void set_looping(bool on) { looping_.store(on, std::memory_order_relaxed); }

 private:
  // What the operator and the source set: one lock, held only for a copy in or out.
  struct Settings {
    std::string uid;
    std::string name;
    std::string spec;
    std::optional<common::ChromaKey> key;
    std::shared_ptr<ClipState> clip;
    std::shared_ptr<InputControl> control;
    std::optional<Duration> take_off_delay;
  };

  const std::uint64_t id_;
  std::atomic<InputKind> kind_;
  common::Guarded<Settings> settings_;
  common::Guarded<InputInfo> info_;
  std::atomic<std::uint64_t> sync_delay_us_{0};
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> source_time_ns_{kUnsetTime};
  std::atomic<bool> play_on_take_{false};
  std::atomic<bool> looping_{false};
  mutable std::atomic<bool> picture_read_{false};
};

using InputPtr = std::shared_ptr<InputShared>;

}  // namespace qv::engine
