// The qv-render thread as far as the engine's state needs it: set-up of the GPU buses, one
// tick per house frame (requests drained first, intake counted, the switcher ticked, the mixer
// given the follow levels) and the shutdown that stops every input on its own thread.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>

#include "engine_shared.hpp"
#include "qv/common/time.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"

namespace qv::engine {

namespace {

const qv::log::Logger& logger() {
  static const auto l = qv::log::target("qv_engine::engine");
  return l;
}

// Reports of qv-stop threads: input id and how long its stop took.
struct StopReports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::uint64_t, Duration>> done;  // guarded by mutex
};

InputStatus derive_status(const SourceState& s, bool had_frame, bool stalled) {
  using K = SourceState::Kind;
  switch (s.kind) {
    case K::Failed:
      return {InputStatus::Kind::Error, s.error};
    case K::Ended:
      return {InputStatus::Kind::Ended, {}};
    case K::Paused:
      return {InputStatus::Kind::Paused, {}};
    case K::Reconnecting:
      return {InputStatus::Kind::Reconnecting, {}};
    case K::Connecting:
      return {InputStatus::Kind::Waiting, {}};
    case K::Running:
      if (!had_frame) return {InputStatus::Kind::Waiting, {}};
      return {stalled ? InputStatus::Kind::Stalled : InputStatus::Kind::Live, {}};
  }
  return {};
}

class RenderLoop {
 public:
  explicit RenderLoop(RenderState s) : s_(std::move(s)) {}

  std::expected<RenderSetup, std::string> set_up() {
    RenderSetup setup;
    if (!s_.gpu) return setup;
    if (auto r = s_.gpu->make_current(); !r) return std::unexpected(r.error());
    const auto& f = s_.config.format;
    setup.program = gpu::BusTexture::create(*s_.gpu, "program", f.width, f.height);
    setup.preview = gpu::BusTexture::create(*s_.gpu, "preview", f.width, f.height);
    std::unique_lock lock(s_.shared->multiview_buses_mutex);
    s_.shared->multiview_buses.push_back(
        gpu::BusTexture::create(*s_.gpu, "multiview", f.width, f.height));
    return setup;
  }

  void run() {
    const auto& grid = s_.grid;
    const auto period = grid.rate.frame_duration();
    const auto late_limit = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double, std::nano>(period.count() * s_.config.behind_threshold));
    std::uint64_t n = grid.frame_now();
    auto last_stats = std::chrono::steady_clock::now();
    while (s_.shared->running.load(std::memory_order_acquire)) {
      tick(grid.time_of(n));
      ++rendered_;
      ++n;
      if (s_.gpu) {
        s_.gpu->collect();
        s_.gpu->check_device_lost();
      }
      const auto now = common::time::media_now();
      const auto due = grid.time_of(n);
      if (now > due && common::Duration(now - due) > late_limit) {
        const auto next = grid.frame_at(now) + 1;
        logger()->warn("render loop behind; dropping frames frame={} skipped={}", n, next - n);
        dropped_ += next - n;
        n = next;
      }
      if (std::chrono::steady_clock::now() - last_stats >= std::chrono::seconds(1)) {
        last_stats = std::chrono::steady_clock::now();
        std::lock_guard lock(s_.shared->stats_mutex);
        s_.shared->stats.rendered = rendered_;
        s_.shared->stats.dropped = dropped_;
      }
      common::time::sleep_until(grid.time_of(n), s_.config.spin);
    }
    shut_down();
  }

 private:
  void tick(common::MediaTime tick_time) {
    std::vector<RenderMsg> msgs;
    s_.requests.drain(msgs);
    for (auto& m : msgs) std::visit([this](auto& v) { handle(v); }, m);

    for (auto& rt : runtimes_) intake(*rt, tick_time);

    common::LevelMap levels;
    {
      std::lock_guard lock(s_.shared->state_mutex);
      s_.shared->state.tick();
      levels = s_.shared->state.input_levels(s_.shared->ftb_audio.load());
    }
    if (s_.audio) s_.audio->set_follow_levels(std::move(levels));

    if (s_.gpu) grow_multiview_buses();
  }

  void intake(InputRuntime& rt, common::MediaTime tick_time) {
    auto pick = common::FrameQueue::frame_for(rt.picker, tick_time);
    if (auto* f = pick.frame()) {
      rt.shared->count_frame();
      if (f->source_time) rt.shared->set_source_time(*f->source_time);
      last_frame_[rt.shared->id()] = tick_time;
    }
    const auto it = last_frame_.find(rt.shared->id());
    const bool had = it != last_frame_.end();
    const bool stalled = had && !rt.source->sparse_frames() &&
                         common::Duration(tick_time - it->second) > rt.stall_after;
    const auto status = derive_status(rt.source->status(), had || rt.source->audio_only(), stalled);
    bool changed = false;
    rt.shared->update_info([&](InputInfo& info) {
      if (info.status != status) {
        info.status = status;
        changed = true;
      }
    });
    if (changed)
      logger()->info("input status id={} name={} status={}", rt.shared->id(), rt.shared->name(),
                     status.to_string());
  }

