/*
 * Builds the text and packet fixes an ST 2110 output needs: pipeline fragments for its video and
 * audio branches, and the SDP that tells receivers how to take them. st2110_chains and the SDP
 * writer parse addresses the same way, and their payload types, TTL and packet time must stay
 * equal, since a receiver trusts the SDP. Elements are named in the pipeline text and looked up by
 * that name once the pipeline exists, so the field-line probe can only be installed after parsing.
 * From then on the probe runs on what the payloader pushes.
 */
#include "qv/outputs/st2110.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gst/gst.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qv/common/time.hpp"
#include "qv/media/gst.hpp"
#include "text.hpp"

namespace qv::outputs {

namespace {

bool is_multicast(const std::string& address) {
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 28) == 0xe;
  in6_addr v6;
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return v6.s6_addr[0] == 0xff;
  return false;
}

// The local IPv4 address the system would send to `address` from (a multicast group on the
// output's interface when it names one); nothing is sent.
std::string source_address(const std::string& address, const std::optional<std::string>& iface) {
  in_addr dest;
  if (inet_pton(AF_INET, address.c_str(), &dest) != 1) return "0.0.0.0";
  // The sender's multicast leaves from that interface's own address.
  if (iface && is_multicast(address))
    if (auto own = interface_ipv4(*iface)) return *own;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "0.0.0.0";
  std::string result = "0.0.0.0";
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr = dest;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // Connecting a datagram socket only makes the kernel pick a route and a local address, which
  // getsockname then reads back. If any step fails, the result stays 0.0.0.0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) result = text;
  }
  close(fd);
  return result;
}

// The /32 is the multicast TTL and matches ttl-mc=32 in udpsink_text. The source filter makes
// receivers accept packets from `source` alone, so it has to be the address the sender really
// uses.
std::string connection_lines(const std::string& address, const std::string& source) {
  if (is_multicast(address))
    return fmt::format("c=IN IP4 {}/32\r\na=source-filter: incl IN IP4 {} {}\r\n", address, address,
                       source);
  return fmt::format("c=IN IP4 {}\r\n", address);
}

void rewrite_buffer(GstBuffer* buffer) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return;
  field_line_rewrite(std::span<std::uint8_t>(map.data, map.size));
  gst_buffer_unmap(buffer, &map);
}

GstPadProbeReturn field_line_probe(GstPad*, GstPadProbeInfo* info, gpointer) {
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    auto* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    // Making the buffer writable consumes the old reference and may return a copy, so the probe
    // has to hand the result back; otherwise the pipeline would go on with a buffer it no longer
    // owns.
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    rewrite_buffer(buffer);
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    auto* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
      // This call puts any copy back into the list itself, so nothing needs storing here.
      auto* buffer = gst_buffer_list_get_writable(list, i);
      rewrite_buffer(buffer);
    }
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::optional<std::string> interface_ipv4(const std::string& iface) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (auto* a = all; a && !found; a = a->ifa_next) {
    // An interface can be listed without an address, hence the null check before the family is
    // read. The first IPv4 address of the interface wins.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || iface != a->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(all);
  return found;
}

// The text must begin with "udpsink ", because st2110_chains cuts that prefix off to insert a
// name.
std::expected<std::string, std::string> udpsink_text(std::string_view address,
                                                     const std::optional<std::string>& iface) {
  auto parsed = parse_address_port(address);
  if (!parsed) return std::unexpected(parsed.error());
  auto text = fmt::format("udpsink host={} port={} sync=false async=false buffer-size=33554432",
                          parsed->first, parsed->second);
  if (is_multicast(parsed->first)) {
    text += " auto-multicast=true ttl-mc=32";
    if (iface) text += fmt::format(" multicast-iface=\"{}\"", text::escape_quoted(*iface));
  }
  return text;
}

std::expected<St2110Chains, std::string> st2110_chains(std::string_view video,
                                                       const std::optional<std::string>& audio,
                                                       const std::optional<std::string>& iface,
                                                       St2110Packer packer) {
  // Parsed for either packer, so a bad video address fails here even when the chain ends in the
  // appsink and doesn't use the text.
  auto vsink = udpsink_text(video, iface);
  if (!vsink) return std::unexpected(vsink.error());
  St2110Chains chains;
  // A progressive picture goes to the output's own paced sender; fields still go through the
  // framework's payloader, whose line numbers the field-line probe rewrites.
  if (packer == St2110Packer::Framework)
    chains.video =
        "queue max-size-buffers=4 leaky=downstream ! videoconvert ! video/x-raw,format=UYVP ! "
        "rtpvrawpay name=vpay pt=96 mtu=1460 timestamp-offset=0 ! " +
        *vsink;
  else
    chains.video =
        "queue max-size-buffers=4 leaky=downstream ! appsink name=st2110v sync=false async=false "
        "max-buffers=1 enable-last-sample=false";
  if (audio) {
    auto asink = udpsink_text(*audio, iface);
    if (!asink) return std::unexpected(asink.error());
    // One packet holds exactly 1 ms: 48 samples × 2 channels × 3 bytes = 288 bytes, as a=ptime:1
    // in the SDP says.
    chains.audio =
        "queue ! audioconvert ! audioresample ! audio/x-raw,format=S24BE,rate=48000,channels=2 ! "
        "rtpL24pay name=apay pt=97 min-ptime=1000000 max-ptime=1000000 perfect-rtptime=false "
        "timestamp-offset=0 ! udpsink name=asink " +
        asink->substr(std::string_view("udpsink ").size());
  } else {
    chains.audio = "fakesink sync=false";
  }
  return chains;
}

