#pragma once
// An engine for source tests: a small house picture, no sound device, and a mixer that mixes
// nothing (the tests read pictures back through captures). Header only: included by the tests
// that start an engine.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "qv/engine/capture.hpp"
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

// Whether captures of input `id` at width × height show red at the picture's centre within
// 30 s of captures.
inline std::expected<bool, std::string> input_shows_red(engine::Engine& e, std::uint64_t id,
                                                        std::uint32_t width, std::uint32_t height) {
  auto rx = e.pictures().add_capture(
      {common::output_source::Input{id}, width, height, engine::CaptureFormat::Bgra});
  if (!rx) return std::unexpected(rx.error());
  for (int i = 0; i < 300; ++i) {
    auto f = rx->recv_timeout(std::chrono::milliseconds(100));
    if (!f) continue;
    const auto px = f->data().subspan((std::size_t(height / 2) * width + width / 2) * 4, 4);
    if (px[2] > 200 && px[1] < 40 && px[0] < 40) return true;  // B, G, R, A
  }
  return false;
}

}  // namespace qv::sources::testing
