#pragma once
// Closed captions in NDI metadata: "C608" and "C708" XML elements whose text is Base64 of a v210
// video line carrying the caption as an ancillary data packet. Logs in "ndiccmeta".

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ndi {

struct AncillaryPacket {
  uint8_t did;
  uint8_t sdid;
  std::vector<uint8_t> data;
};

// The caption metas of an outgoing video buffer as NDI metadata text.
class NdiCcMetaEncoder {
 public:
  explicit NdiCcMetaEncoder(uint32_t width);
  ~NdiCcMetaEncoder();
  NdiCcMetaEncoder(const NdiCcMetaEncoder&) = delete;
  NdiCcMetaEncoder& operator=(const NdiCcMetaEncoder&) = delete;
  // None when the buffer has no caption or none could be carried.
  std::optional<std::string> encode(GstBuffer* buffer);

 private:
  uint32_t width_;
  GstVideoVBIEncoder* encoder_;
  std::vector<uint8_t> line_;
};

// Caption packets from received NDI metadata text.
class NdiCcMetaDecoder {
 public:
  explicit NdiCcMetaDecoder(uint32_t width);
  ~NdiCcMetaDecoder();
  NdiCcMetaDecoder(const NdiCcMetaDecoder&) = delete;
  NdiCcMetaDecoder& operator=(const NdiCcMetaDecoder&) = delete;
  void set_width(uint32_t width);
  // The packets in document order, or the XML error of a text that is not well-formed.
  std::expected<std::vector<AncillaryPacket>, std::string> decode(std::string_view xml);

 private:
  uint32_t width_;
  GstVideoVBIParser* parser_;
  std::vector<uint8_t> line_;
  std::string collected_;
};

// Standard Base64 with "=" padding; decoding refuses anything but the canonical form.
std::string base64_encode(const uint8_t* data, std::size_t size);
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace qv::ndi
