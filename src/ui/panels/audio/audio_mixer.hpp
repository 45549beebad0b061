#pragma once
// The AUDIO tab as plain values: the MASTER strip, one strip per bus and one per input, built
// from the App's copy of the mixer each frame. The Qt tab paints these; tests read them without
// a display. GUI thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "panels/kit/button_looks.hpp"
#include "panels/outputs/router.hpp"
#include "qv/audio/engine.hpp"

namespace qv::ui {
class EnginePort;
struct InputEntry;
}  // namespace qv::ui

namespace qv::ui::audio_mixer {

// Faders run from -60 to +10 dB in half-dB steps: step 0 is -60, step 140 is +10.
inline constexpr int kFaderSteps = 140;
inline constexpr float kFaderFloorDb = -60.0f;
inline constexpr int kMasterWidth = 230;
inline constexpr int kStripWidth = 150;
inline constexpr int kStripHeight = 236;

// A vertical bar as two weights in thousandths; neither is ever 0 so a layout can stretch them.
struct Bar {
  int empty = 1000;
  int filled = 1;
  Rgba colour{};
  bool operator==(const Bar&) const = default;
};

// How far a level of `db` dBFS fills a meter, 0 to 1000 (not finite: 0).
// The running sound mixer of `engine`; none without an engine, or over a test's fake one.
std::optional<audio::AudioEngine> mixer_of(const EnginePort* engine);

int level_fill(float db);
// One channel of a peak meter, filling from the bottom.
Bar level_bar(float db);
// The gain-reduction bar, filling from the top: 20 dB fills it, none is transparent.
Bar reduction_bar(float gr_db);

// The fader position of a gain (clamped to the fader's range), and the gain of a position.
int fader_step(float db);
float fader_db(int step);
// The pan slider runs from -1 to +1 in 0.05 steps: 0 to 40.
int pan_step(float pan);
float pan_value(int step);

// "+0.0 dB", "-72.0 dB".
std::string gain_text(float db);
// "-23.0 LU", or "—" without a measurement.
std::string lu_text(float lufs);
// "M -23.0 LUFS", or "M — LUFS" without a measurement.
std::string lufs_line(const char* prefix, float lufs);

// A toggle chip: pressing sends `message` whether it is on or off.
struct Chip {
  std::string label;
  bool on = false;
  Rgba colour{};
  Message message = msg::Nothing{};
};

struct InputStrip {
  std::uint64_t id = 0;
  std::string name;  // "3 Cam 3", or the strip's own name when the input is gone
  bool mic = false;
  Bar left, right, reduction;
  int fader = 0;
  std::string gain;
  std::string loudness;
  Chip mute, afv, fx, pfl;
  int pan = 20;
  std::string status;  // "on air 42%" or "no audio"
  Rgba status_colour{};
};

struct MasterStrip {
  Bar left, right, reduction;
  int fader = 0;
  std::string gain, momentary, short_term;
  Chip fx;
  std::string monitor_label;
  Rgba monitor_colour{};
  std::vector<audio_buses::AudioChoiceEntry> choices;
  // The selector's entry: an index into `choices`, or none with `removed` shown instead.
  std::optional<std::size_t> selected;
  std::string selected_label;
  Chip monitor;
};

struct BusStrip {
  std::size_t index = 0;
  std::string name;
  Bar left, right;
  int fader = 0;
  std::string gain;
  std::string kind_line;
  Chip mute;
};

struct Tab {
  bool page = false;  // wrap into lines (Page) rather than one scrolling row (Rail)
  MasterStrip master;
  std::vector<BusStrip> buses;
  std::vector<InputStrip> strips;
};

// The inputs on pre-fade listening now; empty without a mixer.
std::set<std::uint64_t> pfl_set(const EnginePort* engine);
// Puts an input on pre-fade listening or takes it off.
void set_pfl(const EnginePort* engine, std::uint64_t input, bool on);

// What the tab reads: the GUI's copy of the mixer (none: no mixer), the inputs for the strips'
// positions and names, and whether the settings lay the faders out in pages.
struct Reads {
  const std::optional<audio::AudioView>& mixer;
  const std::vector<InputEntry>& inputs;
  bool page = false;
};

// The whole tab; `pfl` is the set copied once for this build. Without a mixer copy, an empty
// MASTER and no strips.
Tab view(const Reads& reads, const std::set<std::uint64_t>& pfl);

// What moving a fader, the pan slider or the monitor selector sends.
Message input_gain(std::uint64_t input, int step);
Message input_pan(std::uint64_t input, int step);
Message master_gain(int step);
Message bus_gain(std::size_t bus, int step);
Message monitor_choice(const audio::AudioView& mixer, const common::MixBus& bus);

// The mixer's settings with the meters of its last publication laid over them, so commands
// show at once and levels as the mixing thread measured them.
audio::AudioView merged_view(const audio::AudioView& settings, const audio::AudioView& published);

}  // namespace qv::ui::audio_mixer
