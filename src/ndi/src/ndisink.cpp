// ndisink: publishes one stream as an NDI sender. Video buffers go out as NDI video frames with
// their captions as metadata, preceded by the audio ndisinkcombiner attached to them; audio
// alone goes out buffer by buffer. The sender lives from start to stop.
//
// Two locks: the sink state (held through the runtime's send calls) and the settings; start
// takes the settings inside the state, nothing else nests.

#include <gst/audio/audio.h>
#include <gst/base/gstbasesink.h>
#include <gst/video/video.h>

#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "qv/media/gst.hpp"
#include "qv/ndi/captions.hpp"
#include "qv/ndi/elements.hpp"
#include "qv/ndi/meta.hpp"
#include "qv/ndi/runtime.hpp"

// Turns incoming buffers into NDI frames and hands them to a send instance held in the sink state.
// start creates that state, set_caps stores the negotiated format in it, and render uses the
// format to choose between the video path and the plain audio path. On the video path the attached
// audio goes first, then the picture gets its timecode and metadata and follows. ndi_timecode
// converts pipeline times to units of 100 ns, and the combiner calls it too. Caps have to arrive
// after start and before the first buffer, or set_caps and render fail.
GST_DEBUG_CATEGORY_STATIC(ndisink_debug);
#undef GST_CAT_DEFAULT  // a file before this one in a unity batch may have set its own
#define GST_CAT_DEFAULT ndisink_debug

namespace qv::ndi {
namespace {

// Its presence is what the other methods take to mean "started". set_caps fills either video or
// audio and clears the other, so render can pick its path by looking at video alone.
struct SinkState {
  explicit SinkState(SendInstance s) : send(std::move(s)) {}
  SendInstance send;
  std::optional<GstVideoInfo> video;
  std::optional<GstAudioInfo> audio;
  std::optional<NdiCcMetaEncoder> captions;
  // Width the caption encoder was built for; render compares it with the negotiated width before
  // encoding.
  uint32_t captions_width = 0;
};

struct SinkPrivate {
  std::mutex settings_mutex;
  std::string ndi_name = kDefaultSenderName;
  std::mutex state_mutex;
  std::optional<SinkState> state;
};

}  // namespace
}  // namespace qv::ndi

struct GstNdiSink {
  GstBaseSink parent;
  // A raw pointer, because GObject allocates the instance without running C++ constructors:
  // gst_ndi_sink_init creates the object and finalize deletes it.
  qv::ndi::SinkPrivate* p;
};
struct GstNdiSinkClass {
  GstBaseSinkClass parent_class;
};

G_DEFINE_TYPE(GstNdiSink, gst_ndi_sink, GST_TYPE_BASE_SINK)

namespace qv::ndi {
namespace {

enum { PROP_0, PROP_NDI_NAME };

SinkPrivate& priv(gpointer self) { return *reinterpret_cast<GstNdiSink*>(self)->p; }

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id != PROP_NDI_NAME) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  auto& p = priv(object);
  const char* text = g_value_get_string(value);
  std::lock_guard lock(p.settings_mutex);
  // A null string brings back the default name. The name is read only in start, so a running
  // sender keeps the one it was created with.
  p.ndi_name = text ? text : kDefaultSenderName;
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  if (id != PROP_NDI_NAME) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  auto& p = priv(object);
  std::lock_guard lock(p.settings_mutex);
  g_value_set_string(value, p.ndi_name.c_str());
}

