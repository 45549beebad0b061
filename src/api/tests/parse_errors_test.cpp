// Lines the parser refuses, with the exact error texts that callers show.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/api/text.hpp"
#include "support/context.hpp"

namespace {

using namespace qv::api;

struct Case {
  std::string line;
  std::string error;
};

// The message repeats the offending word as typed: "jump" stays in lower case and "1  2" keeps
// both spaces. A line break is refused even in CONTROL, whose text is otherwise free, and an open
// quote is reported before the words are judged, so "SUPER \"1 ON" doesn't complain about the
// super number.
TEST(ParseErrors, ExactTexts) {
  // The context supplies the inputs, buses and states that names and numbers are resolved against.
  // Positions end at #7, which is why #8 finds nothing.
  const ParseContext ctx = test::context();
  // Numbers fail in two ways. A whole number too large is out of range, however long: DURATION
  // accepts up to 4294967295, and both of its rows get that text. A minus sign on an unsigned
  // value, as in "mix -5", or a value that a finite float can't hold, as in 1e39, isn't a number.
  // Ranges are printed as users count, so SUPER says 1 to 10 and refuses 0. A name without quotes
  // takes the rest of the line after PREVIEW but one word after GAIN, so "GAIN Camera 1 -6" looks
  // for "Camera".
  const std::vector<Case> cases = {
      {"JUMP", "unknown command JUMP (try HELP)"},
      {"jump 3", "unknown command jump (try HELP)"},
      {"\"CUT\"", "unknown command CUT (try HELP)"},
      {"CUT now", "CUT: too many words (now)"},
      {"FTB  1  2", "FTB: too many words (1  2)"},
      {"CUT\nAUTO", "a command line can't hold a line break"},
      {"CUT\r", "a command line can't hold a line break"},
      {"CONTROL Graphics exec x\ny", "a command line can't hold a line break"},
      {"CUT\x01", "a command line can't hold a control character"},
      {"PREVIEW \"Camera 1", "unclosed \" in the line"},
      {"SUPER \"1 ON", "unclosed \" in the line"},
      {"PREVIEW", "PREVIEW: missing a source"},
      {"PREVIEW Camera 9", "no input \"Camera 9\""},
      {"PREVIEW #0", "no input \"#0\""},
      {"PREVIEW #8", "no input \"#8\""},
      {"PREVIEW cam1id000001", "no input \"cam1id000001\""},  // IDs match exactly
      {"SUPER", "SUPER: missing a super number"},
      {"SUPER 1", "SUPER: missing an action"},
      {"SUPER 11 ON", "SUPER: 11 is out of range (1\u201310)"},
      {"SUPER 0 ON", "SUPER: 0 is out of range (1\u201310)"},
      {"SUPER x ON", "SUPER: x isn't a number"},
      {"SUPER 1 SPIN", "SUPER: unknown SPIN (try HELP)"},
      {"SUPER 1 PIP left", "SUPER: unknown left (try HELP)"},
      {"SUPER 1 CHROMA red", "SUPER: unknown red (try HELP)"},
      {"SUPER 1 CHROMA #12345g", "SUPER: unknown #12345g (try HELP)"},
      {"SUPERS maybe", "SUPERS: unknown maybe (try HELP)"},
      {"TBAR high", "TBAR: high isn't a number"},
      {"TBAR nan", "TBAR: nan isn't a number"},
      {"TBAR inf", "TBAR: inf isn't a number"},
      {"TBAR 1e999", "TBAR: 1e999 isn't a number"},
      {"TBAR 1e39", "TBAR: 1e39 isn't a number"},  // beyond a 32-bit float
      {"TBAR", "TBAR: missing a position"},
      {"TRANSITION fold", "TRANSITION: unknown fold (try HELP)"},
      {"TRANSITION mix -5", "TRANSITION: -5 isn't a number"},
      {"DURATION 99999999999", "DURATION: 99999999999 is out of range (0\u20134294967295)"},
      {"DURATION 99999999999999999999999",
       "DURATION: 99999999999999999999999 is out of range (0\u20134294967295)"},
      {"GAIN #1", "GAIN: missing a level in dB"},
      {"GAIN Camera 1 -6", "no input \"Camera\""},
      {"MUTE", "MUTE: missing an input"},
      {"AFV #1 maybe", "AFV: unknown maybe (try HELP)"},
      {"EQ #1 5 100 3", "EQ: 5 is out of range (1\u20134)"},
      {"EQ #1 1 100 3 1 notch", "EQ: unknown notch (try HELP)"},
      {"FX #1 clear", "FX: unknown clear (try HELP)"},
      {"SEEK #3 soon", "SEEK: soon isn't a time (seconds, or frames as 250f)"},
      {"SEEK #3 2.5f", "SEEK: 2.5f isn't a time (seconds, or frames as 250f)"},
      {"BUTTON 7", "BUTTON: 7 is out of range (1\u20136)"},
      {"BUTTON 0", "BUTTON: 0 is out of range (1\u20136)"},
      {"BUS 0 GAIN 1", "BUS: 0 is out of range (1\u20134294967295)"},
      {"BUS 1 EXCLUDE", "BUS: missing an input"},
      {"SEND #1 Monitors on", "no bus \"Monitors\""},
      {"SEND #1 1 loud", "SEND: unknown loud (try HELP)"},
      {"PTZ PROGRAM HOME", "PTZ: nothing but BLACK/BARS is on programme"},
      {"PTZ #1 SPIN", "PTZ: unknown SPIN (try HELP)"},
      {"PTZ #1 CAMERA telnet", "PTZ: unknown telnet (try HELP)"},
      {"PTZ #1 CAMERA visca host 99999", "PTZ: 99999 is out of range (0\u201365535)"},
      {"MULTIVIEW 1 LAYOUT 5x5", "MULTIVIEW: unknown 5x5 (try HELP)"},
      {"LIST #3 LOAD", "LIST: missing a path"},
      {"LIST #3 SELECT 0", "LIST: 0 is out of range (1\u20134294967295)"},
      {"CLOCK AIR", "clock air: missing a time of day (19:00) or OFF"},
      {"CLOCK OFFAIR 25:00", "clock offair: 25:00 isn't a time of day (19:00 or 19:00:30)"},
      {"CLOCK 1 PLAN soon", "clock 1: soon isn't a length (5:00 or 300)"},
      {"CLOCK 1 PLAN", "CLOCK: missing a length"},
      {"CLOCK START", "CLOCK: missing a segment"},
      {"CLOCK 1 JUMP", "CLOCK: unknown JUMP (try HELP)"},
      {"CLOCK", "CLOCK: missing a segment, AIR or OFFAIR"},
      {"LIGHT on", "LIGHT: missing a light"},
      {"LIGHT 2", "LIGHT: missing on, off or toggle"},
      {"LIGHT 2 blink", "LIGHT: unknown blink (try HELP)"},
      {"RECORD on", "RECORD: unknown on (try HELP)"},
      {"REPLAY EXPORT 3 AVI", "REPLAY: unknown AVI (try HELP)"},
      {"REPLAY ANGLE 0", "REPLAY: 0 is out of range (1\u201318446744073709551615)"},
      {"REPLAY STEP x", "REPLAY: x isn't a number"},
      {"REPLAY C IN", "REPLAY: unknown C (try HELP)"},
      {"REPLAY LAST", "REPLAY: missing a length in seconds"},
      {"OUTPUT", "OUTPUT: missing a spec"},
      {"OUTPUT START one", "OUTPUT: one isn't a number"},
      {"ADD", "ADD: missing a spec"},
      {"OPEN", "OPEN: missing a path"},
      {"RENAME #1", "RENAME: missing a name"},
      {"CONTROL #1", "CONTROL: missing a command"},
      {"SCRIPT STOP", "SCRIPT: missing a script or ALL"},
      {"TRIGGER FIRE", "TRIGGER: missing a trigger"},
      {"VERTICAL #1 Y 0.5", "VERTICAL: unknown Y (try HELP)"},
      {"COMPOSITE #6 LAYER 1 CROP 0.1 0.1",
       "COMPOSITE: missing four crop values (left top right bottom)"},
      {"DELAY ON soon", "DELAY: soon isn't a number"},
      {"PROMPT SIZE big", "PROMPT: big isn't a number"},
      {"MIX #5 TRANSITION stinger #1", "MIX: unknown stinger (try HELP)"},
      {"HELP me", "HELP: too many words (me)"},
  };
  for (const auto& c : cases) {
    auto r = text::parse_command(c.line, ctx);
    // The result holds an optional command, hence the two stars. The message is built only when
    // the assertion fails, and then r has a value, so reading *r is valid. It tells a wrongly
    // accepted command from a line taken as empty.
    ASSERT_FALSE(r.has_value()) << c.line << " parsed as "
                                << (*r ? test::describe(**r) : std::string("nothing"));
    EXPECT_EQ(r.error(), c.error) << c.line;
  }
}

// Secrets of a refused line never reach the error text.
TEST(ParseErrors, SecretsAreMaskedInErrors) {
  const ParseContext ctx = test::context();
  // Each line puts an address where another word belongs, so the error has to quote it. Enough
  // stays to recognise the line: the host is kept, "streamkey123" shrinks to four bullets and its
  // last two characters, "tok3n" and "hunter22" to bullets alone. In the query the passphrase is
  // hidden while mode=caller stays readable.
  const std::vector<Case> cases = {
      {"OUTPUT ROUTE rtmp://live.example/app/streamkey123 PGM",
       "OUTPUT: rtmp://live.example/app/\u2022\u2022\u2022\u202223 isn't a number"},
      {"REMOVE whip:https://h.example/whip#tok3n",
       "no input \"whip:https://h.example/whip#\u2022\u2022\u2022\u2022\""},
      {"SOURCE srt://a:9000?passphrase=hunter22&mode=caller x",
       "no input \"srt://a:9000?passphrase=\u2022\u2022\u2022\u2022&mode=caller\""},
  };
  for (const auto& c : cases) {
    auto r = text::parse_command(c.line, ctx);
    ASSERT_FALSE(r.has_value()) << c.line;
    EXPECT_EQ(r.error(), c.error) << c.line;
  }
}

// Each refusal names the line's first word, so a caller can tell where it went wrong, and keywords
// of other commands in the wrong place are refused rather than taken as something else.
TEST(ParseErrors, QuotedWordsAreNeverKeywords) {
  const ParseContext ctx = test::context();
  // Gives "parsed" for an accepted line, so a wrong acceptance shows as a text mismatch and
  // error() isn't read from a result that holds a value.
  auto err = [&](const char* line) {
    auto r = text::parse_command(line, ctx);
    return r ? std::string("parsed") : r.error();
  };
  // Quotes turn a word into plain text. Where a keyword is required the word is then unknown;
  // where a name is allowed it is looked up, so "BARS" means an input of that name and "MASTER" a
  // bus of that name, and the context has neither.
  EXPECT_EQ(err("SUPER 1 \"ON\""), "SUPER: unknown ON (try HELP)");
  EXPECT_EQ(err("PTZ #1 CAMERA \"OFF\""), "PTZ: unknown OFF (try HELP)");
  EXPECT_EQ(err("PREVIEW \"BARS\""), "no input \"BARS\"");
  EXPECT_EQ(err("SEND #1 \"MASTER\" on"), "no bus \"MASTER\"");
}

}  // namespace
