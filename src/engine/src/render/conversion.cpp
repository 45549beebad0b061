// The inputs' frames taken, converted by the tick's plan and published.
#include "render/conversion.hpp"

#include <algorithm>

#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/cpu_pack.hpp"
#include "qv/platform/thread.hpp"

namespace qv::engine::render {

namespace {

// The factor a waiting frame is converted at. The buses take the picture of an input whose
// frame's planes they read in full or from the planes alike: a frame its producer staged in
// full (for a transition, or one that ended since) is converted so, not reduced within the tick.
// A frame staged reduced by less than the plan's factor (the plan has reduced the input further
// since) is converted as staged too: the larger picture, not a conversion of it within the tick.
unsigned factor_for(const TickPlan::Input& p, const common::SourceFrame& f) {
  using Use = TickPlan::Input::Use;
  if (p.factor == 1) return 1;
  const auto* staged = gpu::staged_picture(f);
  if (staged == nullptr) return p.factor;
  const auto w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
  const auto staged_by = [&](unsigned by) {
    return staged->ring->width() == gpu::reduced_size(w, by) &&
           staged->ring->height() == gpu::reduced_size(h, by);
  };
  if (staged_by(1)) return p.use == Use::Planes || p.use == Use::InPlace ? 1 : p.factor;
  if (p.factor > 2 && staged_by(2)) return 2;
  return p.factor;
}

void set_reduction(InputRuntime& rt, unsigned factor) {
  rt.reduce = factor;
  if (auto* stage = stage_of(rt)) stage->set_reduction(factor);
}

// Whether the input's next picture of a w x h frame, at `by` (1, 2 or 4), has its target
// already: its next slot's, or that of the spare a fresh slot takes (Conversion::new_picture_slot).
bool next_has_target(const InputRuntime& rt, std::uint32_t w, std::uint32_t h, unsigned by) {
  const auto tw = gpu::reduced_size(w, by), th = gpu::reduced_size(h, by);
  const auto has = [&](const gpu::InputTexture& t) {
    const auto& target = by == 1 ? t.target : t.reduced;
    return t.width == w && t.height == h && target.width == tw && target.height == th;
  };
  const auto& slot = rt.pictures[rt.newest ? (*rt.newest + 1) % 3 : 0];
  if (slot && slot.use_count() == 1) return *slot && has(**slot);
  for (auto it = rt.spares->rbegin(); it != rt.spares->rend(); ++it)
    if (it->width == w && it->height == h) return has(*it);
  return false;
}

}  // namespace

FrameRetirer::FrameRetirer() {
  // Room for a tick's frames and more: the render thread's hand-over allocates nothing.
  queued_.reserve(64);
  retired_.reserve(64);
  if (auto t = platform::start_thread("qv-retire", [this] { run(); })) {
    thread_ = std::move(*t);
  } else {
    logger()->warn("frames are freed on the render thread: no thread for them error={}", t.error());
  }
}

FrameRetirer::~FrameRetirer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void FrameRetirer::retire(common::SourceFrame&& frame) {
  frame.prepared.reset();
  const auto* planes = std::get_if<common::SourceFrame::PlanesPtr>(&frame.pixels);
  if (!thread_.joinable() || planes == nullptr || *planes == nullptr) return;
  retired_.push_back(std::move(frame));
}

void FrameRetirer::flush() {
  if (retired_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& f : retired_) queued_.push_back(std::move(f));
    flushed_ = true;
  }
  retired_.clear();
  wake_.notify_one();
}

void FrameRetirer::run() {
  std::vector<common::SourceFrame> freeing;
  freeing.reserve(64);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || flushed_; });
    std::swap(freeing, queued_);
    flushed_ = false;
    const bool stop = stop_;
    lock.unlock();
    freeing.clear();
    lock.lock();
    if (stop) return;
  }
}

unsigned lacking_targets(const InputRuntime& rt, unsigned factor, std::uint32_t w,
                         std::uint32_t h) {
  const auto has = [&](const PictureSlot& slot) {
    if (!slot || !*slot) return false;
    const auto& t = factor == 1 ? (*slot)->target : (*slot)->reduced;
    return t.width == w && t.height == h;
  };
  return static_cast<unsigned>(std::count_if(rt.pictures.begin(), rt.pictures.end(),
                                             [&](const PictureSlot& s) { return !has(s); }));
}

