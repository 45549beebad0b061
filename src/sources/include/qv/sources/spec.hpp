#pragma once
// Source spec texts: the one line that names every input ("syn:nv12:25", "device:USB Capture",
// "whip:8190?token=..."), read into what the factory builds. Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "qv/common/format.hpp"
#include "qv/common/input_kind.hpp"
#include "qv/common/mask.hpp"
#include "qv/common/text.hpp"
#include "qv/common/video.hpp"

namespace qv::sources {

// The kinds a spec can name are the factory's input kinds, in the order it tests for them
// (Prompter to Media); the built-in kinds are never named by a spec.
using SourceKind = common::InputKind;

enum class SyntheticMode { Pattern, LowerThird, Bars };

// What a "syn:" spec asks the synthetic source for.
struct SyntheticConfig {
  std::string name;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  common::FrameRate rate{50, 1};
  common::PixelFormat format = common::PixelFormat::Nv12;
  common::Rgb colour;
  double tone_hz = 1000.0;
  SyntheticMode mode = SyntheticMode::Pattern;
};

// One spec read, per kind: the pieces the kind's builder takes.
namespace spec {
struct Prompter {
  std::string rest;
};
struct Html {
  std::string rest;
};
struct OGraf {
  std::string path;
};
struct St2110 {
  std::string rest;
};
struct WhepClient {
  std::string url;                   // trimmed, without the "#token" part
  std::optional<std::string> token;  // a bearer token after "#"
};
struct WhipServer {
  std::string address;
  std::uint16_t port = 0;
  std::optional<std::string> token;  // "?token=" in the spec
};
struct Omt {
  std::string address;
  std::string name;
};
struct Ndi {
  std::string name;
};
struct V4l2 {
  std::string path;
};
struct DeckLink {
  std::int32_t device = 0;
};
struct Device {
  std::string name;
};
struct WebVideo {
  std::string url;
};
struct Stinger {
  std::string rest;
};
struct Synthetic {
  SyntheticConfig config;
};
struct Media {
  std::string spec;
};
}  // namespace spec

using ParsedSpec =
    std::variant<spec::Prompter, spec::Html, spec::OGraf, spec::St2110, spec::WhepClient,
                 spec::WhipServer, spec::Omt, spec::Ndi, spec::V4l2, spec::DeckLink, spec::Device,
                 spec::WebVideo, spec::Stinger, spec::Synthetic, spec::Media>;

SourceKind kind_of(const ParsedSpec& parsed);

// Reads a spec in the factory's order; `index` is the input's position (synthetic colour and
// tone). Fails with the spec's own error texts ("decklink:<device number>", "bad frame rate
// \"x\""). Starts nothing and needs no media framework. The Labs switch of ST 2110 is the
// factory's to check.
std::expected<ParsedSpec, std::string> parse_spec(std::string_view text, std::size_t index);

// "RGBA", "bgra", ... (ASCII case ignored); none for anything else.
std::optional<common::PixelFormat> parse_pixel_format(std::string_view text);

// "23.98"/"23.976", "29.97", "59.94" or a whole number above 0 (one "+" allowed).
std::expected<common::FrameRate, std::string> parse_frame_rate(std::string_view text);

// "[address:]<port>" (also "//", "[::1]:9000"); the address defaults to "0.0.0.0".
std::optional<std::pair<std::string, std::uint16_t>> parse_listen_address(std::string_view text);

// Whether the text, after leading white space, begins with "prompter:".
bool is_prompter_spec(std::string_view text);

// The synthetic colour of an input position (six entries, repeating).
common::Rgb synthetic_colour(std::size_t index);

// --- text helpers shared by the module

using common::trim;
// The text in double quotes with '"' and '\' escaped and control characters as escapes.
std::string quoted(std::string_view text);
// "http://host:port" with an IPv6 address in brackets.
std::string http_host(std::string_view address, std::uint16_t port);
// Addresses with their secrets masked for logs and labels (qv/common/mask.hpp).
using common::mask_url;
using common::mask_urls_in;

}  // namespace qv::sources
