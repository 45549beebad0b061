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
Message take_frames(std::uint64_t which, float frames);
Message super_opacity(std::size_t super, float value);
Message super_fade(std::size_t super, float frames);
Message super_enabled(std::size_t super, bool on);

}  // namespace qv::ui::callbacks
