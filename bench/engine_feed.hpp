#pragma once
// What the benches of the running engine share: inputs fed like a production's (every input has
// its own feeder thread, as every source has its own, handing house-size NV12 frames at the
// house rate), the process's CPU time, and the window a bench runs for.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/common/frame.hpp"
#include "qv/engine/engine.hpp"

namespace qv::bench {

// A source that only hands its queue to the feeder.
class FedSource : public engine::InputSource {
 public:
  explicit FedSource(std::shared_ptr<std::shared_ptr<common::FrameQueue>> out)
      : out_(std::move(out)) {}
  std::string name() const override { return "Bench"; }
  std::string describe() const override { return "bench"; }
  engine::InputKind kind() const override { return engine::InputKind::Synthetic; }
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue> frames,
                                         std::shared_ptr<common::AudioQueue>) override {
    *out_ = std::move(frames);
    return {};
  }
  void stop() override {}
  engine::SourceState status() const override { return {engine::SourceState::Kind::Running, {}}; }

 private:
  std::shared_ptr<std::shared_ptr<common::FrameQueue>> out_;
};

inline double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

// The CPU time (user and system, seconds) of the process's threads so far, summed by the name
// of each thread less a trailing number ("qv-gl-3" counts as "qv-gl").
inline std::map<std::string, double> thread_cpu_seconds() {
  std::map<std::string, double> out;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) != 0))
      name.pop_back();
    if (!name.empty() && name.back() == '-') name.pop_back();
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    double user = 0, sys = 0;
    rest >> user >> sys;
    out[name] += (user + sys) / tick;
  }
  return out;
}

// QV_BENCH_SECONDS, 5 s by default.
inline std::chrono::seconds window() {
  const char* s = std::getenv("QV_BENCH_SECONDS");
  const long v = s != nullptr ? std::strtol(s, nullptr, 10) : 0;
  return std::chrono::seconds(v > 0 ? v : 5);
}

// `count` inputs added to the engine, each fed by its own thread until the feed is destroyed.
// Every input's frames share one picture (no copy per frame): the engine's work is measured, not
// the feeders'. Programme and preview are the first two inputs.
class Feed {
 public:
  static std::expected<std::unique_ptr<Feed>, std::string> start(engine::Engine& engine,
                                                                 const common::VideoFormat& format,
                                                                 int count) {
    auto feed = std::unique_ptr<Feed>(new Feed);
    auto image =
        common::SourceFrame::blank(format.width, format.height, common::PixelFormat::Nv12, 256);
    common::SourceFrame::fill_rect(image, {0, 0, format.width / 2, format.height / 2},
                                   {0.8f, 0.15f, 0.15f});
    feed->frame_ = common::SourceFrame::from_cpu(std::move(image), 0, 0);
    std::vector<std::shared_ptr<std::shared_ptr<common::FrameQueue>>> queues;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < count; ++i) {
      queues.push_back(std::make_shared<std::shared_ptr<common::FrameQueue>>());
      auto id = engine.lineup().add_input(std::make_unique<FedSource>(queues.back()));
      if (!id) return std::unexpected(id.error());
      ids.push_back(*id);
    }
    if (ids.size() >= 2) {
      engine.switcher().command(common::command::Program{common::bus_source::Input{ids[0]}});
      engine.switcher().command(common::command::Preview{common::bus_source::Input{ids[1]}});
    }
    const auto period = format.rate.frame_duration();
    for (auto& q : queues)
      feed->threads_.emplace_back([f = feed.get(), period, q] {
        std::uint64_t seq = 0;
        auto next = std::chrono::steady_clock::now();
        while (!f->stop_.load()) {
          auto frame = f->frame_;  // shares the planes
          frame.media_time = common::time::media_now();
          frame.sequence = seq++;
          (*q)->push(std::move(frame));
          next += period;
          std::this_thread::sleep_until(next);
        }
      });
    return feed;
  }
  ~Feed() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

 private:
  Feed() = default;
  common::SourceFrame frame_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace qv::bench