gboolean start(GstBaseSink* sink);
gboolean stop(GstBaseSink* sink);

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    // The runtime is loaded before the base class sees the transition, so a failure leaves no
    // sender behind and the reason reaches the application as an error message. The message takes
    // ownership of the duplicated text.
    const auto& loaded = load();
    if (!loaded) {
      gst_element_message_full(element, GST_MESSAGE_ERROR, GST_LIBRARY_ERROR,
                               GST_LIBRARY_ERROR_INIT, g_strdup(loaded.error().c_str()), nullptr,
                               __FILE__, GST_FUNCTION, __LINE__);
      return GST_STATE_CHANGE_FAILURE;
    }
  }
  // The sender lives from READY to PAUSED until PAUSED to READY, so a renamed sink comes back
  // under its new name after READY; the base class's own start (NULL to READY) and stop (READY to
  // NULL) find it already there or already gone.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    bool present;
    {
      // The lock ends with this block because start takes the same mutex, which is not recursive;
      // calling it with the lock held would deadlock.
      std::lock_guard lock(priv(element).state_mutex);
      present = priv(element).state.has_value();
    }
    // On the way up from NULL the base class has already called start, so the state is present and
    // no second sender is made. After PAUSED to READY it is empty, and the sender is created here.
    if (!present && !start(GST_BASE_SINK(element))) return GST_STATE_CHANGE_FAILURE;
  }
  const auto r = GST_ELEMENT_CLASS(gst_ndi_sink_parent_class)->change_state(element, transition);
  // Runs after the base class has deactivated the pads, so streaming has ended by the time the
  // sender goes away.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) stop(GST_BASE_SINK(element));
  return r;
}

gboolean start(GstBaseSink* sink) {
  auto& p = priv(sink);
  std::lock_guard state(p.state_mutex);
  // Held only while the name is passed to create, so set_property cannot change the string during
  // the read.
  std::unique_lock settings(p.settings_mutex);
  auto send = SendInstance::create(p.ndi_name, false, false);
  settings.unlock();
  if (!send) {
    GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, (nullptr), ("Could not create send instance"));
    return FALSE;
  }
  // The former state is given up only once the new send instance exists. The fresh state has no
  // format, so render refuses buffers until set_caps has run.
  p.state.reset();
  p.state.emplace(std::move(*send));
  GST_INFO_OBJECT(sink, "Started");
  return TRUE;
}

gboolean stop(GstBaseSink* sink) {
  auto& p = priv(sink);
  std::lock_guard state(p.state_mutex);
  // Resetting an empty state does nothing, so the base class can call stop again on READY to NULL
  // after change_state has already done so.
  p.state.reset();
  GST_INFO_OBJECT(sink, "Stopped");
  return TRUE;
}

gboolean set_caps(GstBaseSink* sink, GstCaps* caps) {
  GST_DEBUG_OBJECT(sink, "Setting caps %" GST_PTR_FORMAT, caps);
  auto& p = priv(sink);
  std::lock_guard lock(p.state_mutex);
  if (!p.state) {
    GST_ERROR_OBJECT(sink, "Sink not started yet");
    return FALSE;
  }
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  // Anything not named video/x-raw is parsed as audio; the pad template admits nothing else. In
  // both branches the stored format changes only after parsing succeeds.
  if (s && gst_structure_has_name(s, "video/x-raw")) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) {
      GST_ERROR_OBJECT(sink, "Couldn't parse caps %" GST_PTR_FORMAT, caps);
      return FALSE;
    }
    const auto width = uint32_t(GST_VIDEO_INFO_WIDTH(&info));
    p.state->captions.reset();
    // The encoder depends on the picture width, so new video caps always get a new one.
    p.state->captions.emplace(width);
    p.state->captions_width = width;
    p.state->video = info;
    p.state->audio.reset();
    return TRUE;
  }
  GstAudioInfo info;
  if (!gst_audio_info_from_caps(&info, caps)) {
    GST_ERROR_OBJECT(sink, "Couldn't parse caps %" GST_PTR_FORMAT, caps);
    return FALSE;
  }
  p.state->audio = info;
  p.state->video.reset();
  p.state->captions.reset();
  return TRUE;
}

