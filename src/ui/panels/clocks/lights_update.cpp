/*
 * Applies edits to the production's list of indicator lights. One visit picks the handler for the
 * message, and it changes context.show.lights in place. Remove and Toggle also keep
 * clocks.light_states, the on/off memory of hand-switched lights, in step with the list by index.
 * An index past the end changes nothing.
 */
#include <algorithm>
#include <cstddef>

#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "panels/clocks/clocks_state.hpp"
#include "panels/clocks/lights_ui.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/records/production.hpp"

namespace qv::ui::lights_ui {

using records::LightColour;
using records::LightSource;

void update(ClocksState& clocks, const PanelContext& context, const LightsMsg& m) {
  auto& lights = context.show.lights;
  std::visit(
      common::Overloaded{
          [&](const lights_msg::Add&) {
            if (lights.size() >= kMaxLights) return;
            const auto has = [&](LightSource s) {
              return std::ranges::any_of(lights, [&](const auto& l) { return l.source == s; });
            };
            // The first source not yet in the list wins: with a MicLive light present, the next
            // one added is REC. The last branch does not look for an existing Streaming light.
            if (!has(LightSource::MicLive))
              lights.push_back({"MIC LIVE", LightColour::Red, LightSource::MicLive});
            else if (!has(LightSource::Recording))
              lights.push_back({"REC", LightColour::Amber, LightSource::Recording});
            else
              lights.push_back({"STREAMING", LightColour::Amber, LightSource::Streaming});
          },
          [&](const lights_msg::Remove& r) {
            if (r.index >= lights.size()) return;
            lights.erase(lights.begin() + std::ptrdiff_t(r.index));
            // light_states may be shorter than the list, since Toggle grows it on demand. Erasing
            // the same index keeps the later lights' states: {off, on, on} without light 0 is {on,
            // on}.
            if (r.index < clocks.light_states.size())
              clocks.light_states.erase(clocks.light_states.begin() + std::ptrdiff_t(r.index));
          },
          [&](const lights_msg::Rename& r) {
            if (r.index < lights.size()) lights[r.index].label = r.text;
          },
          [&](const lights_msg::SetColour& c) {
            if (c.index < lights.size()) lights[c.index].colour = c.colour;
          },
          [&](const lights_msg::SetSource& s) {
            if (s.index >= lights.size()) return;
            auto& l = lights[s.index];
            // Must run before l.source changes, as it compares with the old source's default:
            // "REC" follows a change to Streaming, while "Tape" stays.
            if (common::trim(l.label).empty() || l.label == default_label(l.source))
              l.label = std::string(default_label(s.source));
            l.source = s.source;
          },
          [&](const lights_msg::Toggle& t) {
            if (t.index >= lights.size() || lights[t.index].source != LightSource::Manual) return;
            // Never shrinks, and new entries start off: one state and three lights become three
            // states before index 2 flips.
            clocks.light_states.resize(std::max(clocks.light_states.size(), lights.size()), false);
            clocks.light_states[t.index] = !clocks.light_states[t.index];
          },
      },
      m);
}

}  // namespace qv::ui::lights_ui
