// ST 2110 receive branches: labels and caps of streams, the square-pixel width, the branches'
// elements, the RTP timestamp mapping on an injected clock, and the sender filter.
#include "qv/sources/st2110.hpp"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/net/gstnetaddressmeta.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "qv/common/labs.hpp"
#include "qv/media/gst.hpp"
#include "qv/net/testing/loopback.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/framework.hpp"
#include "qv/test_support/files.hpp"
#include "support/wait.hpp"

namespace qv::sources::st2110 {
namespace {

// Builds a stream on port 5004, payload type 96 and a 90 kHz clock, so the cases vary only what
// they are about: size, rate, scan, pixel shape and address. No bit depth is set here, although
// the labels and caps expected below say 10-bit.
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
  // The type assigned to this member makes the stream video or audio: audio_stream puts an
  // SdpAudio in the same place.
  s.media.value = v;
  return s;
}

// Address, port, payload type and clock rate all differ from those of video_stream, so a value
// taken from the wrong stream shows up in a label or in the caps.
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
  // In the interlaced case label and caps differ on purpose: the label keeps the frame height and
  // the rate rounded to two places (1080i, 30000/1001 = 29.97), while the caps carry the height of
  // one field, 1080 / 2 = 540.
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
  // Label and caps are compared as whole text, so the order of the caps fields and their spacing
  // count as well as their values.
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
  // The expected width is width × num / den rounded down: 1920 × 12 / 11 = 2094.5 gives 2094. A
  // result of 0 stands for "no usable width" and covers three situations: a quotient below one
  // pixel (1 × 1 / 2), a width beyond the accepted maximum (20000 × 2 = 40000), and a zero
  // denominator, which must not be divided by. In 32 bits the largest case would wrap round to 1
  // and pass for a real width.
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

// Walks the bin from its sinks to its sources and puts each factory name at the front, so the list
// reads in the direction of the data, source first. The receiver and the capsfilter are kept as
// well, for their properties to be read later; either stays null when the branch has none.
Made inspect(GstElement* bin) {
  Made m;
  GstIterator* it = gst_bin_iterate_sorted(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    const std::string f = GST_OBJECT_NAME(gst_element_get_factory(e));
    m.factories.insert(m.factories.begin(), f);  // sorted from the sinks up
    if (f == "udpsrc" || f == "st2110src") m.udp = media::ref(e);
    if (f == "capsfilter") m.filter = media::ref(e);
    // The value holds a reference to the element it returned; resetting it drops that reference
    // before the next step fills it again.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return m;
}

// Builds a branch for each kind of stream and checks it from outside: element order, receiver
// settings, output size and the pad it offers. The cases show when scaling is added: for pixels
// that are not square and for interlaced video, and not for square progressive pictures or for
// audio.
TEST(St2110, Branches) {
  ASSERT_TRUE(gst_init_error());
  struct Case {
    const char* what;
    SdpStream stream;
    std::optional<std::string> iface;
    std::vector<std::string> factories;
    // Set just for the cases with a videoscale. For 12:11 pixels it is the squared width, 2094 ×
    // 1080; for interlaced video the full frame height of 1080, although the caps of such a stream
    // carry 540 lines.
    std::optional<std::pair<int, int>> scaled;  // the capsfilter's size
    const char* multicast_iface;                // what udpsrc got ("" for nothing)
  };
  // Takes the stream by value and returns the changed copy, so a case can add an allowed sender in
  // place.
  auto incl = [](SdpStream s) {
    s.source = "192.0.2.10";
    return s;
  };
  const Case cases[] = {
      {"square progressive",
       video_stream(1920, 1080, {50, 1}, false),
       std::nullopt,
       {"st2110src", "rtpvrawdepay"},
       std::nullopt,
       ""},
      {"par 12:11",
       video_stream(1920, 1080, {50, 1}, false, {12, 11}),
       "eth1",
       {"st2110src", "rtpvrawdepay", "videoscale", "capsfilter"},
       std::pair{2094, 1080},
       "eth1"},
      {"interlaced",
       incl(video_stream(1920, 1080, {25, 1}, true)),
       "eth1",
       {"st2110src", "rtpvrawdepay", "videoscale", "capsfilter"},
       std::pair{1920, 1080},
       "eth1"},
      {"unicast",
       incl(video_stream(1920, 1080, {50, 1}, false, {1, 1}, "192.0.2.5")),
       "eth1",
       {"st2110src", "rtpvrawdepay"},
       std::nullopt,
       ""},
      {"L16", audio_stream(16, 2), std::nullopt, {"udpsrc", "rtpL16depay"}, std::nullopt, ""},
      {"L24", audio_stream(24, 2), std::nullopt, {"udpsrc", "rtpL24depay"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto b = stream_branch(c.stream, c.iface, 0);
    ASSERT_TRUE(b) << c.what << ": " << b.error();
    // The raw pointer gets an owner at once, so the bin is released even if an ASSERT below leaves
    // the test early.
    media::Element bin(*b);
    auto m = inspect(bin.get());
    EXPECT_EQ(m.factories, c.factories) << c.what;
    ASSERT_TRUE(m.udp) << c.what;
    gint buffer = 0;
    gchar* iface = nullptr;
    // One call serves both receivers, so st2110src has to offer the same two property names as
    // udpsrc, with the same types. The string comes back as a copy, which is why it is freed
    // below.
    g_object_get(m.udp.get(), "buffer-size", &buffer, "multicast-iface", &iface, nullptr);
    EXPECT_EQ(buffer, kReceiveBuffer) << c.what;
    EXPECT_EQ(std::string(iface ? iface : ""), c.multicast_iface) << c.what;
    g_free(iface);
    if (c.scaled) {
      ASSERT_TRUE(m.filter) << c.what;
      GstCaps* caps = nullptr;
      g_object_get(m.filter.get(), "caps", &caps, nullptr);
      // Reading the property returned a new reference, which this releases at the end of the
      // block. The structure taken next points into the caps and is valid only as long as they are
      // held.
      media::Caps held(caps);
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      int w = 0, h = 0, pn = 0, pd = 0;
      gst_structure_get_int(s, "width", &w);
      gst_structure_get_int(s, "height", &h);
      gst_structure_get_fraction(s, "pixel-aspect-ratio", &pn, &pd);
      EXPECT_EQ(std::pair(w, h), *c.scaled) << c.what;
      // The filter must ask for square pixels explicitly; with the size alone, videoscale could
      // keep the picture's shape by choosing another pixel aspect ratio.
      EXPECT_EQ(std::pair(pn, pd), std::pair(1, 1)) << c.what;
    }
    // The elements inside the bin are not reachable for linking from outside, so the pad must
    // exist under exactly this name.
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
  // An empty list is an error rather than an empty success. The same text turns up as the status
  // of a started input without streams in AnEmptyInputWaitsForAConnection.
  auto none = build_branches({}, std::nullopt, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "waiting for a connection (no stream routed to it yet)");
  auto two = build_branches({video_stream(1920, 1080, {50, 1}, false), audio_stream(24, 2)},
                            std::nullopt, 0);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->size(), 2u);
  // The list holds plain pointers that belong to the caller, so each branch has to be released by
  // hand.
  for (auto* b : *two) gst_object_unref(b);
  // The usable audio stream stands ahead of the one that fails: one bad stream makes the whole
  // call fail, with that stream's own message, and no partial list comes back.
  auto bad = build_branches(
      {audio_stream(24, 2), video_stream(30000, 1080, {50, 1}, false, {2, 1})}, std::nullopt, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "caps for 30000×1080p50 10-bit 4:2:2 · 233.252.0.1:5004");
}

TEST(St2110, PacketTimeOnAnInjectedClock) {
  // The arithmetic needs 128 bits: the TAI instant is 1.7e18 ns, which still fits 64 bits, but
  // times 90000 it is about 1.5e23, which does not.
  constexpr common::i128 kNs = 1'000'000'000;
  const common::MediaTime now = 5'000'000'000'000;             // 5000 s into the media timeline
  const common::i128 tai = common::i128{1'700'000'000} * kNs;  // a TAI instant in 2023
  auto ticks = [&](std::uint32_t rate) { return tai * rate / kNs; };
  // Keeps the low 32 bits of a tick count, which is all an RTP header carries. packet_time has to
  // work out the missing upper part from the current TAI time.
  auto low = [](common::i128 t) {
    return static_cast<std::uint32_t>(static_cast<common::u128>(t));
  };
  struct Case {
    const char* what;
    std::uint32_t rate;
    common::i128 tai;
    std::uint32_t ts;
    std::uint64_t base;
    // Worked out from the ticks: 9000 / 90000 and 4800 / 48000 are both 0.1 s, so 100,000,000 ns;
    // 900 ticks ahead at 90 kHz are 10 ms in the future, hence −10,000,000.
    std::optional<std::int64_t> before_now;  // ns before now (negative: after), none: no time
    // Allowed error of one tick, rounded up to whole nanoseconds: 1e9 / 90000 gives 11,112 and 1e9
    // / 48000 gives 20,834.
    std::int64_t within;
  };
  // A TAI instant whose 90 kHz tick count ends just past a wrap of the 32-bit timestamp.
  const common::i128 wrap_ticks = (ticks(90000) >> 32 << 32) + 100;
  // The division rounds down, so turning the result back into ticks could land one short of
  // wrap_ticks. The extra nanosecond makes sure the count is reached.
  const common::i128 wrap_tai = wrap_ticks * kNs / 90000 + 1;
  // In the wrap case the packet's timestamp lies 500 ticks before the wrap and the receiver's
  // clock 100 after it, so the age is 600 ticks, or 6,666,666 ns. Subtracting the raw 32-bit
  // values without regard to the wrap would put the packet almost a whole timestamp cycle (about
  // 13 hours) off. With a base of 1 s the same 0.1 s delay becomes 1.1 s before now.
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
    // Presence is compared first and ends the test on a mismatch, so neither optional is read
    // while empty. A clock rate of 0 has to give no time at all instead of a division by zero.
    ASSERT_EQ(pts.has_value(), c.before_now.has_value()) << c.what;
    if (!pts) continue;
    const auto expected = static_cast<std::int64_t>(now) - *c.before_now;
    // The times are around 5e12, well inside the range in which a double holds whole numbers
    // exactly, so the conversion adds no error of its own.
    EXPECT_NEAR(static_cast<double>(*pts), static_cast<double>(expected),
                static_cast<double>(c.within))
        << c.what;
  }
  // Below the base the time is 0.
  EXPECT_EQ(packet_time(low(ticks(90000)), 90000, 1'000, tai, 2'000), 0u);
}

// Makes a packet that is zero except for its first byte, whose top two bits are the RTP version
// (0x80 is 2, 0x40 is 1), and the timestamp, big-endian in bytes 4 to 7. The size checks let the
// cases ask for packets shorter than a header. The caller owns the buffer.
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
  // A marker: a buffer that still has 42 afterwards was not stamped by the probe.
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
  // An RTP header is at least 12 bytes long, so 12 is the shortest packet that gets a time and 11
  // the longest that is too short.
  const Case cases[] = {
      {"version 2", 0x80, 12, true},
      {"version 1", 0x40, 12, false},
      {"11 bytes", 0x80, 11, false},
  };
  for (const auto& c : cases) {
    GstPadProbeInfo info{};
    info.type = GST_PAD_PROBE_TYPE_BUFFER;
    info.data = rtp_packet(c.first, c.size, 0);
    // The result is OK in every case: a packet that cannot be stamped is passed on with the time
    // it had, not dropped.
    EXPECT_EQ(rtp_time_probe(nullptr, &info, &probe), GST_PAD_PROBE_OK);
    // Read back from info and not from the buffer made above, because a probe may put a writable
    // copy in its place. The list below is fetched again for the same reason.
    auto* b = GST_BUFFER(info.data);
    EXPECT_EQ(GST_BUFFER_PTS(b) != 42, c.stamped) << c.what;
    gst_buffer_unref(b);
  }
  // A list: every packet stamped in one pass, the others kept.
  GstBufferList* list = gst_buffer_list_new();
  // The list takes over each buffer added to it, so the single unref of the list at the end
  // releases the packets too. The version 1 packet sits in the middle to show that skipping one
  // does not end the pass.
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
  // With a source set, the sender's address must match it, and a packet that carries no address is
  // dropped since nothing shows where it came from. Without a source everything passes, with or
  // without an address.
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
      // The buffer's meta keeps its own reference to the socket address, and that one keeps the
      // inet address, so both local references can be given up right away.
      gst_buffer_add_net_address_meta(b, sa);
      g_object_unref(sa);
      g_object_unref(a);
    }
    GstPadProbeInfo info{};
    info.type = GST_PAD_PROBE_TYPE_BUFFER;
    info.data = b;
    // Probe user data is a plain void*, so the const of the case has to be cast away. What is
    // handed over is the address of the optional itself; an empty one means no filter.
    const auto r =
        source_filter_probe(nullptr, &info, const_cast<std::optional<std::string>*>(&c.source));
    EXPECT_EQ(r == GST_PAD_PROBE_OK, c.passes)
        << c.source.value_or("any") << " from " << (c.sender ? c.sender : "nowhere");
    // Released after a drop as well: the probe is called directly here, with no pad behind it to
    // dispose of the buffer.
    gst_buffer_unref(b);
  }
}

// A UDP socket on loopback address `from` sending to 127.0.0.1:`port`.
struct LoopSender {
  int fd = -1;
  LoopSender(const char* from, std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Must come after bind, otherwise the sender would try to take the receiver's own port.
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~LoopSender() { ::close(fd); }
  // `count` RTP packets of `size` bytes from sequence number `seq` on, as one segmented send.
  bool send(std::uint16_t seq, int count, std::size_t size, bool segmented) {
    // The packets lie back to back in one block: a segmented send hands the kernel the whole
    // block, and the plain path sends slices of it.
    std::vector<std::uint8_t> data(std::size_t(count) * size, 0);
    for (int i = 0; i < count; ++i) {
      auto* p = data.data() + std::size_t(i) * size;
      p[0] = 0x80;
      p[1] = 96;
      // The sequence number, big-endian in bytes 2 and 3, is what pull reads back to tell the
      // packets apart.
      p[2] = std::uint8_t((seq + i) >> 8);
      p[3] = std::uint8_t(seq + i);
    }
    if (!segmented) {
      for (int i = 0; i < count; ++i)
        if (::send(fd, data.data() + std::size_t(i) * size, size, 0) != ssize_t(size)) return false;
      return true;
    }
    // UDP segmentation offload: one sendmsg carries all the packets, and a control message tells
    // the kernel to cut the data every `size` bytes. Eight packets of 1234 bytes thus leave as one
    // send of 9872 bytes.
    iovec iov{data.data(), data.size()};
    // The buffer is accessed through cmsghdr pointers, so it needs that type's alignment and not
    // just that of char.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // Works only after msg_control and msg_controllen are set: the macro returns null when the
    // length leaves no room for a header.
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto gso = std::uint16_t(size);
    std::memcpy(CMSG_DATA(c), &gso, sizeof gso);
    return ::sendmsg(fd, &m, 0) == ssize_t(data.size());
  }
};

// What the receiver hands on: each packet's sequence number and size, in order.
std::vector<std::pair<std::uint16_t, std::size_t>> pull(GstElement* sink, std::size_t n) {
  // Each packet may take up to 5 s. On a timeout or a failed map the loop ends and a short list
  // comes back, so the caller's comparison fails and shows what did arrive, instead of the test
  // hanging.
  std::vector<std::pair<std::uint16_t, std::size_t>> out;
  while (out.size() < n) {
    media::Sample s(gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND));
    if (!s) break;
    GstBuffer* b = gst_sample_get_buffer(s.get());
    GstMapInfo map;
    if (!gst_buffer_map(b, &map, GST_MAP_READ)) break;
    out.push_back({std::uint16_t((map.data[2] << 8) | map.data[3]), map.size});
    gst_buffer_unmap(b, &map);
  }
  return out;
}

// The video branch's receiver: a segmented batch comes out as its packets, single datagrams as
// they are, and only the description's sender gets through.
TEST(St2110, TheReceiverSplitsBatchesAndKeepsToItsSender) {
  ASSERT_TRUE(gst_init_error());
  const auto port = net::testing::free_port();
  for (const char* source : {"", "127.0.0.2"}) {
    media::Element pipeline = media::adopt(gst_pipeline_new(nullptr));
    auto rx = media::make_element("st2110src");
    ASSERT_TRUE(rx) << rx.error();
    auto sink = media::make_element("appsink");
    ASSERT_TRUE(sink) << sink.error();
    media::Caps caps(gst_caps_from_string("application/x-rtp"));
    g_object_set(rx->get(), "address", "127.0.0.1", "port", int(port), "caps", caps.get(),
                 "buffer-size", kReceiveBuffer, "source", source, nullptr);
    // Samples are to be handed out as they arrive, without waiting for their buffer times on the
    // pipeline clock.
    g_object_set(sink->get(), "sync", FALSE, nullptr);
    // The bin takes over the extra reference made here, while rx keeps its own and is used again
    // for linking. The sink is added in the same way.
    ASSERT_TRUE(gst_bin_add(GST_BIN(pipeline.get()), GST_ELEMENT(gst_object_ref(rx->get()))));
    ASSERT_TRUE(gst_bin_add(GST_BIN(pipeline.get()), GST_ELEMENT(gst_object_ref(sink->get()))));
    ASSERT_TRUE(gst_element_link(rx->get(), sink->get()));
    // The socket is bound once the state change returns.
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // Made after the pipeline is running, since a datagram sent to a port that nobody has bound
    // yet is lost.
    LoopSender one("127.0.0.1", port), two("127.0.0.2", port);
    std::vector<std::pair<std::uint16_t, std::size_t>> want;
    if (*source == 0) {
      // Sequence numbers run on over the three sends: 100 to 107 in a batch, 108 and 109 singly,
      // 110 to 112 in a batch of 300-byte packets. The second batch size shows that the split
      // follows each batch's own segment size.
      ASSERT_TRUE(one.send(100, 8, 1234, true));
      ASSERT_TRUE(one.send(108, 2, 1234, false));
      ASSERT_TRUE(one.send(110, 3, 300, true));
      for (int i = 0; i < 10; ++i) want.push_back({std::uint16_t(100 + i), 1234});
      for (int i = 0; i < 3; ++i) want.push_back({std::uint16_t(110 + i), 300});
    } else {
      // The other sender's packets come first; what follows them is the allowed one's alone.
      ASSERT_TRUE(one.send(1, 8, 1234, true));
      ASSERT_TRUE(one.send(9, 1, 1234, false));
      ASSERT_TRUE(two.send(200, 4, 1234, true));
      ASSERT_TRUE(two.send(204, 1, 1234, false));
      for (int i = 0; i < 5; ++i) want.push_back({std::uint16_t(200 + i), 1234});
    }
    EXPECT_EQ(pull(sink->get(), want.size()), want) << "source " << source;
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
}

}  // namespace
}  // namespace qv::sources::st2110

