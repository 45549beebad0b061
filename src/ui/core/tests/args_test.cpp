// The command line: options, port values, positional arguments and the built-in inputs.
#include "core/args.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qv/test_support/files.hpp"

namespace qv::ui {
namespace {

using Args = std::vector<std::string>;

// One row: the arguments and what the parser should make of them. The fields that rows often don't
// need come last, so a short row can stop early and leave them empty. An empty api means that the
// control API is off.
struct Case {
  const char* name;
  Args args;
  std::optional<ApiConfig> api;
  Args api_args;
  Args inputs;
  std::optional<std::string> production;
  Args outs, screens;
  std::size_t warnings = 0;
};

// The defaults are the ports and address used when no option is given, so a row names just what
// differs: api(7890, 0) is the standard set with OSC switched off, since port 0 means off.
ApiConfig api(std::uint16_t http = 7890, std::uint16_t osc = 7891, std::uint16_t tcp = 7892,
              std::string bind = "0.0.0.0") {
  return {http, osc, tcp, std::move(bind)};
}

// A port value may have a leading plus and must fit 65535. Anything else, an empty or missing
// value included, gives port 0 and a warning, while a plain 0 switches off silently. An unusable
// bind address is different: the default stays and no warning is counted.
TEST(CommandLine, Table) {
  // An option that takes a value swallows the next argument unseen. In {"--out", "--screen", "a"}
  // the output spec is "--screen", so "a" is left over as an input and not read as a screen name.
  const Case cases[] = {
      {"plus sign", {"--http-port", "+8080", "a"}, api(8080), {"--http-port", "+8080"}, {"a"}},
      {"letters switch off, with a warning",
       {"--osc-port", "abc", "a"},
       api(7890, 0),
       {"--osc-port", "abc"},
       {"a"},
       {},
       {},
       {},
       1},
      {"above 65535",
       {"--tcp-port", "70000", "a"},
       api(7890, 7891, 0),
       {"--tcp-port", "70000"},
       {"a"},
       {},
       {},
       {},
       1},
      {"zero is no warning", {"--http-port", "0", "a"}, api(0), {"--http-port", "0"}, {"a"}},
      {"empty value", {"--http-port", "", "a"}, api(0), {"--http-port", ""}, {"a"}, {}, {}, {}, 1},
      {"lone plus", {"--http-port", "+", "a"}, api(0), {"--http-port", "+"}, {"a"}, {}, {}, {}, 1},
      {"missing value", {"a", "--http-port"}, api(0), {"--http-port"}, {"a"}, {}, {}, {}, 1},
      {"--out takes the next argument whatever it is",
       {"--out", "--screen", "a"},
       api(),
       {},
       {"a"},
       {},
       {"--screen"},
       {}},
      {"--screen then --out",
       {"--screen", "window", "--out", "srt://x", "a"},
       api(),
       {},
       {"a"},
       {},
       {"srt://x"},
       {"window"}},
      {"--no-api keeps the later options in api_args",
       {"--no-api", "--http-port", "8080", "a"},
       std::nullopt,
       {"--no-api", "--http-port", "8080"},
       {"a"}},
      {"bad bind keeps the default",
       {"--api-bind", "nowhere", "a"},
       api(),
       {"--api-bind", "nowhere"},
       {"a"}},
      {"IPv6 loopback",
       {"--api-bind", "::1", "a"},
       api(7890, 7891, 7892, "::1"),
       {"--api-bind", "::1"},
       {"a"}},
      {"two productions: the first opens, the second is a source spec",
       {"one.tzlproj", "two.tzlproj"},
       api(),
       {},
       {"two.tzlproj"},
       "one.tzlproj"},
      {"a misspelt option is a source spec",
       {"--http-prot", "8080"},
       api(),
       {},
       {"--http-prot", "8080"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_command_line(c.args, std::nullopt);
    EXPECT_EQ(parsed.boot.api, c.api);
    // The API options are kept as typed, bad values included, because a restart hands these words
    // to the new process.
    EXPECT_EQ(parsed.boot.api_args, c.api_args);
    EXPECT_EQ(parsed.boot.inputs, c.inputs);
    EXPECT_EQ(parsed.boot.production, c.production);
    EXPECT_EQ(parsed.boot.outs, c.outs);
    EXPECT_EQ(parsed.boot.screens, c.screens);
    // Each row leaves at least one positional argument, and that is enough to keep the built-in
    // inputs away.
    EXPECT_FALSE(parsed.boot.default_inputs);
    EXPECT_EQ(parsed.warnings.size(), c.warnings);
  }
}

TEST(CommandLine, WarningNamesOptionAndValue) {
  auto parsed = parse_command_line({"--osc-port", "abc", "x"}, std::nullopt);
  ASSERT_EQ(parsed.warnings.size(), 1u);
  // The warning holds the value as typed, not the 0 that replaced it.
  EXPECT_EQ(parsed.warnings[0], (ArgWarning{"--osc-port", "abc"}));
}

TEST(CommandLine, ResumeWithoutPositionalsGivesNoDefaults) {
  // A resumed production brings its own inputs, so the lack of positional arguments must not add
  // the test sources here.
  auto parsed = parse_command_line({"--resume", "/tmp/r.tzlproj"}, std::nullopt);
  EXPECT_EQ(parsed.boot.resume, "/tmp/r.tzlproj");
  EXPECT_TRUE(parsed.boot.inputs.empty());
  EXPECT_FALSE(parsed.boot.default_inputs);
  // The last --resume counts even without a value: it clears the "a" given before.
  auto cleared = parse_command_line({"--resume", "a", "--resume"}, std::nullopt);
  EXPECT_EQ(cleared.boot.resume, std::nullopt);
}

TEST(DefaultInputs, WithoutTemplatesOnlyTheTestSources) {
  auto parsed = parse_command_line({}, std::nullopt);
  EXPECT_TRUE(parsed.boot.default_inputs);
  EXPECT_EQ(parsed.boot.inputs, (Args{"syn:bars", "syn:nv12:50"}));
}

TEST(DefaultInputs, TemplatesInOrderAndMissingOnesSkipped) {
  test_support::TempDir dir("ui-templates");
  auto exe = dir / "bin";
  auto templates = exe / "templates";
  std::filesystem::create_directories(templates / "ograf" / "title");
  // Written with name-strap first, yet clock-bug is expected first below, so the order of the
  // inputs doesn't depend on the order of creation.
  for (auto name : {"name-strap.html", "clock-bug.html"}) std::ofstream(templates / name) << "x";
  std::ofstream(templates / "ograf" / "title" / "title.ograf.json") << "{}";
  auto found = templates_dir(exe);
  ASSERT_TRUE(found);
  auto parsed = parse_command_line({}, found);
  // The specs hold the resolved path. If the temporary folder is reached through a symbolic link,
  // the plain path would not match them.
  auto t = std::filesystem::canonical(templates).string();
  EXPECT_EQ(parsed.boot.inputs, (Args{"syn:bars", "syn:nv12:50", "html:" + t + "/clock-bug.html",
                                      "html:" + t + "/name-strap.html",
                                      "ograf:" + t + "/ograf/title/title.ograf.json"}));

  // "../../templates" from the program's folder is the second place looked at.
  auto deep = dir / "build" / "src" / "ui";
  // This folder has no templates of its own, so the first place fails. Two levels up from
  // build/src/ui is build, where the next line makes them.
  std::filesystem::create_directories(deep);
  std::filesystem::create_directories(dir / "build" / "templates");
  EXPECT_EQ(templates_dir(deep), std::filesystem::canonical(dir / "build" / "templates"));
  // A program folder that doesn't exist gives an empty result, not an error.
  EXPECT_EQ(templates_dir(dir / "nowhere"), std::nullopt);
}

// The request is a single slot: set overwrites what is there, and take hands it out and empties
// it, so one request can't start two restarts.
TEST(RestartRequest, TakeLeavesItEmptyAndALaterRequestReplaces) {
  RestartRequest r;
  EXPECT_EQ(r.take(), std::nullopt);
  r.set({"a"});
  r.set({"--no-api", "b"});
  EXPECT_EQ(r.take(), (Args{"--no-api", "b"}));
  EXPECT_EQ(r.take(), std::nullopt);
}

}  // namespace
}  // namespace qv::ui