void Conversion::take(InputRuntime& rt, std::uint64_t n, MediaTime tick_time) {
  rt.picker.delay = rt.shared->sync_delay();
  auto pick = common::FrameQueue::frame_for(rt.picker, tick_time);
  auto* f = pick.frame();
  if (f == nullptr) return;
  rt.shared->count_frame();
  if (f->source_time) rt.shared->set_source_time(*f->source_time);
  const double age =
      tick_time > f->media_time ? static_cast<double>(tick_time - f->media_time) / 1e9 : 0.0;
  rt.latency = smooth_latency(rt.latency, age);
  // The frame waits for the tick's plan, which converts it at the size the tick shows it, or
  // leaves it while nothing shows the input (the newest replaces it).
  if (converter_ != nullptr && f->dma_buf() == nullptr) {
    retire(rt.pending);
    rt.pending = std::move(*f);
    return;
  }
  retire(rt.pending);
  convert(rt, *f, n, rt.reduce);
}

void Conversion::convert(InputRuntime& rt, common::SourceFrame& f, std::uint64_t n,
                         unsigned factor) {
  if (converter_ != nullptr) {
    const unsigned next = rt.newest ? (*rt.newest + 1) % 3 : 0;
    auto& slot = rt.pictures[next];
    // A slot that a reader of an earlier picture still holds stays as it is: a fresh one.
    if (!slot || slot.use_count() > 1) slot = new_picture_slot(rt, f);
    {
      const unsigned by = factor >= 4 ? 4 : factor >= 2 ? 2 : 1;
      const auto w = gpu::reduced_size(static_cast<std::uint32_t>(f.width), by);
      const auto h = gpu::reduced_size(static_cast<std::uint32_t>(f.height), by);
      const auto* t = !*slot ? nullptr : by == 1 ? &(*slot)->target : &(*slot)->reduced;
      if (t == nullptr || t->width != w || t->height != h) prepare_targets(rt, by, w, h, true, n);
    }
    const auto made_before = converter_->targets_made_here();
    const auto result = converter_->convert(*slot, f, n, stage_of(rt), factor, rt.copy_factor);
    if (converter_->targets_made_here() != made_before)
      logger()->debug("input target made within the tick id={} name={} frame={} factor={}",
                      rt.shared->id(), rt.shared->name(), n, factor);
    if (result.converted && *slot) {
      ++rt.converted;
      rt.at_once = false;
      // A target its next picture lacks after this one is waited for anew.
      rt.full_waits = 0;
      if ((*slot)->factor == 1) ++converted_full_;
      rt.newest = next;
      // Only the newest picture keeps its staged rows: the producer needs the slots back.
      for (unsigned i = 0; i < rt.pictures.size(); ++i)
        if (i != next && rt.pictures[i] && *rt.pictures[i]) (*rt.pictures[i])->release_staged();
      // A frame its producer scaled to the house is described at the source's own size.
      const auto [w, h] = stage_of(rt) != nullptr ? stage_of(rt)->scaled_from()
                                                  : std::pair<std::uint32_t, std::uint32_t>{};
      converted_.emplace_back(&rt, describe_video(f, (*slot)->dmabuf, w, h));
      retire(rt.frame);
      // A graphic's frame is kept too: one that stands still in full while only cells show it
      // is made again reduced from it (to_reduced_size).
      const bool graphic = converter_->reduces() && (f.format == common::PixelFormat::Rgba8 ||
                                                     f.format == common::PixelFormat::Bgra8);
      if ((*slot)->factor > 1 || graphic || (keeps_frames_ && gpu::packs_from_frame(f))) {
        rt.frame = f;
        rt.frame->prepared.reset();  // its staging slot goes back to the producer
      }
    }
  }
  // An imported frame's memory may still be read by the GPU for a few ticks.
  if (f.dma_buf() != nullptr) deferred_.emplace_back(n, std::move(f));
}

