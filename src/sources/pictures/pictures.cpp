// OpenImageIO's part of the upright copies of turned or CMYK JPEG pictures, in a module of its
// own: OpenImageIO loads some two hundred and fifty libraries, a few tenths of a second of every
// start, so the program loads this module only when a picture needs it (location.cpp).
#include "pictures.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

int failed(const std::string& text, char* error, std::size_t size) {
  if (size > 0) {
    const auto n = std::min(text.size(), size - 1);
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
  }
  return 0;
}

}  // namespace

extern "C" int qv_pictures_orientation(const char* path) {
  auto input = OIIO::ImageInput::open(path);
  if (!input) return 1;
  const int orientation = input->spec().get_int_attribute("Orientation", 1);
  input->close();
  return orientation;
}

extern "C" int qv_pictures_upright_png(const char* source, const char* target, char* error,
                                       std::size_t error_size) {
  const std::string name = source;
  OIIO::ImageBuf picture(name);
  if (!picture.read(0, 0, true, OIIO::TypeDesc::UINT8))
    return failed(name + ": " + picture.geterror(), error, error_size);
  OIIO::ImageBuf upright = OIIO::ImageBufAlgo::reorient(picture);
  if (upright.has_error()) return failed(name + ": " + upright.geterror(), error, error_size);
  OIIO::ImageBuf rgb;
  if (upright.nchannels() >= 3) {
    rgb = OIIO::ImageBufAlgo::channels(upright, 3, {0, 1, 2});
  } else {
    // Grey pictures: the one channel three times.
    rgb = OIIO::ImageBufAlgo::channels(upright, 3, {0, 0, 0});
  }
  if (rgb.has_error()) return failed(name + ": " + rgb.geterror(), error, error_size);
  auto out = OIIO::ImageOutput::create("png");
  if (!out) return failed(OIIO::geterror(), error, error_size);
  OIIO::ImageSpec spec(rgb.spec().width, rgb.spec().height, 3, OIIO::TypeDesc::UINT8);
  if (!out->open(target, spec) ||
      !out->write_image(OIIO::TypeDesc::UINT8, rgb.localpixels() ? rgb.localpixels() : nullptr))
    return failed(out->geterror(), error, error_size);
  out->close();
  return 1;
}
