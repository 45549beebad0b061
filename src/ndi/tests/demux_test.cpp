// ndisrcdemux fed with frames received from a stand-in sender of this process: its pads and
// their events, formats and caps changes, refusals, zero copy against copy, the two audio
// layouts, captions, the reference timestamps and the reset on READY.

#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "qv/ndi/captions.hpp"
#include "qv/ndi/elements.hpp"
#include "qv/ndi/meta.hpp"
#include "support/element.hpp"
#include "support/gst_log.hpp"
#include "support/standin.hpp"

namespace {

using namespace qv::ndi;
namespace standin = qv::ndi::test::standin;
using qv::ndi::test::BusWatch;
using qv::ndi::test::GstLog;
using qv::ndi::test::Sender;

// What one source pad of the demuxer has sent. Each entry in buffers carries a reference taken by
// the pad probe and released in TearDown, while pad is borrowed and stays valid only as long as
// the demuxer keeps that pad.
struct Output {
  GstPad* pad = nullptr;
  std::vector<std::string> sequence;  // "caps <caps>" and "buffer" as they passed
  std::vector<GstBuffer*> buffers;
};

// Runs the element without a pipeline. A frame goes from sender to recv, is attached to an empty
// buffer as meta, and is pushed through src into the demuxer; probes on the new source pads record
// what comes out. Pushing is synchronous, so the record is complete when a push helper returns.
class Demux : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(standin::load(), "");
    ASSERT_TRUE(plugin_register_static());
  }
  void SetUp() override {
    sender.emplace("DEMUX TEST");
    recv = RecvInstance::create("demux test", sender->name(), std::nullopt, 100, 1, true);
    ASSERT_TRUE(recv);
    // The factory returns a floating reference; sinking it makes the fixture the owner, which
    // TearDown balances with an unref.
    demux = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("ndisrcdemux", "demux")));
    bus.emplace(demux);
    g_signal_connect(
        demux, "pad-added",
        G_CALLBACK(+[](GstElement*, GstPad* pad, Demux* self) { self->pad_added(pad); }), this);
    g_signal_connect(demux, "no-more-pads", G_CALLBACK(+[](GstElement*, Demux* self) {
                       // Goes into the same list as the pad names, so a test can check that the
                       // signal comes after the pads and not merely that it was emitted.
                       std::lock_guard lock(self->mutex);
                       self->added.push_back("no-more-pads");
                     }),
                     this);
    src = gst_pad_new("src", GST_PAD_SRC);
    GstPad* sink = gst_element_get_static_pad(demux, "sink");
    ASSERT_EQ(gst_pad_link(src, sink), GST_PAD_LINK_OK);
    gst_object_unref(sink);
    // An inactive pad refuses events and buffers. Both src and, through the state change, the
    // demuxer's sink pad have to be active before start_stream pushes anything.
    gst_pad_set_active(src, TRUE);
    gst_element_set_state(demux, GST_STATE_PLAYING);
    start_stream(true);
  }
  void TearDown() override {
    // Stopping the demuxer comes first, so nothing more reaches the sinks or the record while they
    // are released. The recorded buffers can wrap received frames without a copy, so they are
    // dropped while recv still exists.
    gst_element_set_state(demux, GST_STATE_NULL);
    for (auto* s : sinks) {
      gst_element_set_state(s, GST_STATE_NULL);
      gst_object_unref(s);
    }
    for (auto& [name, out] : outputs)
      for (auto* b : out.buffers) gst_buffer_unref(b);
    bus.reset();
    gst_object_unref(src);
    gst_object_unref(demux);
  }

  // Sends the sticky events in the order GStreamer requires: stream-start, caps, segment, all
  // before the first buffer. The fixed group id 77 lets a test recognise it again on the source
  // pads.
  void start_stream(bool with_group) {
    GstEvent* start = gst_event_new_stream_start("upstream");
    if (with_group) gst_event_set_group_id(start, 77);
    gst_pad_push_event(src, start);
    GstCaps* caps = gst_caps_new_empty_simple("application/x-ndi");
    gst_pad_push_event(src, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(src, gst_event_new_segment(&segment));
  }

  // Runs inside the demuxer's pad-added signal, during the push that caused it. The sink has to be
  // linked and running before this returns, or the first buffer would find no peer to take it.
  void pad_added(GstPad* pad) {
    gchar* name = gst_pad_get_name(pad);
    const std::string n = name;
    g_free(name);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // No clock drives these elements and no pipeline manages their state, so the sink must neither
    // wait for a buffer's time nor wait for preroll.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    GstElement* first = sink;
    // The filter makes the downstream caps query answer with interleaved audio alone, which forces
    // the demuxer's choice of layout. The flag must be set before the audio pad appears.
    if (n == "audio" && audio_interleaved_only) {
      GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
      GstCaps* caps = gst_caps_from_string("audio/x-raw,layout=interleaved");
      g_object_set(filter, "caps", caps, nullptr);
      gst_caps_unref(caps);
      // Not in a bin: link by pads and run both on their own.
      GstPad* out = gst_element_get_static_pad(filter, "src");
      GstPad* in = gst_element_get_static_pad(sink, "sink");
      gst_pad_link(out, in);
      gst_object_unref(out);
      gst_object_unref(in);
      gst_element_set_state(filter, GST_STATE_PLAYING);
      sinks.push_back(GST_ELEMENT(gst_object_ref_sink(filter)));
      first = filter;
    }
    gst_element_set_state(sink, GST_STATE_PLAYING);
    sinks.push_back(GST_ELEMENT(gst_object_ref_sink(sink)));
    GstPad* in = gst_element_get_static_pad(first, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
    // Taken only after linking and state changes are done. The probe below locks the same
    // non-recursive mutex, so holding it across calls that could send data through the pad would
    // risk a deadlock.
    std::lock_guard lock(mutex);
    added.push_back(n);
    outputs[n].pad = pad;
    // Installed before the demuxer resumes, so the caps that precede the first buffer are recorded
    // too. Of the events only caps are kept, which leaves the sequence as a plain order of caps
    // and buffers.
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [](GstPad* p, GstPadProbeInfo* info, gpointer data) {
          auto* self = static_cast<Demux*>(data);
          gchar* pn = gst_pad_get_name(p);
          std::lock_guard lock(self->mutex);
          auto& out = self->outputs[pn];
          g_free(pn);
          if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            out.sequence.push_back("buffer");
            // The extra reference keeps the buffer alive after fakesink lets go of it, so tests
            // can map it and read its metas later.
            out.buffers.push_back(gst_buffer_ref(GST_PAD_PROBE_INFO_BUFFER(info)));
          } else if (auto* e = GST_PAD_PROBE_INFO_EVENT(info);
                     e && GST_EVENT_TYPE(e) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(e, &caps);
            gchar* s = gst_caps_to_string(caps);
            out.sequence.push_back(std::string("caps ") + s);
            g_free(s);
          }
          return GST_PAD_PROBE_OK;
        },
        this, nullptr);
  }

  // Sends, receives and pushes one frame on.
  GstFlowReturn push(const std::function<void()>& send, GstClockTime pts = 0) {
    // The frame is sent once and then waited for with up to 100 captures. Results that hold no
    // video, audio or metadata frame are skipped, so other events from the receiver do not end the
    // wait.
    send();
    for (int i = 0; i < 100; ++i) {
      auto c = recv->capture(100);
      std::optional<QueuedFrame> item;
      const ReceiveTimes times{0, 0};
      if (auto* v = std::get_if<VideoFrame>(&c))
        item.emplace(QueuedVideo{std::move(*v), false, times});
      if (auto* a = std::get_if<AudioFrame>(&c))
        item.emplace(QueuedAudio{std::move(*a), false, times});
      if (auto* m = std::get_if<MetadataFrame>(&c))
        item.emplace(QueuedMetadata{std::move(*m), times});
      if (!item) continue;
      // This buffer has no memory of its own. It supplies the time, duration and flags, while the
      // frame travels in the meta, into which it is moved.
      GstBuffer* b = gst_buffer_new();
      GST_BUFFER_PTS(b) = pts;
      GST_BUFFER_DURATION(b) = 40 * GST_MSECOND;
      GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
      ndi_src_meta_add(b, std::move(*item));
      // Hands back what the demuxer's chain function returned, so a test sees refusals directly as
      // a flow value.
      return gst_pad_push(src, b);
    }
    ADD_FAILURE() << "nothing arrived";
    return GST_FLOW_ERROR;
  }
  GstFlowReturn push_video(NDIlib_video_frame_v2_t v, GstClockTime pts = 0) {
    // Twice stride times height is room enough for all the formats used here: I420 at 64x16 needs
    // 64 * 16 * 3 / 2 = 1536 bytes and gets 2048. A negative stride counts as zero, so the size
    // cannot wrap around.
    const std::size_t size =
        std::size_t(std::max(v.line_stride_or_data_size_in_bytes, 0)) * std::size_t(v.yres) * 2;
    std::vector<uint8_t> pixels(size);
    // Byte i holds i * 7 modulo 256, so a test can compute from an offset alone which source byte
    // must appear there. The vector lives until push returns, which is after the frame was
    // received.
    for (std::size_t i = 0; i < size; ++i) pixels[i] = uint8_t(i * 7);
    v.p_data = pixels.data();
    return push([&] { sender->video(v); }, pts);
  }
  // The stride is in bytes and the samples are 4-byte floats, so plane c starts at float c *
  // stride / 4. Sample i of channel c is c * 1000 + i, which makes swapped channels or shifted
  // samples visible: 2005 is channel 2, sample 5. The minimum keeps writes inside a plane that is
  // shorter than its samples.
  GstFlowReturn push_audio(int channels, int samples, int stride) {
    std::vector<float> data(std::size_t(channels) * std::size_t(stride) / 4);
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < std::min(samples, stride / 4); ++i)
        data[std::size_t(c * stride / 4 + i)] = float(c * 1000 + i);
    NDIlib_audio_frame_v3_t a{};
    a.sample_rate = 48000, a.no_channels = channels, a.no_samples = samples, a.FourCC = code::FLTp;
    a.p_data = reinterpret_cast<uint8_t*>(data.data());
    a.channel_stride_or_data_size_in_bytes = stride;
    a.timecode = 123;
    return push([&] { sender->audio(a); });
  }

  std::vector<std::string> added_pads() {
    std::lock_guard lock(mutex);
    return added;
  }
  // Returns a copy made under the lock; the buffer pointers in it are borrowed from the fixture.
  // An unknown name gives an empty record with a null pad, so calling back() on its buffers needs
  // a delivered buffer first.
  Output output(const std::string& name) {
    std::lock_guard lock(mutex);
    return outputs[name];
  }
  // Searches from the end, so it gives the caps in force for the latest buffer, without the five
  // characters of the "caps " prefix. The result is empty if the pad has announced none.
  std::string caps_of(const std::string& pad) {
    auto seq = output(pad).sequence;
    for (auto it = seq.rbegin(); it != seq.rend(); ++it)
      if (it->starts_with("caps ")) return it->substr(5);
    return "";
  }

  // A stride of 0 selects two bytes per pixel, which fits UYVY; planar and four-byte formats have
  // to pass their own, such as 64 for BGRA at a width of 16.
  static NDIlib_video_frame_v2_t video(int w, int h, uint32_t fourcc = code::UYVY, int stride = 0) {
    NDIlib_video_frame_v2_t v{};
    v.xres = w, v.yres = h, v.FourCC = fourcc, v.frame_rate_N = 25, v.frame_rate_D = 1;
    v.picture_aspect_ratio = 16.0f / 9.0f;
    v.frame_format_type = kFormatProgressive;
    v.line_stride_or_data_size_in_bytes = stride ? stride : w * 2;
    v.timecode = 4000;
    return v;
  }

  // Declared before recv, so it is destroyed after it and the receiver never outlives its source
  // at the end of a test.
  std::optional<Sender> sender;
  std::optional<RecvInstance> recv;
  GstElement* demux = nullptr;
  GstPad* src = nullptr;
  std::optional<BusWatch> bus;
  // Guards added and outputs, which the signal handlers and the pad probe write and the accessors
  // below read.
  std::mutex mutex;
  std::vector<std::string> added;
  std::map<std::string, Output> outputs;
  std::vector<GstElement*> sinks;
  bool audio_interleaved_only = false;
};

