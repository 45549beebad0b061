#pragma once
// The input dialog's Audio page: the input's channel strip as rows of the dialog's model, from
// the GUI's copy of the mixer (the strip's defaults when it has none yet). GUI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "panels/inputs/input_dialog.hpp"

namespace qv::audio {
struct AudioView;
}

namespace qv::ui::input_dialog {

// `mixer`: the GUI's copy of the mixer's settings; none without a mixer.
std::vector<Item> audio_page(const std::optional<audio::AudioView>& mixer, std::uint64_t input);

// A signed value with `decimals` places that never reads as a negative zero: "+0.0", "-6.5".
std::string signed_text(float value, int decimals);

inline constexpr std::string_view kAudioCaption =
    "FOLLOW VIDEO: up while its picture's on air. MIC: a microphone, for the MIC LIVE indicator. "
    "FX: EQ, gate, compressor, limiter.";

}  // namespace qv::ui::input_dialog
