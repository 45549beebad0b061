// Captions in NDI metadata: the encoder's elements for each caption type, the decoder's answers
// for good and broken texts, and a round trip through both.

#include "qv/ndi/captions.hpp"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include "qv/ndi/meta.hpp"
#include "support/gst_log.hpp"

namespace {

using namespace qv::ndi;
using qv::ndi::test::GstLog;

// The suite's setup runs before any fixture object exists, so GStreamer is initialised and the
// category function has been called by the time a `log` member names that category.
class Captions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    ndi_cc_meta_category();
  }
  GstLog log{"ndiccmeta", GST_LEVEL_INFO};
};

struct Caption {
  GstVideoCaptionType type;
  std::vector<uint8_t> data;
};

// Adds the captions in list order, which the tests of element order rely on. The buffer has no
// picture data, and the caller must unref it.
GstBuffer* with_captions(const std::vector<Caption>& captions) {
  GstBuffer* b = gst_buffer_new();
  for (const auto& c : captions)
    gst_buffer_add_video_caption_meta(b, c.type, c.data.data(), c.data.size());
  return b;
}

// Uses a fresh encoder for each call, so no state passes between cases. The result is empty when
// no caption gave an element.
std::optional<std::string> encode(const std::vector<Caption>& captions, uint32_t width = 1920) {
  NdiCcMetaEncoder encoder(width);
  GstBuffer* b = with_captions(captions);
  auto text = encoder.encode(b);
  gst_buffer_unref(b);
  return text;
}

const std::vector<uint8_t> kCdp = {0x96, 0x69, 0x13, 0x4f, 0x43, 0x00, 0x00, 0x72, 0xe1, 0xfc,
                                   0x94, 0x2c, 0xf9, 0x00, 0x00, 0x74, 0x00, 0x00, 0x1d};

TEST_F(Captions, EncoderElements) {
  struct Case {
    const char* what;
    std::vector<Caption> captions;
    std::vector<std::string> starts;  // the elements' start tags, in order; none: no text
    const char* logged;
  } cases[] = {
      {"608 raw",
       {{GST_VIDEO_CAPTION_TYPE_CEA608_RAW, {0x94, 0x2c}}},
       {"<C608 line=\"21\">"},
       nullptr},
      {"608 raw of 3 bytes",
       {{GST_VIDEO_CAPTION_TYPE_CEA608_RAW, {0x94, 0x2c, 0x00}}},
       {},
       "Failed to encode Cea608Raw metadata: Unexpected AFD data count 3. Expected: 2"},
      {"608 in S334-1A form",
       {{GST_VIDEO_CAPTION_TYPE_CEA608_S334_1A, {0x80, 0x94, 0x2c}}},
       {"<C608 line=\"128\">"},
       nullptr},
      {"608 then 708",
       {{GST_VIDEO_CAPTION_TYPE_CEA608_RAW, {0x94, 0x2c}},
        {GST_VIDEO_CAPTION_TYPE_CEA708_CDP, kCdp}},
       {"<C608 line=\"21\">", "<C708 line=\"10\">"},
       nullptr},
      {"708 raw",
       {{GST_VIDEO_CAPTION_TYPE_CEA708_RAW, {0xfc, 0x94, 0x2c}}},
       {},
       "Unsupported closed caption type Cea708Raw"},
      {"none", {}, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per row, so that the count below covers this row's messages only.
    log.clear();
    const auto text = encode(c.captions);
    // Also guards the loop below, which dereferences `text` whenever `starts` has entries.
    ASSERT_EQ(text.has_value(), !c.starts.empty()) << text.value_or("");
    // Each search begins behind the previous tag, so tags that are present but in the wrong order
    // fail.
    std::size_t at = 0;
    for (const auto& start : c.starts) {
      const auto found = text->find(start, at);
      ASSERT_NE(found, std::string::npos) << *text;
      at = found + start.size();
    }
    if (c.logged) {
      EXPECT_EQ(log.count(c.logged), 1);
    }
  }
}

TEST_F(Captions, EachElementCarriesOnlyItsOwnPacket) {
  const auto text = encode({{GST_VIDEO_CAPTION_TYPE_CEA608_RAW, {0x94, 0x2c}},
                            {GST_VIDEO_CAPTION_TYPE_CEA708_CDP, kCdp}});
  ASSERT_TRUE(text);
  // The 7 is the length of "</C608>", which keeps the end tag in the cut and leaves the C708
  // element out.
  const std::string first = text->substr(0, text->find("</C608>") + 7);
  NdiCcMetaDecoder decoder(1920);
  auto one = decoder.decode(first);
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].sdid, 0x02);
  // The round trip: the 608 caption comes back in its S334-1A form.
  auto both = decoder.decode(*text);
  ASSERT_TRUE(both) << both.error();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].did, 0x61);
  EXPECT_EQ((*both)[0].sdid, 0x02);
  // The raw caption went in as two bytes; the leading 0x15 is 21, the line number in its start
  // tag.
  EXPECT_EQ((*both)[0].data, (std::vector<uint8_t>{0x15, 0x94, 0x2c}));
  EXPECT_EQ((*both)[1].did, 0x61);
  EXPECT_EQ((*both)[1].sdid, 0x01);
  EXPECT_EQ((*both)[1].data, kCdp);
}

