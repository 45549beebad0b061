/*
 * Turns the text that names a source into a typed description, and holds the helpers for rates,
 * pixel formats and listen addresses that this needs. parse_spec() tests prefixes and a few
 * patterns in a fixed order, and the first match decides; text that matches nothing is taken as a
 * media location. Nothing is opened or connected here. Errors come back as messages, and the
 * number of the source is used just to vary the colour and tone of synthetic patterns.
 */
#include "qv/sources/spec.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

#include "qv/common/text.hpp"

namespace qv::sources {
namespace {

// substr() clamps the length, so text shorter than the prefix compares unequal instead of reading
// past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// An unsigned decimal with at most one leading "+".
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The characters are known to be digits by now, so what this catches is a value too large for T.
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// A decimal with at most one leading sign.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The sign is already removed, and parse_unsigned() would accept a '+' of its own, so "-+5" has
  // to be refused here.
  if (text.empty() || text[0] == '+') return std::nullopt;
  const auto magnitude = parse_unsigned<std::uint64_t>(text);
  if (!magnitude) return std::nullopt;
  // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 31 : std::uint64_t{std::numeric_limits<std::int32_t>::max()};
  if (*magnitude > limit) return std::nullopt;
  // Negated in 64 bits, because the magnitude 2147483648 does not fit an int32_t.
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude))
                  : static_cast<std::int32_t>(*magnitude);
}

