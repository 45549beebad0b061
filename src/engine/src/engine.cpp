/*
 * Starts and stops the engine, and turns client calls into changes of the shared state, requests
 * to the render thread and worker jobs. Engine::start builds EngineShared, starts the audio, hands
 * a RenderState to the render thread and waits for its set-up result before it returns. The views
 * then work through the same EngineInner: a command changes the switcher state under its lock, and
 * clip controls are sent with that lock released. Dropping the last EngineInner ends the render
 * thread first and the workers after it.
 */
#include "qv/engine/engine.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "engine_log.hpp"
#include "engine_shared.hpp"
#include "gpu/gl/convert.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/platform/thread.hpp"

namespace qv::engine {

namespace {
using common::Overloaded;
}  // namespace

struct EngineInner {
  std::optional<gpu::GpuContext> gpu;
  EngineConfig config;
  std::optional<gpu::BusTexture> program;
  std::optional<gpu::BusTexture> preview;
  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<AudioMixer> audio;
  common::FrameGrid grid;
  std::thread render_thread;
  std::shared_ptr<std::atomic<bool>> render_done = std::make_shared<std::atomic<bool>>(false);

  ~EngineInner() {
    // The render loop gives its inputs 3 s to stop; the workers get the same time from here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The order matters: the flag is cleared before the join that waits for the thread to end, and
    // the workers go last. The deadline was taken before the join, so time spent joining counts
    // against the workers' share.
    shared->running.store(false, std::memory_order_release);
    // The thread is not joinable when start failed before handing it over; join() would then
    // throw.
    if (render_thread.joinable()) render_thread.join();
    shared->workers.shutdown(deadline);
  }
};

bool EngineShared::run_on_render_thread(platform::ThreadBody job) const {
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  // The promise is moved into the message and no reference stays here: a request dropped unhandled
  // then destroys it, and get() throws broken_promise instead of waiting for ever. Called on the
  // render thread itself, this would wait for a job that only that thread can run.
  if (!send(render_msg::Run{std::move(job), std::move(done)})) return false;
  try {
    ran.get();
    return true;
  } catch (...) {
    return false;
  }
}

// Returns an owning pointer, so the input stays alive after the list's lock is released, even if
// it is removed meanwhile. Null for an unknown id.
InputPtr EngineShared::find_input(std::uint64_t id) const {
  return inputs.read([id](const std::vector<InputPtr>& list) -> InputPtr {
    for (const auto& in : list)
      if (in->id() == id) return in;
    return nullptr;
  });
}

bool EngineShared::is_composite(std::uint64_t id) const {
  return composites.read([id](const LayerLists& m) { return m.contains(id); });
}

bool EngineShared::is_sub_mix(std::uint64_t id) const {
  return sub_mixes.read([id](const std::vector<SubMix>& list) {
    return std::any_of(list.begin(), list.end(), [id](const SubMix& m) { return m.id == id; });
  });
}

std::unordered_map<std::uint64_t, common::Camera> EngineShared::cameras_at(
    std::uint64_t frame) const {
  // The moves are copied out first, so camera_moves is no longer locked while the cameras are
  // computed.
  const auto moves = camera_moves.get();
  std::unordered_map<std::uint64_t, common::Camera> out;
  for (const auto& [id, move] : moves) out.emplace(id, common::camera_at(move, frame));
  return out;
}

std::expected<Engine, std::string> Engine::start(std::optional<gpu::GpuContext> gpu,
                                                 EngineConfig config, AudioStarter audio_start) {
  auto shared = std::make_shared<EngineShared>();
  const auto format_text = config.format.to_string();
  const std::string adapter = gpu ? gpu->adapter_name() : std::string("none");
  shared->stats.with([&](EngineStats& st) {
    st.format = format_text;
    st.adapter = adapter;
  });

  auto [tx, rx] = RenderChannel::make();

  const auto rate = config.format.frame_rate();
  shared->grid = common::FrameGrid::aligned_epoch(rate.num, rate.den);
  const auto period = rate.frame_duration();

  std::shared_ptr<AudioMixer> audio;
  if (audio_start) {
    auto started = audio_start(
        shared->grid, AudioStartSettings{config.audio.sink, config.audio.master_sink,
                                         config.audio.lead, period, config.audio.block_frames});
    if (!started) return std::unexpected(started.error());
    audio = std::move(*started);
  }
  shared->audio = audio;

  // The sender goes into the shared state before the thread starts, while the receiver travels in
  // RenderState.
  shared->requests = std::move(tx);
  auto inner = std::make_shared<EngineInner>();
  inner->gpu = gpu;
  inner->config = config;
  inner->shared = shared;
  inner->audio = audio;
  inner->grid = shared->grid;

  std::promise<std::expected<RenderSetup, std::string>> ready;
  auto setup_future = ready.get_future();
  RenderState rs{std::move(rx), gpu, config, shared, audio, shared->grid};
  auto render = platform::start_thread("qv-render", [rs = std::move(rs), ready = std::move(ready),
                                                     done = inner->render_done]() mutable {
    // Its destructor sets the flag after render_thread_main has returned, also when set-up failed.
    struct Done {
      std::shared_ptr<std::atomic<bool>> flag;
      ~Done() { flag->store(true, std::memory_order_release); }
    } mark{done};
    render_thread_main(std::move(rs), [&ready](std::expected<RenderSetup, std::string> r) {
      ready.set_value(std::move(r));
    });
  });
  if (!render) return std::unexpected(render.error());  // inner's drop releases the mixer
  inner->render_thread = std::move(*render);
  // Blocks until the render thread reports its set-up, so the buses are stored before any caller
  // holds an Engine.
  auto setup = setup_future.get();
  if (!setup) return std::unexpected(setup.error());  // inner's drop joins the ended thread
  inner->program = std::move(setup->program);
  inner->preview = std::move(setup->preview);

  logger()->info("engine started format={} adapter={} epoch_ns={}", format_text, adapter,
                 shared->grid.epoch);
  return Engine(std::move(inner));
}

// joinable() stays true after a thread's function has ended, until it is joined, so render_done is
// what tells that the loop is over.
bool Engine::is_running() const {
  return inner_->render_thread.joinable() && !inner_->render_done->load(std::memory_order_acquire);
}

const EngineConfig& EngineRef::config() const { return inner_->config; }
const common::FrameGrid& EngineRef::grid() const { return inner_->grid; }
const std::optional<gpu::GpuContext>& Engine::gpu() const { return inner_->gpu; }
const std::shared_ptr<AudioMixer>& Engine::audio() const { return inner_->audio; }
platform::Workers Engine::workers() const { return inner_->shared->workers; }
std::optional<gpu::BusTexture> PictureView::program() const { return inner_->program; }
std::optional<gpu::BusTexture> PictureView::preview() const { return inner_->preview; }
const std::shared_ptr<EngineShared>& EngineRef::shared() const { return inner_->shared; }

EngineStats Engine::stats() const { return inner_->shared->stats.get(); }

bool Engine::zero_copy() const { return gpu::Converter::import_available(); }

// Finds the input a super shows, with its take-off delay. Nothing is returned for an index out of
// range, a source that is not an input, an input no longer listed, or one without such a delay;
// command() then treats the super as having no clip to wait for.
std::optional<std::pair<InputPtr, Duration>> SwitcherView::super_input(std::size_t index) const {
  if (index >= common::super_count) return std::nullopt;
  const auto source = inner_->shared->state.read(
      [index](const common::SwitcherState& s) { return s.supers[index].source; });
  const auto id = common::input_id(source);
  if (!id) return std::nullopt;
  auto input = inner_->shared->find_input(*id);
  if (!input) return std::nullopt;
  auto delay = input->take_off_delay();
  if (!delay) return std::nullopt;
  return std::pair{std::move(input), *delay};
}

bool LineupView::clip_action(std::uint64_t id) const {
  return engine::clip_action(*inner_->shared, id);
}
void LineupView::cue_stinger(std::uint64_t id) const { engine::cue_stinger(inner_->shared, id); }

// Audio commands go to the mixer and leave the switcher state alone. SuperSource and SuperOnAir
// have their own clip handling, but a SuperOnAir whose super has no take-off delay falls through
// to the general path below, which applies it and looks after stingers.
void SwitcherView::command(common::Command cmd) {
  auto& sh = *inner_->shared;
  // The text is made only when it is logged: every command from every client passes here.
  if (const auto& log = logger(); log->should_log(spdlog::level::debug))
    log->debug("command cmd={}", command_text(cmd));

  if (auto* audio = std::get_if<common::command::Audio>(&cmd)) {
    if (audio->command && inner_->audio) inner_->audio->apply(*audio->command);
    return;
  }

  if (auto* ss = std::get_if<common::command::SuperSource>(&cmd)) {
    // Applied first, because super_input below reads the source from the state and must find the
    // new one.
    sh.state.with([&](common::SwitcherState& s) { s.apply(cmd); });
    const bool on_air = sh.state.read([&](const common::SwitcherState& s) {
      return ss->index < common::super_count && s.supers[ss->index].on_air;
    });
    if (on_air) {
      if (auto found = super_input(ss->index); found && !found->first->send_control("play"))
        workers::super_play(inner_->shared, found->first->id());
    }
    return;
  }

  if (auto* on = std::get_if<common::command::SuperOnAir>(&cmd)) {
    if (on->index >= common::super_count) return;
    if (auto found = super_input(on->index)) {
      const auto index = on->index;
      const bool was_off = sh.state.read(
          [index](const common::SwitcherState& s) { return !s.supers[index].on_air; });
      // Each such command takes a new number from one counter shared by the supers. Say an off
      // takes 1 and leaves its slot pending: an on then takes 2 and clears pending, and a later
      // off writes 3, so the worker still holding 1 can tell that it is outdated.
      const auto generation = sh.super_out_generation.fetch_add(1) + 1;
      const bool was_pending = sh.super_out.with(
          [index](auto& slots) { return std::exchange(slots[index].pending, false); });
      const auto apply = [&] { sh.state.with([&](common::SwitcherState& s) { s.apply(cmd); }); };
      auto& [input, delay] = *found;
      if (on->on) {
        // The clip is told to play before the super goes on air. If it refuses, the worker is
        // started only after apply(), since it keeps trying only while a super on air shows the
        // clip.
        const bool played = input->send_control("play").has_value();
        apply();
        if (!played) workers::super_play(inner_->shared, input->id());
      } else if (was_off || was_pending) {
        apply();
      } else {
        (void)input->send_control("stop");
        // Written before the worker starts, so that it can find its own generation. From here
        // state() reports the super off, while the switcher state keeps it on air until the delay
        // has passed.
        sh.super_out.with([&](auto& slots) { slots[index] = SuperOutSlot{true, generation}; });
        // Without a worker the super stays on air, pending, until the next SuperOnAir for it.
        workers::super_out(inner_->shared, index, generation, on->fade, delay);
      }
      return;
    }
  }

  namespace tk = common::transition_kind;
  bool idle_before = false;
  bool stinger_before = false;
  std::uint64_t stinger_input_before = 0;
  bool stinger_now = false;
  std::uint64_t stinger_input_now = 0;
  bool auto_now = false;
  {
    // One lock covers the reading before, the change and the reading after, so no other client's
    // command can slip in between and be mistaken for this one's effect.
    auto held = sh.state.lock();
    auto& s = *held;
    idle_before = !(s.position > 0.0f) && !s.auto_running;
    if (auto* st = std::get_if<tk::Stinger>(&s.transition.kind)) {
      stinger_before = true;
      stinger_input_before = st->input;
    }
    s.apply(cmd);
    if (auto* st = std::get_if<tk::Stinger>(&s.transition.kind)) {
      stinger_now = true;
      stinger_input_now = st->input;
    }
    auto_now = s.auto_running;
  }
  if (!stinger_now) return;
  // This command set an automatic transition going from rest, so the stinger's clip starts with
  // it.
  if (idle_before && auto_now) {
    if (auto input = sh.find_input(stinger_input_now)) {
      if (auto r = input->send_control("start"); !r)
        logger()->warn("stinger: {} id={}", r.error(), stinger_input_now);
    }
  } else if (!stinger_before || stinger_input_before != stinger_input_now) {
    // Only a newly chosen stinger is cued: changing the input from 7 to 9 cues 9, while a command
    // that leaves 7 in place does not cue it again.
    engine::cue_stinger(inner_->shared, stinger_input_now);
  }
}

// Checks the size and the GPU first, then blocks until the render thread has answered. The link is
// shared between the request and the returned CaptureRx; the request is copied into the message
// because CaptureRx needs it too.
std::expected<CaptureRx, std::string> PictureView::add_capture(CaptureRequest request) {
  auto& sh = *inner_->shared;
  // A refused request uses up its id too.
  const auto id = sh.take_id();
  if (auto size = gpu::packed_size(request.width, request.height, request.format); !size)
    return std::unexpected(size.error());
  if (!inner_->gpu) return std::unexpected(std::string("the engine has no GPU"));
  auto link = std::make_shared<CaptureLink>(request.source);
  auto reply = std::make_shared<CaptureReply>();
  // A send refused because the loop has ended drops the guard, which answers for it.
  (void)sh.send(render_msg::AddCapture{id, request, link, CaptureReplyGuard(reply)});
  if (auto r = reply->wait(); !r) return std::unexpected(r.error());
  return CaptureRx(id, std::move(request), std::move(link));
}

// Reports supers waiting out their take-off delay as off air. The state is copied before super_out
// is read, so the two locks are not held together.
common::SwitcherState SwitcherView::state() const {
  auto& sh = *inner_->shared;
  auto copy = sh.state.get();
  sh.super_out.read([&](const auto& slots) {
    for (std::size_t i = 0; i < common::super_count; ++i)
      if (slots[i].pending) copy.supers[i].on_air = false;
  });
  return copy;
}

common::TallyLists SwitcherView::tally() const {
  auto& sh = *inner_->shared;
  // The state stays locked while the maps are read: state before composites and input_layers.
  const auto state = sh.state.read_lock();
  auto lists = state->on_air_inputs();
  common::LayerMap layers;
  const auto add = [&](const EngineShared::LayerLists& m) {
    // emplace keeps an entry that is already there, so an id in both maps takes its layers from
    // composites, which is read first.
    for (const auto& [id, l] : m) layers.emplace(id, l);
  };
  sh.composites.read(add);
  sh.input_layers.read(add);
  return common::switcher::id_set_diff(std::move(lists), layers);
}

void SwitcherView::set_state(common::SwitcherState state) {
  // A restored state starts at rest: a transition saved halfway is not resumed.
  state.position = 0.0f;
  state.auto_running = false;
  std::optional<std::uint64_t> stinger;
  // The stinger's id is read before the state is moved away, and the cue follows once the new
  // state is in place.
  if (auto* st = std::get_if<common::transition_kind::Stinger>(&state.transition.kind))
    stinger = st->input;
  inner_->shared->state.set(std::move(state));
  if (stinger) engine::cue_stinger(inner_->shared, *stinger);
}

}  // namespace qv::engine
