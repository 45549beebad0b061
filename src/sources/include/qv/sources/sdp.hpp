#pragma once
// The session descriptions (SDP) of ST 2110 senders: the streams a receiver can take from one,
// and a description cut down to its video or its audio part. Pure functions of the text; nothing
// is logged and no media framework is needed.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::sources {

struct SdpRatio {
  std::uint32_t num = 0;
  std::uint32_t den = 1;
  bool operator==(const SdpRatio&) const = default;
};

// ST 2110-20 uncompressed video.
struct SdpVideo {
  std::string sampling;     // as written ("YCbCr-4:2:2" when absent)
  std::string colorimetry;  // as written ("BT709" when absent)
  SdpRatio frame_rate;
  SdpRatio pixel_aspect{1, 1};  // n:m
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 10;
  bool interlaced = false;
  bool operator==(const SdpVideo&) const = default;
};

// ST 2110-30 linear audio.
struct SdpAudio {
  std::uint32_t bits = 24;  // 16 or 24
  std::uint32_t channels = 1;
  bool operator==(const SdpAudio&) const = default;
};

// What one accepted media section carries.
struct SdpMedia {
  using Video = SdpVideo;
  using Audio = SdpAudio;
  std::variant<Video, Audio> value;
  bool operator==(const SdpMedia&) const = default;
};

// One stream announced by a description, in the order of its sections.
struct SdpStream {
  std::string address;  // the connection address without its "/" suffix
  std::uint16_t port = 0;
  std::uint8_t payload_type = 0;
  std::uint32_t clock_rate = 0;  // the rtpmap rate, above 0; for audio also the sample rate
  SdpMedia media;
  std::optional<std::string> source;  // the sender of an inclusive source filter
  bool operator==(const SdpStream&) const = default;
};

namespace sdp {

// Every video and audio stream of the description, or the first error met ("no media (m=) lines:
// is this an SDP file?", "bad m= line: …", "video fmtp needs exactframerate", …). Never a partial
// or an empty list.
std::expected<std::vector<SdpStream>, std::string> parse(std::string_view text);

// An fmtp line's parameters after its payload type: names trimmed and lower-cased, values
// trimmed; a name without "=" maps to an empty value; a later name replaces an earlier one.
std::map<std::string, std::string> fmtp_params(std::string_view rest);

// The text without ASCII white space at either end (as the reader trims its lines).
std::string_view trim(std::string_view s);

enum class Part { Video, Audio };
// The session-level lines and every section of that kind, each line ending in CR LF; nothing
// when the text has no such section.
std::optional<std::string> media_sections(std::string_view text, Part part);

}  // namespace sdp
}  // namespace qv::sources