// Each input's waiting frame converted at the size the plan shows it; a reduced picture that
// the plan shows in full is made again in full from its frame.
void Conversion::by_plan(const std::vector<std::unique_ptr<InputRuntime>>& inputs,
                         const TickPlan& plan, std::uint64_t n) {
  using Use = TickPlan::Input::Use;
  for (auto& rt : inputs) {
    const auto* p = plan.input(rt->shared->id());
    const bool unshown = rt->pending && rt->picture() == nullptr;
    if (rt->spares->empty()) {
      rt->spares_since = 0;
    } else if (rt->spares_since == 0) {
      rt->spares_since = n;
    } else if (n >= rt->spares_since + kSparesKeptTicks) {
      // Full-size textures and copies in memory go soon; reduced textures, a megabyte or a few,
      // are kept far longer: readers hold an earlier picture every few seconds, and a fresh slot
      // takes one rather than waiting for one made.
      auto& spares = *rt->spares;
      const bool more = std::any_of(spares.begin(), spares.end(), [](const gpu::InputTexture& t) {
        return t.target.width != 0 || t.own_copy || t.copy;
      });
      if (more) {
        for (auto& spare : spares) {
          spare.drop_full_target();
          spare.copy.reset();
          spare.own_copy.reset();
        }
        std::erase_if(spares, [](const gpu::InputTexture& t) { return t.reduced.width == 0; });
        ++released_;
      } else if (n >= rt->spares_since + kReducedSparesKeptTicks) {
        spares.clear();
        ++released_;
      }
      if (spares.empty()) rt->spares_since = 0;
    }
    if (auto* stage = stage_of(*rt)) {
      const bool full = p != nullptr && p->use != Use::None && p->stage_factor == 1;
      rt->reduced_ticks = full ? 0 : rt->reduced_ticks + 1;
      if (full) rt->full_ticks = std::min(rt->full_ticks + 1, kFullRingKeptTicks);
      const unsigned kept = full_ring_kept_ticks(rt->full_ticks);
      if (rt->reduced_ticks == kept) {
        if (stage->drop_full_ring()) ++released_;
        rt->full_ticks = 0;
      }
      if (rt->reduced_ticks >= kept && converter_->reduces()) drop_full_targets(*rt);
    }
    if (p == nullptr || p->use == Use::None) {
      // A frame waiting while nothing showed the input is on air at once when something does.
      if (unshown) {
        rt->first_waits = kFirstFrameWaits;
        rt->at_once = true;
      }
      continue;
    }
    // The ticks its first frame has waited, shown, while the input has no picture.
    const bool first_wait = converter_->reduces() && unshown && rt->first_waits < kFirstFrameWaits;
    if (first_wait) ++rt->first_waits;
    rt->copy_factor = p->copy_factor;
    set_reduction(*rt, p->stage_factor);
    // Its producer stages only into a ring of the size: one in full for a transition's sides
    // that have been reduced until now.
    const auto* frame = rt->pending ? &*rt->pending : rt->frame ? &*rt->frame : nullptr;
    if (auto* stage = stage_of(*rt); stage && frame && p->stage_factor == 1 && p->factor > 1) {
      const auto w = static_cast<std::uint32_t>(frame->width);
      const auto h = static_cast<std::uint32_t>(frame->height);
      stage->ring_for(w, h);
      prepare_targets(*rt, 1, w, h, false, n);
    }
    if (waits_for_target(*rt, *p, n)) continue;
    // A first frame its producer did not stage (it had no ring of the size yet): the ring is
    // made and the input waits a few ticks for its next frame, staged, rather than a tick
    // converting this one. From a source that sends no other, or one that came long before
    // anything showed it, this one is converted then.
    if (auto* stage = stage_of(*rt); stage && first_wait) {
      const unsigned f = factor_for(*p, *rt->pending);
      const auto w = gpu::reduced_size(static_cast<std::uint32_t>(rt->pending->width), f);
      const auto h = gpu::reduced_size(static_cast<std::uint32_t>(rt->pending->height), f);
      const auto* staged = gpu::staged_picture(*rt->pending);
      if (staged == nullptr || staged->ring->width() != w || staged->ring->height() != h) {
        stage->ring_for(w, h, f > 1);
        prepare_targets(*rt, f, w, h, false, n);
        continue;
      }
      // Staged, it waits for its picture's target too, made off the loop.
      prepare_targets(*rt, f, w, h, false, n);
      if (!converter_->target_ready(w, h)) continue;
    }
    // Not a frame that waited while nothing showed the input, now on a bus: it is on air at
    // once, as a cut to the input has it. Supers draw nothing of an input until it has a picture.
    bool late = false;
    if (rt->pending && !(unshown && rt->at_once && !p->only_supers))
      call_source(*rt, "frame", [&] {
        late = waits_for_late_staging(*rt, *rt->pending, factor_for(*p, *rt->pending));
      });
    if (late || rt->fault) continue;
    // A first frame its producer did not stage is converted here, one a tick: inputs that come
    // at once (the start) come on air over a few ticks rather than in one that runs long.
    if (unshown && rt->pending && !gpu::staged_picture(*rt->pending) && stage_of(*rt)) {
      if (first_converted_ == n) continue;
      first_converted_ = n;
    }
    // A frame whose planes cannot be read fails its input alone, as in its intake.
    call_source(*rt, "frame", [&] {
      if (rt->pending) {
        auto frame = std::move(*rt->pending);
        rt->pending.reset();
        convert(*rt, frame, n, factor_for(*p, frame));
        retire(std::move(frame));
      } else if (p->use == Use::Full) {
        to_full_size(*rt, n);
      } else if (p->use == Use::Cells && p->factor > 1 && converter_->reduces() &&
                 rt->reduced_ticks >= kFullRingKeptTicks) {
        to_reduced_size(*rt, n, p->factor);
      }
    });
  }
}

