/*
 * Averages the colour of a small block of pixels around a point in a picture. sample_colour asks
 * the engine for one small frame of an input and hands its bytes to sample_block, which works on
 * plain memory and needs no engine.
 */
#include "panels/inputs/sample.hpp"

#include <algorithm>
#include <cmath>

namespace qv::ui {

std::optional<Colour> sample_block(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                   std::uint32_t height, double x, double y) {
  if (width == 0 || height == 0) return std::nullopt;
  // Turns a fraction into a pixel index: with 192 pixels 0.5 gives 96, and 1.0 would give 192, so
  // it is held at 191.
  auto centre = [](double f, std::uint32_t n) {
    if (!(f >= 0)) f = 0;  // NaN and negatives: the near edge
    f = std::min(f, 1.0);
    return std::min<std::int64_t>(static_cast<std::int64_t>(f * n), std::int64_t(n) - 1);
  };
  const std::int64_t cx = centre(x, width), cy = centre(y, height);
  double sum[3] = {0, 0, 0};
  int count = 0;
  // The block is cut off at the edges, so the corner of a 192 x 108 frame averages four pixels.
  for (std::int64_t row = std::max<std::int64_t>(cy - 1, 0);
       row <= std::min<std::int64_t>(cy + 1, height - 1); ++row) {
    for (std::int64_t col = std::max<std::int64_t>(cx - 1, 0);
         col <= std::min<std::int64_t>(cx + 1, width - 1); ++col) {
      const std::size_t at = (static_cast<std::size_t>(row) * width + col) * 4;
      // A buffer too short for the stated size loses pixels from the average instead of being read
      // past its end.
      if (at + 4 > bgra.size()) continue;
      sum[0] += bgra[at + 2];
      sum[1] += bgra[at + 1];
      sum[2] += bgra[at];
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return Colour{static_cast<float>(sum[0] / count / 255.0),
                static_cast<float>(sum[1] / count / 255.0),
                static_cast<float>(sum[2] / count / 255.0)};
}

std::optional<Colour> sample_colour(engine::PictureView pictures, std::uint64_t input, double x,
                                    double y) {
  engine::CaptureRequest request;
  request.source = common::output_source::Input{input};
  request.width = 192;
  request.height = 108;
  request.format = engine::CaptureFormat::Bgra;
  auto capture = pictures.add_capture(request);
  if (!capture) return std::nullopt;
  auto frame = capture->recv_timeout(std::chrono::milliseconds(500));
  if (!frame) return std::nullopt;
  return sample_block(frame->data(), frame->request.width, frame->request.height, x, y);
}

}  // namespace qv::ui
