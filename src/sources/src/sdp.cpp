// Reading ST 2110 session descriptions: the lines of RFC 4566 that matter for a receiver of
// ST 2110-20 video and -30 audio, everything else ignored.
#include "qv/sources/sdp.hpp"

#include <fmt/format.h>

#include <limits>

namespace qv::sources::sdp {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Splits at runs of white space and never yields an empty field, unlike split().
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    const auto start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Keeps empty pieces, so "a//b" at '/' gives "a", "" and "b". The result has at least one piece
// even for empty text, which is why callers may read element 0 without a check.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// An unsigned decimal that fits T: digits after an optional "+", nothing else.
template <class T>
std::optional<T> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so v stays small enough that the next multiplication cannot wrap
    // for the types used here. For a uint8_t, "300" goes 3, 30, 300 and stops there, as 300 is
    // above 255.
    if (v > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(v);
}

struct Line {
  char type;
  std::string_view value;
};

// The views here and in Line point into the text given to parse(), which must outlive them.
struct Section {
  std::string_view m;
  std::vector<Line> lines;  // after the m= line
};

// The rest of the first "a=<attribute>:<payload>" line, where the number is followed by white
// space or the end; none without one.
std::optional<std::string_view> attribute_for(const Section& s, std::string_view attribute,
                                              std::uint8_t payload) {
  // The test after the prefix keeps payload 96 from matching "rtpmap:960 ...": what is left there
  // starts with "0", not white space.
  const auto head = fmt::format("{}:{}", attribute, payload);
  for (const auto& l : s.lines) {
    if (l.type != 'a' || !l.value.starts_with(head)) continue;
    const auto rest = l.value.substr(head.size());
    if (rest.empty() || is_space(rest.front())) return trim(rest);
  }
  return std::nullopt;
}

// Needs exactframerate, width and height and fails without them; the other parameters have
// defaults. Names are looked up in lower case, as fmtp_params() stores them.
std::expected<SdpMedia::Video, std::string> video_of(const std::map<std::string, std::string>& p) {
  SdpMedia::Video v;
  auto find = [&](const char* name) -> const std::string* {
    const auto it = p.find(name);
    return it == p.end() ? nullptr : &it->second;
  };
  const auto* rate = find("exactframerate");
  if (!rate) return std::unexpected("video fmtp needs exactframerate");
  const auto parts = split(*rate, '/');
  // "30000/1001" gives 30000 over 1001 and "25" gives 25 over 1. An unreadable numerator becomes 0
  // and is refused below, while an unreadable denominator becomes 1.
  v.frame_rate.num = number<std::uint32_t>(parts[0]).value_or(0);
  v.frame_rate.den = parts.size() > 1 ? number<std::uint32_t>(parts[1]).value_or(1) : 1;
  if (v.frame_rate.num == 0 || v.frame_rate.den == 0)
    return std::unexpected("video fmtp needs exactframerate");
  for (auto [name, out] : {std::pair{"width", &v.width}, std::pair{"height", &v.height}}) {
    const auto* text = find(name);
    const auto n = text ? number<std::uint32_t>(*text) : std::nullopt;
    if (!n) return std::unexpected(fmt::format("video fmtp needs {}", name));
    *out = *n;
  }
  const auto* sampling = find("sampling");
  v.sampling = sampling ? *sampling : "YCbCr-4:2:2";
  const auto* depth = find("depth");
  v.depth = (depth ? number<std::uint32_t>(*depth) : std::nullopt).value_or(10);
  const auto* colorimetry = find("colorimetry");
  v.colorimetry = colorimetry ? *colorimetry : "BT709";
  // A flag without a value: its presence alone counts.
  v.interlaced = find("interlace") != nullptr;
  // An aspect that is not two positive numbers, such as "12:0", is ignored and leaves the default
  // in place.
  if (const auto* par = find("par")) {
    const auto nm = split(*par, ':');
    if (nm.size() == 2) {
      const auto n = number<std::uint32_t>(trim(nm[0]));
      const auto m = number<std::uint32_t>(trim(nm[1]));
      if (n && m && *n > 0 && *m > 0) v.pixel_aspect = {*n, *m};
    }
  }
  return v;
}

// The stream of one video or audio section; none for a section of another media type.
std::expected<std::optional<SdpStream>, std::string> read_section(
    const Section& s, std::optional<std::string_view> session_c) {
  const auto m = fields(s.m);
  if (m.size() < 4) return std::unexpected(fmt::format("bad m= line: {}", s.m));
  const bool video = m[0] == "video";
  if (!video && m[0] != "audio") return std::optional<SdpStream>{};
  SdpStream out;
  // The port may carry a count after a slash: "5004/2" gives 5004.
  const auto port = number<std::uint16_t>(m[1].substr(0, m[1].find('/')));
  if (!port) return std::unexpected(fmt::format("bad port in m={}", s.m));
  out.port = *port;
  const auto payload = number<std::uint8_t>(m[3]);
  if (!payload) return std::unexpected(fmt::format("bad payload type in m={}", s.m));
  out.payload_type = *payload;

  // The section's first c= line takes precedence over the session's, which serves the sections
  // without their own.
  std::optional<std::string_view> c = session_c;
  for (const auto& l : s.lines)
    if (l.type == 'c') {
      c = l.value;
      break;
    }
  if (!c) return std::unexpected("no connection (c=) line");
  const auto cf = fields(*c);
  if (cf.size() < 3) return std::unexpected(fmt::format("bad c= line: {}", *c));
  // The third field is the address; a suffix after '/', such as a multicast TTL, is cut off.
  out.address = std::string(cf[2].substr(0, cf[2].find('/')));

  const auto rtpmap = attribute_for(s, "rtpmap", out.payload_type);
  if (!rtpmap) return std::unexpected(fmt::format("no a=rtpmap for payload {}", out.payload_type));
  // "L24/48000/8" splits into the encoding, a clock rate of 48000 and 8 channels. The third part
  // is optional.
  const auto map = split(*rtpmap, '/');
  const auto rate = map.size() > 1 ? number<std::uint32_t>(map[1]) : std::nullopt;
  // A rate of 0 cannot place a packet on the media clock.
  if (!rate || *rate == 0) return std::unexpected(fmt::format("bad a=rtpmap: {}", *rtpmap));
  out.clock_rate = *rate;
  const auto encoding = lower(map[0]);
  const auto map_channels = map.size() > 2 ? number<std::uint32_t>(map[2]) : std::nullopt;

  const auto fmtp = attribute_for(s, "fmtp", out.payload_type);
  const auto params = fmtp ? fmtp_params(*fmtp) : std::map<std::string, std::string>{};

  const bool supported = video ? encoding == "raw" : (encoding == "l24" || encoding == "l16");
  // Fails rather than skipping the section, so parse() refuses the whole description because of
  // one unsupported encoding.
  if (!supported)
    return std::unexpected(
        fmt::format("{} as {} isn't supported (ST 2110-20 raw video and -30 L24 / L16 audio are)",
                    m[0], encoding));
  if (video) {
    auto v = video_of(params);
    if (!v) return std::unexpected(v.error());
    out.media.value = std::move(*v);
  } else {
    SdpMedia::Audio a;
    a.bits = encoding == "l24" ? 24 : 16;
    // A channel count in rtpmap wins over a "channels" parameter in fmtp. If the parameter is
    // there but unreadable, the count is 1.
    if (map_channels) {
      a.channels = *map_channels;
    } else if (const auto it = params.find("channels"); it != params.end()) {
      a.channels = number<std::uint32_t>(it->second).value_or(1);
    }
    out.media.value = a;
  }

  for (const auto& l : s.lines) {
    if (l.type != 'a' || !l.value.starts_with("source-filter:")) continue;
    // The 14 characters skipped are "source-filter:". The fields are then the mode, network type,
    // address type, destination and source, so the fifth is the first sender listed. Just the
    // first such line is looked at, even if it is not an "incl" one.
    const auto f = fields(l.value.substr(14));
    if (f.size() >= 5 && f[0] == "incl") out.source = std::string(f[4]);
    break;
  }
  return std::optional<SdpStream>(std::move(out));
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Turns "Width=1920; interlace;" into width -> "1920" and interlace -> "". Names are lowered and
// values keep their case; a repeated name keeps its last value.
std::map<std::string, std::string> fmtp_params(std::string_view rest) {
  std::map<std::string, std::string> out;
  for (auto piece : split(trim(rest), ';')) {
    piece = trim(piece);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      out[lower(piece)] = std::string();
      continue;
    }
    // Splits at the first '=', so a value may contain more of them.
    out[lower(trim(piece.substr(0, eq)))] = std::string(trim(piece.substr(eq + 1)));
  }
  return out;
}

// Works in two passes: it first groups the lines under their m= lines, then reads each section.
// That way a section's attributes are found in whatever order they stand. An error in one section
// fails the whole call, while sections of other media types are passed over.
std::expected<std::vector<SdpStream>, std::string> parse(std::string_view text) {
  std::optional<std::string_view> session_c;
  std::vector<Section> sections;
  for (auto raw : split(text, '\n')) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const auto line = trim(raw);
    const auto eq = line.find('=');
    // The first '=' must be the second character, which also makes line[0] and substr(2) valid
    // below. In "a=x=y" the value is "x=y".
    if (eq != 1) continue;  // no "=", or a type that is not one character
    const Line l{line[0], line.substr(2)};
    if (l.type == 'm') {
      sections.push_back({l.value, {}});
    } else if (!sections.empty()) {
      // After the first m= line, everything belongs to the latest section, c= lines included.
      sections.back().lines.push_back(l);
    } else if (l.type == 'c') {
      session_c = l.value;
    }
  }
  if (sections.empty()) return std::unexpected("no media (m=) lines: is this an SDP file?");
  std::vector<SdpStream> streams;
  for (const auto& s : sections) {
    auto r = read_section(s, session_c);
    if (!r) return std::unexpected(r.error());
    if (*r) streams.push_back(std::move(**r));
  }
  if (streams.empty()) return std::unexpected("no ST 2110 video or audio streams in it");
  return streams;
}

// Keeps the session lines and the sections of the chosen kind, so the result is still a full
// description. With one video and one audio section, asking for audio drops the lines from m=video
// up to m=audio. Line ends are written as CRLF whatever they were, and none is returned if no
// section matches.
std::optional<std::string> media_sections(std::string_view text, Part part) {
  const std::string_view head = part == Part::Video ? "m=video" : "m=audio";
  std::string out;
  bool in_sections = false, keep = true, kept_any = false;
  auto lines = split(text, '\n');
  // Text ending in a newline splits into a last empty piece, which would otherwise come out as an
  // extra blank line.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();  // the last line's own end
  for (auto line : lines) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("m=")) {
      in_sections = true;
      keep = line.starts_with(head);
      kept_any = kept_any || keep;
    }
    // Lines before the first m= line are always kept; later ones follow the choice made at their
    // section's m= line.
    if (!in_sections || keep) {
      out.append(line);
      out.append("\r\n");
    }
  }
  if (!kept_any) return std::nullopt;
  return out;
}

}  // namespace qv::sources::sdp
