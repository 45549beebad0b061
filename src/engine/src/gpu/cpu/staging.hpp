#pragma once
// The hand-off of the CPU conversion path. Each input's frame queue carries an `InputStage`: on
// the producer's thread it converts every new frame (cpu_convert.hpp) into a free slot of the
// input's `UploadRing`, so that the render thread only uploads it into the input's texture
// (glTextureSubImage2D from the slot's memory). Frames the producer could not stage (no ring yet,
// none free, a frame the converter refuses) reach the render thread as they are and are
// converted there.
//
// The render thread makes the rings; a ring lives while the stage or any staged frame holds it.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gpu/cpu/cpu_convert.hpp"
#include "qv/common/queue.hpp"
#include "qv/engine/gpu/device.hpp"

namespace qv::engine::gpu {

// Slots of converted pictures (RGBA16F rows) of one size.
class UploadRing {
 public:
  // `slots` for producers, plus the render thread's, which a producer takes only while it is
  // free; the render thread can always convert a frame itself, into it or into the slot of a
  // frame still waiting in the queue. Slots are plain memory, uploaded from as the client's.
  // With `copies`, each slot has room beside it for the picture reduced by 2 or 4, which its
  // producer makes as it stages the picture (InputStage::set_copy).
  static std::shared_ptr<UploadRing> create(std::uint32_t width, std::uint32_t height,
                                            unsigned slots, bool copies = false);
  UploadRing(const UploadRing&) = delete;
  UploadRing& operator=(const UploadRing&) = delete;
  ~UploadRing() = default;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t stride() const { return stride_; }  // bytes per row in a slot
  std::size_t offset(unsigned slot) const { return std::size_t{slot} * slot_bytes_; }
  std::byte* data(unsigned slot) const { return memory_.get() + offset(slot); }
  // The slot's reduced copy; none in a ring made without copies.
  std::byte* copy_data(unsigned slot) const {
    return copies_ ? copies_.get() + std::size_t{slot} * copy_bytes_ : nullptr;
  }
  std::size_t copy_stride(unsigned factor) const;

  // A slot lent to one frame: `stamp` tells this lending from later ones of the same slot.
  struct Lease {
    unsigned slot = 0;
    std::uint64_t stamp = 0;
  };

  // Producer. A free producer slot, else the render thread's while it is free. Else, for a live
  // producer (no `running`), the one of the oldest staged frame that the render thread has not
  // claimed (a newer frame makes an older one useless; the older one, should it still be taken, is
  // converted again by the render thread). A producer that waits (`running`) does so while it stays
  // set, for a while before it takes such a slot too. None when every slot is claimed.
  std::optional<Lease> acquire(const std::atomic<bool>* running = nullptr);

  // What a slot holds when a producer painted it from a frame with a base (FrameBase): the
  // frame's base and the factors of its reduction and of its copy.
  struct Painted {
    std::shared_ptr<const common::FrameBase> base;
    unsigned factor = 0;
    unsigned copy = 0;
  };
  // Producer: acquire(), and what the slot held (nothing unless a producer said so after it last
  // wrote it; any lending forgets it).
  std::optional<Lease> acquire(const std::atomic<bool>* running, Painted& held);
  // Producer, once the lease's slot holds the picture of that frame.
  void set_painted(const Lease& lease, Painted painted);
  // Render thread: any free slot, its own first, else the oldest unclaimed staged frame's, so
  // that frames waiting in the queue never keep the render thread from converting one.
  std::optional<Lease> acquire_any();
  // Slots lent now.
  unsigned busy() const;
  // Render thread, before uploading from a staged frame's slot: true when the slot is still that
  // frame's (no producer will take it from now on), false when a newer frame took it.
  bool claim(const Lease& lease);
  // Any thread: the frame lets go of its slot (a taken one is someone else's already).
  void release(const Lease& lease);

 private:
  UploadRing() = default;
  std::optional<std::size_t> oldest_unclaimed_locked() const;
  Lease lend_locked(std::size_t slot, bool claimed);

