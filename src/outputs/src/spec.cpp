/*
 * Reads the text form of an output, such as an address, a prefixed name or a recording path, into
 * an OutputConfig, and writes configs back as text with their secrets hidden. parse cleans the
 * spec, parse_kind matches its prefix and takes what is left over as a recording, and parse then
 * fills in the defaults for the kind. In the other direction secrets_of collects the secret
 * strings, longest first, and label and redacted mask addresses by their shape first and then by
 * those strings. scrub does the same for free text, in the reverse order. The functions share no
 * state, and parse failures come back as text.
 */
#include "qv/outputs/spec.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>
#include <sstream>
#include <system_error>

#include "qv/common/mask.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "text.hpp"

namespace qv::outputs {

namespace ok = records::output_kind;
namespace os = records::output_source;

namespace {

// substr stops at the end of s, so an s shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Rust-style integer reading with its error texts.
std::expected<std::int32_t, std::string> read_i32(std::string_view s) {
  if (s.empty()) return std::unexpected("cannot parse integer from empty string");
  bool negative = false;
  std::string_view digits = s;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected("invalid digit found in string");
  }
  // The 64-bit value is checked after each digit, so it stays close to the 32-bit range before the
  // next multiplication and cannot overflow, however long the text is.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    value = value * 10 + (c - '0');
    if (!negative && value > INT32_MAX)
      return std::unexpected("number too large to fit in target type");
    // The negative range reaches one further than the positive: "-2147483648" is read, while
    // "2147483648" is too large.
    if (negative && -value < INT32_MIN)
      return std::unexpected("number too small to fit in target type");
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(value);
}

std::vector<VirtualCamera> default_cameras() { return virtual_cameras(); }

// The remote-caller rule for recording paths: relative to the recordings folder, never out of it.
std::expected<std::filesystem::path, std::string> confine(const std::filesystem::path& path,
                                                          const std::filesystem::path& root) {
  auto base = root.lexically_normal();
  // Normalising resolves the ".." parts as text before the comparison. With the folder "/rec",
  // "day/../x.mkv" becomes "/rec/x.mkv" and passes, while "../x.mkv" becomes "/x.mkv" and is
  // refused. An absolute path passes when it lies inside the folder.
  auto full = (path.is_absolute() ? path : base / path).lexically_normal();
  auto rel = full.lexically_relative(base);
  // An empty rel means that no relative path leads from the folder to the file, for instance when
  // only one of the two is absolute.
  if (rel.empty() || *rel.begin() == ".." || rel.is_absolute())
    return std::unexpected(fmt::format(
        "recordings asked for over the network go into the recordings folder ({})", base.string()));
  return full;
}

}  // namespace

std::string_view codec_display_name(Codec codec) { return records::display_name(codec); }

// Has to agree with the endings parse_kind accepts for each codec, or a name built from it would
// be refused as an unknown output.
std::string_view codec_extension(Codec codec) {
  switch (codec) {
    case Codec::H264:
      return "mkv";
    case Codec::ProRes:
    case Codec::ProResHq:
      return "mov";
    case Codec::DnxhrSq:
    case Codec::DnxhrHq:
      return "mxf";
  }
  return "mkv";
}

// Names the element that intra_encoder asks for, as libav_missing prints it to the user; change
// both together. H.264 does not go through these libav elements and gets an empty name.
std::string_view codec_encoder_element(Codec codec) {
  switch (codec) {
    case Codec::H264:
      return "";
    case Codec::ProRes:
    case Codec::ProResHq:
      return "avenc_prores_ks";
    case Codec::DnxhrSq:
    case Codec::DnxhrHq:
      return "avenc_dnxhd";
  }
  return "";
}

