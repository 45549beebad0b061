/*
 * Maps levels in dB linearly onto a 60 dB bar and splits that bar into coloured parts and label
 * positions.
 */
#include "panels/audio/meters.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::ui::widgets {

namespace {

// Rounds to thousandths; a zone smaller than half of one becomes 0 and is left out.
std::uint16_t portion(float share) {
  const double p = std::round(static_cast<double>(share) * 1000.0);
  return static_cast<std::uint16_t>(std::clamp(p, 0.0, 65535.0));
}

}  // namespace

float meter_fraction(float db) {
  // Silence may arrive as minus infinity, and NaN would pass through the clamp.
  if (!std::isfinite(db)) return 0;
  return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
}

std::vector<MeterPart> level_meter_parts(float db) {
  const float f = meter_fraction(db);
  struct Zone {
    float bound;
    Rgba colour;
  };
  static constexpr std::array<Zone, 3> kZones{{{0.7f, GREEN}, {0.9f, AMBER}, {1.0f, RED}}};
  std::vector<MeterPart> zones;
  float previous = 0;
  // Each zone takes the part of the level between the previous bound and its own. At -12 dB, f is
  // 0.8: green 700, amber 100, red none, empty 200.
  for (const auto& z : kZones) {
    if (const auto p = portion(std::max(std::min(f, z.bound) - previous, 0.0f)); p != 0)
      zones.push_back({p, z.colour});
    previous = z.bound;
  }
  std::vector<MeterPart> out;
  if (const auto empty = portion(1 - f); empty != 0) out.push_back({empty, {0, 0, 0, 0}});
  // Zones were collected from the bottom up; the bar is listed from the top down.
  out.insert(out.end(), zones.rbegin(), zones.rend());
  return out;
}

bool clip_lit(float db) { return db > -1.0f; }

std::vector<ScaleLabel> scale_labels(float height) {
  static constexpr std::array<std::pair<float, const char*>, 6> kLabels{
      {{0, "0"}, {-6, "6"}, {-18, "18"}, {-30, "30"}, {-40, "40"}, {-60, "60"}}};
  std::vector<ScaleLabel> out;
  float used = 0;
  for (const auto& [db, text] : kLabels) {
    // The lamp and its gap take the bar's first 6 pixels; a label is 10 high.
    const float want = (1 - meter_fraction(db)) * std::max(height - 6, 1.0f) + 6 - 5;
    const float y = std::min(height - 10, std::max(0.0f, want));
    // At height 100 the -6 label wants 10.4, but the 0 label ends at 11, so it moves to 11.
    const float top = std::max(y, used);
    out.push_back({text, top});
    used = top + 10;
  }
  return out;
}

}  // namespace qv::ui::widgets
