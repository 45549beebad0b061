#include "panels/kit/value_messages.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/message.hpp"

namespace qv::ui::callbacks {

namespace {

template <typename U>
U saturate(double v) {
  if (!(v > 0.0)) return 0;  // negative and NaN
  // The largest double below the type's range; anything at or above it is the maximum.
  constexpr double top = static_cast<double>(std::numeric_limits<U>::max());
  if (v >= top) return std::numeric_limits<U>::max();
  return static_cast<U>(v);
}

}  // namespace

std::uint32_t to_u32(float value) {
  // 4 294 967 040 is the largest float below 2^32; above it the float is 2^32 or more.
  if (value > 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
  return saturate<std::uint32_t>(value);
}

Message take_frames(std::uint64_t which, float frames) {
  return msg::SetTakeFrames{to_u32(frames), which};
}

Message super_opacity(std::size_t super, float value) {
  return msg::Engine{common::command::SuperOpacity{super, value}};
}

Message super_fade(std::size_t super, float frames) {
  return msg::Engine{common::command::SuperFade{super, to_u32(frames)}};
}

Message super_enabled(std::size_t super, bool on) {
  return msg::Engine{common::command::SuperEnabled{super, on}};
}

}  // namespace qv::ui::callbacks
