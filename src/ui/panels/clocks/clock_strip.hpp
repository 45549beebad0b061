#pragma once
// The Production panel beside the monitors as plain values: logo box, workstation name and house
// time, ON AIR and the indicator lights, the analogue face and the clock lines with the segment
// stopwatches' buttons. Rebuilt from what Reads names on every redraw; reads only. GUI thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "panels/clocks/clocks_ui.hpp"
#include "panels/clocks/lights_ui.hpp"
#include "panels/kit/button_looks.hpp"
#include "qv/common/clocks.hpp"
#include "qv/records/settings.hpp"

namespace qv::records {
struct SwitcherConfig;
}
namespace qv::ui {
struct App;
}

namespace qv::ui::clock_strip {

inline constexpr int kWidth = 430;
inline constexpr int kPadding = 10;
inline constexpr int kSectionGap = 12;
inline constexpr int kLightWidth = 176;
inline constexpr int kFaceHeight = 200;
inline constexpr int kLineGap = 4;
inline constexpr float kLogoWidth = 192;
inline constexpr float kLogoHeight = 64;

inline constexpr Rgba kUnlit{0.18f, 0.18f, 0.21f, 1.0f};
inline constexpr Rgba kUnlitHover{0.24f, 0.24f, 0.28f, 1.0f};
inline constexpr Rgba kUnlitText{0.42f, 0.42f, 0.47f, 1.0f};
inline constexpr Rgba kDarkText{0.08f, 0.07f, 0.04f, 1.0f};
inline constexpr Rgba kLabelText{0.70f, 0.70f, 0.75f, 1.0f};

Rgba light_colour(records::LightColour colour);
// 0.299 r + 0.587 g + 0.114 b above 0.55.
bool is_light(const Rgba& colour);
Rgba value_colour(common::Level level);
Rgba label_colour(common::Level level);
// The logo of aspect (width / height) fitted into 192 × 64 without distortion.
std::pair<float, float> logo_box(float aspect);

// ON AIR or one indicator: what it reads and how it is painted now.
struct Lamp {
  std::string label;
  bool lit = false;
  bool clickable = false;
  Rgba background = kUnlit;
  Rgba hover = kUnlit;  // under the pointer (clickable lamps only differ)
  Rgba text = kUnlitText;
  std::string hint;  // why it is as it is, when the operator cannot tell (a tooltip)
  bool operator==(const Lamp&) const = default;
};

struct Line {
  std::string label;
  std::string value;
  Rgba label_colour{};
  Rgba value_colour{};
  // The segment (from 1) a stopwatch line starts, stops and resets; none: a plain line.
  std::optional<std::size_t> segment;
  bool operator==(const Line&) const = default;
};

struct Face {
  std::uint32_t hours = 0;  // 0 to 11
  std::uint32_t minutes = 0;
  std::uint32_t seconds = 0;
  bool operator==(const Face&) const = default;
};

struct View {
  std::pair<float, float> logo{kLogoWidth, kLogoHeight};
  std::string workstation;  // trimmed; may be empty
  std::string house_time;   // "%H:%M:%S"
  Lamp on_air;
  std::vector<Lamp> lights;  // in list order
  Face face;
  std::string production;  // trimmed; empty takes no room
  std::vector<Line> lines;
  bool operator==(const View&) const = default;
};

// What the strip reads: the workstation's settings, whether the production is on air, the
// production's settings, the clocks' state, what the lights follow and what the clock lines read.
struct Reads {
  const records::SwitcherConfig& config;
  bool on_air = false;
  const records::ProductionSettings& show;
  const ClocksState& clocks;
  lights_ui::LitReads lit;
  clocks_ui::ClockReads clock;
};
// The App's, as the strip reads them now.
Reads reads(const App& app);

// `day_seconds`: the local time of day; `logo_aspect`: the drawn logo's width / height.
View view(const Reads& r, double day_seconds, float logo_aspect);
// What the clock lines read of the App now.
clocks_ui::ClockReads clock_reads(const App& app);

}  // namespace qv::ui::clock_strip

namespace qv::ui {

namespace branding {
// An RGBA raster, rows top to bottom, 4 bytes a pixel.
struct Raster {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Rows (columns) in [first, last] with a pixel whose alpha is above 8, ascending.
std::vector<std::uint32_t> opaque_rows(const Raster& raster, std::uint32_t first,
                                       std::uint32_t last);
std::vector<std::uint32_t> opaque_columns(const Raster& raster, std::uint32_t first,
                                          std::uint32_t last);
}  // namespace branding

}  // namespace qv::ui
