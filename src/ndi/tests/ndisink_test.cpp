// ndisink against the stand-in runtime, seen by a receiver of this process: the sender's name
// and its changes, the frame records it sends, the audio a meta carries ahead of its frame, the
// switch to audio mode, the refusals and the missing runtime.

#include <gst/audio/audio.h>
#include <gst/base/gstbasesink.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/ndi/elements.hpp"
#include "qv/ndi/meta.hpp"
#include "qv/ndi/runtime.hpp"
#include "qv/test_support/files.hpp"
#include "support/element.hpp"
#include "support/gst_log.hpp"
#include "support/standin.hpp"

namespace {

using namespace qv::ndi;
namespace standin = qv::ndi::test::standin;
using qv::ndi::test::BusWatch;
using qv::ndi::test::eventually;
using qv::ndi::test::GstLog;

const char* kUyvy1080 = "video/x-raw,format=UYVY,width=1920,height=1080,framerate=25/1";
const char* kStereo = "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved";

class NdiSinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(standin::load(), "");
    ASSERT_TRUE(plugin_register_static());
  }
  // A harness around a new ndisink named `name` (none: the default).
  GstHarness* harness(const char* name) {
    // The name has to be set before the harness is made: the harness brings an element with a sink
    // pad to PLAYING at once, and a sender keeps the name it was started with.
    GstElement* sink = gst_element_factory_make("ndisink", nullptr);
    if (name) g_object_set(sink, "ndi-name", name, nullptr);
    GstHarness* h = gst_harness_new_with_element(sink, "sink", nullptr);
    // The harness holds a reference of its own, so the one from the factory is dropped here and
    // the teardown frees the element.
    gst_object_unref(sink);
    return h;
  }
  static std::optional<RecvInstance> receiver(const std::string& name) {
    return RecvInstance::create("sink test", name, std::nullopt, 100, 1, true);
  }
  // The kinds of the next `n` frames a receiver gets ("video", "audio", "metadata").
  static std::vector<std::string> kinds(const RecvInstance& r, int n) {
    std::vector<std::string> out;
    // Bounded at 100 captures, so missing frames give a short list and a failed comparison instead
    // of a hang. A capture that yields none of the three kinds uses up a try and adds nothing.
    for (int i = 0; i < 100 && int(out.size()) < n; ++i) {
      auto c = r.capture(50);
      if (std::holds_alternative<VideoFrame>(c)) out.push_back("video");
      if (std::holds_alternative<AudioFrame>(c)) out.push_back("audio");
      if (std::holds_alternative<MetadataFrame>(c)) out.push_back("metadata");
    }
    return out;
  }
  static GstBuffer* audio_buffer(std::size_t samples, GstClockTime pts) {
    // Eight bytes per sample: two channels of 4-byte floats. The 960 samples used below make 7680
    // bytes, which is 20 ms at 48000 Hz.
    GstBuffer* b = gst_buffer_new_allocate(nullptr, samples * 8, nullptr);
    gst_buffer_memset(b, 0, 0, samples * 8);
    GST_BUFFER_PTS(b) = pts;
    return b;
  }
  static GstAudioInfo audio_info(GstAudioFormat format) {
    GstAudioInfo info;
    gst_audio_info_set_format(&info, format, 48000, 2, nullptr);
    return info;
  }
};