// Reads the stream-start that the pad stores as a sticky event. The id belongs to the event, so it
// is copied before the event is released.
std::string stream_id(GstPad* pad) {
  GstEvent* e = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0);
  if (!e) return "";
  const gchar* id = nullptr;
  gst_event_parse_stream_start(e, &id);
  std::string s = id ? id : "";
  gst_event_unref(e);
  return s;
}

// Gives 0, GStreamer's invalid group id, both when there is no stream-start and when it carries no
// group.
guint group_of(GstPad* pad) {
  GstEvent* e = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0);
  guint g = 0;
  if (e) gst_event_parse_group_id(e, &g), gst_event_unref(e);
  return g;
}

TEST_F(Demux, VideoOnlyGivesOnePadAndOneCapsForAnUnchangedFormat) {
  ASSERT_EQ(push_video(video(16, 8)), GST_FLOW_OK);
  ASSERT_EQ(push_video(video(16, 8)), GST_FLOW_OK);
  // With video alone there is no "no-more-pads", because an audio pad could still follow.
  EXPECT_EQ(added_pads(), std::vector<std::string>{"video"});
  const auto out = output("video");
  EXPECT_EQ(stream_id(out.pad), "upstream/video");
  EXPECT_EQ(group_of(out.pad), 77u);
  // Three entries for two frames: the caps appear once and are not repeated for the second,
  // identical frame.
  ASSERT_EQ(out.sequence.size(), 3u);
  EXPECT_TRUE(out.sequence[0].starts_with("caps video/x-raw, format=(string)UYVY, width=(int)16"));
  EXPECT_EQ(out.sequence[1], "buffer");
  EXPECT_EQ(out.sequence[2], "buffer");
}

