#pragma once
// The programme meter's pieces as plain values: the segmented bar of a level (its empty part and
// its green, amber and red zones as portions of 1000), the clip lamp, and where the dB scale's
// labels stand beside a bar of a given height. Levels are shown as given: no hold, no decay.
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "panels/kit/kit.hpp"

namespace qv::ui::widgets {

// The share of a level on a bar: -60 dBFS and below (or not finite) 0, 0 dBFS and above 1.
float meter_fraction(float db);

struct MeterPart {
  std::uint16_t portion = 0;  // of 1000
  Rgba colour{0, 0, 0, 0};    // transparent for the empty part
  bool operator==(const MeterPart&) const = default;
};

// Top to bottom: the empty part (when any), then red, amber and green (those not empty).
std::vector<MeterPart> level_meter_parts(float db);
// Lit above -1 dBFS.
bool clip_lit(float db);
inline constexpr Rgba kLampDark{0.12f, 0.12f, 0.14f, 1.0f};

struct ScaleLabel {
  std::string text;
  float top = 0;  // pixels from the meter's top; 10 high
  bool operator==(const ScaleLabel&) const = default;
};
// The scale's labels 0, 6, 18, 30, 40 and 60 beside a meter `height` high, each level with its
// dB value on the bar and pushed down below the one before where they would overlap.
std::vector<ScaleLabel> scale_labels(float height);

}  // namespace qv::ui::widgets
