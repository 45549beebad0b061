#pragma once
// The audio processing editor as plain values: the chain shown (read from the mixer's current
// settings each time), its controls with their ranges and readouts, and the handling of the
// controls' messages, each applied to the chain the mixer holds when it arrives. GUI thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/modal_kinds.hpp"
#include "panels/audio/fx_msg.hpp"
#include "panels/kit/button_looks.hpp"
#include "qv/common/dsp.hpp"

namespace qv::audio {
struct AudioView;
}
namespace qv::ui {
class EnginePort;
struct InputEntry;
struct PanelContext;
}  // namespace qv::ui

namespace qv::ui::fx_ui {

using fx_msg::Field;
using fx_msg::Target;

inline constexpr int kWidth = 980;
inline constexpr int kMaxHeight = 700;
inline constexpr int kGraphHeight = 130;
inline constexpr float kLowCutStart = 80.0f;
inline constexpr float kHighCutStart = 16000.0f;
// Frequency sliders run 0..1 in thousandths: 20 x 1000^p Hz.
inline constexpr float kFreqStep = 0.001f;

// The chain of an FX modal (StripFx with the input id, or MasterFx); none for others.
std::optional<Target> target_of(std::optional<Modal> modal_kind, std::uint64_t arg);

// The default chain: RESET ALL, and an input the mixer has no strip for.
common::Dsp default_chain();
// The chain the mixer holds now (its settings, not the tick's copy `mixer` when the engine's
// mixer runs).
common::Dsp chain_now(const EnginePort* engine, const std::optional<audio::AudioView>& mixer,
                      const Target& target);
// The chain with one control's value applied; a band past the fourth changes nothing.
common::Dsp applied(common::Dsp chain, const fx_msg::Set& set);
// The engine command for the chain: an input's or the master's.
void send(const PanelContext& ctx, const Target& target, const common::Dsp& chain);
void update(const PanelContext& ctx, const FxMsg& message);

// "800 Hz", "1.5 kHz"; "off" when the filter is off.
std::string frequency_text(float hz);

struct Slider {
  std::string label;
  float min = 0, max = 1, step = 1;
  float value = 0;      // as stored: the widget clamps it
  std::string readout;  // of the stored value
  Field field = Field::GateThreshold;
  std::size_t band = 0;
  bool operator==(const Slider&) const = default;
};

struct CutRow {
  std::string label;  // "LOW CUT", "HIGH CUT"
  bool on = false;
  float position = 0;  // at the frequency while on, at the start frequency while off
  std::string readout;
  Field on_field = Field::LowCutOn, freq_field = Field::LowCutFreq;
  bool operator==(const CutRow&) const = default;
};

struct BandCard {
  std::string title;  // "BAND 1"
  bool on = false;
  int kind = 1;  // 0 low shelf, 1 peak, 2 high shelf: the drop-down's order
  float position = 0;
  std::string freq_readout;
  Slider gain, q;
  bool operator==(const BandCard&) const = default;
};

struct Stage {
  std::string name;  // "GATE", "COMPRESSOR", "LIMITER"
  bool on = false;
  Field on_field = Field::GateOn;
  std::vector<Slider> sliders;
  std::string note;  // the limiter's look-ahead note
  bool operator==(const Stage&) const = default;
};

struct Editor {
  Target target;
  std::string title;  // "FX · Master", "FX · Cam 1", "FX · #42"
  float reduction_db = 0;
  std::string reduction;  // "Gain reduction 0.5 dB"
  Rgba reduction_colour;  // amber above 0.5 dB, grey otherwise
  common::Dsp chain;
  CutRow low, high;
  std::array<BandCard, 4> bands;
  std::array<Stage, 3> stages;
  bool operator==(const Editor&) const = default;
};

inline const char* const kKinds[] = {"Low shelf", "Peak", "High shelf"};
inline constexpr const char* kOrderNote =
    "Order: low / high cut → EQ → gate → compressor → limiter. Inputs: before the fader; "
    "master: after it.";

Editor view(const std::vector<InputEntry>& inputs, const std::optional<audio::AudioView>& mixer,
            const EnginePort* engine, const Target& target);
// The gate, compressor and limiter panels of a chain.
std::array<Stage, 3> stages_of(const common::Dsp& chain);

}  // namespace qv::ui::fx_ui

namespace qv::ui {

namespace fx_ui {
// "off", "{:.0} Hz" below 1000 Hz, "{:.1} kHz" from there.
std::string cut_filter_text(bool on, float hz);
// The slider's place (0..1) on the 20 Hz to 20 kHz scale, and the frequency at a place.
float cut_filter_position(float hz);
float cut_filter_frequency(float position);

}  // namespace fx_ui

}  // namespace qv::ui
