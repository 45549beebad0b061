#pragma once
// The VMX intra codec library (libvmx.so), loaded at run time like the OMT library and
// independently of it: encoding from NV12, decoding to UYVY, one frame at a time.
//
// A codec is used by one thread at a time (its owner's).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qv/records/labs_settings.hpp"

namespace qv::omt::vmx {

// Whether the VMX library is loaded (loads it on first use).
bool available();

struct Plane {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  std::uint32_t stride = 0;
};

class Codec {
 public:
  static std::expected<Codec, std::string> create(std::uint32_t width, std::uint32_t height,
                                                  records::ReplayQuality quality);
  Codec(Codec&& other) noexcept;
  Codec& operator=(Codec&& other) noexcept;
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  ~Codec();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // One encoded frame: a view of the codec's own buffer, valid until the next encode.
  std::expected<std::span<const std::uint8_t>, std::string> encode(const Plane& y, const Plane& uv);
  // Decodes one encoded frame into a UYVY picture of the codec's size.
  std::expected<void, std::string> decode(std::span<const std::uint8_t> frame, std::uint8_t* dst,
                                          std::size_t length, std::uint32_t stride);

 private:
  Codec(void* instance, std::uint32_t width, std::uint32_t height);
  std::vector<std::uint8_t> output_;  // width x height x 4, made once
  void* instance_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace qv::omt::vmx
