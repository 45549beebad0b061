#pragma once
// The audio module's log target.

#include "qv/platform/log.hpp"

namespace qv::audio {

inline auto logger() { return log::target("qv_audio"); }

}  // namespace qv::audio
