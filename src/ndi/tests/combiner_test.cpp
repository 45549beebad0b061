// ndisinkcombiner in harnesses: which frame goes out when and with which audio, the timecodes of
// the entries, empty and PTS-less audio, the audio pad's request rules, the latency, the end of
// the video with audio still queued, caps changes, clipping and the refusals while stopped.
// Every case judges what came out (its order and content), not when.

#include <gst/audio/audio.h>
#include <gst/base/gstaggregator.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv/ndi/elements.hpp"
#include "qv/ndi/meta.hpp"
#include "support/element.hpp"
#include "support/gst_log.hpp"

namespace {

using namespace qv::ndi;
using qv::ndi::test::eventually;
using qv::ndi::test::GstLog;

constexpr GstClockTime kFrame = 40'000'000;  // 25/1
constexpr int kSamplesPerFrame = 1920;       // 48 kHz
const char* kVideo = "video/x-raw,format=UYVY,width=8,height=4,framerate=25/1";
const char* kAudio = "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved";

// What one output buffer was: its PTS, its size, and its audio entries' PTS and timecodes.
struct Out {
  GstClockTime pts;
  gsize size;
  std::vector<GstClockTime> audio;
  std::vector<int64_t> timecodes;
  std::string caps;  // the output caps' width when the buffer went out
};

class Combiner : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(plugin_register_static());
    video = gst_harness_new_with_padnames("ndisinkcombiner", "video", "src");
    gst_element_set_base_time(video->element, 0);
    gst_harness_set_src_caps_str(video, kVideo);
  }
  void TearDown() override {
    if (audio) gst_harness_teardown(audio);
    gst_harness_teardown(video);
  }
  void with_audio() {
    audio = gst_harness_new_with_element(video->element, "audio", nullptr);
    gst_harness_set_src_caps_str(audio, kAudio);
  }
  void push_video(GstClockTime pts, GstClockTime duration = kFrame, gsize size = 8 * 4 * 2) {
    GstBuffer* b = gst_buffer_new_allocate(nullptr, size, nullptr);
    GST_BUFFER_PTS(b) = pts;
    GST_BUFFER_DURATION(b) = duration;
    ASSERT_EQ(gst_harness_push(video, b), GST_FLOW_OK);
  }
  void push_audio(GstClockTime pts, int samples = kSamplesPerFrame) {
    GstBuffer* b = gst_buffer_new_allocate(nullptr, gsize(samples) * 8, nullptr);
    GST_BUFFER_PTS(b) = pts;
    gst_harness_push(audio, b);
  }
  // Each pad takes its next buffer only once the one before is used, so each is fed from a
  // thread of its own, as from its own upstream.
  template <class V, class A>
  void feed(V video_part, A audio_part) {
    std::thread sound(audio_part);
    video_part();
    sound.join();
  }
  void end_video() { ASSERT_TRUE(gst_harness_push_event(video, gst_event_new_eos())); }
  void end_audio() { ASSERT_TRUE(gst_harness_push_event(audio, gst_event_new_eos())); }
  Out pull() {
    GstBuffer* b = gst_harness_pull(video);
    Out o{GST_CLOCK_TIME_NONE, 0, {}, {}, {}};
    if (!b) return o;
    o.pts = GST_BUFFER_PTS(b);
    o.size = gst_buffer_get_size(b);
    if (auto* m = ndi_sink_audio_meta_get(b))
      for (const auto& e : *m->buffers) {
        o.audio.push_back(GST_BUFFER_PTS(e.buffer));
        o.timecodes.push_back(e.timecode);
      }
    if (GstCaps* caps = gst_pad_get_current_caps(video->sinkpad)) {
      gint w = 0;
      gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &w);
      o.caps = std::to_string(w);
      gst_caps_unref(caps);
    }
    gst_buffer_unref(b);
    return o;
  }
  // Waits for end of stream at the output, after every buffer.
  bool ended() {
    for (;;) {
      GstEvent* e = gst_harness_pull_event(video);
      if (!e) return false;
      const bool eos = GST_EVENT_TYPE(e) == GST_EVENT_EOS;
      gst_event_unref(e);
      if (eos) return true;
    }
  }
  GstHarness* video = nullptr;
  GstHarness* audio = nullptr;
};

