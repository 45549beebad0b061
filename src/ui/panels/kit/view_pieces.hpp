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

// Which filter a row sets: the low cut is the high-pass corner, the high cut the low-pass one.
enum class CutFilter : std::uint8_t { Low, High };
// A "LOW CUT" or "HIGH CUT" row: a toggle chip, a logarithmic slider (170 x 16, 0..1 in steps of
// 0.001) and its readout, 6 apart. The toggle and the slider each post the whole strip edit.
struct CutFilterRow {
  std::string label;
  bool on = false;
  Rgba on_colour{0.2f, 0.75f, 0.32f, 1.0f};
  float position = 0;             // at the frequency while on, at the default while off
  std::string value;              // "off", "80 Hz", "16.0 kHz"
  common::StripSettings toggled;  // the edit the toggle posts
  int slider_width = 170, slider_height = 16;
  float step = 0.001f;
  int value_width = 70, spacing = 6;
  bool operator==(const CutFilterRow&) const = default;
};
CutFilterRow cut_filter_row(std::string label, bool enabled, float hz, float default_hz,
                            const common::StripSettings& edit, CutFilter which);
// The edit a slider move to `position` posts: the filter on at 20 x 1000^position Hz.
common::StripSettings cut_filter_moved(const common::StripSettings& edit, CutFilter which,
                                       float position);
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
// A placement preset as a toggle chip: on when the selected layer has exactly the preset, and
// the whole list with the selected layer moved there (what pressing it posts).
struct PlacementButton {
  std::string label;
  bool on = false;
  std::vector<common::CompositeLayer> layers;
  bool operator==(const PlacementButton&) const = default;
};
// A selected layer outside the list leaves it unchanged and the chip off.
PlacementButton placement_button(std::string label,
                                 const std::vector<common::CompositeLayer>& layers,
                                 std::size_t selected, const common::Transform& preset);

// A labelled slider row in the fill layout (label 70, value text 56, 8 apart), step 0.001.
struct SliderRow {
  std::string label;
  float min = 0, max = 1, step = 0.001f;
  float value = 0;
  std::string text;
  widgets::SliderLayoutSpec layout;
  bool operator==(const SliderRow&) const = default;
};
SliderRow slider_row(std::string label, std::pair<float, float> range, float value,
                     std::string text);

// The shot camera of the virtual-set editor: Zoom, Pan, Tilt and Move, in that order.
std::vector<SliderRow> shot_camera_rows(const common::Camera& camera, float move_seconds);
// What each row posts for a slider value: the camera clamped, the move time in tenths.
common::Camera camera_zoomed(const common::Camera& camera, float zoom);
common::Camera camera_panned(const common::Camera& camera, float x);
common::Camera camera_tilted(const common::Camera& camera, float y);
float move_seconds(float seconds);
}  // namespace composite

namespace modals {
// A modal's single placement preset: on when the edited placement is exactly the preset, which
// pressing it posts.
struct PlacementButton {
  std::string label;
  bool on = false;
  common::Transform preset;
  bool operator==(const PlacementButton&) const = default;
};
PlacementButton placement_button(std::string label, const common::Transform& placement,
                                 const common::Transform& preset);
}  // namespace modals

// Lookups of the panels.
bool find_string(const std::vector<std::string>& names, std::string_view name);
std::optional<std::string> find_category_replays(
    const std::map<std::uint64_t, std::string>& categories);
// Whether the input `id` of (id, spec) pairs exists and its spec begins with "ndi" / "mix".
bool is_ndi_input(const std::vector<std::pair<std::uint64_t, std::string>>& inputs,
                  std::uint64_t id);
bool is_mix_input(const std::vector<std::pair<std::uint64_t, std::string>>& inputs,
                  std::uint64_t id);
bool is_graphics_address(std::string_view spec);
bool has_question_mark(std::string_view text);

namespace text_form {
// The address with its stream keys, passphrases and passwords shown as "••••".
std::string masked_address(std::string_view address);
// The output kind for logs and labels, its secrets masked.
std::string output_kind(const records::OutputKind& kind);
std::string frame_rate(const common::FrameRate& rate);
}  // namespace text_form

}  // namespace qv::ui
