// The input dialog's Audio page.
#include "panels/audio/input_audio_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/message.hpp"
#include "panels/audio/audio_buses.hpp"

namespace qv::ui::input_dialog {

namespace {

namespace ac = common::audio_command;

Message audio(common::AudioCommand cmd) { return msg::Engine{common::make_audio(std::move(cmd))}; }

Item slider(std::string label, float min, float max, float step, float value, std::string text,
            std::function<Message(float)> on_value) {
  Item s;
  s.kind = ItemKind::Slider;
  s.label = std::move(label);
  s.min = min;
  s.max = max;
  s.step = step;
  // The handle must lie inside the range; the text is passed in separately and is not derived from
  // this value.
  s.value = std::clamp(value, min, max);
  s.value_text = std::move(text);
  s.on_value = std::move(on_value);
  return s;
}

}  // namespace

// Rounding can leave a minus sign on zero: -0.04 with one decimal formats as "-0.0". Text made up
// of just minus, zeros and point gets a plus instead; "-0.5" contains another digit and stays.
std::string signed_text(float value, int decimals) {
  auto text = fmt::format("{:+.{}f}", value, decimals);
  if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text[0] = '+';
  return text;
}

// Without a mixer, or without a strip for this id, `st` keeps its defaults and the page still has
// all its rows, just no bus buttons.
std::vector<Item> audio_page(const std::optional<audio::AudioView>& mixer, std::uint64_t id) {
  common::StripSettings st;
  if (mixer)
    for (const auto& s : mixer->strips)
      if (s.id == id) st = s.settings;
  std::vector<Item> out;
  Item head;
  head.kind = ItemKind::Header;
  head.text = "Audio";
  out.push_back(std::move(head));

  // NaN is replaced before the clamp, which would let it through. An infinite gain ends at the
  // nearer limit, so minus infinity shows as -60.
  const float gain = std::isnan(st.gain_db) ? 0.0f : std::clamp(st.gain_db, -60.0f, 12.0f);
  out.push_back(slider("Gain", -60, 12, 0.5f, gain, signed_text(gain, 1) + " dB", [id](float db) {
    return audio(ac::Gain{id, db});
  }));
  const float pan = std::isnan(st.pan) ? 0.0f : std::clamp(st.pan, -1.0f, 1.0f);
  out.push_back(slider("Pan", -1, 1, 0.05f, pan, signed_text(pan, 2), [id](float p) {
    return audio(ac::Pan{id, p});
  }));
  const float delay = std::isnan(st.delay_ms) ? 0.0f : std::clamp(st.delay_ms, -200.0f, 500.0f);
  out.push_back(
      slider("A/V delay", -200, 500, 5, delay, signed_text(delay, 0) + " ms", [id](float ms) {
        return audio(ac::Delay{id, ms});
      }));

  Item routing;
  routing.kind = ItemKind::Row;
  routing.label = "Buses";
  routing.buttons.push_back(
      {"MASTER", st.master, kGreen, msg::Buses{buses_msg::ToMaster{id, !st.master}}});
  if (mixer)
    for (std::size_t j = 0; j < mixer->buses.size(); ++j) {
      // The messages name a bus by its place in this list, so `j` must remain the mixer's own
      // index.
      const auto& bus = mixer->buses[j];
      const bool lit = audio_buses::on_bus(st, id, bus, j);
      // Each button carries the opposite of the state drawn now. A send has a level and not a
      // switch, so pressing goes to 0 when lit and to 1 when not; a level such as 0.4 does not
      // come back after off and on.
      Message press = std::holds_alternative<common::bus_kind::MixMinus>(bus.kind)
                          ? Message{msg::Buses{buses_msg::MixMinus{id, j, !lit}}}
                          : Message{msg::Buses{buses_msg::Send{id, j, lit ? 0.0f : 1.0f}}};
      routing.buttons.push_back({bus.name, lit, kAmber, std::move(press)});
    }
  out.push_back(std::move(routing));

  Item toggles;
  toggles.kind = ItemKind::Row;
  toggles.buttons.push_back({"MUTE", st.mute, kRed, audio(ac::Mute{id, !st.mute})});
  toggles.buttons.push_back(
      {"FOLLOW VIDEO", st.follow_video, kAmber, audio(ac::FollowVideo{id, !st.follow_video})});
  toggles.buttons.push_back({"MIC", st.mic, kAmber, audio(ac::Mic{id, !st.mic})});
  // Opens the strip's processing editor instead of toggling; it is lit while the chain is active.
  toggles.buttons.push_back(
      {"FX…", st.dsp.is_active(), kGreen, msg::OpenModal{Modal::StripFx, id}});
  out.push_back(std::move(toggles));

  Item note;
  note.kind = ItemKind::Caption;
  note.text = std::string(kAudioCaption);
  out.push_back(std::move(note));
  return out;
}

}  // namespace qv::ui::input_dialog
