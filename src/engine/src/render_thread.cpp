// The qv-render thread: one tick per frame of the house grid. A tick takes the requests and every
// input's due frame, advances the switcher, composes the buses and the multiviews, packs every
// capture, publishes the buses and delivers the finished readbacks; then it paces itself to the
// next due time (skipping whole frames when it fell behind) and derives every input's status.
// Nothing in a tick waits for the GPU, a consumer or a source.
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <unordered_set>

#include "compose/multiview.hpp"
#include "compose/scene.hpp"
#include "engine_log.hpp"
#include "engine_shared.hpp"
#include "gpu/cpu/cpu_compose.hpp"
#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/cpu_pack.hpp"
#include "gpu/cpu/staging.hpp"
#include "gpu/gl/compositor.hpp"
#include "gpu/gl/convert.hpp"
#include "gpu/gl/gl_workers.hpp"
#include "gpu/gl/readback.hpp"
#include "gpu/test_pattern.hpp"
#include "qv/common/time.hpp"
#include "qv/platform/process.hpp"
#include "render/loop_parts.hpp"
#include "render/tick_plan.hpp"

namespace qv::engine {

namespace {

using common::MediaTime;
namespace bs = common::bus_source;
namespace tk = common::transition_kind;
namespace os = common::output_source;

// Reports of qv-stop threads: input id and how long its stop took.
struct StopReports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::uint64_t, Duration>> done;  // guarded by mutex
};

using TargetSlot = std::shared_ptr<gpu::RenderTarget>;

// A composite or sub-mix input whose picture the loop draws itself. Like a converted input it
// draws each new picture into the next of three targets and publishes it with its generation; a
// target that a reader of an earlier picture still holds is set aside for a fresh one, so a held
// picture is never drawn into.
struct BuiltTarget {
  InputPtr shared;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<TargetSlot, 3> ring;
  std::optional<unsigned> newest;
  std::uint64_t drawn = 0;  // pictures drawn: the generation of the newest
  // Where the CPU draws it: each ring slot's picture in memory (sRGB8, as its target), and
  // whether the newest was drawn so.
  std::array<std::vector<std::uint8_t>, 3> memory;
  std::array<std::shared_ptr<gpu::CpuTexels>, 3> texels;
  bool on_cpu = false;

  const gpu::RenderTarget* current() const { return newest ? ring[*newest].get() : nullptr; }
};

// The render side of one capture. Its consumer sees the queue close when it goes.
struct CaptureRecord {
  std::uint64_t id = 0;
  CaptureRequest request;
  std::shared_ptr<CaptureLink> link;
  gpu::Readback readback;
  // Served from the tick after the one that answered Engine::add_capture, so no frame of a tick
  // that began before the call returned is ever delivered.
  std::uint64_t first_tick = 0;
  // Where the CPU scales its source to its size: one picture a tick of two (the last tick's may
  // still be packed).
  std::array<std::vector<std::uint8_t>, 2> scaled;

  CaptureRecord(std::uint64_t i, CaptureRequest r, std::shared_ptr<CaptureLink> l, gpu::Readback rb,
                std::uint64_t first)
      : id(i),
        request(std::move(r)),
        link(std::move(l)),
        readback(std::move(rb)),
        first_tick(first) {}
  CaptureRecord(CaptureRecord&&) noexcept = default;
  CaptureRecord& operator=(CaptureRecord&& o) noexcept {
    if (this != &o) {
      if (link) link->close();
      id = o.id;
      request = std::move(o.request);
      link = std::move(o.link);
      readback = std::move(o.readback);
      first_tick = o.first_tick;
      scaled = std::move(o.scaled);
    }
    return *this;
  }
  ~CaptureRecord() {
    if (link) link->close();
  }
};

// The GPU side of the loop, made at set-up on the render thread.
struct Gpu {
  std::unique_ptr<gpu::GlWorkers> workers;  // first: outlives the converter that uses it
  gpu::Converter converter;
  gpu::Compositor compositor;
  gpu::LabelRenderer labels;
  gpu::TestPattern pattern;
  gpu::PackPipeline pack;
  // Drawn every tick into the one of the tick's parity: the last tick's may still be packed.
  std::array<gpu::RenderTarget, 2> bars;
  gpu::RenderTarget black;
  gpu::BusTexture program;
  gpu::BusTexture preview;
};

// Only 8-bit consumers read the buses (captures, multiview cells, monitors): drawn in linear
// light and stored encoded, a bus packs as a copy of its bytes.
constexpr auto kBusFormat = gpu::TargetFormat::Srgb8;

compose::Picture picture_of(const gpu::RenderTarget& t, bool opaque = false) {
  return compose::Picture{gpu::BindGroup::of(t.texture, opaque), t.width, t.height};
}

// An input's picture has its frame's size, whether or not the texture drawn from is reduced; a
// frame of a layout without alpha is opaque.
compose::Picture picture_of(const gpu::InputTexture& t) {
  const bool opaque =
      t.format != common::PixelFormat::Rgba8 && t.format != common::PixelFormat::Bgra8;
  auto group = gpu::BindGroup::of(t.picture().texture, opaque);
  if (t.copied) group.texels = t.copy;
  return compose::Picture{std::move(group), t.width, t.height};
}

class RenderLoop {
 public:
  explicit RenderLoop(RenderState s) : s_(std::move(s)) {}

