/*
 * Decides whether each indicator light is lit and switches the ones an operator or the control API
 * may switch. is_lit() works the answer out afresh from the mixer, the outputs or the stored
 * switches, depending on the light's source. light() resolves a spoken name or number, then
 * changes either the manual ON AIR flag or an entry of light_states. Those entries go by light
 * index, and one that isn't there reads as off, so the list may lag behind the lights.
 */
#include "panels/clocks/lights_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/output_entry.hpp"
#include "core/panel_context.hpp"
#include "panels/clocks/clocks_state.hpp"
#include "qv/audio/engine.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/outputs/output.hpp"
#include "qv/records/config.hpp"
#include "qv/records/production.hpp"

namespace qv::ui::lights_ui {

using records::LightColour;
using records::LightSource;
namespace ok = records::output_kind;

namespace {

// An output without a pipeline has nothing to ask and counts as stopped.
bool running(const OutputEntry& o) {
  return o.pipeline && std::holds_alternative<outputs::output_state::Running>(o.pipeline->status());
}

bool streams(const records::OutputKind& kind) {
  return std::holds_alternative<ok::Srt>(kind) || std::holds_alternative<ok::Rtmp>(kind) ||
         std::holds_alternative<ok::Whep>(kind) || std::holds_alternative<ok::Whip>(kind);
}

// True when at least one microphone strip can be heard on the master: gain above -60 dB, sent to
// the master and not muted, with the master itself above -60 dB. A strip that follows video must
// also have its follow level above 0.01, so a microphone faded out with its picture doesn't light
// the lamp.
bool mic_live(const std::optional<audio::AudioView>& mixer) {
  if (!mixer || !(mixer->master_db > -60.0f)) return false;
  for (const auto& s : mixer->strips) {
    const auto& st = s.settings;
    if (!(st.gain_db > -60.0f) || !st.mic || !st.master || st.mute) continue;
    if (!st.follow_video || s.follow > 0.01f) return true;
  }
  return false;
}

bool switched(const ClocksState& clocks, std::size_t i) {
  return i < clocks.light_states.size() && clocks.light_states[i];
}

// A value that is neither On nor Off flips the present state.
bool switched_to(api::Switch state, bool now) {
  return state == api::Switch::On ? true : state == api::Switch::Off ? false : !now;
}

// An optional "+", then only digits, fitting 64 bits.
std::optional<std::uint64_t> number(std::string_view t) {
  // from_chars takes no leading plus sign, so it is removed first.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Stopping before the end means other characters follow, as in "3a"; the whole text is then
  // refused, as is a number that overflows.
  if (ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// Sources that can be switched give an empty text; light() asks only about the others.
std::string_view source_text(LightSource s) {
  switch (s) {
    case LightSource::MicLive:
      return "Mic live";
    case LightSource::Recording:
      return "Recording";
    case LightSource::Streaming:
      return "Streaming";
    default:
      return "";
  }
}

}  // namespace

std::string_view default_label(LightSource source) {
  switch (source) {
    case LightSource::MicLive:
      return "MIC LIVE";
    case LightSource::Recording:
      return "REC";
    case LightSource::Streaming:
      return "STREAMING";
    case LightSource::Manual:
    case LightSource::Api:
      break;
  }
  return "CUE";
}

// A label of nothing but spaces counts as empty and gives way to the source's default.
std::string shown_label(const records::LightDef& light) {
  const auto t = common::trim(light.label);
  return t.empty() ? std::string(default_label(light.source)) : std::string(t);
}

bool is_lit(const LitReads& reads, std::size_t index) {
  const auto& lights = reads.lights;
  if (index >= lights.size()) return false;
  switch (lights[index].source) {
    case LightSource::MicLive:
      return mic_live(reads.mixer);
    case LightSource::Recording:
      // recording_all lights every Recording light without looking at the outputs; otherwise one
      // running Record output is enough.
      if (reads.recording_all) return true;
      for (const auto& o : reads.outputs)
        if (std::holds_alternative<ok::Record>(o.config.kind) && running(o)) return true;
      return false;
    case LightSource::Streaming:
      for (const auto& o : reads.outputs)
        if (streams(o.config.kind) && running(o)) return true;
      return false;
    case LightSource::Manual:
    case LightSource::Api:
      return switched(reads.clocks, index);
  }
  return false;
}

// Returns the error text, or none once the switch is made. ON AIR is tried first, so its names and
// the number 1 never reach an indicator.
std::optional<std::string> light(ClocksState& clocks, const PanelContext& context,
                                 std::string_view name, api::Switch state) {
  const auto wanted = common::trim(name);
  if (common::ascii_iequal(wanted, "on air") || common::ascii_iequal(wanted, "onair") ||
      wanted == "1") {
    // Only Auto refuses; in the other modes the manual flag is set.
    if (context.workstation.config().on_air == records::OnAirMode::Auto)
      return std::string("ON AIR follows the NDI / OMT tally (Switcher Settings → General)");
    context.on_air_manual = switched_to(state, context.on_air_manual);
    return std::nullopt;
  }
  const auto& lights = context.show.lights;
  std::optional<std::size_t> found;
  // Number 1 is ON AIR, so indicators count from 2: with three lights 2 to 4 are valid, and 3
  // means index 1. A number outside that range is still tried as a label below.
  if (const auto n = number(wanted); n && *n >= 2 && *n <= lights.size() + 1) found = *n - 2;
  // Skipped when the number matched. Among equal labels the first light wins.
  for (std::size_t i = 0; !found && i < lights.size(); ++i)
    if (common::ascii_iequal(common::trim(lights[i].label), wanted)) found = i;
  if (!found) return fmt::format("no indicator {} (Production Settings → Indicators)", name);
  const auto& l = lights[*found];
  // Lights that follow the mixer or the outputs have no stored switch to change, so the caller is
  // told what they follow.
  if (l.source != LightSource::Manual && l.source != LightSource::Api)
    return fmt::format("{} follows {}: set it to Manual or Control API to switch it", l.label,
                       source_text(l.source));
  // The list only grows here, and new entries start off, so the write below is in range and other
  // lights keep their state.
  clocks.light_states.resize(std::max(clocks.light_states.size(), lights.size()), false);
  clocks.light_states[*found] = switched_to(state, clocks.light_states[*found]);
  return std::nullopt;
}

}  // namespace qv::ui::lights_ui
