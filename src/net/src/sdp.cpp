// GStreamer's SDP library stays in this file.
#include "qv/net/sdp.hpp"

#include <fmt/format.h>
#include <gst/sdp/sdp.h>

#include <charconv>
#include <memory>

#include "ascii.hpp"

namespace qv::net::sdp {
namespace {

using detail::same_ascii_case;

// Lets unique_ptr own the C library's message, so that each early return in read frees it.
struct MessageFree {
  void operator()(GstSDPMessage* m) const { gst_sdp_message_free(m); }
};

// A payload type: one to three decimal digits, at most 127. Anything else, including numbers
// that do not fit an int, is refused rather than wrapped.
std::optional<int> payload_type_of(std::string_view text) {
  // The length limit comes first, so the value always fits an int. It also refuses "0096", whose
  // value would be in range.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so "9a" gives 9 with the end not
  // reached. It also accepts a minus sign, hence the check for negative values.
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0 || value > 127)
    return std::nullopt;
  return value;
}

std::string bad_payload_type(std::string_view text) {
  return fmt::format("payload type \"{}\" is not a number from 0 to 127", text);
}

// "96 H264/90000" or "96 packetization-mode=1": the payload type and the rest.
std::expected<std::pair<int, std::string_view>, std::string> split_attribute(
    std::string_view value) {
  // Without a space, substr takes the whole text as the head: "96" gives 96 and an empty rest.
  const auto space = value.find(' ');
  const auto head = value.substr(0, space);
  const auto pt = payload_type_of(head);
  if (!pt) return std::unexpected(bad_payload_type(head));
  auto rest = space == std::string_view::npos ? std::string_view{} : value.substr(space + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return std::pair{*pt, rest};
}

// Works in two passes: the format list of the m= line creates the codecs, then the rtpmap and fmtp
// attributes fill them in by payload type. One malformed payload type in either fails the whole
// section.
std::expected<Media, std::string> read_media(const GstSDPMedia* m) {
  Media media;
  media.kind = gst_sdp_media_get_media(m) ? gst_sdp_media_get_media(m) : "";
  media.protocol = gst_sdp_media_get_proto(m) ? gst_sdp_media_get_proto(m) : "";
  // Looked for anywhere in the text, so "RTP/AVP" and "UDP/TLS/RTP/SAVPF" both count.
  media.rtp = media.protocol.find("RTP/") != std::string::npos;
  // Other protocols' formats need not be numbers, so they are not parsed. Such a section keeps its
  // kind and protocol, with no codecs.
  if (!media.rtp) return media;
  for (guint i = 0; i < gst_sdp_media_formats_len(m); ++i) {
    const std::string_view format = gst_sdp_media_get_format(m, i);
    if (format.empty()) continue;  // what the library makes of a line without formats
    const auto pt = payload_type_of(format);
    if (!pt) return std::unexpected(bad_payload_type(format));
    // The encoding stays empty and the clock rate 0 unless an rtpmap line fills them in.
    media.codecs.push_back({*pt, {}, 0, {}});
  }
  // The pointer stays valid because the codec list no longer grows after the first pass. If a
  // payload type is listed twice, the first entry gets the attributes.
  auto codec = [&](int pt) -> Codec* {
    for (auto& c : media.codecs)
      if (c.payload_type == pt) return &c;
    return nullptr;  // described but not offered: ignored
  };
  for (guint i = 0; i < gst_sdp_media_attributes_len(m); ++i) {
    const GstSDPAttribute* a = gst_sdp_media_get_attribute(m, i);
    if (!a->key || !a->value) continue;
    const std::string_view key = a->key;
    if (key != "rtpmap" && key != "fmtp") continue;
    auto split = split_attribute(a->value);
    if (!split) return std::unexpected(split.error());
    Codec* c = codec(split->first);
    if (!c) continue;
    if (key == "fmtp") {
      // Replaces instead of appending: with two fmtp lines for one payload type, the last one
      // stands.
      c->parameters = std::string(split->second);
      continue;
    }
    // "H264/90000" or "opus/48000/2"
    const auto map = split->second;
    const auto slash = map.find('/');
    c->encoding = std::string(map.substr(0, slash));
    if (slash != std::string_view::npos) {
      auto rate = map.substr(slash + 1);
      // Cuts off the channel count: "opus/48000/2" leaves "48000/2" and then "48000".
      rate = rate.substr(0, rate.find('/'));
      std::uint32_t value = 0;
      const auto [end, ec] = std::from_chars(rate.data(), rate.data() + rate.size(), value);
      // A rate that isn't wholly a number leaves the clock rate at 0; it doesn't fail the
      // description.
      if (ec == std::errc{} && end == rate.data() + rate.size()) c->clock_rate = value;
    }
  }
  return media;
}

}  // namespace

// The preference is a wish, not a condition. If 96 has "packetization-mode=0" and 97 has
// "packetization-mode=1", preferring the latter text gives 97; preferring text that neither holds
// gives 96, the first fit across all sections of that kind.
std::optional<int> Description::payload_type(std::string_view kind, std::string_view encoding,
                                             std::uint32_t clock_rate,
                                             std::string_view prefer) const {
  std::optional<int> first;
  for (const auto& m : media) {
    if (m.kind != kind) continue;
    for (const auto& c : m.codecs) {
      if (!same_ascii_case(c.encoding, encoding) || c.clock_rate != clock_rate) continue;
      if (prefer.empty() || c.parameters.find(prefer) != std::string::npos) return c.payload_type;
      if (!first) first = c.payload_type;
    }
  }
  return first;
}

std::expected<Description, std::string> read(std::string_view text) {
  // The C parser needs a terminating NUL, which a string_view doesn't promise.
  const std::string owned(text);
  if (owned.empty()) return std::unexpected(std::string("the SDP does not parse"));
  GstSDPMessage* raw = nullptr;
  const auto parsed = gst_sdp_message_new_from_text(owned.c_str(), &raw);
  // The message is made before the parse, and stays when the parse fails.
  std::unique_ptr<GstSDPMessage, MessageFree> message(raw);
  if (parsed != GST_SDP_OK || !message)
    return std::unexpected(std::string("the SDP does not parse"));
  Description d;
  d.text = owned;
  const guint count = gst_sdp_message_medias_len(message.get());
  if (count == 0) return std::unexpected(std::string("the SDP has no media (m=) lines"));
  // One section with a codec is enough: sections without any are kept beside it, but a description
  // made only of those is refused.
  bool any_payload_type = false;
  for (guint i = 0; i < count; ++i) {
    auto media = read_media(gst_sdp_message_get_media(message.get(), i));
    if (!media) return std::unexpected(media.error());
    any_payload_type = any_payload_type || !media->codecs.empty();
    d.media.push_back(std::move(*media));
  }
  if (!any_payload_type) return std::unexpected(std::string("the SDP has no RTP payload type"));
  return d;
}

}  // namespace qv::net::sdp
