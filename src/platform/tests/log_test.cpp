/*
 * Checks how a filter text maps log targets to levels, and how a capture collects lines while it
 * exists. The filter cases parse a text and ask for the level of a target; the capture cases log
 * through named targets and look at what arrived. The filter and the installed config are set
 * without being put back, so a case that depends on the level sets it first.
 */
#include "qv/platform/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(LogFilter, ParsesLevelsAndTargets) {
  struct Case {
    const char* text;
    const char* target;
    spdlog::level::level_enum want;
  };
  // Where two entries fit, the more specific counts: qv_engine::gpu gets error although
  // qv_engine=debug fits too. A bare level serves targets no entry names, so qv_api::http gets
  // warn. Blanks around names, commas and equals signs do not matter.
  const Case cases[] = {
      {"info", "qv_engine::engine", spdlog::level::info},
      {"warn,qv_engine=debug", "qv_engine::engine", spdlog::level::debug},
      {"warn,qv_engine=debug", "qv_api::http", spdlog::level::warn},
      {"qv_engine=debug,qv_engine::gpu=error", "qv_engine::gpu", spdlog::level::err},
      {" error , qv_api = trace ", "qv_api::tcp", spdlog::level::trace},
  };
  for (const auto& c : cases) {
    auto f = qv::log::parse_filter(c.text);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->level_for(c.target), c.want) << c.text << " / " << c.target;
  }
}

TEST(LogFilter, RefusesUnknownLevels) {
  EXPECT_FALSE(qv::log::parse_filter("loud"));
  EXPECT_FALSE(qv::log::parse_filter("qv_api=loud"));
  // A valid level is not enough: an entry with an equals sign needs a target before it.
  EXPECT_FALSE(qv::log::parse_filter("=info"));
}

TEST(LogFilter, DefaultIsInfo) {
  auto f = qv::log::default_filter();
  EXPECT_EQ(f.level_for("qv_engine::engine"), spdlog::level::info);
  EXPECT_EQ(f.level_for("gl"), spdlog::level::warn);
  EXPECT_EQ(f.level_for("qt"), spdlog::level::warn);
}

TEST(LogCapture, SeesLinesOfEveryTargetAtTheFilterLevel) {
  qv::log::set_filter(qv::log::default_filter());
  qv::log::Capture capture;
  qv::log::target("qv_test::a")->info("engine started format={}", "1080p50");
  qv::log::target("qv_test::b")->debug("hidden at info");
  EXPECT_TRUE(capture.contains("engine started format=1080p50"));
  EXPECT_FALSE(capture.contains("hidden"));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "qv_test::a");
}

// Captures come and go while other threads log (the engine's threads do in every engine test):
// a logger must never write through a sink that is being removed or a list being replaced.
TEST(LogCapture, ComesAndGoesWhileOtherThreadsLog) {
  qv::log::Config quiet;  // the busy writers' lines go nowhere but the captures
  quiet.file = "/dev/null";
  quiet.from_environment = false;
  // Asserted before any writer starts, since returning with joinable threads in the vector would
  // terminate the program.
  ASSERT_TRUE(qv::log::install(quiet));
  std::atomic<bool> running{true};
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t)
    writers.emplace_back([&running, t] {
      // Fetched once per thread, so each writer keeps using the same logger while captures change
      // under it.
      auto log = qv::log::target(t == 0 ? "qv_test::busy_a" : "qv_test::busy_b");
      while (running.load()) log->info("tick");
    });
  for (int i = 0; i < 300; ++i) {
    qv::log::Capture capture;
    // Destroyed before the first capture, so one removal happens while another capture is still
    // attached.
    qv::log::Capture second;
    if (i % 50 == 0) qv::log::set_filter(qv::log::default_filter());
  }
  qv::log::Capture last;
  // The writers must still be running here. The wait gives up after 1000 sleeps of 1 ms, so a lost
  // line fails the test instead of hanging it.
  for (int i = 0; i < 1000 && !last.contains("tick"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  running.store(false);
  for (auto& w : writers) w.join();
  EXPECT_TRUE(last.contains("tick"));
}

}  // namespace