// floor((running time + base time) / 100), or the value that lets the runtime make one.
int64_t buffer_timecode(GstBaseSink* sink, GstBuffer* buffer) {
  GstSegment segment;
  // The stream lock is recursive, so the streaming thread, which already holds it while rendering,
  // can take it again. The segment is copied so that the timecode is worked out without the lock.
  GST_PAD_STREAM_LOCK(GST_BASE_SINK_PAD(sink));
  gst_segment_copy_into(&sink->segment, &segment);
  GST_PAD_STREAM_UNLOCK(GST_BASE_SINK_PAD(sink));
  return ndi_timecode(&segment, GST_BUFFER_PTS(buffer),
                      gst_element_get_base_time(GST_ELEMENT(sink)));
}

// Goes back from 100 ns units to nanoseconds for the trace messages: 400'000 becomes 40'000'000,
// which is 40 ms.
GstClockTime as_time(int64_t timecode) {
  return timecode < 0 ? GST_CLOCK_TIME_NONE : GstClockTime(timecode) * 100;
}

// The format comes as a parameter because attached audio brings its own with each entry, while in
// video mode the state holds no audio format. The caller holds the state lock throughout.
GstFlowReturn send_audio(GstBaseSink* sink, SinkState& state, const GstAudioInfo* info,
                         GstBuffer* buffer, int64_t timecode) {
  auto frame = audio_from_gst(info, buffer, timecode);
  if (!frame) {
    GST_ERROR_OBJECT(sink, "Unsupported audio frame");
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GST_TRACE_OBJECT(sink,
                   "Sending audio buffer %" GST_PTR_FORMAT " with timecode %" GST_TIME_FORMAT
                   " and format %s",
                   buffer, GST_TIME_ARGS(as_time(timecode)),
                   gst_audio_format_to_string(GST_AUDIO_INFO_FORMAT(info)));
  state.send.send_audio(*frame);
  return GST_FLOW_OK;
}

GstFlowReturn render(GstBaseSink* sink, GstBuffer* buffer) {
  auto& p = priv(sink);
  std::lock_guard lock(p.state_mutex);
  if (!p.state || (!p.state->video && !p.state->audio)) return GST_FLOW_ERROR;
  auto& state = *p.state;
  if (state.video) {
    if (auto* meta = ndi_sink_audio_meta_get(buffer)) {
      for (const auto& entry : *meta->buffers) {
        // The first entry that fails ends the render: the entries before it are already sent, the
        // picture is not.
        const auto r = send_audio(sink, state, &entry.info, entry.buffer, entry.timecode);
        if (r != GST_FLOW_OK) return r;
      }
    }
    // The combiner sends an empty buffer to carry audio that plays after the video has ended. Its
    // audio is out by now and there is no picture to map.
    if (gst_buffer_get_size(buffer) == 0) return GST_FLOW_OK;
    const int64_t timecode = buffer_timecode(sink, buffer);
    const auto width = uint32_t(GST_VIDEO_INFO_WIDTH(&*state.video));
    // set_caps builds the encoder for the same width, so this replaces it only if the two no
    // longer agree.
    if (!state.captions || state.captions_width != width) {
      state.captions.reset();
      state.captions.emplace(width);
      state.captions_width = width;
    }
    auto metadata = state.captions->encode(buffer);
    GstVideoFrame probe;
    // The trial mapping tells two failures apart: a buffer that cannot be mapped gives a general
    // error, while a frame that video_from_gst rejects afterwards counts as not negotiated.
    if (!gst_video_frame_map(&probe, &*state.video, buffer, GST_MAP_READ)) {
      GST_ERROR_OBJECT(sink, "Failed to map buffer");
      return GST_FLOW_ERROR;
    }
    gst_video_frame_unmap(&probe);
    auto frame = video_from_gst(&*state.video, buffer, timecode, std::move(metadata));
    if (!frame) {
      GST_ERROR_OBJECT(sink, "Unsupported video frame");
      return GST_FLOW_NOT_NEGOTIATED;
    }
    GST_TRACE_OBJECT(sink,
                     "Sending video buffer %" GST_PTR_FORMAT " with timecode %" GST_TIME_FORMAT
                     " and format %s",
                     buffer, GST_TIME_ARGS(as_time(timecode)),
                     gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&*state.video)));
    state.send.send_video(*frame);
    return GST_FLOW_OK;
  }
  // The check at the top guarantees an audio format here, since there is no video format.
  const GstAudioInfo info = *state.audio;
  return send_audio(sink, state, &info, buffer, buffer_timecode(sink, buffer));
}

