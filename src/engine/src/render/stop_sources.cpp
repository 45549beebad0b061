// The sources stopped at the loop's end, each on a qv-stop thread of its own.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "engine_log.hpp"
#include "engine_shared.hpp"
#include "render/loop_parts.hpp"

namespace qv::engine::render {

namespace {

// Reports of qv-stop threads: input id and how long its stop took.
struct StopReports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::uint64_t, Duration>> done;  // guarded by mutex
};

}  // namespace

void stop_sources(const EngineShared& shared, std::vector<std::unique_ptr<InputRuntime>>& inputs) {
  auto reports = std::make_shared<StopReports>();
  // Waiting inputs by id: two inputs of the same name are told apart.
  std::map<std::uint64_t, std::string> waiting;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto& rt : inputs) {
    const auto id = rt->shared->id();
    // Not started, the job and its source are dropped here, and nobody waits for it.
    const bool started =
        shared.spawn("qv-stop", [reports, id, source = std::move(rt->source)]() mutable {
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
}

}  // namespace qv::engine::render