std::optional<Codec> codec_from_word(std::string_view word) {
  // Case and underscores do not matter: "ProRes_HQ" becomes "prores-hq" and matches. Bare "dnxhr"
  // means the SQ profile, whereas parse_kind takes HQ for a .mxf path that names no codec.
  auto w = text::ascii_lower(word);
  std::replace(w.begin(), w.end(), '_', '-');
  static constexpr std::pair<std::string_view, Codec> words[] = {
      {"avc", Codec::H264},          {"h264", Codec::H264},          {"h.264", Codec::H264},
      {"prores", Codec::ProRes},     {"prores422", Codec::ProRes},   {"prores-422", Codec::ProRes},
      {"proreshq", Codec::ProResHq}, {"prores-hq", Codec::ProResHq}, {"dnxhr", Codec::DnxhrSq},
      {"dnxhrsq", Codec::DnxhrSq},   {"dnxhr-sq", Codec::DnxhrSq},   {"dnxhrhq", Codec::DnxhrHq},
      {"dnxhr-hq", Codec::DnxhrHq},
  };
  for (auto [text, codec] : words)
    if (w == text) return codec;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::uint16_t>> read_address_port(std::string_view t) {
  t = text::trim(t);
  // Anything up to "//" is dropped, so an address pasted with its scheme reads the same as one
  // without.
  if (auto slashes = t.find("//"); slashes != std::string_view::npos) t = t.substr(slashes + 2);
  auto colon = t.rfind(':');
  if (colon == std::string_view::npos) {
    auto port = common::parse_port(t);
    if (!port) return std::nullopt;
    return std::pair{std::string("0.0.0.0"), *port};
  }
  auto address = t.substr(0, colon);
  // One bracket is taken off each end, so "[::1]:8290" gives "::1". The address itself is not
  // checked here, in contrast to parse_address_port.
  if (!address.empty() && address.front() == '[') address.remove_prefix(1);
  if (!address.empty() && address.back() == ']') address.remove_suffix(1);
  auto port = common::parse_port(t.substr(colon + 1));
  if (!port) return std::nullopt;
  return std::pair{std::string(address), *port};
}

std::expected<std::pair<std::string, std::uint16_t>, std::string> parse_address_port(
    std::string_view input) {
  // The last colon separates the port, so an IPv6 address keeps its own colons. The error texts
  // quote the input as it was typed.
  auto t = text::trim_unicode(input);
  auto colon = t.rfind(':');
  if (colon == std::string_view::npos)
    return std::unexpected(fmt::format("{}: address:port (e.g. 239.10.1.1:5004)", input));
  auto address_part = t.substr(0, colon);
  auto port_part = t.substr(colon + 1);
  auto address = address_part;
  while (!address.empty() && (address.front() == '[' || address.front() == ']'))
    address.remove_prefix(1);
  while (!address.empty() && (address.back() == '[' || address.back() == ']'))
    address.remove_suffix(1);
  std::string a(address);
  char canonical[INET6_ADDRSTRLEN] = {};
  unsigned char raw[sizeof(in6_addr)];
  // Reading and writing back gives one spelling for each address: "FF02:0:0:0:0:0:0:1" comes out
  // as "ff02::1". raw holds the larger of the two families.
  if (inet_pton(AF_INET, a.c_str(), raw) == 1)
    inet_ntop(AF_INET, raw, canonical, sizeof canonical);
  else if (inet_pton(AF_INET6, a.c_str(), raw) == 1)
    inet_ntop(AF_INET6, raw, canonical, sizeof canonical);
  else
    return std::unexpected(fmt::format("{} isn't an IP address", address_part));
  auto port = common::parse_port(port_part);
  if (!port) return std::unexpected(fmt::format("{} isn't a port", port_part));
  // Port 0 parses as a number but names no port to send to, so it has its own refusal.
  if (*port == 0) return std::unexpected(std::string("port 0"));
  return std::pair{std::string(canonical), *port};
}

std::expected<St2110Spec, std::string> parse_st2110_spec(std::string_view t) {
  auto q = t.find('?');
  auto list = t.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
  St2110Spec spec;
  for (auto piece : text::split(query, '&')) {
    // The first "iface=" decides and ends the search, even when its value is empty, which leaves
    // the interface unset. Other query items are passed over.
    if (starts_with(piece, "iface=")) {
      auto rest = piece.substr(6);
      if (!rest.empty()) spec.iface = std::string(rest);
      break;
    }
  }
  std::vector<std::string_view> addresses;
  for (auto piece : text::split(list, ',')) {
    piece = text::trim(piece);
    // Empty pieces are skipped, so the first address that is present is the video's and the second
    // the audio's, even after a stray comma. Further ones are ignored.
    if (!piece.empty()) addresses.push_back(piece);
  }
  if (addresses.empty())
    return std::unexpected(
        std::string("st2110:<video address:port>[,<audio address:port>][?iface=<interface>]"));
  spec.video = std::string(addresses[0]);
  if (addresses.size() > 1) spec.audio = std::string(addresses[1]);
  // Called for the check alone: spec keeps the addresses as typed, not in their canonical form.
  if (auto v = parse_address_port(spec.video); !v) return std::unexpected(v.error());
  if (spec.audio)
    if (auto a = parse_address_port(*spec.audio); !a) return std::unexpected(a.error());
  return spec;
}

std::string srt_query(std::string_view address) {
  if (!starts_with(address, "srt://")) return std::string(address);
  auto rest = address.substr(6);
  auto q = rest.find('?');
  if (q == std::string_view::npos) return std::string(address);
  auto head = rest.substr(0, q);
  auto query = rest.substr(q + 1);
  auto ends_in_port = [](std::string_view s) {
    auto colon = s.rfind(':');
    // At least one digit must follow the colon, so "host:" does not count as having a port.
    if (colon == std::string_view::npos || colon + 1 == s.size()) return false;
    return std::all_of(s.begin() + colon + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // A port in its place or a "=" in the query shows that the address is already in order.
  if (ends_in_port(head) || query.find('=') != std::string_view::npos) return std::string(address);
  if (!ends_in_port(query)) return std::string(address);
  auto last = query.rfind(':');
  auto port = query.substr(last + 1);
  std::string before(query.substr(0, last));
  // Only the first colon becomes "="; later ones belong to the value.
  if (auto first = before.find(':'); first != std::string::npos) before[first] = '=';
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  return fmt::format("srt://{}:{}?{}", head, port, before);
}

std::vector<VirtualCamera> virtual_cameras(const std::filesystem::path& root) {
  std::vector<VirtualCamera> cameras;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec), end;
  // A missing folder, as on a machine without the driver, is no error: the list is just empty.
  if (ec) return cameras;
  for (; it != end; it.increment(ec)) {
    // A failure midway keeps the cameras found so far.
    if (ec) break;
    std::ifstream file(it->path() / "name", std::ios::binary);
    if (!file) continue;
    std::stringstream buffer;
    buffer << file.rdbuf();
    auto contents = buffer.str();
    // Entries without a readable name file, or whose name is not UTF-8, are left out.
    if (!text::valid_utf8(contents)) continue;
    cameras.push_back({"/dev/" + text::lossy_utf8(it->path().filename().string()),
                       std::string(text::trim_unicode(contents))});
  }
  // Orders by device number and not by text, so video2 comes before video10. Paths that do not end
  // in a plain number get the largest key and go last, in the order the folder gave them, as the
  // sort is stable.
  auto key = [](const VirtualCamera& c) -> std::uint64_t {
    std::string_view p = c.path;
    while (starts_with(p, "/dev/video")) p.remove_prefix(10);
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    // Ten digits are enough for every 32-bit number and cannot overflow the 64-bit sum below.
    if (p.empty() || p.size() > 10) return UINT32_MAX;
    std::uint64_t v = 0;
    for (char ch : p) {
      if (ch < '0' || ch > '9') return UINT32_MAX;
      v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return v > UINT32_MAX ? UINT32_MAX : v;
  };
  std::stable_sort(cameras.begin(), cameras.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return cameras;
}

namespace output_config {

namespace {
std::uint32_t default_kbps(const OutputKind& kind) {
  // The kinds that get 0 build their chains without reading the bitrate. The chains that do read
  // it raise anything lower to 500 kbit/s.
  return std::visit(common::Overloaded{
                        [](const ok::Srt&) { return 8000u; },
                        [](const ok::Rtmp&) { return 6000u; },
                        [](const ok::Record&) { return 25000u; },
                        [](const ok::Whip&) { return 4000u; },
                        [](const ok::Whep&) { return 4000u; },
                        [](const auto&) { return 0u; },
                    },
                    kind);
}

std::expected<std::pair<OutputKind, Codec>, std::string> parse_kind(std::string_view t,
                                                                    const SpecContext& context) {
  using R = std::pair<OutputKind, Codec>;
  // The prefixes are tried in turn, and a spec that matches none of them falls through to the
  // recording part. Only recordings choose a codec; the H264 given with the other kinds just fills
  // the pair.
  if (starts_with(t, "ndi:")) return R{ok::Ndi{std::string(t.substr(4))}, Codec::H264};
  if (starts_with(t, "omt:")) {
    auto name = text::trim(t.substr(4));
    if (name.empty()) return std::unexpected(std::string("omt:NAME"));
    return R{ok::Omt{std::string(name)}, Codec::H264};
  }
  if (starts_with(t, "srt://")) return R{ok::Srt{std::string(t)}, Codec::H264};
  if (t == "screen") return R{ok::Screen{}, Codec::H264};
  if (starts_with(t, "rtmp://") || starts_with(t, "rtmps://"))
    return R{ok::Rtmp{std::string(t)}, Codec::H264};
  if (starts_with(t, "screen:")) {
    auto monitor = text::trim(t.substr(7));
    ok::Screen screen;
    if (!monitor.empty() && monitor != "window") screen.monitor = std::string(monitor);
    return R{screen, Codec::H264};
  }
  // Spelled out in three forms, so that a file such as "vcamera.mkv" is not taken for the webcam
  // and still reaches the recording part.
  if (t == "vcam" || starts_with(t, "vcam:") || starts_with(t, "vcam?")) {
    auto q = t.find('?');
    auto head = t.substr(0, q);
    auto query = q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
    ok::VirtualCam cam;
    std::string_view device;
    if (starts_with(head, "vcam:")) device = text::trim(head.substr(5));
    if (!device.empty()) {
      cam.device = std::string(device);
    } else {
      // The cameras are listed only when the spec names no device. The first one is taken, which
      // is the lowest number when virtual_cameras supplies the list.
      auto list = context.cameras ? context.cameras() : default_cameras();
      if (list.empty())
        return std::unexpected(std::string(
            "no virtual camera device: load v4l2loopback (see the output wizard's WEBCAM page)"));
      cam.device = list.front().path;
    }
    // The microphone is on unless the query says "mic=0".
    cam.mic = query.find("mic=0") == std::string_view::npos;
    return R{cam, Codec::H264};
  }
  if (starts_with(t, "whep:")) {
    auto read = read_address_port(t.substr(5));
    if (!read)
      return std::unexpected(std::string("whep:[address:]<port> (a WHEP server, e.g. whep:8290)"));
    ok::Whep whep{read->second, std::nullopt};
    if (read->first != "0.0.0.0") whep.host = read->first;
    return R{whep, Codec::H264};
  }
  if (starts_with(t, "whip:")) {
    auto rest = t.substr(5);
    auto hash = rest.find('#');
    // The token is split off at the first "#" and kept outside the URL; a "#" with nothing after
    // it leaves the token unset.
    ok::Whip whip{std::string(rest.substr(0, hash)), std::nullopt};
    if (hash != std::string_view::npos && hash + 1 < rest.size())
      whip.token = std::string(rest.substr(hash + 1));
    if (!starts_with(whip.url, "http://") && !starts_with(whip.url, "https://"))
      return std::unexpected(std::string("whip:<http(s) URL of the WHIP endpoint>[#token]"));
    return R{whip, Codec::H264};
  }
  if (starts_with(t, "st2110:")) {
    auto spec = parse_st2110_spec(t.substr(7));
    if (!spec) return std::unexpected(spec.error());
    return R{ok::St2110{spec->video, spec->audio, spec->iface}, Codec::H264};
  }
  if (starts_with(t, "decklink:")) {
    auto n = read_i32(t.substr(9));
    if (!n) return std::unexpected(n.error());
    return R{ok::DeckLink{*n}, Codec::H264};
  }

  // A recording.
  auto unknown = [&] {
    // The text is masked before it is quoted, as a mistyped address that lands here may carry a
    // password.
    return std::unexpected(fmt::format(
        "unknown output {} (recordings: .mkv / .mp4 for H.264, .mov for ProRes, .mxf for DNxHR)",
        text::debug_quoted(common::mask_urls_in(t))));
  };
  auto rest = t;
  // The optional prefix forces a recording: "record:ndi:x.mkv" is a file named "ndi:x.mkv", where
  // "ndi:x.mkv" alone would be an NDI name.
  if (starts_with(rest, "record:")) rest.remove_prefix(7);
  std::optional<Codec> chosen;
  auto path = rest;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    // The part before the first colon counts as a codec only when it is a known word; otherwise
    // the colon belongs to the path. "prores-hq:/a/b.mov" gives ProResHq and "/a/b.mov".
    if (auto codec = codec_from_word(rest.substr(0, colon))) {
      chosen = codec;
      path = rest.substr(colon + 1);
    }
  }
  auto ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string_view{};
  Codec codec;
  // The ending and the codec word must agree, because the ending also stands for the container:
  // "h264:x.mov" is refused. Without a word the ending chooses, ProRes for .mov and DNxHR HQ for
  // .mxf.
  if (ext == ".mov" && (!chosen || *chosen == Codec::ProRes || *chosen == Codec::ProResHq))
    codec = chosen.value_or(Codec::ProRes);
  else if (ext == ".mxf" && (!chosen || *chosen == Codec::DnxhrSq || *chosen == Codec::DnxhrHq))
    codec = chosen.value_or(Codec::DnxhrHq);
  else if ((ext == ".mkv" || ext == ".mp4") && (!chosen || *chosen == Codec::H264))
    codec = Codec::H264;
  else
    return unknown();
  std::filesystem::path file{std::string(path)};
  // Only callers whose context carries a recordings folder are held to it. The confined path
  // replaces the typed one, so what is stored is the path that was checked.
  if (context.origin.remote_recordings) {
    auto confined = confine(file, *context.origin.remote_recordings);
    if (!confined) return std::unexpected(confined.error());
    file = *confined;
  }
  return R{ok::Record{file}, codec};
}
}  // namespace

std::expected<OutputConfig, std::string> parse(std::string_view spec, OutputSource source,
                                               const SpecContext& context) {
  auto t = text::trim(spec);
  // Names and addresses from the spec later stand between quotes in pipeline text, so a quote is
  // refused at the entrance.
  if (t.find('"') != std::string_view::npos)
    return std::unexpected(std::string("quotes are not allowed in output specs"));
  auto kind = parse_kind(t, context);
  if (!kind) return std::unexpected(kind.error());
  OutputConfig config;
  config.kind = std::move(kind->first);
  config.codec = kind->second;
  config.source = source;
  config.audio = common::mix_bus::Master{};
  // Read from config.kind, since kind->first has been moved from by now.
  config.video_kbps = default_kbps(config.kind);
  return config;
}

namespace {

// The label as the kinds spell it, addresses masked by their shape only.
std::string shaped_label(const OutputConfig& config) {
  return std::visit(
      common::Overloaded{
          [](const ok::Ndi& k) { return "NDI " + k.name; },
          [](const ok::Srt& k) { return "SRT " + common::mask_url(k.uri); },
          [](const ok::Rtmp& k) { return "RTMP " + common::mask_url(k.url); },
          [&](const ok::Record& k) {
            auto s = "REC " + k.path.string();
            if (config.codec != Codec::H264)
              s += fmt::format(" ({})", codec_display_name(config.codec));
            return s;
          },
          [](const ok::DeckLink& k) { return fmt::format("DeckLink {}", k.device); },
          [](const ok::Omt& k) { return "OMT " + k.name; },
          [](const ok::Screen& k) {
            return k.monitor ? "Screen " + *k.monitor : std::string("Screen (window)");
          },
          [](const ok::Whep& k) {
            // Without a host the place before the colon stays empty: "WHEP :8290/whep/endpoint".
            return fmt::format("WHEP {}:{}/whep/endpoint", k.host.value_or(""), k.port);
          },
          [](const ok::VirtualCam& k) { return "Webcam " + k.device + (k.mic ? " + mic" : ""); },
          [](const ok::Whip& k) { return "WHIP " + common::mask_url(k.url); },
          [](const ok::St2110& k) {
            return "2110 " + k.video + (k.audio ? " + " + *k.audio : std::string());
          },
      },
      config.kind);
}

// Shorter secrets are left to the masking by shape: masked wherever they stand, one or two
// characters would wipe out the rest of the text.
constexpr std::size_t kMinScrubbed = 3;

// Every secret the config holds masked wherever it stands, also where an address's shape hid
// it from the masking (a password with "/" in it, a key in an address without "//", a value
// that looks masked already).
std::string masked(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // The list is sorted by length, but the loop goes on regardless, so the function does not
    // depend on that order for its minimum.
    if (secret.size() < kMinScrubbed) continue;
    for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
      text.replace(at, secret.size(), common::masked);
      // Continues behind the inserted mask. Searching it again would never end if a secret also
      // occurred in the mask itself.
      at += common::masked.size();
    }
  }
  return text;
}

}  // namespace

std::string label(const OutputConfig& config) {
  return masked(shaped_label(config), secrets_of(config));
}

std::string display_name(const OutputConfig& config) {
  return fmt::format("{} ← {}", label(config), source_text(config.source));
}

OutputConfig redacted(const OutputConfig& config) {
  // Collected from the untouched config, before the copy's addresses are masked and their secrets
  // can no longer be read out.
  const auto secrets = secrets_of(config);
  auto hide = [&](std::string& url) { url = masked(common::mask_url(url), secrets); };
  OutputConfig copy = config;
  std::visit(common::Overloaded{
                 [&](ok::Srt& k) { hide(k.uri); },
                 [&](ok::Rtmp& k) { hide(k.url); },
                 [&](ok::Whip& k) {
                   hide(k.url);
                   // Replaced whole, whatever its length, so the short-secret limit does not
                   // apply. An unset token stays unset, and the copy still shows whether there was
                   // one.
                   if (k.token) k.token = std::string(common::masked);
                 },
                 [](ok::Whep& k) {
                   if (k.token) k.token = std::string(common::masked);
                 },
                 [](auto&) {},
             },
             copy.kind);
  return copy;
}

OutputFormat video_format(const OutputConfig& config, const common::VideoFormat& house) {
  // Another size than the house's means square pixels and a progressive picture at house.rate. A
  // size equal to the house's counts as none and gives the house's coded width, pixel aspect and
  // interlacing.
  if (config.size && (config.size->first != house.width || config.size->second != house.height))
    return {config.size->first, config.size->second, house.rate.num, house.rate.den, 1, 1, false};
  auto rate = house.frame_rate();
  auto [an, ad] = house.pixel_aspect();
  return {house.coded_width.value_or(house.width),
          house.height,
          rate.num,
          rate.den,
          an,
          ad,
          house.interlaced};
}

}  // namespace output_config

std::string source_text(const OutputSource& source) {
  return std::visit(common::Overloaded{
                        [](const os::Program&) { return std::string("PGM"); },
                        [](const os::Preview&) { return std::string("PVW"); },
                        [](const os::Multiview& m) { return fmt::format("MV{}", m.number + 1); },
                        [](const os::Input& i) { return fmt::format("IN#{}", i.input); },
                    },
                    source);
}

namespace {

bool secret_item(std::string_view name) {
  static constexpr std::string_view names[] = {"token", "key",          "password",
                                               "pass",  "secret",       "passphrase",
                                               "auth",  "access_token", "streamkey"};
  // The whole name must match, in any case: "Token" is secret, "tokens" is not.
  const auto lower = text::ascii_lower(name);
  return std::find(std::begin(names), std::end(names), lower) != std::end(names);
}

// What an address holds that the masking hides: the password of a user part, the values of
// the secret query items, a fragment, and for RTMP the stream key (five characters or more,
// as the masking shows shorter last parts, an application name such as "live", whole).
void url_secrets(std::string_view url, bool rtmp, std::vector<std::string>& out) {
  // The fragment is cut off first, so that a "?", "&" or "@" inside it cannot disturb the
  // splitting below.
  const auto hash = url.find('#');
  if (hash != std::string_view::npos && hash + 1 < url.size())
    out.emplace_back(url.substr(hash + 1));
  const auto body = url.substr(0, hash);
  const auto q = body.find('?');
  const auto before_query = body.substr(0, q);
  // The user part runs to the last "@" before the query, whatever stands between.
  if (const auto sep = before_query.find("://"); sep != std::string_view::npos) {
    const auto rest = before_query.substr(sep + 3);
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
      const auto info = rest.substr(0, at);
      // The user name ends at the first colon, so a password may hold more colons, as well as "/"
      // or "@": "user:pa/ss@host" gives "pa/ss".
      if (const auto colon = info.find(':');
          colon != std::string_view::npos && colon + 1 < info.size())
        out.emplace_back(info.substr(colon + 1));
    }
  }
  if (q != std::string_view::npos)
    for (auto part : text::split(body.substr(q + 1), '&')) {
      const auto eq = part.find('=');
      if (eq != std::string_view::npos && eq + 1 < part.size() && secret_item(part.substr(0, eq)))
        out.emplace_back(part.substr(eq + 1));
    }
  if (rtmp) {
    // The key follows the path's last "/" and runs to the end, a query with it.
    auto path_from = before_query.find("://");
    path_from = path_from == std::string_view::npos ? 0 : path_from + 3;
    const auto slash = before_query.rfind('/');
    if (slash != std::string_view::npos && slash >= path_from) {
      const auto key = body.substr(slash + 1);
      const auto bare = before_query.substr(slash + 1);
      if (key.size() >= 5) out.emplace_back(key);
      if (bare.size() >= 5 && bare.size() != key.size()) out.emplace_back(bare);
    }
  }
}

}  // namespace

