// Media locations and the upright copies of turned or CMYK JPEG pictures, made by the picture
// module (pictures/), loaded the first time a picture needs it.
#include <dlfcn.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "../pictures/pictures.h"
#include "qv/media/gst.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/gst_util.hpp"

namespace qv::sources::gst_util {
namespace fs = std::filesystem;
namespace {

// Turns a media location into a URI that a player can open. A local path is made canonical and its
// leading bytes are inspected: a CMYK or turned JPEG is swapped for an upright PNG in the cache
// folder, while other files keep their own path. The copy's name is a hash of the source's path,
// size and modification time, so a copy is reused until one of these changes. The picture module
// is loaded only when a JPEG's orientation must be read or a copy has to be made.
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
  // Walks the segments that follow the two-byte start marker. pos + 9 must stay below n for the
  // reads here: the size test above ensures it for the first segment (2 + 9 = 11 < 12), the test
  // at the loop's end for later ones.
  while (true) {
    if (byte(pos) != 0xff) return Header::Plain;
    const auto marker = byte(pos + 1);
    // 0xc4, 0xc8 and 0xcc lie in the start-of-frame range but are not frames. The component count
    // sits 9 bytes in: marker 2, length 2, precision 1, height 2, width 2.
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
      return byte(pos + 9) == 4 ? Header::Cmyk : Header::Jpeg;
    // The big-endian length counts its own two bytes but not the marker's: a length of 16 at pos 2
    // moves pos to 20.
    const std::size_t length = (std::size_t{byte(pos + 2)} << 8) | byte(pos + 3);
    pos += 2 + length;
    if (pos + 9 >= n) return Header::Plain;
  }
}

struct Pictures {
  qv_pictures_orientation_fn orientation = nullptr;
  qv_pictures_upright_png_fn upright_png = nullptr;
};

constexpr const char* kPicturesModule = "libqv_pictures.so";

std::expected<Pictures, std::string> load_pictures() {
  const auto dir = platform::fs::exe_dir().value_or(fs::path("."));
  // Installed: <prefix>/lib/varek-switcher/modules (a folder of its own, so that the package
  // asks no ldconfig for it).
  std::vector<fs::path> folders;
  for (const auto& folder : platform::fs::private_dirs(dir)) folders.push_back(folder / "modules");
  // The build tree: build/src/<module>/ or build/bench/ beside build/src/sources/.
  folders.push_back(dir / "../sources");
  folders.push_back(dir / "../src/sources");
  std::string tried;
  for (const auto& folder : folders) {
    const auto path = folder / kPicturesModule;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      tried += (tried.empty() ? "" : ", ") + folder.string();
      continue;
    }
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A module that exists but does not load, or lacks a function, ends the search; later folders
    // are not tried.
    if (!module) return std::unexpected(fmt::format("{}: {}", path.string(), ::dlerror()));
    Pictures p;
    p.orientation =
        reinterpret_cast<qv_pictures_orientation_fn>(::dlsym(module, "qv_pictures_orientation"));
    p.upright_png =
        reinterpret_cast<qv_pictures_upright_png_fn>(::dlsym(module, "qv_pictures_upright_png"));
    if (!p.orientation || !p.upright_png)
      return std::unexpected(fmt::format("{} lacks the picture functions", path.string()));
    // The handle stays open, since the function pointers point into the module.
    return p;
  }
  return std::unexpected(
      fmt::format("{} not found next to {} (looked in {})", kPicturesModule, dir.string(), tried));
}

// Loaded once, on first use, and kept for the process.
const std::expected<Pictures, std::string>& pictures() {
  // A failure is kept too, so a module installed later is found only after a restart.
  static const auto loaded = load_pictures();
  return loaded;
}

// Without the module an ordinary JPEG plays as stored, with a warning, while a CMYK one fails in
// upright_copy unless its copy is already there.
bool turned(const fs::path& path) {
  const auto& p = pictures();
  if (!p) {
    log::target("qv_sources::gst_util")
        ->warn("a JPEG's orientation not read: {} picture={}", p.error(), path.string());
    return false;
  }
  return p->orientation(path.c_str()) != 1;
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
    // Reading from byte 7 down puts byte 0 lowest whatever the host's byte order.
    for (int j = 7; j >= 0; --j) m = (m << 8) | static_cast<unsigned char>(data[i * 8 + j]);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last word holds the length in its top byte and the 0 to 7 leftover bytes below: 11 bytes
  // of input make one block, then 3 bytes in bits 0 to 23 and the number 11 in bits 56 to 63.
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

// g_filename_to_uri takes absolute paths only, so cache_dir must be absolute for a copy to
// resolve. It escapes what a URI cannot hold: "/a b.jpg" ends in "/a%20b.jpg".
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

  const auto& p = pictures();
  if (!p) return std::unexpected(p.error());
  // A temporary name of this writer's own, so two makers of one copy never share a file.
  static std::atomic<unsigned> serial{0};
  const auto temp = folder / fmt::format("{:016x}.{}.{}.png.tmp", key, ::getpid(), serial++);
  char error[512] = "";
  if (!p->upright_png(source.c_str(), temp.c_str(), error, sizeof error)) {
    fs::remove(temp, ec);
    return std::unexpected(std::string(error));
  }
  // The rename stays within one folder and replaces its target in one step, so readers never see a
  // half-written picture under the final name, and the later of two writers simply replaces the
  // earlier copy.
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
  // The test looks for "://" anywhere, and such a location goes back as it is, with no check that
  // it exists.
  if (location.find("://") != std::string_view::npos) return std::string(location);
  std::error_code ec;
  auto path = fs::canonical(fs::path(std::string(location)), ec);
  if (ec) return std::unexpected(ec.message());
  path = platform::fs::simplify_path(path);
  const auto header = jpeg_header(path);
  // turned is asked only about an ordinary JPEG; a CMYK one needs a copy whatever its orientation.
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
