/*
 * Turns settings, lamp states and clock state into a View, a plain value that can be compared and
 * painted. view() does this in one pass: the time of day feeds both the digits and the analogue
 * face, lights_ui says which lights are lit, and clocks_ui::tick gives the lines, whose levels
 * pick their colours. It holds nothing between calls and changes none of what it reads. The
 * branding functions at the end stand apart: they scan a raster for rows or columns with visible
 * pixels through one shared template.
 */
#include "panels/clocks/clock_strip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "panels/clocks/clocks_ui.hpp"
#include "panels/clocks/lights_ui.hpp"
#include "panels/kit/kit.hpp"
#include "qv/common/text.hpp"
#include "qv/records/config.hpp"

namespace qv::ui::clock_strip {

using records::LightColour;
using records::LightSource;

// Blue leaves the switch for the last return, so a value outside the enum is painted blue too.
Rgba light_colour(LightColour colour) {
  switch (colour) {
    case LightColour::Red:
      return {0.88f, 0.14f, 0.14f, 1.0f};
    case LightColour::Amber:
      return {0.95f, 0.65f, 0.15f, 1.0f};
    case LightColour::Green:
      return {0.20f, 0.75f, 0.32f, 1.0f};
    case LightColour::Blue:
      break;
  }
  return {0.15f, 0.45f, 0.90f, 1.0f};
}

// Decides between dark and white text on a lit lamp. Of the four light colours only amber passes:
// 0.299 × 0.95 + 0.587 × 0.65 + 0.114 × 0.15 is about 0.68, while green comes to about 0.54 and
// keeps white text.
bool is_light(const Rgba& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] > 0.55; }

Rgba value_colour(common::Level level) {
  switch (level) {
    case common::Level::Idle:
      return {0.56f, 0.56f, 0.60f, 1.0f};
    case common::Level::Normal:
      return {0.92f, 0.92f, 0.95f, 1.0f};
    case common::Level::Warn:
      return {0.95f, 0.65f, 0.15f, 1.0f};
    case common::Level::Alert:
    case common::Level::Over:
      break;
  }
  return {0.88f, 0.14f, 0.14f, 1.0f};
}

Rgba label_colour(common::Level level) {
  return level == common::Level::Idle ? Rgba{0.56f, 0.56f, 0.60f, 1.0f} : kLabelText;
}

// Wider boxes than the logo are limited by height, the others by width: aspect 2 gives 128 × 64,
// aspect 6 gives 192 × 32.
std::pair<float, float> logo_box(float aspect) {
  // Written as a negation so that NaN is caught along with zero and negative aspects; all of them
  // become a square, 64 × 64.
  if (!(aspect > 0.0f)) aspect = 1.0f;
  if (kLogoWidth / kLogoHeight > aspect) return {kLogoHeight * aspect, kLogoHeight};
  return {kLogoWidth, kLogoWidth / aspect};
}

namespace {

// A lit lamp has the same colour under the pointer as away from it. An unlit one that can't be
// clicked keeps the Lamp defaults, so it doesn't react to the pointer either.
Lamp lamp(std::string label, bool lit, bool clickable, const Rgba& colour, const Rgba& lit_text) {
  Lamp l{std::move(label), lit, clickable};
  if (lit) {
    l.background = l.hover = colour;
    l.text = lit_text;
  } else if (clickable) {
    l.hover = kUnlitHover;
  }
  return l;
}

}  // namespace