TEST_F(Combiner, VideoAloneGoesOutOneFrameLateWithoutMeta) {
  push_video(0);
  push_video(kFrame);
  push_video(2 * kFrame);
  end_video();
  for (GstClockTime pts : {GstClockTime(0), kFrame, 2 * kFrame}) {
    const auto o = pull();
    EXPECT_EQ(o.pts, pts);
    EXPECT_TRUE(o.audio.empty());
  }
  EXPECT_TRUE(ended());
}

// Audio pushed after both frames still lands on the first: the held frame waited for it.
TEST_F(Combiner, AHeldFrameWaitsForAudioAndTakesWhatEndsByTheNextFrame) {
  struct Case {
    const char* what;
    GstClockTime audio_pts;
    std::vector<GstClockTime> first, second;
  };
  const Case cases[] = {
      {"ends exactly at the next frame", 0, {0}, {}},
      {"ends 1 ns later", 1, {}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    audio = nullptr;
    SetUp();
    with_audio();
    feed(
        [&] {
          push_video(0);
          push_video(kFrame);
          end_video();
        },
        [&] {
          push_audio(c.audio_pts);
          end_audio();
        });
    EXPECT_EQ(pull().audio, c.first);
    EXPECT_EQ(pull().audio, c.second);
    EXPECT_TRUE(ended());
  }
}

TEST_F(Combiner, TimecodesOfTheEntries) {
  with_audio();
  GstLog log("ndisinkcombiner", GST_LEVEL_ERROR);
  feed(
      [&] {
        push_video(GST_SECOND);
        push_video(GST_SECOND + kFrame);
        end_video();
      },
      [&] {
        push_audio(GST_SECOND);
        push_audio(GST_CLOCK_TIME_NONE, 10);
        end_audio();
      });
  const auto o = pull();
  // Base time 0 and audio at 1 s; a PTS-less buffer lets the runtime make the timecode.
  EXPECT_EQ(o.timecodes, (std::vector<int64_t>{10'000'000, INT64_MAX}));
  EXPECT_EQ(log.count("Only buffers with PTS supported"), 1);
}

TEST_F(Combiner, EmptyAudioBuffersAreDropped) {
  with_audio();
  feed(
      [&] {
        push_video(0);
        push_video(kFrame);
        end_video();
      },
      [&] {
        push_audio(0, 0);
        push_audio(0, 960);
        end_audio();
      });
  const auto o = pull();
  EXPECT_EQ(o.audio, std::vector<GstClockTime>{0});
}

TEST_F(Combiner, OneAudioPadAtATime) {
  GstLog log("ndisinkcombiner", GST_LEVEL_DEBUG);
  GstPad* first = gst_element_request_pad_simple(video->element, "audio");
  ASSERT_TRUE(first);
  EXPECT_STREQ(GST_PAD_NAME(first), "audio");
  EXPECT_EQ(gst_element_request_pad_simple(video->element, "audio"), nullptr);
  EXPECT_EQ(log.count("Audio pad already requested"), 1);
  gst_element_release_request_pad(video->element, first);
  gst_object_unref(first);
  GstPad* again = gst_element_request_pad_simple(video->element, "audio");
  ASSERT_TRUE(again);
  EXPECT_STREQ(GST_PAD_NAME(again), "audio");
  gst_element_release_request_pad(video->element, again);
  gst_object_unref(again);
}

TEST_F(Combiner, LatencyIsTwoFramePeriods) {
  struct Case {
    const char* caps;
    GstClockTime latency;
  };
  const Case cases[] = {
      {"video/x-raw,format=UYVY,width=8,height=4,framerate=25/1", 80'000'000},
      {"video/x-raw,format=UYVY,width=8,height=4,framerate=50/1", 40'000'000},
      {"video/x-raw,format=UYVY,width=8,height=4,framerate=30000/1001", 66'733'333},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caps);
    gst_harness_set_src_caps_str(video, c.caps);
    push_video(0);  // the caps are handled before it
    EXPECT_TRUE(eventually([&] { return gst_harness_query_latency(video) == c.latency; }))
        << gst_harness_query_latency(video);
  }
}

