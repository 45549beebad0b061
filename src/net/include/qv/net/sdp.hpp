#pragma once
// Reading the SDP offers and answers of WebRTC signalling (WHIP, WHEP) before anything is built
// for them: a text that is no usable session description is refused with a reason, so an
// endpoint answers 400 and holds no slot for it. GStreamer's SDP library does the parse; its
// types stay in the .cpp (callers hand `text` on to webrtcbin).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::net::sdp {

struct Codec {
  int payload_type = 0;          // 0..127
  std::string encoding;          // from a=rtpmap, as written ("H264", "opus"); empty without one
  std::uint32_t clock_rate = 0;  // from a=rtpmap; 0 without one
  std::string parameters;        // from a=fmtp, as written; empty without one
};

struct Media {
  std::string kind;           // "video", "audio", "application"
  std::string protocol;       // "UDP/TLS/RTP/SAVPF"
  bool rtp = false;           // its formats are RTP payload types
  std::vector<Codec> codecs;  // in the order of the m= line (RTP media only)
};

struct Description {
  std::string text;  // as given
  std::vector<Media> media;

  // The payload type offered for the encoding (ASCII case ignored) at the clock rate in media of
  // that kind; of several, the first whose parameters contain `prefer`, else the first.
  std::optional<int> payload_type(std::string_view kind, std::string_view encoding,
                                  std::uint32_t clock_rate, std::string_view prefer = {}) const;
};

// Reads an offer or an answer. Fails with "the SDP does not parse", "the SDP has no media (m=)
// lines", "payload type \"<text>\" is not a number from 0 to 127" (an m= format or an rtpmap
// or fmtp of RTP media), or "the SDP has no RTP payload type" (no RTP media with a format).
std::expected<Description, std::string> read(std::string_view text);

}  // namespace qv::net::sdp