TEST_F(Demux, AudioThenVideoAddsBothAndThenNoMorePads) {
  ASSERT_EQ(push_audio(2, 480, 1920), GST_FLOW_OK);
  EXPECT_EQ(added_pads(), std::vector<std::string>{"audio"});
  ASSERT_EQ(push_video(video(16, 8)), GST_FLOW_OK);
  // The signal follows the second pad at once, since both kinds of stream now exist.
  EXPECT_EQ(added_pads(), (std::vector<std::string>{"audio", "video", "no-more-pads"}));
  EXPECT_EQ(stream_id(output("audio").pad), "upstream/audio");
  // Bits 0 and 1 are front left and front right, the default positions for two channels.
  EXPECT_NE(caps_of("audio").find("channel-mask=(bitmask)0x0000000000000003"), std::string::npos);
  // READY takes both pads away; the next frame makes its pad anew.
  gst_element_set_state(demux, GST_STATE_READY);
  // The pad count is read under the object lock, which GStreamer uses to guard an element's pad
  // list.
  GST_OBJECT_LOCK(demux);
  EXPECT_EQ(GST_ELEMENT(demux)->numsrcpads, 0u);
  GST_OBJECT_UNLOCK(demux);
}

TEST_F(Demux, EndOfStreamWithoutPadsIsAnError) {
  // No frame has been pushed yet, so there is no source pad to forward the end of stream to and it
  // must surface as an error on the bus.
  gst_pad_push_event(src, gst_event_new_eos());
  const auto errors = bus->errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].domain, GST_STREAM_ERROR);
  EXPECT_EQ(errors[0].code, GST_STREAM_ERROR_DEMUX);
  EXPECT_NE(errors[0].debug.find("EOS without available srcpad(s)"), std::string::npos);
}

