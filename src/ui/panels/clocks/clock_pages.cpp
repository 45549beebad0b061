/*
 * Turns the clock settings, the texts being typed and the light list into plain page values that
 * compare with ==. Each call builds its page afresh and keeps nothing between calls.
 */
#include "panels/clocks/clock_pages.hpp"

#include <fmt/format.h>

#include "panels/clocks/clocks_state.hpp"
#include "panels/clocks/clocks_ui.hpp"
#include "panels/clocks/lights_ui.hpp"

namespace qv::ui::clock_pages {

namespace {

std::string time_field(const std::optional<std::string>& typed,
                       const std::optional<std::uint32_t>& stored) {
  // Typed text wins even when it is empty, so a field the user has just cleared doesn't jump back
  // to the stored time.
  if (typed) return *typed;
  return stored ? common::time_of_day_text(*stored) : std::string();
}

}  // namespace

ClocksPage clocks_page(const common::ClockSettings& settings, const ClocksState& panel) {
  const auto& c = settings;
  ClocksPage p;
  p.air = time_field(panel.air_time_text, c.air);
  p.off_air = time_field(panel.off_air_time_text, c.off_air);
  p.show = c.show;
  p.clips = c.clips;
  p.can_add = c.segments.size() < clocks_ui::kMaxSegments;
  for (std::size_t i = 0; i < c.segments.size(); ++i) {
    const auto& s = c.segments[i];
    std::string length;
    // Typed lengths are matched to segments by index and their list may be shorter, so the bound
    // is tested before the element is read.
    if (i < panel.segment_length_texts.size() && panel.segment_length_texts[i])
      length = *panel.segment_length_texts[i];
    else if (s.planned)
      length = common::clock_text(*s.planned, false);
    p.segments.push_back({std::to_string(i + 1), s.name, std::move(length)});
  }
  return p;
}

IndicatorsPage indicators_page(const std::vector<records::LightDef>& lights) {
  IndicatorsPage p;
  p.can_add = lights.size() < lights_ui::kMaxLights;
  for (std::size_t i = 0; i < lights.size(); ++i)
    p.lights.push_back(
        {std::to_string(i + 2), lights[i].label, lights[i].source, lights[i].colour});
  return p;
}

}  // namespace qv::ui::clock_pages
