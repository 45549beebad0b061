#pragma once
// Small pieces other panels are built from, as plain values: the audio output chooser's options
// and channel pairs, the cut-filter row's scale, the MIXES source row's labels, a few lookups,
// and the text forms of shared types. Pure functions; GUI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "panels/kit/slider_row.hpp"
#include "qv/common/dsp.hpp"
#include "qv/common/format.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/video.hpp"
#include "qv/records/config.hpp"
#include "qv/records/output.hpp"

namespace qv::ui {

namespace settings {
struct AudioDevice {
  std::string id;
  std::string name;
  std::uint32_t channels = 2;
};
struct AudioOption {
  records::AudioOutput value;
  std::string label;
  bool operator==(const AudioOption&) const = default;
};
struct AudioOutputRow {
  std::vector<AudioOption> options;
  std::optional<std::size_t> selected;
  std::vector<std::string> pairs;  // empty: no pair list
  std::size_t pair = 0;
  bool operator==(const AudioOutputRow&) const = default;
};
AudioOutputRow audio_output_row(const std::vector<AudioDevice>& devices,
                                const records::AudioOutput& current, bool offer_default,
                                std::string_view off_text, std::size_t current_pair);
}  // namespace settings

namespace fx_ui {
// "off", "{:.0} Hz" below 1000 Hz, "{:.1} kHz" from there.
std::string cut_filter_text(bool on, float hz);
// The slider's place (0..1) on the 20 Hz to 20 kHz scale, and the frequency at a place.
float cut_filter_position(float hz);
float cut_filter_frequency(float position);

}  // namespace fx_ui

namespace mixes {
// "BLK", "BARS", the input's 1-based number in `ids`, or "?".
std::string source_label(const common::BusSource& source, const std::vector<std::uint64_t>& ids);

inline constexpr Rgba kPreviewCaption{0.2f, 0.75f, 0.32f, 1.0f};
inline constexpr Rgba kProgramCaption{0.88f, 0.14f, 0.14f, 1.0f};
// A captioned monitor of the MIXES tab: the caption (size 10) 2 above the mix's picture, or an
// empty box of the same size without one.
struct MiniMonitor {
  std::optional<std::uint64_t> picture;  // the mix input whose picture shows
  std::string caption;
  Rgba caption_colour{};
  float caption_size = 10;
  int spacing = 2;
  float width = 0, height = 0;
  bool operator==(const MiniMonitor&) const = default;
};
MiniMonitor mini_monitor(std::optional<std::uint64_t> picture, std::string caption, Rgba colour,
                         std::pair<float, float> size);
}  // namespace mixes

namespace composite {
// What the virtual-set editor's camera rows post for a slider value: the camera clamped, the
// move time in tenths.
common::Camera camera_zoomed(const common::Camera& camera, float zoom);
common::Camera camera_panned(const common::Camera& camera, float x);
common::Camera camera_tilted(const common::Camera& camera, float y);
float move_seconds(float seconds);
}  // namespace composite

// Whether the input `id` of (id, spec) pairs exists and its spec begins with "ndi".
bool is_ndi_input(const std::vector<std::pair<std::uint64_t, std::string>>& inputs,
                  std::uint64_t id);

namespace text_form {
// The address with its stream keys, passphrases and passwords shown as "••••".
std::string masked_address(std::string_view address);
// The output kind for logs and labels, its secrets masked.
std::string output_kind(const records::OutputKind& kind);
std::string frame_rate(const common::FrameRate& rate);
}  // namespace text_form

}  // namespace qv::ui
