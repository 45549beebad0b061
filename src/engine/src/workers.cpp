// The engine's short-lived workers, on the engine's pool: each job holds a share of the engine's
// state until it ends, takes the engine's locks one at a time and never holds one while it waits
// or sends a word. Retries and delays are timers, so no job sleeps through them.
#include <algorithm>
#include <chrono>

#include "engine_log.hpp"
#include "engine_shared.hpp"

namespace qv::engine {

namespace {
using namespace std::chrono_literals;

constexpr int kAttempts = 50;
// A production's clips all open at once: on a loaded machine one may take many seconds.
constexpr int kStartAttempts = 600;
constexpr auto kRetry = 100ms;

void log_dropped(const char* name, const std::string& error) {
  logger()->warn("worker not started; job dropped job={} error={}", name, error);
}

using Attempt = void (*)(std::shared_ptr<EngineShared>, std::uint64_t, int);

// Attempt `next` of a retried job, on the timer 100 ms from now.
void retry_later(std::shared_ptr<EngineShared> shared, const char* name, Attempt attempt,
                 std::uint64_t id, int next) {
  auto& workers = shared->workers;
  if (auto r = workers.after(kRetry, name,
                             [shared = std::move(shared), attempt, id, next]() mutable {
                               attempt(std::move(shared), id, next);
                             });
      !r)
    log_dropped(name, r.error());
}

void stinger_attempt(std::shared_ptr<EngineShared> shared, std::uint64_t id, int attempt) {
  // A stinger that has begun is never rewound.
  const bool begun = shared->state.read([id](const common::SwitcherState& s) {
    const auto* st = std::get_if<common::transition_kind::Stinger>(&s.transition.kind);
    return st && st->input == id && (s.position > 0.0f || s.auto_running);
  });
  if (begun) return;
  if (clip_action(*shared, id)) {
    logger()->debug("stinger cued id={}", id);
    return;
  }
  if (attempt + 1 >= kAttempts) {
    logger()->warn("stinger input can't be cued (not a clip?) id={}", id);
    return;
  }
  retry_later(std::move(shared), "qv-stinger", stinger_attempt, id, attempt + 1);
}

// Whether a super put on air shows the input: its fade may not have reached the render loop's
// list of what is shown yet.
bool on_a_super(const EngineShared& shared, std::uint64_t id) {
  return shared.state.read([id](const common::SwitcherState& s) {
    return std::ranges::any_of(s.supers, [id](const common::Key& k) {
      return k.on_air && common::input_id(k.source) == std::optional<std::uint64_t>(id);
    });
  });
}

void cue_attempt(std::shared_ptr<EngineShared> shared, std::uint64_t id, int attempt) {
  auto input = shared->find_input(id);
  if (!input) return;
  const auto frames = input->frames();
  if (!input->send_control("restart")) {
    if (attempt + 1 < kAttempts)
      retry_later(std::move(shared), "qv-cue", cue_attempt, id, attempt + 1);
    return;
  }
  const auto limit = std::chrono::steady_clock::now() + 500ms;
  while (input->frames() == frames && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(2ms);
  // Taken on air while it was being cued: it plays.
  const bool shown = shared->is_shown(id) || on_a_super(*shared, id);
  (void)input->send_control(input->play_on_take() && !shown ? "pause" : "play");
}

void super_play_attempt(std::shared_ptr<EngineShared> shared, std::uint64_t id, int attempt) {
  // Off air again, or another source on the super meanwhile: nothing to play.
  auto input = shared->find_input(id);
  if (!input || !on_a_super(*shared, id)) return;
  auto r = input->send_control("play");
  if (r) return;
  if (attempt + 1 < kStartAttempts) {
    retry_later(std::move(shared), "qv-super-play", super_play_attempt, id, attempt + 1);
    return;
  }
  logger()->warn("clip on a super can't be played id={} error={}", id, r.error());
}

void start_attempt(std::shared_ptr<EngineShared> shared, std::uint64_t id, int attempt) {
  auto input = shared->find_input(id);
  // Off air again meanwhile: the cue that took it off holds it.
  if (!input || !shared->is_shown(id)) return;
  auto r = input->send_control("start");
  if (r) return;
  if (attempt + 1 < kStartAttempts) {
    retry_later(std::move(shared), "qv-clip", start_attempt, id, attempt + 1);
    return;
  }
  logger()->warn("clip on programme can't be started id={} error={}", id, r.error());
}
}  // namespace

bool EngineShared::spawn(const char* name, platform::ThreadBody job) const {
  auto r = workers.run(name, std::move(job));
  if (!r) log_dropped(name, r.error());
  return r.has_value();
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
  workers::stinger(shared, id);
}

namespace workers {

void super_out(std::shared_ptr<EngineShared> shared, std::size_t index, std::uint64_t generation,
               bool fade, Duration delay) {
  auto& workers = shared->workers;
  auto job = [shared = std::move(shared), index, generation, fade] {
    const bool current = shared->super_out.with([&](auto& slots) {
      auto& slot = slots[index];
      if (!slot.pending || slot.generation != generation) return false;
      slot.pending = false;
      return true;
    });
    if (!current) return;
    shared->state.with([&](common::SwitcherState& s) {
      s.apply(common::command::SuperOnAir{index, false, fade});
    });
  };
  if (auto r = workers.after(delay, "qv-super-out", std::move(job)); !r)
    log_dropped("qv-super-out", r.error());
}

void stinger(std::shared_ptr<EngineShared> shared, std::uint64_t id) {
  // Each attempt first waits its 100 ms.
  retry_later(std::move(shared), "qv-stinger", stinger_attempt, id, 0);
}

void cue(std::shared_ptr<EngineShared> shared, std::uint64_t id) {
  const auto& sh = *shared;
  sh.spawn("qv-cue", [shared = std::move(shared), id]() mutable { cue_attempt(shared, id, 0); });
}

void super_play(std::shared_ptr<EngineShared> shared, std::uint64_t id) {
  const auto& sh = *shared;
  sh.spawn("qv-super-play", [shared = std::move(shared), id]() mutable {
    super_play_attempt(std::move(shared), id, 0);
  });
}

void start(std::shared_ptr<EngineShared> shared, std::uint64_t id) {
  const auto& sh = *shared;
  sh.spawn("qv-clip",
           [shared = std::move(shared), id]() mutable { start_attempt(std::move(shared), id, 0); });
}

void clip(std::shared_ptr<EngineShared> shared, std::uint64_t id, std::string word) {
  const auto& sh = *shared;
  sh.spawn("qv-clip", [shared = std::move(shared), id, word = std::move(word)] {
    auto input = shared->find_input(id);
    if (!input) return;
    if (auto r = input->send_control(word); !r)
      logger()->debug("clip {}: {} id={}", word, r.error(), id);
  });
}

void retire_input(const EngineShared& shared, InputPtr input, std::unique_ptr<InputSource> source) {
  // Dropped unstarted, the job takes the source with it on this thread.
  shared.spawn("qv-retire", [input = std::move(input), source = std::move(source)]() mutable {
    if (source) source->stop();
    logger()->info("input removed id={} name={}", input->id(), input->name());
    source.reset();
  });
}

void retire_source(const EngineShared& shared, std::unique_ptr<InputSource> source) {
  shared.spawn("qv-retire", [source = std::move(source)]() mutable {
    if (source) source->stop();
    source.reset();
  });
}

}  // namespace workers
}  // namespace qv::engine
