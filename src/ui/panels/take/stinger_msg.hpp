#pragma once
// What the stinger clip editor's worker and its controls report to the GUI thread. Plain values,
// so the message type stays free of the decoder.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::ui {

// One decoded clip frame, RGBA with straight alpha, rows packed.
struct StingerImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A clip time as the worker reads it: whole seconds and nanoseconds.
struct ClipTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  static ClipTime from_seconds(double s);
  double to_seconds() const { return double(seconds) + double(nanos) / 1e9; }
  bool operator==(const ClipTime&) const = default;
};

namespace stinger_msg {
// From the worker; every one names the clip input it is about.
struct Opened {
  std::optional<ClipTime> length;
  std::uint32_t width = 0, height = 0;
  std::uint64_t input = 0;
};
struct Frame {
  std::shared_ptr<const StingerImage> image;
  ClipTime position;
  std::uint64_t input = 0;
};
struct Failed {
  std::string text;
  std::uint64_t input = 0;
};
struct Ended {
  std::uint64_t input = 0;
};
// From the editor's controls.
struct Seek {
  float frame = 0.0f;
};
struct Step {
  std::int32_t frames = 0;
};
struct Play {
  bool on = false;
};
struct MarkCut {};
struct SetEnd {};
struct WholeClip {};
}  // namespace stinger_msg

using StingerMsg =
    std::variant<stinger_msg::Opened, stinger_msg::Frame, stinger_msg::Failed, stinger_msg::Ended,
                 stinger_msg::Seek, stinger_msg::Step, stinger_msg::Play, stinger_msg::MarkCut,
                 stinger_msg::SetEnd, stinger_msg::WholeClip>;

}  // namespace qv::ui