TEST_F(NdiSinkTest, DefaultNameAndTheSentPictureRecord) {
  GstElement* probe = gst_element_factory_make("ndisink", nullptr);
  g_object_set(probe, "ndi-name", "something", nullptr);
  // Setting NULL after a real name must bring the default back, not leave the property unset.
  g_object_set(probe, "ndi-name", nullptr, nullptr);
  gchar* name = nullptr;
  g_object_get(probe, "ndi-name", &name, nullptr);
  EXPECT_STREQ(name, "GStreamer NewTek NDI Sink 0.15.4-RELEASE");
  g_free(name);
  gst_object_unref(probe);

  GstHarness* h = harness(nullptr);
  gst_harness_set_src_caps_str(h, kUyvy1080);
  auto r = receiver("GStreamer NewTek NDI Sink 0.15.4-RELEASE");
  ASSERT_TRUE(r) << "the default sender is not on the network";
  GstBuffer* b = gst_buffer_new_allocate(nullptr, 1920 * 1080 * 2, nullptr);
  gst_buffer_memset(b, 0, 0x80, 1920 * 1080 * 2);
  GST_BUFFER_PTS(b) = 0;
  ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
  Captured c;
  // The receiver can return something other than video before the picture arrives, so capturing is
  // repeated. The last capture stays in `c`, which owns the record that `v` refers to below.
  ASSERT_TRUE(eventually([&] {
    c = r->capture(20);
    return std::holds_alternative<VideoFrame>(c);
  }));
  const auto& v = std::get<VideoFrame>(c).record();
  EXPECT_EQ(v.FourCC, code::UYVY);
  EXPECT_EQ(v.xres, 1920);
  EXPECT_EQ(v.yres, 1080);
  EXPECT_EQ(v.frame_rate_N, 25);
  EXPECT_EQ(v.frame_rate_D, 1);
  EXPECT_FLOAT_EQ(v.picture_aspect_ratio, 16.0f / 9.0f);
  // UYVY takes two bytes per pixel, so a line is 1920 * 2 = 3840 bytes.
  EXPECT_EQ(v.line_stride_or_data_size_in_bytes, 3840);
  EXPECT_EQ(v.frame_format_type, kFormatProgressive);
  gst_harness_teardown(h);
}

