// The OSC 1.0 decoder: messages and nested bundles, typed arguments read big-endian. Only what
// the control needs is kept; unknown argument types end the message's decoding with an error
// (their size is unknown).
#include <bit>
#include <cstring>

#include "qv/api/osc.hpp"
#include "qv/api/text.hpp"

namespace qv::api::net {

namespace {

// Decodes one OSC packet into a flat list of messages and turns each message into a command line.
// decode_osc checks the size and hands the bytes to packet, which calls itself for each element of
// a bundle and passes anything else to message. Both append to one shared OscPacket, so the
// nesting disappears while the order of the messages stays. Reader is the cursor they read
// through. The first error ends the whole decode, and messages appended before it are dropped with
// the packet.
constexpr int max_depth = 16;  // nested bundles

// The position must not pass bytes.size() while reading goes on, since left() subtracts unsigned
// values and would wrap to a huge count. string() can leave it past the end only together with an
// error, after which its callers stop reading.
struct Reader {
  std::string_view bytes;
  std::size_t at = 0;

  std::size_t left() const { return bytes.size() - at; }

  // A NUL-terminated string padded to a multiple of four bytes.
  std::expected<std::string, std::string> string() {
    const auto end = bytes.find('\0', at);
    if (end == std::string_view::npos) return std::unexpected(std::string("unterminated string"));
    std::string s(bytes.substr(at, end - at));
    // At least one NUL ends the text, so the position goes to the next multiple of four after end:
    // a NUL at 3 gives 4, a NUL at 4 gives 8.
    at = (end + 4) & ~std::size_t(3);
    if (at > bytes.size()) return std::unexpected(std::string("string padding past the end"));
    return s;
  }
  template <class T>
  std::expected<T, std::string> number() {
    if (left() < sizeof(T)) return std::unexpected(std::string("argument past the end"));
    std::uint64_t raw = 0;
    // Shifting byte by byte gives the same value whatever the byte order of the machine.
    for (std::size_t i = 0; i < sizeof(T); ++i)
      raw = (raw << 8) | static_cast<unsigned char>(bytes[at + i]);
    at += sizeof(T);
    // Narrowing first makes memcpy copy the four bytes that hold the value on any machine. The
    // other branch copies eight bytes, so T must be four or eight bytes wide.
    if constexpr (sizeof(T) == 4) {
      std::uint32_t r32 = static_cast<std::uint32_t>(raw);
      T v;
      std::memcpy(&v, &r32, 4);
      return v;
    } else {
      T v;
      std::memcpy(&v, &raw, 8);
      return v;
    }
  }
};

std::expected<void, std::string> message(std::string_view bytes, OscPacket& out) {
  Reader r{bytes};
  auto address = r.string();
  if (!address) return std::unexpected(address.error());
  if (address->empty() || address->front() != '/')
    return std::unexpected(std::string("not an OSC address"));
  OscMessage m{std::move(*address), {}};
  if (r.left() == 0) {  // old senders leave the type tags out
    out.messages.push_back(std::move(m));
    return {};
  }
  auto tags = r.string();
  if (!tags) return std::unexpected(tags.error());
  if (tags->empty() || tags->front() != ',')
    return std::unexpected(std::string("no type tag string"));
  for (char t : tags->substr(1)) {
    switch (t) {
      case 'i': {
        auto v = r.number<std::int32_t>();
        if (!v) return std::unexpected(v.error());
        m.args.emplace_back(*v);
        break;
      }
      case 'h': {
        auto v = r.number<std::int64_t>();
        if (!v) return std::unexpected(v.error());
        m.args.emplace_back(*v);
        break;
      }
      case 'f': {
        auto v = r.number<float>();
        if (!v) return std::unexpected(v.error());
        m.args.emplace_back(*v);
        break;
      }
      case 'd': {
        auto v = r.number<double>();
        if (!v) return std::unexpected(v.error());
        m.args.emplace_back(*v);
        break;
      }
      case 's':
      case 'S': {
        auto v = r.string();
        if (!v) return std::unexpected(v.error());
        m.args.emplace_back(std::move(*v));
        break;
      }
      case 'T':
        m.args.emplace_back(true);
        break;
      case 'F':
        m.args.emplace_back(false);
        break;
      case 'N':
      case 'I':
      case '[':
      case ']':
        // These tags carry no data bytes, so the reader stays where it is.
        m.args.emplace_back(OscOther{t});
        break;
      case 'c':
      case 'r':
      case 'm': {
        auto v = r.number<std::int32_t>();
        if (!v) return std::unexpected(v.error());
        m.args.emplace_back(OscOther{t});
        break;
      }
      case 't': {
        // The value is read only to step over its eight bytes; without that, the next argument
        // would be read from the wrong place.
        auto v = r.number<std::int64_t>();
        if (!v) return std::unexpected(v.error());
        m.args.emplace_back(OscOther{t});
        break;
      }
      case 'b': {
        auto size = r.number<std::int32_t>();
        if (!size) return std::unexpected(size.error());
        // A blob of 5 bytes takes up 8. A negative size wraps in the cast, so the sign is tested
        // before the padded value counts.
        const auto padded = (static_cast<std::size_t>(*size) + 3) & ~std::size_t(3);
        if (*size < 0 || padded > r.left())
          return std::unexpected(std::string("blob past the end"));
        r.at += padded;
        m.args.emplace_back(OscOther{t});
        break;
      }
      default:
        return std::unexpected(std::string("unknown type tag ") + t);
    }
  }
  out.messages.push_back(std::move(m));
  return {};
}

std::expected<void, std::string> packet(std::string_view bytes, OscPacket& out, int depth) {
  if (bytes.starts_with(std::string_view("#bundle\0", 8))) {
    // The outermost bundle has depth 0, so 16 levels are accepted and a seventeenth is refused,
    // which bounds the recursion.
    if (depth >= max_depth) return std::unexpected(std::string("bundles nested too deep"));
    if (bytes.size() < 16) return std::unexpected(std::string("bundle without its time tag"));
    // Starts after the 8-byte marker and the 8-byte time tag. The tag isn't read, so a bundle's
    // messages carry no time, and a bundle of exactly 16 bytes is valid and empty.
    Reader r{bytes, 16};
    while (r.left() > 0) {
      auto size = r.number<std::int32_t>();
      if (!size) return std::unexpected(size.error());
      if (*size < 0 || static_cast<std::size_t>(*size) > r.left() || *size % 4 != 0)
        return std::unexpected(std::string("bundle element past the end"));
      if (auto inner = packet(bytes.substr(r.at, static_cast<std::size_t>(*size)), out, depth + 1);
          !inner)
        return inner;
      r.at += static_cast<std::size_t>(*size);
    }
    return {};
  }
  return message(bytes, out);
}

}  // namespace

std::expected<OscPacket, std::string> decode_osc(std::string_view bytes) {
  if (bytes.empty() || bytes.size() % 4 != 0)
    return std::unexpected(std::string("size is not a multiple of 4"));
  OscPacket out;
  if (auto r = packet(bytes, out, 0); !r) return std::unexpected(r.error());
  return out;
}

std::vector<std::string> packet_lines(const OscPacket& packet) {
  std::vector<std::string> lines;
  for (const auto& m : packet.messages)
    lines.push_back(text::words_to_line(m.address, osc_words(m.args)));
  return lines;
}

}  // namespace qv::api::net
