#pragma once
// Decodes stored frames one at a time: VMX to UYVY through the VMX library, H.264 to NV12
// through a GStreamer pipeline with the software decoder (built at the first H.264 frame and
// again after a failure). Used by one thread at a time: a player, the previews, the delay or an
// export.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "qv/common/frame.hpp"
#include "qv/records/labs_settings.hpp"

namespace qv::replay {

class Decoder {
 public:
  // patience: the longest wait for one H.264 frame after the first (the first may take up to
  // 2 s, or patience when that is longer). Players keep the short default so a stuck decoder
  // fails within a frame or two; an export, which no clock waits on, can afford a loaded machine.
  Decoder(std::uint32_t width, std::uint32_t height,
          std::chrono::milliseconds patience = std::chrono::milliseconds(100));
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder();

  // One stored frame, stamped with pts and seq. Errors: the media framework's start error,
  // "replay: H.264 playback needs gst-libav (avdec_h264)", the launch parser's, "not a pipeline",
  // "no appsrc", "no appsink", the state-change error, the push's flow error, "H.264 decoder
  // gave no frame", or the VMX codec's.
  std::expected<common::SourceFrame, std::string> decode(records::ReplayCodec codec,
                                                         std::vector<std::uint8_t> bytes,
                                                         common::MediaTime pts, std::uint64_t seq);

  // Frames decoded successfully since creation.
  std::uint64_t decoded() const { return decoded_; }

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::uint64_t decoded_ = 0;
};

}  // namespace qv::replay
