#pragma once
// The audio processing editor's messages: each names the chain it edits and the one field a
// control changes, with the control's value. The handler applies it to the chain the mixer holds
// at that moment, so edits made between two redraws all stay.

#include <cstddef>
#include <cstdint>
#include <variant>

namespace qv::ui::fx_msg {

// An input strip's chain (by input id) or the master's.
struct Target {
  bool master = false;
  std::uint64_t input = 0;
  bool operator==(const Target&) const = default;
};

enum class Field : std::uint8_t {
  LowCutOn,    // value 1 on at its start frequency, 0 off
  LowCutFreq,  // Hz; turns the filter on
  HighCutOn,
  HighCutFreq,
  BandOn,    // value 1 or 0
  BandKind,  // 0 low shelf, 1 peak, 2 high shelf
  BandFreq,
  BandGain,
  BandQ,
  GateOn,
  GateThreshold,
  GateRange,
  GateAttack,
  GateHold,
  GateRelease,
  CompOn,
  CompThreshold,
  CompRatio,
  CompAttack,
  CompRelease,
  CompKnee,
  CompMakeup,
  LimiterOn,
  LimiterCeiling,
  LimiterRelease,
};

// One control moved: `band` (0 to 3) for the EQ fields only.
struct Set {
  Target target;
  Field field = Field::LowCutOn;
  float value = 0;
  std::size_t band = 0;
  bool operator==(const Set&) const = default;
};
// RESET ALL: the default chain.
struct Reset {
  Target target;
  bool operator==(const Reset&) const = default;
};

}  // namespace qv::ui::fx_msg

namespace qv::ui {
using FxMsg = std::variant<fx_msg::Set, fx_msg::Reset>;
}  // namespace qv::ui
