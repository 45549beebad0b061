// "auto" in the RTP parameters, and the way between a receiver's parameters and its SDP.
#include "transport.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <vector>

#include "resources.hpp"

namespace qv::nmos {

namespace {

// Turns RTP legs, the objects inside "transport_params", into concrete values and carries them to
// and from SDP text. resolve_auto comes first in that path: the two functions that write SDP copy
// address texts as they find them, so an "auto" left in a leg would end up in a c= line. Reading
// and rewriting share lines_of and words_of, which cut the SDP into views of the caller's text.
// This port is the fallback when neither the leg nor a sender gives one.
constexpr std::uint16_t kDefaultPort = 5004;

bool is_auto(const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == "auto"; }

// Accepts floats because the request check lets 6000.0 through as a port. Null, "auto" and other
// texts give nothing, and the caller picks the fallback.
std::optional<std::int64_t> port_of(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  return std::nullopt;
}

// Sets every "auto" among `names` to `value`.
void settle(Json& leg, std::initializer_list<const char*> names, const Json& value) {
  // Members that are absent stay absent and explicit values are kept; just the text "auto" is
  // replaced.
  for (const char* name : names)
    if (auto it = leg.find(name); it != leg.end() && is_auto(*it)) *it = value;
}

// A port "auto" resolves to the RTP port plus the offset.
void settle_port(Json& leg, const char* name, const Json& rtp_port, int offset) {
  const auto it = leg.find(name);
  if (it == leg.end() || !is_auto(*it)) return;
  // rtp_port must be settled before this call, since a port that is still "auto" would count as
  // 5004. With 6000 and offset 2 the result is 6002.
  const auto base = port_of(rtp_port).value_or(kDefaultPort);
  *it = base + offset;
}

// The views point into `text`, which must outlive them. CRLF and bare LF both work: "a\r\nb\n"
// gives "a" and "b", with no empty line after the last break.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    auto j = std::min(text.find('\n', i), text.size());
    auto line = text.substr(i, j - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    i = j + 1;
  }
  return out;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && line[i] == ' ') ++i;
    // After trailing spaces i is at the end, so j equals i and no empty word is added. Runs of
    // spaces count as one separator; tabs do not separate.
    const auto j = std::min(line.find(' ', i), line.size());
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The address of a c= line ("IN IP4 239.1.1.1/64" gives 239.1.1.1).
std::string connection_address(std::string_view value) {
  const auto w = words_of(value);
  // A line with too few words gives an empty text, which sdp_params takes as no address.
  if (w.size() < 3) return {};
  return std::string(w[2].substr(0, w[2].find('/')));
}

// A colon occurs in IPv6 addresses and not in IPv4 ones. An empty text counts as IPv4.
bool is_v6(const std::string& address) { return address.find(':') != std::string::npos; }

}  // namespace

std::string interface_address(const NodeConfig& config) {
  boost::system::error_code ec;
  const auto bound = boost::asio::ip::make_address(config.bind, ec);
  if (!ec && !bound.is_unspecified()) return bound.to_string();
  return config.host;
}

// A null `sender` selects the receiver's rules. A document without a transport_params array comes
// back unchanged.
Json resolve_auto(const Json& document, const NodeConfig& config, const SenderInfo* sender) {
  Json d = document;
  if (!d.is_object()) return d;
  const auto tp = d.find("transport_params");
  if (tp == d.end() || !tp->is_array()) return d;
  for (auto& leg : *tp) {
    if (!leg.is_object()) continue;
    if (sender) {
      settle(leg, {"source_ip"}, sender->source_ip);
      settle(leg, {"destination_ip", "fec_destination_ip", "rtcp_destination_ip"},
             sender->destination);
      // The RTP ports are settled before the lines below read them, because the FEC and RTCP ports
      // are counted from them.
      settle(leg, {"source_port", "destination_port"}, sender->port);
      // Destination and source ports have separate bases. With destination 5004 and source 7000,
      // "auto" gives FEC 5006 and 5008 and RTCP 5005 on the destination side, and 7002, 7004 and
      // 7001 on the source side.
      const Json dst = leg.value("destination_port", Json(sender->port));
      const Json src = leg.value("source_port", Json(sender->port));
      settle_port(leg, "fec1D_destination_port", dst, 2);
      settle_port(leg, "fec2D_destination_port", dst, 4);
      settle_port(leg, "rtcp_destination_port", dst, 1);
      settle_port(leg, "fec1D_source_port", src, 2);
      settle_port(leg, "fec2D_source_port", src, 4);
      settle_port(leg, "rtcp_source_port", src, 1);
    } else {
      const auto address = interface_address(config);
      settle(leg, {"interface_ip"}, address);
      settle(leg, {"destination_port"}, kDefaultPort);
      const auto mcast = leg.find("multicast_ip");
      // FEC and RTCP follow the multicast group when there is one. A null or absent multicast_ip
      // means unicast, and they use the interface address.
      const Json listen = mcast != leg.end() && mcast->is_string() ? *mcast : Json(address);
      settle(leg, {"fec_destination_ip", "rtcp_destination_ip"}, listen);
      const Json dst = leg.value("destination_port", Json(kDefaultPort));
      settle_port(leg, "fec1D_destination_port", dst, 2);
      settle_port(leg, "fec2D_destination_port", dst, 4);
      settle_port(leg, "rtcp_destination_port", dst, 1);
    }
  }
  return d;
}

