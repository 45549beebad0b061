// The environment's parse rules and the command lines' JavaScript, as the parent relies on them.

#include "qv/html/host_env.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv/html/browser.hpp"
#include "qv/html/commands.hpp"
#include "qv/html/host.hpp"

namespace qv::html {
namespace {

// 1920x1080 is the default ViewSize, so those rows mean the text was refused as a whole: one bad
// half discards the good one too. Zero and negative sizes are passed on, not replaced.
TEST(HostEnv, SizeParseTable) {
  struct Case {
    std::optional<std::string> text;
    ViewSize want;
  };
  // The split is at the first lowercase x, so "1280x720x2" leaves "720x2" as the height, which is
  // no integer. The rows around 2147483647 pin both ends of the 32-bit range.
  const std::vector<Case> cases = {
      {"1280x720", {1280, 720}},
      {"1280X720", {1920, 1080}},
      {"1280 x 720", {1920, 1080}},
      {"1280x", {1920, 1080}},
      {"x720", {1920, 1080}},
      {"1280x720x2", {1920, 1080}},
      {"+1280x+720", {1280, 720}},
      {"0x0", {0, 0}},
      {"-5x10", {-5, 10}},
      {"++5x10", {1920, 1080}},
      {"2147483647x1", {2147483647, 1}},
      {"2147483648x1", {1920, 1080}},
      {"-2147483648x1", {-2147483647 - 1, 1}},
      {"", {1920, 1080}},
      {std::nullopt, {1920, 1080}},
  };
  for (const auto& c : cases) {
    const auto got = parse_size(c.text);
    EXPECT_EQ(got, c.want) << (c.text ? *c.text : "(unset)") << " gave " << got.width << "x"
                           << got.height;
  }
}

// The default of 50 stands for absent or unparsable text only; 0 and -3 come through unchanged.
// Spaces are not trimmed and fractions are not rounded, so " 25" and "25.0" both give 50.
TEST(HostEnv, FrameRateParseTable) {
  struct Case {
    std::optional<std::string> text;
    std::int32_t want;
  };
  const std::vector<Case> cases = {{"25", 25}, {"25.0", 50}, {"", 50},           {"0", 0},
                                   {"-3", -3}, {" 25", 50},  {std::nullopt, 50}, {"+60", 60}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_fps(c.text), c.want) << (c.text ? *c.text : "(unset)");
  }
}

// Each page function is tested for before the call, so a page that lacks it does not throw. Words
// are case-sensitive, and an unknown word or a blank line yields no script.
TEST(HostCommands, CommandWordTable) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  };
  // JSON arguments reach the page as quoted strings, not as objects. For exec just one separator
  // is dropped: of the three spaces after the word, two remain in the script.
  const std::vector<Case> cases = {
      {R"(update {"a":1})",
       R"(if (typeof window.update === 'function') window.update("{\"a\":1}");)"},
      {"update", R"(if (typeof window.update === 'function') window.update("");)"},
      {R"(custom  lower  {"x":2} )",
       R"(if (typeof window.custom === 'function') window.custom("lower", "{\"x\":2}");)"},
      {"custom solo", R"(if (typeof window.custom === 'function') window.custom("solo", "");)"},
      {"play", "if (typeof window.play === 'function') window.play();"},
      {"  stop  ", "if (typeof window.stop === 'function') window.stop();"},
      {"next", "if (typeof window.next === 'function') window.next();"},
      {"exec   document.body.remove()", "  document.body.remove()"},
      {"PLAY", std::nullopt},
      {"pause", std::nullopt},
      {"", std::nullopt},
      {"\tplay", "if (typeof window.play === 'function') window.play();"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_script(c.line), c.want) << "line: " << c.line;
  }
}

// Printable text stays in UTF-8, while control, format, private-use and combining characters and
// unusual spaces become escapes, which keeps the script visible and on one line.
TEST(HostCommands, QuotingTable) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The string with a NUL is built with its length, as a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("n\0ul", 4), R"("n\0ul")"},
      {"t\tc\rl\n", R"("t\tc\rl\n")"},
      {"it's", R"("it's")"},
      {"no\u00a0break", R"("no\u{a0}break")"},
      {"e\u0301", R"("e\u{301}")"},            // a combining mark
      {"\u00e9t\u00e9", "\"\u00e9t\u00e9\""},  // printable, kept in UTF-8
      {"\x7f", R"("\u{7f}")"},
      {"zw\u200bsp", R"("zw\u{200b}sp")"},  // a format character
      {"line\u2028sep", R"("line\u{2028}sep")"},
      {"\uff9e", "\"\uff9e\""},  // a halfwidth sound mark stays
      {"\U0001f600", "\"\U0001f600\""},
      {"\ue000", R"("\u{e000}")"},  // private use
  };
  for (const auto& c : cases) {
    EXPECT_EQ(js_quoted(c.text), c.want);
  }
}

// Feeds the input through a real pipe and collects what the channel holds afterwards. It all runs
// on one thread, so the input must fit in the pipe's buffer or the write would block with nobody
// reading.
std::vector<std::string> lines_of(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  // The write end is closed by now, so read_lines meets the end of input and returns instead of
  // waiting for more.
  CommandChannel channel;
  read_lines(fds[0], channel);
  ::close(fds[0]);
  std::vector<std::string> lines;
  for (;;) {
    // Lines queued before the end are still handed out first; Closed comes after the last of them.
    auto taken = channel.try_take();
    if (std::holds_alternative<CommandChannel::Closed>(taken)) return lines;
    EXPECT_TRUE(std::holds_alternative<std::string>(taken));
    if (auto* line = std::get_if<std::string>(&taken)) lines.push_back(*line);
  }
}

TEST(HostCommands, StandardInputLines) {
  using Lines = std::vector<std::string>;
  // A CR goes only when it stands right before the LF; the one inside "a\rb" stays. An empty line
  // is still a line, and the last needs no LF.
  EXPECT_EQ(lines_of("play\r\n\nexec a\rb\nlast"), (Lines{"play", "", "exec a\rb", "last"}));
  // A line that is not UTF-8 ends the input; nothing after it is taken.
  EXPECT_EQ(lines_of("stop\n\xff\xfe\nplay\n"), (Lines{"stop"}));
  // No input means no lines, not one empty line.
  EXPECT_EQ(lines_of(""), Lines{});
}

// The browser is the one named, else the setting, else chromium on PATH.
TEST(HostBrowser, FoundByPathSettingOrPath) {
  // A named browser that does not exist is an error, with no fall back to the setting or PATH.
  EXPECT_FALSE(find_browser("/nonexistent/chromium"));
  EXPECT_EQ(find_browser("/bin/true"), std::filesystem::path("/bin/true"));
  ::setenv("QV_HTML_CHROMIUM", "/bin/true", 1);
  EXPECT_EQ(find_browser(), std::filesystem::path("/bin/true"));
  ::setenv("QV_HTML_CHROMIUM", "/nonexistent/chromium", 1);
  // PATH is still the real one here, so this must fail even on a machine with chromium installed:
  // a wrong setting is not passed over.
  EXPECT_FALSE(find_browser());
  ::unsetenv("QV_HTML_CHROMIUM");
  const char* path = std::getenv("PATH");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = path != nullptr ? path : "";
  ::setenv("PATH", "/nonexistent", 1);
  // The setting has been removed, so only PATH is left to search, and its one folder does not
  // exist.
  EXPECT_FALSE(find_browser());
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace qv::html