// An input with a reduced picture that the plan shows in full (a super put on air, a cut to an
// input only cells showed), or one whose frame waited while nothing showed it and that only
// supers show now (they draw nothing of it until it has a picture): its targets are made off the
// loop, the driver clearing a house-size one in tens of milliseconds, and it keeps the picture it
// has until the one it takes next is ready, a few ticks at most, its producer staging at the
// size meanwhile. Then, or at once where the tick would convert nothing, it goes on as any input.
// So too an input on air whose next frame has no slot with a target of its size: a reader still
// holds the slot it would take and no spare is left, or its cells reduce it now where it was
// shown in full, or reduce it less.
// Not one whose frames change size: a camera larger than the house does so each time a bus
// takes or leaves it (its producer scales it to the house), and its old picture would stay.
bool Conversion::waits_for_target(InputRuntime& rt, const TickPlan::Input& p, std::uint64_t n) {
  const auto* picture = rt.picture();
  const bool to_full = picture != nullptr && picture->factor > 1 && p.factor == 1;
  const bool first = picture == nullptr && rt.pending && p.only_supers;
  const bool next = picture != nullptr && rt.pending &&
                    std::cmp_equal(rt.pending->width, picture->width) &&
                    std::cmp_equal(rt.pending->height, picture->height);
  const auto* frame = rt.pending                                        ? &*rt.pending
                      : rt.frame && p.use == TickPlan::Input::Use::Full ? &*rt.frame
                                                                        : nullptr;
  if (!converter_->reduces() || !(to_full || first || next) || frame == nullptr) {
    rt.full_waits = 0;
    return false;
  }
  const unsigned f = to_full ? 1 : factor_for(p, *frame);
  const unsigned by = f >= 4 ? 4 : f >= 2 ? 2 : 1;
  // A frame larger than the house, now that a bus shows it, is followed by frames its producer
  // scales to the house, whenever they come (a page's when it next changes): a target of that
  // size is made off the loop for the first of them too.
  const auto [hw, hh] = house_;
  if (rt.full_waits == 0 && (to_full || first) && p.house_scaled && frame->planes() != nullptr &&
      gpu::scales_to_house(*frame, hw, hh) && !converter_->target_ready(hw, hh) &&
      converter_->prepare_targets(hw, hh, 1))
    targets_asked_at_ = n;
  const auto fw = static_cast<std::uint32_t>(frame->width);
  const auto fh = static_cast<std::uint32_t>(frame->height);
  if (next_has_target(rt, fw, fh, by)) {
    rt.full_waits = 0;
    return false;
  }
  if (rt.full_waits >= kFullTargetWaits) return false;
  const auto w = gpu::reduced_size(fw, by), h = gpu::reduced_size(fh, by);
  if (auto* stage = stage_of(rt); stage && (to_full || first)) stage->ring_for(w, h, by > 1);
  const bool asked = prepare_targets(rt, by, w, h, false, n);
  // Those asked before may have gone to other inputs of the size, or to slots of its own; a
  // fresh slot's is one more. Any not taken go with the others (drop_unused).
  if (rt.full_waits == 0 && !asked && !converter_->target_ready(w, h) &&
      converter_->prepare_targets(w, h, 1))
    targets_asked_at_ = n;
  if (converter_->target_ready(w, h)) return false;
  if (rt.full_waits++ == 0)
    logger()->debug("input waits for its target made off the loop id={} name={} size={}x{}",
                    rt.shared->id(), rt.shared->name(), w, h);
  return true;
}