  std::expected<RenderSetup, std::string> set_up() {
    RenderSetup setup;
    if (!s_.gpu) return setup;
    if (auto r = s_.gpu->make_current(); !r) return std::unexpected(r.error());
    // A software rasteriser's threads draw the loop's passes; the driver started them at the
    // priority of the thread that opened the display, below the loop that waits on them.
    if (const auto moved = platform::share_thread_priority("llvmpipe-"); moved > 0)
      logger()->info("software rasteriser threads at the render loop's priority threads={}", moved);
    const auto& f = s_.config.format;
    width_ = f.width;
    height_ = f.height;
    aspect_ = static_cast<float>(width_) / static_cast<float>(std::max(height_, 1u));
    auto pattern = gpu::TestPattern::create(gpu::sweep_frames(s_.grid.rate.num, s_.grid.rate.den));
    if (!pattern) return fail(pattern.error());
    const auto path = gpu::conversion_path(*s_.gpu);
    // Where the CPU converts, it also uploads and packs: on helper threads.
    auto workers = path == gpu::ConversionPath::Cpu
                       ? gpu::GlWorkers::start(*s_.gpu, render::helper_threads())
                       : nullptr;
    auto converter = gpu::Converter::create(path, workers.get());
    if (!converter) return fail(converter.error());
    logger()->info("input conversion path={} helper_threads={}",
                   path == gpu::ConversionPath::Cpu ? "cpu" : "gpu",
                   workers ? workers->threads() : 0);
    auto compositor = gpu::Compositor::create(width_, height_);
    if (!compositor) return fail(compositor.error());
    auto pack = gpu::PackPipeline::create();
    if (!pack) return fail(pack.error());
    auto black = gpu::RenderTarget::create(gpu::TargetFormat::Rgba16Float, 16, 16, "black");
    // Where the CPU draws the Bars, its targets have the layout of its picture in memory.
    const auto bars_format = workers ? gpu::TargetFormat::Srgb8 : gpu::TargetFormat::Rgba16Float;
    const float opaque[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    glClearNamedFramebufferfv(black.framebuffer.id(), GL_COLOR, 0, opaque);
    gpu_.emplace(Gpu{std::move(workers),
                     std::move(*converter),
                     std::move(*compositor),
                     gpu::Compositor::start_fonts(s_.shared->workers),
                     std::move(*pattern),
                     std::move(*pack),
                     {gpu::RenderTarget::create(bars_format, width_, height_, "bars"),
                      gpu::RenderTarget::create(bars_format, width_, height_, "bars")},
                     std::move(black),
                     gpu::BusTexture::create(*s_.gpu, "program", width_, height_, kBusFormat),
                     gpu::BusTexture::create(*s_.gpu, "preview", width_, height_, kBusFormat)});
    cpu_multiviews_ = gpu_->workers != nullptr;
    gpu_->compositor.set_sampling_hook([this](unsigned texture) { fill_texture(texture); });
    setup.program = gpu_->program;
    setup.preview = gpu_->preview;
    plan_inputs_.reserve(64);
    cpu_packs_.reserve(16);
    for (auto& p : pack_posts_) p.packs.reserve(16);
    auto bus = gpu::BusTexture::create(*s_.gpu, "multiview", width_, height_, kBusFormat);
    s_.shared->multiview_buses.with(
        [&](std::vector<gpu::BusTexture>& buses) { buses.push_back(std::move(bus)); });
    return setup;
  }

  // Before the loop goes on air: two ticks of the scene as it stands, on frames already past, so
  // that what only a first drawing does (the driver building its programs, pictures' memory first
  // touched, both halves of the double buffers) is not done while the clock counts ticks.
  void rehearse() {
    if (!gpu_) return;
    const auto now = s_.grid.frame_now();
    if (now < 2) return;
    for (const auto n : {now - 1, now}) {
      tick(n, s_.grid.time_of(n));
      ++rendered_;
    }
    wait_all_packs();
    // Its stage times are no ticks' the loop will report.
    stages_.reset();
  }

  void run() {
    const auto& grid = s_.grid;
    const auto behind = render::behind_limit(grid.rate, s_.config.behind_threshold);
    behind_ = behind;
    auto period_start = std::chrono::steady_clock::now();
    std::uint64_t period_ticks = 0;
    std::uint64_t n = grid.frame_now() + 1;
    while (s_.shared->running.load(std::memory_order_acquire)) {
      const auto target = grid.time_of(n);
      const auto woke = common::time::sleep_until(target, s_.config.spin);
      const auto woke_media = common::time::timeline().media_at(woke);
      late_.record(woke_media > target ? (woke_media - target) / 1000 : 0);
      const auto cpu_at_wake = render::thread_cpu_time();

      const auto converted_before = gpu_ ? gpu_->converter.converted_here() : 0;
      tick_stage_.run([&] { tick(n, target); });
      // Behind, the loop converts the frames it takes itself by design: staging is off, the tick
      // after a skip picks frames its producers were not told of, and a tick that woke half a
      // period late (or follows one) told them of their picks late.
      const auto half_period = static_cast<MediaTime>(grid.rate.frame_duration().count() / 2);
      const bool woke_late = woke_media > target + half_period;
      if (gpu_ && (!staging_.on() || skipped_before_ > 0 || woke_late || woke_late_before_))
        converted_behind_ += gpu_->converter.converted_here() - converted_before;
      woke_late_before_ = woke_late;

      const Duration took = std::chrono::steady_clock::now() - woke;
      recent_ticks_[rendered_ % recent_ticks_.size()] = took;
      rests_.record(stages_.ends(), std::chrono::steady_clock::now() - stages_.started());
      cpu_.record(render::whole_us(took));
      render_cpu_.record(render::whole_us(render::thread_cpu_time() - cpu_at_wake));
      ++rendered_;
      const auto next = render::next_tick(grid, n, common::time::media_now(), behind);
      staging_.after_tick(next.skipped, took, converting_, grid.rate.frame_duration());
      skipped_before_ = next.skipped;
      if (next.skipped > 0) {
        dropped_ += next.skipped;
        logger()->warn("render loop behind; dropping frames frame={} skipped={}", n, next.skipped);
      }
      n = next.n;

      const auto elapsed = std::chrono::steady_clock::now() - period_start;
      ++period_ticks;
      status_stage_.run([&] { update_statuses(common::time::media_now()); });
      if (elapsed >= std::chrono::seconds(1)) {
        publish_stage_.run(
            [&] { publish(n, period_ticks, std::chrono::duration<double>(elapsed).count()); });
        period_start = std::chrono::steady_clock::now();
        period_ticks = 0;
      }
    }
    shut_down();
  }

 private:
  std::unexpected<std::string> fail(std::string e) {
    s_.gpu->release_current();
    return std::unexpected(std::move(e));
  }

  // ---- one tick

  void tick(std::uint64_t n, MediaTime tick_time) {
    using SC = render::StageClock;
    stages_.start();
    tick_ = n;
    lazy_keyed_.clear();  // the last tick's, whose inputs may go now
    if (gpu_ && gpu_->workers) wait_old_packs();
    std::vector<RenderMsg> msgs;
    s_.requests.drain(msgs);
    for (auto& m : msgs) request_stage_.run([&] { std::visit([this](auto& v) { handle(v); }, m); });
    if (gpu_) grow_multiview_buses();

    // Each input's producer hears of the next pick as soon as this tick has taken its frame:
    // what it sends from then on is for the next tick.
    next_pick_ = predicted_pick(n);
    for (auto& rt : runtimes_) {
      if (gpu_ && rt->shared->take_picture_read()) {
        // A reader from now on: the picture it may already hold goes into its texture too.
        if (auto* p = rt->picture(); p != nullptr && n >= rt->picture_read_until)
          gpu_->converter.fill(*p);
        rt->picture_read_until = n + kWatchTicks;
      }
      call_source(*rt, "frame", [&] { intake(*rt, n, tick_time); });
      if (gpu_) tell_producer(*rt, next_pick_);
    }
    if (gpu_) publish_pictures();
    stages_.mark(SC::Intake);

    switcher_stage_.run([&] { switcher_tick(n); });
    stages_.mark(SC::Switcher);
    if (gpu_) {
      // Before the plan: a bus watched from now on is drawn from full pictures.
      if (gpu_->program.take_watched()) program_watched_until_ = n + kWatchTicks;
      if (gpu_->preview.take_watched()) preview_watched_until_ = n + kWatchTicks;
      make_plan(n);
      const auto converting = std::chrono::steady_clock::now();
      convert_by_plan(n);
      converting_ = std::chrono::steady_clock::now() - converting;
      publish_pictures();
      // The frames' conversions count with their intake.
      stages_.mark(SC::Intake);
      tell_producers_after(SC::Intake);
    }

    if (gpu_) {
      cells_.clear();
      compose_stage_.run([&] { draw(n); });
      publish_built();
      pack_captures(n, tick_time);
      stages_.mark(SC::Captures);
      tell_producers_after(SC::Captures);
      if (program_drawn_) gpu_->program.publish(n);
      if (preview_drawn_) gpu_->preview.publish(n);
      for (std::size_t i = 0; i < multiviews_drawn_; ++i) mv_buses_[i].publish(n);
      gpu_->converter.end_tick();
      deliver_captures();
      s_.gpu->collect();
      s_.gpu->check_device_lost();
      // The producers stage the next tick's frames as this tick's plan has them.
      const bool stage_ahead = staging_.on();
      for (auto& rt : runtimes_)
        if (auto* stage = stage_of(*rt)) {
          const auto* p = plan_.input(rt->shared->id());
          stage->set_reduction(rt->reduce);
          stage->set_copy(rt->copy_factor);
          stage->set_wanted(stage_ahead && p != nullptr &&
                            p->use != render::TickPlan::Input::Use::None);
        }
    }
    while (!deferred_.empty() && deferred_.front().first + 4 < n) deferred_.pop_front();
    stages_.mark(SC::Publish);
  }

  // When the next ticks will pick: the next tick's due time on the grid, or, while ticks take
  // longer than a frame, the due time of the frame after this one's end, foreseen from the last
  // tick's length (ticks in a row do much the same work).
  render::NextPicks predicted_pick(std::uint64_t n) const {
    const auto last = recent_ticks_[(rendered_ + recent_ticks_.size() - 1) % recent_ticks_.size()];
    return render::next_picks(s_.grid, n, common::time::timeline().media_at(stages_.started()),
                              last, shortest_tick(), behind_);
  }

  // The shortest of the last few ticks: the soonest the pick after the next one may come.
  Duration shortest_tick() const {
    return *std::min_element(recent_ticks_.begin(), recent_ticks_.end());
  }

  // After stage `s` of a tick: the pick told at its start, or another when this tick has gone on
  // longer or shorter than that foresaw (its end as far away as the last tick's from the stage).
  void tell_producers_after(render::StageClock::Stage s) {
    const auto p =
        render::next_picks(s_.grid, tick_, common::time::timeline().media_at(stages_.last_mark()),
                           rests_.after(s), shortest_tick(), behind_);
    if (p == next_pick_) return;
    next_pick_ = p;
    send_next_pick(next_pick_);
  }

  void send_next_pick(const render::NextPicks& p) {
    for (auto& rt : runtimes_) tell_producer(*rt, p);
  }

  void tell_producer(const InputRuntime& rt, const render::NextPicks& p) const {
    auto* stage = stage_of(rt);
    if (stage == nullptr) return;
    const auto delay = static_cast<MediaTime>(std::max<std::int64_t>(rt.picker.delay.count(), 0));
    const auto less_delay = [&](MediaTime t) { return t > delay ? t - delay : 0; };
    stage->set_next_pick(less_delay(p.next), less_delay(p.after), rt.picker.delay);
  }

  static gpu::InputStage* stage_of(const InputRuntime& rt) {
    if (!rt.picker.queue) return nullptr;
    return dynamic_cast<gpu::InputStage*>(rt.picker.queue->preparer().get());
  }

  void intake(InputRuntime& rt, std::uint64_t n, MediaTime tick_time) {
    rt.picker.delay = rt.shared->sync_delay();
    auto pick = common::FrameQueue::frame_for(rt.picker, tick_time);
    auto* f = pick.frame();
    if (f == nullptr) return;
    rt.shared->count_frame();
    if (f->source_time) rt.shared->set_source_time(*f->source_time);
    const double age =
        tick_time > f->media_time ? static_cast<double>(tick_time - f->media_time) / 1e9 : 0.0;
    rt.latency = render::smooth_latency(rt.latency, age);
    // The frame waits for the tick's plan, which converts it at the size the tick shows it, or
    // leaves it while nothing shows the input (the newest replaces it).
    if (gpu_ && f->dma_buf() == nullptr) {
      rt.pending = std::move(*f);
      return;
    }
    rt.pending.reset();
    convert(rt, *f, n, rt.reduce);
  }

  void convert(InputRuntime& rt, common::SourceFrame& f, std::uint64_t n, unsigned factor) {
    if (gpu_) {
      const unsigned next = rt.newest ? (*rt.newest + 1) % 3 : 0;
      auto& slot = rt.pictures[next];
      // A slot that a reader of an earlier picture still holds stays as it is: a fresh one.
      if (!slot || slot.use_count() > 1) slot = new_picture_slot();
      const auto result =
          gpu_->converter.convert(*slot, f, n, stage_of(rt), factor, rt.copy_factor);
      if (result.converted && *slot) {
        ++rt.converted;
        if ((*slot)->factor == 1) ++converted_full_;
        rt.newest = next;
        // Only the newest picture keeps its staged rows: the producer needs the slots back.
        for (unsigned i = 0; i < rt.pictures.size(); ++i)
          if (i != next && rt.pictures[i] && *rt.pictures[i]) (*rt.pictures[i])->release_staged();
        converted_.emplace_back(&rt, render::describe_video(f, (*slot)->dmabuf));
        rt.frame.reset();
        if ((*slot)->factor > 1 || (gpu_->workers && gpu::packs_from_frame(f))) {
          rt.frame = f;
          rt.frame->prepared.reset();  // its staging slot goes back to the producer
        }
      }
    }
    // An imported frame's memory may still be read by the GPU for a few ticks.
    if (f.dma_buf() != nullptr) deferred_.emplace_back(n, std::move(f));
  }

  // The inputs a multiview's cells show, in the order their automatic cells fill.
  void find_celled() {
    celled_.clear();
    for (const auto& mv : multiviews_) {
      const auto cells = mv.cells_for(mv_ids_);
      const auto rects = common::layout_cells(mv.layout);
      for (std::size_t c = 0; c < std::min(rects.size(), cells.size()); ++c)
        if (const auto* in = std::get_if<common::MvSource::Input>(&cells[c].value))
          if (std::find(mv_ids_.begin(), mv_ids_.end(), in->id) != mv_ids_.end())
            celled_.push_back(in->id);
    }
    celled_for_ = mv_ids_;
  }

  // The tick's plan, from the switcher's new state, what the multiviews drew last tick and the
  // captures served this tick.
  void make_plan(std::uint64_t n) {
    plan_inputs_.clear();
    plan_captures_.clear();
    plan_capture_ids_.clear();
    const bool cpu = gpu_->workers != nullptr;
    // The inputs, in the order a multiview's automatic cells fill.
    mv_ids_.clear();
    s_.shared->inputs.read([&](const std::vector<InputPtr>& list) {
      for (const auto& in : list) mv_ids_.push_back(in->id());
    });
    // The cells change only with the multiviews or the inputs.
    if (celled_for_ != mv_ids_) find_celled();
    for (const auto& rt : runtimes_) {
      render::PlanInput in;
      in.id = rt->shared->id();
      const auto* frame = rt->pending ? &*rt->pending : rt->frame ? &*rt->frame : nullptr;
      if (frame != nullptr) {
        in.width = static_cast<std::uint32_t>(frame->width);
        in.height = static_cast<std::uint32_t>(frame->height);
      } else if (const auto* p = rt->picture()) {
        in.width = p->width;
        in.height = p->height;
      }
      rt->tick_key = rt->shared->key();
      in.keyed = rt->tick_key.has_value();
      in.read_outside = n < rt->picture_read_until;
      in.packs_from_frame = cpu && frame != nullptr && gpu::packs_from_frame(*frame);
      in.opaque = frame != nullptr && frame->format != common::PixelFormat::Rgba8 &&
                  frame->format != common::PixelFormat::Bgra8;
      in.in_cell = std::find(celled_.begin(), celled_.end(), in.id) != celled_.end();
      if (auto l = layered_.find(in.id); l != layered_.end()) in.in_memory = l->second.on_cpu;
      // How large the cells drew it last tick (they have not drawn this tick's yet).
      for (const auto& c : cells_)
        if (c.id == in.id) {
          in.cell_width = c.width;
          in.cell_height = c.height;
        }
      plan_inputs_.push_back(in);
    }
    for (const auto* list : {&composite_targets_, &sub_mix_targets_})
      for (const auto& t : *list) {
        render::PlanInput in;
        in.id = t.shared->id();
        in.built = true;
        in.in_memory = t.on_cpu;
        if (t.current() != nullptr) {
          in.width = t.width;
          in.height = t.height;
        }
        plan_inputs_.push_back(in);
      }
    for (const auto& c : captures_) {
      plan_captures_.push_back({c.link->cell.get(), c.readback.width(), c.readback.height(),
                                c.request.format, n >= c.first_tick});
      plan_capture_ids_.push_back(c.id);
    }
    // Assigned in place: the states' lists keep their memory.
    mix_states_.resize(sub_mixes_.size());
    for (std::size_t i = 0; i < sub_mixes_.size(); ++i) mix_states_[i] = sub_mixes_[i].state;
    bars_ = compose::needs_bars(snapshot_, input_layers_, composites_, mix_states_);
    const render::PlanFacts facts{snapshot_,
                                  mix_states_,
                                  composites_,
                                  input_layers_,
                                  plan_inputs_,
                                  plan_captures_,
                                  width_,
                                  height_,
                                  cpu,
                                  bars_,
                                  bus_cell_,
                                  n < program_watched_until_,
                                  n < preview_watched_until_};
    render::plan_tick(facts, plan_);
  }

  // Each input's waiting frame converted at the size the plan shows it; a reduced picture that
  // the plan shows in full is made again in full from its frame.
  void convert_by_plan(std::uint64_t n) {
    using Use = render::TickPlan::Input::Use;
    for (auto& rt : runtimes_) {
      const auto* p = plan_.input(rt->shared->id());
      const bool unshown = rt->pending && rt->picture() == nullptr;
      if (p == nullptr || p->use == Use::None) {
        // A frame waiting while nothing showed the input is on air at once when something does.
        if (unshown) rt->first_waits = kFirstFrameWaits;
        continue;
      }
      // The ticks its first frame has waited, shown, while the input has no picture.
      const bool first_wait =
          gpu_->converter.reduces() && unshown && rt->first_waits < kFirstFrameWaits;
      if (first_wait) ++rt->first_waits;
      rt->copy_factor = p->copy_factor;
      set_reduction(*rt, p->stage_factor);
      // Its producer stages only into a ring of the size: one in full for a transition's sides
      // that have been reduced until now.
      const auto* frame = rt->pending ? &*rt->pending : rt->frame ? &*rt->frame : nullptr;
      if (auto* stage = stage_of(*rt); stage && frame && p->stage_factor == 1 && p->factor > 1)
        stage->ring_for(static_cast<std::uint32_t>(frame->width),
                        static_cast<std::uint32_t>(frame->height));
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
          continue;
        }
      }
      // A frame whose planes cannot be read fails its input alone, as in its intake.
      call_source(*rt, "frame", [&] {
        if (rt->pending) {
          auto frame = std::move(*rt->pending);
          rt->pending.reset();
          convert(*rt, frame, n, factor_for(*p, frame));
        } else if (p->use == Use::Full) {
          to_full_size(*rt, n);
        }
      });
    }
  }

  // The factor a waiting frame is converted at. The buses take the picture of an input whose
  // frame's planes they read in full or from the planes alike: a frame its producer staged in
  // full (for a transition, or one that ended since) is converted so, not reduced within the tick.
  static unsigned factor_for(const render::TickPlan::Input& p, const common::SourceFrame& f) {
    using Use = render::TickPlan::Input::Use;
    if ((p.use != Use::Planes && p.use != Use::InPlace) || p.factor == 1) return p.factor;
    const auto* staged = gpu::staged_picture(f);
    const bool full = staged != nullptr && std::cmp_equal(staged->ring->width(), f.width) &&
                      std::cmp_equal(staged->ring->height(), f.height);
    return full ? 1 : p.factor;
  }

  // An input shown only in multiview cells had a reduced picture: made again in full from its
  // frame for whatever shows it now, and its next frames are full-size.
  bool to_full_size(InputRuntime& rt, std::uint64_t n) {
    set_reduction(rt, 1);
    const auto* p = rt.picture();
    if (p == nullptr || p->factor == 1 || !rt.frame) return false;
    auto frame = std::move(*rt.frame);
    rt.frame.reset();
    convert(rt, frame, n, 1);
    return true;
  }

  static void set_reduction(InputRuntime& rt, unsigned factor) {
    rt.reduce = factor;
    if (auto* stage = stage_of(rt)) stage->set_reduction(factor);
  }

