// Media locations and the upright copies of turned or CMYK JPEG pictures. OpenImageIO stays in
// this file.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "qv/media/gst.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/gst_util.hpp"

namespace qv::sources::gst_util {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kHeaderBytes = 256 * 1024;

enum class Header { Plain, Cmyk, Jpeg };

// A JPEG whose first start-of-frame segment lies within the header: four colour components
// (CMYK or YCCK), or another JPEG whose orientation is to be read. Anything else plays as it is.
Header jpeg_header(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Header::Plain;
  std::string head(kHeaderBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const auto n = static_cast<std::size_t>(in.gcount());
  if (n < 4) return Header::Plain;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (byte(0) != 0xff || byte(1) != 0xd8 || n < 12) return Header::Plain;
  std::size_t pos = 2;
  while (true) {
    if (byte(pos) != 0xff) return Header::Plain;
    const auto marker = byte(pos + 1);
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
      return byte(pos + 9) == 4 ? Header::Cmyk : Header::Jpeg;
    const std::size_t length = (std::size_t{byte(pos + 2)} << 8) | byte(pos + 3);
    pos += 2 + length;
    if (pos + 9 >= n) return Header::Plain;
  }
}

bool turned(const fs::path& path) {
  auto input = OIIO::ImageInput::open(path.string());
  if (!input) return false;
  const int orientation = input->spec().get_int_attribute("Orientation", 1);
  input->close();
  return orientation != 1;
}

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const std::size_t blocks = data.size() / 8;
  for (std::size_t i = 0; i < blocks; ++i) {
    std::uint64_t m = 0;
    for (int j = 7; j >= 0; --j) m = (m << 8) | static_cast<unsigned char>(data[i * 8 + j]);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t j = 0; j < data.size() % 8; ++j)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[blocks * 8 + j])) << (8 * j);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::expected<std::string, std::string> to_uri(const fs::path& path) {
  media::Error error;
  media::Text uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) return std::unexpected(error ? std::string(error->message) : "not a file name");
  return std::string(uri.get());
}

std::expected<fs::path, std::string> upright_copy(const fs::path& source,
                                                  const fs::path& cache_dir) {
  std::error_code ec;
  const auto size = fs::file_size(source, ec);
  if (ec) return std::unexpected(ec.message());
  const auto mtime = fs::last_write_time(source, ec);
  if (ec) return std::unexpected(ec.message());
  const auto stamp = mtime.time_since_epoch().count();
  const auto key =
      siphash13(fmt::format("{}\n{}\n{}", source.string(), size, static_cast<long long>(stamp)));
  const auto folder = cache_dir / "pictures";
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const auto copy = folder / fmt::format("{:016x}.png", key);
  if (fs::exists(copy, ec)) return copy;

  OIIO::ImageBuf picture(source.string());
  if (!picture.read(0, 0, true, OIIO::TypeDesc::UINT8))
    return std::unexpected(source.string() + ": " + picture.geterror());
  OIIO::ImageBuf upright = OIIO::ImageBufAlgo::reorient(picture);
  if (upright.has_error()) return std::unexpected(source.string() + ": " + upright.geterror());
  OIIO::ImageBuf rgb;
  if (upright.nchannels() >= 3) {
    rgb = OIIO::ImageBufAlgo::channels(upright, 3, {0, 1, 2});
  } else {
    // Grey pictures: the one channel three times.
    rgb = OIIO::ImageBufAlgo::channels(upright, 3, {0, 0, 0});
  }
  if (rgb.has_error()) return std::unexpected(source.string() + ": " + rgb.geterror());
  // A temporary name of this writer's own, so two makers of one copy never share a file.
  static std::atomic<unsigned> serial{0};
  const auto temp = folder / fmt::format("{:016x}.{}.{}.png.tmp", key, ::getpid(), serial++);
  auto out = OIIO::ImageOutput::create("png");
  if (!out) return std::unexpected(OIIO::geterror());
  OIIO::ImageSpec spec(rgb.spec().width, rgb.spec().height, 3, OIIO::TypeDesc::UINT8);
  if (!out->open(temp.string(), spec) ||
      !out->write_image(OIIO::TypeDesc::UINT8, rgb.localpixels() ? rgb.localpixels() : nullptr)) {
    const auto text = out->geterror();
    fs::remove(temp, ec);
    return std::unexpected(text);
  }
  out->close();
  fs::rename(temp, copy, ec);
  if (ec) {
    fs::remove(temp, ec);
    return std::unexpected(ec.message());
  }
  log::target("qv_sources::gst_util")
      ->info("a CMYK or turned JPEG: playing an upright RGB copy picture={} copy={}",
             source.string(), copy.string());
  return copy;
}

}  // namespace

std::expected<std::string, std::string> detail::resolve_location_in(std::string_view location,
                                                                    const std::string& cache_dir) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  std::error_code ec;
  auto path = fs::canonical(fs::path(std::string(location)), ec);
  if (ec) return std::unexpected(ec.message());
  path = platform::fs::simplify_path(path);
  const auto header = jpeg_header(path);
  if (header == Header::Cmyk || (header == Header::Jpeg && turned(path))) {
    auto copy = upright_copy(path, cache_dir);
    if (!copy) return std::unexpected(copy.error());
    path = *copy;
  }
  return to_uri(path);
}

std::expected<std::string, std::string> resolve_location(std::string_view location) {
  return detail::resolve_location_in(location, platform::fs::cache_dir().string());
}

}  // namespace qv::sources::gst_util