TEST_F(Demux, StreamStartWithoutGroupIdGetsFreshIds) {
  GstLog log("ndisrcdemux", GST_LEVEL_ERROR);
  ASSERT_EQ(push_audio(2, 480, 1920), GST_FLOW_OK);
  ASSERT_EQ(push_video(video(16, 8)), GST_FLOW_OK);
  // Arrives when both pads already exist, so it has to be passed on to each of them with a new
  // stream id. It carries no group id, and the message is therefore counted once per pad.
  gst_pad_push_event(src, gst_event_new_stream_start("again"));
  EXPECT_EQ(log.count("Upstream provided no group id"), 2);
  const guint a = group_of(output("audio").pad), v = group_of(output("video").pad);
  EXPECT_NE(a, 0u);
  EXPECT_NE(v, 0u);
  EXPECT_NE(a, v) << "one draw per pad";
  EXPECT_EQ(stream_id(output("video").pad), "again/video");
}

// Each step is compared with the one before it, not with the first. The "rate" step, for instance,
// changes the rate to 50 and also goes back from 32 to 16 pixels wide.
TEST_F(Demux, FormatChangesAnnounceCapsBeforeTheNextBuffer) {
  struct Step {
    const char* what;
    NDIlib_video_frame_v2_t v;
    bool new_caps;
  };
  auto base = video(16, 8);
  auto wider = video(32, 8);
  auto faster = base;
  faster.frame_rate_N = 50;
  auto bgra = video(16, 8, code::BGRA, 64);
  auto interleaved = bgra;
  interleaved.frame_format_type = kFormatInterleaved;
  const Step steps[] = {{"first", base, true},
                        {"same", base, false},
                        {"xres", wider, true},
                        {"rate", faster, true},
                        {"fourcc", bgra, true},
                        {"frame type", interleaved, true},
                        {"same again", interleaved, false}};
  std::size_t seen = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(push_video(s.v), GST_FLOW_OK);
    const auto seq = output("video").sequence;
    // A changed format adds two entries, caps and buffer, and an unchanged one adds only the
    // buffer. The length thus runs 2, 3, 5 over the first three steps, and seq[seen] is the first
    // entry the current step added.
    ASSERT_EQ(seq.size(), seen + (s.new_caps ? 2 : 1));
    if (s.new_caps) {
      EXPECT_TRUE(seq[seen].starts_with("caps "));
    }
    EXPECT_EQ(seq.back(), "buffer");
    seen = seq.size();
  }
}

