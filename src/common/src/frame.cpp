/*
 * Makes zeroed CPU pictures, turns them into source frames and gives access to a frame's pixel
 * storage. blank derives each plane's stride and size from the pixel format; from_cpu then carries
 * these over and moves the planes into shared ownership.
 */
#include "qv/common/frame.hpp"

namespace qv::common {
namespace {

// 0 stays 0, 64 stays 64 and 65 becomes 128.
std::uint32_t round_up_64(std::uint64_t v) {
  return static_cast<std::uint32_t>((v + 63) / 64 * 64);
}

}  // namespace

// Null when the frame holds another kind of storage. The pointer is borrowed, so it must not
// outlive the storage that the frame keeps alive.
const Planes* SourceFrame::planes() const {
  const auto* p = std::get_if<PlanesPtr>(&pixels);
  return p ? p->get() : nullptr;
}

const DmaBuf* SourceFrame::dma_buf() const {
  const auto* p = std::get_if<DmaBufPtr>(&pixels);
  return p ? p->get() : nullptr;
}

CpuImage SourceFrame::blank(std::uint32_t width, std::uint32_t height, PixelFormat format,
                            std::uint32_t colour) {
  CpuImage image;
  image.width = width;
  image.height = height;
  image.format = format;
  image.colour = ColourDesc::unpack(colour);

  const std::uint64_t w = width, h = height;
  // Rounded up so that an odd last column or row has chroma too: a width of 5 needs 3 samples.
  const std::uint64_t half_w = (w + 1) / 2, half_h = (h + 1) / 2;
  switch (format) {
    case PixelFormat::Rgba8:
    case PixelFormat::Bgra8:
      image.strides[0] = round_up_64(4 * w);
      break;
    case PixelFormat::Nv12:
      image.strides[0] = round_up_64(w);
      // Two chroma bytes per sample, interleaved; I420 below splits them into two planes.
      image.strides[1] = round_up_64(2 * half_w);
      break;
    case PixelFormat::I420:
      image.strides[0] = round_up_64(w);
      image.strides[1] = round_up_64(half_w);
      image.strides[2] = round_up_64(half_w);
      break;
    case PixelFormat::Uyvy:
    case PixelFormat::Yuy2:
      // Two pixels share four bytes, so an odd width takes a whole last pair.
      image.strides[0] = round_up_64(4 * half_w);
      break;
  }
  image.planes[0].assign(std::size_t{image.strides[0]} * h, 0);
  for (std::size_t i = 1; i < 3; ++i) {
    // A stride of 0 marks a plane the layout lacks, which stays empty.
    if (image.strides[i] != 0) image.planes[i].assign(std::size_t{image.strides[i]} * half_h, 0);
  }
  return image;
}

SourceFrame SourceFrame::from_cpu(CpuImage image, MediaTime media_time, std::uint64_t sequence) {
  SourceFrame frame;
  frame.width = image.width;
  frame.height = image.height;
  frame.strides = image.strides;
  frame.colour = image.colour;
  frame.format = image.format;
  frame.premultiplied = false;
  frame.media_time = media_time;
  frame.sequence = sequence;
  // The planes move out last, after the other fields have been read from image.
  frame.pixels = PlanesPtr(std::make_shared<OwnedPlanes>(std::move(image.planes)));
  return frame;
}

}  // namespace qv::common
