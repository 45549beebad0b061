// ST 2110 receive branches: labels and caps of streams, the square-pixel width, the branches'
// elements, the RTP timestamp mapping on an injected clock, and the sender filter.
#include "qv/sources/st2110.hpp"

#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/net/gstnetaddressmeta.h>
#include <gtest/gtest.h>

#include "qv/media/gst.hpp"
#include "qv/sources/framework.hpp"

namespace qv::sources::st2110 {
namespace {

SdpStream video_stream(std::uint32_t width, std::uint32_t height, SdpRatio rate, bool interlaced,
                       SdpRatio par = {1, 1}, std::string address = "233.252.0.1") {
  SdpStream s;
  s.address = std::move(address);
  s.port = 5004;
  s.payload_type = 96;
  s.clock_rate = 90000;
  SdpVideo v;
  v.sampling = "YCbCr-4:2:2";
  v.colorimetry = "BT709";
  v.frame_rate = rate;
  v.pixel_aspect = par;
  v.width = width;
  v.height = height;
  v.interlaced = interlaced;
  s.media.value = v;
  return s;
}

SdpStream audio_stream(std::uint32_t bits, std::uint32_t channels) {
  SdpStream s;
  s.address = "233.252.0.2";
  s.port = 5006;
  s.payload_type = 97;
  s.clock_rate = 48000;
  s.media.value = SdpAudio{bits, channels};
  return s;
}

TEST(St2110, LabelsAndCaps) {
  struct Case {
    SdpStream stream;
    const char* label;
    const char* caps;
  };
  const Case cases[] = {
      {video_stream(1920, 1080, {50, 1}, false), "1920×1080p50 10-bit 4:2:2 · 233.252.0.1:5004",
       "application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)RAW, "
       "sampling=(string)YCbCr-4:2:2, depth=(string)10, width=(string)1920, height=(string)1080, "
       "colorimetry=(string)BT709, payload=(int)96"},
      {video_stream(1920, 1080, {30000, 1001}, true),
       "1920×1080i29.97 10-bit 4:2:2 · 233.252.0.1:5004",
       "application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)RAW, "
       "sampling=(string)YCbCr-4:2:2, depth=(string)10, width=(string)1920, height=(string)540, "
       "colorimetry=(string)BT709, payload=(int)96"},
      {audio_stream(24, 2), "2 ch L24 48 kHz · 233.252.0.2:5006",
       "application/x-rtp, media=(string)audio, clock-rate=(int)48000, encoding-name=(string)L24, "
       "channels=(int)2, payload=(int)97"},
      {audio_stream(16, 8), "8 ch L16 48 kHz · 233.252.0.2:5006",
       "application/x-rtp, media=(string)audio, clock-rate=(int)48000, encoding-name=(string)L16, "
       "channels=(int)8, payload=(int)97"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stream_label(c.stream), c.label);
    EXPECT_EQ(stream_caps(c.stream), c.caps);
  }
}

TEST(St2110, SquareWidth) {
  struct Case {
    std::uint32_t width;
    SdpRatio par;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {1920, {1, 1}, 1920},
      {1920, {12, 11}, 2094},
      {720, {16, 15}, 768},
      {1, {1, 2}, 0},
      {4294967295u, {4294967295u, 1}, 0},  // 64-bit product, too wide
      {20000, {2, 1}, 0},
      {1920, {1, 0}, 0},
  };
  for (const auto& c : cases) {
    SdpVideo v;
    v.width = c.width;
    v.pixel_aspect = c.par;
    EXPECT_EQ(square_width(v), c.expected) << c.width << " " << c.par.num << ":" << c.par.den;
  }
}

// The names of the factories of the branch's elements, in the bin's order of adding.
struct Made {
  std::vector<std::string> factories;
  media::Element udp;
  media::Element filter;
};

Made inspect(GstElement* bin) {
  Made m;
  GstIterator* it = gst_bin_iterate_sorted(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    const std::string f = GST_OBJECT_NAME(gst_element_get_factory(e));
    m.factories.insert(m.factories.begin(), f);  // sorted from the sinks up
    if (f == "udpsrc") m.udp = media::ref(e);
    if (f == "capsfilter") m.filter = media::ref(e);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return m;
}

TEST(St2110, Branches) {
  ASSERT_TRUE(gst_init_error());
  struct Case {
    const char* what;
    SdpStream stream;
    std::optional<std::string> iface;
    std::vector<std::string> factories;
    std::optional<std::pair<int, int>> scaled;  // the capsfilter's size
    const char* multicast_iface;                // what udpsrc got ("" for nothing)
  };
  auto incl = [](SdpStream s) {
    s.source = "192.0.2.10";
    return s;
  };
  const Case cases[] = {
      {"square progressive",
       video_stream(1920, 1080, {50, 1}, false),
       std::nullopt,
       {"udpsrc", "rtpvrawdepay"},
       std::nullopt,
       ""},
      {"par 12:11",
       video_stream(1920, 1080, {50, 1}, false, {12, 11}),
       "eth1",
       {"udpsrc", "rtpvrawdepay", "videoscale", "capsfilter"},
       std::pair{2094, 1080},
       "eth1"},
      {"interlaced",
       incl(video_stream(1920, 1080, {25, 1}, true)),
       "eth1",
       {"udpsrc", "rtpvrawdepay", "videoscale", "capsfilter"},
       std::pair{1920, 1080},
       "eth1"},
      {"unicast",
       incl(video_stream(1920, 1080, {50, 1}, false, {1, 1}, "192.0.2.5")),
       "eth1",
       {"udpsrc", "rtpvrawdepay"},
       std::nullopt,
       ""},
      {"L16", audio_stream(16, 2), std::nullopt, {"udpsrc", "rtpL16depay"}, std::nullopt, ""},
      {"L24", audio_stream(24, 2), std::nullopt, {"udpsrc", "rtpL24depay"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto b = stream_branch(c.stream, c.iface, 0);
    ASSERT_TRUE(b) << c.what << ": " << b.error();
    media::Element bin(*b);
    auto m = inspect(bin.get());
    EXPECT_EQ(m.factories, c.factories) << c.what;
    ASSERT_TRUE(m.udp) << c.what;
    gint buffer = 0;
    gchar* iface = nullptr;
    g_object_get(m.udp.get(), "buffer-size", &buffer, "multicast-iface", &iface, nullptr);
    EXPECT_EQ(buffer, kReceiveBuffer) << c.what;
    EXPECT_EQ(std::string(iface ? iface : ""), c.multicast_iface) << c.what;
    g_free(iface);
    if (c.scaled) {
      ASSERT_TRUE(m.filter) << c.what;
      GstCaps* caps = nullptr;
      g_object_get(m.filter.get(), "caps", &caps, nullptr);
      media::Caps held(caps);
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      int w = 0, h = 0, pn = 0, pd = 0;
      gst_structure_get_int(s, "width", &w);
      gst_structure_get_int(s, "height", &h);
      gst_structure_get_fraction(s, "pixel-aspect-ratio", &pn, &pd);
      EXPECT_EQ(std::pair(w, h), *c.scaled) << c.what;
      EXPECT_EQ(std::pair(pn, pd), std::pair(1, 1)) << c.what;
    }
    media::Pad src(gst_element_get_static_pad(bin.get(), "src"));
    EXPECT_TRUE(src) << c.what << ": the ghost pad \"src\"";
  }
  // A width that cannot be pictured fails with the stream's label.
  auto wide = stream_branch(video_stream(30000, 1080, {50, 1}, false, {2, 1}), std::nullopt, 0);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "caps for 30000×1080p50 10-bit 4:2:2 · 233.252.0.1:5004");
}

TEST(St2110, BranchListWaitsForStreamsAndReleasesOnFailure) {
  ASSERT_TRUE(gst_init_error());
  auto none = build_branches({}, std::nullopt, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "waiting for a connection (no stream routed to it yet)");
  auto two = build_branches({video_stream(1920, 1080, {50, 1}, false), audio_stream(24, 2)},
                            std::nullopt, 0);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->size(), 2u);
  for (auto* b : *two) gst_object_unref(b);
  auto bad = build_branches(
      {audio_stream(24, 2), video_stream(30000, 1080, {50, 1}, false, {2, 1})}, std::nullopt, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "caps for 30000×1080p50 10-bit 4:2:2 · 233.252.0.1:5004");
}

TEST(St2110, PacketTimeOnAnInjectedClock) {
  constexpr common::i128 kNs = 1'000'000'000;
  const common::MediaTime now = 5'000'000'000'000;             // 5000 s into the media timeline
  const common::i128 tai = common::i128{1'700'000'000} * kNs;  // a TAI instant in 2023
  auto ticks = [&](std::uint32_t rate) { return tai * rate / kNs; };
  auto low = [](common::i128 t) {
    return static_cast<std::uint32_t>(static_cast<common::u128>(t));
  };
  struct Case {
    const char* what;
    std::uint32_t rate;
    common::i128 tai;
    std::uint32_t ts;
    std::uint64_t base;
    std::optional<std::int64_t> before_now;  // ns before now (negative: after), none: no time
    std::int64_t within;
  };
  // A TAI instant whose 90 kHz tick count ends just past a wrap of the 32-bit timestamp.
  const common::i128 wrap_ticks = (ticks(90000) >> 32 << 32) + 100;
  const common::i128 wrap_tai = wrap_ticks * kNs / 90000 + 1;
  const Case cases[] = {
      {"90 kHz, 9000 ticks behind", 90000, tai, low(ticks(90000) - 9000), 0, 100'000'000, 11'112},
      {"48 kHz, 4800 ticks behind", 48000, tai, low(ticks(48000) - 4800), 0, 100'000'000, 20'834},
      {"90 kHz, 900 ticks ahead", 90000, tai, low(ticks(90000) + 900), 0, -10'000'000, 11'112},
      {"sent before the wrap, received after it", 90000, wrap_tai, 0xffffffffu - 499, 0,
       (600 * kNs / 90000), 11'112},
      {"base taken off", 90000, tai, low(ticks(90000) - 9000), 1'000'000'000, 1'100'000'000,
       11'112},
      {"a clock rate of 0", 0, tai, 1234, 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto pts = packet_time(c.ts, c.rate, now, c.tai, c.base);
    ASSERT_EQ(pts.has_value(), c.before_now.has_value()) << c.what;
    if (!pts) continue;
    const auto expected = static_cast<std::int64_t>(now) - *c.before_now;
    EXPECT_NEAR(static_cast<double>(*pts), static_cast<double>(expected),
                static_cast<double>(c.within))
        << c.what;
  }
  // Below the base the time is 0.
  EXPECT_EQ(packet_time(low(ticks(90000)), 90000, 1'000, tai, 2'000), 0u);
}

GstBuffer* rtp_packet(std::uint8_t first, std::size_t size, std::uint32_t ts) {
  std::vector<std::uint8_t> bytes(size, 0);
  if (size > 0) bytes[0] = first;
  if (size >= 8) {
    bytes[4] = static_cast<std::uint8_t>(ts >> 24);
    bytes[5] = static_cast<std::uint8_t>(ts >> 16);
    bytes[6] = static_cast<std::uint8_t>(ts >> 8);
    bytes[7] = static_cast<std::uint8_t>(ts);
  }
  GstBuffer* b = gst_buffer_new_memdup(bytes.data(), bytes.size());
  GST_BUFFER_PTS(b) = 42;
  return b;
}

TEST(St2110, TheTimeProbeStampsRtpVersionTwoOnly) {
  ASSERT_TRUE(gst_init_error());
  TimeProbe probe{0, 90000};
  struct Case {
    const char* what;
    std::uint8_t first;
    std::size_t size;
    bool stamped;
  };
  const Case cases[] = {
      {"version 2", 0x80, 12, true},
      {"version 1", 0x40, 12, false},
      {"11 bytes", 0x80, 11, false},
  };
  for (const auto& c : cases) {
    GstPadProbeInfo info{};
    info.type = GST_PAD_PROBE_TYPE_BUFFER;
    info.data = rtp_packet(c.first, c.size, 0);
    EXPECT_EQ(rtp_time_probe(nullptr, &info, &probe), GST_PAD_PROBE_OK);
    auto* b = GST_BUFFER(info.data);
    EXPECT_EQ(GST_BUFFER_PTS(b) != 42, c.stamped) << c.what;
    gst_buffer_unref(b);
  }
  // A list: every packet stamped in one pass, the others kept.
  GstBufferList* list = gst_buffer_list_new();
  gst_buffer_list_add(list, rtp_packet(0x80, 20, 0));
  gst_buffer_list_add(list, rtp_packet(0x40, 20, 0));
  gst_buffer_list_add(list, rtp_packet(0x80, 12, 0));
  GstPadProbeInfo info{};
  info.type = GST_PAD_PROBE_TYPE_BUFFER_LIST;
  info.data = list;
  EXPECT_EQ(rtp_time_probe(nullptr, &info, &probe), GST_PAD_PROBE_OK);
  list = GST_BUFFER_LIST(info.data);
  EXPECT_NE(GST_BUFFER_PTS(gst_buffer_list_get(list, 0)), 42u);
  EXPECT_EQ(GST_BUFFER_PTS(gst_buffer_list_get(list, 1)), 42u);
  EXPECT_NE(GST_BUFFER_PTS(gst_buffer_list_get(list, 2)), 42u);
  gst_buffer_list_unref(list);
}

TEST(St2110, TheSourceFilterDropsOtherSenders) {
  ASSERT_TRUE(gst_init_error());
  struct Case {
    std::optional<std::string> source;
    const char* sender;  // null: no address meta
    bool passes;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true}, {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", nullptr, false},    {std::nullopt, "127.0.0.2", true},
      {std::nullopt, nullptr, true},    {"2001:db8::1", "2001:db8::1", true},
  };
  for (const auto& c : cases) {
    GstBuffer* b = rtp_packet(0x80, 12, 0);
    if (c.sender) {
      GInetAddress* a = g_inet_address_new_from_string(c.sender);
      GSocketAddress* sa = g_inet_socket_address_new(a, 5004);
      gst_buffer_add_net_address_meta(b, sa);
      g_object_unref(sa);
      g_object_unref(a);
    }
    GstPadProbeInfo info{};
    info.type = GST_PAD_PROBE_TYPE_BUFFER;
    info.data = b;
    const auto r =
        source_filter_probe(nullptr, &info, const_cast<std::optional<std::string>*>(&c.source));
    EXPECT_EQ(r == GST_PAD_PROBE_OK, c.passes)
        << c.source.value_or("any") << " from " << (c.sender ? c.sender : "nowhere");
    gst_buffer_unref(b);
  }
}

}  // namespace
}  // namespace qv::sources::st2110