std::vector<std::string> secrets_of(const OutputConfig& config) {
  std::vector<std::string> out;
  std::visit(common::Overloaded{
                 [&](const ok::Srt& k) { url_secrets(k.uri, false, out); },
                 [&](const ok::Rtmp& k) { url_secrets(k.url, true, out); },
                 [&](const ok::Whip& k) {
                   // An empty token is left out, as there is no text to search for.
                   if (k.token && !k.token->empty()) out.push_back(*k.token);
                   url_secrets(k.url, false, out);
                 },
                 [](const auto&) {},
             },
             config.kind);
  // Longest first, so a secret that holds another is masked whole.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // Equal lengths are ordered by text, which puts duplicates side by side, as unique needs.
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  // Expects the order secrets_of gives: were a shorter secret replaced first, a longer one
  // containing it would no longer be found and its remainder would stay readable.
  for (const auto& secret : secrets) {
    // An empty string is found at every position, so searching for it would never end.
    if (secret.empty()) continue;
    std::size_t at = 0;
    while ((at = text.find(secret, at)) != std::string::npos) {
      text.replace(at, secret.size(), common::masked);
      // Steps over the mask just written, for the same reason as in masked.
      at += common::masked.size();
    }
  }
  // Addresses the config does not know (a redirect, another element's) are masked too.
  return common::mask_urls_in(text);
}

}  // namespace qv::outputs
