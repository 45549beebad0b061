// Lines from OSC addresses and /api/do paths, and OSC argument words.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qv/api/osc.hpp"
#include "qv/api/text.hpp"
#include "support/context.hpp"

namespace {

using namespace qv::api;
using Words = std::vector<std::string>;

// Checks the steps that turn an OSC address or a URL path into a command line, without any socket.
// path_words cuts a path into words, osc_words writes typed OSC arguments as words, and
// words_to_line joins an address and such words into one line. One test carries the result on into
// parse_command, to show that the line means the intended command.
TEST(PathWords, CutAtSlashesOnly) {
  struct Case {
    std::string path;
    Words want;
  };
  const Case cases[] = {
      {"cut", {"cut"}},
      {"/cut/", {"cut"}},
      {"//a///b/", {"a", "b"}},
      {"", {}},
      {"/", {}},
      {"/super/1/Input 1", {"super", "1", "Input 1"}},
      {"/Mute/%20x", {"Mute", "%20x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::path_words(c.path), c.want) << c.path;
}

TEST(WordsToLine, Table) {
  struct Case {
    std::string address;
    Words args;
    std::string want;
  };
  // A leading "/qv" is cut and the remaining slashes become spaces; "qv/cut" keeps its qv because
  // it lacks the first slash. Arguments, unlike path words, are quoted when they hold white space,
  // a tab included.
  const Case cases[] = {
      {"/qv/preview", {"3"}, "preview 3"},
      {"/qv/mute/2", {"on"}, "mute 2 on"},
      {"/qv/cut", {}, "cut"},
      {"/qvx/cut", {}, "x cut"},                      // only the three characters are cut
      {"/preview/Camera 2", {}, "preview Camera 2"},  // path words are never quoted
      {"/qv/preview", {"Camera 2"}, "preview \"Camera 2\""},
      {"/qv/rename/1", {"say \"hi\" now"}, "rename 1 \"say \"hi\" now\""},  // nothing escaped
      {"/qv/gain/1", {"-6", ""}, "gain 1 -6 "},  // an empty word still takes its place
      {"/qv", {}, ""},
      {"", {}, ""},
      {"/qv/super/1", {"tab\there"}, "super 1 \"tab\there\""},
      {"qv/cut", {}, "qv cut"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::words_to_line(c.address, c.args), c.want) << c.address;
}

TEST(WordsToLine, OscLinesParse) {
  const auto ctx = test::context();
  auto line = text::words_to_line("/qv/preview", net::osc_words({std::int32_t{3}}));
  auto r = text::parse_command(line, ctx);
  // r holds either an error or an optional command, so both layers are checked before **r reads
  // the command.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (ApiCommand{api_command::Engine{qv::common::command::Preview{
                     qv::common::bus_source::Input{test::named_two}}}}));
  // The quotes added by words_to_line keep "Camera 2" together as one name for the parser.
  line = text::words_to_line("/qv/preview", net::osc_words({std::string("Camera 2")}));
  r = text::parse_command(line, ctx);
  ASSERT_TRUE(r && *r) << line;
  EXPECT_EQ(**r, (ApiCommand{api_command::Engine{
                     qv::common::command::Preview{qv::common::bus_source::Input{test::cam2}}}}));
}

TEST(OscWords, Table) {
  using net::OscArg;
  using net::OscOther;
  struct Case {
    std::vector<OscArg> args;
    Words want;
  };
  // An OscOther argument gives no word, not even an empty one, so {1, blob, "x"} becomes two
  // words. Numbers get the fewest digits that still identify them in their own width, and no
  // exponent: 0.1f is "0.1" and 1e-7f is "0.0000001".
  const Case cases[] = {
      {{std::int32_t{1}, OscOther{'b'}, std::string("x")}, {"1", "x"}},
      {{std::int32_t{-42}}, {"-42"}},
      {{std::numeric_limits<std::int64_t>::min()}, {"-9223372036854775808"}},
      {{0.5f, 2.0f, 0.1f, 1e-7f, 3e10f}, {"0.5", "2", "0.1", "0.0000001", "30000000000"}},
      {{-0.0f, std::nanf(""), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()},
       {"-0", "NaN", "inf", "-inf"}},
      {{0.1, 1.0 / 3.0, 1e21}, {"0.1", "0.3333333333333333", "1000000000000000000000"}},
      {{true, false}, {"on", "off"}},
      {{std::string("")}, {""}},
      {{OscOther{'N'}, OscOther{'I'}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(net::osc_words(c.args), c.want);
}

}  // namespace