  // The largest programme or preview cell of the multiviews, in pixels. Such cells are named
  // ones, wherever the inputs fill the automatic cells.
  std::array<float, 2> largest_bus_cell() const {
    std::array<float, 2> most{0.0f, 0.0f};
    for (const auto& mv : multiviews_) {
      const auto rects = common::layout_cells(mv.layout);
      const auto cells = mv.cells_for({});
      for (std::size_t c = 0; c < std::min(rects.size(), cells.size()); ++c)
        if (cells[c].is<common::MvSource::Program>() || cells[c].is<common::MvSource::Preview>()) {
          most[0] =
              std::max(most[0], (rects[c].right - rects[c].left) * static_cast<float>(width_));
          most[1] =
              std::max(most[1], (rects[c].bottom - rects[c].top) * static_cast<float>(height_));
        }
    }
    return most;
  }

  // The multiviews drawn by the CPU into memory, then uploaded into their buses while something
  // reads the bus's texture: on a software rasteriser the pass costs several times that. A
  // capture of the house size packs the picture in memory. A multiview that shows a picture with
  // no copy in memory (a bus drawn this tick, the bars, a keyed or composed picture) is drawn by
  // the GPU; a keyed draw of a picture in memory is keyed by the CPU.
  std::size_t draw_multiviews_on_cpu(const compose::MultiviewInputs& in, std::uint64_t n) {
    auto& g = *gpu_;
    const std::size_t k = std::min(mv_buses_.size(), multiviews_.size());
    if (mv_overlays_.size() != k) mv_overlays_.resize(k);
    if (mv_pixels_.size() < k) mv_pixels_.resize(k);
    if (mv_passes_.size() < k) mv_passes_.resize(k);
    if (mv_watched_until_.size() < k) mv_watched_until_.resize(k, 0);
    mv_memory_.assign(k, nullptr);
    compose::LabelSource source = [&](std::string_view text, std::uint32_t size, gpu::Rgb8 colour) {
      return g.compositor.source_bind_group(g.labels, text, size, colour);
    };
    const std::size_t stride = std::size_t{width_} * 4;
    for (std::size_t i = 0; i < k; ++i) {
      const auto& target = mv_buses_[i].slot(gpu::BusTexture::slot_for(n));
      const auto& draws = mv_overlays_[i].draws(multiviews_[i], in, source);
      auto& pass = mv_passes_[i];
      const bool on_cpu = gpu::cpu_pass_into(draws, compose::multiview_background, {}, pass);
      if (mv_buses_[i].take_watched()) mv_watched_until_[i] = n + kWatchTicks;
      if (!on_cpu) {
        g.compositor.submit(target, compose::multiview_background, draws);
        continue;
      }
      // One picture a tick of two: the last tick's may still be packed.
      auto& pixels = mv_pixels_[i][rendered_ % 2];
      if (pixels.size() != stride * height_) {
        wait_all_packs();
        pixels.resize(stride * height_);
      }
      const auto bands = g.workers->bands(height_);
      auto job = [&](std::size_t b) {
        gpu::compose_rows_on_cpu(pass, pixels.data(), stride, width_, height_, bands.first(b),
                                 bands.end(b));
      };
      g.workers->run(bands.count, job);
      mv_memory_[i] = pixels.data();
      ++cpu_multiviews_drawn_;
      if (n >= mv_watched_until_[i] && !texture_packs_multiview(i)) continue;
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glTextureSubImage2D(target.texture.id(), 0, 0, 0, static_cast<GLsizei>(width_),
                          static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    return k;
  }

  // Whether a capture of multiview `i` packs its bus's texture: one of another size than the
  // house's, which the GPU scales.
  bool texture_packs_multiview(std::size_t i) const {
    return std::any_of(captures_.begin(), captures_.end(), [&](const CaptureRecord& c) {
      const auto cell = c.link->cell.get();
      const auto* mv = std::get_if<os::Multiview>(&cell);
      return mv != nullptr && mv->number == i &&
             (c.request.width != width_ || c.request.height != height_);
    });
  }

  PictureSlot new_picture_slot() const {
    auto context = *s_.gpu;
    return PictureSlot(new std::optional<gpu::InputTexture>(),
                       [context](std::optional<gpu::InputTexture>* p) {
                         gpu::destroy_on_render_thread(context, [p] { delete p; });
                       });
  }

  // The input whose newest picture's texture is `texture`, if any is.
  InputRuntime* runtime_of(unsigned texture) const {
    for (const auto& rt : runtimes_)
      if (const auto* p = rt->picture(); p != nullptr && p->picture().texture.id() == texture)
        return rt.get();
    return nullptr;
  }

  // The input's newest picture whose texture is `texture`, if any is.
  gpu::InputTexture* input_picture_of(unsigned texture) {
    auto* rt = runtime_of(texture);
    return rt != nullptr ? rt->picture() : nullptr;
  }

  // The Bars of this tick drawn by the CPU into memory (`pair`'s), their texture filled only when
  // a pass samples it.
  void draw_bars_on_cpu(unsigned pair, std::uint64_t n, compose::Picture& picture) {
    const std::size_t stride = std::size_t{width_} * 4;
    auto& pixels = bars_memory_[pair];
    if (pixels.size() != stride * height_) {
      wait_all_packs();
      pixels.resize(stride * height_);
      bars_whole_[pair] = false;
    }
    // Once the whole picture is in its memory, only where it moves is drawn again: the rest is
    // the same in every frame, and drawing it all cost the loop its rate with Bars.
    const auto sweep = gpu_->pattern.frames_per_sweep();
    const auto frame = static_cast<std::uint32_t>(n);
    const auto rects = bars_whole_[pair]
                           ? gpu::pattern_changes(width_, height_, bars_frame_[pair], frame, sweep)
                           : std::vector<gpu::PatternRect>{{0, width_, 0, height_}};
    std::uint32_t rows = 0;
    for (const auto& r : rects) rows += r.y1 - r.y0;
    const auto bands = gpu_->workers->bands(rows);
    // Band i covers rows [first, end) of the rectangles laid end to end.
    auto job = [&](std::size_t i) {
      std::uint32_t at = 0;
      for (const auto& r : rects) {
        const auto len = r.y1 - r.y0;
        const auto lo = std::max(bands.first(i), at), hi = std::min(bands.end(i), at + len);
        if (lo < hi)
          gpu::pattern_rect_on_cpu(pixels.data(), stride, width_, height_, frame, sweep,
                                   r.y0 + lo - at, r.y0 + hi - at, r.x0, r.x1);
        at += len;
      }
    };
    gpu_->workers->run(bands.count, job);
    bars_whole_[pair] = true;
    bars_frame_[pair] = frame;
    auto& texels = bars_texels_[pair];
    if (!texels || texels->data != reinterpret_cast<const std::byte*>(pixels.data()))
      texels = std::make_shared<gpu::CpuTexels>(
          gpu::CpuTexels{reinterpret_cast<const std::byte*>(pixels.data()), width_, height_, stride,
                         gpu::CpuTexels::Layout::Srgb8, nullptr});
    picture.group.texels = texels;
    bars_pending_ = picture.group.texture;
    bars_pixels_ = pixels.data();
  }

  // Before a pass samples `texture`: an input's picture still in memory goes into it.
  void fill_texture(unsigned texture) {
    if (texture != 0 && texture == bars_pending_) {
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glTextureSubImage2D(texture, 0, 0, 0, static_cast<GLsizei>(width_),
                          static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE, bars_pixels_);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      bars_pending_ = 0;
    }
    if (auto* p = input_picture_of(texture)) gpu_->converter.fill(*p);
    for (std::size_t i = 0; i < cpu_buses_.size(); ++i)
      if (texture != 0 && cpu_buses_[i].texture == texture) upload_cpu_bus(i);
    if (auto* k = lazy_keyed_of(texture); k != nullptr && !k->drawn) {
      k->drawn = true;
      compose::record_keyed_input(gpu_->compositor, *k->target, k->source, k->key);
    }
  }

  // A keyed input's picture of this tick not yet keyed into its texture `texture`.
  struct LazyKeyed {
    const gpu::RenderTarget* target = nullptr;
    compose::Picture source;
    common::ChromaKey key;
    bool drawn = false;
    std::shared_ptr<const gpu::CpuTexels> texels;  // keyed by the CPU, once it is
  };
  LazyKeyed* lazy_keyed_of(unsigned texture) {
    for (auto& k : lazy_keyed_)
      if (texture != 0 && k.target->texture.id() == texture) return &k;
    return nullptr;
  }

  // ---- the buses drawn by the CPU

  // The texels in memory of a picture a bus draws, at the size it was converted at (the plan
  // reduces only a picture the bus draws small, or one whose frame's planes the bus takes): an
  // input's staged rows or its copy of that size, its frame alone, or texels the picture
  // carries; none when there are none.
  std::shared_ptr<const gpu::CpuTexels> bus_texels(const gpu::BindGroup& group) {
    const auto* rt = runtime_of(group.texture);
    if (rt == nullptr) return group.texels;
    const auto* p = rt->picture();
    const auto& pic = p->picture();
    if (p->factor > 1 && from_planes(*rt)) {
      // Reduced for its cells, the whole picture is its frame's (the plan's Planes).
      const auto& f = *rt->frame;
      for (auto& t : staged_texels_)
        if (t && t->data == nullptr && t->frame == &f && std::cmp_equal(t->width, f.width) &&
            std::cmp_equal(t->height, f.height))
          return t;
      auto& t = staged_texels_[staged_next_++ % staged_texels_.size()];
      if (!t || t.use_count() > 1) t = std::make_shared<gpu::CpuTexels>();
      *t = gpu::CpuTexels{nullptr,
                          static_cast<std::uint32_t>(f.width),
                          static_cast<std::uint32_t>(f.height),
                          0,
                          gpu::CpuTexels::Layout::Halves,
                          nullptr,
                          0,
                          &f};
      return t;
    }
    if (p->staged_pixels != nullptr) {
      // A full picture whose frame's planes encode it by the curve: drawn whole, its bytes come
      // from the planes.
      const common::SourceFrame* frame =
          p->factor == 1 && rt->frame && std::cmp_equal(rt->frame->width, pic.width) &&
                  std::cmp_equal(rt->frame->height, pic.height) && gpu::packs_from_frame(*rt->frame)
              ? &*rt->frame
              : nullptr;
      // The rows are read within the tick, while the picture holds them: no owner needed.
      for (auto& t : staged_texels_)
        if (t && t->data == p->staged_pixels && t->width == pic.width && t->height == pic.height &&
            t->version == p->staged_version) {
          t->frame = frame;
          return t;
        }
      auto& t = staged_texels_[staged_next_++ % staged_texels_.size()];
      if (!t || t.use_count() > 1) t = std::make_shared<gpu::CpuTexels>();
      *t = gpu::CpuTexels{p->staged_pixels,
                          pic.width,
                          pic.height,
                          gpu::half_rgba_row_bytes(pic.width),
                          gpu::CpuTexels::Layout::Halves,
                          nullptr,
                          p->staged_version,
                          frame};
      return t;
    }
    if (p->copied && p->copy && p->copy->width == pic.width && p->copy->height == pic.height)
      return p->copy;
    return nullptr;
  }

  // Whether the tick's plan has the buses take the input's pictures from its frame's planes, and
  // the frame is there to take them from.
  bool from_planes(const InputRuntime& rt) const {
    using Use = render::TickPlan::Input::Use;
    const auto* u = plan_.input(rt.shared->id());
    return u != nullptr && (u->use == Use::Planes || u->use == Use::InPlace) && rt.frame &&
           gpu::packs_from_frame(*rt.frame);
  }

  // The draws' pictures as their full-size texels; false when one has none.
  bool with_bus_texels(std::vector<compose::ComposeDraw>& draws) {
    for (auto& d : draws) {
      auto* t = std::get_if<gpu::draw_source::Texture>(&d.source);
      if (t == nullptr) continue;
      if (auto* k = lazy_keyed_of(t->group.texture)) {
        if (d.key) {
          // Keyed twice: the draw samples the picture the CPU keyed as the input's pass keys it.
          t->group.texels = keyed_texels(*k);
          if (!t->group.texels) return false;
          continue;
        }
        // The input's own picture keyed in the draw.
        t->group = k->source.group;
        d.key = gpu::DrawKey::from(k->key);
      }
      t->group.texels = bus_texels(t->group);
      if (!t->group.texels) return false;
      // A frame's planes give only the whole picture as it is.
      constexpr std::array<float, 4> whole{0.0f, 0.0f, 1.0f, 1.0f};
      const auto& texels = *t->group.texels;
      if (texels.data == nullptr &&
          (texels.width != width_ || texels.height != height_ || d.key || !t->group.opaque ||
           !(d.opacity >= 1.0f) || d.dst != whole || d.src != whole))
        return false;
    }
    return true;
  }

  // The keyed input's picture of this tick keyed by the CPU (once a tick, over the helper
  // threads, into memory kept from tick to tick); none when its picture has no rows in memory.
  std::shared_ptr<const gpu::CpuTexels> keyed_texels(LazyKeyed& k) {
    if (k.texels) return k.texels;
    const auto source = bus_texels(k.source.group);
    if (!source) return nullptr;
    const auto index = static_cast<std::size_t>(&k - lazy_keyed_.data());
    if (keyed_memory_.size() <= index) keyed_memory_.resize(index + 1);
    auto& [memory, texels] = keyed_memory_[index];
    const std::size_t stride = gpu::half_rgba_row_bytes(source->width);
    if (memory.size() < stride * source->height) memory.resize(stride * source->height);
    const gpu::DrawKey key = gpu::DrawKey::from(k.key);
    const auto bands = gpu_->workers->bands(source->height);
    auto job = [&](std::size_t b) {
      const auto y0 = bands.first(b), y1 = bands.end(b);
      gpu::key_rows_on_cpu(*source, key, memory.data() + std::size_t{y0} * stride, stride, y0, y1);
    };
    gpu_->workers->run(bands.count, job);
    if (!texels || texels.use_count() > 1) texels = std::make_shared<gpu::CpuTexels>();
    *texels = gpu::CpuTexels{
        memory.data(), source->width, source->height, stride, gpu::CpuTexels::Layout::Halves,
        nullptr};
    k.texels = texels;
    return k.texels;
  }

  // The CPU's pass of bus `bus` from its draws, to be drawn with the other bus's in one batch
  // (draw_cpu_buses); false, the draws emptied, when a picture has no texels in memory.
  bool prepare_bus_on_cpu(std::size_t bus, compose::BusDraws& draws) {
    if (!cpu_multiviews_) return false;
    auto& tr = draws.transition;
    if ((!tr || (with_bus_texels(tr->a_draws) && with_bus_texels(tr->b_draws))) &&
        with_bus_texels(draws.base) && with_bus_texels(draws.over) &&
        compose::cpu_bus(draws, aspect_, width_, height_, cpu_buses_[bus].scenes,
                         cpu_buses_[bus].pass))
      return true;
    empty(draws);
    return false;
  }

  // The lists keep their memory for the next tick, but not the pictures they hold.
  static void empty(compose::BusDraws& d) {
    d.base.clear();
    d.over.clear();
    if (d.transition) {
      d.transition->a_draws.clear();
      d.transition->b_draws.clear();
    }
  }

  // The buses whose passes draw_bus made, drawn by the CPU into memory in one batch of bands
  // over the helpers (one join for both); the texture of a bus is filled only for its watcher.
  void draw_cpu_buses(std::uint64_t n) {
    std::array<std::size_t, 2> drawing{};
    std::size_t count = 0;
    // One picture a tick of two: the last tick's may still be packed.
    const auto parity = rendered_ % 2;
    const std::size_t stride = std::size_t{width_} * 4;
    for (std::size_t bus : {kProgramBus, kPreviewBus}) {
      if (!cpu_buses_[bus].drawing) continue;
      auto& pixels = cpu_buses_[bus].pixels[parity];
      if (pixels.size() != stride * height_) {
        wait_all_packs();
        pixels.resize(stride * height_);
      }
      drawing[count++] = bus;
    }
    if (count == 0) return;
    const auto shared = shared_last_super(count);
    const auto bands = gpu_->workers->bands(height_);
    auto job = [&](std::size_t i) {
      auto& cb = cpu_buses_[drawing[i / bands.count]];
      const auto b = i % bands.count;
      compose::cpu_bus_rows(cb.pass, cb.pixels[parity].data(), stride, width_, height_,
                            bands.first(b), bands.end(b));
    };
    gpu_->workers->run(count * bands.count, job);
    if (shared) {
      const auto [x0, x1, y0, y1] = *shared;
      const auto* from = cpu_buses_[kProgramBus].pixels[parity].data();
      auto* to = cpu_buses_[kPreviewBus].pixels[parity].data();
      for (auto y = y0; y < y1; ++y)
        std::memcpy(to + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4,
                    from + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4,
                    static_cast<std::size_t>(x1 - x0) * 4);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const auto bus = drawing[k];
      auto& cb = cpu_buses_[bus];
      cb.drawing = false;
      empty(bus_draws_[bus]);
      auto& pixels = cb.pixels[parity];
      auto& texels = cb.texels[parity];
      if (!texels || texels->data != reinterpret_cast<const std::byte*>(pixels.data()))
        texels = std::make_shared<gpu::CpuTexels>(
            gpu::CpuTexels{reinterpret_cast<const std::byte*>(pixels.data()), width_, height_,
                           stride, gpu::CpuTexels::Layout::Srgb8, nullptr});
      cb.memory = pixels.data();
      cb.texture = cb.target;
      ++cpu_buses_drawn_;
      const bool program = bus == kProgramBus;
      if (cb.readers_take_it) (program ? program_ : preview_).group.texels = texels;
      auto& drawn = program ? program_drawn_ : preview_drawn_;
      drawn = false;
      if (n < (program ? program_watched_until_ : preview_watched_until_)) upload_cpu_bus(bus);
    }
  }

  // Where both buses end with the same opaque super (a picture-in-picture on both), the
  // programme alone draws it and the preview takes its pixels afterwards: the preview's pass
  // loses that draw, and the pixels it covers are returned.
  std::optional<std::array<std::int64_t, 4>> shared_last_super(std::size_t drawing) {
    if (drawing != 2) return std::nullopt;
    auto& program = cpu_buses_[kProgramBus].pass.over;
    auto& preview = cpu_buses_[kPreviewBus].pass.over;
    if (!program || !preview || program->draws.empty() || preview->draws.empty() ||
        !gpu::same_opaque_draw(program->draws.back(), preview->draws.back()))
      return std::nullopt;
    const auto rect = gpu::covered_pixels(*preview->draws.back().draw, width_, height_);
    if (rect[0] >= rect[1] || rect[2] >= rect[3]) return std::nullopt;
    preview->draws.pop_back();
    return rect;
  }

  // A composite's or sub-mix's picture of this tick drawn by the CPU into the memory of its ring
  // slot, then into its target at once (its readers outside the loop sample it): on a software
  // rasteriser the pass costs several times the CPU's work. `picture` carries its texels then.
  bool draw_built_on_cpu(BuiltTarget& t, compose::BusDraws draws, compose::Picture& picture) {
    t.on_cpu = draw_on_cpu(std::move(draws), t.width, t.height, t.memory[*t.newest],
                           t.texels[*t.newest], picture);
    return t.on_cpu;
  }

  // A picture of width x height drawn by the CPU into `pixels`, then into its texture (picture's)
  // at once; `picture` carries its texels (kept in `texels`) then. False, and nothing drawn,
  // when a draw's picture has no texels in memory.
  bool draw_on_cpu(compose::BusDraws draws, std::uint32_t width, std::uint32_t height,
                   std::vector<std::uint8_t>& pixels, std::shared_ptr<gpu::CpuTexels>& texels,
                   compose::Picture& picture) {
    if (!cpu_multiviews_) return false;
    if (auto& tr = draws.transition)
      if (!with_bus_texels(tr->a_draws) || !with_bus_texels(tr->b_draws)) return false;
    if (!with_bus_texels(draws.base) || !with_bus_texels(draws.over)) return false;
    if (!compose::cpu_bus(draws, static_cast<float>(width) / static_cast<float>(height), width,
                          height, scenes_, cpu_bus_))
      return false;
    const std::size_t stride = std::size_t{width} * 4;
    if (pixels.size() != stride * height) {
      wait_all_packs();
      pixels.resize(stride * height);
    }
    const auto bands = gpu_->workers->bands(height);
    auto job = [&](std::size_t i) {
      compose::cpu_bus_rows(cpu_bus_, pixels.data(), stride, width, height, bands.first(i),
                            bands.end(i));
    };
    gpu_->workers->run(bands.count, job);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTextureSubImage2D(picture.group.texture, 0, 0, 0, static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!texels || texels->data != reinterpret_cast<const std::byte*>(pixels.data()))
      texels = std::make_shared<gpu::CpuTexels>(
          gpu::CpuTexels{reinterpret_cast<const std::byte*>(pixels.data()), width, height, stride,
                         gpu::CpuTexels::Layout::Srgb8, nullptr});
    picture.group.texels = texels;
    ++built_on_cpu_;
    return true;
  }

  // A bus the CPU drew this tick goes up into its texture, once, for whatever samples it.
  void upload_cpu_bus(std::size_t bus) {
    auto& cb = cpu_buses_[bus];
    if (cb.texture == 0) return;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTextureSubImage2D(cb.texture, 0, 0, 0, static_cast<GLsizei>(width_),
                        static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE, cb.memory);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    cb.texture = 0;
    (bus == kProgramBus ? program_drawn_ : preview_drawn_) = true;
  }

  // This tick's picture of a bus the CPU drew, when `texture` is its texture.
  const std::uint8_t* cpu_bus_memory(unsigned texture) const {
    const auto slot = gpu::BusTexture::slot_for(tick_);
    for (std::size_t i = 0; i < cpu_buses_.size(); ++i) {
      const auto& bus = i == kProgramBus ? gpu_->program : gpu_->preview;
      const bool drawn_here = (i == kProgramBus ? program_ : preview_).group.texels ==
                              cpu_buses_[i].texels[rendered_ % 2];
      if (drawn_here && cpu_buses_[i].texels[rendered_ % 2] &&
          bus.slot(slot).texture.id() == texture)
        return cpu_buses_[i].memory;
    }
    return nullptr;
  }

  // The frame of the input picture that `texture` shows, when a capture of it packs straight
  // from the frame (whatever size the picture was converted at).
  const common::SourceFrame* frame_to_pack(unsigned texture, const gpu::Readback& readback) const {
    const auto* rt = runtime_of(texture);
    if (rt == nullptr) return nullptr;
    const auto& f = rt->frame;
    return f && std::cmp_equal(f->width, readback.width()) &&
                   std::cmp_equal(f->height, readback.height()) && gpu::packs_from_frame(*f)
               ? &*f
               : nullptr;
  }

  // The input picture of the capture's size that `texture` shows, with its staged rows held.
  const gpu::InputTexture* staged_of(unsigned texture, const gpu::Readback& readback) {
    const auto* p = input_picture_of(texture);
    return p != nullptr && p->staged_pixels != nullptr &&
                   std::cmp_equal(p->picture().width, readback.width()) &&
                   std::cmp_equal(p->picture().height, readback.height())
               ? p
               : nullptr;
  }

  // The pictures converted this tick go out with one fence after their conversions.
  void publish_pictures() {
    gpu_->converter.flush();
    if (converted_.empty()) return;
    for (auto& [rt, video] : converted_)
      if (tick_ < rt->picture_read_until) gpu_->converter.fill(**rt->pictures[*rt->newest]);
    const auto fence = gpu::shared_fence(*s_.gpu);
    for (auto& [rt, video] : converted_) {
      std::optional<InputPicture> picture;
      // A keyed or layered input's picture is published once the composition has made it.
      if (!rt->composed) picture = converted_picture(*rt, fence);
      rt->shared->update_info([&](InputInfo& info) {
        if (picture) std::swap(info.picture, picture);
        info.video = std::move(video);
      });
    }
    converted_.clear();
  }

  InputPicture converted_picture(InputRuntime& rt, std::shared_ptr<const gpu::Fence> fence) {
    const auto& slot = rt.pictures[*rt.newest];
    const auto& t = **slot;
    return InputPicture{t.picture().texture.id(), t.width,          t.height,
                        ++rt.published,           std::move(fence), slot};
  }

  // A target of the composition's own, freed on the render thread by its last holder.
  std::shared_ptr<gpu::RenderTarget> composed_target(gpu::TargetFormat format, std::uint32_t width,
                                                     std::uint32_t height,
                                                     const char* label) const {
    auto context = *s_.gpu;
    auto* target = new gpu::RenderTarget(gpu::RenderTarget::create(format, width, height, label));
    return std::shared_ptr<gpu::RenderTarget>(target, [context](gpu::RenderTarget* p) {
      gpu::destroy_on_render_thread(context, [p] { delete p; });
    });
  }

  // The keyed and layered pictures of this tick, and the converted pictures of inputs whose
  // key or layers went: published with the tick's composites.
  struct Finished {
    InputRuntime* rt = nullptr;
    std::shared_ptr<gpu::RenderTarget> target;  // none: the converted picture
    std::uint32_t width = 0, height = 0;        // the picture's (a keyed one: the input's)
  };
  std::vector<Finished> finished_;

  // A removed input, or one with a new source, has no picture to show (holders keep theirs).
  static void unpublish_picture(InputShared& input) {
    std::optional<InputPicture> old;
    input.update_info([&](InputInfo& info) { std::swap(info.picture, old); });
  }

  // ---- switcher, sub-mixes, clips and levels

  void switcher_tick(std::uint64_t n) {
    auto& sh = *s_.shared;
    const auto frames_of = [this](std::uint64_t id) { return frames_taken(id); };
    // One hold of the state for the stinger decision, the tick and the copy.
    sh.state.with([&](common::SwitcherState& state) {
      if (stinger_wait_.should_tick(state, frames_of))
        render::advance_switcher(state, render::switcher_frames(state, last_switcher_frame_, n));
      snapshot_ = state;
    });
    sh.verticals.refresh(verticals_, seen_.verticals);
    sh.sub_mixes.with([&](std::vector<SubMix>& list) {
      for (auto& mix : list) update_sub_mix(mix, n);
      sub_mixes_ = list;
    });
    last_switcher_frame_ = n;
    sub_mix_ids_.clear();
    for (const auto& m : sub_mixes_) sub_mix_ids_.insert(m.id);
    const bool layers_changed = sh.composites.refresh(composites_, seen_.composites) |
                                sh.input_layers.refresh(input_layers_, seen_.input_layers);
    if (layers_changed) {
      // The layer map of the tally: composites, then inputs with layers less their own picture.
      layer_map_ = composites_;
      for (const auto& [id, layers] : input_layers_) {
        if (layer_map_.contains(id)) continue;
        auto& out = layer_map_[id];
        for (const auto& l : layers)
          if (common::input_id(l.source) != id) out.push_back(l);
      }
    }

    find_shown();
    clip_transport();
    // The cue sends words through the clip's control hook, which may block: never on this thread.
    if (auto recue = stinger_recue_.after(snapshot_))
      s_.shared->spawn("qv-stinger",
                       [sh = s_.shared, id = *recue] { engine::cue_stinger(sh, id); });
    audio_stage_.run([&] { levels(sh); });
  }

  void update_sub_mix(SubMix& mix, std::uint64_t n) {
    if (mix.vertical) {
      mix.state = snapshot_;
      const auto partner = [&](common::BusSource& src) {
        const auto id = common::input_id(src);
        if (!id) return;
        auto it = verticals_.find(*id);
        if (it != verticals_.end() && it->second.partner) src = bs::Input{*it->second.partner};
      };
      partner(mix.state.program);
      partner(mix.state.preview);
      for (auto& k : mix.state.supers) partner(k.source);
      if (std::holds_alternative<tk::Stinger>(mix.state.transition.kind) ||
          std::holds_alternative<tk::Merge>(mix.state.transition.kind))
        mix.state.transition.kind = tk::Mix{};
      return;
    }
    // Schedule frames are signed: one before the grid's start is simply due.
    while (!mix.schedule.empty() && (mix.schedule.front().first < 0 ||
                                     static_cast<std::uint64_t>(mix.schedule.front().first) <= n)) {
      mix.state.program = mix.schedule.front().second;
      mix.state.position = 0.0f;
      mix.state.auto_running = false;
      mix.schedule.erase(mix.schedule.begin());
    }
    render::advance_switcher(mix.state,
                             render::switcher_frames(mix.state, last_switcher_frame_, n));
  }

  // What this tick's programmes (of the engine and of every sub-mix) and previews show,
  // directly or through composites and layers: found once, read by the clip transport.
  void find_shown() {
    program_shown_.clear();
    const auto add = [&](const common::SwitcherState& st) {
      auto lists = common::switcher::id_set_diff(st.on_air_inputs(), layer_map_);
      program_shown_.insert(lists.first.begin(), lists.first.end());
    };
    add(snapshot_);
    for (const auto& m : sub_mixes_) add(m.state);
  }

  void clip_transport() {
    auto on_air = program_shown_;
    if (const auto* st = std::get_if<tk::Stinger>(&snapshot_.transition.kind))
      on_air.erase(st->input);
    // Before the workers below start: they read it.
    if (on_air != on_air_) s_.shared->shown.with([&](auto& s) { s = on_air; });
    for (const auto& rt : runtimes_) {
      if (!rt->shared->play_on_take()) continue;
      const auto id = rt->shared->id();
      const bool now = on_air.contains(id), before = on_air_.contains(id);
      if (now && !before)
        workers::start(s_.shared, id);
      else if (before && !now)
        workers::cue(s_.shared, id);
    }
    // A clip that played out on a super and is then cut to the programme bus plays again there:
    // it was on air all along, so the change above never saw it come on.
    std::optional<std::uint64_t> bus;
    if (const auto* in = std::get_if<common::bus_source::Input>(&snapshot_.program)) bus = in->id;
    if (bus && bus != program_bus_ && on_air.contains(*bus) && on_air_.contains(*bus))
      for (const auto& rt : runtimes_)
        if (rt->shared->id() == *bus && rt->shared->play_on_take() &&
            rt->shared->info().status.kind == InputStatus::Kind::Ended)
          workers::start(s_.shared, *bus);
    program_bus_ = bus;
    on_air_ = std::move(on_air);
  }

  void levels(EngineShared& sh) {
    if (!s_.audio) return;
    auto levels = snapshot_.input_levels(sh.ftb_audio.load(std::memory_order_relaxed));
    for (const auto& mix : sub_mixes_) {
      auto it = levels.find(mix.id);
      if (it == levels.end()) continue;
      const float level = it->second;
      levels.erase(it);
      const auto inner = common::switcher::apply_levels(mix.state.input_levels_ftb(), layer_map_);
      for (const auto& [id, l] : inner) {
        const float v = level * l;
        auto [slot, added] = levels.try_emplace(id, 0.0f);
        if (v > slot->second) slot->second = v;
      }
    }
    s_.audio->set_follow_levels(common::switcher::apply_levels(std::move(levels), layer_map_));
    std::vector<std::pair<std::uint64_t, common::LevelMap>> sets;
    for (const auto& mix : sub_mixes_)
      sets.emplace_back(mix.id,
                        common::switcher::apply_levels(mix.state.input_levels_ftb(), layer_map_));
    s_.audio->clear_level_sets(std::move(sets));
    std::unordered_map<std::uint64_t, Duration> latencies;
    for (const auto& rt : runtimes_)
      if (rt->latency)
        latencies.emplace(rt->shared->id(), std::chrono::duration_cast<Duration>(
                                                std::chrono::duration<double>(*rt->latency)));
    s_.audio->set_input_map(std::move(latencies));
  }

  // ---- composition

  void draw(std::uint64_t n) {
    auto& g = *gpu_;
    auto& comp = g.compositor;
    if (g.workers) wait_packs_of_slot(gpu::BusTexture::slot_for(n));
    // Targets drawn anew every tick come in pairs, one a tick: the last tick's may still be packed.
    const unsigned pair = static_cast<unsigned>(rendered_ % 2);
    comp.begin_frame();
    map_ = compose::SourceMap{};
    lazy_keyed_.clear();
    map_.cells = &cells_;

    bars_pending_ = 0;
    if (bars_) {
      map_.bars = picture_of(g.bars[pair], true);
      if (cpu_multiviews_)
        draw_bars_on_cpu(pair, n, *map_.bars);
      else
        g.pattern.draw(g.bars[pair], static_cast<std::uint32_t>(n));
    }
    for (const auto& rt : runtimes_)
      if (const auto* p = rt->picture()) map_.inputs[rt->shared->id()] = picture_of(*p);

    // Keyed inputs.
    std::unordered_map<std::uint64_t, InputRuntime*> finished_of;
    for (auto& rt : runtimes_) {
      if (!rt->picture()) continue;
      const auto& key = rt->tick_key;
      if (!key) {
        if (rt->keyed[0] || rt->keyed[1]) {
          wait_all_packs();
          rt->keyed = {};
        }
        continue;
      }
      const auto* p = rt->picture();
      const auto& src = p->picture();
      auto& keyed = rt->keyed[pair];
      // One a reader of the published picture holds is never drawn into again.
      if (!keyed || keyed.use_count() > 1 || keyed->width != src.width ||
          keyed->height != src.height)
        keyed =
            composed_target(gpu::TargetFormat::Rgba16Float, src.width, src.height, "keyed input");
      finished_.push_back({rt.get(), keyed, p->width, p->height});
      finished_of[rt->shared->id()] = rt.get();
      // Someone outside the loop reads the published picture: it is keyed now.
      if (cpu_multiviews_ && tick_ >= rt->picture_read_until)
        // Keyed when a pass first samples it (fill_texture): a bus the CPU draws keys the
        // input's picture itself.
        lazy_keyed_.push_back({&*keyed, picture_of(*p), *key, false});
      else
        compose::record_keyed_input(comp, *keyed, picture_of(*p), *key);
      map_.inputs[rt->shared->id()] =
          compose::Picture{gpu::BindGroup::of(keyed->texture), p->width, p->height};
    }

    // Inputs with layers: every lookup sees the pictures as they stood before this step.
    const auto unlayered = [&](const auto& e) { return !input_layers_.contains(e.first); };
    if (std::any_of(layered_.begin(), layered_.end(), unlayered)) {
      wait_all_packs();
      std::erase_if(layered_, unlayered);
    }
    compose::IdSet layered_ids;
    for (const auto& [id, _] : input_layers_) layered_ids.insert(id);
    std::vector<std::pair<std::uint64_t, compose::Picture>> layered_pictures;
    for (const auto& [id, layers] : input_layers_) {
      auto own = map_.inputs.find(id);
      if (own == map_.inputs.end()) continue;
      auto& l = layered_[id];
      auto& target = l.targets[pair];
      // One a reader of the published picture holds is never drawn into again.
      if (!target || target.use_count() > 1)
        target =
            composed_target(g.workers ? gpu::TargetFormat::Srgb8 : gpu::TargetFormat::Rgba16Float,
                            width_, height_, "input with layers");
      const auto draws =
          compose::layered_input_draws(map_, id, own->second, layers, aspect_, layered_ids);
      auto picture = picture_of(*target);
      // Drawn by the CPU, the picture goes into its target at once: that is the one published.
      l.on_cpu = draw_on_cpu(compose::layer_draws(draws), width_, height_, l.memory[pair],
                             l.texels[pair], picture);
      if (!l.on_cpu) compose::record_layers(comp, *target, draws);
      layered_pictures.emplace_back(id, std::move(picture));
      if (auto rt = find(id); rt != runtimes_.end()) {
        // The layered picture is the one published, in place of the keyed one.
        std::erase_if(finished_, [&](const Finished& f) { return f.rt == rt->get(); });
        finished_.push_back({rt->get(), target, width_, height_});
        finished_of[id] = rt->get();
      }
    }
    for (auto& [id, p] : layered_pictures) map_.inputs[id] = std::move(p);
    // An input whose key and layers went shows its converted picture again.
    for (auto& rt : runtimes_)
      if (rt->composed && rt->picture() && !finished_of.contains(rt->shared->id()))
        finished_.push_back({rt.get(), nullptr, 0, 0});

    // Composites.
    compose::IdSet composite_ids;
    for (const auto& [id, _] : composites_) composite_ids.insert(id);
    const auto cameras = s_.shared->cameras_at(n);
    std::vector<std::pair<std::uint64_t, compose::Picture>> built;
    static const std::vector<common::CompositeLayer> none;
    for (auto& t : composite_targets_) {
      const auto id = t.shared->id();
      auto layers = composites_.find(id);
      std::optional<common::Camera> camera;
      if (auto c = cameras.find(id); c != cameras.end()) camera = c->second;
      const float aspect = static_cast<float>(t.width) / static_cast<float>(std::max(t.height, 1u));
      const auto draws = compose::composite_draws(
          map_, layers == composites_.end() ? none : layers->second, aspect, camera, composite_ids);
      auto& target = next_target(t);
      auto picture = picture_of(target);
      if (!draw_built_on_cpu(t, compose::layer_draws(draws), picture))
        compose::record_layers(comp, target, draws);
      built.emplace_back(id, std::move(picture));
    }
    for (auto& [id, p] : built) map_.inputs[id] = std::move(p);
    built.clear();

    // Sub-mixes.
    std::unordered_map<std::uint64_t, float> centres;
    for (const auto& [id, v] : verticals_) centres.emplace(id, v.x);
    for (auto& t : sub_mix_targets_) {
      const auto id = t.shared->id();
      auto mix = std::find_if(sub_mixes_.begin(), sub_mixes_.end(),
                              [id](const SubMix& m) { return m.id == id; });
      if (mix == sub_mixes_.end()) continue;
      auto& target = next_target(t);
      const compose::SubMixInputs sub{mix->state, map_, width_, height_, sub_mix_ids_, centres};
      auto picture = picture_of(target, true);
      if (!draw_built_on_cpu(t, compose::sub_mix_draws(sub, t.width, t.height), picture))
        compose::record_sub_mix(comp, target, sub);
      built.emplace_back(id, std::move(picture));
    }
    for (auto& [id, p] : built) map_.inputs[id] = std::move(p);

    // The buses.
    const auto slot = gpu::BusTexture::slot_for(n);
    const bool clip_ready =
        stinger_wait_.clip_shown(snapshot_, [this](std::uint64_t id) { return frames_taken(id); });
    const compose::ProgramInputs in{snapshot_, map_, aspect_, composites_, clip_ready};
    // A bus the plan reads in place is what its readers take; it is drawn too only for whoever
    // watches its texture (or, where the GPU packs, an NV12 capture of it). The multiview need
    // not wait for the bus to be drawn.
    for (auto& b : cpu_buses_) b.texture = 0;
    const auto* program_source =
        plan_.program.in_place ? compose::program_in_place(in, width_, height_) : nullptr;
    const auto* preview_source =
        plan_.preview.in_place ? compose::preview_in_place(in, width_, height_) : nullptr;
    program_ = program_source != nullptr ? *program_source : picture_of(g.program.slot(slot), true);
    preview_ = preview_source != nullptr ? *preview_source : picture_of(g.preview.slot(slot), true);
    program_drawn_ = draw_bus(kProgramBus, plan_.program, program_source == nullptr, n, in);
    preview_drawn_ = draw_bus(kPreviewBus, plan_.preview, preview_source == nullptr, n, in);
    draw_cpu_buses(n);
    stages_.mark(render::StageClock::Compose);
    tell_producers_after(render::StageClock::Compose);

    // Multiviews.
    const auto& multiviews = multiviews_;
    mv_buses_ = s_.shared->multiview_buses.get();
    auto& mv_inputs = mv_inputs_;
    s_.shared->inputs.read([&](const std::vector<InputPtr>& list) {
      mv_inputs.resize(list.size());
      for (std::size_t i = 0; i < list.size(); ++i) {
        mv_inputs[i].id = list[i]->id();
        mv_inputs[i].name = list[i]->name();
      }
    });
    compose::MeterReadings meters;
    const bool want_meters = std::any_of(multiviews.begin(), multiviews.end(),
                                         [](const common::Multiview& m) { return m.meters; });
    if (want_meters && s_.audio) {
      const auto snap = s_.audio->frame_snapshot();
      for (const auto& [id, p] : snap.inputs) meters.inputs[id] = {p.first, p.second};
      meters.master = {snap.master.first, snap.master.second};
    }
    s_.shared->clocks.refresh(clocks_, seen_.clocks);
    const auto& clocks = clocks_;
    const compose::MultiviewInputs mv_in{mv_inputs,
                                         snapshot_,
                                         map_,
                                         program_,
                                         preview_,
                                         want_meters ? &meters : nullptr,
                                         &clocks,
                                         width_,
                                         height_,
                                         preview_source != nullptr,
                                         program_source != nullptr};
    multiviews_drawn_ = cpu_multiviews_
                            ? draw_multiviews_on_cpu(mv_in, n)
                            : compose::record_multiviews(comp, g.labels, mv_buses_, multiviews,
                                                         mv_in, n, &mv_overlays_);
    stages_.mark(render::StageClock::Multiview);
    tell_producers_after(render::StageClock::Multiview);
  }

  // Bus `bus` drawn as the plan has it: by the CPU into memory (draw_cpu_buses), its texture
  // filled only when something samples it (on a software rasteriser the passes cost several
  // times the CPU's work), else by the GPU, also where a picture the CPU would draw has no
  // texels in memory yet. Whether the GPU drew the bus's texture.
  bool draw_bus(std::size_t bus, const render::TickPlan::Bus& plan, bool readers_take_it,
                std::uint64_t n, const compose::ProgramInputs& in) {
    auto& g = *gpu_;
    if (plan.draw == render::TickPlan::Draw::None && !readers_take_it) return false;
    const bool program = bus == kProgramBus;
    const auto& target = (program ? g.program : g.preview).slot(gpu::BusTexture::slot_for(n));
    auto& draws = bus_draws_[bus];
    if (program)
      compose::program_draws(in, draws);
    else
      compose::preview_draws(in, draws);
    if (plan.draw == render::TickPlan::Draw::Cpu && prepare_bus_on_cpu(bus, draws)) {
      auto& cb = cpu_buses_[bus];
      cb.drawing = true;
      cb.readers_take_it = readers_take_it;
      cb.target = target.texture.id();
      return false;
    }
    if (program)
      compose::record_program(g.compositor, target, in);
    else
      compose::record_preview(g.compositor, target, in);
    return true;
  }

  // ---- captures

  // The texture name a capture packs.
  unsigned capture_source(const OutputSource& source, std::uint64_t n) {
    auto& g = *gpu_;
    const auto slot = gpu::BusTexture::slot_for(n);
    // Premultiplied and packed without its alpha: a picture read in place packs as over black.
    if (std::holds_alternative<os::Program>(source)) return program_.group.texture;
    if (std::holds_alternative<os::Preview>(source)) return preview_.group.texture;
    if (const auto* mv = std::get_if<os::Multiview>(&source)) {
      if (mv->number < multiviews_drawn_ && mv->number < mv_buses_.size())
        return mv_buses_[mv->number].slot(slot).texture.id();
      return g.black.texture.id();
    }
    const auto id = std::get<os::Input>(source).input;
    for (auto& rt : runtimes_) {
      if (rt->shared->id() != id) continue;
      if (const auto& keyed = rt->keyed[rendered_ % 2]) return keyed->texture.id();
      if (const auto* p = rt->picture()) return p->picture().texture.id();
      break;
    }
    for (const auto* list : {&composite_targets_, &sub_mix_targets_})
      for (const auto& t : *list)
        if (t.shared->id() == id)
          return t.current() ? t.current()->texture.id() : g.black.texture.id();
    return g.black.texture.id();
  }

  void pack_captures(std::uint64_t n, MediaTime due) {
    const auto gone = [](const CaptureRecord& c) {
      return !c.link->alive.load(std::memory_order_acquire);
    };
    if (std::any_of(captures_.begin(), captures_.end(), gone)) {
      wait_all_packs();  // their bytes go with the readbacks
      std::erase_if(captures_, gone);
    }
    cpu_packs_.clear();
    for_each_capture([&](CaptureRecord& c) {
      if (n < c.first_tick) return;
      const auto cell = c.link->cell.get();
      auto source = capture_source(cell, n);
      using Pack = render::TickPlan::Pack;
      // A capture added after the plan packs its texture.
      auto plan = Pack::Texture;
      for (std::size_t i = 0; i < plan_capture_ids_.size(); ++i)
        if (plan_capture_ids_[i] == c.id) plan = plan_.captures[i];
      const std::uint8_t* memory = nullptr;
      std::optional<gpu::PackSource> kind;
      std::shared_ptr<const void> keep;
      const common::SourceFrame* frame = nullptr;
      const gpu::InputTexture* staged = nullptr;
      if (plan == Pack::Scaled && (memory = scaled_on_cpu(c, cell)) != nullptr) {
        kind = gpu::PackSource::Encoded;
      } else if (plan == Pack::Memory) {
        // The CPU's picture in memory, where it drew the bus or multiview this tick.
        const auto* mv = std::get_if<os::Multiview>(&cell);
        memory = mv != nullptr ? (mv->number < mv_memory_.size() ? mv_memory_[mv->number] : nullptr)
                               : cpu_bus_memory(source);
      }
      if (kind) {
        // Scaled into the capture's own picture.
      } else if (memory != nullptr) {
        kind = gpu::PackSource::Encoded;
      } else if (plan == Pack::Frame && (frame = frame_to_pack(source, c.readback))) {
        // An input's picture packed from its frame: the two curves cancel.
        kind = gpu::PackSource::Halves;
      } else if ((plan == Pack::Frame || plan == Pack::Picture) &&
                 (staged = staged_of(source, c.readback))) {
        // An input's picture packed from its staged rows.
        memory = reinterpret_cast<const std::uint8_t*>(staged->staged_pixels);
        keep = staged->staged;
        kind = gpu::PackSource::Halves;
      } else if (source == bars_texture() && c.readback.width() == width_ &&
                 c.readback.height() == height_) {
        // The Bars the CPU drew, read in place by a bus.
        memory = bars_pixels_;
        kind = gpu::PackSource::Encoded;
      } else {
        fill_texture(source);
        if (gpu_->workers) kind = cpu_pack_source(source, c.readback);
      }
      if (kind) {
        auto* bytes = c.readback.begin_cpu_pack(n, static_cast<std::int64_t>(due));
        if (bytes == nullptr)
          c.link->dropped.fetch_add(1, std::memory_order_relaxed);
        else
          cpu_packs_.push_back({c.id, source, memory, *kind, c.readback.width(),
                                c.readback.height(), c.readback.format(), bytes, std::move(keep),
                                frame != nullptr ? std::optional(*frame) : std::nullopt});
        return;
      }
      if (!c.readback.pack(gpu_->pack, source, n, static_cast<std::int64_t>(due)))
        c.link->dropped.fetch_add(1, std::memory_order_relaxed);
    });
    if (!cpu_packs_.empty()) post_cpu_packs(n);
  }

  // The texture of this tick's Bars where the CPU drew them; 0 otherwise.
  unsigned bars_texture() const {
    return bars_ && cpu_multiviews_ && map_.bars ? map_.bars->group.texture : 0;
  }

  // The capture's source picture in memory (a bus or multiview the CPU drew, or an input's
  // picture) stretched by the CPU to the capture's size, as the pack pass samples it (bilinear in
  // linear light, over black); none when the source has no picture in memory this tick.
  const std::uint8_t* scaled_on_cpu(CaptureRecord& c, const OutputSource& cell) {
    std::shared_ptr<const gpu::CpuTexels> texels;
    if (std::holds_alternative<os::Program>(cell) || std::holds_alternative<os::Preview>(cell)) {
      const auto& bus = std::holds_alternative<os::Program>(cell) ? program_ : preview_;
      texels = bus.group.texels ? bus.group.texels : bus_texels(bus.group);
    } else if (const auto* mv = std::get_if<os::Multiview>(&cell)) {
      if (mv->number >= mv_memory_.size() || mv_memory_[mv->number] == nullptr) return nullptr;
      if (mv_texels_.size() < mv_memory_.size()) mv_texels_.resize(mv_memory_.size());
      auto& t = mv_texels_[mv->number];
      const auto* data = reinterpret_cast<const std::byte*>(mv_memory_[mv->number]);
      if (!t || t->data != data)
        t = std::make_shared<gpu::CpuTexels>(
            gpu::CpuTexels{data, width_, height_, std::size_t{width_} * 4,
                           gpu::CpuTexels::Layout::Srgb8, nullptr});
      texels = t;
    } else if (const auto* in = std::get_if<os::Input>(&cell)) {
      for (const auto& rt : runtimes_)
        if (rt->shared->id() == in->input && rt->picture() != nullptr && !rt->tick_key)
          texels = bus_texels(picture_of(*rt->picture()).group);
    }
    // A frame's planes alone give no picture to scale.
    if (!texels || texels->data == nullptr) return nullptr;
    const std::uint32_t w = c.readback.width(), h = c.readback.height();
    const std::size_t stride = std::size_t{w} * 4;
    auto& pixels = c.scaled[rendered_ % 2];
    if (pixels.size() != stride * h) {
      if (!pixels.empty()) wait_all_packs();
      pixels.resize(stride * h);
    }
    compose::ComposeDraw d;
    d.source = gpu::draw_source::Texture{gpu::BindGroup{0, nullptr, false, texels}};
    const auto pass = gpu::cpu_pass(std::span(&d, 1), compose::opaque_black, {});
    if (!pass) return nullptr;
    const auto bands = gpu_->workers->bands(h);
    auto job = [&](std::size_t i) {
      gpu::compose_rows_on_cpu(*pass, pixels.data(), stride, w, h, bands.first(i), bands.end(i));
    };
    gpu_->workers->run(bands.count, job);
    return pixels.data();
  }

  // The tick's CPU packs go to the helper threads, which pack them in the background once the
  // GPU has drawn what they read, each in bands of rows, while the loop goes on; the end of the
  // first tick after they have finished delivers them.
  void post_cpu_packs(std::uint64_t n) {
    auto& post = pack_posts_[posts_made_ % pack_posts_.size()];
    if (post.number != 0) {
      gpu_->workers->wait_post(post.number);
      end_finished_packs();
    }
    std::swap(post.packs, cpu_packs_);
    post.drawn = gpu::Fence::insert();
    post.frame = n;
    post.tick = rendered_;
    // The same count of bands for every pack (of the house's height), each cut to its own rows.
    const std::size_t bands = gpu_->workers->bands(height_, true).count;
    post.number = gpu_->workers->post(
        post.packs.size() * bands, [&post, bands](std::size_t i) { pack_band(post, i, bands); },
        &post.drawn);
    ++posts_made_;
  }

  // Render thread, at the start of a tick: the packs of ticks before the last one have finished,
  // so that nothing they read is drawn or uploaded into again. Those of the last one only read
  // what this tick leaves alone (the other of two targets, or another slot of three).
  void wait_old_packs() {
    for (const auto& p : pack_posts_)
      if (p.number != 0 && p.tick + 1 < rendered_) gpu_->workers->wait_post(p.number);
  }

  // Before drawing the buses into ring slot `slot`: a pack that still reads that slot (the last
  // tick's when the loop skipped two frames) has finished.
  void wait_packs_of_slot(unsigned slot) {
    for (const auto& p : pack_posts_)
      if (p.number != 0 && gpu::BusTexture::slot_for(p.frame) == slot)
        gpu_->workers->wait_post(p.number);
  }

  void wait_all_packs() {
    if (!gpu_ || !gpu_->workers) return;
    for (const auto& p : pack_posts_)
      if (p.number != 0) gpu_->workers->wait_post(p.number);
    end_finished_packs();
  }

  // The readbacks of finished packs are written: delivered from now on.
  void end_finished_packs() {
    if (!gpu_->workers) return;
    const auto done = gpu_->workers->posts_done();
    for (auto& p : pack_posts_) {
      if (p.number == 0 || p.number > done) continue;
      for (auto& c : captures_) c.readback.end_cpu_packs(p.frame);
      p.number = 0;
      p.packs.clear();
      p.drawn.reset();
    }
  }

  // Where the CPU packs: a source of the capture's own size in a format it reads.
  static std::optional<gpu::PackSource> cpu_pack_source(unsigned texture,
                                                        const gpu::Readback& readback) {
    GLint w = 0, h = 0, format = 0;
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &w);
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    if (!std::cmp_equal(w, readback.width()) || !std::cmp_equal(h, readback.height()))
      return std::nullopt;
    if (format == GL_RGBA16F) return gpu::PackSource::Halves;
    if (format == GL_SRGB8_ALPHA8) return gpu::PackSource::Encoded;
    return std::nullopt;
  }

  struct PackPost;
  static void pack_band(const PackPost& post, std::size_t i, std::size_t bands) {
    const auto& p = post.packs[i / bands];
    const gpu::RowBands rows{p.height, bands, true};
    const std::uint32_t y0 = rows.first(i % bands), y1 = rows.end(i % bands);
    if (y0 == y1) return;
    if (p.frame) {
      gpu::pack_frame_rows_on_cpu(*p.frame, y0, y1, p.format, p.bytes);
      return;
    }
    const std::size_t stride = std::size_t{p.width} * gpu::pack_source_texel(p.kind);
    if (p.memory != nullptr) {
      gpu::pack_rows_on_cpu(p.kind, reinterpret_cast<const std::byte*>(p.memory) + y0 * stride,
                            stride, p.width, p.height, y0, y1, p.format, p.bytes);
      return;
    }
    thread_local std::vector<std::byte> band;
    band.resize(stride * (y1 - y0));
    const bool halves = p.kind == gpu::PackSource::Halves;
    glGetTextureSubImage(p.texture, 0, 0, static_cast<GLint>(y0), 0, static_cast<GLsizei>(p.width),
                         static_cast<GLsizei>(y1 - y0), 1, GL_RGBA,
                         halves ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE,
                         static_cast<GLsizei>(band.size()), band.data());
    gpu::pack_rows_on_cpu(p.kind, band.data(), stride, p.width, p.height, y0, y1, p.format,
                          p.bytes);
  }

  void deliver_captures() {
    end_finished_packs();
    for_each_capture([&](CaptureRecord& c) {
      for (auto& f : c.readback.collect()) c.link->offer(CaptureFrame(c.request, std::move(f)));
    });
  }

  // A capture whose step throws is ended (its consumer sees the queue close); the others go on.
  template <class F>
  void for_each_capture(F&& step) {
    for (auto it = captures_.begin(); it != captures_.end();) {
      try {
        step(*it);
        ++it;
      } catch (...) {
        logger()->error("capture failed; ended id={} error={}", it->id,
                        render::fault_text(std::current_exception()));
        wait_all_packs();
        const auto id = it->id;
        std::erase_if(cpu_packs_, [id](const CpuPack& p) { return p.capture == id; });
        it = captures_.erase(it);
      }
    }
  }

  // ---- faults of sources

  // Runs a call into the input's source. When it throws, the input shows the error from then on
  // and its source is called no more (until it is replaced); the other inputs and the tick go on.
  template <class F>
  void call_source(InputRuntime& rt, const char* call, F&& body) {
    if (rt.fault) return;
    try {
      body();
    } catch (...) {
      rt.fault = render::fault_text(std::current_exception());
      logger()->error("input source failed id={} name={} call={} error={}", rt.shared->id(),
                      rt.shared->name(), call, *rt.fault);
    }
  }

  // ---- pacing, status and statistics

  void update_statuses(MediaTime now) {
    for (auto& rt : runtimes_) {
      render::StatusInputs in;
      call_source(*rt, "status", [&] {
        in.source = rt->source->status();
        in.audio_only = rt->source->audio_only();
        in.sparse_frames = rt->source->sparse_frames();
      });
      in.frames = rt->shared->frames();
      in.had_frame = rt->picker.had_frame;
      in.last_take = rt->picker.last_take;
      in.now = now;
      in.stall_after = rt->stall_after;
      in.queue_empty = !rt->picker.queue || rt->picker.queue->is_empty();
      const auto status =
          rt->fault ? InputStatus{InputStatus::Kind::Error, *rt->fault} : render::derive_status(in);
      rt->shared->update_info([&](InputInfo& info) {
        if (info.status == status) return;
        logger()->info("input status id={} name={} status={}", rt->shared->id(), rt->shared->name(),
                       status.to_string());
        info.status = status;
      });
    }
  }

  void publish(std::uint64_t n, std::uint64_t ticks, double seconds) {
    late_worst_us_ = std::max(late_worst_us_, late_.max());
    s_.shared->stats.with([&](EngineStats& st) {
      st.frame = n - 1;
      st.fps = static_cast<double>(ticks) / seconds;
      st.late = late_.summary();
      st.cpu = cpu_.summary();
      st.render_cpu = render_cpu_.summary();
      st.stages = stages_.means(ticks);
      st.late_worst_us = late_worst_us_;
      st.dropped = dropped_;
      st.skipped = dropped_ - std::exchange(dropped_published_, dropped_);
      st.rendered = rendered_;
      st.multiviews_on_cpu = cpu_multiviews_drawn_;
      st.buses_on_cpu = cpu_buses_drawn_;
      st.built_on_cpu = built_on_cpu_;
      if (gpu_) st.frames_converted_in_tick = gpu_->converter.converted_here();
      if (gpu_) st.frames_converted_slot_lost = gpu_->converter.slot_lost_here();
      st.frames_converted_behind = converted_behind_;
      st.frames_converted_full = converted_full_;
      std::uint64_t staged = 0, held = 0;
      for (const auto& rt : runtimes_)
        if (const auto* stage = stage_of(*rt)) {
          staged += stage->staged();
          held += stage->slots_held();
        }
      st.staging_slots_held = held;
      st.frames_staged = staged_by_gone_ + staged;
      st.uptime = std::chrono::duration<double>(common::time::since(s_.grid.epoch)).count();
      logger()->debug(
          "engine timing fps={:.3f} late_mean_us={:.1f} late_p99_us={} late_max_us={} "
          "cpu_mean_us={:.0f} cpu_max_us={} dropped={}",
          st.fps, st.late.mean_us, st.late.p99_us, st.late.max_us, st.cpu.mean_us, st.cpu.max_us,
          st.dropped);
    });
    for (auto& rt : runtimes_) {
      auto& p = rt->picker;
      const auto taken = std::exchange(p.taken, 0);
      const auto held = std::exchange(p.held, 0);
      const auto dropped = std::exchange(p.dropped, 0);
      const auto queued = p.queue ? p.queue->len() : 0;
      const auto queue_dropped = p.queue ? p.queue->dropped() : 0;
      rt->shared->update_info([&](InputInfo& info) {
        // A failure logs the name under the info lock: info before name is the order.
        call_source(*rt, "stats", [&] {
          info.stats = rt->source->stats();
          info.warning = rt->source->badge();
        });
        info.rate = static_cast<double>(taken) / seconds;
        info.held = held;
        info.dropped = dropped;
        info.queued = queued;
        info.queue_dropped = queue_dropped;
      });
    }
    late_.reset();
    cpu_.reset();
    render_cpu_.reset();
    stages_.reset();
  }

  // ---- requests

  void grow_multiview_buses() {
    if (s_.shared->multiviews.refresh(multiviews_, seen_.multiviews)) {
      celled_for_.reset();
      if (cpu_multiviews_) bus_cell_ = largest_bus_cell();
    }
    const auto want = multiviews_.size();
    if (s_.shared->multiview_buses.read([&](const auto& buses) { return buses.size() >= want; }))
      return;
    s_.shared->multiview_buses.with([&](std::vector<gpu::BusTexture>& buses) {
      while (buses.size() < want) {
        buses.push_back(gpu::BusTexture::create(
            *s_.gpu, "multiview" + std::to_string(buses.size() + 1), width_, height_, kBusFormat));
      }
    });
  }

  // The lifetime frame count of a source-backed input; none without a runtime.
  std::optional<std::uint64_t> frames_taken(std::uint64_t id) {
    auto it = find(id);
    if (it == runtimes_.end()) return std::nullopt;
    return (*it)->shared->frames();
  }

  std::vector<std::unique_ptr<InputRuntime>>::iterator find(std::uint64_t id) {
    return std::find_if(runtimes_.begin(), runtimes_.end(),
                        [id](const auto& rt) { return rt->shared->id() == id; });
  }

  void handle(render_msg::AddInput& m) { runtimes_.push_back(std::move(m.runtime)); }
  void add_built(InputPtr input) {
    const bool mix = input->kind() == InputKind::SubMix;
    const auto size = s_.shared->canvas_sizes.read([&](const auto& m) {
      const auto it = m.find(input->id());
      return it != m.end() ? it->second : Size{width_, height_};
    });
    BuiltTarget t{std::move(input), size.first, size.second, {}, {}, 0};
    if (gpu_) t.ring[0] = new_target_slot(t);
    (mix ? sub_mix_targets_ : composite_targets_).push_back(std::move(t));
  }

  TargetSlot new_target_slot(const BuiltTarget& t) const {
    const bool mix = t.shared->kind() == InputKind::SubMix;
    // Where the CPU may draw it, of the layout of its pictures in memory.
    const auto format = gpu_->workers ? gpu::TargetFormat::Srgb8 : gpu::TargetFormat::Rgba16Float;
    return composed_target(format, t.width, t.height, mix ? "sub-mix" : "composite");
  }

  // The target this tick's picture of `t` is drawn into; published once the tick is drawn.
  gpu::RenderTarget& next_target(BuiltTarget& t) {
    const unsigned next = t.newest ? (*t.newest + 1) % 3 : 0;
    auto& slot = t.ring[next];
    if (!slot || slot.use_count() > 1) slot = new_target_slot(t);
    t.newest = next;
    ++t.drawn;
    drawn_.push_back(&t);
    return *slot;
  }

  // The composites and sub-mixes drawn this tick go out with one fence after the tick's passes.
  void publish_built() {
    if (drawn_.empty() && finished_.empty()) return;
    const auto fence = gpu::shared_fence(*s_.gpu);
    for (auto& f : finished_) {
      auto& rt = *f.rt;
      std::optional<InputPicture> picture;
      if (f.target) {
        picture = InputPicture{f.target->texture.id(), f.width, f.height,
                               ++rt.published,         fence,   f.target};
      } else if (rt.newest) {
        picture = converted_picture(rt, fence);
      }
      rt.composed = f.target != nullptr;
      if (picture)
        rt.shared->update_info([&](InputInfo& info) { std::swap(info.picture, picture); });
    }
    finished_.clear();
    for (auto* t : drawn_) {
      const auto& slot = t->ring[*t->newest];
      std::optional<InputPicture> picture =
          InputPicture{slot->texture.id(), t->width, t->height, t->drawn, fence, slot};
      t->shared->update_info([&](InputInfo& info) { std::swap(info.picture, picture); });
    }
    drawn_.clear();
  }
  void handle(render_msg::AddComposite& m) { add_built(std::move(m.input)); }
  void handle(render_msg::AddSubMix& m) { add_built(std::move(m.input)); }
  void handle(render_msg::RemoveInput& m) {
    wait_all_packs();  // they may read its pictures
    const auto same = [&](const BuiltTarget& t) {
      if (t.shared->id() != m.id) return false;
      unpublish_picture(*t.shared);
      return true;
    };
    std::erase_if(composite_targets_, same);
    std::erase_if(sub_mix_targets_, same);
    layered_.erase(m.id);
    auto it = find(m.id);
    if (it == runtimes_.end()) return;
    if (const auto* stage = stage_of(**it)) staged_by_gone_ += stage->staged();
    // Only the source and the record go to the worker; the GL objects stay here.
    auto input = (*it)->shared;
    unpublish_picture(*input);
    auto source = std::move((*it)->source);
    runtimes_.erase(it);
    workers::retire_input(*s_.shared, std::move(input), std::move(source));
  }
  void handle(render_msg::SetSource& m) {
    wait_all_packs();  // they may read its pictures
    auto it = find(m.id);
    if (it == runtimes_.end()) {
      workers::retire_source(*s_.shared, std::move(m.source));
      return;
    }
    auto& rt = **it;
    if (const auto* stage = stage_of(rt)) staged_by_gone_ += stage->staged();
    auto old = std::move(rt.source);
    rt.source = std::move(m.source);
    rt.picker = common::FramePicker{};
    rt.picker.delay = s_.grid.rate.frame_duration();
    rt.picker.queue = std::move(m.queue);
    rt.stall_after = std::chrono::milliseconds(500);
    rt.pictures = {};
    rt.newest.reset();
    unpublish_picture(*rt.shared);
    rt.keyed = {};
    rt.composed = false;
    rt.latency.reset();
    rt.fault.reset();
    rt.pending.reset();
    workers::retire_source(*s_.shared, std::move(old));
  }
  void handle(render_msg::MoveInput& m) {
    auto it = find(m.id);
    if (it == runtimes_.end()) return;
    auto rt = std::move(*it);
    runtimes_.erase(it);
    const auto at = std::min(m.index, runtimes_.size());
    runtimes_.insert(runtimes_.begin() + static_cast<std::ptrdiff_t>(at), std::move(rt));
  }
  void handle(render_msg::Run& m) {
    try {
      m.job();
    } catch (...) {
      m.done->set_exception(std::current_exception());
      return;
    }
    m.done->set_value();
  }
  void handle(render_msg::AddCapture& m) {
    if (!gpu_) {
      m.reply.answer(std::unexpected(std::string("the engine has no GPU")));
      return;
    }
    auto rb = gpu::Readback::create(*s_.gpu, m.request.width, m.request.height, m.request.format);
    if (!rb) {
      m.reply.answer(std::unexpected(rb.error()));
      return;
    }
    captures_.emplace_back(m.id, m.request, std::move(m.link), std::move(*rb), tick_ + 1);
    m.reply.answer({});
  }

  // ---- shutdown

  void shut_down() {
    // New requests are refused from here on, and what is queued is released (a capture request
    // among them answers that the engine has stopped).
    s_.requests.close();
    auto reports = std::make_shared<StopReports>();
    // Waiting inputs by id: two inputs of the same name are told apart.
    std::map<std::uint64_t, std::string> waiting;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& rt : runtimes_) {
      const auto id = rt->shared->id();
      // Not started, the job and its source are dropped here, and nobody waits for it.
      const bool started =
          s_.shared->spawn("qv-stop", [reports, id, source = std::move(rt->source)]() mutable {
            const auto start = std::chrono::steady_clock::now();
            if (source) source->stop();
            const auto took = std::chrono::steady_clock::now() - start;
            source.reset();
            std::lock_guard lock(reports->mutex);
            reports->done.emplace_back(id, std::chrono::duration_cast<Duration>(took));
            reports->cv.notify_all();
          });
      if (started) waiting.emplace(id, rt->shared->name());
    }
    std::unique_lock lock(reports->mutex);
    while (!waiting.empty()) {
      while (!reports->done.empty()) {
        const auto [id, took] = reports->done.back();
        reports->done.pop_back();
        const auto it = waiting.find(id);
        if (it == waiting.end()) continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        if (took > std::chrono::milliseconds(500))
          logger()->warn("input was slow to stop input={} ms={}", it->second, ms);
        waiting.erase(it);
      }
      if (waiting.empty()) break;
      if (reports->cv.wait_until(lock, t0 + std::chrono::seconds(3)) == std::cv_status::timeout &&
          reports->done.empty()) {
        std::vector<std::string> names;
        for (const auto& [id, name] : waiting) names.push_back(fmt::format("#{} {}", id, name));
        logger()->warn("inputs still stopping after 3 s; leaving them behind inputs=[{}]",
                       fmt::join(names, ", "));
        break;
      }
    }
    lock.unlock();
    // The helpers' packs read pictures freed from here on.
    wait_all_packs();
    deferred_.clear();
    if (s_.gpu) glFinish();
    logger()->info("engine stopped rendered={} dropped={}", rendered_, dropped_);
    for (auto& rt : runtimes_) unpublish_picture(*rt->shared);
    for (const auto* list : {&composite_targets_, &sub_mix_targets_})
      for (const auto& t : *list) unpublish_picture(*t.shared);
    runtimes_.clear();
    composite_targets_.clear();
    sub_mix_targets_.clear();
    layered_.clear();
    cpu_packs_.clear();
    captures_.clear();
    map_ = compose::SourceMap{};
    preview_ = {};
    program_ = {};
    mv_buses_.clear();
    mv_overlays_.clear();
    gpu_.reset();
    if (s_.gpu) {
      s_.gpu->collect();
      s_.gpu->release_current();
    }
  }

