#pragma once
// The inputs' side of a tick: each input's due frame taken, left waiting for the tick's plan,
// converted into the next of its pictures at the size the plan shows it, and the tick's new
// pictures published with one fence. Render thread; kept from tick to tick.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_log.hpp"
#include "engine_shared.hpp"
#include "gpu/cpu/staging.hpp"
#include "gpu/gl/convert.hpp"
#include "render/loop_parts.hpp"
#include "render/tick_plan.hpp"

namespace qv::engine::render {

// Runs a call into the input's source. When it throws, the input shows the error from then on
// and its source is called no more (until it is replaced); the other inputs and the tick go on.
template <class F>
void call_source(InputRuntime& rt, const char* call, F&& body) {
  if (rt.fault) return;
  try {
    body();
  } catch (...) {
    rt.fault = fault_text(std::current_exception());
    logger()->error("input source failed id={} name={} call={} error={}", rt.shared->id(),
                    rt.shared->name(), call, *rt.fault);
  }
}

// The producer's stage of the input's frames, where its queue has one.
inline gpu::InputStage* stage_of(const InputRuntime& rt) {
  if (!rt.picker.queue) return nullptr;
  return dynamic_cast<gpu::InputStage*>(rt.picker.queue->preparer().get());
}

// Frames the loop lets go, freed on a thread of their own: the last hold on a frame's planes frees
// them or gives them back to their pool, which waits for the allocator's lock while another thread
// holds it (one preempted on a busy machine, for tens of milliseconds). Without the thread, frames
// are freed where they are let go.
class FrameRetirer {
 public:
  FrameRetirer();
  FrameRetirer(const FrameRetirer&) = delete;
  FrameRetirer& operator=(const FrameRetirer&) = delete;
  // Frees what is left and joins.
  ~FrameRetirer();

  // Render thread. Its staged picture goes at once: the producer may need the slot this tick.
  void retire(common::SourceFrame&& frame);
  void retire(std::optional<common::SourceFrame>& frame) {
    if (frame) retire(std::move(*frame));
    frame.reset();
  }
  // Render thread, once a tick: the frames retired go.
  void flush();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<common::SourceFrame> queued_;   // guarded by mutex_
  bool flushed_ = false;                      // guarded by mutex_
  bool stop_ = false;                         // guarded by mutex_
  std::vector<common::SourceFrame> retired_;  // render thread's, until its flush
  std::thread thread_;
};

class Conversion {
 public:
  // Without a converter (an engine with no GPU) frames are taken and dropped. `keeps_frames`:
  // the composer packs and draws from frames' planes, so a picture keeps the frame it came from
  // where those planes give it. `house`: the size producers scale frames larger than it to.
  // `workers`: where frames no producer staged are converted off the loop (none: within ticks).
  Conversion(gpu::Converter* converter, std::optional<gpu::GpuContext> context, bool keeps_frames,
             std::pair<std::uint32_t, std::uint32_t> house = {},
             std::optional<platform::Workers> workers = std::nullopt)
      : converter_(converter),
        context_(std::move(context)),
        keeps_frames_(keeps_frames),
        house_(house),
        workers_(std::move(workers)) {
    if (converter_ != nullptr) retirer_.emplace();
  }

  // The input's due frame of the tick of frame `n`, due at `tick_time`.
  void take(InputRuntime& rt, std::uint64_t n, MediaTime tick_time);
  // Each input's waiting frame converted at the size the plan shows it; a reduced picture that
  // the plan shows in full is made again in full from its frame.
  void by_plan(const std::vector<std::unique_ptr<InputRuntime>>& inputs, const TickPlan& plan,
               std::uint64_t n);
  // The pictures converted this tick go out with one fence after their conversions; the ones
  // read outside the loop until after `tick` are filled first.
  void publish(std::uint64_t tick);
  // The tick of frame `n` is done: imported frames the GPU no longer reads go.
  void end_tick(std::uint64_t n) {
    while (!deferred_.empty() && deferred_.front().first + 4 < n) deferred_.pop_front();
    if (retirer_) retirer_->flush();
  }
  void clear() { deferred_.clear(); }

