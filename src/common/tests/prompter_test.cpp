#include "qv/common/prompter.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qv::common::PrompterCommand;
using qv::common::PrompterRun;
using qv::common::PrompterSettings;
using qv::common::Section;
namespace cmd = qv::common::prompter_command;

TEST(PrompterSections, SplitsAtHeadingLines) {
  struct Case {
    const char* script;
    std::vector<Section> want;
  };
  const Case cases[] = {
      {"Intro line\n# One\nA\n\n## Two", {{"", "Intro line"}, {"One", "A"}, {"Two", ""}}},
      {"", {{"", ""}}},
      {"  \n\t\n", {{"", ""}}},          // white space alone makes no untitled section...
      {"  \n\t\n# A\nx", {{"A", "x"}}},  // ...nor before a heading
      {"#Hashtag line\n#\n##  Weather  \r\nrain\r\n\r\nsun\r\n",
       {{"", "#Hashtag line"}, {"", ""}, {"Weather", "rain\n\nsun"}}},
      {"# A\n\n\n  indented\n\nlast\n\n", {{"A", "  indented\n\nlast"}}},
      {"#\tTabbed\nbody", {{"Tabbed", "body"}}},
      {"text # not a heading\n# H", {{"", "text # not a heading"}, {"H", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(PrompterSettings::sections(c.script), c.want) << c.script;
}

TEST(PrompterSections, LookupByNumberOrTitle) {
  auto sections = PrompterSettings::sections("# One\na\n# Two\nb\n# Three\nc");
  ASSERT_EQ(sections.size(), 3u);
  struct Case {
    const char* text;
    std::expected<std::size_t, std::string> want;
  };
  const Case cases[] = {
      {"1", 0u},
      {" +3 ", 2u},
      {"two", 1u},
      {" THREE ", 2u},
      {"0", std::unexpected("prompter: no section 0 (there are 3)")},
      {"4", std::unexpected("prompter: no section 4 (there are 3)")},
      {"+007", std::unexpected("prompter: no section 7 (there are 3)")},
      {"  Four ", std::unexpected("prompter: no section Four")},
      {"-1", std::unexpected("prompter: no section -1")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::common::find_section(sections, c.text), c.want) << c.text;
}

// A prompter over a three-section script, stopped at the top, last updated at t = 1000 ms.
struct PrompterFixture : ::testing::Test {
  PrompterSettings settings{.script = "# One\na\n# Two\nb\n# Three\nc"};
  PrompterRun run{.updated_ms = 1000};

  std::expected<void, std::string> apply(PrompterCommand c, std::uint64_t now = 1000) {
    return run.apply(settings, c, now, 3);
  }
};

TEST_F(PrompterFixture, ScrollAdvancesWithTimeAndSpeed) {
  ASSERT_TRUE(apply(cmd::Run{true}));
  EXPECT_EQ(run.speed, 120.0);
  ASSERT_TRUE(apply(cmd::Nudge{0}, 1500));
  EXPECT_DOUBLE_EQ(run.offset, 60.0);
  EXPECT_EQ(run.updated_ms, 1500u);
  ASSERT_TRUE(apply(cmd::Run{false}, 2000));
  EXPECT_DOUBLE_EQ(run.offset, 120.0);  // advanced up to the stop
  EXPECT_EQ(run.speed, 0.0);
  ASSERT_TRUE(apply(cmd::Nudge{0}, 9000));
  EXPECT_DOUBLE_EQ(run.offset, 120.0);

  // A never-updated state does not advance over the time before its first update.
  PrompterRun fresh{.speed = 100};
  ASSERT_TRUE(fresh.apply(settings, cmd::Nudge{0}, 5000, 3));
  EXPECT_EQ(fresh.offset, 0.0);
  EXPECT_EQ(fresh.updated_ms, 5000u);
}

TEST_F(PrompterFixture, RunTogglesAndUsesRunSpeed) {
  settings.run_speed = -3;  // not above 0 counts as 120
  ASSERT_TRUE(apply(cmd::Run{}));
  EXPECT_EQ(settings.run_speed, 120.0);
  EXPECT_EQ(run.speed, 120.0);
  ASSERT_TRUE(apply(cmd::Run{}));
  EXPECT_EQ(run.speed, 0.0);
  run.speed = -50;  // scrolling back: toggle stops it
  ASSERT_TRUE(apply(cmd::Run{}));
  EXPECT_EQ(run.speed, 0.0);
  settings.run_speed = 200;
  ASSERT_TRUE(apply(cmd::Run{true}));
  ASSERT_TRUE(apply(cmd::Run{true}));
  EXPECT_EQ(run.speed, 200.0);
}

TEST_F(PrompterFixture, SpeedFasterAndSlowerStayInRange) {
  struct Case {
    double speed, run_speed;
    PrompterCommand command;
    double want_speed, want_run_speed;
  };
  const Case cases[] = {
      {0, 120, cmd::Speed{900}, 600, 600},
      {0, 120, cmd::Speed{-900}, -600, 120},  // a backward speed leaves run_speed
      {0, 120, cmd::Speed{0}, 0, 120},
      {0, 120, cmd::Speed{150}, 150, 150},
      {0, 120, cmd::Faster{}, 0, 140},  // stopped: only run_speed rises
      {0, 590, cmd::Faster{}, 0, 600},
      {0, 600, cmd::Faster{}, 0, 600},
      {0, 30, cmd::Slower{}, 0, 20},
      {100, 120, cmd::Faster{}, 120, 120},
      {100, 120, cmd::Slower{}, 80, 80},
      {30, 30, cmd::Slower{}, 20, 20},  // a running speed never drops below 20
      {20, 20, cmd::Slower{}, 20, 20},
      {-100, 120, cmd::Faster{}, -100, 140},
      {50, 50, cmd::Speed{std::nan("")}, 50, 50},  // NaN is ignored
  };
  for (const auto& c : cases) {
    run.speed = c.speed;
    run.updated_ms = 0;
    settings.run_speed = c.run_speed;
    ASSERT_TRUE(apply(c.command));
    EXPECT_EQ(run.speed, c.want_speed) << c.speed << "/" << c.run_speed;
    EXPECT_EQ(settings.run_speed, c.want_run_speed) << c.speed << "/" << c.run_speed;
  }
}

TEST_F(PrompterFixture, NavigationMovesTheLanding) {
  ASSERT_TRUE(apply(cmd::Next{}));
  EXPECT_EQ(run.section, 1u);
  EXPECT_EQ(run.landing, 1u);
  ASSERT_TRUE(apply(cmd::Next{}));
  ASSERT_TRUE(apply(cmd::Next{}));  // stays on the last
  EXPECT_EQ(run.section, 2u);
  EXPECT_EQ(run.landing, 2u);

  // Previous at the top of the landing section goes one back; further in, to its top.
  run.offset = 0.5;
  ASSERT_TRUE(apply(cmd::Previous{}));
  EXPECT_EQ(run.section, 1u);
  EXPECT_EQ(run.landing, 1u);
  EXPECT_EQ(run.offset, 0.0);

  run.section = 2;
  run.landing = 2;
  run.offset = 10;
  ASSERT_TRUE(apply(cmd::Previous{}));
  EXPECT_EQ(run.section, 2u);
  EXPECT_EQ(run.offset, 0.0);

  // Scrolled past the landing section into the next: back to the top of the landing.
  run.section = 2;
  run.landing = 1;
  run.offset = 0;
  ASSERT_TRUE(apply(cmd::Previous{}));
  EXPECT_EQ(run.section, 1u);

  run.section = 0;
  run.landing = 0;
  ASSERT_TRUE(apply(cmd::Previous{}));
  EXPECT_EQ(run.section, 0u);

  // Next counts from the landing, not from where the scroll has reached.
  run.section = 2;
  run.landing = 0;
  ASSERT_TRUE(apply(cmd::Next{}));
  EXPECT_EQ(run.section, 1u);

  run.offset = 40;
  ASSERT_TRUE(apply(cmd::Top{}));
  EXPECT_EQ(run.section, 0u);
  EXPECT_EQ(run.landing, 0u);
  EXPECT_EQ(run.offset, 0.0);
}

TEST_F(PrompterFixture, SectionCommandFindsOrRefusesWithoutChanges) {
  ASSERT_TRUE(apply(cmd::Section{"two"}));
  EXPECT_EQ(run.section, 1u);
  EXPECT_EQ(run.landing, 1u);

  run.speed = 100;
  run.offset = 33;
  PrompterRun before = run;
  PrompterSettings settings_before = settings;
  EXPECT_EQ(apply(cmd::Section{"0"}, 3000),
            std::unexpected("prompter: no section 0 (there are 3)"));
  EXPECT_EQ(apply(cmd::Section{"Weather"}, 3000), std::unexpected("prompter: no section Weather"));
  EXPECT_EQ(run, before);
  EXPECT_EQ(settings, settings_before);

  // The next good update still advances over the whole interval.
  ASSERT_TRUE(apply(cmd::Nudge{0}, 2000));
  EXPECT_DOUBLE_EQ(run.offset, 133.0);

  // A script section beyond the count the caller shows is held at the last one.
  ASSERT_TRUE(run.apply(settings, cmd::Section{"3"}, 2000, 2));
  EXPECT_EQ(run.section, 1u);
}

TEST_F(PrompterFixture, FinishKeepsTheStateInBounds) {
  run.offset = 5;
  ASSERT_TRUE(apply(cmd::Nudge{-20}));
  EXPECT_EQ(run.offset, 0.0);  // not above the first section's top

  run.section = 1;
  ASSERT_TRUE(apply(cmd::Nudge{-20}));
  EXPECT_EQ(run.offset, -20.0);  // later sections may scroll back into the previous one
  ASSERT_TRUE(apply(cmd::Nudge{INFINITY}));
  EXPECT_EQ(run.offset, -20.0);

  run.section = 7;
  run.offset = 50;
  ASSERT_TRUE(apply(cmd::Nudge{0}));
  EXPECT_EQ(run.section, 2u);
  EXPECT_EQ(run.offset, 0.0);
  EXPECT_EQ(run.landing, 0u);  // only navigation moves the landing

  // No sections counts as one.
  ASSERT_TRUE(run.apply(settings, cmd::Next{}, 1000, 0));
  EXPECT_EQ(run.section, 0u);
}

TEST_F(PrompterFixture, SizeAndStopAtSectionsChangeTheSettings) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {10, 32}, {32, 32}, {100, 100}, {160, 160}, {4000000000u, 160}};
  for (auto [in, want] : sizes) {
    ASSERT_TRUE(apply(cmd::Size{in}));
    EXPECT_EQ(settings.size, want) << in;
  }
  ASSERT_TRUE(apply(cmd::StopAtSections{false}));
  EXPECT_FALSE(settings.stop_at_sections);
  ASSERT_TRUE(apply(cmd::StopAtSections{true}));
  EXPECT_TRUE(settings.stop_at_sections);
}

TEST(PrompterSettingsDefaults, MatchANewProduction) {
  PrompterSettings s;
  EXPECT_EQ(s.size, 128u);
  EXPECT_EQ(s.run_speed, 120.0);
  EXPECT_TRUE(s.stop_at_sections);
  EXPECT_FALSE(s.file);
}

}  // namespace