// A frame no producer staged at the size the tick shows it (a first one, one of a new size or
// reduction, a kept one shown in full now) is converted off the loop as its producer would have,
// while the input keeps the picture it has, or stays off air, a few ticks at most. Within the
// tick, a 1080p frame takes the helpers 5 to 30 ms on a busy machine: the tick would run long,
// and every output miss a frame, for one input's new picture.
bool Conversion::waits_for_late_staging(InputRuntime& rt, common::SourceFrame& frame,
                                        unsigned factor) {
  auto* stage = stage_of(rt);
  if (!late_staging_ || !workers_ || stage == nullptr || !converter_->reduces() ||
      frame.planes() == nullptr)
    return false;
  const unsigned by = factor >= 4 ? 4 : factor >= 2 ? 2 : 1;
  const auto w = gpu::reduced_size(static_cast<std::uint32_t>(frame.width), by);
  const auto h = gpu::reduced_size(static_cast<std::uint32_t>(frame.height), by);
  if (const auto* staged = gpu::staged_picture(frame);
      staged != nullptr && staged->ring->width() == w && staged->ring->height() == h) {
    rt.late.reset();
    rt.late_waits = 0;
    return false;
  }
  auto& late = rt.late;
  const bool same = late && late->planes == frame.planes() && late->time == frame.media_time &&
                    late->factor == by;
  if (same && late->done.load(std::memory_order_acquire)) {
    // One it could not make (its ring went, no slot was free) is converted here after all.
    if (late->picture) {
      frame.prepared = std::move(late->picture);
      ++staged_late_;
    }
    late.reset();
    rt.late_waits = 0;
    return false;
  }
  if (rt.late_waits >= kLateStagingWaits) {
    late.reset();
    rt.late_waits = 0;
    return false;
  }
  ++rt.late_waits;
  // One at a time an input: a newer frame waits for the older one's to end.
  if (late && !late->done.load(std::memory_order_acquire)) return true;
  auto keep = std::dynamic_pointer_cast<gpu::InputStage>(rt.picker.queue->preparer());
  if (!keep) return false;
  auto ring = stage->ring_for(w, h, by > 1);
  auto job = std::make_shared<gpu::LateStaging>();
  job->planes = frame.planes();
  job->time = frame.media_time;
  job->factor = by;
  auto copy = frame;
  copy.prepared.reset();
  auto started = workers_->run("qv-late-stage", [job, keep, ring, copy = std::move(copy), by] {
    // Planes that cannot be read fail the input when the tick converts the frame itself.
    try {
      job->picture = keep->stage_late(copy, by, ring);
    } catch (...) {
      job->picture.reset();
    }
    job->done.store(true, std::memory_order_release);
  });
  if (!started) {
    rt.late_waits = 0;
    return false;
  }
  late = std::move(job);
  return true;
}

// An input shown only in multiview cells had a reduced picture: made again in full from its
// frame for whatever shows it now, and its next frames are full-size.
bool Conversion::to_full_size(InputRuntime& rt, std::uint64_t n) {
  set_reduction(rt, 1);
  const auto* p = rt.picture();
  if (p == nullptr || p->factor == 1 || !rt.frame) return false;
  if (waits_for_late_staging(rt, *rt.frame, 1)) return false;
  auto frame = std::move(*rt.frame);
  rt.frame.reset();
  convert(rt, frame, n, 1);
  retire(std::move(frame));
  return true;
}