TEST_F(NdiSinkTest, ANameChangeAppliesAtTheNextStart) {
  GstElement* sink = gst_element_factory_make("ndisink", nullptr);
  g_object_set(sink, "ndi-name", "SINK OLD", nullptr);
  // A sink without data may answer that the change is still under way, so the state checks rule
  // out failure and do not ask for success.
  ASSERT_NE(gst_element_set_state(sink, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  EXPECT_TRUE(receiver("SINK OLD"));
  g_object_set(sink, "ndi-name", "SINK NEW", nullptr);
  // The running sender keeps its name.
  EXPECT_TRUE(receiver("SINK OLD"));
  EXPECT_FALSE(receiver("SINK NEW"));
  // Going down to READY stops the sink and ends the old sender; the next step up to PAUSED starts
  // it again and reads the new name. PLAYING is not needed for that.
  ASSERT_NE(gst_element_set_state(sink, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
  ASSERT_NE(gst_element_set_state(sink, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  EXPECT_TRUE(receiver("SINK NEW"));
  EXPECT_FALSE(receiver("SINK OLD"));
  gst_element_set_state(sink, GST_STATE_NULL);
  gst_object_unref(sink);
}

TEST_F(NdiSinkTest, FormatsOutsideTheListAreRefusedAtNegotiation) {
  GstElement* sink = gst_element_factory_make("ndisink", nullptr);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  struct Case {
    const char* caps;
    bool accepted;
  };
  const Case cases[] = {
      {"video/x-raw,format=NV21,width=64,height=64,framerate=25/1", false},
      {"video/x-raw,format=YUY2,width=64,height=64,framerate=25/1", false},
      {"video/x-raw,format=UYVY,width=64,height=64,framerate=25/1", true},
      {"video/x-raw,format=BGRx,width=64,height=64,framerate=0/1", true},
      {"audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved", false},
      {kStereo, true},
  };
  for (const auto& c : cases) {
    GstCaps* caps = gst_caps_from_string(c.caps);
    // The sink is still in the NULL state, so the answer has to come without a running sender. A
    // framerate of 0/1, which means a variable rate, is accepted too.
    EXPECT_EQ(bool(gst_pad_query_accept_caps(pad, caps)), c.accepted) << c.caps;
    gst_caps_unref(caps);
  }
  gst_object_unref(pad);
  gst_object_unref(sink);
}

TEST_F(NdiSinkTest, MetaAudioGoesOutAheadOfItsFrame) {
  GstHarness* h = harness("SINK META");
  gst_harness_set_src_caps_str(h, "video/x-raw,format=UYVY,width=64,height=36,framerate=25/1");
  auto r = receiver("SINK META");
  ASSERT_TRUE(r);
  const long videos = standin::count("NDIlib_send_send_video_v2");

  GstBuffer* b = gst_buffer_new_allocate(nullptr, 64 * 36 * 2, nullptr);
  GST_BUFFER_PTS(b) = 0;
  // The second entry starts 20 ms after the first, exactly where its 960 samples end. Both must
  // reach the receiver before the picture, in list order.
  ndi_sink_audio_meta_add(
      b, {{audio_buffer(960, 0), audio_info(GST_AUDIO_FORMAT_F32LE), 11},
          {audio_buffer(960, 20'000'000), audio_info(GST_AUDIO_FORMAT_F32LE), 22}});
  ASSERT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
  EXPECT_EQ(kinds(*r, 3), (std::vector<std::string>{"audio", "audio", "video"}));

  // An empty buffer only carries its audio.
  GstBuffer* empty = gst_buffer_new();
  GST_BUFFER_PTS(empty) = 40'000'000;
  ndi_sink_audio_meta_add(
      empty, {{audio_buffer(960, 40'000'000), audio_info(GST_AUDIO_FORMAT_F32LE), 33}});
  ASSERT_EQ(gst_harness_push(h, empty), GST_FLOW_OK);
  EXPECT_EQ(kinds(*r, 1), std::vector<std::string>{"audio"});
  // The one extra video call belongs to the first buffer; the empty one added none.
  EXPECT_EQ(standin::count("NDIlib_send_send_video_v2"), videos + 1);
  gst_harness_teardown(h);
}

TEST_F(NdiSinkTest, AnUnsupportedMetaEntryStopsTheFrame) {
  GstHarness* h = harness("SINK BAD AUDIO");
  gst_harness_set_src_caps_str(h, "video/x-raw,format=UYVY,width=64,height=36,framerate=25/1");
  GstLog log("ndisink", GST_LEVEL_ERROR);
  const long videos = standin::count("NDIlib_send_send_video_v2");
  const long audios = standin::count("NDIlib_send_send_audio_v3");
  GstBuffer* b = gst_buffer_new_allocate(nullptr, 64 * 36 * 2, nullptr);
  GST_BUFFER_PTS(b) = 0;
  // Entries are sent one after another and not checked as a whole beforehand, so the good first
  // entry is already out when the S16LE one is refused.
  ndi_sink_audio_meta_add(b, {{audio_buffer(960, 0), audio_info(GST_AUDIO_FORMAT_F32LE), 1},
                              {audio_buffer(960, 0), audio_info(GST_AUDIO_FORMAT_S16LE), 2}});
  EXPECT_EQ(gst_harness_push(h, b), GST_FLOW_NOT_NEGOTIATED);
  EXPECT_EQ(log.count("Unsupported audio frame"), 1);
  // The entry before it went out; the frame did not.
  EXPECT_EQ(standin::count("NDIlib_send_send_audio_v3"), audios + 1);
  EXPECT_EQ(standin::count("NDIlib_send_send_video_v2"), videos);
  gst_harness_teardown(h);
}

TEST_F(NdiSinkTest, AudioCapsAfterVideoCapsSwitchToAudioMode) {
  GstHarness* h = harness("SINK MODES");
  gst_harness_set_src_caps_str(h, "video/x-raw,format=UYVY,width=64,height=36,framerate=25/1");
  gst_harness_set_src_caps_str(h, kStereo);
  const long videos = standin::count("NDIlib_send_send_video_v2");
  const long audios = standin::count("NDIlib_send_send_audio_v3");
  GstBuffer* b = audio_buffer(960, 0);
  // A meta on an audio-mode buffer is not read: one audio frame, the buffer itself.
  ndi_sink_audio_meta_add(b, {{audio_buffer(960, 0), audio_info(GST_AUDIO_FORMAT_F32LE), 1},
                              {audio_buffer(960, 0), audio_info(GST_AUDIO_FORMAT_F32LE), 2}});
  EXPECT_EQ(gst_harness_push(h, b), GST_FLOW_OK);
  // The numbers tell the cases apart: reading the meta as well would give three audio calls, and
  // reading it in place of the buffer would give two.
  EXPECT_EQ(standin::count("NDIlib_send_send_audio_v3"), audios + 1);
  EXPECT_EQ(standin::count("NDIlib_send_send_video_v2"), videos);
  gst_harness_teardown(h);
}

TEST_F(NdiSinkTest, RefusalsBeforeCapsAndBeforeStart) {
  GstElement* sink = gst_element_factory_make("ndisink", nullptr);
  g_object_set(sink, "ndi-name", "SINK EARLY", nullptr);
  GstLog log("ndisink", GST_LEVEL_ERROR);
  // The class functions are called directly because GstBaseSink would not pass caps or buffers on
  // in these states, and the element's own refusals would stay untested.
  auto* klass = GST_BASE_SINK_GET_CLASS(sink);
  GstCaps* caps = gst_caps_from_string(kUyvy1080);
  EXPECT_FALSE(klass->set_caps(GST_BASE_SINK(sink), caps));
  EXPECT_EQ(log.count("Sink not started yet"), 1);
  ASSERT_NE(gst_element_set_state(sink, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  GstBuffer* b = gst_buffer_new_allocate(nullptr, 16, nullptr);
  // Started now, but the caps were refused earlier, so the sink has no format to send the buffer
  // with.
  EXPECT_EQ(klass->render(GST_BASE_SINK(sink), b), GST_FLOW_ERROR);
  // Render only borrows its buffer, unlike a push through the harness, so the test still has to
  // free it.
  gst_buffer_unref(b);
  gst_caps_unref(caps);
  gst_element_set_state(sink, GST_STATE_NULL);
  gst_object_unref(sink);
}

TEST_F(NdiSinkTest, TimecodeRule) {
  GstSegment time, bytes;
  gst_segment_init(&time, GST_FORMAT_TIME);
  gst_segment_init(&bytes, GST_FORMAT_BYTES);
  GstSegment later;
  gst_segment_init(&later, GST_FORMAT_TIME);
  later.start = 2 * GST_SECOND;
  // The value for "no timecode", expected wherever no usable time can be worked out.
  constexpr int64_t none = INT64_MAX;
  struct Case {
    const GstSegment* segment;
    GstClockTime pts, base;
    int64_t want;
  };
  // A timecode is the running time plus the base time, in units of 100 ns: (1,000,000,000 + 500) /
  // 100 = 10,000,005. In the last row the sum lands exactly on GST_CLOCK_TIME_NONE, which must
  // count as no time and not as a huge timecode.
  const Case cases[] = {
      {&time, GST_SECOND, 0, 10'000'000},
      {&time, GST_SECOND, 500, 10'000'005},
      {&time, GST_CLOCK_TIME_NONE, 0, none},
      {&time, GST_SECOND, GST_CLOCK_TIME_NONE, none},
      {&bytes, GST_SECOND, 0, none},
      {&later, GST_SECOND, 0, none},  // before the segment: no running time
      {&time, GST_CLOCK_TIME_NONE - 1, 1, none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ndi_timecode(c.segment, c.pts, c.base), c.want) << c.pts << " " << c.base;
}

TEST(NdiSinkWithoutRuntime, ReadyFailsWithTheLoadError) {
  // An empty directory as the runtime's location makes the load fail even on a machine that has a
  // runtime installed there. It is set before the first state change, which is what triggers the
  // load.
  qv::test_support::TempDir empty{"ndi-none"};
  ::setenv("NDI_RUNTIME_DIR_V6", empty.path().c_str(), 1);
  ::unsetenv("NDI_RUNTIME_DIR_V5");
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(plugin_register_static());
  GstElement* e = gst_element_factory_make("ndisink", nullptr);
  // The watch is in place before the state change, as the error is posted while that call runs.
  BusWatch bus(e);
  EXPECT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
  const auto errors = bus.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].domain, GST_LIBRARY_ERROR);
  EXPECT_EQ(errors[0].code, GST_LIBRARY_ERROR_INIT);
  EXPECT_EQ(errors[0].text, "Failed loading NDI SDK");
  gst_element_set_state(e, GST_STATE_NULL);
  gst_object_unref(e);
}

}  // namespace
