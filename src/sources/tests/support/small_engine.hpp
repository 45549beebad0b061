#pragma once
// An engine for source tests: a small house picture, no sound device, and a mixer that mixes
// nothing (the tests read pictures back through captures). Header only: included by the tests
// that start an engine.

#include <expected>
#include <memory>
#include <string>

#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"

namespace qv::sources::testing {

class NullMixer final : public engine::AudioMixer {
 public:
  void apply(const common::AudioCommand&) override {}
  void add_strip(std::uint64_t, std::string, std::shared_ptr<common::AudioQueue>) override {}
  void remove_strip(std::uint64_t) override {}
  void take_strip(std::uint64_t, std::size_t) override {}
  void rename_strip(std::uint64_t, std::string) override {}
  void replace_source(std::uint64_t, std::shared_ptr<common::AudioQueue>) override {}
  void set_follow_levels(common::LevelMap) override {}
  void clear_level_sets(std::vector<std::pair<std::uint64_t, common::LevelMap>>) override {}
  void set_input_map(std::unordered_map<std::uint64_t, engine::Duration>) override {}
  engine::AudioMeters frame_snapshot() const override { return {}; }
  common::AudioTapRx subscribe(std::uint64_t) const override { return common::closed_tap(); }
  common::AudioTapRx subscribe_keyed(const common::MixBus&) const override {
    return common::closed_tap();
  }
};

inline std::expected<engine::Engine, std::string> start_small_engine(
    const engine::gpu::GpuContext& ctx, std::uint32_t width, std::uint32_t height) {
  engine::EngineConfig config;
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format.width = width;
  config.format.height = height;
  return engine::Engine::start(
      ctx, config,
      [](const common::FrameGrid&, const engine::AudioStartSettings&)
          -> std::expected<std::shared_ptr<engine::AudioMixer>, std::string> {
        return std::make_shared<NullMixer>();
      });
}

}  // namespace qv::sources::testing
