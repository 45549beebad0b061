// The qv-render thread: one tick per frame of the house grid, in stages. Intake: the requests
// and every input's due frame (render::Conversion). The switcher (render::Switching). The plan
// (render::plan_tick) and the conversions it asks for. The composition (render::Composition),
// drawn by the one render::Composer set-up picked. The captures, packed by the composer. The
// publication of the buses and the delivery of the finished readbacks. Then the loop paces itself
// to the next due time (skipping whole frames when it fell behind) and derives every input's
// status. Nothing in a tick waits for the GPU, a consumer or a source.
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
#include "render/composition.hpp"
#include "render/conversion.hpp"
#include "render/loop_parts.hpp"
#include "render/picks.hpp"
#include "render/switching.hpp"
#include "render/tick_plan.hpp"

namespace qv::engine {

namespace {

using common::MediaTime;

// The GPU side of the loop, made at set-up on the render thread.
struct Gpu {
  std::unique_ptr<gpu::GlWorkers> workers;  // first: outlives the converter that uses it
  std::unique_ptr<gpu::TexturePrep> prep;   // the same
  gpu::Converter converter;
  gpu::BusTexture program;
  gpu::BusTexture preview;
};

// Only 8-bit consumers read the buses (captures, multiview cells, monitors): drawn in linear
// light and stored encoded, a bus packs as a copy of its bytes.
constexpr auto kBusFormat = gpu::TargetFormat::Srgb8;

// Pictures, textures and staging rings let go are tens of megabytes freed among allocations that
// stay, which the allocator would otherwise keep: a while after, its free pages go back.
constexpr std::uint64_t kGiveBackTicks = 50;
void give_back_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

using render::call_source;
using render::CaptureRecord;
using render::stage_of;
using render::unpublish_picture;

class RenderLoop {
 public:
  explicit RenderLoop(RenderState s) : s_(std::move(s)) {}

  std::expected<RenderSetup, std::string> set_up() {
    RenderSetup setup;
    conversion_.emplace(nullptr, std::nullopt, false);
    composition_.emplace(render::Composition::Loop{
        view_, composer_, switching_, runtimes_, plan_, multiviews_, s_.shared, s_.audio, s_.gpu,
        frames_of_, [this](render::StageClock::Stage stage) {
          stages_.mark(stage);
          picks_.after(stage, tick_, stages_, runtimes_);
        }});
    if (!s_.gpu) return setup;
    if (auto r = s_.gpu->make_current(); !r) return std::unexpected(r.error());
    // A software rasteriser's threads draw the loop's passes; the driver started them at the
    // priority of the thread that opened the display, below the loop that waits on them.
    if (const auto moved = platform::share_thread_priority("llvmpipe-"); moved > 0)
      logger()->info("software rasteriser threads at the render loop's priority threads={}", moved);
    const auto& f = s_.config.format;
    width_ = f.width;
    height_ = f.height;
    composition_->set_size(width_, height_);
    auto pattern = gpu::TestPattern::create(gpu::sweep_frames(s_.grid.rate.num, s_.grid.rate.den));
    if (!pattern) return fail(pattern.error());
    const auto path = gpu::conversion_path(*s_.gpu);
    // Where the CPU converts, it also uploads and packs: on helper threads.
    auto workers = path == gpu::ConversionPath::Cpu
                       ? gpu::GlWorkers::start(*s_.gpu, render::helper_threads())
                       : nullptr;
    auto converter = gpu::Converter::create(path, workers.get());
    if (!converter) return fail(converter.error());
    // Where the CPU converts, the full-size pictures a new capture needs are made off the loop.
    auto prep = workers ? gpu::TexturePrep::start(*s_.gpu) : nullptr;
    converter->set_prep(prep.get());
    logger()->info("input conversion path={} helper_threads={}",
                   path == gpu::ConversionPath::Cpu ? "cpu" : "gpu",
                   workers ? workers->threads() : 0);
    auto compositor = gpu::Compositor::create(width_, height_);
    if (!compositor) return fail(compositor.error());
    auto pack = gpu::PackPipeline::create();
    if (!pack) return fail(pack.error());
    gpu_.emplace(Gpu{std::move(workers), std::move(prep), std::move(*converter),
                     gpu::BusTexture::create(*s_.gpu, "program", width_, height_, kBusFormat),
                     gpu::BusTexture::create(*s_.gpu, "preview", width_, height_, kBusFormat)});
    view_ = {width_,     height_,          0,
             0,          &plan_,           &runtimes_,
             &captures_, &gpu_->converter, &composition_->buses()};
    render::ComposerParts parts{std::move(*compositor),
                                gpu::Compositor::start_fonts(s_.shared->workers),
                                std::move(*pattern), std::move(*pack)};
    // The one choice of backend: where the CPU converts, its helpers draw and pack too.
    composer_ = gpu_->workers ? render::cpu_composer(view_, *gpu_->workers, std::move(parts))
                              : render::gl_composer(view_, std::move(parts));
    in_memory_ = composer_->in_memory();
    if (in_memory_)
      s_.shared->house_for_stages.store(std::uint64_t{width_} << 32 | height_,
                                        std::memory_order_relaxed);
    conversion_.emplace(&gpu_->converter, *s_.gpu, in_memory_, std::pair{width_, height_},
                        s_.shared->workers);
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
    if (composer_) composer_->rehearse_packs(*s_.gpu);
    // Its stage times are no ticks' the loop will report.
    stages_.reset();
  }

