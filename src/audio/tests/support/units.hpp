#pragma once
// The units the audio tests count in.

#include <numbers>

#include "qv/common/time.hpp"

namespace qv::audio::testing {

inline constexpr double kPi = std::numbers::pi;
inline constexpr common::MediaTime kMs = 1'000'000;

}  // namespace qv::audio::testing