void field_line_rewrite(std::span<std::uint8_t> p) {
  if (p.size() < 14) return;
  // Points just past the first 6-byte line header: after the 12-byte RTP header, 4 bytes per CSRC
  // and the 2-byte extended sequence number. Without CSRCs that is 20, so the line number sits in
  // bytes 16 and 17.
  std::size_t offset = 12 + 4 * (p[0] & 0x0f) + 8;
  while (offset <= p.size()) {
    auto& hi = p[offset - 4];
    auto& lo = p[offset - 3];
    std::uint16_t word = static_cast<std::uint16_t>((hi << 8) | lo);
    std::uint16_t f = word & 0x8000;
    std::uint16_t line = word & 0x7fff;
    word = static_cast<std::uint16_t>(f | (line >> 1));
    hi = static_cast<std::uint8_t>(word >> 8);
    lo = static_cast<std::uint8_t>(word & 0xff);
    // The top bit of the offset field says another line header follows; without it, pixel data
    // begins here and must not be touched.
    if ((p[offset - 2] & 0x80) == 0) break;
    offset += 6;
  }
}

void install_field_line_probe(GstElement* pipeline) {
  if (!pipeline || !GST_IS_BIN(pipeline)) return;
  media::Element vpay(gst_bin_get_by_name(GST_BIN(pipeline), "vpay"));
  // A chain built for the output's own sender has no vpay, so this does nothing there.
  if (!vpay) return;
  if (media::Pad src{gst_element_get_static_pad(vpay.get(), "src")})
    gst_pad_add_probe(
        src.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        field_line_probe, nullptr, nullptr);
}

std::expected<std::string, std::string> St2110Sender::sdp(
    std::string_view name, std::string_view video, const std::optional<std::string>& audio,
    const OutputFormat& format, SdpMedia media, const std::optional<std::string>& iface) {
  auto v = parse_address_port(video);
  if (!v) return std::unexpected(v.error());
  // Taken from the video address and also used for the audio section's source filter. A bad video
  // address therefore fails an audio-only request too.
  auto source = source_address(v->first, iface);
  auto clock = common::time::timing() == common::TimingMode::Aligned ? "ptp=IEEE1588-2008:traceable"
                                                                     : "localmac=00-00-00-00-00-00";
  auto t = common::time::media_now() / 1'000'000'000ull;
  // A line break in the name would end the "s=" line and inject lines of its own.
  std::string session;
  for (char c : name) session += (c == '\r' || c == '\n') ? ' ' : c;
  std::string out =
      fmt::format("v=0\r\no=- {} {} IN IP4 {}\r\ns={}\r\nt=0 0\r\n", t, t, source, session);
  if (media != SdpMedia::Audio) {
    // Whole rates are written alone, others as a fraction: 25/1 gives "25", 30000/1001 stays
    // "30000/1001".
    auto rate = format.rate_den == 1 ? fmt::format("{}", format.rate_num)
                                     : fmt::format("{}/{}", format.rate_num, format.rate_den);
    // Only 1:1 counts as square; 16:11, say, gives BT601 and adds PAR=16:11.
    bool square = format.aspect_num == format.aspect_den && format.aspect_num == 1;
    out += fmt::format("m=video {} RTP/AVP 96\r\n", v->second);
    out += connection_lines(v->first, source);
    out += "a=rtpmap:96 raw/90000\r\n";
    out += fmt::format(
        "a=fmtp:96 sampling=YCbCr-4:2:2; width={}; height={}; exactframerate={}; depth=10; "
        "TCS=SDR; colorimetry={}; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPW; {}{}\r\n",
        format.width, format.height, rate, square ? "BT709" : "BT601",
        format.interlaced ? "interlace; " : "",
        square ? std::string() : fmt::format("PAR={}:{}; ", format.aspect_num, format.aspect_den));
    // direct=0 promises RTP timestamps without an offset from the reference clock, which is why
    // the payloaders are given timestamp-offset=0.
    out += fmt::format("a=ts-refclk:{}\r\na=mediaclk:direct=0\r\n", clock);
  }
  if (media == SdpMedia::Audio && !audio)
    return std::unexpected(std::string("this output sends no audio"));
  if (media != SdpMedia::Video && audio) {
    auto a = parse_address_port(*audio);
    if (!a) return std::unexpected(a.error());
    out += fmt::format("m=audio {} RTP/AVP 97\r\n", a->second);
    out += connection_lines(a->first, source);
    out += fmt::format(
        "a=rtpmap:97 L24/48000/2\r\na=ptime:1\r\na=ts-refclk:{}\r\na=mediaclk:direct=0\r\n", clock);
  }
  return out;
}

}  // namespace qv::outputs
