/*
 * Turns an on, off or toggle request into a state, then sets the App's manual ON AIR switch or the
 * input's pre-fade listening.
 */
#include "core/panel_actions.hpp"

#include "core/app.hpp"
#include "panels/audio/audio_mixer.hpp"

namespace qv::ui::panel_actions {

namespace {
bool switched(api::Switch state, bool now) {
  switch (state) {
    case api::Switch::On:
      return true;
    case api::Switch::Off:
      return false;
    case api::Switch::Toggle:
      break;
  }
  return !now;
}
}  // namespace

void on_air(App& app, api::Switch state) {
  if (app.config.on_air == records::OnAirMode::Auto) return;
  app.on_air_manual = switched(state, app.on_air_manual);
}

void pfl(App& app, std::uint64_t input, api::Switch state) {
  // Read from the engine at the time of the request, so a toggle reverses what holds now.
  const bool now = audio_mixer::pfl_set(app.engine.get()).contains(input);
  audio_mixer::set_pfl(app.engine.get(), input, switched(state, now));
}

}  // namespace qv::ui::panel_actions
