// ST 2110 reception from gst-launch-1.0 senders on loopback: 10-bit 4:2:2 video (UYVP) and
// stereo L24 sound, announced by a description the test writes, reach the input's queues.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qv/net/testing/loopback.hpp"
#include "qv/platform/process.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/media.hpp"
#include "qv/sources/sdp.hpp"
#include "qv/sources/st2110.hpp"
#include "support/wait.hpp"

namespace qv::sources {
namespace {

using Kind = SourceStatus::Kind;

platform::Child sender(const std::string& description) {
  platform::Command c;
  c.program = "gst-launch-1.0";
  c.args = {"-q"};
  for (std::size_t i = 0, j; i < description.size(); i = j + 1) {
    j = description.find(' ', i);
    if (j == std::string::npos) j = description.size();
    if (j > i) c.args.push_back(description.substr(i, j - i));
  }
  c.out = platform::Command::Stdio::Null;
  auto child = platform::start_child(c, true);
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : platform::Child{};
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

  auto build = std::make_shared<const ElementsBuilder>(
      [s = *streams] { return st2110::build_branches(s, std::nullopt, 0); });
  SourceOptions o;
  o.live = true;
  o.reconnect = true;
  o.latency = std::chrono::milliseconds(40);
  MediaSource input(o, input::Elements{build, "ST 2110"}, "ST 2110", common::InputKind::St2110);
  auto frames = common::FrameQueue::create(8);
  auto audio = common::AudioQueue::create(std::chrono::seconds(2));
  ASSERT_TRUE(input.start(frames, audio));

  auto video = sender(fmt::format(
      "videotestsrc is-live=true ! video/x-raw,format=UYVP,width=320,height=180,framerate=25/1 ! "
      "rtpvrawpay pt=96 ! udpsink host=127.0.0.1 port={}",
      vport));
  auto sound = sender(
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

}  // namespace
}  // namespace qv::sources