  void run() {
    const auto& grid = s_.grid;
    const auto behind = render::behind_limit(grid.rate, s_.config.behind_threshold);
    picks_.set_behind(behind);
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
      picks_.record(rendered_, took, stages_);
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
  struct PreparingCapture;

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
      picks_.after(SC::Intake, n, stages_, runtimes_);
      compose_stage_.run([&] { composition_->draw(n, bars_, gpu_->program, gpu_->preview); });
      composition_->publish();
      pack_captures(n, tick_time);
      stages_.mark(SC::Captures);
      picks_.after(SC::Captures, n, stages_, runtimes_);
      publish_tick(n);
    }
    conversion_->end_tick(n);
    stages_.mark(SC::Publish);
  }

  void take_requests() {
    std::vector<RenderMsg> msgs;
    s_.requests.drain(msgs);
    for (auto& m : msgs) request_stage_.run([&] { std::visit([this](auto& v) { handle(v); }, m); });
    if (gpu_ && gpu_->prep) attach_prepared(tick_);
    if (gpu_) grow_multiview_buses();
  }

  // Each input's due frame. Its producer hears of the next pick as soon as this tick has taken
  // its frame: what it sends from then on is for the next tick.
  void take_frames(std::uint64_t n, MediaTime tick_time) {
    picks_.start(n, rendered_, stages_);
    for (auto& rt : runtimes_) {
      if (gpu_ && rt->shared->take_picture_read()) {
        // A reader from now on: the picture it may already hold goes into its texture too.
        if (auto* p = rt->picture(); p != nullptr && n >= rt->picture_read_until)
          gpu_->converter.fill(*p);
        rt->picture_read_until = n + render::kWatchTicks;
      }
      call_source(*rt, "frame", [&] { conversion_->take(*rt, n, tick_time); });
      if (gpu_) picks_.tell(*rt);
    }
    if (gpu_) conversion_->publish(tick_);
  }

  // The plan of the tick, and the frames converted by it.
  void plan_and_convert(std::uint64_t n) {
    // Before the plan: a bus watched from now on is drawn from full pictures.
    auto& watched = composition_->buses().watched_until;
    if (gpu_->program.take_watched()) watched[0] = n + render::kWatchTicks;
    if (gpu_->preview.take_watched()) watched[1] = n + render::kWatchTicks;
    make_plan(n);
    const auto converting = std::chrono::steady_clock::now();
    conversion_->set_late_staging(staging_.on() && skipped_before_ == 0);
    conversion_->by_plan(runtimes_, plan_, n);
    converting_ = std::chrono::steady_clock::now() - converting;
    // Targets made off the loop for inputs and not taken go a while after the last ask.
    if (conversion_->targets_asked_at() == n) spares_until_ = n + kSparesKeptTicks;
    conversion_->publish(tick_);
    give_back_released(n);
  }

  // Off the loop, once the textures let go have been deleted, and at most once a give-back's
  // while however many inputs let theirs go.
  void give_back_released(std::uint64_t n) {
    if (conversion_->released() == released_seen_ || n < give_back_at_) return;
    released_seen_ = conversion_->released();
    give_back_at_ = n + kGiveBackTicks;
    const auto wait = s_.grid.rate.frame_duration() * kGiveBackTicks;
    (void)s_.shared->workers.after(wait, "give back memory", [] { give_back_freed_memory(); });
  }

