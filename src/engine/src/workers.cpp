// The engine's short-lived workers: each holds a share of the engine's state until its job ends,
// takes the engine's locks one at a time and never holds one while it sleeps or sends a word.
#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "engine_shared.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"

namespace qv::engine {

namespace {
const qv::log::Logger& logger() {
  static const auto l = qv::log::target("qv_engine::engine");
  return l;
}
}  // namespace

bool spawn_detached(const char* name, std::function<void()> body) {
  try {
    std::thread t([name, body = std::move(body)]() mutable {
      platform::name_this_thread(name);
      body();
    });
    t.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool clip_action(const EngineShared& shared, std::uint64_t id) {
  auto input = shared.find_input(id);
  if (!input) return false;
  if (!input->send_control("restart")) return false;
  return input->send_control("pause").has_value();
}

void cue_stinger(const std::shared_ptr<EngineShared>& shared, std::uint64_t id) {
  if (clip_action(*shared, id)) {
    logger()->debug("stinger cued id={}", id);
    return;
  }
  spawn_detached("qv-stinger", [shared, id] { workers::stinger(shared, id); });
}

namespace workers {

void super_out(std::shared_ptr<EngineShared> shared, std::size_t index, std::uint64_t generation,
               bool fade, Duration delay) {
  std::this_thread::sleep_for(delay);
  {
    std::lock_guard lock(shared->super_out_mutex);
    auto& slot = shared->super_out[index];
    if (!slot.pending || slot.generation != generation) return;
    slot.pending = false;
  }
  std::lock_guard lock(shared->state_mutex);
  shared->state.apply(common::command::SuperOnAir{index, false, fade});
}

void stinger(std::shared_ptr<EngineShared> shared, std::uint64_t id) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
      std::lock_guard lock(shared->state_mutex);
      const auto& s = shared->state;
      const auto* st = std::get_if<common::transition_kind::Stinger>(&s.transition.kind);
      if (st && st->input == id && (s.position > 0.0f || s.auto_running)) return;
    }
    if (clip_action(*shared, id)) {
      logger()->debug("stinger cued id={}", id);
      return;
    }
  }
  logger()->warn("stinger input can't be cued (not a clip?) id={}", id);
}

void cue(std::shared_ptr<EngineShared> shared, std::uint64_t id) {
  using namespace std::chrono;
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto input = shared->find_input(id);
    if (!input) return;
    const auto frames = input->frames();
    if (!input->send_control("restart")) {
      std::this_thread::sleep_for(milliseconds(100));
      continue;
    }
    const auto limit = steady_clock::now() + milliseconds(500);
    while (input->frames() == frames && steady_clock::now() < limit)
      std::this_thread::sleep_for(milliseconds(2));
    (void)input->send_control(input->play_on_take() ? "pause" : "play");
    return;
  }
}

void clip(std::shared_ptr<EngineShared> shared, std::uint64_t id, std::string word) {
  auto input = shared->find_input(id);
  if (!input) return;
  if (auto r = input->send_control(word); !r)
    logger()->debug("clip {}: {} id={}", word, r.error(), id);
}

void retire_input(InputPtr input, std::shared_ptr<InputSource> source) {
  if (source) source->stop();
  logger()->info("input removed id={} name={}", input->id(), input->name());
  source.reset();
}

void retire_source(std::shared_ptr<InputSource> source) {
  if (source) source->stop();
  source.reset();
}

}  // namespace workers
}  // namespace qv::engine
