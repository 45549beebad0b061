#pragma once
// ST 2110 senders: the ST 2110-20 video chain (10-bit 4:2:2, RFC 4175 over RTP) and the
// ST 2110-30 audio chain (L24, 1 ms packets), each into a UDP sink, and the SDP text that
// describes them. Stateless; any thread (the line-number rewrite runs on the video streaming
// thread and touches only the packet it is given).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qv/outputs/spec.hpp"

typedef struct _GstElement GstElement;

namespace qv::outputs {

enum class SdpMedia : std::uint8_t { Video = 0, Audio = 1, Both = 2 };

// The first IPv4 address of a network interface, by name.
std::optional<std::string> interface_ipv4(const std::string& iface);

// One "udpsink ..." element text for an "address:port".
std::expected<std::string, std::string> udpsink_text(std::string_view address,
                                                     const std::optional<std::string>& iface);

struct St2110Chains {
  std::string video;
  std::string audio;
};
// Who packs the pictures: the output's own paced sender behind the appsink "st2110v" (the
// pictures 8-bit UYVY), or the framework's payloader "vpay" into a UDP sink (fields).
enum class St2110Packer : std::uint8_t { Own = 0, Framework = 1 };
// The sound's UDP sink is "asink".
std::expected<St2110Chains, std::string> st2110_chains(std::string_view video,
                                                       const std::optional<std::string>& audio,
                                                       const std::optional<std::string>& iface,
                                                       St2110Packer packer = St2110Packer::Own);

// Rewrites the frame line numbers of the RFC 4175 line headers of one RTP packet into field line
// numbers, in place. Packets shorter than 14 bytes are left alone.
void field_line_rewrite(std::span<std::uint8_t> packet);

// Adds the rewrite as a probe on the "vpay" element's source pad; nothing without one.
void install_field_line_probe(GstElement* pipeline);

struct St2110Sender {
  // The SDP text of the output's streams (CR LF line ends). `video` and `audio` are the saved
  // "address:port" texts; the source address is the one multicast leaves `iface` from.
  static std::expected<std::string, std::string> sdp(
      std::string_view name, std::string_view video, const std::optional<std::string>& audio,
      const OutputFormat& format, SdpMedia media,
      const std::optional<std::string>& iface = std::nullopt);
};

}  // namespace qv::outputs
