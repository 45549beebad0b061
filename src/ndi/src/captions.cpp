/*
 * Carries closed captions in and out of NDI metadata text. The encoder makes an ancillary packet
 * from a caption attached to a buffer, writes it on a v210 line and stores the line's bytes as
 * base64 in a C608 or C708 element; the decoder goes the same way backwards. Both keep a GStreamer
 * VBI helper and one scratch line that must fit the same width, and reuse them from call to call,
 * so calls on one object must not overlap. A caption that cannot be converted is skipped without
 * losing the others, while malformed XML fails the whole decode.
 */
#include "qv/ndi/captions.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <cstring>

#include "qv/ndi/meta.hpp"

#undef GST_CAT_DEFAULT  // a file before this one in a unity batch may have set its own
#define GST_CAT_DEFAULT ndi_cc_meta_category()

namespace qv::ndi {

namespace {

// The bytes of one v210 line of `width` pixels.
std::size_t v210_line_size(uint32_t width) {
  // The stride comes from GStreamer so that v210's padding is counted: lines grow by 128 bytes for
  // every 48 pixels begun, so 1920 pixels take 5120 bytes.
  GstVideoInfo info;
  gst_video_info_init(&info);
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_v210, width, 1);
  return std::size_t(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet. A negative result means no symbol, and that includes '=', so padding has
// to be dealt with before asking here.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Reads three bytes as one 24-bit number and cuts it into four 6-bit symbols. Bytes missing from
// the last group count as zero and their symbols become '=': the single byte 0x15 gives n =
// 0x150000, symbols 5 and 16, and so "FQ==".
std::string base64_encode(const uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const uint32_t n = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0) |
                       (i + 2 < size ? uint32_t(data[i + 2]) : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < size ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Strict: whitespace, a length that is not a multiple of four and misplaced padding are errors.
// Empty text is valid and gives no bytes.
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("Invalid length {}", text.size()));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + std::size_t(k)];
      // Padding is accepted only in the third and fourth place of the final group; elsewhere '='
      // reaches symbol_value and is refused as an invalid symbol.
      if (c == '=' && last && k >= 2) {
        v[k] = 0, ++pad;
        continue;
      }
      if (pad) return std::unexpected(std::string("Invalid padding"));
      v[k] = symbol_value(c);
      if (v[k] < 0)
        return std::unexpected(
            fmt::format("Invalid symbol {}, offset {}.", int(uint8_t(c)), i + std::size_t(k)));
    }
    const uint32_t n =
        uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    // Bits that the padding leaves unused must be zero, so that a byte sequence has a single
    // accepted spelling: "FQ==" gives 0x150000 and passes, "FR==" gives 0x151000 and is refused.
    if ((pad == 2 && (n & 0xFFFF)) || (pad == 1 && (n & 0xFF)))
      return std::unexpected(std::string("Invalid last symbol"));
    out.push_back(uint8_t(n >> 16));
    if (pad < 2) out.push_back(uint8_t(n >> 8));
    if (pad < 1) out.push_back(uint8_t(n));
  }
  return out;
}

// --- Encoder

NdiCcMetaEncoder::NdiCcMetaEncoder(uint32_t width)
    : width_(width),
      encoder_(gst_video_vbi_encoder_new(GST_VIDEO_FORMAT_v210, width)),
      line_(v210_line_size(width), 0) {}

NdiCcMetaEncoder::~NdiCcMetaEncoder() {
  if (encoder_) gst_video_vbi_encoder_free(encoder_);
}

