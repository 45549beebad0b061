/*
 * Encodes NV12 pictures to VMX frames and decodes them to UYVY through function pointers bound
 * from libvmx.so on first use. Codec::create is the one way to a working codec, so the methods use
 * library() without checking it again. Both directions take two steps that meet inside the
 * instance: encode compresses and then saves into the codec's buffer, decode loads a frame and
 * then unpacks it. That shared state is why calls on one codec must not overlap.
 */
#include "qv/omt/vmx.hpp"

#include <fmt/format.h>

#include <climits>
#include <utility>

#include "loader.hpp"
#include "qv/platform/log.hpp"

namespace qv::omt::vmx {
namespace {

constexpr int kColourSpace = 709;

struct Api {
  // The size travels as one 64-bit value: width in the low half, height in the high half.
  void* (*create)(std::uint64_t size, int profile, int colour_space) = nullptr;
  void (*destroy)(void* instance) = nullptr;
  int (*set_threads)(void* instance, int threads) = nullptr;
  int (*encode_nv12)(void* instance, const std::uint8_t* y, int y_stride, const std::uint8_t* uv,
                     int uv_stride, int interlaced) = nullptr;
  int (*save_to)(void* instance, std::uint8_t* dst, std::uint32_t length) = nullptr;
  int (*load_from)(void* instance, const std::uint8_t* src, std::uint32_t length) = nullptr;
  int (*decode_uyvy)(void* instance, std::uint8_t* dst, int stride) = nullptr;
};

struct Library {
  Api api;
  void* handle = nullptr;
};

// The file is opened from the first folder that holds it, else by bare name through dlopen's own
// search. The advice to set OMT_LIB_DIR is added only in the second case; a file that was found
// but would not open keeps the loader's own text.
std::expected<Library, std::string> load() {
  Library lib;
  const auto dir = detail::find_dir("libvmx.so");
  auto handle = detail::open(dir ? (*dir / "libvmx.so").string() : std::string("libvmx.so"));
  if (!handle) {
    if (dir) return std::unexpected(handle.error());
    return std::unexpected(fmt::format(
        "the VMX codec is not installed ({}); set OMT_LIB_DIR to the folder that holds libvmx.so",
        handle.error()));
  }
  lib.handle = *handle;
  log::target("qv_omt::vmx")
      ->info("VMX codec loaded dir={}", dir ? dir->string() : std::string("none"));
  auto& a = lib.api;
  using detail::slot;
  auto resolved = detail::resolve(
      lib.handle, {slot("VMX_Create", a.create), slot("VMX_Destroy", a.destroy),
                   slot("VMX_SetThreads", a.set_threads), slot("VMX_EncodeNV12", a.encode_nv12),
                   slot("VMX_SaveTo", a.save_to), slot("VMX_LoadFrom", a.load_from),
                   slot("VMX_DecodeUYVY", a.decode_uyvy)});
  if (!resolved) {
    // dlopen counts references, so this gives up only this load's share; a libvmx.so opened by the
    // OMT loader stays mapped.
    detail::close(lib.handle);
    return std::unexpected(resolved.error());
  }
  return lib;
}

// The static keeps the first result, success or failure, for the life of the process.
const std::expected<Library, std::string>& library() {
  static const std::expected<Library, std::string> lib = load();
  return lib;
}

}  // namespace

bool available() { return library().has_value(); }

Codec::Codec(void* instance, std::uint32_t width, std::uint32_t height)
    : output_(std::size_t{width} * height * 4, 0),
      instance_(instance),
      width_(width),
      height_(height) {}

// A null instance in other keeps its destructor from destroying what now belongs here.
Codec::Codec(Codec&& other) noexcept
    : output_(std::move(other.output_)),
      instance_(std::exchange(other.instance_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

Codec& Codec::operator=(Codec&& other) noexcept {
  if (this != &other) {
    // The old instance and buffer move into a temporary, which destroys the instance when the
    // block ends, after the new members are in place.
    Codec gone(std::move(*this));
    output_ = std::move(other.output_);
    instance_ = std::exchange(other.instance_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

Codec::~Codec() {
  if (instance_) library()->api.destroy(instance_);
}

// Checks the size before asking the library for an instance, which the returned Codec then owns.
// The limit is just under 4 GiB of output: 32768 by 32768 needs 4294967296 bytes, one more than 32
// bits can hold, and is refused.
std::expected<Codec, std::string> Codec::create(std::uint32_t width, std::uint32_t height,
                                                records::ReplayQuality quality) {
  const auto& lib = library();
  if (!lib) return std::unexpected(lib.error());
  // The output buffer's length is handed over as a 32-bit number; a larger picture would make
  // the library believe a shorter buffer than it needs.
  if (std::uint64_t{width} * height * 4 > UINT32_MAX)
    return std::unexpected(fmt::format("VMX: {}\u00d7{} is too large", width, height));
  // Height is widened before the shift, which would otherwise overflow 32 bits. For 1920 by 1080
  // the value is 1080 * 4294967296 + 1920.
  const std::uint64_t size = std::uint64_t{height} << 32 | width;
  void* instance = lib->api.create(size, records::vmx_profile(quality), kColourSpace);
  if (!instance)
    return std::unexpected(fmt::format("VMX_Create failed for {}\u00d7{}", width, height));
  return Codec(instance, width, height);
}

std::expected<std::span<const std::uint8_t>, std::string> Codec::encode(const Plane& y,
                                                                        const Plane& uv) {
  const std::int64_t w = width_, h = height_;
  // The last row needs only its pixels, not a full stride: 1920 by 1080 with stride 2048 needs
  // 2048 * 1079 + 1920 = 2211712 bytes. The uv plane has half the rows at the same byte width,
  // here 2048 * 539 + 1920 = 1105792.
  const std::int64_t y_needed = std::int64_t{y.stride} * (h - 1) + w;
  const std::int64_t uv_needed = std::int64_t{uv.stride} * (h / 2 - 1) + w;
  if (static_cast<std::int64_t>(y.length) < y_needed ||
      static_cast<std::int64_t>(uv.length) < uv_needed || y.stride > INT_MAX || uv.stride > INT_MAX)
    return std::unexpected(std::string("VMX: NV12 planes too small"));
  const auto& api = library()->api;
  if (int r = api.encode_nv12(instance_, y.data, static_cast<int>(y.stride), uv.data,
                              static_cast<int>(uv.stride), 0);
      r != 0)
    return std::unexpected(fmt::format("VMX encode failed ({})", r));
  // A positive result is the number of bytes written to output_, and so the length of the returned
  // view; zero counts as failure like a negative code.
  const int n = api.save_to(instance_, output_.data(), static_cast<std::uint32_t>(output_.size()));
  if (n <= 0) return std::unexpected(fmt::format("VMX save failed ({})", n));
  return std::span<const std::uint8_t>(output_.data(), static_cast<std::size_t>(n));
}

std::expected<void, std::string> Codec::decode(std::span<const std::uint8_t> frame,
                                               std::uint8_t* dst, std::size_t length,
                                               std::uint32_t stride) {
  // 64-bit products: in 32 bits a large stride wraps and the check would pass a short buffer.
  if (std::uint64_t{stride} < std::uint64_t{width_} * 2 ||
      std::uint64_t{length} < std::uint64_t{stride} * height_ || stride > INT_MAX)
    return std::unexpected(std::string("VMX: UYVY buffer too small"));
  // The length is narrowed to 32 bits for the library, so a larger frame would be read as a
  // shorter one.
  if (frame.size() > UINT32_MAX) return std::unexpected(std::string("VMX: not a VMX frame (-1)"));
  const auto& api = library()->api;
  if (int r = api.load_from(instance_, frame.data(), static_cast<std::uint32_t>(frame.size()));
      r != 0)
    return std::unexpected(fmt::format("VMX: not a VMX frame ({})", r));
  // Works on the frame load_from has just put into the instance, so the two calls must stay in
  // this order.
  if (int r = api.decode_uyvy(instance_, dst, static_cast<int>(stride)); r != 0)
    return std::unexpected(fmt::format("VMX decode failed ({})", r));
  return {};
}

}  // namespace qv::omt::vmx