  struct Slot {
    bool busy = false;
    bool claimed = false;
    std::uint64_t stamp = 0;
    Painted painted;
  };

  struct Free {
    void operator()(std::byte* p) const { std::free(p); }
  };
  std::unique_ptr<std::byte, Free> memory_;  // 64-byte aligned
  std::unique_ptr<std::byte, Free> copies_;  // a copy's room a slot, 64-byte aligned
  std::size_t copy_bytes_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::size_t stride_ = 0;
  std::size_t slot_bytes_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Slot> slots_;   // guarded by mutex_; the last slot is the render thread's first
  std::uint64_t stamps_ = 0;  // guarded by mutex_
};

// A frame's converted picture in one slot of a ring; the slot is free again when the last holder
// lets go (the render thread keeps it until the upload from it has finished).
struct StagedPicture {
  std::shared_ptr<UploadRing> ring;
  UploadRing::Lease lease;
  // Tells this picture from every other one staged (CpuTexels::version).
  std::uint64_t number;
  // The factor (2 or 4) of the copy its producer made in the ring's copy room; 0 for none.
  unsigned copy_factor = 0;

  StagedPicture(std::shared_ptr<UploadRing> r, UploadRing::Lease l)
      : ring(std::move(r)), lease(l), number(next_number()) {}
  StagedPicture(const StagedPicture&) = delete;
  StagedPicture& operator=(const StagedPicture&) = delete;
  ~StagedPicture() { ring->release(lease); }

 private:
  static std::uint64_t next_number() {
    static std::atomic<std::uint64_t> made{0};
    return made.fetch_add(1, std::memory_order_relaxed) + 1;
  }
};

class InputStage final : public common::FramePreparer {
 public:
  // Producer slots of each ring this stage makes: the one being written, the one waiting for the
  // next pick and the newest picture, which the render thread holds. A pack still reading the
  // picture before it is over within the tick; should it not be, the next frame takes the waiting
  // one's slot (a newer frame makes it useless). Each slot of a 1080p ring is 16 MB.
  static constexpr unsigned kSlots = 3;

  // Producer's thread: converts the frame into a free slot when the input is wanted and a ring
  // of its size is there; otherwise leaves it as it is.
  void prepare(common::SourceFrame& frame, const std::atomic<bool>* running) override;

  // Render thread, once a tick: whether the input's picture was asked for. Frames of an input
  // nothing shows are left unconverted.
  void set_wanted(bool wanted) { wanted_.store(wanted, std::memory_order_relaxed); }
  bool wanted() const { return wanted_.load(std::memory_order_relaxed); }
  // Render thread, once a tick: the factor (1, 2 or 4) by which the pictures the loop wants
  // are reduced (cpu_convert.hpp); frames are staged so, into the ring of that size.
  void set_reduction(unsigned factor) { reduction_.store(factor, std::memory_order_relaxed); }
  unsigned reduction() const { return reduction_.load(std::memory_order_relaxed); }
  // Render thread, once a tick: the factor the loop reduces a full picture's copy in memory by
  // (Converter::convert's `copy_factor`). A copy by 2 or 4 is made by the producer as it stages
  // the picture, from the rows still in its cache, where the loop would read them back from
  // memory.
  void set_copy(unsigned factor) { copy_.store(factor, std::memory_order_relaxed); }

  // Render thread, once a tick: the house size when nothing draws the input larger than the
  // house (0 x 0 otherwise). A YUV frame (or a premultiplied graphic's) larger than that, of its
  // shape, is then scaled to it on the producer's thread before anything else (scale_to_house),
  // so that the loop takes it as a picture of the house size: the buses draw it without scaling
  // it each tick.
  void set_house(std::uint32_t width, std::uint32_t height) {
    house_.store(std::uint64_t{width} << 32 | height, std::memory_order_relaxed);
  }
  // The size of the source's last frame before it was scaled to the house; 0 x 0 when it was not.
  std::pair<std::uint32_t, std::uint32_t> scaled_from() const {
    const auto v = scaled_from_.load(std::memory_order_relaxed);
    return {static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v)};
  }