// Returns the elements one after another without a root around them, or nothing when no caption
// could be converted. Each `continue` below moves on to the next caption, so a bad one costs only
// itself.
std::optional<std::string> NdiCcMetaEncoder::encode(GstBuffer* buffer) {
  if (!gst_buffer_get_meta(buffer, GST_VIDEO_CAPTION_META_API_TYPE)) return std::nullopt;
  std::string out;
  out.reserve(523);
  gpointer state = nullptr;
  while (GstMeta* m =
             gst_buffer_iterate_meta_filtered(buffer, &state, GST_VIDEO_CAPTION_META_API_TYPE)) {
    auto* cc = reinterpret_cast<GstVideoCaptionMeta*>(m);
    if (cc->size == 0) continue;
    const char* element;
    std::string line;
    uint8_t sdid;
    std::vector<uint8_t> bytes;
    const char* kind;
    switch (cc->caption_type) {
      case GST_VIDEO_CAPTION_TYPE_CEA608_RAW:
        if (cc->size != 2) {
          GST_ERROR(
              "Failed to encode Cea608Raw metadata: Unexpected AFD data count %zu. "
              "Expected: 2",
              cc->size);
          continue;
        }
        element = "C608", line = "21", sdid = 0x02, kind = "Cea608Raw";
        // The raw pair gets a leading byte so that both 608 forms travel as three bytes, the count
        // the decoder insists on. 0x15 is 21, the number in the line attribute; the next case
        // likewise writes its first byte there in decimal.
        bytes = {0x15, cc->data[0], cc->data[1]};
        break;
      case GST_VIDEO_CAPTION_TYPE_CEA608_S334_1A:
        if (cc->size != 3) {
          GST_ERROR("Unexpected AFD data count %zu. Expected: 3", cc->size);
          continue;
        }
        element = "C608", line = std::to_string(cc->data[0]), sdid = 0x02, kind = "Cea608S3341a";
        bytes.assign(cc->data, cc->data + 3);
        break;
      case GST_VIDEO_CAPTION_TYPE_CEA708_CDP:
        element = "C708", line = "10", sdid = 0x01, kind = "Cea708Cdp";
        bytes.assign(cc->data, cc->data + cc->size);
        break;
      default:
        GST_INFO("Unsupported closed caption type %s",
                 cc->caption_type == GST_VIDEO_CAPTION_TYPE_CEA708_RAW ? "Cea708Raw" : "Unknown");
        continue;
    }
    // DID 0x61 with this SDID is what the decoder checks against the element's name. A missing
    // encoder and a payload over 255 bytes end in the same message as a full line.
    if (!encoder_ || bytes.size() > 255 ||
        !gst_video_vbi_encoder_add_ancillary(encoder_, FALSE, 0x61, sdid, bytes.data(),
                                             guint(bytes.size()))) {
      GST_ERROR("Failed to add %s metadata: Not enough space left in the current line", kind);
      continue;
    }
    // Cleared so that bytes of an earlier caption cannot count as used in the scan below.
    std::fill(line_.begin(), line_.end(), 0);
    gst_video_vbi_encoder_write_line(encoder_, line_.data());
    // The used part: whole 32-bit words up to the last one the packet touched.
    std::size_t used = line_.size() / 4 * 4;
    while (used >= 4 && std::memcmp(line_.data() + used - 4, "\0\0\0\0", 4) == 0) used -= 4;
    out += "<";
    out += element;
    out += " line=\"" + line + "\">";
    // Trailing zero words can be left out because the decoder copies these bytes to the start of a
    // zeroed line. With the last non-zero word at bytes 40 to 43, 44 bytes are encoded.
    out += base64_encode(line_.data(), used);
    out += "</";
    out += element;
    out += ">";
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// --- Decoder

NdiCcMetaDecoder::NdiCcMetaDecoder(uint32_t width)
    : width_(width),
      parser_(gst_video_vbi_parser_new(GST_VIDEO_FORMAT_v210, width)),
      line_(v210_line_size(width), 0) {
  collected_.reserve(500);
}

NdiCcMetaDecoder::~NdiCcMetaDecoder() {
  if (parser_) gst_video_vbi_parser_free(parser_);
}

// The parser and the scratch line both depend on the width, so they are replaced together.
void NdiCcMetaDecoder::set_width(uint32_t width) {
  if (width == width_) return;
  if (parser_) gst_video_vbi_parser_free(parser_);
  parser_ = gst_video_vbi_parser_new(GST_VIDEO_FORMAT_v210, width);
  line_.assign(v210_line_size(width), 0);
  width_ = width;
}

// Only malformed XML gives an error, and it discards packets already gathered. Empty text gives an
// empty list.
std::expected<std::vector<AncillaryPacket>, std::string> NdiCcMetaDecoder::decode(
    std::string_view xml) {
  std::vector<AncillaryPacket> packets;
  // Runs at the end tag of a caption element, with its text in collected_. An early return drops
  // just this element.
  auto finish = [&](const char* name) {
    const bool c608 = std::strcmp(name, "C608") == 0;
    auto bytes = base64_decode(collected_);
    if (!bytes) {
      GST_ERROR("Failed to decode NDI %s metadata: %s", name, bytes.error().c_str());
      return;
    }
    if (bytes->empty()) return;
    // Guards the copy below: the sender's line may be longer than the width set here allows.
    if (bytes->size() > line_.size()) {
      GST_ERROR("Failed to parse NDI %s metadata: %zu bytes do not fit in one line of %zu", name,
                bytes->size(), line_.size());
      return;
    }
    std::fill(line_.begin(), line_.end(), 0);
    std::memcpy(line_.data(), bytes->data(), bytes->size());
    if (!parser_) return;
    gst_video_vbi_parser_add_line(parser_, line_.data());
    GstVideoAncillary anc;
    const auto r = gst_video_vbi_parser_get_ancillary(parser_, &anc);
    // A line without a packet is not an error. Otherwise the first packet on the line is the one
    // taken.
    if (r == GST_VIDEO_VBI_PARSER_RESULT_DONE) return;
    if (r == GST_VIDEO_VBI_PARSER_RESULT_ERROR) {
      GST_ERROR("Failed to parse NDI %s metadata: Failed to parse ancillary data", name);
      return;
    }
    // DID and SDID joined in one number: 0x61 * 256 + 2 = 24834 for C608, 0x61 * 256 + 1 = 24833
    // for C708.
    const unsigned expected_did = c608 ? 24834 : 24833;
    const unsigned did = unsigned(anc.DID) * 256 + anc.SDID_block_number;
    if (did != expected_did) {
      GST_ERROR("Failed to parse NDI %s metadata: Unexpected AFD did %u. Expected: %u", name, did,
                expected_did);
      return;
    }
    if (c608 && anc.data_count != 3) {
      GST_ERROR("Failed to parse NDI %s metadata: Unexpected AFD data count %u. Expected: 3", name,
                unsigned(anc.data_count));
      return;
    }
    packets.push_back({anc.DID, anc.SDID_block_number,
                       std::vector<uint8_t>(anc.data, anc.data + anc.data_count)});
  };

  using Finish = decltype(finish);
  // Expat takes plain function pointers, so the handlers reach the text and `finish` through this
  // record. It may live on the stack because they run inside XML_Parse.
  struct Context {
    std::string* collected;
    int cdata = 0;
    Finish* on_end;
  } ctx{&collected_, 0, &finish};

  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &ctx);
  XML_SetElementHandler(
      parser,
      [](void* d, const XML_Char*, const XML_Char**) {
        static_cast<Context*>(d)->collected->clear();
      },
      [](void* d, const XML_Char* name) {
        auto* c = static_cast<Context*>(d);
        if (std::strcmp(name, "C608") == 0 || std::strcmp(name, "C708") == 0) (*c->on_end)(name);
      });
  // Expat may deliver one text in several pieces, hence the appending. Whitespace is dropped
  // because base64_decode would refuse it; text in CDATA sections is ignored.
  XML_SetCharacterDataHandler(parser, [](void* d, const XML_Char* s, int len) {
    auto* c = static_cast<Context*>(d);
    if (c->cdata) return;
    for (int i = 0; i < len; ++i)
      if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
        c->collected->push_back(s[i]);
  });
  XML_SetCdataSectionHandler(
      parser, [](void* d) { ++static_cast<Context*>(d)->cdata; },
      [](void* d) { --static_cast<Context*>(d)->cdata; });
  // The metadata may hold several top-level elements: read it inside a root of our own, after
  // any declaration it starts with.
  std::string_view body = xml;
  std::string_view declaration;
  // XML allows a declaration only at the very start of a document, so it cannot go inside the
  // added root.
  if (body.starts_with("<?xml")) {
    const auto end = body.find("?>");
    if (end != std::string_view::npos)
      declaration = body.substr(0, end + 2), body.remove_prefix(end + 2);
  }
  std::string document;
  document.reserve(xml.size() + 16);
  document.append(declaration);
  document.append("<r>");
  document.append(body);
  document.append("</r>");
  std::optional<std::string> error;
  // The position refers to the wrapped document: without a declaration, columns on the first line
  // are three higher than in `xml` because of "<r>". It has to be read before the parser is freed.
  if (XML_Parse(parser, document.data(), int(document.size()), XML_TRUE) == XML_STATUS_ERROR)
    error = fmt::format("{} at line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser)),
                        XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser));
  XML_ParserFree(parser);
  if (error) return std::unexpected(*error);
  return packets;
}

}  // namespace qv::ndi