  RenderState s_;
  std::optional<Gpu> gpu_;
  std::uint64_t tick_ = 0;  // frame number of the tick in progress
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  float aspect_ = 16.0f / 9.0f;

  std::vector<std::unique_ptr<InputRuntime>> runtimes_;
  std::vector<BuiltTarget> composite_targets_;
  std::vector<BuiltTarget> sub_mix_targets_;
  // The pictures of inputs with layers, one a tick of two (the last tick's may still be packed),
  // with their memory where the CPU draws them.
  struct Layered {
    std::array<std::shared_ptr<gpu::RenderTarget>, 2> targets;  // held by readers too
    std::array<std::vector<std::uint8_t>, 2> memory;
    std::array<std::shared_ptr<gpu::CpuTexels>, 2> texels;
    bool on_cpu = false;  // the CPU drew the newest
  };
  std::unordered_map<std::uint64_t, Layered> layered_;
  std::vector<CaptureRecord> captures_;
  struct CpuPack {
    std::uint64_t capture = 0;
    unsigned texture = 0;
    const std::uint8_t* memory = nullptr;  // the picture's rows, when it is in memory
    gpu::PackSource kind = gpu::PackSource::Halves;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    gpu::CaptureFormat format = gpu::CaptureFormat::Bgra;
    std::uint8_t* bytes = nullptr;
    std::shared_ptr<const void> keep;  // holds `memory` until the pack is done
    // The frame of an input's picture packed straight from its planes (gpu::packs_from_frame).
    std::optional<common::SourceFrame> frame;
  };
  std::vector<CpuPack> cpu_packs_;  // this tick's, kept for its capacity
  // CPU packs handed to the helper threads; free (number 0) once delivered.
  struct PackPost {
    std::vector<CpuPack> packs;
    gpu::Fence drawn;          // after the draws they read
    std::uint64_t number = 0;  // the helpers' post
    std::uint64_t frame = 0;   // of the tick
    std::uint64_t tick = 0;    // the count of ticks rendered before it
  };
  std::array<PackPost, 3> pack_posts_;
  std::uint64_t posts_made_ = 0;
  // This tick's new pictures with the text describing their video, published after the intake.
  std::vector<std::pair<InputRuntime*, std::string>> converted_;
  // The composites and sub-mixes drawn this tick, published once it is drawn.
  std::vector<BuiltTarget*> drawn_;
  std::deque<std::pair<std::uint64_t, common::SourceFrame>> deferred_;