// The pixel aspect ratio comes from the picture's aspect and its size: 16/9 * 1080/1920 is 1/1,
// and 16/9 * 1080/1440 is 4/3. All cases run through one pad, so each also renegotiates from the
// format before it.
TEST_F(Demux, VideoFormats) {
  struct Case {
    const char* what;
    NDIlib_video_frame_v2_t v;
    std::string caps_part;
  } cases[] = {
      {"16:9 at 1920", video(1920, 1080), "pixel-aspect-ratio=(fraction)1/1"},
      {"16:9 at 1440", video(1440, 1080), "pixel-aspect-ratio=(fraction)4/3"},
      {"the runtime's I420 is the framework's I420", video(64, 16, code::I420, 64),
       "format=(string)I420"},
      {"the runtime's YV12 is the framework's YV12", video(64, 16, code::YV12, 64),
       "format=(string)YV12"},
      {"UYVA without its alpha", video(16, 8, code::UYVA), "format=(string)UYVY"},
      {"NV12", video(64, 16, code::NV12, 64), "format=(string)NV12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(push_video(c.v), GST_FLOW_OK);
    EXPECT_NE(caps_of("video").find(c.caps_part), std::string::npos) << caps_of("video");
  }
}

TEST_F(Demux, UnsupportedFourccIsNotNegotiated) {
  EXPECT_EQ(push_video(video(16, 8, code::P216, 64)), GST_FLOW_NOT_NEGOTIATED);
  const auto errors = bus->errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, GST_STREAM_ERROR_FORMAT);
  // The code is printed as a little-endian number in hex, so "P216" reads backwards: 36 is '6', 31
  // is '1', 32 is '2' and 50 is 'P'.
  EXPECT_NE(errors[0].debug.find("Unsupported video fourcc 36313250"), std::string::npos);
  // The refusal happens before a pad is created, so downstream never sees a video pad without
  // usable caps.
  EXPECT_TRUE(added_pads().empty());
}

