#pragma once
// The pictures the replay inputs push when they have nothing stored to show, and the restamping
// of a frame shown again.

#include "qv/common/frame.hpp"
#include "qv/common/time.hpp"

namespace qv::replay::detail {

inline common::ColourDesc house_colour(std::uint32_t height) {
  return {common::ColourRange::Limited,
          height > 576 ? common::ColourMatrix::Bt709 : common::ColourMatrix::Bt601};
}

// Black NV12 of the house size.
inline common::SourceFrame black_frame(std::uint32_t width, std::uint32_t height) {
  auto image = common::SourceFrame::blank(width, height, common::PixelFormat::Nv12,
                                          house_colour(height).packed());
  common::SourceFrame::fill_rect(image, {0, 0, width, height}, {0, 0, 0});
  return common::SourceFrame::from_cpu(std::move(image), 0, 0);
}

// A push of a frame already shown: the pixels are shared, the stamps are this house frame's.
inline common::SourceFrame restamped(const common::SourceFrame& frame, common::MediaTime t,
                                     std::uint64_t seq) {
  common::SourceFrame copy = frame;
  copy.prepared.reset();
  copy.media_time = t;
  copy.sequence = seq;
  return copy;
}

}  // namespace qv::replay::detail
