#pragma once
// A running engine for the App's tests: no GPU, no sound device, a small house format.

#include <expected>
#include <string>

#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/engine.hpp"

namespace qv::ui::testing {

inline constexpr common::VideoFormat kSmallHouse{320, 180, {25, 1}, false, std::nullopt};

inline std::expected<engine::Engine, std::string> headless_engine(
    common::VideoFormat format = kSmallHouse) {
  auto config = engine::EngineConfig{};
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format = format;
  return engine::Engine::start(std::nullopt, config, audio::starter());
}

}  // namespace qv::ui::testing