  // The tick's copies.
  common::SwitcherState snapshot_;
  std::unordered_map<std::uint64_t, Vertical> verticals_;
  std::vector<SubMix> sub_mixes_;
  compose::IdSet sub_mix_ids_;
  common::LayerMap composites_;
  common::LayerMap input_layers_;
  common::LayerMap layer_map_;
  std::vector<common::Multiview> multiviews_;
  std::vector<common::ClockItem> clocks_;
  // The versions of the shared values the copies above were taken at.
  struct Seen {
    std::uint64_t verticals = never_seen;
    std::uint64_t composites = never_seen;
    std::uint64_t input_layers = never_seen;
    std::uint64_t multiviews = never_seen;
    std::uint64_t clocks = never_seen;
  } seen_;
  compose::SourceMap map_;
  std::vector<gpu::BusTexture> mv_buses_;
  std::size_t multiviews_drawn_ = 0;
  std::vector<compose::MultiviewOverlay> mv_overlays_;  // one per multiview drawn, kept
  // Where the CPU converts and has helpers, it draws the multiviews (draw_multiviews_on_cpu).
  bool cpu_multiviews_ = false;
  // Two pictures per multiview, one a tick; this tick's, or none where the GPU drew it.
  std::vector<std::array<std::vector<std::uint8_t>, 2>> mv_pixels_;
  std::vector<gpu::CpuPass> mv_passes_;         // the multiviews' CPU passes, kept for their memory
  std::vector<compose::MvInput> mv_inputs_;     // this tick's, kept for their memory
  std::array<compose::BusDraws, 2> bus_draws_;  // programme's and preview's, kept likewise
  std::vector<const std::uint8_t*> mv_memory_;
  std::vector<std::shared_ptr<gpu::CpuTexels>> mv_texels_;  // mv_memory_ as texels, kept
  std::vector<std::uint64_t> mv_watched_until_;
  std::uint64_t cpu_multiviews_drawn_ = 0;
  std::array<float, 2> bus_cell_{0.0f, 0.0f};  // largest_bus_cell, kept with multiviews_
  // The tick's preview picture: its bus slot, or its source read in place.
  compose::Picture preview_;
  bool preview_drawn_ = true;
  // The same for the programme.
  compose::Picture program_;
  bool program_drawn_ = true;
  // The buses drawn by the CPU: two pictures each, one a tick; the texture of this tick's until
  // it is uploaded (0 once it is, or when the GPU drew the bus).
  static constexpr std::size_t kProgramBus = 0, kPreviewBus = 1;
  struct CpuBus {
    std::array<std::vector<std::uint8_t>, 2> pixels;
    std::array<std::shared_ptr<gpu::CpuTexels>, 2> texels;
    const std::uint8_t* memory = nullptr;
    unsigned texture = 0;
    // This tick's pass, made by draw_bus and drawn by draw_cpu_buses, and its transition's
    // sides drawn into scenes of its own.
    compose::CpuBus pass;
    std::array<std::vector<std::uint8_t>, 2> scenes;
    bool drawing = false;
    bool readers_take_it = false;  // the bus's readers take this picture
    unsigned target = 0;           // the texture of this tick's slot
  };
  std::array<CpuBus, 2> cpu_buses_;
  std::vector<LazyKeyed> lazy_keyed_;  // this tick's keyed inputs, keyed on the GPU when sampled
  // keyed_texels's memory, by the place of its input in lazy_keyed_.
  std::vector<std::pair<std::vector<std::byte>, std::shared_ptr<gpu::CpuTexels>>> keyed_memory_;
  // The sides of a transition the CPU draws into a composite or sub-mix, and its passes.
  std::array<std::vector<std::uint8_t>, 2> scenes_;
  compose::CpuBus cpu_bus_;
  std::array<std::shared_ptr<gpu::CpuTexels>, 8> staged_texels_;  // bus_texels's, reused
  std::size_t staged_next_ = 0;
  std::uint64_t converted_full_ = 0;  // input frames converted at their own size
  std::uint64_t cpu_buses_drawn_ = 0;
  std::uint64_t staged_by_gone_ = 0;  // frames staged by the stages of removed or replaced sources
  std::uint64_t built_on_cpu_ = 0;
  std::uint64_t program_watched_until_ = 0;
  // A watched bus is drawn for 60 ticks (about a second) after the last look at it.
  static constexpr std::uint64_t kWatchTicks = 60;
  // How many ticks an input's first frame waits for its producer to stage one.
  static constexpr unsigned kFirstFrameWaits = 4;
  std::uint64_t preview_watched_until_ = 0;

