#pragma once
// Frame records as test senders fill them.

#include <cstdint>
#include <span>

#include "qv/omt/omt.hpp"

namespace qv::omt::testing {

// A progressive 709 UYVY picture at 50 frames a second, packed rows.
inline OmtFrame uyvy_picture(std::span<std::uint8_t> data, int width, int height,
                             std::int64_t timestamp = 0) {
  OmtFrame f;
  f.type = kVideo;
  f.timestamp = timestamp;
  f.codec = kUyvy;
  f.width = width;
  f.height = height;
  f.stride = width * 2;
  f.frame_rate_n = 50;
  f.frame_rate_d = 1;
  f.colour_space = 709;
  f.data = data.data();
  f.data_length = static_cast<std::int32_t>(data.size());
  return f;
}

// Planar 48 kHz sound: `channels` planes of `samples` values each.
inline OmtFrame planar_sound(std::span<float> planes, int channels, int samples,
                             std::int64_t timestamp = 0) {
  OmtFrame f;
  f.type = kAudio;
  f.timestamp = timestamp;
  f.codec = kFpa1;
  f.sample_rate = 48000;
  f.channels = channels;
  f.samples_per_channel = samples;
  f.data = planes.data();
  f.data_length = static_cast<std::int32_t>(planes.size() * 4);
  return f;
}

}  // namespace qv::omt::testing
