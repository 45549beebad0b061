#include "qv/platform/log.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LogFilter, ParsesLevelsAndTargets) {
  struct Case {
    const char* text;
    const char* target;
    spdlog::level::level_enum want;
  };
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

}  // namespace