// A picture made in full that stands still (a page that sends no new frame) while only cells have
// shown it since: made again reduced from its frame, so that its full-size staging slot and
// texture go.
bool Conversion::to_reduced_size(InputRuntime& rt, std::uint64_t n, unsigned factor) {
  const auto* p = rt.picture();
  if (p == nullptr || p->factor != 1 || !rt.frame) return false;
  if (waits_for_late_staging(rt, *rt.frame, factor)) return false;
  auto frame = std::move(*rt.frame);
  rt.frame.reset();
  convert(rt, frame, n, factor);
  retire(std::move(frame));
  ++released_;
  return true;
}

// The full-size textures of an input shown reduced or not at all for a while, in the slots no
// reader holds; the newest picture's only once it is reduced.
void Conversion::drop_full_targets(InputRuntime& rt) {
  for (auto& spare : *rt.spares)
    if (spare.target.width != 0) {
      spare.drop_full_target();
      ++released_;
    }
  std::erase_if(*rt.spares, [](const gpu::InputTexture& t) { return t.reduced.width == 0; });
  for (unsigned i = 0; i < rt.pictures.size(); ++i) {
    auto& slot = rt.pictures[i];
    if (!slot || !*slot || (*slot)->target.width == 0) continue;
    const bool newest = rt.newest && *rt.newest == i;
    if (newest ? (*slot)->factor > 1 : slot.use_count() == 1) {
      (*slot)->drop_full_target();
      ++released_;
      rt.targets_asked = {};
    }
  }
}

// The input's slots' targets for pictures of w x h made off the loop, asked once a size: all
// of them ahead of a frame its producer is yet to stage, the others when one is made `one_now`.
bool Conversion::prepare_targets(InputRuntime& rt, unsigned factor, std::uint32_t w,
                                 std::uint32_t h, bool one_now, std::uint64_t n) {
  if (rt.targets_asked == std::pair{w, h}) return false;
  unsigned count = lacking_targets(rt, factor, w, h);
  if (one_now && count > 0) --count;
  if (!converter_->prepare_targets(w, h, count)) return false;
  rt.targets_asked = {w, h};
  if (count > 0) targets_asked_at_ = n;
  return count > 0;
}

PictureSlot Conversion::new_picture_slot(InputRuntime& rt, const common::SourceFrame& f) const {
  auto* made = new std::optional<gpu::InputTexture>();
  auto& spares = *rt.spares;
  while (!made->has_value() && !spares.empty()) {
    auto t = std::move(spares.back());
    spares.pop_back();
    if (std::cmp_equal(t.width, f.width) && std::cmp_equal(t.height, f.height))
      made->emplace(std::move(t));
    rt.spares_since = 0;
  }
  auto context = *context_;
  return PictureSlot(
      made, [context, back = std::weak_ptr(rt.spares)](std::optional<gpu::InputTexture>* p) {
        gpu::destroy_on_render_thread(context, [p, back] {
          // A slot with a target goes back to its input for the next fresh one.
          if (auto spares = back.lock(); spares && *p &&
                                         ((*p)->target.width != 0 || (*p)->reduced.width != 0) &&
                                         spares->size() < kSparePictures) {
            (*p)->release_staged();
            spares->push_back(std::move(**p));
          }
          delete p;
        });
      });
}

// The pictures converted this tick go out with one fence after their conversions.
void Conversion::publish(std::uint64_t tick) {
  converter_->flush();
  if (converted_.empty()) return;
  for (auto& [rt, video] : converted_)
    if (tick < rt->picture_read_until) converter_->fill(**rt->pictures[*rt->newest]);
  const auto fence = gpu::shared_fence(*context_);
  for (auto& [rt, video] : converted_) {
    std::optional<InputPicture> picture;
    // A keyed or layered input's picture is published once the composition has made it.
    if (!rt->composed) picture = published(*rt, fence);
    rt->shared->update_info([&](InputInfo& info) {
      if (picture) std::swap(info.picture, picture);
      info.video = std::move(video);
    });
  }
  converted_.clear();
}

InputPicture Conversion::published(InputRuntime& rt, std::shared_ptr<const gpu::Fence> fence) {
  const auto& slot = rt.pictures[*rt.newest];
  const auto& t = **slot;
  return InputPicture{t.picture().texture.id(), t.width,          t.height,
                      ++rt.published,           std::move(fence), slot};
}

}  // namespace qv::engine::render