TEST_F(Demux, InterlaceByFrameType) {
  struct Case {
    int32_t type;
    const char* mode;
    GstVideoBufferFlags flags;
  } cases[] = {
      {kFormatProgressive, "progressive", GstVideoBufferFlags(0)},
      {kFormatInterleaved, "interleaved",
       GstVideoBufferFlags(GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF)},
      {kFormatField0, "alternate",
       GstVideoBufferFlags(GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TOP_FIELD)},
      {kFormatField1, "alternate",
       GstVideoBufferFlags(GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_BOTTOM_FIELD)},
  };
  // Limits the comparison to the interlacing bits, since pushed buffers also carry others such as
  // DISCONT. The field values are combinations of these bits: a top field is ONEFIELD with TFF, a
  // bottom field is ONEFIELD without it.
  const auto all =
      GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF | GST_VIDEO_BUFFER_FLAG_ONEFIELD;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto v = video(16, 8);
    v.frame_format_type = c.type;
    ASSERT_EQ(push_video(v), GST_FLOW_OK);
    const auto caps = caps_of("video");
    EXPECT_NE(caps.find(std::string("interlace-mode=(string)") + c.mode), std::string::npos)
        << caps;
    if (c.type == kFormatInterleaved) {
      EXPECT_NE(caps.find("field-order=(string)top-field-first"), std::string::npos) << caps;
    }
    GstBuffer* b = output("video").buffers.back();
    EXPECT_EQ(GST_BUFFER_FLAGS(b) & all, guint(c.flags));
  }
}

// UYVY at 16 pixels needs 32 bytes per line. A stride of exactly 32 is wrapped, 48 is copied line
// by line to drop the padding, and 30 cannot hold a line. The short case still counts one copy
// message, because it is logged before the stride is refused.
TEST_F(Demux, VideoIsWrappedCopiedOrRefusedByStride) {
  GstLog perf("GST_PERFORMANCE", GST_LEVEL_DEBUG);
  struct Case {
    const char* what;
    int stride;
    GstFlowReturn flow;
    int copies;
  } cases[] = {
      {"stride of the framework", 32, GST_FLOW_OK, 0},
      {"padded", 48, GST_FLOW_OK, 1},
      {"short", 30, GST_FLOW_ERROR, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log collects over the whole test, so it is emptied to count only the messages of this
    // case.
    perf.clear();
    const int before = int(output("video").buffers.size());
    ASSERT_EQ(push_video(video(16, 8, code::UYVY, c.stride)), c.flow);
    EXPECT_EQ(perf.count("Copying raw video frame"), c.copies);
    if (c.flow != GST_FLOW_OK) {
      const auto errors = bus->errors();
      ASSERT_FALSE(errors.empty());
      EXPECT_NE(errors.back().debug.find("Video packet has wrong stride or size"),
                std::string::npos);
      // A refused frame must not leave a partly filled buffer downstream.
      EXPECT_EQ(int(output("video").buffers.size()), before);
      continue;
    }
    GstBuffer* b = output("video").buffers.back();
    // The output is 32 * 8 = 256 bytes in both accepted cases, so padding from the sender never
    // gets through.
    ASSERT_EQ(gst_buffer_get_size(b), 32u * 8);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(b, &map, GST_MAP_READ));
    // Line 3 starts where the sender's line 3 started.
    const std::size_t line = 3;
    EXPECT_EQ(map.data[line * 32], uint8_t(line * std::size_t(c.stride) * 7));
    EXPECT_EQ(map.data[line * 32 + 31], uint8_t((line * std::size_t(c.stride) + 31) * 7));
    gst_buffer_unmap(b, &map);
  }
}

