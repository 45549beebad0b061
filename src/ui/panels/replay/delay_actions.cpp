/*
 * Carries out the control API's delay requests by writing the saved settings and handing over to
 * delay_ui. The settings are written first, because delay_ui::apply compares them with the running
 * delay to decide whether to start, retime, rebuild or stop it.
 */
#include "panels/replay/delay_actions.hpp"

#include <algorithm>

#include "panels/replay/delay_ui.hpp"
#include "panels/replay/replay_state.hpp"
#include "qv/common/overloaded.hpp"

namespace qv::ui::delay_actions {

namespace dc = api::delay_cover;

void dump(ReplayState& replay, const PanelContext& ctx,
          const api::app_request::DelayDump& request) {
  // Without a length the dump takes in all that hasn't aired yet, and the 0.0 is not used.
  delay_ui::dump(replay, ctx, request.seconds.has_value(), request.seconds.value_or(0.0));
}

void cancel(ReplayState& replay, const PanelContext& ctx) { delay_ui::end_dump(replay, ctx); }

void set(ReplayState& replay, records::SavedDelay& s, const PanelContext& ctx,
         const api::app_request::Delay& request) {
  // Stored even when the request turns the delay off, so the next start uses it; 300 becomes 120.
  if (request.seconds) s.seconds = std::clamp<std::uint32_t>(*request.seconds, 1, 120);
  s.enabled = request.on;
  delay_ui::apply(replay, s, ctx);
}

void cover(ReplayState& replay, records::SavedDelay& s, const PanelContext& ctx,
           const api::app_request::DelayCover& request) {
  // Input ids start at 1: 0 keeps the cover input already chosen (the settings page's chips).
  const auto take = [&](std::uint64_t input) {
    if (input != 0) s.cover_input = input;
  };
  std::visit(common::Overloaded{
                 // The cover input stays for a later AUDIO or CLIP.
                 [&](const dc::Silent&) { s.cover = records::CoverKind::Silent; },
                 [&](const dc::Audio& a) {
                   s.cover = records::CoverKind::Audio;
                   take(a.input);
                 },
                 [&](const dc::Clip& c) {
                   s.cover = records::CoverKind::Clip;
                   take(c.input);
                 },
             },
             request.cover);
  // A changed cover or cover input rebuilds a running delay and drops its pending dumps.
  delay_ui::apply(replay, s, ctx);
}

}  // namespace qv::ui::delay_actions