Json sdp_params(std::string_view sdp, bool video) {
  const std::string_view media = video ? "m=video " : "m=audio ";
  std::string session_c, media_c, filter_source;
  std::optional<std::uint16_t> port;
  bool in_section = false, found = false;
  for (const auto line : lines_of(sdp)) {
    if (line.starts_with("m=")) {
      if (found) break;  // the first section of the kind only
      in_section = line.starts_with(media);
      if (in_section) {
        found = true;
        const auto w = words_of(line.substr(2));
        if (w.size() >= 2) {
          const auto text = w[1].substr(0, w[1].find('/'));
          std::uint32_t value = 0;
          // At most five digits keeps an accepted value below 100000, so it cannot overflow before
          // the range test. Longer or non-digit text still runs through the loop, but its value is
          // discarded.
          bool digits = !text.empty() && text.size() <= 5;
          for (char c : text) {
            if (c < '0' || c > '9') digits = false;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
          }
          if (digits && value >= 1 && value <= 65535) port = static_cast<std::uint16_t>(value);
        }
      }
      continue;
    }
    if (line.starts_with("c=")) {
      (found && in_section ? media_c : session_c) = connection_address(line.substr(2));
    } else if (in_section && line.starts_with("a=source-filter:")) {
      // a=source-filter: incl IN IP4 <destination> <source>
      const auto w = words_of(line.substr(16));
      if (w.size() >= 5 && w[0] == "incl") filter_source = std::string(w[4]);
    }
  }
  if (!found) return Json::object();
  // The section's own c= line wins over the session's.
  const auto address = media_c.empty() ? session_c : media_c;
  Json p = Json::object();
  // What the SDP does not give is left out, not set to null; a port of 0 therefore yields no
  // destination_port. A null multicast_ip is different: it states that the address is unicast.
  if (port) p["destination_port"] = *port;
  if (!address.empty()) p["multicast_ip"] = is_multicast(address) ? Json(address) : Json(nullptr);
  if (!filter_source.empty()) p["source_ip"] = filter_source;
  return p;
}

