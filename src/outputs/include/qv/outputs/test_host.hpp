#pragma once
// A stand-in for the engine and the mixer that outputs can be fed from without a GPU: captures
// paint a counting test pattern on the CPU at the house rate, taps carry a 1 kHz tone in 5 ms
// blocks, both stamped on the media clock. Used by the tests and benchmarks, and by anything
// that needs an output before the engine's captures are wired in.
//
// The pattern: a mid-grey picture whose top band holds the frame number (frames counted from
// the first one this capture delivered, 0 up) as 16 blocks, most significant bit first, white
// for 1 and black for 0. read_counter() gives the number back from a GRAY8 picture.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qv/outputs/output.hpp"

namespace qv::outputs {

class TestPatternHost final : public OutputHost {
 public:
  explicit TestPatternHost(common::VideoFormat house);
  ~TestPatternHost() override;

  common::VideoFormat house_format() const override { return house_; }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas_size(
      std::uint64_t input) const override;
  std::expected<std::unique_ptr<PictureFeed>, std::string> add_capture(
      const CaptureRequest& request) override;
  common::AudioTapRx subscribe(std::uint64_t input) override;
  common::AudioTapRx subscribe_keyed(const common::MixBus& bus) override;
  platform::Workers workers() const override { return workers_; }

  // Canvas sizes the host reports for inputs.
  void set_canvas(std::uint64_t input, std::pair<std::uint32_t, std::uint32_t> size);
  // The last capture request made (tests read the size and layout an output asked for).
  std::optional<CaptureRequest> last_request() const;
  // Time the painting loop spent, at most, handing one frame over (the render loop's view).
  std::chrono::nanoseconds max_hand_over() const;

  struct State;

 private:
  common::VideoFormat house_;
  std::shared_ptr<State> state_;
  platform::Workers workers_;
};

// Paints frame `n` of the pattern into `out` (the packed layout of `format`).
void paint_pattern(std::span<std::uint8_t> out, std::uint32_t width, std::uint32_t height,
                   CaptureFormat format, std::uint32_t n);
// The counter of a GRAY8 picture painted by paint_pattern; nothing when a block is unreadable.
std::optional<std::uint32_t> read_counter(std::span<const std::uint8_t> gray, std::uint32_t width,
                                          std::uint32_t height);

}  // namespace qv::outputs
