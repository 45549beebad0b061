#pragma once
// The running engine and its audio mixer as an OutputHost: captures come from
// Engine::add_capture, sound from the mixer's taps. The shell builds one and hands it to every
// output it starts. Any thread.

#include "qv/engine/engine.hpp"
#include "qv/outputs/output.hpp"

namespace qv::outputs {

class EngineHost final : public OutputHost {
 public:
  explicit EngineHost(engine::Engine engine) : engine_(std::move(engine)) {}

  common::VideoFormat house_format() const override;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas_size(
      std::uint64_t input) const override;
  std::expected<std::unique_ptr<PictureFeed>, std::string> add_capture(
      const CaptureRequest& request) override;
  // The engine's mixer taps; an engine started without a mixer gives closed, silent taps.
  common::AudioTapRx subscribe(std::uint64_t input) override;
  common::AudioTapRx subscribe_keyed(const common::MixBus& bus) override;
  // The engine's own pool.
  platform::Workers workers() const override { return engine_.workers(); }

 private:
  engine::Engine engine_;
};

}  // namespace qv::outputs