void finalize(GObject* object) {
  // Also destroys a sender that is still present, through the state it lives in. The parent
  // finalize comes last because it frees the instance that holds p.
  delete reinterpret_cast<GstNdiSink*>(object)->p;
  G_OBJECT_CLASS(gst_ndi_sink_parent_class)->finalize(object);
}

}  // namespace

// Adds the base time to the running time and divides by 100, dropping the remainder. With a
// running time of 40 ms and a base time of 1 s, 1'040'000'000 ns becomes 10'400'000. The largest
// int64_t stands for "no timecode" and is returned for a segment not in TIME, a missing time, a
// PTS outside the segment or an overflowing sum.
int64_t ndi_timecode(const GstSegment* segment, GstClockTime pts, GstClockTime base_time) {
  constexpr int64_t none = std::numeric_limits<int64_t>::max();
  if (segment->format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(pts) ||
      !GST_CLOCK_TIME_IS_VALID(base_time))
    return none;
  const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
  if (!GST_CLOCK_TIME_IS_VALID(running)) return none;
  guint64 sum;
  // A sum equal to GST_CLOCK_TIME_NONE did not overflow, but would read as "no time". After the
  // division even the largest sum fits int64_t and stays far below the value for "no timecode".
  if (__builtin_add_overflow(running, base_time, &sum) || sum == GST_CLOCK_TIME_NONE) return none;
  return int64_t(sum / 100);
}

}  // namespace qv::ndi

static void gst_ndi_sink_class_init(GstNdiSinkClass* klass) {
  using namespace qv::ndi;
  GST_DEBUG_CATEGORY_INIT(ndisink_debug, "ndisink", 0, "NDI Sink");
  auto* gobject = G_OBJECT_CLASS(klass);
  gobject->set_property = set_property;
  gobject->get_property = get_property;
  gobject->finalize = finalize;
  // The declared default is null, which set_property turns into kDefaultSenderName; reading the
  // property before it is set gives that name.
  g_object_class_install_property(
      gobject, PROP_NDI_NAME,
      g_param_spec_string("ndi-name", "NDI Name", "NDI Name to use", nullptr,
                          GParamFlags(G_PARAM_READWRITE | GST_PARAM_DOC_SHOW_DEFAULT)));

  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "NewTek NDI Sink", "Sink/Audio/Video",
                                        "NewTek NDI Sink", "Varek Switcher developers");
  // The template takes its own reference to the caps, so the handle can drop its one at the end of
  // this function.
  qv::media::Owned<GstCaps> caps(gst_caps_from_string(
      "video/x-raw, format=(string){ UYVY, I420, NV12, YV12, BGRA, BGRx, RGBA, RGBx }, "
      "width=(int)[ 1, 2147483647 ], height=(int)[ 1, 2147483647 ], "
      "framerate=(fraction)[ 0/1, 2147483647/1 ]; "
      "audio/x-raw, format=(string)F32LE, rate=(int)[ 1, 2147483647 ], "
      "channels=(int)[ 1, 2147483647 ], layout=(string)interleaved"));
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps.get()));
  element->change_state = change_state;

  auto* base = GST_BASE_SINK_CLASS(klass);
  base->start = start;
  base->stop = stop;
  base->set_caps = set_caps;
  base->render = render;
}

// Runs for each new instance before its properties can be set, so priv can rely on p from then on.
static void gst_ndi_sink_init(GstNdiSink* self) { self->p = new qv::ndi::SinkPrivate; }

namespace qv::ndi {
GType ndi_sink_get_type() { return gst_ndi_sink_get_type(); }
}  // namespace qv::ndi