TEST_F(Demux, AudioLayoutsByWhatDownstreamTakes) {
  struct Case {
    bool interleaved_only;
    const char* layout;
  } cases[] = {{false, "non-interleaved"}, {true, "interleaved"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    if (c.interleaved_only) {
      // The layout is chosen when the audio pad is set up, so the second case needs a new demuxer
      // with the filter in place.
      TearDown();
      // TearDown has released these references but leaves the pointers in the containers. Without
      // clearing them, the final TearDown would release them a second time.
      outputs.clear(), added.clear(), sinks.clear();
      audio_interleaved_only = true;
      SetUp();
    }
    ASSERT_EQ(push_audio(4, 480, 1920), GST_FLOW_OK);
    EXPECT_NE(caps_of("audio").find(std::string("layout=(string)") + c.layout), std::string::npos)
        << caps_of("audio");
    EXPECT_NE(caps_of("audio").find("channel-mask"), std::string::npos) << "the default positions";
    GstBuffer* b = output("audio").buffers.back();
    // 4 channels * 480 samples * 4 bytes = 7680 in either layout; only the order of the samples
    // differs.
    ASSERT_EQ(gst_buffer_get_size(b), 7680u);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(b, &map, GST_MAP_READ));
    const auto* f = reinterpret_cast<const float*>(map.data);
    if (c.interleaved_only) {
      // Interleaved data holds one sample of each channel in turn: f[1] is channel 1 at time 0,
      // and f[4 * 7 + 3] is channel 3 at time 7, thus 3007.
      EXPECT_EQ(f[0], 0.0f);
      EXPECT_EQ(f[1], 1000.0f);
      EXPECT_EQ(f[4 * 7 + 3], 3007.0f);
      EXPECT_EQ(gst_buffer_get_audio_meta(b), nullptr);
    } else {
      // Planar audio needs this meta to tell where each channel starts. The planes follow one
      // another at 1920 bytes, so float 480 * 2 + 5 is sample 5 of channel 2.
      GstAudioMeta* meta = gst_buffer_get_audio_meta(b);
      ASSERT_TRUE(meta);
      EXPECT_EQ(meta->samples, 480u);
      ASSERT_EQ(meta->info.channels, 4);
      for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(meta->offsets[ch], gsize(ch * 1920));
      EXPECT_EQ(f[480 * 2 + 5], 2005.0f);
    }
    gst_buffer_unmap(b, &map);
  }
  // 1000 bytes hold 250 floats, fewer than the 480 samples announced, so reading the plane in full
  // would run past it.
  EXPECT_EQ(push_audio(2, 480, 1000), GST_FLOW_ERROR) << "a plane too small for its samples";
}

// A buffer can carry several reference timestamps, told apart by the name of their caps. Gives the
// first that matches, or GST_CLOCK_TIME_NONE if there is none, which lets a test check for absence
// as well.
GstClockTime reference(GstBuffer* b, const char* caps_name) {
  gpointer state = nullptr;
  while (GstMeta* m =
             gst_buffer_iterate_meta_filtered(b, &state, GST_REFERENCE_TIMESTAMP_META_API_TYPE)) {
    auto* r = reinterpret_cast<GstReferenceTimestampMeta*>(m);
    if (gst_structure_has_name(gst_caps_get_structure(r->reference, 0), caps_name))
      return r->timestamp;
  }
  return GST_CLOCK_TIME_NONE;
}

TEST_F(Demux, TimesFlagsAndReferenceTimestamps) {
  struct Case {
    int no_timestamp;
    bool has_timestamp;
  } cases[] = {{0, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_timestamp);
    standin::set("QV_NDI_STANDIN_NO_TIMESTAMP", c.no_timestamp);
    ASSERT_EQ(push_video(video(16, 8), 5 * GST_SECOND), GST_FLOW_OK);
    standin::set("QV_NDI_STANDIN_NO_TIMESTAMP", 0);
    GstBuffer* b = output("video").buffers.back();
    EXPECT_EQ(GST_BUFFER_PTS(b), 5 * GST_SECOND);
    EXPECT_EQ(GST_BUFFER_DURATION(b), 40 * GST_MSECOND);
    EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT));
    // NDI timecodes count in units of 100 ns, so the 4000 set by video() becomes 400000 ns. It is
    // present in both cases, while the timestamp meta is left out when the sender gave none.
    EXPECT_EQ(reference(b, "timestamp/x-ndi-timecode"), 400000u);
    EXPECT_EQ(GST_CLOCK_TIME_IS_VALID(reference(b, "timestamp/x-ndi-timestamp")), c.has_timestamp);
  }
}

