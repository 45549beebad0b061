#pragma once
// A running engine for the App's tests: no sound device, a small house format, and no GPU
// unless a test asks for one.

#include <expected>
#include <string>

#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"

namespace qv::ui::testing {

inline constexpr common::VideoFormat kSmallHouse{320, 180, {25, 1}, false, std::nullopt};

inline std::expected<engine::Engine, std::string> headless_engine(
    common::VideoFormat format = kSmallHouse) {
  auto config = engine::EngineConfig{};
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format = format;
  return engine::Engine::start(std::nullopt, config, audio::starter());
}

// The same with the machine's GPU (llvmpipe on CI), for what draws or records pictures.
inline std::expected<engine::Engine, std::string> gpu_engine(
    common::VideoFormat format = kSmallHouse) {
  auto gpu = engine::gpu::pick_adapter(std::nullopt);
  if (!gpu) return std::unexpected("no EGL device with GL 4.5: " + gpu.error());
  auto config = engine::EngineConfig{};
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format = format;
  return engine::Engine::start(*gpu, config, audio::starter());
}

}  // namespace qv::ui::testing
