// Playing H.264 recordings: frames made by x264enc decode once each on the player, and without
// the software decoder the player shows black with one error line naming the missing plugin.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "qv/platform/log.hpp"
#include "qv/replay/player.hpp"
#include "qv/sources/framework.hpp"
#include "qv/test_support/files.hpp"
#include "support/rig.hpp"

namespace qv::replay {
namespace {

using rig::kH;
using rig::kW;

// Plays encoded H.264 through a ChannelSource on side B and judges the result by picture
// brightness. The constructor encodes five flat pictures, each with its own luma, and stores them
// as frames 1000 to 1004. A test then sets up channels[1] and calls play(). The frame log,
// attached to the queue as its preparer, records the pushes that the tests compare.
struct H264Run {
  test_support::TempDir dir{"h264"};
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::shared_ptr<common::FrameQueue> frames = common::FrameQueue::create(1024);
  std::shared_ptr<common::AudioQueue> audio = common::AudioQueue::create(std::chrono::seconds(60));
  std::shared_ptr<rig::FrameLog> log = std::make_shared<rig::FrameLog>();
  std::unique_ptr<ChannelSource> source;

  H264Run() {
    frames->set_preparer(log);
    std::vector<std::uint8_t> lumas;
    for (std::uint64_t f = 1000; f < 1005; ++f) lumas.push_back(rig::mark(1, f));
    auto encoded = rig::h264_frames(kW, kH, lumas);
    EXPECT_EQ(encoded.size(), lumas.size()) << "x264enc made no frames";
    auto s = Store::create(1, "Cam", dir.path(), ReplayCodec::H264, kW, kH, 25, 1, 1000);
    EXPECT_TRUE(s);
    // Pairs encoded picture i with frame number 1000 + i, so the encoder has to return its
    // pictures in input order for the marks to match.
    for (std::size_t i = 0; i < encoded.size(); ++i)
      EXPECT_TRUE(s->append_frame(1000 + i, encoded[i]));
    shared->stores.push_back(*s);
    source = std::make_unique<ChannelSource>("Replay B", Side::B, shared, kW, kH,
                                             common::FrameGrid{common::time::media_now(), {25, 1}});
  }
  std::vector<rig::Pushed> play(std::size_t n) {
    EXPECT_TRUE(source->start(frames, audio));
    // The player keeps pushing until stop(), so the result can hold more than n frames.
    EXPECT_TRUE(rig::wait_until([&] { return log->size() >= n; }));
    source->stop();
    return log->frames();
  }
};

TEST(H264PlayerTest, PlaysStoredFramesDecodingEachOnce) {
  H264Run run;
  auto& c = run.shared->channels[1].channel;
  c.live = false;
  c.position = 1001;
  c.speed = 0.5;
  c.playing = true;
  auto pushed = run.play(6);
  // At speed 0.5 the position runs 1001, 1001.5, 1002, 1002.5 and so on, and the whole part picks
  // the frame.
  const std::uint64_t want[] = {1001, 1001, 1002, 1002, 1003, 1003};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pushed[i].format, common::PixelFormat::Nv12) << i;
    EXPECT_TRUE(rig::shows(pushed[i], 1, want[i]))
        << i << " luma " << int(pushed[i].luma.value_or(0));
  }
  EXPECT_EQ(run.source->counters().failures.load(), 0u);
  EXPECT_GE(run.source->counters().decoded.load(), 3u);
  // Only 1001 to 1004 lie ahead of the start, so decoding each once can never exceed four, however
  // late the stop comes.
  EXPECT_LE(run.source->counters().decoded.load(), 4u);
}

TEST(H264PlayerTest, WithoutTheDecoderPluginShowsBlackAndSaysWhy) {
  ASSERT_TRUE(sources::gst_init_error());
  H264Run run;  // encodes before the decoder goes
  GstRegistry* registry = gst_registry_get();
  GstPluginFeature* feature = gst_registry_lookup_feature(registry, "avdec_h264");
  ASSERT_NE(feature, nullptr);
  // The registry belongs to the whole process, so a test that needs avdec_h264 has to run before
  // this one.
  gst_registry_remove_feature(registry, feature);
  gst_object_unref(feature);
  log::Capture capture;
  auto pushed = run.play(5);
  for (const auto& p : pushed) EXPECT_EQ(p.luma, 16);
  EXPECT_EQ(capture.count("replay: H.264 playback needs gst-libav (avdec_h264)"), 1u);
  EXPECT_GE(run.source->counters().failures.load(), 1u);
}

}  // namespace
}  // namespace qv::replay