// Keeps the order in which the metas are found on the buffer, because the captions test compares
// order as well as kind.
std::vector<GstVideoCaptionType> captions_of(GstBuffer* b) {
  std::vector<GstVideoCaptionType> out;
  gpointer state = nullptr;
  while (GstMeta* m = gst_buffer_iterate_meta_filtered(b, &state, GST_VIDEO_CAPTION_META_API_TYPE))
    out.push_back(reinterpret_cast<GstVideoCaptionMeta*>(m)->caption_type);
  return out;
}

TEST_F(Demux, CaptionsFromTheFrameAndFromHeldMetadata) {
  GstBuffer* source = gst_buffer_new();
  const uint8_t cdp[] = {0x96, 0x69, 0x08, 0x4f, 0x43, 0x00, 0x00, 0x74, 0x00, 0x00, 0x1d};
  gst_buffer_add_video_caption_meta(source, GST_VIDEO_CAPTION_TYPE_CEA708_CDP, cdp, sizeof cdp);
  NdiCcMetaEncoder enc708(16);
  // The encoder returns an optional, and dereferencing it relies on the source buffer holding a
  // caption it can encode. The same encoder then serves the second source buffer.
  const std::string c708 = *enc708.encode(source);
  gst_buffer_unref(source);
  source = gst_buffer_new();
  const uint8_t raw608[] = {0x94, 0x2c};
  gst_buffer_add_video_caption_meta(source, GST_VIDEO_CAPTION_TYPE_CEA608_RAW, raw608, 2);
  const std::string c608 = *enc708.encode(source);
  gst_buffer_unref(source);

  // Before any picture there is no format to hold metadata for.
  ASSERT_EQ(push([&] { sender->metadata(c608); }), GST_FLOW_OK);
  auto v = video(16, 8);
  // The frame only borrows this pointer, so the string has to stay alive for every push that uses
  // v.
  v.p_metadata = c708.c_str();
  ASSERT_EQ(push_video(v), GST_FLOW_OK);
  // Only the frame's own caption is here: the metadata sent earlier was dropped and not kept for
  // this first picture.
  EXPECT_EQ(captions_of(output("video").buffers.back()),
            std::vector<GstVideoCaptionType>{GST_VIDEO_CAPTION_TYPE_CEA708_CDP});
  // Held now, and attached to the next picture ahead of its own.
  ASSERT_EQ(push([&] { sender->metadata(c608); }), GST_FLOW_OK);
  ASSERT_EQ(push_video(v), GST_FLOW_OK);
  // The caption encoded as raw CEA-608 comes back as S334-1A, so the type differs from the one
  // given to the encoder.
  EXPECT_EQ(captions_of(output("video").buffers.back()),
            (std::vector<GstVideoCaptionType>{GST_VIDEO_CAPTION_TYPE_CEA608_S334_1A,
                                              GST_VIDEO_CAPTION_TYPE_CEA708_CDP}));
  // Two pictures gave two buffers; the metadata frames in between succeeded without producing any
  // output of their own.
  EXPECT_EQ(output("video").buffers.size(), 2u);
  // Metadata that is not UTF-8 is not read at all.
  GstLog log("ndisrcdemux", GST_LEVEL_DEBUG);
  // The byte 0xff cannot occur in UTF-8. One such byte in front is enough to have the whole text
  // skipped, valid caption included, while the picture itself still passes.
  const std::string broken = "\xff" + c708;
  v.p_metadata = broken.c_str();
  ASSERT_EQ(push_video(v), GST_FLOW_OK);
  EXPECT_TRUE(captions_of(output("video").buffers.back()).empty());
  EXPECT_EQ(log.count("Skipping NDI metadata that is not UTF-8"), 1);
}

TEST_F(Demux, BufferWithoutMetaIsAnError) {
  GstLog log("ndisrcdemux", GST_LEVEL_ERROR);
  // The frame travels only in the meta, so a plain buffer gives the demuxer nothing to output and
  // is refused instead of being silently dropped.
  EXPECT_EQ(gst_pad_push(src, gst_buffer_new()), GST_FLOW_ERROR);
  EXPECT_EQ(log.count("Buffer without NDI source meta"), 1);
}

}  // namespace