// The Base64 text of the first element of `xml`.
std::string inner(const std::string& xml) {
  // Expects the element's start tag to hold the text's first '>' and the content to run up to the
  // next '<'.
  const auto open = xml.find('>') + 1;
  return xml.substr(open, xml.find('<', open) - open);
}

// Two kinds of failure are kept apart: broken markup fails the whole decode, while bad content in
// an element yields no packet, is logged, and the decode still succeeds. In the C708 row, 24834 is
// 0x6102 and 24833 is 0x6101, the DID and SDID bytes read as one number.
TEST_F(Captions, DecoderAnswers) {
  const auto c608 = *encode({{GST_VIDEO_CAPTION_TYPE_CEA608_RAW, {0x94, 0x2c}}});
  const std::string b64 = inner(c608);
  std::string broken_up;
  // Pieces of 7 symbols do not line up with Base64's groups of 4, so the white space falls inside
  // groups as well as between them.
  for (std::size_t i = 0; i < b64.size(); i += 7) broken_up += b64.substr(i, 7) + "\n  \t\r";
  struct Case {
    const char* what;
    std::string xml;
    bool xml_error;
    std::size_t packets;
    const char* logged;
  } cases[] = {
      {"as encoded", c608, false, 1, nullptr},
      {"broken over lines", "<C608 line=\"21\">" + broken_up + "</C608>", false, 1, nullptr},
      {"among other elements", "<ndi_tally on_program=\"true\"/><x>text</x>" + c608 + "<y><z/></y>",
       false, 1, nullptr},
      {"a bad symbol", "<C608 line=\"21\">" + b64.substr(0, 4) + "*" + b64.substr(5) + "</C608>",
       false, 0, "Failed to decode NDI C608 metadata: "},
      {"a 608 packet in C708", "<C708 line=\"10\">" + b64 + "</C708>", false, 0,
       "Failed to parse NDI C708 metadata: Unexpected AFD did 24834. Expected: 24833"},
      {"empty", "<C608 line=\"21\"></C608>", false, 0, nullptr},
      {"mismatched end tag", "<C608 line=\"21\">" + b64 + "</C708>", true, 0, nullptr},
  };
  // Shared by all rows, so packets left over from one text would show up in the next row's count.
  NdiCcMetaDecoder decoder(1920);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    auto got = decoder.decode(c.xml);
    ASSERT_EQ(!got, c.xml_error);
    if (got) {
      EXPECT_EQ(got->size(), c.packets);
    }
    // A row without a message makes no claim about the log.
    if (c.logged) {
      EXPECT_EQ(log.count(c.logged), 1) << c.logged;
    }
  }
}

// The decoder starts at 1920 and is switched to the encoder's 720 before it decodes, so the packet
// must survive a change of width on a live decoder.
TEST_F(Captions, DecoderFollowsTheWidth) {
  const auto narrow = *encode({{GST_VIDEO_CAPTION_TYPE_CEA708_CDP, kCdp}}, 720);
  NdiCcMetaDecoder decoder(1920);
  decoder.set_width(720);
  auto got = decoder.decode(narrow);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].data, kCdp);
}

TEST(Base64, StrictCodec) {
  const std::vector<uint8_t> bytes = {0x00, 0xff, 0x10, 0x80};
  EXPECT_EQ(base64_encode(bytes.data(), bytes.size()), "AP8QgA==");
  EXPECT_EQ(*base64_decode("AP8QgA=="), bytes);
  // In turn: a missing pad, a symbol after padding, unused bits that are not zero (the last symbol
  // B where A belongs), padding in a group's second place, and a symbol outside the alphabet.
  for (const char* bad : {"AP8QgA=", "AP8QgA=A", "AP8QgB==", "A=8Q", "AP8*"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad));
  }
}

}  // namespace
