/*
 * Pins the one-line help text of the command vocabulary and checks that the parser takes a line
 * for each of its entries. The first test compares help_text() with a literal kept here, then
 * measures its length, its entries and its shape. The second sends a hand-written list of lines
 * through parse_command with the shared test context; no command is carried out. The number 103
 * ties the two together: a new entry needs the literal, the byte size, both counts and an example
 * line changed in one go.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv/api/text.hpp"
#include "support/context.hpp"

namespace {

using qv::api::text::help_text;

// Written out whole, so that any drift in the table shows here.
constexpr const char* expected =
    "CUT | AUTO | FADE | MORPH | FTB | BUTTON n | TBAR v | PREVIEW src | PROGRAM src | TRANSITION "
    "mix|dip|wipe|iris|box|morph [frames] | TRANSITION stinger clip [frames] [cut] | DURATION "
    "frames | SUPER n SOURCE src|ON|OFF|TOGGLE|CUT|ENABLE|DISABLE|PIP full|tr|tl|br|bl|OPACITY "
    "v|FADE frames|CHROMA green|blue|#rrggbb|luma|luma-bright|off [sim|threshold] "
    "[smooth|softness] [spill] | SUPERS on|off|toggle | GAIN in dB | HPF in|MASTER hz|off | LPF "
    "in|MASTER hz|off | EQ in|MASTER band freq gain [q] [peak|lowshelf|highshelf] | EQ in|MASTER "
    "band off | GATE in|MASTER on|off [threshold] [range] | COMPRESSOR in|MASTER on|off "
    "[threshold] [ratio] [attack] [release] [makeup] | LIMIT in|MASTER on|off [ceiling] | FX "
    "in|MASTER reset | MUTE in [on|off|toggle] | PFL in [on|off|toggle] | AFV in on|off | PAN in v "
    "| MASTER dB | KEY in green|blue|#rrggbb|luma|luma-bright|off [sim|threshold] "
    "[smooth|softness] [spill] | SHOT set n|name | CAMERA set x y zoom [frames] | COMPOSITE in "
    "LAYER n SOURCE src|OPACITY v|PIP full|left|right|tl|tr|bl|br|POSITION x y [scale]|CROP l t r "
    "b|REMOVE | COMPOSITE in LAYER ADD src | COMPOSITE in CLEAR | BUS ADD [name] | BUS ADD "
    "MIXMINUS in\u2026 | BUS n GAIN dB|MUTE [on|off]|NAME name|EXCLUDE in\u2026|REMOVE | SEND in "
    "bus on|off | SEND in MASTER on|off | MULTIVIEW ADD [name] | MULTIVIEW n NAME name|LAYOUT "
    "2+8|1+5|2x2|3x3|4x4|CELL c PGM|PVW|AUTO|EMPTY|in|METERS on|off|REMOVE | SEEK in time | LIST "
    "in LOAD path\u2026 | LIST in ADD path | LIST in REMOVE n | LIST in SELECT n [IN t] [OUT t] | "
    "LIST in MARK [IN t] [OUT t] | ADD spec | REMOVE in | MOVE in position | PLAYMODE in "
    "take|background | LOOP in on|off | RENAME in name | CONTROL in cmd | NEW | OPEN path | SAVE "
    "[path] | OUTPUT [program|preview|multiview|iso in] spec | OUTPUT STOP|START|REMOVE id | "
    "OUTPUT ROUTE id PGM|PVW|MV|in | OUTPUT AUTO id on|off | OUTPUT AUDIO id MASTER|bus|sub-mix | "
    "VERTICAL in PARTNER in|NONE | VERTICAL in X 0..1 | COMPOSITE in VERTICAL | ADD mix:vertical | "
    "ADD composite:portrait | SCRIPT RUN name [args] | TRIGGER FIRE|ON|OFF name | SCRIPT STOP "
    "name|ALL | PTZ in|PREVIEW|PROGRAM MOVE pan tilt|PAN speed|TILT speed|ZOOM speed|FOCUS "
    "speed|AUTO|STOP|HOME|PRESET [n]|STORE n [name]|NAME n name (speeds \u22121\u20261) | PTZ in "
    "CAMERA visca|visca-tcp|visca-udp|onvif|ndi [host] [port] [user] [password] | PTZ in CAMERA "
    "OFF | ADD shot:camera:n | ONAIR on|off|toggle | LIGHT n|label on|off|toggle | PROMPT "
    "RUN|STOP|TOGGLE|FASTER|SLOWER|TOP|NEXT|PREVIOUS | PROMPT SPEED px/s|NUDGE px|SECTION "
    "n|heading|SIZE px|STOPS on|off|LOAD path | RECORD start|stop|toggle | CLOCK segment "
    "START|STOP|TOGGLE|RESET|RESTART|PLAN len|OFF | CLOCK AIR|OFFAIR hh:mm|OFF | MIX in PROGRAM "
    "src|PREVIEW src|CUT|AUTO|TBAR v|TRANSITION kind [frames] | DELAY ON [seconds]|OFF | DELAY "
    "COVER SILENT|AUDIO in|CLIP in | DELAY DUMP [seconds|ALL] | DELAY CANCEL | REPLAY [A|B] \u2026 "
    "(channel; A when left out) | REPLAY RECORD in on|off | REPLAY IN|OUT|LAST secs | REPLAY PLAY "
    "[event]|CUE event|PAUSE|TOGGLE|LIVE | REPLAY SPEED percent | REPLAY ANGLE n|NEXT | REPLAY "
    "STEP [frames] | REPLAY SEEK frame | REPLAY ANGLESET event | REPLAY DELETE event | REPLAY REEL "
    "ADD|REMOVE|UP|DOWN event, REEL CLEAR, PLAY REEL | REPLAY EXPORT event [ALL] "
    "[PRORES|HQ|DNXHR|H264], EXPORT REEL [format], EXPORT CANCEL n | STATE | TALLY | INPUTS | "
    "OUTPUTS | SUBSCRIBE (inputs: their ID \u2014 see INPUTS \u2014 or \"name\"; src also "
    "BLACK/BARS)";

// The text is compared with a literal rather than with anything built from the command table, so a
// reworded, reordered or dropped entry fails here even when the parser still agrees with the
// table.
TEST(Help, IsTheVocabularyByteForByte) {
  const std::string& help = help_text();
  EXPECT_EQ(help, expected);
  // The size is in bytes, not characters: in UTF-8 the ellipsis, the long dash and the minus sign
  // of the speeds take three bytes each. An edit that swaps one of them for an ASCII character
  // changes this number too.
  EXPECT_EQ(help.size(), 3359u);
  // Starts at 1 because separators stand between entries: 102 of them make 103 entries.
  std::size_t entries = 1;
  // Only a bar with a space on both sides parts two entries. The bars inside one, as in
  // "on|off|toggle", have none and are not counted. Each search resumes 3 bytes on, just past the
  // separator it found.
  for (std::size_t at = help.find(" | "); at != std::string::npos; at = help.find(" | ", at + 3))
    ++entries;
  EXPECT_EQ(entries, 103u);
  // The help is a single line: a client that reads an answer up to the first line feed would
  // otherwise get only part of it.
  EXPECT_EQ(help.find('\n'), std::string::npos);
  EXPECT_TRUE(help.starts_with("CUT | AUTO | FADE"));
}

// The references are looked up in the context, so each must name an input of the kind its command
// expects. "#n" counts the inputs on the buses and passes over the delay input, which is why #3 is
// the input after it; #7 is the graphic that CONTROL addresses. Reordering the context's inputs
// can break lines here that have not changed.
TEST(Help, EveryExampleShapeOfTheVocabularyParses) {
  // One concrete line for each entry of the vocabulary (placeholders filled), in its order.
  const auto ctx = qv::api::test::context();
  // The n-th line stands for the n-th entry, so a new one goes in at its entry's place. Several
  // lines also cover finer points: "KEY #2 #00ff00 0.2" uses the same sign for an input and then a
  // colour, "GATE MASTER off -50" still gives a threshold after off, and "ADD shot:CAM1ID000001:2"
  // names its camera by ID.
  const char* lines[] = {"CUT",
                         "AUTO",
                         "FADE",
                         "MORPH",
                         "FTB",
                         "BUTTON 3",
                         "TBAR 0.3",
                         "PREVIEW BARS",
                         "PROGRAM #2",
                         "TRANSITION iris 20",
                         "TRANSITION stinger #3 30 10",
                         "DURATION 20",
                         "SUPER 5 PIP bl",
                         "SUPERS toggle",
                         "GAIN #2 -1",
                         "HPF MASTER 80",
                         "LPF #1 off",
                         "EQ #2 4 9000 2 0.7 highshelf",
                         "EQ MASTER 2 off",
                         "GATE MASTER off -50",
                         "COMPRESSOR #2 off",
                         "LIMIT #2 on",
                         "FX MASTER reset",
                         "MUTE #2 off",
                         "PFL #2 toggle",
                         "AFV #2 on",
                         "PAN #2 1",
                         "MASTER 0",
                         "KEY #2 #00ff00 0.2",
                         "SHOT #1 Wide",
                         "CAMERA #1 0 0 1",
                         "COMPOSITE #6 LAYER 1 REMOVE",
                         "COMPOSITE #6 LAYER ADD #1",
                         "COMPOSITE #6 CLEAR",
                         "BUS ADD Band",
                         "BUS ADD MIXMINUS #2",
                         "BUS 1 MUTE off",
                         "SEND #2 1 on",
                         "SEND #2 MASTER on",
                         "MULTIVIEW ADD",
                         "MULTIVIEW 1 CELL 1 AUTO",
                         "SEEK #3 1.5",
                         "LIST #3 LOAD a.mov b.mov",
                         "LIST #3 ADD c.mov",
                         "LIST #3 REMOVE 1",
                         "LIST #3 SELECT 1 OUT 4",
                         "LIST #3 MARK IN 1 OUT 2",
                         "ADD v4l2:/dev/video2",
                         "REMOVE #2",
                         "MOVE #2 5",
                         "PLAYMODE #3 take",
                         "LOOP #3 off",
                         "RENAME #2 Host",
                         "CONTROL #7 play",
                         "NEW",
                         "OPEN a.qvp",
                         "SAVE b.qvp",
                         "OUTPUT preview srt://0.0.0.0:9000",
                         "OUTPUT REMOVE 3",
                         "OUTPUT ROUTE 2 #1",
                         "OUTPUT AUTO 2 off",
                         "OUTPUT AUDIO 2 1",
                         "VERTICAL #1 PARTNER NONE",
                         "VERTICAL #1 X 1",
                         "COMPOSITE #6 VERTICAL",
                         "ADD mix:vertical",
                         "ADD composite:portrait",
                         "SCRIPT RUN intro now",
                         "TRIGGER OFF Goal",
                         "SCRIPT STOP ALL",
                         "PTZ PREVIEW STORE 3 Wide",
                         "PTZ #1 CAMERA visca-tcp 10.0.0.7 5678",
                         "PTZ #1 CAMERA OFF",
                         "ADD shot:CAM1ID000001:2",
                         "ONAIR toggle",
                         "LIGHT 1 on",
                         "PROMPT TOP",
                         "PROMPT STOPS on",
                         "RECORD stop",
                         "CLOCK 2 RESTART",
                         "CLOCK AIR 18:30",
                         "MIX #5 AUTO",
                         "DELAY ON 7",
                         "DELAY COVER CLIP #3",
                         "DELAY DUMP 2.5",
                         "DELAY CANCEL",
                         "REPLAY B LIVE",
                         "REPLAY RECORD #2 off",
                         "REPLAY OUT",
                         "REPLAY CUE 4",
                         "REPLAY SPEED 25",
                         "REPLAY ANGLE 1",
                         "REPLAY STEP 2",
                         "REPLAY SEEK 10",
                         "REPLAY ANGLESET 4",
                         "REPLAY DELETE 4",
                         "REPLAY REEL DOWN 4",
                         "REPLAY EXPORT CANCEL 1",
                         "STATE",
                         "TALLY",
                         "INPUTS",
                         "OUTPUTS",
                         "SUBSCRIBE"};
  // The compiler sizes the array from its list, so this catches a forgotten line. It also catches
  // a lost comma, which would silently join two neighbouring literals into one and leave 102.
  EXPECT_EQ(std::size(lines), 103u);
  for (const char* line : lines) {
    // The result has two layers: the outer one holds an error when the line is refused, the inner
    // one is empty when the line yields no command. Both must be filled for the line to count as
    // parsed.
    auto r = qv::api::text::parse_command(line, ctx);
    // The order of the tests matters: r-> may be used only once r is known to hold a value, and
    // r.error() only when it does not. "nothing" in the message thus means a line accepted without
    // a command. A failure does not stop the loop, so one run lists every line that fails.
    EXPECT_TRUE(r.has_value() && r->has_value()) << line << ": " << (r ? "nothing" : r.error());
  }
}

}  // namespace
