// A file with one video and two audio tracks through a pipeline source: the first video and the
// first audio stream reach the input's queues and the pipeline runs.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "qv/common/queue.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/pipeline.hpp"
#include "support/wait.hpp"

namespace qv::sources {
namespace {
namespace fs = std::filesystem;
using Kind = engine::SourceState::Kind;

fs::path make_clip() {
  const auto path =
      fs::temp_directory_path() / ("qv-wiring-" + std::to_string(::getpid()) + ".mkv");
  const auto text =
      "matroskamux name=m ! filesink location=" + path.string() +
      " videotestsrc num-buffers=100 ! video/x-raw,width=320,height=180,framerate=25/1 ! "
      "x264enc speed-preset=ultrafast ! m. "
      "audiotestsrc num-buffers=200 freq=440 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! m. "
      "audiotestsrc num-buffers=200 freq=880 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! m.";
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(text.c_str(), &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  GstMessage* m = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_TRUE(m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS);
  if (m) gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  return path;
}

TEST(DecoderWiring, FirstVideoAndFirstAudioReachTheQueues) {
  ASSERT_TRUE(gst_init_error());
  const auto clip = make_clip();
  ElementBuilder build = [clip]() -> std::expected<GstElement*, std::string> {
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    g_object_set(src, "location", clip.c_str(), nullptr);
    return GST_ELEMENT(gst_object_ref_sink(src));
  };
  PipelineSettings settings;
  settings.delay = std::chrono::milliseconds(80);
  PipelineSource source(
      "clip", input::Element{std::make_shared<const ElementBuilder>(build), "clip"}, settings);
  EXPECT_EQ(source.status().kind, Kind::Connecting);
  auto frames = common::FrameQueue::create(64);
  auto audio = common::AudioQueue::create(std::chrono::seconds(10));
  ASSERT_TRUE(source.start(frames, audio));
  EXPECT_TRUE(testing::wait_for([&] { return source.frames_pushed() >= 20; }))
      << source.status().error;
  EXPECT_TRUE(testing::wait_for([&] { return audio->queued_frames() > 4800; }));
  source.stop();
  EXPECT_EQ(source.status().kind, Kind::Ended);
  fs::remove(clip);
}

// A source rebuilds its pipeline after every failure: each run's elements must be freed.
TEST(DecoderWiring, EveryElementOfARunIsFreedWhenTheSourceStops) {
  ASSERT_TRUE(gst_init_error());
  auto made = std::make_shared<GWeakRef>();
  g_weak_ref_init(made.get(), nullptr);
  ElementBuilder build = [made]() -> std::expected<GstElement*, std::string> {
    GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(src, "is-live", TRUE, nullptr);
    g_weak_ref_set(made.get(), src);
    return GST_ELEMENT(gst_object_ref_sink(src));
  };
  PipelineSource source("bars",
                        input::Element{std::make_shared<const ElementBuilder>(build), "bars"}, {});
  ASSERT_TRUE(source.start(common::FrameQueue::create(8), nullptr));
  ASSERT_TRUE(testing::wait_for([&] { return source.frames_pushed() >= 5; }))
      << source.status().error;
  std::vector<std::unique_ptr<GWeakRef>> elements;
  std::vector<std::string> names;
  {
    auto* src = static_cast<GstElement*>(g_weak_ref_get(made.get()));
    ASSERT_NE(src, nullptr);
    GstObject* pipeline = gst_object_get_parent(GST_OBJECT(src));
    gst_object_unref(src);
    ASSERT_NE(pipeline, nullptr);
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* e = static_cast<GstElement*>(g_value_get_object(&item));
      elements.push_back(std::make_unique<GWeakRef>());
      g_weak_ref_init(elements.back().get(), e);
      names.push_back(GST_OBJECT_NAME(e));
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(pipeline);
  }
  EXPECT_GE(elements.size(), 4u);
  source.stop();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto* alive = g_weak_ref_get(elements[i].get());
    EXPECT_EQ(alive, nullptr) << names[i] << " outlived its pipeline";
    if (alive) g_object_unref(alive);
    g_weak_ref_clear(elements[i].get());
  }
  g_weak_ref_clear(made.get());
}

TEST(DecoderWiring, ABuilderErrorIsTheStatusAndTheSourceRetries) {
  ASSERT_TRUE(gst_init_error());
  auto calls = std::make_shared<std::atomic<int>>(0);
  ElementBuilder build = [calls]() -> std::expected<GstElement*, std::string> {
    ++*calls;
    return std::unexpected("device \"X\" is gone");
  };
  PipelineSource source("x", input::Element{std::make_shared<const ElementBuilder>(build), "x"},
                        {});
  ASSERT_TRUE(source.start(common::FrameQueue::create(4), nullptr));
  const engine::SourceState gone{Kind::Failed, "device \"X\" is gone"};
  EXPECT_TRUE(testing::wait_for([&] { return calls->load() >= 2 && source.status() == gone; }));
  // Dropping it while it waits between attempts returns promptly.
  const auto t0 = std::chrono::steady_clock::now();
  source.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

}  // namespace
}  // namespace qv::sources