  void grow_multiview_buses() {
    std::size_t want = 0;
    {
      std::shared_lock lock(s_.shared->multiviews_mutex);
      want = s_.shared->multiviews.size();
    }
    std::unique_lock lock(s_.shared->multiview_buses_mutex);
    auto& buses = s_.shared->multiview_buses;
    const auto& f = s_.config.format;
    while (buses.size() < want) {
      buses.push_back(gpu::BusTexture::create(
          *s_.gpu, "multiview" + std::to_string(buses.size() + 1), f.width, f.height));
    }
  }

  std::vector<std::unique_ptr<InputRuntime>>::iterator find(std::uint64_t id) {
    return std::find_if(runtimes_.begin(), runtimes_.end(),
                        [id](const auto& rt) { return rt->shared->id() == id; });
  }

  void handle(render_msg::AddInput& m) { runtimes_.push_back(std::move(m.runtime)); }
  void handle(render_msg::AddComposite& m) { built_in_.push_back(std::move(m.input)); }
  void handle(render_msg::AddSubMix& m) { built_in_.push_back(std::move(m.input)); }
  void handle(render_msg::RemoveInput& m) {
    std::erase_if(built_in_, [&](const InputPtr& p) { return p->id() == m.id; });
    last_frame_.erase(m.id);
    auto it = find(m.id);
    if (it == runtimes_.end()) return;
    std::shared_ptr<InputRuntime> rt(std::move(*it));
    runtimes_.erase(it);
    spawn_detached("qv-retire", [rt] { workers::retire_input(rt->shared, std::move(rt->source)); });
  }
  void handle(render_msg::SetSource& m) {
    auto it = find(m.id);
    if (it == runtimes_.end()) {
      std::shared_ptr<InputSource> src(std::move(m.source));
      spawn_detached("qv-retire", [src]() mutable {
        if (src) src->stop();
      });
      return;
    }
    auto& rt = **it;
    std::shared_ptr<InputSource> old(std::move(rt.source));
    rt.source = std::move(m.source);
    const auto delay = rt.picker.delay;
    rt.picker = common::FramePicker{};
    rt.picker.delay = delay;
    rt.picker.queue = std::move(m.queue);
    last_frame_.erase(m.id);
    spawn_detached("qv-retire", [old] { old->stop(); });
  }
  void handle(render_msg::MoveInput& m) {
    auto it = find(m.id);
    if (it == runtimes_.end()) return;
    auto rt = std::move(*it);
    runtimes_.erase(it);
    const auto at = std::min(m.index, runtimes_.size());
    runtimes_.insert(runtimes_.begin() + static_cast<std::ptrdiff_t>(at), std::move(rt));
  }

  void shut_down() {
    // New requests are refused from here on, and what is queued is released.
    s_.requests.close();
    auto reports = std::make_shared<StopReports>();
    // Waiting inputs by id: two inputs of the same name are told apart.
    std::map<std::uint64_t, std::string> waiting;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& rt : runtimes_) {
      const auto id = rt->shared->id();
      std::shared_ptr<InputSource> source(std::move(rt->source));
      const bool started = spawn_detached("qv-stop", [reports, id, source]() mutable {
        const auto start = std::chrono::steady_clock::now();
        source->stop();
        const auto took = std::chrono::steady_clock::now() - start;
        source.reset();
        std::lock_guard lock(reports->mutex);
        reports->done.emplace_back(id, std::chrono::duration_cast<Duration>(took));
        reports->cv.notify_all();
      });
      if (started) {
        waiting.emplace(id, rt->shared->name());
      } else if (source) {
        source->stop();
      }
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
    runtimes_.clear();
    built_in_.clear();
    logger()->info("engine stopped rendered={} dropped={}", rendered_, dropped_);
    if (s_.gpu) {
      s_.gpu->collect();
      s_.gpu->release_current();
    }
  }

  RenderState s_;
  std::vector<std::unique_ptr<InputRuntime>> runtimes_;
  std::vector<InputPtr> built_in_;
  std::unordered_map<std::uint64_t, common::MediaTime> last_frame_;
  std::uint64_t rendered_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace

void render_thread_main(RenderState state,
                        std::function<void(std::expected<RenderSetup, std::string>)> ready) {
  pthread_setname_np(pthread_self(), "qv-render");
  platform::raise_thread_priority();
  RenderLoop loop(std::move(state));
  auto setup = loop.set_up();
  const bool ok = setup.has_value();
  ready(std::move(setup));
  if (ok) loop.run();
}

}  // namespace qv::engine