// `params` is one resolved leg and must be a JSON object, because value() throws on other types.
std::string params_sdp(const Json& params, const ReceiverInfo& receiver,
                       const NodeSnapshot& snapshot) {
  const auto text = [&](const char* name) {
    const auto it = params.find(name);
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto mcast = text("multicast_ip");
  // The multicast group if there is one, else the address of the receiver's own interface.
  const auto address = mcast.empty() ? text("interface_ip") : mcast;
  const auto source = text("source_ip");
  const auto port =
      port_of(params.value("destination_port", Json(kDefaultPort))).value_or(kDefaultPort);
  const auto ip = is_v6(address) ? "IP6" : "IP4";
  std::string out = fmt::format("v=0\r\no=- 0 0 IN {} {}\r\ns={}\r\nt=0 0\r\n", ip,
                                source.empty() ? address : source, receiver.label);
  if (receiver.video) {
    SenderInfo format;
    // Stays in force unless a sender below has a width, a height and a rate, so that no zero
    // reaches the fmtp line.
    format.width = 1920, format.height = 1080, format.rate_num = 25, format.rate_den = 1;
    for (const auto& s : snapshot.senders)
      if (s.kind != 1 && s.width && s.height && s.rate_num) {
        format = s;
        break;
      }
    // Whole rates are written bare, others as a fraction: 25/1 gives "25", 30000/1001 gives
    // "30000/1001".
    const auto rate = format.rate_den == 1 ? fmt::format("{}", format.rate_num)
                                           : fmt::format("{}/{}", format.rate_num, format.rate_den);
    // The "/64" is a TTL, which SDP requires for IPv4 multicast; IPv6 and unicast addresses go
    // without.
    out += fmt::format(
        "m=video {} RTP/AVP 96\r\nc=IN {} {}{}\r\n{}a=rtpmap:96 raw/90000\r\n"
        "a=fmtp:96 sampling=YCbCr-4:2:2; width={}; height={}; exactframerate={}; depth=10; "
        "TCS=SDR; colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN;{}\r\n"
        "a=mediaclk:direct=0\r\n",
        port, ip, address, mcast.empty() ? "" : (is_v6(address) ? "" : "/64"),
        source.empty() ? ""
                       : fmt::format("a=source-filter: incl IN {} {} {}\r\n", ip, address, source),
        format.width, format.height, rate, format.interlaced ? " interlace;" : "");
  } else {
    std::uint32_t channels = 2;
    // For a sender of kind 1 the width is read as its channel count; zero is passed over.
    for (const auto& s : snapshot.senders)
      if (s.kind == 1 && s.width) {
        channels = s.width;
        break;
      }
    out += fmt::format(
        "m=audio {} RTP/AVP 97\r\nc=IN {} {}{}\r\n{}a=rtpmap:97 L24/48000/{}\r\n"
        "a=ptime:1\r\na=mediaclk:direct=0\r\n",
        port, ip, address, mcast.empty() ? "" : (is_v6(address) ? "" : "/64"),
        source.empty() ? ""
                       : fmt::format("a=source-filter: incl IN {} {} {}\r\n", ip, address, source),
        channels);
  }
  return out;
}

// A leg without a usable address or port leaves the matching lines as they were. The rest of the
// SDP is copied line by line.
std::string sdp_with_destination(std::string_view sdp, const Json& leg) {
  const auto address = leg.value("destination_ip", Json()).is_string()
                           ? leg["destination_ip"].get<std::string>()
                           : std::string();
  const auto port = port_of(leg.value("destination_port", Json()));
  const auto ip = is_v6(address) ? "IP6" : "IP4";
  // One CRLF anywhere makes the whole result CRLF. The last line gets an ending even if it had
  // none.
  const auto ends_crlf = sdp.find("\r\n") != std::string_view::npos;
  std::string out;
  for (const auto line : lines_of(sdp)) {
    std::string l(line);
    if (l.starts_with("m=") && port) {
      const auto w = words_of(line.substr(2));
      if (w.size() >= 2) {
        // "m=video 5004/2 RTP/AVP 96": the port changes, a port count stays.
        const auto slash = w[1].find('/');
        l = fmt::format("m={} {}{}", w[0], *port,
                        slash == std::string_view::npos ? std::string_view() : w[1].substr(slash));
        for (std::size_t i = 2; i < w.size(); ++i) l += fmt::format(" {}", w[i]);
      }
    } else if (l.starts_with("c=") && !address.empty()) {
      const auto w = words_of(line.substr(2));
      const auto ttl = is_multicast(address) && !is_v6(address)
                           ? (w.size() >= 3 && w[2].find('/') != std::string_view::npos
                                  ? std::string(w[2].substr(w[2].find('/')))
                                  : std::string("/64"))
                           : std::string();
      l = fmt::format("c=IN {} {}{}", ip, address, ttl);
    } else if (l.starts_with("a=source-filter:") && !address.empty()) {
      const auto w = words_of(line.substr(16));
      if (w.size() >= 5) {
        // The filter mode and the sources from the fifth word on are kept; the family and
        // destination between them are replaced.
        l = fmt::format("a=source-filter: {} IN {} {}", w[0], ip, address);
        for (std::size_t i = 4; i < w.size(); ++i) l += fmt::format(" {}", w[i]);
      }
    }
    out += l;
    out += ends_crlf ? "\r\n" : "\n";
  }
  return out;
}

}  // namespace qv::nmos