  // The buses and multiviews drawn this tick go out; the finished captures are delivered; the
  // producers stage the next tick's frames as this tick's plan has them.
  void publish_tick(std::uint64_t n) {
    const auto& drawn = composition_->buses().drawn;
    if (drawn[0]) gpu_->program.publish(n);
    if (drawn[1]) gpu_->preview.publish(n);
    for (std::size_t i = 0; i < composition_->multiviews_drawn(); ++i)
      composition_->multiview_buses()[i].publish(n);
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
        const bool house = p != nullptr && p->house_scaled;
        stage->set_house(house ? width_ : 0, house ? height_ : 0);
      }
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
    if (celled_for_ != mv_ids_) {
      render::celled_inputs(multiviews_, mv_ids_, celled_);
      celled_for_ = mv_ids_;
    }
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
      in.in_memory = composition_->layered_in_memory(in.id);
      // How large the cells drew it last tick (they have not drawn this tick's yet), or the box
      // its first picture will fit in. A keyed input is keyed at its own size.
      for (const auto& c : composition_->cells())
        if (c.id == in.id && !in.keyed) {
          in.cell_width = c.width;
          in.cell_height = c.height;
        }
      plan_inputs_.push_back(in);
    }
    composition_->plan_inputs(plan_inputs_);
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
                                  n < composition_->buses().watched_until[0],
                                  n < composition_->buses().watched_until[1]};
    render::plan_tick(facts, plan_);
    if (!preparing_.empty()) prepare_captures(n, facts);
  }

  // A new capture whose first frames would need pictures in full that no input has yet waits,
  // answered only once they are made: their textures on the preparation thread, then a few ticks
  // with the inputs treated as the capture will have them, so that their producers stage frames
  // in full. It is then served from the next tick on, as any capture; the ticks before never
  // make those pictures themselves. One that needs none is taken at once.
  void prepare_captures(std::uint64_t n, const render::PlanFacts& facts) {
    what_if_captures_.assign(plan_captures_.begin(), plan_captures_.end());
    for (const auto& p : preparing_)
      what_if_captures_.push_back({p.msg.link->cell.get(), p.msg.request.width,
                                   p.msg.request.height, p.msg.request.format, true});
    render::PlanFacts with = facts;
    with.captures = what_if_captures_;
    render::plan_tick(with, what_if_);
    for (auto it = preparing_.begin(); it != preparing_.end();) {
      auto& p = *it;
      if (p.ask == 0) {
        unsigned count = 0;
        for (const auto& rt : runtimes_) {
          const auto* now = plan_.input(rt->shared->id());
          const auto* then = what_if_.input(rt->shared->id());
          if (then == nullptr || then->use == render::TickPlan::Input::Use::None ||
              then->factor != 1)
            continue;
          const auto* frame = rt->pending ? &*rt->pending : rt->frame ? &*rt->frame : nullptr;
          if (frame == nullptr) continue;
          const auto w = static_cast<std::uint32_t>(frame->width);
          const auto h = static_cast<std::uint32_t>(frame->height);
          unsigned lacking = render::lacking_targets(*rt, 1, w, h);
          if (lacking == 0 && now != nullptr && now->factor == 1) continue;
          // One more than its slots: a slot a reader still holds is set aside for a fresh one,
          // which takes it (and then the textures its readers give back).
          if (std::none_of(rt->spares->begin(), rt->spares->end(), [&](const auto& t) {
                return t.target.width == w && t.target.height == h;
              }))
            ++lacking;
          if (lacking > 0) {
            gpu_->prep->ask(GL_RGBA16F, w, h, lacking);
            count += lacking;
          }
          // Asked for the input: its conversion does not ask for the same ones again while the
          // capture's warm-up stages it in full (a second set, 50 MB at 1080p, never taken).
          rt->targets_asked = {w, h};
          p.inputs.push_back(rt->shared->id());
        }
        if (p.inputs.empty()) {
          // Served once its readback is made.
          p.ask = p.readback_ask;
          p.at_once = true;
        } else {
          p.ask = gpu_->prep->ask(GL_RGBA16F, 1, 1, 0);
          logger()->debug("capture waits for its pictures in full id={} inputs={} textures={}",
                          p.msg.id, p.inputs.size(), count);
        }
      }
      if (p.at_once) {
        if (gpu_->prep->made(p.ask)) {
          attach_capture(p.msg, n, readback_of(p));
          it = preparing_.erase(it);
        } else {
          ++it;
        }
        continue;
      }
      if (p.warm_from == 0 && gpu_->prep->made(p.ask)) p.warm_from = n;
      if (p.warm_from != 0) {
        // Its inputs as the capture will have them: staged in full from the first tick (whose
        // frame was staged before), then converted so too.
        for (auto& in : plan_.inputs)
          if (std::find(p.inputs.begin(), p.inputs.end(), in.id) != p.inputs.end())
            if (const auto* then = what_if_.input(in.id)) {
              if (n == p.warm_from)
                in.stage_factor = then->stage_factor;
              else
                in = *then;
            }
      }
      ++it;
    }
  }

  // The capture's pack target and read buffers, made here: the driver clears them as it makes
  // them.
  std::expected<gpu::Readback, std::string> make_readback(const render_msg::AddCapture& m) {
    return gpu::Readback::create(*s_.gpu, m.request.width, m.request.height, m.request.format);
  }

  // Render thread, once the preparation thread has made the capture's set: its readback, of
  // that set (its framebuffer attached and its buffers mapped here, which takes no page).
  std::expected<gpu::Readback, std::string> readback_of(PreparingCapture& p) {
    const auto& r = p.msg.request;
    if (auto set = gpu_->prep->take_set(p.readback_ask))
      return gpu::Readback::of(*s_.gpu, r.width, r.height, r.format, std::move(set->texture),
                               std::move(set->buffers));
    // The thread could not make it.
    return make_readback(p.msg);
  }

  // The capture served from the tick after `n` with its readback `rb`, and its caller answered;
  // refused with the error when there is none.
  void attach_capture(render_msg::AddCapture& m, std::uint64_t n,
                      std::expected<gpu::Readback, std::string> rb) {
    if (!rb) {
      m.reply.answer(std::unexpected(rb.error()));
      return;
    }
    captures_.emplace_back(m.id, m.request, std::move(m.link), std::move(*rb), n + 1);
    m.reply.answer({});
  }

  // Captures whose inputs have been staged in full for a few ticks are taken.
  void attach_prepared(std::uint64_t n) {
    for (auto it = preparing_.begin(); it != preparing_.end();) {
      // Its readback was asked before its textures: made by now.
      if (it->warm_from != 0 && n >= it->warm_from + kWarmTicks &&
          gpu_->prep->made(it->readback_ask)) {
        attach_capture(it->msg, n, readback_of(*it));
        spares_until_ = n + kSparesKeptTicks;
        it = preparing_.erase(it);
      } else {
        ++it;
      }
    }
    // Textures made for them and never taken go.
    if (spares_until_ != 0 && n >= spares_until_ && preparing_.empty()) {
      gpu_->prep->drop_unused();
      spares_until_ = 0;
    }
  }

  // ---- captures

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
      composer_->pack(c, composition_->capture_source(cell), plan, cell, due);
    });
    composer_->end_packs();
  }

  void deliver_captures() {
    composer_->end_finished_packs();
    for_each_capture([&](CaptureRecord& c) {
      collected_.clear();
      c.readback.collect(collected_);
      for (auto& f : collected_) c.link->offer(CaptureFrame(c.request, std::move(f)));
      collected_.clear();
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
      st.multiviews_composed_on_cpu = drawn.multiviews_composed;
      st.multiview_pixels_on_cpu = drawn.multiview_pixels;
      st.scaled_pixels_on_cpu = drawn.scaled_pixels;
      st.built_on_cpu = drawn.built;
      if (gpu_) st.frames_converted_in_tick = gpu_->converter.converted_here();
      if (gpu_) st.frames_converted_slot_lost = gpu_->converter.slot_lost_here();
      if (gpu_) st.textures_made_in_tick = gpu_->converter.targets_made_here();
      st.frames_converted_behind = converted_behind_;
      st.frames_converted_full = conversion_->converted_full();
      std::uint64_t staged = 0, held = 0, scaled = 0;
      for (const auto& rt : runtimes_)
        if (const auto* stage = stage_of(*rt)) {
          staged += stage->staged();
          held += stage->slots_held();
          scaled += stage->scaled();
        }
      st.frames_scaled_to_house = scaled_by_gone_ + scaled;
      st.staging_slots_held = held;
      st.frames_staged = staged_by_gone_ + staged + conversion_->staged_late();
      st.frames_staged_late = conversion_->staged_late();
      st.uptime = std::chrono::duration<double>(common::time::since(s_.grid.epoch)).count();
      timing_logger()->debug(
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
    if (s_.shared->multiviews.refresh(multiviews_, multiviews_seen_)) {
      celled_for_.reset();
      if (in_memory_) bus_cell_ = render::largest_bus_cell(multiviews_, width_, height_);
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
  void handle(render_msg::AddComposite& m) { composition_->add(std::move(m.input)); }
  void handle(render_msg::AddSubMix& m) { composition_->add(std::move(m.input)); }
  void handle(render_msg::RemoveInput& m) {
    wait_packs();  // they may read its pictures
    composition_->remove(m.id);
    if (composer_) composer_->forget(m.id);
    auto it = find(m.id);
    if (it == runtimes_.end()) return;
    if (const auto* stage = stage_of(**it)) {
      staged_by_gone_ += stage->staged();
      scaled_by_gone_ += stage->scaled();
    }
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
    if (const auto* stage = stage_of(rt)) {
      staged_by_gone_ += stage->staged();
      scaled_by_gone_ += stage->scaled();
    }
    auto old = std::move(rt.source);
    rt.source = std::move(m.source);
    rt.picker = common::FramePicker{};
    rt.picker.delay = s_.grid.rate.frame_duration();
    rt.picker.queue = std::move(m.queue);
    rt.stall_after = std::chrono::milliseconds(500);
    rt.pictures = {};
    rt.targets_asked = {};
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
    if (gpu_->prep) {
      // Its pack target and read buffers made off the loop, which never waits for them: the
      // capture is served once they are there (and its inputs' pictures in full, when it needs
      // them).
      const auto& r = m.request;
      auto st = gpu::Readback::storage(r.width, r.height, r.format);
      if (!st) {
        m.reply.answer(std::unexpected(st.error()));
        return;
      }
      const auto ask = gpu_->prep->ask_set(GL_RGBA8, st->extent.width, st->extent.height, st->bytes,
                                           gpu::Readback::kSlots, st->flags, "capture:staging");
      preparing_.push_back(PreparingCapture{std::move(m), 0, {}, 0, ask, false});
      return;
    }
    attach_capture(m, tick_, make_readback(m));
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
    logger()->info("engine stopped rendered={} dropped={} textures_made_in_tick={}", rendered_,
                   dropped_, gpu_ ? gpu_->converter.targets_made_here() : 0);
    for (auto& rt : runtimes_) unpublish_picture(*rt->shared);
    composition_->clear();
    runtimes_.clear();
    captures_.clear();
    // Answered that the engine has stopped; their sets, made or being made, go with the
    // preparation thread.
    preparing_.clear();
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

  std::vector<std::unique_ptr<InputRuntime>> runtimes_;
  std::vector<CaptureRecord> captures_;
  // Captures waiting for their pictures in full (prepare_captures).
  struct PreparingCapture {
    render_msg::AddCapture msg;
    std::uint64_t ask = 0;              // the preparation thread's, once asked
    std::vector<std::uint64_t> inputs;  // those it will have in full
    std::uint64_t warm_from = 0;        // the tick its textures were there by
    std::uint64_t readback_ask = 0;     // the preparation thread's, for its readback's set
    bool at_once = false;               // needs no pictures in full: served once that is made
  };
  // Ticks the inputs are staged in full before the capture is served: the producers' next frame.
  static constexpr std::uint64_t kWarmTicks = 3;
  // Textures made for a capture are kept this long for its inputs' slots.
  static constexpr std::uint64_t kSparesKeptTicks = 100;
  std::vector<PreparingCapture> preparing_;
  std::uint64_t spares_until_ = 0;
  render::TickPlan what_if_;
  std::vector<render::PlanCapture> what_if_captures_;
  std::vector<gpu::ReadbackFrame> collected_;  // a capture's finished frames, room kept
  std::optional<render::Conversion> conversion_;

  // The switcher's part of the tick and its copies of what the tick draws by.
  render::Switching switching_;
  const render::Switching::FramesOf frames_of_ = [this](std::uint64_t id) {
    return frames_taken(id);
  };
  std::vector<common::Multiview> multiviews_;
  std::uint64_t multiviews_seen_ = never_seen;  // the version multiviews_ was taken at
  std::array<float, 2> bus_cell_{0.0f, 0.0f};   // render::largest_bus_cell, kept with multiviews_
  // The compositor, and what it reads of the loop (kept current by the tick).
  std::unique_ptr<render::Composer> composer_;
  render::LoopView view_;
  // The composer draws and packs from memory: the plan reduces pictures and packs frames by it.
  bool in_memory_ = false;
  std::optional<render::Composition> composition_;
  std::uint64_t staged_by_gone_ = 0;  // frames staged by the stages of removed or replaced sources
  std::uint64_t scaled_by_gone_ = 0;  // and scaled to the house by them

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
  bool bars_ = false;             // the tick draws the Bars picture
  render::Picks picks_{s_.grid};  // what the producers are told of the next picks
  render::StagingAhead staging_;
  Duration converting_{};               // of the last tick, on frames it converted itself
  std::uint64_t released_seen_ = 0;     // conversion_->released() when memory was last given back
  std::uint64_t give_back_at_ = 0;      // the first tick that may give it back again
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
