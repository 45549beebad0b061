// A file with one video and two audio tracks through a pipeline source: the first video and the
// first audio stream reach the input's queues and the pipeline runs.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "qv/common/queue.hpp"
#include "qv/media/gst.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/media.hpp"
#include "support/wait.hpp"

namespace qv::sources {
namespace {
namespace fs = std::filesystem;
using Kind = engine::SourceState::Kind;

// Runs a muxing pipeline to its end and returns the path of what it wrote. The path comes back on
// failure too: the expectations here mark the test failed but do not stop it, and the caller
// removes the file in either case.
fs::path make_clip() {
  // The process id keeps test programs running at the same time from writing over each other's
  // clip.
  const auto path =
      fs::temp_directory_path() / ("qv-wiring-" + std::to_string(::getpid()) + ".mkv");
  // The muxer is named in the first branch so that the three later ones can link to it as "m.".
  // The video lasts 100 / 25 = 4 seconds.
  const auto text =
      "matroskamux name=m ! filesink location=" + path.string() +
      " videotestsrc num-buffers=100 ! video/x-raw,width=320,height=180,framerate=25/1 ! "
      "x264enc speed-preset=ultrafast ! m. "
      "audiotestsrc num-buffers=200 freq=440 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! m. "
      "audiotestsrc num-buffers=200 freq=880 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! m.";
  auto p = media::parse_launch(text);
  EXPECT_TRUE(p) << p.error();
  if (!p) return path;
  gst_element_set_state(p->get(), GST_STATE_PLAYING);
  media::Bus bus(gst_element_get_bus(p->get()));
  // The muxer completes the file at end of stream, so the clip must not be read before that
  // message. A timeout leaves the message empty, which fails the check below just as an error
  // message does.
  media::Message m =
      media::wait_for(bus.get(), static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR),
                      std::chrono::seconds(60));
  EXPECT_TRUE(m && GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_EOS);
  // GStreamer wants an element in the NULL state before its last reference goes; this also closes
  // the file before the source opens it.
  gst_element_set_state(p->get(), GST_STATE_NULL);
  return path;
}

TEST(DecoderWiring, FirstVideoAndFirstAudioReachTheQueues) {
  ASSERT_TRUE(gst_init_error());
  const auto clip = make_clip();
  // The path is captured by value, so the builder does not depend on this function's locals when
  // the source calls it.
  ElementBuilder build = [clip]() -> std::expected<GstElement*, std::string> {
    auto src = media::make_element("filesrc");
    if (!src) return std::unexpected(src.error());
    g_object_set(src->get(), "location", clip.c_str(), nullptr);
    // release() gives the raw element to the caller, so the local wrapper does not unref it on
    // return.
    return src->release();
  };
  SourceOptions settings;
  settings.latency = std::chrono::milliseconds(80);
  MediaSource source(settings,
                     input::Element{std::make_shared<const ElementBuilder>(build), "clip"}, "clip",
                     common::InputKind::Device);
  // Before start() the status is already Connecting, not an idle state.
  EXPECT_EQ(source.status().kind, Kind::Connecting);
  auto frames = common::FrameQueue::create(64);
  auto audio = common::AudioQueue::create(std::chrono::seconds(10));
  ASSERT_TRUE(source.start(frames, audio));
  EXPECT_TRUE(testing::wait_for([&] { return source.frames_pushed() >= 20; }))
      << source.status().error;
  // 4800 frames are a tenth of a second at the clip's 48000 Hz.
  EXPECT_TRUE(testing::wait_for([&] { return audio->queued_frames() > 4800; }));
  // Stopping comes before the removal, so the clip is not deleted under a running pipeline.
  source.stop();
  EXPECT_EQ(source.status().kind, Kind::Ended);
  fs::remove(clip);
}

// A source rebuilds its pipeline after every failure: each run's elements must be freed.
TEST(DecoderWiring, EveryElementOfARunIsFreedWhenTheSourceStops) {
  ASSERT_TRUE(gst_init_error());
  // The last source element made, weakly.
  struct Made {
    std::mutex m;
    std::unique_ptr<media::WeakRef<GstElement>> ref;  // guarded by m
  };
  // Shared between the test and the builder's copies, so that the element made inside the source
  // can be found from here.
  auto made = std::make_shared<Made>();
  ElementBuilder build = [made]() -> std::expected<GstElement*, std::string> {
    auto src = media::make_element("videotestsrc");
    if (!src) return std::unexpected(src.error());
    // Without num-buffers the test picture has no end, so the run lasts until stop().
    g_object_set(src->get(), "is-live", TRUE, nullptr);
    std::lock_guard lock(made->m);
    // Taken before release() below, after which the wrapper no longer has the pointer. A later run
    // would replace it.
    made->ref = std::make_unique<media::WeakRef<GstElement>>(src->get());
    return src->release();
  };
  MediaSource source({}, input::Element{std::make_shared<const ElementBuilder>(build), "bars"},
                     "bars", common::InputKind::Device);
  ASSERT_TRUE(source.start(common::FrameQueue::create(8), nullptr));
  ASSERT_TRUE(testing::wait_for([&] { return source.frames_pushed() >= 5; }))
      << source.status().error;
  std::vector<std::unique_ptr<media::WeakRef<GstElement>>> elements;
  std::vector<std::string> names;
  {
    // These strong references live in a scope of their own: held past stop(), they would keep the
    // elements alive and fail the check themselves.
    media::Element src;
    {
      std::lock_guard lock(made->m);
      ASSERT_TRUE(made->ref);
      src = made->ref->get();
    }
    ASSERT_TRUE(src);
    media::Object pipeline(gst_object_get_parent(GST_OBJECT(src.get())));
    ASSERT_TRUE(pipeline);
    media::for_each_element(
        GST_BIN(pipeline.get()),
        [&](GstElement* e) {
          // Names are copied now, because a freed element can no longer be asked for its own when
          // the check fails.
          elements.push_back(std::make_unique<media::WeakRef<GstElement>>(e));
          names.push_back(GST_OBJECT_NAME(e));
        },
        media::BinWalk::Which::Nested);
  }
  // Guards against an empty walk, with which the loop below would pass without checking anything.
  EXPECT_GE(elements.size(), 4u);
  source.stop();
  for (std::size_t i = 0; i < elements.size(); ++i)
    EXPECT_FALSE(elements[i]->get()) << names[i] << " outlived its pipeline";
}

TEST(DecoderWiring, ABuilderErrorIsTheStatusAndTheSourceRetries) {
  ASSERT_TRUE(gst_init_error());
  // Atomic because the test polls the count while the source may be calling the builder.
  auto calls = std::make_shared<std::atomic<int>>(0);
  ElementBuilder build = [calls]() -> std::expected<GstElement*, std::string> {
    ++*calls;
    return std::unexpected("device \"X\" is gone");
  };
  SourceOptions retry;
  retry.reconnect = true;  // as the factory gives device kinds
  MediaSource source(retry, input::Element{std::make_shared<const ElementBuilder>(build), "x"}, "x",
                     common::InputKind::Device);
  ASSERT_TRUE(source.start(common::FrameQueue::create(4), nullptr));
  const engine::SourceState gone{Kind::Failed, "device \"X\" is gone"};
  // A second call proves a retry after the first failure. Comparing whole states checks the
  // builder's text as well as the kind.
  EXPECT_TRUE(testing::wait_for([&] { return calls->load() >= 2 && source.status() == gone; }));
  // Dropping it while it waits between attempts returns promptly.
  const auto t0 = std::chrono::steady_clock::now();
  source.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

}  // namespace
}  // namespace qv::sources