TEST_F(Combiner, AtTheEndOfTheVideoQueuedAudioGoesOutOneBufferEach) {
  with_audio();
  feed(
      [&] {
        push_video(0);
        push_video(kFrame);
        end_video();
      },
      [&] {
        for (int i = 0; i < 4; ++i) push_audio(GstClockTime(i) * kFrame);
        end_audio();
      });
  auto o = pull();
  EXPECT_EQ(o.pts, 0u);
  EXPECT_EQ(o.audio, std::vector<GstClockTime>{0});
  // The held frame with the first queued buffer, then one empty buffer per remaining one.
  o = pull();
  EXPECT_EQ(o.pts, kFrame);
  EXPECT_EQ(o.audio, std::vector<GstClockTime>{kFrame});
  for (GstClockTime pts : {2 * kFrame, 3 * kFrame}) {
    o = pull();
    EXPECT_EQ(o.pts, pts);
    EXPECT_EQ(o.size, 0u);
    EXPECT_EQ(o.audio, std::vector<GstClockTime>{pts});
  }
  EXPECT_TRUE(ended());
}

// What passes the output pad, in order: "caps <width>", "segment <base>" and "buffer <pts>".
struct OutputLog {
  std::mutex m;
  std::vector<std::string> seen;
  GstPad* src;
  gulong probe;
  explicit OutputLog(GstElement* element)
      : src(gst_element_get_static_pad(element, "src")),
        probe(gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM, on_data, this, nullptr)) {}
  ~OutputLog() {
    gst_pad_remove_probe(src, probe);
    gst_object_unref(src);
  }
  OutputLog(const OutputLog&) = delete;
  OutputLog& operator=(const OutputLog&) = delete;
  static GstPadProbeReturn on_data(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<OutputLog*>(data);
    std::lock_guard lock(self->m);
    if (GST_IS_BUFFER(GST_PAD_PROBE_INFO_DATA(info))) {
      self->seen.push_back("buffer " +
                           std::to_string(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info))));
    } else if (auto* e = GST_PAD_PROBE_INFO_EVENT(info); e && GST_IS_EVENT(e)) {
      if (GST_EVENT_TYPE(e) == GST_EVENT_CAPS) {
        GstCaps* caps;
        gst_event_parse_caps(e, &caps);
        gint w = 0;
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &w);
        self->seen.push_back("caps " + std::to_string(w));
      } else if (GST_EVENT_TYPE(e) == GST_EVENT_SEGMENT) {
        const GstSegment* segment;
        gst_event_parse_segment(e, &segment);
        self->seen.push_back("segment " + std::to_string(segment->base));
      }
    }
    return GST_PAD_PROBE_OK;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(m);
    return seen;
  }
};

// A change that arrives while a frame is held waits for the frame that followed it.
TEST_F(Combiner, CapsAndSegmentsApplyFromTheFrameThatFollowedThem) {
  // A harness of its own, watched before its first caps: the element's thread sends them on
  // at once.
  gst_harness_teardown(video);
  video = gst_harness_new_with_padnames("ndisinkcombiner", "video", "src");
  gst_element_set_base_time(video->element, 0);
  OutputLog log(video->element);
  gst_harness_set_src_caps_str(video, kVideo);
  push_video(0);
  push_video(kFrame);
  gst_harness_set_src_caps_str(video, "video/x-raw,format=UYVY,width=16,height=4,framerate=25/1");
  GstSegment later;
  gst_segment_init(&later, GST_FORMAT_TIME);
  later.base = GST_SECOND;
  ASSERT_TRUE(gst_harness_push_event(video, gst_event_new_segment(&later)));
  push_video(2 * kFrame, kFrame, 16 * 4 * 2);
  end_video();
  for (int i = 0; i < 3; ++i) pull();
  // Past the end of stream nothing more reaches the log, which goes before the element.
  EXPECT_TRUE(ended());
  const auto seen = log.take();
  EXPECT_EQ(seen, (std::vector<std::string>{"caps 8", "segment 0", "buffer 0", "buffer 40000000",
                                            "caps 16", "segment 1000000000", "buffer 80000000"}));
}