// ---- "st2110:" specs and the source ----

namespace qv::sources::st2110 {
namespace {

// The /64 after the address is the multicast TTL. It is not part of the address, so the labels and
// names expected below do not show it.
const std::string kVideoSdp =
    "v=0\r\ns=cam\r\nm=video 5004 RTP/AVP 96\r\nc=IN IP4 233.252.0.1/64\r\n"
    "a=rtpmap:96 raw/90000\r\na=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; "
    "exactframerate=50; depth=10; colorimetry=BT709\r\n";
const std::string kAudioSdp =
    "v=0\r\ns=mic\r\nm=audio 5006 RTP/AVP 97\r\nc=IN IP4 233.252.0.2\r\na=rtpmap:97 "
    "L24/48000/2\r\n";

std::string b64(const std::string& text) { return "b64:" + encode_b64(text); }

TEST(St2110Spec, SourcesFromSpecs) {
  ASSERT_TRUE(gst_init_error());
  struct Case {
    std::string spec;
    const char* name;
    const char* describe;
    std::chrono::milliseconds latency;
    std::optional<std::string> iface;
    bool audio_only;
  };
  using std::chrono::milliseconds;
  // The name comes from the query's name, else from the nmos number, else from the address of the
  // video stream, even when audio is listed first; audio alone stays "ST 2110". A latency that is
  // missing, empty or not a number becomes 40 ms, and an empty iface counts as none. Blank pieces
  // between semicolons are skipped. An input without streams is not audio only.
  const Case cases[] = {
      {"", "ST 2110", "ST 2110 · waiting for a connection", milliseconds(40), std::nullopt, false},
      {"?nmos=3", "NMOS 3", "ST 2110 · waiting for a connection", milliseconds(40), std::nullopt,
       false},
      {"?nmos=3&name=Studio", "Studio", "ST 2110 · waiting for a connection", milliseconds(40),
       std::nullopt, false},
      {b64(kVideoSdp) + "?latency=80&iface=eth1", "2110 233.252.0.1",
       "ST 2110 · 1920×1080p50 10-bit 4:2:2 · 233.252.0.1:5004", milliseconds(80), "eth1", false},
      {b64(kAudioSdp) + ";" + b64(kAudioSdp) + "?latency=abc", "ST 2110",
       "ST 2110 · 2 ch L24 48 kHz · 233.252.0.2:5006 + 2 ch L24 48 kHz · 233.252.0.2:5006",
       milliseconds(40), std::nullopt, true},
      {b64(kAudioSdp) + ";" + b64(kVideoSdp) + "?latency=&iface=", "2110 233.252.0.1",
       "ST 2110 · 2 ch L24 48 kHz · 233.252.0.2:5006 + 1920×1080p50 10-bit 4:2:2 · "
       "233.252.0.1:5004",
       milliseconds(40), std::nullopt, false},
      {"  ; " + b64(kVideoSdp) + "==  ;", "2110 233.252.0.1",
       "ST 2110 · 1920×1080p50 10-bit 4:2:2 · 233.252.0.1:5004", milliseconds(40), std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    auto s = make_source(c.spec);
    ASSERT_TRUE(s) << c.spec << ": " << s.error();
    EXPECT_EQ((*s)->name(), c.name) << c.spec;
    EXPECT_EQ((*s)->describe(), c.describe) << c.spec;
    EXPECT_EQ((*s)->latency(), c.latency) << c.spec;
    EXPECT_EQ((*s)->shared()->target.iface, c.iface) << c.spec;
    EXPECT_EQ((*s)->audio_only(), c.audio_only) << c.spec;
    EXPECT_EQ((*s)->kind(), common::InputKind::St2110);
  }
}

TEST(St2110Spec, Refusals) {
  ASSERT_TRUE(gst_init_error());
  test_support::TempDir dir("st2110");
  const auto big = dir / "big.sdp";
  // The file starts with a valid description and is padded with spaces past the limit, so its size
  // is the only reason to refuse it. The temporary stream closes at the end of the statement,
  // which puts the text on disk before make_source reads it.
  std::ofstream(big) << kVideoSdp << std::string(kMaxSdpFile, ' ');
  const auto good = dir / "cam.sdp";
  std::ofstream(good) << kVideoSdp;
  struct Case {
    std::string spec;
    std::string error;
  };
  // A spec of nothing but separators gets the usage text, unlike the fully empty spec above, which
  // is a waiting input. One bad description refuses the whole spec even if the one before it is
  // good. /dev/zero never ends, so it has to be turned away by file type and not by reading up to
  // the limit. The line break in a path appears escaped, keeping the message on one line.
  const Case cases[] = {
      {";", kUsage},
      {" ; ;?iface=eth1", kUsage},
      {b64("v=0\r\ns=nothing\r\n"), "SDP (pasted): no media (m=) lines: is this an SDP file?"},
      {b64(kVideoSdp) + ";" + b64("m=application 1 RTP/AVP 9\r\nc=IN IP4 1.2.3.4\r\n"),
       "SDP (pasted): no ST 2110 video or audio streams in it"},
      {"b64:@@", "base64: \"@\" is not a letter of its alphabet"},
      {"b64:" + encode_b64("\xff\xfe"), "the pasted description is not UTF-8 text"},
      {dir.path().string(), "SDP " + dir.path().string() + ": not a regular file"},
      {"/dev/zero", "SDP /dev/zero: not a regular file"},
      {"/no/such\nfile.sdp", "SDP /no/such\\x0afile.sdp: No such file or directory"},
      {big.string(), "SDP " + big.string() + ": larger than 1 MiB"},
      {(dir / "missing.sdp").string(),
       "SDP " + (dir / "missing.sdp").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto s = make_source(c.spec);
    ASSERT_FALSE(s) << c.spec;
    EXPECT_EQ(s.error(), c.error) << c.spec;
  }
  // The counterpart to the refusals: a piece without the "b64:" prefix is taken as a path, and the
  // file's text gives the same name as the pasted form.
  auto from_file = make_source(good.string());
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ((*from_file)->name(), "2110 233.252.0.1");
}

TEST(St2110Spec, WritingAndReadingSpecs) {
  // The interface is trimmed, and a blank one is left out along with its key, as is an absent
  // latency; with neither, no question mark is written.
  EXPECT_EQ(build_sdp_list({kVideoSdp, kAudioSdp}, "  eth1 ", 80),
            "st2110:" + b64(kVideoSdp) + ";" + b64(kAudioSdp) + "?iface=eth1&latency=80");
  EXPECT_EQ(build_sdp_list({kVideoSdp}, "   ", std::nullopt), "st2110:" + b64(kVideoSdp));
  EXPECT_EQ(spec_from_sdps({kAudioSdp}, "nmos=2&name=A"),
            "st2110:" + b64(kAudioSdp) + "?nmos=2&name=A");
  EXPECT_EQ(spec_from_sdps({kAudioSdp}, ""), "st2110:" + b64(kAudioSdp));
  // Reading back gives the same streams, with or without hand-added padding.
  const auto written = build_sdp_list({kVideoSdp, kAudioSdp}, std::nullopt, std::nullopt);
  // Skips the 7 characters of "st2110:", because parse_spec takes what follows the scheme.
  auto read = parse_spec(std::string_view(written).substr(7));
  ASSERT_TRUE(read) << read.error();
  auto v = sdp::parse(kVideoSdp), a = sdp::parse(kAudioSdp);
  ASSERT_TRUE(v && a);
  EXPECT_EQ(read->streams, (std::vector<SdpStream>{v->front(), a->front()}));
  for (int pad = 0; pad <= 2; ++pad) {
    auto padded = parse_spec(b64(kAudioSdp) + std::string(static_cast<std::size_t>(pad), '='));
    ASSERT_TRUE(padded) << pad;
    EXPECT_EQ(padded->streams, *a);
  }
  // Returns only the descriptions pasted into the spec and never fails: a piece that does not
  // decode and a file path are passed over, and the good one between them is kept.
  EXPECT_EQ(spec_sdp_texts(written + "?nmos=1"), (std::vector<std::string>{kVideoSdp, kAudioSdp}));
  EXPECT_EQ(spec_sdp_texts("st2110:b64:@@;" + b64(kAudioSdp) + ";/no/such.sdp"),
            (std::vector<std::string>{kAudioSdp}));
  struct Source {
    const char* spec;
    std::optional<std::uint32_t> nmos;
  };
  // Only a whole number that fits 32 bits counts: 4294967296 is 2^32, one more than the largest
  // value, and gives none, just like "two" and an empty value.
  for (const auto& c :
       {Source{"st2110:b64:x?name=A&nmos=2", 2}, Source{"st2110:b64:x?nmos=two", {}},
        Source{"b64:x?nmos=", {}}, Source{"st2110:b64:x?nmos=4294967296", {}}})
    EXPECT_EQ(spec_source(c.spec), c.nmos) << c.spec;
  // Returns what stands after the first question mark, not the spec without its query. Later
  // question marks belong to the result.
  EXPECT_EQ(sdp::strip_query("st2110:b64:x"), "");
  EXPECT_EQ(sdp::strip_query("st2110:b64:x?a=1?b"), "a=1?b");
  EXPECT_EQ(query_value("x?iface=&iface=eth0", "iface"), std::nullopt) << "the first piece counts";
  // Keys are compared whole, so "ifacex" is not taken for "iface".
  EXPECT_EQ(query_value("x?ifacex=1&iface=eth0", "iface"), "eth0");
}

// The media side of an input as the retarget hook sees it: the words that reach it.
class Recorder final : public engine::InputSource {
 public:
  struct Hook final : engine::InputControl {
    std::vector<std::string> words;
    // Accepts every word, so an error seen by the retarget test can only come from the source
    // under test.
    std::expected<void, std::string> command(std::string_view line) override {
      words.emplace_back(line);
      return {};
    }
  };
  // Shared, so that the test can go on reading the words after the recorder itself has been moved
  // into the source.
  std::shared_ptr<Hook> hook = std::make_shared<Hook>();
  std::string name() const override { return "rec"; }
  std::string describe() const override { return "rec"; }
  common::InputKind kind() const override { return common::InputKind::St2110; }
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue>,
                                         std::shared_ptr<common::AudioQueue>) override {
    return {};
  }
  void stop() override {}
  engine::SourceState status() const override { return {}; }
  std::shared_ptr<engine::InputControl> control() const override { return hook; }
};

TEST(St2110Spec, RetargetSwapsTheStreamsAndPassesOtherWords) {
  // The state common to the source and its control hook. The test keeps a pointer too, which lets
  // it see the target change after each command.
  auto shared = std::make_shared<St2110Source::Shared>();
  auto first = parse_spec(b64(kVideoSdp));
  ASSERT_TRUE(first);
  shared->target = *first;
  auto rec = std::make_unique<Recorder>();
  // Has to be copied before rec is moved into the source below.
  auto hook = rec->hook;
  St2110Source s("cam", shared, std::move(rec), std::chrono::milliseconds(40));
  auto control = s.control();
  ASSERT_TRUE(control);
  struct Case {
    std::string word;
    std::string error;   // empty: accepted
    std::string passed;  // what reached the media hook ("" for nothing)
    std::size_t streams_after;
    std::optional<std::string> iface_after;
  };
  // The cases run in order on one source and build on each other. A good retarget replaces streams
  // and interface together and then sends "reload" to the media side; a refused one leaves the two
  // streams and eth2 in place and sends nothing. A bare "retarget" is accepted and empties the
  // target, and other words are passed on trimmed.
  const Case cases[] = {
      {"  pause  ", "", "pause", 1, std::nullopt},
      {"retarget st2110:" + b64(kAudioSdp) + ";" + b64(kAudioSdp) + "?iface=eth2", "", "reload", 2,
       "eth2"},
      {"retarget " + b64("v=0\r\n"), "SDP (pasted): no media (m=) lines: is this an SDP file?", "",
       2, "eth2"},
      {"retarget", "", "reload", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the words of the case before, so that an empty list means this command sent nothing
    // on.
    hook->words.clear();
    auto r = control->command(c.word);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.word;
    EXPECT_EQ(hook->words,
              c.passed.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.passed})
        << c.word;
    EXPECT_EQ(shared->target.streams.size(), c.streams_after) << c.word;
    EXPECT_EQ(shared->target.iface, c.iface_after) << c.word;
  }
  // The description is made from the current target, which the last case emptied, and not from the
  // streams the source began with.
  EXPECT_EQ(s.describe(), "ST 2110 · waiting for a connection");
  EXPECT_FALSE(s.audio_only());
}

TEST(St2110Spec, AnEmptyInputWaitsForAConnection) {
  ASSERT_TRUE(gst_init_error());
  auto s = make_source("");
  ASSERT_TRUE(s) << s.error();
  auto frames = common::FrameQueue::create(4);
  auto audio = common::AudioQueue::create(std::chrono::seconds(2));
  ASSERT_TRUE((*s)->start(frames, audio));
  // Waiting is reported as a failure with a text of its own, so start still succeeds and the
  // reason is found in the status.
  const engine::SourceState waiting{engine::SourceState::Kind::Failed,
                                    "waiting for a connection (no stream routed to it yet)"};
  // The status changes some time after start returns, so it is polled and not read once.
  EXPECT_TRUE(testing::wait_for([&] { return (*s)->status() == waiting; })) << (*s)->status().error;
  (*s)->stop();
}

}  // namespace
}  // namespace qv::sources::st2110

namespace qv::sources {
namespace {

TEST(St2110Factory, TheLabsSwitchDecides) {
  ASSERT_TRUE(gst_init_error());
  // The switch is global to the process, so the test sets it explicitly instead of relying on its
  // default.
  common::labs::set_st2110(false);
  auto off = open_source("st2110:?nmos=1", 0, false);
  ASSERT_FALSE(off);
  EXPECT_EQ(
      off.error(),
      "SMPTE ST 2110 is a Varek Labs feature: switch it on in Switcher Settings → Varek Labs");
  common::labs::set_st2110(true);
  auto on = open_source("st2110:?nmos=1", 0, false);
  // Switched off again before the result is checked: a failing ASSERT leaves the test at once and
  // would otherwise leave the feature on for the tests that follow.
  common::labs::set_st2110(false);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)->kind(), common::InputKind::St2110);
  EXPECT_EQ((*on)->name(), "NMOS 1");
}

}  // namespace
}  // namespace qv::sources
