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
#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/cpu_pack.hpp"
#include "gpu/cpu/staging.hpp"
#include "gpu/gl/convert.hpp"
#include "gpu/gl/gl_workers.hpp"
#include "qv/common/time.hpp"
#include "qv/platform/process.hpp"
#include "render/composer.hpp"
#include "render/conversion.hpp"
#include "render/gl_composer.hpp"
#include "render/loop_parts.hpp"
#include "render/switching.hpp"
#include "render/tick_plan.hpp"

namespace qv::engine {

namespace {

using common::MediaTime;
namespace bs = common::bus_source;
namespace tk = common::transition_kind;
namespace os = common::output_source;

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
  bool on_cpu = false;      // the newest drawn in memory

  const gpu::RenderTarget* current() const { return newest ? ring[*newest].get() : nullptr; }
};

// The GPU side of the loop, made at set-up on the render thread.
struct Gpu {
  std::unique_ptr<gpu::GlWorkers> workers;  // first: outlives the converter that uses it
  gpu::Converter converter;
  gpu::BusTexture program;
  gpu::BusTexture preview;
};

// Only 8-bit consumers read the buses (captures, multiview cells, monitors): drawn in linear
// light and stored encoded, a bus packs as a copy of its bytes.
constexpr auto kBusFormat = gpu::TargetFormat::Srgb8;

using render::call_source;
using render::CaptureRecord;
using render::input_picture;
using render::picture_of;
using render::stage_of;

class RenderLoop {
 public:
  explicit RenderLoop(RenderState s) : s_(std::move(s)) {}