TEST_F(Combiner, ClippingToTheSegment) {
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  segment.start = GST_SECOND;
  segment.time = GST_SECOND;
  ASSERT_TRUE(gst_harness_push_event(video, gst_event_new_segment(&segment)));
  push_video(GST_SECOND - 20'000'000);  // starts before, ends inside
  push_video(GST_SECOND / 2);           // entirely outside: dropped
  push_video(GST_SECOND + kFrame);
  end_video();
  GstBuffer* first = gst_harness_pull(video);
  ASSERT_TRUE(first);
  EXPECT_EQ(GST_BUFFER_PTS(first), GST_SECOND);
  EXPECT_EQ(GST_BUFFER_DURATION(first), 20'000'000u);
  gst_buffer_unref(first);
  EXPECT_EQ(pull().pts, GST_SECOND + kFrame);
  EXPECT_TRUE(ended());
}

// A picture that cannot be placed in running time is dropped with one warning, and the frames
// around it go out as usual.
TEST_F(Combiner, APictureWithoutPtsIsDroppedWithAWarning) {
  GstLog log("ndisinkcombiner", GST_LEVEL_WARNING);
  push_video(0);
  push_video(GST_CLOCK_TIME_NONE);
  push_video(kFrame);
  end_video();
  EXPECT_EQ(pull().pts, 0u);
  EXPECT_EQ(pull().pts, kFrame);
  EXPECT_TRUE(ended());
  EXPECT_EQ(log.count("without running time"), 1);
  EXPECT_EQ(log.count("Only buffers with PTS supported"), 1);
}

TEST(CombinerStarted, ABufferBeforeItsPadsCapsIsDropped) {
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(plugin_register_static());
  GstElement* e = gst_element_factory_make("ndisinkcombiner", nullptr);
  ASSERT_NE(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  GstLog log("ndisinkcombiner", GST_LEVEL_WARNING);
  GstPad* video = gst_element_get_static_pad(e, "video");
  GstPad* audio = gst_element_request_pad_simple(e, "audio");
  auto* klass = GST_AGGREGATOR_GET_CLASS(e);
  for (GstPad* pad : {video, audio}) {
    GST_OBJECT_LOCK(pad);
    gst_segment_init(&GST_AGGREGATOR_PAD(pad)->segment, GST_FORMAT_TIME);
    GST_OBJECT_UNLOCK(pad);
    GstBuffer* b = gst_buffer_new_allocate(nullptr, 64, nullptr);
    GST_BUFFER_PTS(b) = 0;
    EXPECT_EQ(klass->clip(GST_AGGREGATOR(e), GST_AGGREGATOR_PAD(pad), b), nullptr)
        << GST_PAD_NAME(pad);
  }
  EXPECT_EQ(log.count("before caps"), 2);
  gst_element_release_request_pad(e, audio);
  gst_object_unref(audio);
  gst_object_unref(video);
  gst_element_set_state(e, GST_STATE_NULL);
  gst_object_unref(e);
}

TEST(CombinerStopped, CapsBeforeStartAreRefused) {
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(plugin_register_static());
  GstElement* e = gst_element_factory_make("ndisinkcombiner", nullptr);
  ASSERT_TRUE(e);
  GstPad* pad = gst_element_get_static_pad(e, "video");
  auto* klass = GST_AGGREGATOR_GET_CLASS(e);
  GstCaps* caps = gst_caps_from_string(kVideo);
  EXPECT_FALSE(
      klass->sink_event(GST_AGGREGATOR(e), GST_AGGREGATOR_PAD(pad), gst_event_new_caps(caps)));
  gst_caps_unref(caps);
  gst_object_unref(pad);
  gst_object_unref(e);
}

}  // namespace
