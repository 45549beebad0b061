// The small view pieces and text forms.

#include "panels/kit/view_pieces.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qv/records/production.hpp"

namespace qv::ui {

namespace settings {

// Builds the choices in a fixed order: the default if offered, the devices, a missing current
// device, then Off. The selection and the channel pairs are worked out from that list and the
// device found.
AudioOutputRow audio_output_row(const std::vector<AudioDevice>& devices,
                                const records::AudioOutput& current, bool offer_default,
                                std::string_view off_text, std::size_t current_pair) {
  namespace ao = records::audio_output;
  AudioOutputRow row;
  if (offer_default) row.options.push_back({ao::System{}, "The desktop's default output"});
  for (const auto& d : devices) {
    row.options.push_back(
        {ao::Device{d.id, d.name},
         d.channels > 2 ? fmt::format("{} ({} channels)", d.name, d.channels) : d.name});
  }
  const auto* dev = std::get_if<ao::Device>(&current);
  const AudioDevice* found = nullptr;
  if (dev) {
    // The device is matched by its id alone. If it is gone, it gets a "(not connected)" entry,
    // which keeps the current choice in the list.
    const auto it = std::ranges::find(devices, dev->id, &AudioDevice::id);
    if (it != devices.end())
      found = &*it;
    else
      row.options.push_back({*dev, fmt::format("{} (not connected)", dev->name)});
  }
  row.options.push_back({ao::Off{}, std::string(off_text)});
  // The selection is searched for once the list is complete, because the optional first entry and
  // the missing device shift the positions. If no entry equals current, row.selected keeps its
  // initial value.
  for (std::size_t i = 0; i < row.options.size(); ++i)
    if (row.options[i].value == current) row.selected = i;
  // Pairs exist only for a connected device with more than two channels. Eight channels give 4
  // pairs; five give 2, since the division drops the odd channel. In all other cases the count is
  // 1 and row.pairs stays empty.
  const std::size_t pairs = found && found->channels > 2 ? found->channels / 2 : 1;
  if (pairs > 1) {
    for (std::size_t n = 0; n < pairs; ++n)
      row.pairs.push_back(fmt::format("Channels {}–{}", 2 * n + 1, 2 * n + 2));
    // A pair number the device does not have, such as 3 on a device with two pairs, falls back to
    // the first.
    row.pair = current_pair < pairs ? current_pair : 0;
  }
  return row;
}

}  // namespace settings

namespace fx_ui {

// The switch is tested before the frequency, so hz has no effect while the filter is off. 80 gives
// "80 Hz" and 12500 gives "12.5 kHz".
std::string cut_filter_text(bool on, float hz) {
  if (!on) return "off";
  if (hz < 1000) return fmt::format("{:.0f} Hz", hz);
  return fmt::format("{:.1f} kHz", hz / 1000);
}

// Maps 20 Hz to 20 kHz onto 0..1 by logarithm, so each factor of ten takes a third of the travel:
// 200 Hz is at 1/3. Raising hz to at least 20 first keeps zero and negative values out of the
// logarithm.
float cut_filter_position(float hz) {
  return std::clamp(std::log10(std::max(hz, 20.0f) / 20.0f) / 3.0f, 0.0f, 1.0f);
}

// The inverse of cut_filter_position within 20 Hz to 20 kHz: 0 gives 20, 0.5 about 632 and 1 gives
// 20000.
float cut_filter_frequency(float position) {
  return 20.0f * std::pow(1000.0f, std::clamp(position, 0.0f, 1.0f));
}

}  // namespace fx_ui

namespace mixes {

// An input is labelled by its place in ids, counted from 1, not by its id: with ids 7 and 9, input
// 9 reads "2". An id that is not in the list reads "?".
std::string source_label(const common::BusSource& source, const std::vector<std::uint64_t>& ids) {
  if (std::holds_alternative<common::bus_source::Black>(source)) return "BLK";
  if (std::holds_alternative<common::bus_source::Bars>(source)) return "BARS";
  // std::get throws if the source holds another alternative, so a further source kind would need
  // its own test above this line.
  const auto id = std::get<common::bus_source::Input>(source).id;
  const auto it = std::ranges::find(ids, id);
  return it == ids.end() ? std::string("?") : fmt::format("{}", it - ids.begin() + 1);
}

// The size pair is width first, then height. Fields not set here keep the defaults of MiniMonitor.
MiniMonitor mini_monitor(std::optional<std::uint64_t> picture, std::string caption, Rgba colour,
                         std::pair<float, float> size) {
  MiniMonitor m;
  m.picture = picture;
  m.caption = std::move(caption);
  m.caption_colour = colour;
  m.width = size.first;
  m.height = size.second;
  return m;
}

}  // namespace mixes

namespace composite {

// Changes a copy and leaves the argument alone. The new value is set before clamped runs, so the
// limits apply to it and the result may differ from the value asked for; the pan and tilt
// functions work the same way.
common::Camera camera_zoomed(const common::Camera& camera, float zoom) {
  auto c = camera;
  c.zoom = zoom;
  return common::clamped(c);
}
common::Camera camera_panned(const common::Camera& camera, float x) {
  auto c = camera;
  c.x = x;
  return common::clamped(c);
}
common::Camera camera_tilted(const common::Camera& camera, float y) {
  auto c = camera;
  c.y = y;
  return common::clamped(c);
}
// Rounds to the nearest tenth: 1.26 becomes 12.6, then 13, then 1.3.
float move_seconds(float seconds) { return std::round(seconds * 10.0f) / 10.0f; }

}  // namespace composite

namespace {
bool spec_begins(const std::vector<std::pair<std::uint64_t, std::string>>& inputs, std::uint64_t id,
                 std::string_view prefix) {
  const auto it = std::ranges::find(inputs, id, &std::pair<std::uint64_t, std::string>::first);
  // An unknown id gives false, just like a spec with another beginning. The comparison is
  // case-sensitive.
  return it != inputs.end() && it->second.size() >= 3 && it->second.starts_with(prefix);
}
}  // namespace

bool is_ndi_input(const std::vector<std::pair<std::uint64_t, std::string>>& inputs,
                  std::uint64_t id) {
  return spec_begins(inputs, id, "ndi");
}

namespace text_form {

std::string masked_address(std::string_view address) {
  // Each secret is found in text order and its characters shown as the mask.
  const auto split = records::split_address(address);
  std::string out;
  std::size_t a = 0;
  for (const auto& secret : split.secrets) {
    if (secret.value.empty()) continue;
    // Looking only past the last match keeps the copied pieces in order and lets a value that
    // occurs twice be matched twice.
    const auto at = address.find(secret.value, a);
    if (at == std::string_view::npos) continue;
    out.append(address.substr(a, at - a));
    out += "••••";
    a = at + secret.value.size();
  }
  out.append(address.substr(a));
  return out;
}

std::string output_kind(const records::OutputKind& kind) {
  namespace k = records::output_kind;
  const auto opt = [](const std::optional<std::string>& v) {
    return v ? fmt::format("Some({:?})", *v) : std::string("None");
  };
  // Each alternative's instantiation returns from its own branch, so every kind in the variant
  // must have one.
  return std::visit(
      [&]<class K>(const K& v) -> std::string {
        if constexpr (std::is_same_v<K, k::Ndi>) return fmt::format("Ndi {{ name: {:?} }}", v.name);
        if constexpr (std::is_same_v<K, k::Srt>)
          return fmt::format("Srt {{ uri: {:?} }}", masked_address(v.uri));
        if constexpr (std::is_same_v<K, k::Rtmp>)
          return fmt::format("Rtmp {{ url: {:?} }}", masked_address(v.url));
        if constexpr (std::is_same_v<K, k::Record>)
          return fmt::format("Record {{ path: {:?} }}", v.path.string());
        if constexpr (std::is_same_v<K, k::DeckLink>)
          return fmt::format("DeckLink {{ device: {} }}", v.device);
        if constexpr (std::is_same_v<K, k::Omt>) return fmt::format("Omt {{ name: {:?} }}", v.name);
        if constexpr (std::is_same_v<K, k::Screen>)
          return fmt::format("Screen {{ monitor: {} }}", opt(v.monitor));
        if constexpr (std::is_same_v<K, k::Whep>)
          return fmt::format("Whep {{ port: {}, host: {} }}", v.port, opt(v.host));
        if constexpr (std::is_same_v<K, k::VirtualCam>)
          return fmt::format("VirtualCam {{ device: {:?}, mic: {} }}", v.device, v.mic);
        // The token is reduced to present or absent, while the address goes through
        // masked_address.
        if constexpr (std::is_same_v<K, k::Whip>)
          return fmt::format("Whip {{ url: {:?}, token: {} }}", masked_address(v.url),
                             v.token ? "Some(\"••••\")" : "None");
        if constexpr (std::is_same_v<K, k::St2110>)
          return fmt::format("St2110 {{ video: {:?}, audio: {}, iface: {} }}", v.video,
                             opt(v.audio), opt(v.iface));
      },
      kind);
}

std::string frame_rate(const common::FrameRate& rate) {
  return fmt::format("FrameRate {{ num: {}, den: {} }}", rate.num, rate.den);
}

}  // namespace text_form

}  // namespace qv::ui