  std::expected<RenderSetup, std::string> set_up() {
    RenderSetup setup;
    conversion_.emplace(nullptr, std::nullopt, false);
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
    gpu_.emplace(Gpu{std::move(workers), std::move(*converter),
                     gpu::BusTexture::create(*s_.gpu, "program", width_, height_, kBusFormat),
                     gpu::BusTexture::create(*s_.gpu, "preview", width_, height_, kBusFormat)});
    view_ = {width_,           height_,       0, 0, &plan_, &runtimes_, &captures_,
             &gpu_->converter, &bus_pictures_};
    render::ComposerParts parts{std::move(*compositor),
                                gpu::Compositor::start_fonts(s_.shared->workers),
                                std::move(*pattern), std::move(*pack)};
    // The one choice of backend: where the CPU converts, its helpers draw and pack too.
    composer_ = gpu_->workers ? render::cpu_composer(view_, *gpu_->workers, std::move(parts))
                              : render::gl_composer(view_, std::move(parts));
    in_memory_ = composer_->in_memory();
    conversion_.emplace(&gpu_->converter, *s_.gpu, in_memory_);
    setup.program = gpu_->program;
    setup.preview = gpu_->preview;
    plan_inputs_.reserve(64);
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
    wait_packs();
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

  // The packs in flight have finished: what they read may change.
  void wait_packs() {
    if (composer_) composer_->wait_packs();
  }

  // ---- one tick

  // Intake, the switcher, the plan, the composition, the captures, the publication.
  void tick(std::uint64_t n, MediaTime tick_time) {
    using SC = render::StageClock;
    stages_.start();
    tick_ = n;
    view_.frame = n;
    view_.rendered = rendered_;
    if (composer_) composer_->begin_tick();
    take_requests();
    take_frames(n, tick_time);
    stages_.mark(SC::Intake);
    switcher_stage_.run([&] {
      switching_.tick(n, s_.shared, s_.audio.get(), runtimes_, frames_of_, audio_stage_);
    });
    stages_.mark(SC::Switcher);
    if (gpu_) {
      plan_and_convert(n);
      // The frames' conversions count with their intake.
      stages_.mark(SC::Intake);
      tell_producers_after(SC::Intake);
      cells_.clear();
      compose_stage_.run([&] { compose(n); });
      publish_built();
      pack_captures(n, tick_time);
      stages_.mark(SC::Captures);
      tell_producers_after(SC::Captures);
      publish_tick(n);
    }
    conversion_->end_tick(n);
    stages_.mark(SC::Publish);
  }

  void take_requests() {
    std::vector<RenderMsg> msgs;
    s_.requests.drain(msgs);
    for (auto& m : msgs) request_stage_.run([&] { std::visit([this](auto& v) { handle(v); }, m); });
    if (gpu_) grow_multiview_buses();
  }

  // Each input's due frame. Its producer hears of the next pick as soon as this tick has taken
  // its frame: what it sends from then on is for the next tick.
  void take_frames(std::uint64_t n, MediaTime tick_time) {
    next_pick_ = predicted_pick(n);
    for (auto& rt : runtimes_) {
      if (gpu_ && rt->shared->take_picture_read()) {
        // A reader from now on: the picture it may already hold goes into its texture too.
        if (auto* p = rt->picture(); p != nullptr && n >= rt->picture_read_until)
          gpu_->converter.fill(*p);
        rt->picture_read_until = n + render::kWatchTicks;
      }
      call_source(*rt, "frame", [&] { conversion_->take(*rt, n, tick_time); });
      if (gpu_) tell_producer(*rt, next_pick_);
    }
    if (gpu_) conversion_->publish(tick_);
  }

  // The plan of the tick, and the frames converted by it.
  void plan_and_convert(std::uint64_t n) {
    // Before the plan: a bus watched from now on is drawn from full pictures.
    auto& watched = bus_pictures_.watched_until;
    if (gpu_->program.take_watched()) watched[0] = n + render::kWatchTicks;
    if (gpu_->preview.take_watched()) watched[1] = n + render::kWatchTicks;
    make_plan(n);
    const auto converting = std::chrono::steady_clock::now();
    conversion_->by_plan(runtimes_, plan_, n);
    converting_ = std::chrono::steady_clock::now() - converting;
    conversion_->publish(tick_);
  }

  // The buses and multiviews drawn this tick go out; the finished captures are delivered; the
  // producers stage the next tick's frames as this tick's plan has them.
  void publish_tick(std::uint64_t n) {
    if (bus_pictures_.drawn[0]) gpu_->program.publish(n);
    if (bus_pictures_.drawn[1]) gpu_->preview.publish(n);
    for (std::size_t i = 0; i < multiviews_drawn_; ++i) mv_buses_[i].publish(n);
    gpu_->converter.end_tick();
    deliver_captures();
    s_.gpu->collect();
    s_.gpu->check_device_lost();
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
    const bool cpu = in_memory_;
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
    mix_states_.resize(switching_.sub_mixes.size());
    for (std::size_t i = 0; i < switching_.sub_mixes.size(); ++i)
      mix_states_[i] = switching_.sub_mixes[i].state;
    bars_ = compose::needs_bars(switching_.snapshot, switching_.input_layers, switching_.composites,
                                mix_states_);
    const render::PlanFacts facts{switching_.snapshot,
                                  mix_states_,
                                  switching_.composites,
                                  switching_.input_layers,
                                  plan_inputs_,
                                  plan_captures_,
                                  width_,
                                  height_,
                                  cpu,
                                  bars_,
                                  bus_cell_,
                                  n < bus_pictures_.watched_until[0],
                                  n < bus_pictures_.watched_until[1]};
    render::plan_tick(facts, plan_);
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

  // ---- composition

  // The tick's pictures, each drawn by the composer the tick's plan names: the inputs' own (the
  // Bars, keys and layers), the composites and sub-mixes, the buses, the multiviews.
  void compose(std::uint64_t n) {
    composer_->begin_drawing(gpu::BusTexture::slot_for(n));
    map_ = compose::SourceMap{};
    map_.cells = &cells_;
    if (bars_) map_.bars = composer_->draw_bars();
    for (const auto& rt : runtimes_)
      if (const auto* p = rt->picture()) map_.inputs[rt->shared->id()] = input_picture(*p);
    std::unordered_map<std::uint64_t, InputRuntime*> finished_of;
    compose_keyed(finished_of);
    compose_layered(finished_of);
    // An input whose key and layers went shows its converted picture again.
    for (auto& rt : runtimes_)
      if (rt->composed && rt->picture() && !finished_of.contains(rt->shared->id()))
        finished_.push_back({rt.get(), nullptr, 0, 0});
    compose_composites(n);
    compose_sub_mixes();
    const bool clip_ready = switching_.clip_shown(frames_of_);
    const compose::ProgramInputs in{switching_.snapshot, map_, aspect_, switching_.composites,
                                    clip_ready};
    const auto in_place = compose_buses(n, in);
    stages_.mark(render::StageClock::Compose);
    tell_producers_after(render::StageClock::Compose);
    compose_multiviews(in_place);
    stages_.mark(render::StageClock::Multiview);
    tell_producers_after(render::StageClock::Multiview);
  }

  // Targets drawn anew every tick come in pairs, one a tick: the last tick's may still be packed.
  unsigned pair() const { return static_cast<unsigned>(rendered_ % 2); }

  void compose_keyed(std::unordered_map<std::uint64_t, InputRuntime*>& finished_of) {
    for (auto& rt : runtimes_) {
      if (!rt->picture()) continue;
      const auto& key = rt->tick_key;
      if (!key) {
        if (rt->keyed[0] || rt->keyed[1]) {
          composer_->wait_packs();
          rt->keyed = {};
        }
        continue;
      }
      const auto* p = rt->picture();
      const auto& src = p->picture();
      auto& keyed = rt->keyed[pair()];
      // One a reader of the published picture holds is never drawn into again.
      if (!keyed || keyed.use_count() > 1 || keyed->width != src.width ||
          keyed->height != src.height)
        keyed =
            composed_target(gpu::TargetFormat::Rgba16Float, src.width, src.height, "keyed input");
      finished_.push_back({rt.get(), keyed, p->width, p->height});
      finished_of[rt->shared->id()] = rt.get();
      composer_->key(*keyed, input_picture(*p), *key, tick_ < rt->picture_read_until);
      map_.inputs[rt->shared->id()] =
          compose::Picture{gpu::BindGroup::of(keyed->texture), p->width, p->height};
    }
  }

  // Inputs with layers: every lookup sees the pictures as they stood before this step.
  void compose_layered(std::unordered_map<std::uint64_t, InputRuntime*>& finished_of) {
    const auto unlayered = [&](const auto& e) {
      return !switching_.input_layers.contains(e.first);
    };
    if (std::any_of(layered_.begin(), layered_.end(), unlayered)) {
      composer_->wait_packs();
      for (const auto& [id, _] : layered_)
        if (!switching_.input_layers.contains(id)) composer_->forget(id);
      std::erase_if(layered_, unlayered);
    }
    compose::IdSet layered_ids;
    for (const auto& [id, _] : switching_.input_layers) layered_ids.insert(id);
    std::vector<std::pair<std::uint64_t, compose::Picture>> layered_pictures;
    for (const auto& [id, layers] : switching_.input_layers) {
      auto own = map_.inputs.find(id);
      if (own == map_.inputs.end()) continue;
      auto& l = layered_[id];
      auto& target = l.targets[pair()];
      // One a reader of the published picture holds is never drawn into again.
      if (!target || target.use_count() > 1)
        target = composed_target(composer_->kept_format(), width_, height_, "input with layers");
      const auto draws =
          compose::layered_input_draws(map_, id, own->second, layers, aspect_, layered_ids);
      auto picture = picture_of(*target);
      // Drawn in memory, the picture goes into its target at once: that is the one published.
      l.on_cpu = composer_->draw_layers(*target, draws, {id, pair()}, picture);
      layered_pictures.emplace_back(id, std::move(picture));
      if (auto rt = find(id); rt != runtimes_.end()) {
        // The layered picture is the one published, in place of the keyed one.
        std::erase_if(finished_, [&](const Finished& f) { return f.rt == rt->get(); });
        finished_.push_back({rt->get(), target, width_, height_});
        finished_of[id] = rt->get();
      }
    }
    for (auto& [id, p] : layered_pictures) map_.inputs[id] = std::move(p);
  }

  void compose_composites(std::uint64_t n) {
    compose::IdSet composite_ids;
    for (const auto& [id, _] : switching_.composites) composite_ids.insert(id);
    const auto cameras = s_.shared->cameras_at(n);
    std::vector<std::pair<std::uint64_t, compose::Picture>> built;
    static const std::vector<common::CompositeLayer> none;
    for (auto& t : composite_targets_) {
      const auto id = t.shared->id();
      auto layers = switching_.composites.find(id);
      std::optional<common::Camera> camera;
      if (auto c = cameras.find(id); c != cameras.end()) camera = c->second;
      const float aspect = static_cast<float>(t.width) / static_cast<float>(std::max(t.height, 1u));
      const auto draws = compose::composite_draws(
          map_, layers == switching_.composites.end() ? none : layers->second, aspect, camera,
          composite_ids);
      auto& target = next_target(t);
      auto picture = picture_of(target);
      t.on_cpu = composer_->draw_layers(target, draws, {id, *t.newest}, picture);
      built.emplace_back(id, std::move(picture));
    }
    for (auto& [id, p] : built) map_.inputs[id] = std::move(p);
  }

  void compose_sub_mixes() {
    std::unordered_map<std::uint64_t, float> centres;
    for (const auto& [id, v] : switching_.verticals) centres.emplace(id, v.x);
    std::vector<std::pair<std::uint64_t, compose::Picture>> built;
    for (auto& t : sub_mix_targets_) {
      const auto id = t.shared->id();
      auto mix = std::find_if(switching_.sub_mixes.begin(), switching_.sub_mixes.end(),
                              [id](const SubMix& m) { return m.id == id; });
      if (mix == switching_.sub_mixes.end()) continue;
      auto& target = next_target(t);
      const compose::SubMixInputs sub{mix->state, map_, width_, height_, switching_.sub_mix_ids,
                                      centres};
      auto picture = picture_of(target, true);
      t.on_cpu = composer_->draw_sub_mix(target, sub, {id, *t.newest}, picture);
      built.emplace_back(id, std::move(picture));
    }
    for (auto& [id, p] : built) map_.inputs[id] = std::move(p);
  }

  // The buses as the plan has them. A bus the plan reads in place is what its readers take; it is
  // drawn too only for whoever watches its texture (or, where the GPU packs, an NV12 capture of
  // it). The multiview need not wait for the bus to be drawn. Which buses were read in place.
  std::array<bool, 2> compose_buses(std::uint64_t n, const compose::ProgramInputs& in) {
    const auto slot = gpu::BusTexture::slot_for(n);
    const std::array<const compose::Picture*, 2> sources{
        plan_.program.in_place ? compose::program_in_place(in, width_, height_) : nullptr,
        plan_.preview.in_place ? compose::preview_in_place(in, width_, height_) : nullptr};
    const std::array<const gpu::BusTexture*, 2> buses{&gpu_->program, &gpu_->preview};
    const std::array<const render::TickPlan::Bus*, 2> plans{&plan_.program, &plan_.preview};
    for (std::size_t b = 0; b < 2; ++b) {
      const auto& target = buses[b]->slot(slot);
      bus_pictures_.picture[b] = sources[b] != nullptr ? *sources[b] : picture_of(target, true);
    }
    for (std::size_t b = 0; b < 2; ++b) {
      const bool readers_take_it = sources[b] == nullptr;
      bus_pictures_.drawn[b] = false;
      if (plans[b]->draw == render::TickPlan::Draw::None && !readers_take_it) continue;
      composer_->draw_bus(static_cast<render::Bus>(b), *plans[b], buses[b]->slot(slot), in,
                          readers_take_it);
    }
    composer_->finish_buses();
    return {sources[0] != nullptr, sources[1] != nullptr};
  }

  void compose_multiviews(const std::array<bool, 2>& in_place) {
    mv_buses_ = s_.shared->multiview_buses.get();
    s_.shared->inputs.read([&](const std::vector<InputPtr>& list) {
      mv_inputs_.resize(list.size());
      for (std::size_t i = 0; i < list.size(); ++i) {
        mv_inputs_[i].id = list[i]->id();
        mv_inputs_[i].name = list[i]->name();
      }
    });
    compose::MeterReadings meters;
    const bool want_meters = std::any_of(multiviews_.begin(), multiviews_.end(),
                                         [](const common::Multiview& m) { return m.meters; });
    if (want_meters && s_.audio) {
      const auto snap = s_.audio->frame_snapshot();
      for (const auto& [id, p] : snap.inputs) meters.inputs[id] = {p.first, p.second};
      meters.master = {snap.master.first, snap.master.second};
    }
    s_.shared->clocks.refresh(clocks_, seen_.clocks);
    const compose::MultiviewInputs mv_in{mv_inputs_,
                                         switching_.snapshot,
                                         map_,
                                         bus_pictures_[render::Bus::Program],
                                         bus_pictures_[render::Bus::Preview],
                                         want_meters ? &meters : nullptr,
                                         &clocks_,
                                         width_,
                                         height_,
                                         in_place[1],
                                         in_place[0]};
    multiviews_drawn_ = composer_->draw_multiviews(mv_buses_, multiviews_, mv_in);
  }

  // ---- captures

  // The texture name a capture packs.
  unsigned capture_source(const OutputSource& source, std::uint64_t n) {
    const auto slot = gpu::BusTexture::slot_for(n);
    const auto black = composer_->black();
    // Premultiplied and packed without its alpha: a picture read in place packs as over black.
    if (std::holds_alternative<os::Program>(source))
      return bus_pictures_[render::Bus::Program].group.texture;
    if (std::holds_alternative<os::Preview>(source))
      return bus_pictures_[render::Bus::Preview].group.texture;
    if (const auto* mv = std::get_if<os::Multiview>(&source)) {
      if (mv->number < multiviews_drawn_ && mv->number < mv_buses_.size())
        return mv_buses_[mv->number].slot(slot).texture.id();
      return black;
    }
    const auto id = std::get<os::Input>(source).input;
    for (auto& rt : runtimes_) {
      if (rt->shared->id() != id) continue;
      if (const auto& keyed = rt->keyed[pair()]) return keyed->texture.id();
      if (const auto* p = rt->picture()) return p->picture().texture.id();
      break;
    }
    for (const auto* list : {&composite_targets_, &sub_mix_targets_})
      for (const auto& t : *list)
        if (t.shared->id() == id) return t.current() ? t.current()->texture.id() : black;
    return black;
  }

  // Every capture served this tick packs its source as the plan has it.
  void pack_captures(std::uint64_t n, MediaTime due) {
    const auto gone = [](const CaptureRecord& c) {
      return !c.link->alive.load(std::memory_order_acquire);
    };
    if (std::any_of(captures_.begin(), captures_.end(), gone)) {
      composer_->wait_packs();  // their bytes go with the readbacks
      std::erase_if(captures_, gone);
    }
    for_each_capture([&](CaptureRecord& c) {
      if (n < c.first_tick) return;
      const auto cell = c.link->cell.get();
      // A capture added after the plan packs its texture.
      auto plan = render::TickPlan::Pack::Texture;
      for (std::size_t i = 0; i < plan_capture_ids_.size(); ++i)
        if (plan_capture_ids_[i] == c.id) plan = plan_.captures[i];
      composer_->pack(c, capture_source(cell, n), plan, cell, due);
    });
    composer_->end_packs();
  }

  void deliver_captures() {
    composer_->end_finished_packs();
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
        composer_->wait_packs();
        composer_->drop_packs(it->id);
        it = captures_.erase(it);
      }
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
      const auto drawn = composer_ ? composer_->counts() : render::ComposerCounts{};
      st.multiviews_on_cpu = drawn.multiviews;
      st.buses_on_cpu = drawn.buses;
      st.built_on_cpu = drawn.built;
      if (gpu_) st.frames_converted_in_tick = gpu_->converter.converted_here();
      st.frames_converted_behind = converted_behind_;
      st.frames_converted_full = conversion_->converted_full();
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
      if (in_memory_) bus_cell_ = largest_bus_cell();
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
    return composed_target(composer_->kept_format(), t.width, t.height,
                           mix ? "sub-mix" : "composite");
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
        picture = render::Conversion::published(rt, fence);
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
    wait_packs();  // they may read its pictures
    const auto same = [&](const BuiltTarget& t) {
      if (t.shared->id() != m.id) return false;
      unpublish_picture(*t.shared);
      return true;
    };
    std::erase_if(composite_targets_, same);
    std::erase_if(sub_mix_targets_, same);
    layered_.erase(m.id);
    if (composer_) composer_->forget(m.id);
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
    wait_packs();  // they may read its pictures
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
    render::stop_sources(*s_.shared, runtimes_);
    // The helpers' packs read pictures freed from here on.
    wait_packs();
    conversion_->clear();
    if (s_.gpu) glFinish();
    logger()->info("engine stopped rendered={} dropped={}", rendered_, dropped_);
    for (auto& rt : runtimes_) unpublish_picture(*rt->shared);
    for (const auto* list : {&composite_targets_, &sub_mix_targets_})
      for (const auto& t : *list) unpublish_picture(*t.shared);
    runtimes_.clear();
    composite_targets_.clear();
    sub_mix_targets_.clear();
    layered_.clear();
    captures_.clear();
    map_ = compose::SourceMap{};
    bus_pictures_ = {};
    mv_buses_.clear();
    composer_.reset();  // before the helpers and the converter it holds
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
  // The pictures of inputs with layers, one a tick of two (the last tick's may still be packed).
  struct Layered {
    std::array<std::shared_ptr<gpu::RenderTarget>, 2> targets;  // held by readers too
    bool on_cpu = false;                                        // the newest drawn in memory
  };
  std::unordered_map<std::uint64_t, Layered> layered_;
  std::vector<CaptureRecord> captures_;
  // The composites and sub-mixes drawn this tick, published once it is drawn.
  std::vector<BuiltTarget*> drawn_;
  std::optional<render::Conversion> conversion_;

  // The switcher's part of the tick and its copies of what the tick draws by.
  render::Switching switching_;
  const render::Switching::FramesOf frames_of_ = [this](std::uint64_t id) {
    return frames_taken(id);
  };
  std::vector<common::Multiview> multiviews_;
  std::vector<common::ClockItem> clocks_;
  // The versions of the shared values the copies above were taken at.
  struct Seen {
    std::uint64_t multiviews = never_seen;
    std::uint64_t clocks = never_seen;
  } seen_;
  compose::SourceMap map_;
  std::vector<gpu::BusTexture> mv_buses_;
  std::size_t multiviews_drawn_ = 0;
  std::vector<compose::MvInput> mv_inputs_;    // this tick's, kept for their memory
  std::array<float, 2> bus_cell_{0.0f, 0.0f};  // largest_bus_cell, kept with multiviews_
  // The compositor, and what it reads of the loop (kept current by the tick).
  std::unique_ptr<render::Composer> composer_;
  render::LoopView view_;
  // The composer draws and packs from memory: the plan reduces pictures and packs frames by it.
  bool in_memory_ = false;
  render::BusPictures bus_pictures_;
  std::uint64_t staged_by_gone_ = 0;  // frames staged by the stages of removed or replaced sources

  // Parts of the tick whose failures are caught and logged (the sources' are per input).
  render::Stage tick_stage_{"tick"};
  render::Stage request_stage_{"requests"};
  render::Stage switcher_stage_{"switcher"};
  render::Stage audio_stage_{"audio levels"};
  render::Stage compose_stage_{"composition"};
  render::Stage status_stage_{"input status"};
  render::Stage publish_stage_{"statistics"};

  // The tick's plan and what it was made of (capacities kept).
  render::TickPlan plan_;
  std::vector<render::PlanInput> plan_inputs_;
  std::vector<render::PlanCapture> plan_captures_;
  std::vector<std::uint64_t> plan_capture_ids_;
  std::vector<std::uint64_t> mv_ids_, celled_;
  std::optional<std::vector<std::uint64_t>> celled_for_;  // the inputs celled_ was found for
  std::vector<common::SwitcherState> mix_states_;
  bool bars_ = false;                               // the tick draws the Bars picture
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