  // Render thread, once a tick and as the tick goes on: the frame times the loop's next picks
  // will take frames up to (their due times less the input's delay), as best it can tell: `next`
  // for the next, `after` at the earliest for the one after it, each pick coming `slack` after
  // its frame time (the delay); 0 when unknown. A frame is staged only when a pick may take it:
  // one whose successor (one step of the source's own rate later) is due and staged by the next
  // pick is passed over at every pick, and so is one too late for the next pick whose successor
  // is by the pick after. When the loop falls behind a fast source, only the frames it shows are
  // converted; should a pick still take another, the render thread converts it.
  void set_next_pick(common::MediaTime next, common::MediaTime after = 0,
                     common::Duration slack = common::Duration::zero()) {
    next_pick_.store(next, std::memory_order_relaxed);
    after_pick_.store(after, std::memory_order_relaxed);
    slack_.store(static_cast<common::MediaTime>(std::max<std::int64_t>(slack.count(), 0)),
                 std::memory_order_relaxed);
  }

  // Render thread: the ring for pictures of that size (frames of the size, or reduced ones),
  // made when there is none or it has another size; the producer uses it from its next frame on.
  // Full-size and reduced pictures have a ring each, so that a picture going from one to the
  // other and back makes no new one.
  std::shared_ptr<UploadRing> ring_for(std::uint32_t width, std::uint32_t height,
                                       bool reduced = false);

  // Render thread: the full-size ring goes (once its staged pictures are gone), for an input
  // shown reduced or not at all; the next picture in full makes one again. False when there was
  // none.
  bool drop_full_ring();

  // Any thread: the frame converted as its producer would have, reduced by `factor` (1, 2 or 4),
  // into a slot of `ring` (one the stage made, which may have gone from it since), for a frame
  // the loop took unstaged; with every slot held, that of the oldest frame waiting in the queue
  // (converted again should a pick still take it). None when the ring has another size, every
  // slot is held by a picture or the converter refuses the frame.
  std::shared_ptr<StagedPicture> stage_late(const common::SourceFrame& frame, unsigned factor,
                                            const std::shared_ptr<UploadRing>& ring) const;

  // Frames staged since the stage was made.
  std::uint64_t staged() const { return staged_.load(std::memory_order_relaxed); }
  // Frames scaled to the house since then (a still sent again is not scaled again).
  std::uint64_t scaled() const { return scaled_count_.load(std::memory_order_relaxed); }
  // Slots of its rings lent now (to queued frames, pictures and packs).
  unsigned slots_held() const;

 private:
  void stage(common::SourceFrame& frame, const std::atomic<bool>* running);
  // The longest of the producer's last few stagings, in nanoseconds.
  common::MediaTime staging_time() const;
  // The factor (2 or 4) of the copy a picture reduced by `factor` gets beside it in the slot, as
  // the loop asked (set_copy) and where the ring has room for one; 0 for none.
  unsigned copy_for(unsigned factor, const UploadRing& ring, unsigned slot) const;
  // The frame's picture into the slot, with its copy by `copy` (0: none). False when the
  // converter refuses the frame.
  static bool paint(const common::SourceFrame& frame, unsigned factor, const UploadRing& ring,
                    unsigned slot, unsigned copy);