// "key=value&..." after "?": the value of `key`, an empty value counting as absent.
std::optional<std::string> option(std::string_view options, std::string_view key) {
  while (!options.empty()) {
    const auto amp = options.find('&');
    const auto piece = options.substr(0, amp);
    const auto eq = piece.find('=');
    // An empty value does not end the search: "token=&token=x" gives "x".
    if (eq != std::string_view::npos && piece.substr(0, eq) == key && eq + 1 < piece.size())
      return std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    options.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Starting at "://" leaves the scheme open, and the closing slash makes the host name end there.
// They are in lower case because parse_spec() lowers the text before searching.
constexpr std::array<std::string_view, 6> kWebVideoMarkers = {
    "://www.youtube.com/", "://youtube.com/",   "://m.youtube.com/",
    "://youtu.be/",        "://www.twitch.tv/", "://twitch.tv/",
};

// Expects text that begins with "syn:", as parse_spec() has checked; the fixed offsets 4 and 8
// rely on it.
std::expected<ParsedSpec, std::string> parse_synthetic(std::string_view text, std::size_t index) {
  SyntheticConfig c;
  // "syn:bars" keeps the default rate and is named "BARS"; "syn:bars:25" sets 25/1 and is named
  // "BARS 25".
  if (text.size() >= 8 && text.substr(4, 4) == "bars") {
    auto rest = text.substr(8);
    while (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    if (rest.empty()) {
      c.name = "BARS";
    } else {
      auto rate = parse_frame_rate(rest);
      if (!rate) return std::unexpected(rate.error());
      c.rate = *rate;
      c.name = fmt::format("BARS {}", rest);
    }
    c.format = common::PixelFormat::Uyvy;
    c.colour = {1.0f, 1.0f, 1.0f};
    c.tone_hz = 1000.0;
    c.mode = SyntheticMode::Bars;
    return spec::Synthetic{std::move(c)};
  }
  if (text == "syn:lowerthird") {
    c.name = "LOWER THIRD";
    c.rate = {25, 1};
    c.format = common::PixelFormat::Rgba8;
    c.colour = {0.8f, 0.1f, 0.15f};
    c.tone_hz = 1000.0;
    c.mode = SyntheticMode::LowerThird;
    return spec::Synthetic{std::move(c)};
  }
  const auto rest = text.substr(4);
  const auto colon = rest.find(':');
  const auto format_text = rest.substr(0, colon);
  // "syn:nv12" runs at 50 and "syn:nv12:25" at 25.
  const auto rate_text =
      colon == std::string_view::npos ? std::string_view("50") : rest.substr(colon + 1);
  const auto format = parse_pixel_format(format_text);
  if (!format)
    return std::unexpected(fmt::format("unknown pixel format {}", sources::quoted(format_text)));
  auto rate = parse_frame_rate(rate_text);
  if (!rate) return std::unexpected(rate.error());
  c.format = *format;
  c.rate = *rate;
  c.name = fmt::format("SYN {} {}", common::to_string(*format), rate->to_string());
  c.colour = synthetic_colour(index);
  // Four tones in turn, 500, 750, 1000 and 1250 Hz, so neighbouring sources sound different; index
  // 5 gives 750 again.
  c.tone_hz = 500.0 + 250.0 * static_cast<double>(index % 4);
  c.mode = SyntheticMode::Pattern;
  return spec::Synthetic{std::move(c)};
}

}  // namespace

// kind_of() turns a variant index into a kind by adding 1, so the variant's alternatives must
// stand in the same order as the enum's values. Just the two ends are checked here; a new kind
// must go at the same place in both.
static_assert(static_cast<std::size_t>(SourceKind::Prompter) == 1 &&
              static_cast<std::size_t>(SourceKind::Media) == std::variant_size_v<ParsedSpec>);
SourceKind kind_of(const ParsedSpec& parsed) { return static_cast<SourceKind>(parsed.index() + 1); }

std::string quoted(std::string_view text) { return common::debug_quoted(text); }

std::string http_host(std::string_view address, std::uint16_t port) {
  // A colon in the address means IPv6, which a URL needs in brackets to tell it from the port.
  if (address.find(':') != std::string_view::npos)
    return fmt::format("http://[{}]:{}", address, port);
  return fmt::format("http://{}:{}", address, port);
}

std::optional<common::PixelFormat> parse_pixel_format(std::string_view text) {
  using common::PixelFormat;
  // The comparison ignores ASCII case, so "NV12" and "nv12" are the same.
  for (auto f : {PixelFormat::Rgba8, PixelFormat::Bgra8, PixelFormat::Nv12, PixelFormat::I420,
                 PixelFormat::Uyvy, PixelFormat::Yuy2})
    if (common::ascii_iequal(text, common::to_string(f))) return f;
  return std::nullopt;
}

std::expected<common::FrameRate, std::string> parse_frame_rate(std::string_view text) {
  // The usual decimal forms stand for fractions over 1001 and are matched as exact text. Other
  // rates must be whole numbers above 0, so "25.0" is refused.
  if (text == "23.98" || text == "23.976") return common::FrameRate{24000, 1001};
  if (text == "29.97") return common::FrameRate{30000, 1001};
  if (text == "59.94") return common::FrameRate{60000, 1001};
  const auto n = parse_unsigned<std::uint32_t>(text);
  if (!n || *n == 0)
    return std::unexpected(fmt::format("bad frame rate {}", sources::quoted(text)));
  return common::FrameRate{*n, 1};
}

std::optional<std::pair<std::string, std::uint16_t>> parse_listen_address(std::string_view text) {
  text = trim(text);
  while (starts_with(text, "//")) text.remove_prefix(2);
  std::string address;
  std::string_view port_text;
  // The last colon is the one before the port, so the colons inside a bracketed IPv6 address stay
  // with the address.
  const auto colon = text.rfind(':');
  // Only colons before the port ("::9000") name no address.
  const bool only_colons = colon != std::string_view::npos &&
                           text.substr(0, colon).find_first_not_of(':') == std::string_view::npos;
  if (colon != std::string_view::npos && !only_colons) {
    auto a = text.substr(0, colon);
    while (!a.empty() && (a.front() == '[' || a.front() == ']')) a.remove_prefix(1);
    while (!a.empty() && (a.back() == '[' || a.back() == ']')) a.remove_suffix(1);
    address = std::string(a);
    port_text = text.substr(colon + 1);
    if (port_text.empty()) return std::nullopt;
  } else {
    address = "0.0.0.0";
    port_text = text;
    while (!port_text.empty() && port_text[0] == ':') port_text.remove_prefix(1);
  }
  const auto port = parse_unsigned<std::uint32_t>(port_text);
  // Read as 32 bits and then limited, so 65536 is refused instead of wrapping to 0 in the cast.
  if (!port || *port > 65535) return std::nullopt;
  return std::pair{std::move(address), static_cast<std::uint16_t>(*port)};
}

bool is_prompter_spec(std::string_view text) {
  return starts_with(common::trim(text), "prompter:");
}

common::Rgb synthetic_colour(std::size_t index) {
  static constexpr std::array<common::Rgb, 6> kPalette = {{
      {0.9f, 0.2f, 0.2f},
      {0.2f, 0.7f, 0.9f},
      {0.3f, 0.8f, 0.3f},
      {0.9f, 0.6f, 0.1f},
      {0.7f, 0.3f, 0.9f},
      {0.9f, 0.9f, 0.2f},
  }};
  // Wraps around, so index 6 has the first colour again.
  return kPalette[index % kPalette.size()];
}

// The order of the tests matters, since the first match returns. Prefixes are case-sensitive and
// must stand at the very start, without leading spaces.
std::expected<ParsedSpec, std::string> parse_spec(std::string_view text, std::size_t index) {
  if (starts_with(text, "prompter:")) return spec::Prompter{std::string(text.substr(9))};
  if (starts_with(text, "html:")) return spec::Html{std::string(text.substr(5))};
  if (starts_with(text, "ograf:")) return spec::OGraf{std::string(trim(text.substr(6)))};
  // A bare path is recognised by its ending. This stands ahead of the media fallback, which would
  // otherwise take it.
  if (const auto t = trim(text); t.size() >= 11 && t.ends_with(".ograf.json"))
    return spec::OGraf{std::string(t)};
  if (starts_with(text, "st2110:")) return spec::St2110{std::string(text.substr(7))};
  if (starts_with(text, "whep:")) {
    auto url = trim(text.substr(5));
    spec::WhepClient w;
    // The token follows '#' and is cut from the URL. A '#' with nothing after it is dropped and
    // leaves the token unset.
    if (const auto hash = url.find('#'); hash != std::string_view::npos) {
      if (hash + 1 < url.size()) w.token = std::string(url.substr(hash + 1));
      url = url.substr(0, hash);
    }
    w.url = std::string(url);
    return w;
  }
  if (starts_with(text, "whip:")) {
    auto rest = text.substr(5);
    spec::WhipServer w;
    // "whip:8190?token=abc" is cut at '?' first, so that the listen address parser sees just
    // "8190".
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
      w.token = option(rest.substr(q + 1), "token");
      rest = rest.substr(0, q);
    }
    auto listen = parse_listen_address(rest);
    if (!listen) return std::unexpected("whip:[address:]<port> (e.g. whip:8190)");
    w.address = std::move(listen->first);
    w.port = listen->second;
    return w;
  }
  if (starts_with(text, "omt:")) {
    spec::Omt o{std::string(text.substr(4)), {}};
    // The address keeps the full text and the name is what the last parentheses hold: "HOST (Cam
    // 1)" is named "Cam 1". Without an opening one, both are the same.
    const auto open = o.address.rfind('(');
    if (open == std::string::npos) {
      o.name = o.address;
    } else {
      std::string_view n = std::string_view(o.address).substr(open + 1);
      while (!n.empty() && n.back() == ')') n.remove_suffix(1);
      o.name = std::string(n);
    }
    return o;
  }
  if (starts_with(text, "ndi:")) return spec::Ndi{std::string(text.substr(4))};
  if (starts_with(text, "v4l2:")) return spec::V4l2{std::string(text.substr(5))};
  if (starts_with(text, "decklink:")) {
    // A negative number would open device 0 (the element's minimum): refused.
    const auto n = parse_i32(text.substr(9));
    if (!n || *n < 0) return std::unexpected("decklink:<device number>");
    return spec::DeckLink{*n};
  }
  if (starts_with(text, "device:")) return spec::Device{std::string(text.substr(7))};
  if (starts_with(text, "yt:")) return spec::WebVideo{std::string(text.substr(3))};
  {
    // Lowered for the search only; the result keeps the original text, as video ids in such URLs
    // are case-sensitive.
    const auto lower = common::ascii_lower(text);
    for (auto marker : kWebVideoMarkers)
      if (lower.find(marker) != std::string::npos) return spec::WebVideo{std::string(text)};
  }
  if (starts_with(text, "stinger:")) return spec::Stinger{std::string(text.substr(8))};
  if (starts_with(text, "syn:")) return parse_synthetic(text, index);
  // Unknown text is not an error here; whether it can be played shows only when it is opened.
  return spec::Media{std::string(text)};
}

}  // namespace qv::sources
