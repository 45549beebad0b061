// The vocabulary that HELP answers, one entry per line of this table.

#include <string>

#include "qv/api/text.hpp"

namespace qv::api::text {
namespace {

constexpr const char* entries[] = {
    "CUT",
    "AUTO",
    "FADE",
    "MORPH",
    "FTB",
    "BUTTON n",
    "TBAR v",
    "PREVIEW src",
    "PROGRAM src",
    "TRANSITION mix|dip|wipe|iris|box|morph [frames]",
    "TRANSITION stinger clip [frames] [cut]",
    "DURATION frames",
    "SUPER n SOURCE src|ON|OFF|TOGGLE|CUT|ENABLE|DISABLE|PIP full|tr|tl|br|bl|OPACITY v|FADE "
    "frames|CHROMA green|blue|#rrggbb|luma|luma-bright|off [sim|threshold] [smooth|softness] "
    "[spill]",
    "SUPERS on|off|toggle",
    "GAIN in dB",
    "HPF in|MASTER hz|off",
    "LPF in|MASTER hz|off",
    "EQ in|MASTER band freq gain [q] [peak|lowshelf|highshelf]",
    "EQ in|MASTER band off",
    "GATE in|MASTER on|off [threshold] [range]",
    "COMPRESSOR in|MASTER on|off [threshold] [ratio] [attack] [release] [makeup]",
    "LIMIT in|MASTER on|off [ceiling]",
    "FX in|MASTER reset",
    "MUTE in [on|off|toggle]",
    "PFL in [on|off|toggle]",
    "AFV in on|off",
    "PAN in v",
    "MASTER dB",
    "KEY in green|blue|#rrggbb|luma|luma-bright|off [sim|threshold] [smooth|softness] [spill]",
    "SHOT set n|name",
    "CAMERA set x y zoom [frames]",
    "COMPOSITE in LAYER n SOURCE src|OPACITY v|PIP full|left|right|tl|tr|bl|br|POSITION x y "
    "[scale]|CROP l t r b|REMOVE",
    "COMPOSITE in LAYER ADD src",
    "COMPOSITE in CLEAR",
    "BUS ADD [name]",
    "BUS ADD MIXMINUS in…",
    "BUS n GAIN dB|MUTE [on|off]|NAME name|EXCLUDE in…|REMOVE",
    "SEND in bus on|off",
    "SEND in MASTER on|off",
    "MULTIVIEW ADD [name]",
    "MULTIVIEW n NAME name|LAYOUT 2+8|1+5|2x2|3x3|4x4|CELL c PGM|PVW|AUTO|EMPTY|in|METERS "
    "on|off|REMOVE",
    "SEEK in time",
    "LIST in LOAD path…",
    "LIST in ADD path",
    "LIST in REMOVE n",
    "LIST in SELECT n [IN t] [OUT t]",
    "LIST in MARK [IN t] [OUT t]",
    "ADD spec",
    "REMOVE in",
    "MOVE in position",
    "PLAYMODE in take|background",
    "LOOP in on|off",
    "RENAME in name",
    "CONTROL in cmd",
    "NEW",
    "OPEN path",
    "SAVE [path]",
    "OUTPUT [program|preview|multiview|iso in] spec",
    "OUTPUT STOP|START|REMOVE id",
    "OUTPUT ROUTE id PGM|PVW|MV|in",
    "OUTPUT AUTO id on|off",
    "OUTPUT AUDIO id MASTER|bus|sub-mix",
    "VERTICAL in PARTNER in|NONE",
    "VERTICAL in X 0..1",
    "COMPOSITE in VERTICAL",
    "ADD mix:vertical",
    "ADD composite:portrait",
    "SCRIPT RUN name [args]",
    "TRIGGER FIRE|ON|OFF name",
    "SCRIPT STOP name|ALL",
    "PTZ in|PREVIEW|PROGRAM MOVE pan tilt|PAN speed|TILT speed|ZOOM speed|FOCUS "
    "speed|AUTO|STOP|HOME|PRESET [n]|STORE n [name]|NAME n name (speeds −1…1)",
    "PTZ in CAMERA visca|visca-tcp|visca-udp|onvif|ndi [host] [port] [user] [password]",
    "PTZ in CAMERA OFF",
    "ADD shot:camera:n",
    "ONAIR on|off|toggle",
    "LIGHT n|label on|off|toggle",
    "PROMPT RUN|STOP|TOGGLE|FASTER|SLOWER|TOP|NEXT|PREVIOUS",
    "PROMPT SPEED px/s|NUDGE px|SECTION n|heading|SIZE px|STOPS on|off|LOAD path",
    "RECORD start|stop|toggle",
    "CLOCK segment START|STOP|TOGGLE|RESET|RESTART|PLAN len|OFF",
    "CLOCK AIR|OFFAIR hh:mm|OFF",
    "MIX in PROGRAM src|PREVIEW src|CUT|AUTO|TBAR v|TRANSITION kind [frames]",
    "DELAY ON [seconds]|OFF",
    "DELAY COVER SILENT|AUDIO in|CLIP in",
    "DELAY DUMP [seconds|ALL]",
    "DELAY CANCEL",
    "REPLAY [A|B] … (channel; A when left out)",
    "REPLAY RECORD in on|off",
    "REPLAY IN|OUT|LAST secs",
    "REPLAY PLAY [event]|CUE event|PAUSE|TOGGLE|LIVE",
    "REPLAY SPEED percent",
    "REPLAY ANGLE n|NEXT",
    "REPLAY STEP [frames]",
    "REPLAY SEEK frame",
    "REPLAY ANGLESET event",
    "REPLAY DELETE event",
    "REPLAY REEL ADD|REMOVE|UP|DOWN event, REEL CLEAR, PLAY REEL",
    "REPLAY EXPORT event [ALL] [PRORES|HQ|DNXHR|H264], EXPORT REEL [format], EXPORT CANCEL n",
    "STATE",
    "TALLY",
    "INPUTS",
    "OUTPUTS",
    "SUBSCRIBE (inputs: their ID — see INPUTS — or \"name\"; src also BLACK/BARS)",
};

std::string build() {
  std::string text;
  for (const char* e : entries) {
    if (!text.empty()) text += " | ";
    text += e;
  }
  return text;
}

}  // namespace

const std::string& help_text() {
  static const std::string text = build();
  return text;
}

}  // namespace qv::api::text
