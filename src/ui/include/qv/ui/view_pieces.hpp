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

#include "qv/common/format.hpp"
#include "qv/common/switcher.hpp"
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
}  // namespace mixes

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
// The short label of an output kind for the window ("SRT srt://host:9000?passphrase=••••").
std::string output_label(const records::OutputKind& kind);
std::string frame_rate(const common::FrameRate& rate);
}  // namespace text_form

}  // namespace qv::ui