  // The input's newest converted picture as its readers take it, published with `fence`.
  static InputPicture published(InputRuntime& rt, std::shared_ptr<const gpu::Fence> fence);
  // Input frames converted at their own size.
  std::uint64_t converted_full() const { return converted_full_; }
  // Times full-size pictures, textures or staging rings unused for a while were let go.
  std::uint64_t released() const { return released_; }
  // The last tick that asked for inputs' targets to be made off the loop.
  std::uint64_t targets_asked_at() const { return targets_asked_at_; }
  // Before by_plan: whether frames no producer staged wait for a conversion off the loop. Not
  // while staging is off or after a skip: the loop then converts what it takes by design.
  void set_late_staging(bool on) { late_staging_ = on; }
  // Frames converted off the loop for it since start.
  std::uint64_t staged_late() const { return staged_late_; }

 private:
  void convert(InputRuntime& rt, common::SourceFrame& f, std::uint64_t n, unsigned factor);
  bool waits_for_target(InputRuntime& rt, const TickPlan::Input& p, std::uint64_t n);
  bool waits_for_late_staging(InputRuntime& rt, common::SourceFrame& frame, unsigned factor);
  bool to_full_size(InputRuntime& rt, std::uint64_t n);
  bool to_reduced_size(InputRuntime& rt, std::uint64_t n, unsigned factor);
  void retire(common::SourceFrame&& f) {
    if (retirer_) retirer_->retire(std::move(f));
  }
  void retire(std::optional<common::SourceFrame>& f) {
    if (retirer_) retirer_->retire(f);
    f.reset();
  }
  void drop_full_targets(InputRuntime& rt);
  PictureSlot new_picture_slot(InputRuntime& rt, const common::SourceFrame& f) const;
  // Whether it asked for any now.
  bool prepare_targets(InputRuntime& rt, unsigned factor, std::uint32_t w, std::uint32_t h,
                       bool one_now, std::uint64_t n);

  gpu::Converter* converter_;
  std::optional<gpu::GpuContext> context_;
  bool keeps_frames_;
  std::pair<std::uint32_t, std::uint32_t> house_;
  std::optional<platform::Workers> workers_;
  std::optional<FrameRetirer> retirer_;
  bool late_staging_ = false;
  std::uint64_t staged_late_ = 0;
  // This tick's new pictures with the text describing their video, published after the intake.
  std::vector<std::pair<InputRuntime*, std::string>> converted_;
  std::deque<std::pair<std::uint64_t, common::SourceFrame>> deferred_;
  std::uint64_t converted_full_ = 0;
  std::optional<std::uint64_t>
      first_converted_;  // the tick that last converted an unstaged first frame
  std::uint64_t released_ = 0;
  std::uint64_t targets_asked_at_ = 0;
};

// The input's picture slots with no target for pictures of w x h at `factor`.
unsigned lacking_targets(const InputRuntime& rt, unsigned factor, std::uint32_t w, std::uint32_t h);
// How many of an input's slots' textures are kept once their readers let them go.
inline constexpr std::size_t kSparePictures = 3;
// How many ticks they are kept untaken; those with only a reduced target, a few megabytes.
inline constexpr std::uint64_t kSparesKeptTicks = 100;
inline constexpr std::uint64_t kReducedSparesKeptTicks = 3000;
// How many ticks an input's first frame waits for its producer to stage one.
inline constexpr unsigned kFirstFrameWaits = 4;
// How many ticks an input keeps the picture it has (or, a first frame, stays off air) at most for
// a frame converted off the loop; after that the tick converts it.
inline constexpr unsigned kLateStagingWaits = 10;
// How many ticks an input newly shown in full (or first shown, by supers alone) keeps the picture
// it has at most, while the preparation thread makes its target (a few milliseconds; more on a
// loaded machine).
inline constexpr unsigned kFullTargetWaits = 10;
// How many ticks an input's full-size staging ring outlives its last use in full: long enough
// for an input cut back and forth to keep it, short enough that one only the multiview shows
// (its first frames staged in full before the cells had a size) gives its tens of megabytes back.
inline constexpr unsigned kFullRingKeptTicks = 250;
// But one used in full for only a few ticks (a start's first frames, before the captures had a
// size) is kept about as long as it was used, at least this long.
inline constexpr unsigned kFullRingBriefTicks = 50;
// How long an input's full-size ring and textures outlive a use in full of `full_ticks`.
constexpr unsigned full_ring_kept_ticks(unsigned full_ticks) {
  return full_ticks < kFullRingBriefTicks  ? kFullRingBriefTicks
         : full_ticks < kFullRingKeptTicks ? full_ticks
                                           : kFullRingKeptTicks;
}

}  // namespace qv::engine::render
