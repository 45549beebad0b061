#pragma once
// What the panels' sliders and toggles turn their values into: the number conversions every
// callback shares, and the callbacks whose messages exist so far. Each callback builds exactly one
// Message from what it captured and the widget's value; none reads the App. Pure functions.

#include <cstdint>
#include <functional>

#include "core/message.hpp"

namespace qv::ui::callbacks {

// Truncated towards zero; negative and NaN give 0; saturates at the type's maximum.
std::uint32_t to_u32(float value);
// Rounded to nearest (halves away from zero) first, then as to_u32 with 64-bit limits.
std::uint64_t to_u64_rounded(float value);
// 20 x 1000^p Hz with p clamped to 0..1: 20 Hz, about 632.46 Hz, 20 000 Hz.
double slider_frequency(float position);

// A row of a key panel: the captured key with the row's setter applied to the value.
using KeySetter = std::function<void(common::ChromaKey&, float)>;
Message input_key(std::uint64_t input, common::ChromaKey captured, const KeySetter& setter,
                  float value);
Message frame_sync_delay(std::uint64_t input, float ms);
Message take_frames(std::uint64_t which, float frames);
Message super_opacity(std::size_t super, float value);
Message super_fade(std::size_t super, float frames);
Message super_enabled(std::size_t super, bool on);

}  // namespace qv::ui::callbacks
