// The "st2110:" spec texts: their items (pasted or file descriptions) and query, read and
// written. No media framework is needed.
#include <fmt/format.h>
#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "qv/sources/st2110.hpp"

namespace qv::sources::sdp {
// Returns the text after the first '?', not the text before it: "a.sdp?iface=eth0" gives
// "iface=eth0", and a spec without a '?' gives an empty string.
std::string strip_query(std::string_view spec) {
  const auto q = spec.find('?');
  return q == std::string_view::npos ? std::string() : std::string(spec.substr(q + 1));
}
}  // namespace qv::sources::sdp

namespace qv::sources::st2110 {
namespace {

// A letter's index is its six-bit value, for encoding and decoding alike, so the order is fixed.
// With '-' and '_' as the last two, encoded text holds none of the ';', '?', '&' and '=' that cut
// a spec apart.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view without_prefix(std::string_view spec) {
  if (spec.starts_with("st2110:")) spec.remove_prefix(7);
  return spec;
}

// The items are views into spec, whose text must outlive them. The query is cut off first, so a
// ';' inside it separates nothing. Blank items are dropped: "a;;b?x=1" gives "a" and "b".
std::vector<std::string_view> items_of(std::string_view spec) {
  spec = spec.substr(0, spec.find('?'));
  std::vector<std::string_view> out;
  while (true) {
    const auto semi = spec.find(';');
    if (auto item = sdp::trim(spec.substr(0, semi)); !item.empty()) out.push_back(item);
    if (semi == std::string_view::npos) return out;
    spec.remove_prefix(semi + 1);
  }
}

// A description file: a regular file of at most 1 MiB, so that a device or a huge file can
// neither hang the reader nor fill memory.
std::expected<std::string, std::string> read_sdp_file(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (!std::filesystem::is_regular_file(status)) return std::unexpected("not a regular file");
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > kMaxSdpFile) return std::unexpected("larger than 1 MiB");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  std::string text(size, '\0');
  // At most size bytes are read, so a file that grows after the check still can't pass the limit;
  // one that shrank is cut to what was read.
  const auto got = std::fread(text.data(), 1, size, f);
  std::fclose(f);
  text.resize(got);
  // Given an explicit length, g_utf8_validate also refuses NUL bytes.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return std::unexpected("not UTF-8 text");
  return text;
}

// A path as errors show it: control characters as \xNN, so an error stays one line.
std::string shown(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// One item's text and its name in errors.
std::expected<std::pair<std::string, std::string>, std::string> read_item(std::string_view item) {
  if (item.starts_with("b64:")) {
    auto text = decode_b64(item.substr(4));
    if (!text) return std::unexpected(text.error());
    return std::pair{std::move(*text), std::string("(pasted)")};
  }
  const std::string path(item);
  auto text = read_sdp_file(path);
  if (!text) return std::unexpected(fmt::format("SDP {}: {}", shown(path), text.error()));
  return std::pair{std::move(*text), shown(path)};
}

}  // namespace

// Gathers bytes in acc and emits a letter for every six bits; bits counts those still waiting. The
// last group is filled up with zero bits and gets no '=': "M" (0x4d) gives the values 19 and 16,
// "TQ".
std::string encode_b64(std::string_view bytes) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

std::expected<std::string, std::string> decode_b64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Two letters carry one byte, three carry two and four carry three; a single letter over brings
  // only six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::unexpected("base64: the text ends in the middle of a byte");
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto v = kAlphabet.find(c);
    if (v == std::string_view::npos)
      return std::unexpected(
          fmt::format("base64: {} is not a letter of its alphabet",
                      c >= 0x20 && c < 0x7f ? fmt::format("\"{}\"", c) : std::string("a byte")));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr))
    return std::unexpected("the pasted description is not UTF-8 text");
  return out;
}

// The first piece with this key decides: if its value is empty the answer is nullopt, even if the
// key comes again. The '=' must follow the key directly, so "iface" doesn't match "iface2=x". The
// value is returned as written, with no percent decoding.
std::optional<std::string> query_value(std::string_view spec, std::string_view key) {
  const auto q = spec.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto rest = spec.substr(q + 1);
  while (true) {
    const auto amp = rest.find('&');
    const auto piece = rest.substr(0, amp);
    if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=') {
      const auto value = piece.substr(key.size() + 1);
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

// Expects the spec without "st2110:", which would otherwise become part of the first item. Streams
// are gathered in item order; the first item that can't be read or parsed ends the whole call with
// its error.
std::expected<St2110Target, std::string> parse_spec(std::string_view spec) {
  St2110Target target;
  for (auto item : items_of(spec)) {
    auto read = read_item(item);
    if (!read) return std::unexpected(read.error());
    auto streams = sdp::parse(read->first);
    if (!streams) return std::unexpected(fmt::format("SDP {}: {}", read->second, streams.error()));
    for (auto& s : *streams) target.streams.push_back(std::move(s));
  }
  if (target.streams.empty()) return std::unexpected(kUsage);
  target.iface = query_value(spec, "iface");
  return target;
}

// Descriptions are encoded, so their line breaks and separators can't cut the spec. A blank iface
// is left out; "eth0" with a latency of 20 ends the spec in "?iface=eth0&latency=20".
std::string build_sdp_list(const std::vector<std::string>& sdps,
                           const std::optional<std::string>& iface,
                           std::optional<std::uint64_t> latency_ms) {
  std::string out = "st2110:";
  for (std::size_t i = 0; i < sdps.size(); ++i) {
    if (i) out += ';';
    out += "b64:" + encode_b64(sdps[i]);
  }
  std::vector<std::string> query;
  if (iface && !sdp::trim(*iface).empty())
    query.push_back(fmt::format("iface={}", sdp::trim(*iface)));
  if (latency_ms) query.push_back(fmt::format("latency={}", *latency_ms));
  for (std::size_t i = 0; i < query.size(); ++i) out += (i ? "&" : "?") + query[i];
  return out;
}

std::string spec_from_sdps(const std::vector<std::string>& sdps, std::string_view query) {
  auto out = build_sdp_list(sdps, std::nullopt, std::nullopt);
  if (!query.empty()) out += "?" + std::string(query);
  return out;
}

std::optional<std::uint32_t> spec_source(std::string_view spec) {
  const auto v = query_value(without_prefix(spec), "nmos");
  if (!v || v->empty()) return std::nullopt;
  std::string_view digits = *v;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit sum can't wrap however long the text is; 4294967295
    // passes, 4294967296 doesn't.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Items that can't be read are skipped, so the result may be shorter than the spec's list and
// positions need not match it.
std::vector<std::string> spec_sdp_texts(std::string_view spec) {
  std::vector<std::string> out;
  for (auto item : items_of(without_prefix(spec)))
    if (auto read = read_item(item)) out.push_back(std::move(read->first));
  return out;
}

}  // namespace qv::sources::st2110
