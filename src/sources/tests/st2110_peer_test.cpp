// ST 2110 reception from gst-launch-1.0 senders on loopback: 10-bit 4:2:2 video (UYVP) and
// stereo L24 sound, announced by a description the test writes, reach the input's queues; of two
// senders to one group only the one the description names reaches the pictures; the project's own
// ST 2110 output is received through the description it writes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "qv/media/gst.hpp"
#include "qv/net/testing/loopback.hpp"
#include "qv/outputs/st2110.hpp"
#include "qv/platform/process.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/media.hpp"
#include "qv/sources/sdp.hpp"
#include "qv/sources/st2110.hpp"
#include "qv/test_support/gst_launch.hpp"
#include "support/wait.hpp"

namespace qv::sources {
namespace {

using Kind = SourceStatus::Kind;

// A live input on the receive branches of the streams, as the "st2110:" input builds them.
std::unique_ptr<MediaSource> input_of(const std::vector<SdpStream>& streams,
                                      const std::optional<std::string>& iface) {
  auto build = std::make_shared<const ElementsBuilder>(
      [streams, iface] { return st2110::build_branches(streams, iface, 0); });
  SourceOptions o;
  o.live = true;
  o.reconnect = true;
  o.latency = std::chrono::milliseconds(40);
  return std::make_unique<MediaSource>(o, input::Elements{build, "ST 2110"}, "ST 2110",
                                       common::InputKind::St2110);
}

// The luma of every pixel of a frame is above 200 (white) or below 40 (black); none when the frame
// mixes the two or its layout does not read.
enum class Shade { White, Black };
std::ostream& operator<<(std::ostream& out, Shade s) {
  return out << (s == Shade::White ? "white" : "black");
}
std::optional<Shade> frame_shade(const common::SourceFrame& f) {
  const auto* planes = f.planes();
  if (!planes) return std::nullopt;
  const auto luma = planes->plane(0);
  std::size_t step = 1, first = 0;
  switch (f.format) {
    case common::PixelFormat::Nv12:
    case common::PixelFormat::I420:
      break;
    case common::PixelFormat::Uyvy:
      step = 2, first = 1;
      break;
    case common::PixelFormat::Yuy2:
      step = 2;
      break;
    case common::PixelFormat::Rgba8:
    case common::PixelFormat::Bgra8:
      step = 4, first = 1;
      break;
  }
  std::size_t white = 0, black = 0;
  for (std::size_t y = 0; y < f.height; ++y)
    for (std::size_t x = 0; x < f.width; ++x) {
      const auto v = luma[y * f.strides[0] + x * step + first];
      white += v > 200;
      black += v < 40;
    }
  const std::size_t all = std::size_t{f.width} * f.height;
  if (all > 0 && white == all) return Shade::White;
  if (all > 0 && black == all) return Shade::Black;
  return std::nullopt;
}

TEST(St2110Peer, LoopbackSendersReachTheInputsQueues) {
  ASSERT_TRUE(gst_init_error());
  const auto vport = net::testing::free_port();
  const auto aport = net::testing::free_port();
  const std::string text = fmt::format(
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=loopback\r\nt=0 0\r\n"
      "m=video {} RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 raw/90000\r\n"
      "a=fmtp:96 sampling=YCbCr-4:2:2; width=320; height=180; exactframerate=25; depth=10; "
      "colorimetry=BT709\r\n"
      "m=audio {} RTP/AVP 97\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:97 L24/48000/2\r\n",
      vport, aport);
  auto streams = sdp::parse(text);
  ASSERT_TRUE(streams) << streams.error();
  ASSERT_EQ(streams->size(), 2u);

  auto receiver = input_of(*streams, std::nullopt);
  auto& input = *receiver;
  auto frames = common::FrameQueue::create(8);
  auto audio = common::AudioQueue::create(std::chrono::seconds(2));
  ASSERT_TRUE(input.start(frames, audio));

  auto video = test_support::gst_launch(fmt::format(
      "videotestsrc is-live=true ! video/x-raw,format=UYVP,width=320,height=180,framerate=25/1 ! "
      "rtpvrawpay pt=96 ! udpsink host=127.0.0.1 port={}",
      vport));
  auto sound = test_support::gst_launch(
      fmt::format("audiotestsrc is-live=true ! audio/x-raw,format=S24BE,rate=48000,channels=2 ! "
                  "rtpL24pay pt=97 ! udpsink host=127.0.0.1 port={}",
                  aport));

  EXPECT_TRUE(testing::wait_for([&] { return input.frames_pushed() >= 10; }))
      << input.status().error;
  EXPECT_EQ(input.status().kind, Kind::Running) << input.status().error;
  EXPECT_TRUE(testing::wait_for([&] { return audio->queued_frames() > 4800; }));
  common::FramePicker picker;
  picker.queue = frames;
  auto pick = common::FrameQueue::frame_for(picker, ~0ull >> 1);
  ASSERT_TRUE(pick.frame());
  EXPECT_EQ(pick.frame()->width, 320u);
  EXPECT_EQ(pick.frame()->height, 180u);
  input.stop();
}

// Two senders on one group and port, white pictures from 127.0.0.1 and black ones from 127.0.0.2:
// the input shows only the pictures of the sender its description includes. Either way round, so
// both senders are shown to arrive and a filter that passes everything fails on mixed frames.
TEST(St2110Peer, OnlyTheIncludedSenderReachesThePictures) {
  ASSERT_TRUE(gst_init_error());
  struct Case {
    const char* source;
    Shade shade;
  };
  const Case cases[] = {{"127.0.0.1", Shade::White}, {"127.0.0.2", Shade::Black}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto port = net::testing::free_port();
    const std::string group = "233.252.0.77";
    const std::string text = fmt::format(
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=filter\r\nt=0 0\r\n"
        "m=video {} RTP/AVP 96\r\nc=IN IP4 {}/1\r\na=source-filter: incl IN IP4 {} {}\r\n"
        "a=rtpmap:96 raw/90000\r\n"
        "a=fmtp:96 sampling=YCbCr-4:2:2; width=320; height=180; exactframerate=25; depth=10; "
        "colorimetry=BT709\r\n",
        port, group, group, c.source);
    auto streams = sdp::parse(text);
    ASSERT_TRUE(streams) << streams.error();
    ASSERT_EQ(streams->size(), 1u);
    ASSERT_EQ(streams->front().source, std::optional<std::string>(c.source));

    auto receiver = input_of(*streams, std::string("lo"));
    auto& input = *receiver;
    auto frames = common::FrameQueue::create(8);
    auto audio = common::AudioQueue::create(std::chrono::seconds(2));
    ASSERT_TRUE(input.start(frames, audio));

    const auto send = [&](const char* pattern, const char* from) {
      return test_support::gst_launch(fmt::format(
          "videotestsrc is-live=true pattern={} ! "
          "video/x-raw,format=UYVP,width=320,height=180,framerate=25/1 ! rtpvrawpay pt=96 ! "
          "udpsink host={} port={} multicast-iface=lo bind-address={}",
          pattern, group, port, from));
    };
    auto white = send("white", "127.0.0.1");
    auto black = send("black", "127.0.0.2");

    common::FramePicker picker;
    picker.queue = frames;
    std::size_t seen = 0;
    for (std::uint64_t want = 5; want <= 25; want += 5) {
      ASSERT_TRUE(testing::wait_for([&] { return input.frames_pushed() >= want; }))
          << input.status().error;
      auto pick = common::FrameQueue::frame_for(picker, ~0ull >> 1);
      if (!pick.frame()) continue;
      ++seen;
      EXPECT_EQ(pick.frame()->width, 320u);
      EXPECT_EQ(frame_shade(*pick.frame()), std::optional<Shade>(c.shade))
          << "frame " << pick.frame()->sequence;
    }
    EXPECT_GE(seen, 3u);
    input.stop();
  }
}

// The output's own sender chains, fed white pictures and a tone in this process, and the text
// its description writer gives, pasted into an "st2110:" input: the pictures and the sound arrive.
TEST(St2110Peer, TheOutputsOwnStreamsArriveThroughItsDescription) {
  ASSERT_TRUE(gst_init_error());
  const auto video = fmt::format("127.0.0.1:{}", net::testing::free_port());
  const auto sound = fmt::format("127.0.0.1:{}", net::testing::free_port());
  const outputs::OutputFormat format{320, 180, 25, 1, 1, 1, false};
  auto text = outputs::St2110Sender::sdp("Program", video, sound, format, outputs::SdpMedia::Both);
  ASSERT_TRUE(text) << text.error();
  // The framework's payloader: the output's own sender needs the output around it.
  auto chains =
      outputs::st2110_chains(video, sound, std::nullopt, outputs::St2110Packer::Framework);
  ASSERT_TRUE(chains) << chains.error();

  const auto spec = st2110::spec_from_sdps({*text}, "");
  auto input =
      st2110::make_source(std::string_view(spec).substr(std::string_view("st2110:").size()));
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ((*input)->describe(),
            "ST 2110 · 320×180p25 10-bit 4:2:2 · " + video + " + 2 ch L24 48 kHz · " + sound);
  auto frames = common::FrameQueue::create(8);
  auto audio = common::AudioQueue::create(std::chrono::seconds(2));
  ASSERT_TRUE((*input)->start(frames, audio));

  auto output = media::parse_launch(
      fmt::format("videotestsrc is-live=true pattern=white ! "
                  "video/x-raw,width=320,height=180,framerate=25/1 ! {} "
                  "audiotestsrc is-live=true ! audio/x-raw,rate=48000,channels=2 ! {}",
                  chains->video, chains->audio));
  ASSERT_TRUE(output) << output.error();
  ASSERT_NE(gst_element_set_state(output->get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  common::FramePicker picker;
  picker.queue = frames;
  std::size_t white = 0;
  EXPECT_TRUE(testing::wait_for([&] {
    auto pick = common::FrameQueue::frame_for(picker, ~0ull >> 1);
    if (pick.frame() && pick.frame()->width == 320 && pick.frame()->height == 180 &&
        frame_shade(*pick.frame()) == Shade::White)
      ++white;
    return white >= 3;
  })) << (*input)->status().error;
  EXPECT_TRUE(testing::wait_for([&] { return audio->queued_frames() > 4800; }));
  EXPECT_EQ((*input)->status().kind, engine::SourceState::Kind::Running)
      << (*input)->status().error;
  gst_element_set_state(output->get(), GST_STATE_NULL);
  (*input)->stop();
}

}  // namespace
}  // namespace qv::sources