  std::atomic<std::uint64_t> house_{0};
  std::atomic<std::uint64_t> scaled_from_{0};
  std::atomic<bool> wanted_{true};
  std::atomic<common::MediaTime> next_pick_{0};
  std::atomic<common::MediaTime> after_pick_{0};
  std::atomic<common::MediaTime> slack_{0};
  common::MediaTime last_time_ = 0;  // the producer's previous frame's time
  std::array<std::chrono::steady_clock::duration, 4> took_{};  // its last stagings' durations
  std::size_t took_next_ = 0;
  std::array<common::MediaTime, 4> spacings_{};  // between its last frames' times
  std::size_t spacings_next_ = 0;
  mutable std::mutex mutex_;
  std::atomic<unsigned> reduction_{1};
  std::atomic<unsigned> copy_{0};
  std::atomic<std::uint64_t> staged_{0};
  std::atomic<std::uint64_t> scaled_count_{0};
  // The producer's last staged graphics frame (RGB), and its picture while anything holds it: a
  // frame of the same bytes, a graphic that stands still, shares that picture.
  struct Still {
    common::SourceFrame::PlanesPtr planes;  // graphics only: their bytes are compared
    std::weak_ptr<const common::Planes> seen;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    common::PixelFormat format = common::PixelFormat::Rgba8;
    std::uint32_t colour = 0;
    bool premultiplied = false;
    unsigned factor = 0;
    std::weak_ptr<StagedPicture> picture;
  };
  // The still picture the frame shows, when it is one.
  std::shared_ptr<StagedPicture> still_picture(const common::SourceFrame& frame, unsigned factor,
                                               const UploadRing& ring) const;
  void remember_still(const common::SourceFrame& frame, unsigned factor,
                      const std::shared_ptr<StagedPicture>& picture);
  // The producer's last frame scaled to the house: the planes it came from and the frame made.
  struct Scaled {
    std::weak_ptr<const common::Planes> source;
    common::SourceFrame::PlanesPtr bytes;  // graphics only: their bytes are compared
    std::uint32_t stride = 0;
    common::PixelFormat format = common::PixelFormat::Rgba8;
    std::optional<common::SourceFrame> frame;
    std::uint64_t from = 0;
  };
  Scaled scaled_;                             // the producer's alone
  Still still_;                               // the producer's alone
  std::shared_ptr<UploadRing> ring_;          // guarded by mutex_
  std::shared_ptr<UploadRing> reduced_ring_;  // guarded by mutex_
};

// Rows [first, end) of the frame reduced by `factor` (1 for none), row `first` at `out`, as
// convert_reduced_rows_on_cpu makes them: the conversion of every frame staged or converted for
// the loop. Rows of an RGB frame whose bytes are all zero, the clear part of most graphics,
// convert to zero: they are cleared, not converted.
std::expected<void, std::string> convert_frame_rows(const common::SourceFrame& frame,
                                                    unsigned factor, std::uint32_t first,
                                                    std::uint32_t end, std::byte* out,
                                                    std::size_t stride);

// The frame's rows in full, as convert_frame_rows makes them, at `out`, and the picture reduced by
// `factor` (2 or 4) at `copy`, as reduce_half_rows makes it of them. The rows a reduction reads
// are converted into the cache and copied on from there.
std::expected<void, std::string> convert_frame_with_copy(const common::SourceFrame& frame,
                                                         std::byte* out, std::size_t stride,
                                                         unsigned factor, std::byte* copy,
                                                         std::size_t copy_stride);

// Whether scale_to_house scales a frame of this format, size and shape to width x height.
bool scales_to_house(const common::SourceFrame& frame, std::uint32_t width, std::uint32_t height);

// An NV12 or I420 frame, or a premultiplied RGBA or BGRA one, in memory larger than width x height
// and of its shape (even sizes), scaled to that size: each plane sampled bilinearly at its
// pixels' centres, as a draw samples a picture; none for any other frame. Every row loop makes the
// same bytes.
std::optional<common::SourceFrame> scale_to_house(const common::SourceFrame& frame,
                                                  std::uint32_t width, std::uint32_t height,
                                                  CpuRows rows = CpuRows::Fastest);

// A frame the loop took unstaged, converted off the loop by stage_late: the render thread
// starts it and takes the picture once `done`; the job writes `picture` (none when it failed)
// before it sets `done`.
struct LateStaging {
  const common::Planes* planes = nullptr;  // the frame's, with its time: which frame it is
  common::MediaTime time = 0;
  unsigned factor = 1;
  std::shared_ptr<StagedPicture> picture;
  std::atomic<bool> done{false};
};

// The frame's staged picture, when its producer made one.
inline const StagedPicture* staged_picture(const common::SourceFrame& frame) {
  return static_cast<const StagedPicture*>(frame.prepared.get());
}

}  // namespace qv::engine::gpu