  // Parts of the tick whose failures are caught and logged (the sources' are per input).
  render::Stage tick_stage_{"tick"};
  render::Stage request_stage_{"requests"};
  render::Stage switcher_stage_{"switcher"};
  render::Stage audio_stage_{"audio levels"};
  render::Stage compose_stage_{"composition"};
  render::Stage status_stage_{"input status"};
  render::Stage publish_stage_{"statistics"};

  render::StingerWait stinger_wait_;
  // The frame of the last tick that advanced the switcher: the next advances by every frame since.
  std::optional<std::uint64_t> last_switcher_frame_;
  render::StingerRecue stinger_recue_;
  std::unordered_set<std::uint64_t> on_air_;
  std::optional<std::uint64_t> program_bus_;         // the input on the programme bus, last tick
  std::unordered_set<std::uint64_t> program_shown_;  // this tick's, from find_shown()

  // The tick's plan and what it was made of (capacities kept).
  render::TickPlan plan_;
  std::vector<render::PlanInput> plan_inputs_;
  std::vector<render::PlanCapture> plan_captures_;
  std::vector<std::uint64_t> plan_capture_ids_;
  std::vector<std::uint64_t> mv_ids_, celled_;
  std::optional<std::vector<std::uint64_t>> celled_for_;  // the inputs celled_ was found for
  std::vector<common::SwitcherState> mix_states_;
  bool bars_ = false;  // the tick draws the Bars picture
  // Where the CPU draws the Bars: its pictures, one a tick of two, and this tick's texture while
  // it waits to be filled.
  std::array<std::vector<std::uint8_t>, 2> bars_memory_;
  std::array<bool, 2> bars_whole_{};           // the whole picture is in that memory
  std::array<std::uint32_t, 2> bars_frame_{};  // the frame that memory holds
  std::array<std::shared_ptr<gpu::CpuTexels>, 2> bars_texels_;
  unsigned bars_pending_ = 0;
  const std::uint8_t* bars_pixels_ = nullptr;
  std::vector<compose::SourceMap::CellUse> cells_;  // the inputs multiview cells drew, how large
  std::array<Duration, 4> recent_ticks_{};          // how long the last ticks took, wake to end
  render::TickRests rests_;                         // how long they went on after each stage
  render::NextPicks next_pick_;  // the next ticks' picks as last told the producers
  Duration behind_{};            // how far past a frame's due time the loop may end its tick
  render::StagingAhead staging_;
  Duration converting_{};               // of the last tick, on frames it converted itself
  std::uint64_t skipped_before_ = 0;    // frames skipped after the last tick
  bool woke_late_before_ = false;       // the last tick woke half a period late
  std::uint64_t converted_behind_ = 0;  // frames converted within ticks counted as behind
  render::StageClock stages_;

  TimingStats late_;
  TimingStats cpu_;
  TimingStats render_cpu_;
  std::uint64_t late_worst_us_ = 0;
  std::uint64_t rendered_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_published_ = 0;  // `dropped_` at the last publication
};

}  // namespace

void render_thread_main(RenderState state,
                        std::function<void(std::expected<RenderSetup, std::string>)> ready) {
  platform::raise_thread_priority();
  // The loop holds three 8 KiB histograms and its GPU side: keep it off the thread's stack.
  auto loop = std::make_unique<RenderLoop>(std::move(state));
  auto setup = loop->set_up();
  const bool ok = setup.has_value();
  if (ok) loop->rehearse();
  ready(std::move(setup));
  if (ok) loop->run();
}

}  // namespace qv::engine