View view(const Reads& r, double day_seconds, float logo_aspect) {
  View v;
  v.logo = logo_box(logo_aspect);
  v.workstation = std::string(common::trim(r.config.workstation));
  // Whole seconds, held within one day so that the hours never read 24. For example 45296.7
  // becomes 45296, shown as 12:34:56, with the face at hour 0.
  const auto secs = static_cast<std::uint32_t>(std::clamp(std::floor(day_seconds), 0.0, 86399.0));
  v.house_time = fmt::format("{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
  v.face = {secs / 3600 % 12, secs / 60 % 60, secs % 60};
  v.on_air = lamp("ON AIR", r.on_air, r.config.on_air == records::OnAirMode::Manual,
                  light_colour(LightColour::Red), widgets::WHITE);
  // Unlit while a recording or a stream runs surprises an operator: the mode says why.
  if (r.config.on_air == records::OnAirMode::Manual)
    v.on_air.hint =
        "Click to light ON AIR: recordings and streams don't light it (Switcher Settings → "
        "General chooses what does)";
  else if (r.config.on_air == records::OnAirMode::Auto)
    v.on_air.hint =
        "ON AIR follows the NDI / OMT tally, not recordings or streams (Switcher Settings → "
        "General)";
  else if (r.config.on_air == records::OnAirMode::Api)
    v.on_air.hint = "ON AIR is set through the control API (ONAIR on|off)";
  const auto& lights = r.show.lights;
  for (std::size_t i = 0; i < lights.size(); ++i) {
    const auto colour = light_colour(lights[i].colour);
    // Lit state goes by position in the list, so `i` must index the same lights here and in r.lit.
    // Control API lights are switchable but not clickable; only Manual ones are.
    v.lights.push_back(lamp(lights_ui::shown_label(lights[i]), lights_ui::is_lit(r.lit, i),
                            lights[i].source == LightSource::Manual, colour,
                            is_light(colour) ? kDarkText : widgets::WHITE));
  }
  v.production = std::string(common::trim(r.show.name));
  const auto lines = clocks_ui::tick(r.clocks, r.clock);
  // The segments' lines come last, one per segment.
  const auto segments = std::min(r.show.clocks.segments.size(), lines.size());
  const auto first_segment = lines.size() - segments;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    Line line{l.label, l.value, label_colour(l.level), value_colour(l.level), std::nullopt};
    if (i >= first_segment) line.segment = i - first_segment + 1;
    v.lines.push_back(std::move(line));
  }
  return v;
}

}  // namespace qv::ui::clock_strip

namespace qv::ui {

namespace {

// The fourth byte of a pixel is its alpha. A pixel past the end of a short buffer counts as
// invisible instead of being read.
bool visible(const branding::Raster& r, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t(y) * r.width + x) * 4 + 3;
  return at < r.pixels.size() && r.pixels[at] > 8;
}

// The lines from `first` to `last` (below `count`) holding a pixel visible at some place along
// `across`; `at(line, place)` says whether that pixel is visible.
template <class At>
std::vector<std::uint32_t> visible_lines(std::uint32_t first, std::uint32_t last,
                                         std::uint32_t count, std::uint32_t across, At at) {
  std::vector<std::uint32_t> out;
  // `last` is inclusive but `count` is not, so a range reaching past the raster is cut at its
  // edge, and `first` above `last` gives an empty list.
  for (std::uint32_t line = first; line <= last && line < count; ++line)
    for (std::uint32_t place = 0; place < across; ++place)
      if (at(line, place)) {
        out.push_back(line);
        // One visible pixel settles the line; going on would list it again.
        break;
      }
  return out;
}
}  // namespace

std::vector<std::uint32_t> branding::opaque_rows(const Raster& raster, std::uint32_t first,
                                                 std::uint32_t last) {
  return visible_lines(first, last, raster.height, raster.width,
                       [&](std::uint32_t y, std::uint32_t x) { return visible(raster, x, y); });
}

std::vector<std::uint32_t> branding::opaque_columns(const Raster& raster, std::uint32_t first,
                                                    std::uint32_t last) {
  // Here a line is a column, so the callback takes x first, the reverse of opaque_rows.
  return visible_lines(first, last, raster.width, raster.height,
                       [&](std::uint32_t x, std::uint32_t y) { return visible(raster, x, y); });
}

}  // namespace qv::ui
