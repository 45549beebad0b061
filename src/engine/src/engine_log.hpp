#pragma once
// The engine's log targets. The GPU layer's own hides the engine's within qv::engine::gpu.

#include "qv/platform/log.hpp"

namespace qv::engine {

inline const qv::log::Logger& logger() {
  static const auto l = qv::log::target("qv_engine::engine");
  return l;
}

// The loop's timing line once a second, apart from the engine's target: a bench can have it
// without the line the engine's debug level writes for every command.
inline const qv::log::Logger& timing_logger() {
  static const auto l = qv::log::target("qv_engine::timing");
  return l;
}

}  // namespace qv::engine

namespace qv::engine::gpu {

inline const qv::log::Logger& logger() {
  static const auto l = qv::log::target("qv_engine::gpu");
  return l;
}

}  // namespace qv::engine::gpu
