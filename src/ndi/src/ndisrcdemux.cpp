// ndisrcdemux: turns ndisrc's frames into raw video on "video" and raw float audio on "audio",
// each pad made with the first frame of its kind. Video is wrapped without a copy when its
// stride is the framework's, else copied line by line into pooled buffers; audio goes out planar
// when downstream takes it, else interleaved. Captions in the metadata become caption metas.
//
// One lock guards the state; it is released around adding pads, peer queries and pushes.

#include <gst/audio/audio.h>
#include <gst/base/gstflowcombiner.h>
#include <gst/video/video.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "qv/media/gst.hpp"
#include "qv/ndi/captions.hpp"
#include "qv/ndi/elements.hpp"
#include "qv/ndi/meta.hpp"
#include "qv/ndi/receiver.hpp"

// Splits one stream of wrapped frames into a video and an audio pad. sink_chain takes the frame
// out of the buffer's meta, lets audio_format or video_format compare it with the known format and
// make or renegotiate the pad, then builds the outgoing buffer and pushes it. Metadata frames wait
// in the state for the next picture. The format step can let go of the lock, and a change to READY
// may reset the state in that gap, so the steps after it check again what they need and answer
// FLUSHING.
GST_DEBUG_CATEGORY_STATIC(ndisrcdemux_debug);
#undef GST_CAT_DEFAULT  // a file before this one in a unity batch may have set its own
#define GST_CAT_DEFAULT ndisrcdemux_debug
// GStreamer's own category for slow paths such as copies. class_init looks it up by name and does
// not create it.
GST_DEBUG_CATEGORY_STATIC(performance);

// Lets the media handles own a buffer pool. An explicit specialisation must come before the first
// use of the handle with that type, so it stands ahead of the element's code.
template <>
struct qv::media::HandleKind<GstBufferPool> : qv::media::detail::ObjectKind<GstBufferPool> {};

namespace qv::ndi {

namespace {

// What is known about the stream so far. The formats stay empty until a first frame of their kind
// has arrived. Caps, pool and combiner are owned here, while the two pads are borrowed from the
// element.
struct DemuxState {
  std::optional<GstVideoInfo> video_info;
  GstCaps* video_caps = nullptr;
  GstBufferPool* video_buffer_pool = nullptr;
  // Borrowed: the element owns the pad once it is added. Anyone who uses it after letting go of
  // the lock must take a reference first, since change_state removes it.
  GstPad* video_pad = nullptr;
  std::optional<GstAudioInfo> audio_info;
  // The same rate, channels and positions as audio_info, with one plane per channel. Both variants
  // are kept ready because downstream may change its mind on a reconfigure.
  std::optional<GstAudioInfo> audio_info_non_interleaved;
  GstCaps* audio_caps = nullptr;
  GstCaps* audio_caps_non_interleaved = nullptr;
  // The outcome of the last negotiate_audio; it decides whether create_audio_buffer wraps the
  // planes or interleaves them.
  bool audio_non_interleaved = false;
  GstPad* audio_pad = nullptr;
  GstFlowCombiner* combiner = gst_flow_combiner_new();
  std::unique_ptr<NdiCcMetaDecoder> ndi_cc_decoder;
  // Frames that arrived since the last picture, in order of arrival. sink_chain adds to it once a
  // video format is known, and create_video_buffer empties it.
  std::vector<MetadataFrame> pending_metadata;

  DemuxState() = default;
  DemuxState(const DemuxState&) = delete;
  DemuxState& operator=(const DemuxState&) = delete;
  ~DemuxState() { release(); }

  // Back to the values of a new element, in place: a streaming thread may be between two
  // lock holds with a reference to it.
  void reset() {
    release();
    combiner = gst_flow_combiner_new();
  }

 private:
  // Leaves the combiner null, so it must be followed by a new one, as in reset, or by the end of
  // the object.
  void release() {
    video_info.reset();
    gst_clear_caps(&video_caps);
    if (video_buffer_pool) {
      // An active pool keeps its buffers ready, so it is stopped before the reference goes.
      // Buffers still downstream keep the pool alive until they return.
      gst_buffer_pool_set_active(video_buffer_pool, FALSE);
      gst_clear_object(&video_buffer_pool);
    }
    // Nothing is unreferenced here, as the element owns the pad; change_state removes it from the
    // element.
    video_pad = nullptr;
    audio_info.reset();
    audio_info_non_interleaved.reset();
    gst_clear_caps(&audio_caps);
    gst_clear_caps(&audio_caps_non_interleaved);
    audio_non_interleaved = false;
    audio_pad = nullptr;
    gst_flow_combiner_free(combiner);
    combiner = nullptr;
    ndi_cc_decoder.reset();
    pending_metadata.clear();
  }
};

// The pointer is set once and not replaced afterwards: reset empties the object in place. A
// reference to the state therefore stays valid across an unlock, though its contents may not.
struct Private {
  std::mutex mutex;
  std::unique_ptr<DemuxState> state = std::make_unique<DemuxState>();
};

using Lock = std::unique_lock<std::mutex>;

// What an outgoing buffer copies from the incoming one.
struct Stamp {
  GstClockTime pts;
  GstClockTime duration;
  bool discont;
  bool resync;
};

}  // namespace

}  // namespace qv::ndi

// The sink pad is made in init and added in constructed. As with every GObject instance, the
// parent comes first and no C++ constructor runs.
struct GstNdiSrcDemux {
  GstElement parent;
  GstPad* sinkpad;
  qv::ndi::Private* p;
};
struct GstNdiSrcDemuxClass {
  GstElementClass parent_class;
};

G_DEFINE_TYPE(GstNdiSrcDemux, gst_ndi_src_demux, GST_TYPE_ELEMENT)

namespace qv::ndi {

namespace {

GstNdiSrcDemux* self_of(gpointer o) { return reinterpret_cast<GstNdiSrcDemux*>(o); }

// --- Stream-start events for the source pads

GstEvent* stream_start_for(GstNdiSrcDemux* self, GstEvent* upstream, const char* pad_name) {
  const gchar* id = nullptr;
  gst_event_parse_stream_start(upstream, &id);
  const std::string stream_id = std::string(id ? id : "") + "/" + pad_name;
  GstEvent* e = gst_event_new_stream_start(stream_id.c_str());
  // The same sequence number marks this event as a result of the upstream one.
  gst_event_set_seqnum(e, gst_event_get_seqnum(upstream));
  GstStreamFlags flags = GST_STREAM_FLAG_NONE;
  gst_event_parse_stream_flags(upstream, &flags);
  gst_event_set_stream_flags(e, flags);
  guint group = 0;
  if (!gst_event_parse_group_id(upstream, &group)) {
    GST_ERROR_OBJECT(self, "Upstream provided no group id");
    // 0 is the invalid group id in GStreamer, so it is skipped when the counter comes to it.
    do group = gst_util_group_id_next();
    while (group == 0);
  }
  gst_event_set_group_id(e, group);
  return e;
}

// --- Making a source pad (state lock held on entry and on return)

struct StickyCopy {
  GstNdiSrcDemux* self;
  GstPad* pad;
  const char* name;
  GstCaps* caps;
  bool caps_stored = false;
};

// Copies the sink pad's sticky events to a new source pad. The foreach visits them in the order
// stream-start, caps, segment and so on, and a pad has to send them in that order; the pad's own
// caps are therefore slipped in just before the first event that follows caps.
gboolean copy_sticky(GstPad*, GstEvent** event, gpointer data) {
  auto* c = static_cast<StickyCopy*>(data);
  const auto type = GST_EVENT_TYPE(*event);
  if (type == GST_EVENT_STREAM_START) {
    media::Owned<GstEvent> e(stream_start_for(c->self, *event, c->name));
    // Storing takes no ownership of the event, so the handle still has to free it.
    gst_pad_store_sticky_event(c->pad, e.get());
  } else if (type < GST_EVENT_CAPS) {
    gst_pad_store_sticky_event(c->pad, *event);
  } else if (type == GST_EVENT_CAPS) {
    // Upstream's "application/x-ndi" stays here.
  } else {
    if (!c->caps_stored) {
      media::Owned<GstEvent> caps(gst_event_new_caps(c->caps));
      gst_pad_store_sticky_event(c->pad, caps.get());
      c->caps_stored = true;
    }
    gst_pad_store_sticky_event(c->pad, *event);
  }
  return TRUE;
}

// Publishes the pad in the state before it lets go of the lock, so that a change to READY in the
// gap finds the pad and removes it. For the same reason the callers read the pad from the state
// again and do not use the returned pointer.
GstPad* make_pad(GstNdiSrcDemux* self, Lock& lock, const char* name, GstCaps* caps) {
  auto& s = *self->p->state;
  GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self), name);
  GstPad* pad = gst_pad_new_from_template(templ, name);
  gst_pad_use_fixed_caps(pad);
  (std::strcmp(name, "audio") == 0 ? s.audio_pad : s.video_pad) = pad;
  // The element is already running, so the pad must be active before it is added.
  gst_pad_set_active(pad, TRUE);
  gst_flow_combiner_add_pad(s.combiner, pad);
  StickyCopy copy{self, pad, name, caps};
  gst_pad_sticky_events_foreach(self->sinkpad, copy_sticky, &copy);
  // No event after caps has arrived yet, so the callback had no occasion to store them.
  if (!copy.caps_stored) {
    media::Owned<GstEvent> e(gst_event_new_caps(caps));
    gst_pad_store_sticky_event(pad, e.get());
  }
  // Held across the announcement, which runs without the state lock.
  const media::Pad held = media::ref(pad);
  // Adding the pad emits a signal, and the application usually links the pad in its handler. That
  // can lead back into this element from the same thread, which a held mutex would block for good.
  lock.unlock();
  gst_element_add_pad(GST_ELEMENT_CAST(self), pad);
  // A link made while the pad was announced asks for caps the pad has not even sent yet.
  gst_pad_check_reconfigure(pad);
  GST_OBJECT_LOCK(self);
  const guint pads = GST_ELEMENT_CAST(self)->numsrcpads;
  GST_OBJECT_UNLOCK(self);
  // There are two pad names in all, so with the second one the set is complete.
  if (pads == 2) gst_element_no_more_pads(GST_ELEMENT_CAST(self));
  lock.lock();
  return pad;
}

void store_caps(GstPad* pad, GstCaps* caps) {
  media::Owned<GstEvent> e(gst_event_new_caps(caps));
  gst_pad_store_sticky_event(pad, e.get());
}

// --- Audio

std::string info_text(GstCaps* caps) {
  media::Owned<gchar> t(caps ? gst_caps_to_string(caps) : nullptr);
  return t ? std::string(t.get()) : std::string("None");
}

// Turns the frame's header into the framework's interleaved format, or posts an error and returns
// NOT_NEGOTIATED. It touches no state, so a refused frame leaves the known format as it was.
std::expected<GstAudioInfo, GstFlowReturn> create_audio_info(GstNdiSrcDemux* self,
                                                             const NDIlib_audio_frame_v3_t& f) {
  if (f.FourCC != code::FLTp) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("Unsupported audio fourcc %08x", f.FourCC));
    return std::unexpected(GST_FLOW_NOT_NEGOTIATED);
  }
  // 64 is the size of the position array below, so the upper bound also keeps the writes inside
  // it.
  if (f.no_channels < 1 || f.no_channels > 64 || f.sample_rate <= 0) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("Invalid audio format configuration"));
    return std::unexpected(GST_FLOW_NOT_NEGOTIATED);
  }
  GstAudioChannelPosition positions[64];
  for (auto& p : positions) p = GST_AUDIO_CHANNEL_POSITION_NONE;
  // Up to eight channels get the framework's usual layout for that count, for example front left
  // and front right for two. More channels, or a mask that does not fit, stay without positions.
  if (f.no_channels <= 8) {
    const guint64 mask = gst_audio_channel_get_fallback_mask(f.no_channels);
    if (!gst_audio_channel_positions_from_mask(f.no_channels, mask, positions))
      for (auto& p : positions) p = GST_AUDIO_CHANNEL_POSITION_NONE;
  }
  GstAudioInfo info;
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_F32LE, f.sample_rate, f.no_channels, positions);
  // set_format returns nothing, so a refusal shows only in the fields it leaves unset.
  if (!info.finfo || GST_AUDIO_INFO_CHANNELS(&info) != f.no_channels) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("Invalid audio format configuration"));
    return std::unexpected(GST_FLOW_NOT_NEGOTIATED);
  }
  return info;
}

// Asks downstream whether it takes planar audio and stores the matching caps on the pad. Entered
// and left with the lock held, but the query runs without it, because it calls into other
// elements.
void negotiate_audio(GstNdiSrcDemux* self, Lock& lock) {
  auto* s = self->p->state.get();
  const media::Pad pad = media::ref(s->audio_pad);
  const media::Owned<GstCaps> filter = media::ref(s->audio_caps_non_interleaved);
  lock.unlock();
  media::Owned<GstCaps> allowed;
  // With no peer linked, allowed stays empty and the choice falls on interleaved audio.
  if (media::Pad peer{gst_pad_get_peer(pad.get())})
    allowed.reset(gst_pad_query_caps(peer.get(), filter.get()));
  lock.lock();
  s = self->p->state.get();
  GST_INFO_OBJECT(self, "Allowed audio caps %s", info_text(allowed.get()).c_str());
  // The state may have been reset, or the pad replaced, during the query. The answer is then for a
  // pad that is no longer ours and is thrown away.
  if (s->audio_caps_non_interleaved && s->audio_caps && s->audio_pad == pad.get()) {
    s->audio_non_interleaved =
        allowed && gst_caps_can_intersect(allowed.get(), s->audio_caps_non_interleaved);
    GST_INFO_OBJECT(self, "Non-interleaved caps %s",
                    s->audio_non_interleaved ? "supported" : "not supported");
    store_caps(pad.get(), s->audio_non_interleaved ? s->audio_caps_non_interleaved : s->audio_caps);
  }
}

// Brings the stored format, both caps and the pad in line with a frame before its samples are
// handled. On a first frame it also makes the pad, which lets go of the lock for a while.
GstFlowReturn audio_format(GstNdiSrcDemux* self, Lock& lock, const NDIlib_audio_frame_v3_t& f) {
  auto info = create_audio_info(self, f);
  if (!info) return info.error();
  auto& s = *self->p->state;
  const bool changed = !s.audio_info || !gst_audio_info_is_equal(&*s.audio_info, &*info);
  if (changed) {
    GstCaps* caps = gst_audio_info_to_caps(&*info);
    // Checked before anything is stored, so after a failure the next frame still counts as a
    // change and is tried again.
    if (!caps) {
      GST_ELEMENT_ERROR(
          self, RESOURCE, SETTINGS, (nullptr),
          ("Invalid audio info received: %d Hz, %d channels", f.sample_rate, f.no_channels));
      return GST_FLOW_NOT_NEGOTIATED;
    }
    GST_DEBUG_OBJECT(self, "Audio caps changed to %" GST_PTR_FORMAT, caps);
    GstAudioInfo planar;
    gst_audio_info_init(&planar);
    const bool positioned = !GST_AUDIO_INFO_IS_UNPOSITIONED(&*info);
    gst_audio_info_set_format(&planar, GST_AUDIO_FORMAT_F32LE, f.sample_rate, f.no_channels,
                              positioned ? info->position : nullptr);
    // set_format always yields the interleaved layout, so the planar one is set after it and
    // before the caps are made.
    planar.layout = GST_AUDIO_LAYOUT_NON_INTERLEAVED;
    gst_caps_replace(&s.audio_caps_non_interleaved, nullptr);
    s.audio_caps_non_interleaved = gst_audio_info_to_caps(&planar);
    s.audio_info_non_interleaved = planar;
    s.audio_info = *info;
    gst_caps_take(&s.audio_caps, caps);
  }
  if (s.audio_pad) {
    // The reconfigure check stands first on purpose: it clears the flag as it reads it. The other
    // way round, a changed format would skip it and the next frame would negotiate a second time.
    if (gst_pad_check_reconfigure(s.audio_pad) || changed) negotiate_audio(self, lock);
    return GST_FLOW_OK;
  }
  GST_DEBUG_OBJECT(self, "Adding audio pad");
  make_pad(self, lock, "audio", s.audio_caps);
  negotiate_audio(self, lock);
  return GST_FLOW_OK;
}

void stamp(GstBuffer* b, const Stamp& st, int64_t timecode, int64_t timestamp) {
  GST_BUFFER_PTS(b) = st.pts;
  GST_BUFFER_DURATION(b) = st.duration;
  if (st.discont) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
  if (st.resync) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_RESYNC);
  // The runtime counts in units of 100 ns and the framework in nanoseconds: a timecode of 10000000
  // becomes 1000000000 ns, one second.
  gst_buffer_add_reference_timestamp_meta(b, timecode_caps(), GstClockTime(timecode * 100),
                                          GST_CLOCK_TIME_NONE);
  // A sender may leave the timestamp undefined; multiplying the marker would yield a meaningless
  // time, so no meta is added.
  if (timestamp != kUndefinedTime)
    gst_buffer_add_reference_timestamp_meta(b, timestamp_caps(), GstClockTime(timestamp * 100),
                                            GST_CLOCK_TIME_NONE);
}

// Consumes the frame and returns a buffer the caller owns. The planar path hands on the received
// memory; the other one allocates and interleaves. It runs with the state lock held.
std::expected<GstBuffer*, GstFlowReturn> create_audio_buffer(GstNdiSrcDemux* self,
                                                             AudioFrame frame) {
  auto& s = *self->p->state;
  // Reset to READY while the pad was being made: nothing to describe the samples with.
  if (!s.audio_info || !s.audio_info_non_interleaved) return std::unexpected(GST_FLOW_FLUSHING);
  const auto f = frame.record();
  const std::size_t channels = std::size_t(f.no_channels);
  const std::size_t samples = f.no_samples > 0 ? std::size_t(f.no_samples) : 0;
  const int32_t stride = f.channel_stride_or_data_size_in_bytes;
  // A plane must hold its samples.
  if (stride < 0 || std::size_t(stride) < samples * 4) return std::unexpected(GST_FLOW_ERROR);
  if (s.audio_non_interleaved) {
    GstBuffer* b = AudioFrame::into_buffer(std::move(frame));
    GST_BUFFER_FLAG_UNSET(b, GST_BUFFER_FLAG_TAG_MEMORY);
    // Checked on the finished buffer, as the frame is gone by now. Stereo with a stride of 4096
    // needs at least 8192 bytes.
    if (gst_buffer_get_size(b) < channels * std::size_t(stride)) {
      gst_buffer_unref(b);
      return std::unexpected(GST_FLOW_ERROR);
    }
    std::vector<gsize> offsets(channels);
    // Planes start one stride apart, which may be more than the samples fill. The framework
    // requires an audio meta on planar buffers, and these offsets tell a reader about such gaps.
    for (std::size_t c = 0; c < channels; ++c) offsets[c] = c * std::size_t(stride);
    gst_buffer_add_audio_meta(b, &*s.audio_info_non_interleaved, samples, offsets.data());
    return b;
  }
  GST_CAT_DEBUG_OBJECT(performance, self, "Copying raw audio frame");
  const auto data = frame.data();
  if (f.FourCC != code::FLTp || data.empty()) return std::unexpected(GST_FLOW_ERROR);
  const std::size_t bpf = std::size_t(GST_AUDIO_INFO_BPF(&*s.audio_info));
  GstBuffer* b = gst_buffer_new_allocate(nullptr, samples * bpf, nullptr);
  GstMapInfo map;
  if (!b || !gst_buffer_map(b, &map, GST_MAP_WRITE)) {
    if (b) gst_buffer_unref(b);
    return std::unexpected(GST_FLOW_ERROR);
  }
  // Both sides are accessed as 32-bit floats below, so addresses, size and stride must be
  // multiples of 4.
  if (reinterpret_cast<uintptr_t>(map.data) % 4 || map.size % 4 ||
      reinterpret_cast<uintptr_t>(data.data()) % 4 || stride % 4) {
    gst_buffer_unmap(b, &map);
    gst_buffer_unref(b);
    return std::unexpected(GST_FLOW_NOT_NEGOTIATED);
  }
  auto* out = reinterpret_cast<float*>(map.data);
  for (std::size_t c = 0; c < channels; ++c) {
    const auto* plane = reinterpret_cast<const float*>(data.data() + c * std::size_t(stride));
    // Sample i of channel c goes to i × channels + c. In stereo, left 0, right 0, left 1 and right
    // 1 land at 0, 1, 2 and 3.
    for (std::size_t i = 0; i < samples; ++i) out[i * channels + c] = plane[i];
  }
  gst_buffer_unmap(b, &map);
  return b;
}

// --- Video

std::optional<GstVideoFormat> raw_format(uint32_t fourcc) {
  switch (fourcc) {
    case code::UYVY:
    // UYVA is UYVY followed by a separate alpha plane. It is announced as plain UYVY, so the alpha
    // does not reach downstream.
    case code::UYVA:
      return GST_VIDEO_FORMAT_UYVY;
    // The runtime's I420 is Y, U, V and its YV12 Y, V, U, as in the framework.
    case code::I420:
      return GST_VIDEO_FORMAT_I420;
    case code::YV12:
      return GST_VIDEO_FORMAT_YV12;
    case code::NV12:
      return GST_VIDEO_FORMAT_NV12;
    case code::BGRA:
      return GST_VIDEO_FORMAT_BGRA;
    case code::BGRX:
      return GST_VIDEO_FORMAT_BGRx;
    case code::RGBA:
      return GST_VIDEO_FORMAT_RGBA;
    case code::RGBX:
      return GST_VIDEO_FORMAT_RGBx;
    default:
      return std::nullopt;
  }
}

// A float by continued fractions, to the float's own precision; none past 32-bit terms.
std::optional<std::pair<int64_t, int64_t>> approximate(float value) {
  if (!std::isfinite(value) || std::fabs(value) > float(G_MAXINT32)) return std::nullopt;
  const double x = std::fabs(double(value));
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double r = x;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(r);
    const double h2 = a * double(h1) + double(h0), k2 = a * double(k1) + double(k0);
    // Tested before the assignment, so the last fraction that still fits remains the result.
    if (h2 > G_MAXINT32 || k2 > G_MAXINT32) break;
    h0 = h1, h1 = int64_t(h2), k0 = k1, k1 = int64_t(k2);
    if (std::fabs(x - double(h1) / double(k1)) <= x * FLT_EPSILON / 2) break;
    const double frac = r - a;
    // The remainder was whole, so the fraction is exact; going on would divide by zero or by
    // rounding noise.
    if (frac < 1e-12) break;
    r = 1 / frac;
  }
  // Reached when the very first term was too large. The range check above compares with G_MAXINT32
  // rounded up to 2^31 as a float, so exactly 2^31 gets past it and ends here.
  if (k1 == 0) return std::nullopt;
  return std::pair{value < 0 ? -h1 : h1, k1};
}

// The pixel aspect ratio of a display aspect ratio at xres × yres, reduced.
std::pair<int, int> pixel_aspect(float dar, int32_t xres, int32_t yres) {
  auto [n, d] = approximate(dar).value_or(std::pair<int64_t, int64_t>{1, 1});
  if (const int64_t g = std::gcd(n, d)) n /= g, d /= g;
  // Both factors are below 2^31 in size, so the products fit in 64 bits.
  int64_t pn = n * yres, pd = d * xres;
  if (const int64_t g = std::gcd(pn, pd)) pn /= g, pd /= g;
  // A ratio that no longer fits the framework's int fields becomes square pixels, as does an
  // aspect that has no fraction.
  if (pd == 0 || pn > G_MAXINT32 || pn < G_MININT32 || pd > G_MAXINT32) return {1, 1};
  return {int(pn), int(pd)};
}

// Describes the whole picture even when the frame is a single field: in alternate mode the
// framework expects the full height in the caps and halves it itself for each buffer.
std::expected<GstVideoInfo, GstFlowReturn> create_video_info(GstNdiSrcDemux* self,
                                                             const NDIlib_video_frame_v2_t& f) {
  const auto format = raw_format(f.FourCC);
  if (!format) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("Unsupported video fourcc %08x", f.FourCC));
    return std::unexpected(GST_FLOW_NOT_NEGOTIATED);
  }
  if (f.xres <= 0 || f.yres <= 0 || f.frame_rate_D <= 0 || f.frame_rate_N < 0) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("Invalid video format configuration"));
    return std::unexpected(GST_FLOW_NOT_NEGOTIATED);
  }
  const auto [par_n, par_d] = pixel_aspect(f.picture_aspect_ratio, f.xres, f.yres);
  GstVideoInterlaceMode mode = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
  if (f.frame_format_type == kFormatInterleaved) mode = GST_VIDEO_INTERLACE_MODE_INTERLEAVED;
  if (f.frame_format_type == kFormatField0 || f.frame_format_type == kFormatField1)
    mode = GST_VIDEO_INTERLACE_MODE_ALTERNATE;
  GstVideoInfo info;
  gst_video_info_init(&info);
  if (!gst_video_info_set_interlaced_format(&info, *format, mode, guint(f.xres), guint(f.yres))) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("Invalid video format configuration"));
    return std::unexpected(GST_FLOW_NOT_NEGOTIATED);
  }
  const int g = std::gcd(f.frame_rate_N, f.frame_rate_D);
  // 60000/2002 is reduced to 30000/1001, so equal rates written differently do not count as a
  // format change. A rate of 0 becomes 0/1, which means a variable rate to the framework.
  GST_VIDEO_INFO_FPS_N(&info) = g ? f.frame_rate_N / g : f.frame_rate_N;
  GST_VIDEO_INFO_FPS_D(&info) = g ? f.frame_rate_D / g : f.frame_rate_D;
  GST_VIDEO_INFO_PAR_N(&info) = par_n;
  GST_VIDEO_INFO_PAR_D(&info) = par_d;
  if (mode == GST_VIDEO_INTERLACE_MODE_INTERLEAVED)
    GST_VIDEO_INFO_FIELD_ORDER(&info) = GST_VIDEO_FIELD_ORDER_TOP_FIELD_FIRST;
  return info;
}

// The video counterpart of audio_format, without a question to downstream. The caller holds the
// lock, which make_pad releases for a while when the first picture arrives.
GstFlowReturn video_format(GstNdiSrcDemux* self, Lock& lock, const NDIlib_video_frame_v2_t& f) {
  auto info = create_video_info(self, f);
  if (!info) return info.error();
  auto& s = *self->p->state;
  const bool changed = !s.video_info || !gst_video_info_is_equal(&*s.video_info, &*info);
  if (changed) {
    GstCaps* caps = gst_video_info_to_caps(&*info);
    if (!caps) {
      GST_ELEMENT_ERROR(
          self, RESOURCE, SETTINGS, (nullptr),
          ("Invalid video info received: %dx%d fourcc %08x", f.xres, f.yres, f.FourCC));
      return GST_FLOW_NOT_NEGOTIATED;
    }
    // Made once and kept across format changes; create_video_buffer gives it the current width
    // before each use.
    if (!s.ndi_cc_decoder) s.ndi_cc_decoder = std::make_unique<NdiCcMetaDecoder>(info->width);
    GST_DEBUG_OBJECT(self, "Video caps changed to %" GST_PTR_FORMAT, caps);
    s.video_info = *info;
    gst_caps_take(&s.video_caps, caps);
    // The pool is configured for the old caps and buffer size. Dropping it here makes the next
    // copied frame set up a new one.
    if (s.video_buffer_pool) {
      gst_buffer_pool_set_active(s.video_buffer_pool, FALSE);
      gst_clear_object(&s.video_buffer_pool);
    }
  }
  if (s.video_pad) {
    // The check comes first because it also clears the flag; see audio_format. Storing the caps
    // again lets a newly linked peer receive them.
    if (gst_pad_check_reconfigure(s.video_pad) || changed) store_caps(s.video_pad, s.video_caps);
    return GST_FLOW_OK;
  }
  GST_DEBUG_OBJECT(self, "Adding video pad");
  make_pad(self, lock, "video", s.video_caps);
  return GST_FLOW_OK;
}

bool is_field(const NDIlib_video_frame_v2_t& f) {
  return f.frame_format_type == kFormatField0 || f.frame_format_type == kFormatField1;
}

// The bytes a line of `format` needs at width w.
std::size_t line_bytes(GstVideoFormat format, std::size_t w) {
  switch (format) {
    case GST_VIDEO_FORMAT_UYVY:
      return w * 2;
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_NV12:
      return w;
    default:
      return w * 4;
  }
}

// Where one plane lies in the received bytes. length ÷ stride is the number of lines the source
// can supply.
struct SourcePlane {
  std::size_t offset, stride, bytes_per_line, length;
};

// Consumes the frame and returns a buffer the caller owns. The caller must have checked that
// video_info is set. The lock is held throughout, also during the copy, so neither the format nor
// the pool can change under it.
std::expected<GstBuffer*, GstFlowReturn> wrap_or_copy(GstNdiSrcDemux* self, VideoFrame frame) {
  auto& s = *self->p->state;
  const auto& info = *s.video_info;
  const auto& f = frame.record();
  const auto format = GST_VIDEO_INFO_FORMAT(&info);
  const std::size_t w = GST_VIDEO_INFO_WIDTH(&info);
  // A single field carries half the lines of the frame.
  const std::size_t h = is_field(f) ? (std::size_t(f.yres) + 1) / 2 : std::size_t(f.yres);
  const std::size_t stride = f.line_stride_or_data_size_in_bytes > 0
                                 ? std::size_t(f.line_stride_or_data_size_in_bytes)
                                 : line_bytes(format, std::size_t(f.xres));
  const bool planar = format == GST_VIDEO_FORMAT_I420 || format == GST_VIDEO_FORMAT_YV12;
  const bool semi = format == GST_VIDEO_FORMAT_NV12;
  const std::size_t half_stride = (stride + 1) / 2, half_h = (h + 1) / 2;
  // The framework rounds strides up to a multiple of 4. An I420 picture 1918 wide has a stride of
  // 1920 there, so one sent with 1918 is copied, while one 1920 wide already matches.
  bool zero_copy = stride == std::size_t(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
  if (planar)
    zero_copy = zero_copy && half_stride == std::size_t(GST_VIDEO_INFO_PLANE_STRIDE(&info, 1));
  if (zero_copy && !frame.data().empty()) return VideoFrame::into_buffer(std::move(frame));

  GST_CAT_DEBUG_OBJECT(performance, self, "Copying raw video frame");
  const auto data = frame.data();
  if (data.empty()) return std::unexpected(GST_FLOW_ERROR);
  // Made for the first frame that has to be copied, so a stream that is wrapped throughout never
  // has a pool. The two zeros ask for no buffers in advance and set no upper limit.
  if (!s.video_buffer_pool) {
    media::Owned<GstBufferPool> pool(gst_video_buffer_pool_new());
    GstStructure* config = gst_buffer_pool_get_config(pool.get());
    gst_buffer_pool_config_set_params(config, s.video_caps, guint(info.size), 0, 0);
    if (!gst_buffer_pool_set_config(pool.get(), config) ||
        !gst_buffer_pool_set_active(pool.get(), TRUE))
      return std::unexpected(GST_FLOW_ERROR);
    s.video_buffer_pool = pool.release();
  }
  GstBuffer* out = nullptr;
  const GstFlowReturn acquired = gst_buffer_pool_acquire_buffer(s.video_buffer_pool, &out, nullptr);
  if (acquired != GST_FLOW_OK) return std::unexpected(acquired);
  const std::size_t d = data.size();
  bool refused;
  std::vector<SourcePlane> planes;
  if (planar) {
    // Luma plus two chroma planes of half the stride and half the lines: 1920 × 1080 needs 2073600
    // + 2 × 960 × 540 = 3110400 bytes. Planes are matched by their place in memory, so I420 and
    // YV12 share this branch.
    refused = stride < w || d < stride * h + 2 * half_stride * half_h;
    planes = {{0, stride, w, stride * h},
              {stride * h, half_stride, (w + 1) / 2, half_stride * half_h},
              {stride * h + half_stride * half_h, half_stride, (w + 1) / 2, half_stride * half_h}};
  } else if (semi) {
    refused = stride < w || d < stride * h + stride * half_h;
    // The length is worked out before refused is looked at, hence the comparison: with too little
    // data the unsigned difference would wrap round to a huge number.
    planes = {{0, stride, w, stride * h},
              {stride * h, stride, w, d > stride * h ? d - stride * h : 0}};
  } else {
    refused = d < stride * h || stride < line_bytes(format, w);
    planes = {{0, stride, line_bytes(format, w), stride * h}};
  }
  if (refused) {
    // The buffer was acquired before the checks, so each failure from here on has to return it.
    gst_buffer_unref(out);
    GST_ERROR_OBJECT(self, "Video packet has wrong stride or size");
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("Video packet has wrong stride or size"));
    return std::unexpected(GST_FLOW_ERROR);
  }
  GstVideoFrame vf;
  if (!gst_video_frame_map(&vf, &info, out, GST_MAP_WRITE)) {
    gst_buffer_unref(out);
    return std::unexpected(GST_FLOW_ERROR);
  }
  const guint n_planes = GST_VIDEO_FRAME_N_PLANES(&vf);
  for (guint i = 0; i < n_planes && i < planes.size(); ++i) {
    const auto& sp = planes[i];
    const std::size_t dst_stride = std::size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&vf, i));
    // A plane ends where the next one begins, and the last at the end of the buffer. vf.info is
    // used because mapping may take offsets and strides from the buffer itself.
    const std::size_t dst_end = i + 1 < n_planes ? GST_VIDEO_INFO_PLANE_OFFSET(&vf.info, i + 1)
                                                 : GST_VIDEO_INFO_SIZE(&vf.info);
    const std::size_t dst_size = dst_end - GST_VIDEO_INFO_PLANE_OFFSET(&vf.info, i);
    // The smaller count of lines and the smaller count of bytes per line win, so the copy stays
    // inside both the source plane and the target plane.
    const std::size_t lines = std::min(dst_size / dst_stride, sp.length / sp.stride);
    auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, i));
    const std::size_t n = std::min(sp.bytes_per_line, dst_stride);
    for (std::size_t l = 0; l < lines; ++l)
      std::memcpy(dst + l * dst_stride, data.data() + sp.offset + l * sp.stride, n);
  }
  gst_video_frame_unmap(&vf);
  return out;
}

// Appends the packets found in one piece of metadata to those already gathered. Text that cannot
// be read is logged and skipped, so bad captions never cost a picture.
void decode_captions(GstNdiSrcDemux* self, const char* text, const char* failure,
                     std::vector<AncillaryPacket>& into) {
  auto& s = *self->p->state;
  if (!text) return;
  // Captions are ASCII inside UTF-8 XML: other bytes mean the text is not what we read.
  if (!g_utf8_validate(text, -1, nullptr)) {
    GST_DEBUG_OBJECT(self, "Skipping NDI metadata that is not UTF-8");
    return;
  }
  auto packets = s.ndi_cc_decoder->decode(text);
  if (!packets) {
    GST_DEBUG_OBJECT(self, "%s: %s", failure, packets.error().c_str());
    return;
  }
  for (auto& p : *packets) into.push_back(std::move(p));
}

// Captions are decoded before the picture is wrapped, because wrap_or_copy consumes the frame and
// the metadata text belongs to it. The stamp comes from the incoming buffer, the timecode and
// timestamp from the frame's record.
std::expected<GstBuffer*, GstFlowReturn> create_video_buffer(GstNdiSrcDemux* self, VideoFrame frame,
                                                             const Stamp& st) {
  auto& s = *self->p->state;
  // Reset to READY while the pad was being made.
  if (!s.video_info || !s.ndi_cc_decoder) return std::unexpected(GST_FLOW_FLUSHING);
  s.ndi_cc_decoder->set_width(GST_VIDEO_INFO_WIDTH(&*s.video_info));
  // Captions sent in metadata frames of their own go with the next picture, before its own.
  std::vector<AncillaryPacket> captions;
  for (auto& m : s.pending_metadata)
    decode_captions(self, m.record().p_data, "Failed to parse NDI metadata", captions);
  s.pending_metadata.clear();
  decode_captions(self, frame.record().p_metadata, "Failed to parse NDI video frame metadata",
                  captions);
  // A copy, as the frame is moved away on the next line and the type and times are needed after
  // that.
  const auto f = frame.record();
  auto buffer = wrap_or_copy(self, std::move(frame));
  if (!buffer) return buffer;
  GstBuffer* b = *buffer;
  stamp(b, st, f.timecode, f.timestamp);
  for (const auto& c : captions) {
    // 0x61 is the ancillary data id for captions; 0x01 then marks CEA-708 and 0x02 CEA-608
    // packets. Other packets are dropped.
    if (c.did != 0x61) continue;
    if (c.sdid == 0x01)
      gst_buffer_add_video_caption_meta(b, GST_VIDEO_CAPTION_TYPE_CEA708_CDP, c.data.data(),
                                        c.data.size());
    else if (c.sdid == 0x02)
      gst_buffer_add_video_caption_meta(b, GST_VIDEO_CAPTION_TYPE_CEA608_S334_1A, c.data.data(),
                                        c.data.size());
  }
  // The caps say that a stream is interlaced or alternating; which field a given buffer holds has
  // to be flagged on the buffer. Progressive pictures get no flag.
  switch (f.frame_format_type) {
    case kFormatInterleaved:
      GST_BUFFER_FLAG_SET(b, GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF);
      break;
    case kFormatField0:
      GST_BUFFER_FLAG_SET(b, GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TOP_FIELD);
      break;
    case kFormatField1:
      GST_BUFFER_FLAG_SET(b, GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_BOTTOM_FIELD);
      break;
    default:
      break;
  }
  GST_LOG_OBJECT(self, "Produced video buffer %" GST_PTR_FORMAT, b);
  return b;
}

// --- Pushing

GstFlowReturn normalised(GstFlowReturn r) {
  if (r > GST_FLOW_OK && r != GST_FLOW_CUSTOM_SUCCESS && r != GST_FLOW_CUSTOM_SUCCESS_1 &&
      r != GST_FLOW_CUSTOM_SUCCESS_2)
    return GST_FLOW_OK;
  const bool known = r >= GST_FLOW_NOT_SUPPORTED || r == GST_FLOW_CUSTOM_ERROR ||
                     r == GST_FLOW_CUSTOM_ERROR_1 || r == GST_FLOW_CUSTOM_ERROR_2;
  return known ? r : GST_FLOW_ERROR;
}

// Consumes the buffer in every case. After a push it returns with the lock released, so the caller
// must not touch the state afterwards.
GstFlowReturn push(GstNdiSrcDemux* self, Lock& lock, GstPad* pad, GstBuffer* buffer) {
  if (!pad) {
    // The element was reset while the pad was being made.
    gst_buffer_unref(buffer);
    return GST_FLOW_FLUSHING;
  }
  // Taken while the lock is still held: change_state may remove the pad from the element during
  // the push.
  const media::Pad held = media::ref(pad);
  lock.unlock();
  const GstFlowReturn r = gst_pad_push(pad, buffer);
  lock.lock();
  auto& s = *self->p->state;
  // The combiner weighs the results of both pads. An unlinked audio pad thus does not stop the
  // stream as long as video is accepted; NOT_LINKED goes upstream when no pad is linked.
  const GstFlowReturn combined =
      s.combiner ? gst_flow_combiner_update_pad_flow(s.combiner, pad, normalised(r)) : r;
  lock.unlock();
  return combined;
}

// Owns the incoming buffer and releases it as soon as the frame is out of the meta, which is why
// the stamp is read first. The order format, then buffer, then push is fixed: the format step
// creates the pad and the info that the other two rely on.
GstFlowReturn sink_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  auto* self = self_of(parent);
  GST_LOG_OBJECT(self, "Handling buffer %" GST_PTR_FORMAT, buffer);
  const Stamp st{GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer),
                 GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT),
                 GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_RESYNC)};
  // Taking the frame out alters the meta, so the buffer must not be shared. This may return a
  // different buffer, and the old pointer is no longer valid.
  buffer = gst_buffer_make_writable(buffer);
  GstNdiSrcMeta* meta = ndi_src_meta_get(buffer);
  if (!meta) {
    GST_ERROR_OBJECT(self, "Buffer without NDI source meta");
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  Lock lock(self->p->mutex);
  auto taken = ndi_src_meta_take(meta);
  gst_buffer_unref(buffer);
  if (!taken) {
    GST_ERROR_OBJECT(self, "%s", taken.error().c_str());
    return GST_FLOW_ERROR;
  }
  if (auto* a = std::get_if<QueuedAudio>(&*taken)) {
    GST_DEBUG_OBJECT(self, "Received audio frame %d Hz %d channels %d samples",
                     a->frame.record().sample_rate, a->frame.record().no_channels,
                     a->frame.record().no_samples);
    // The record is copied because the frame is moved into create_audio_buffer, while the times
    // are needed afterwards.
    const auto f = a->frame.record();
    if (auto r = audio_format(self, lock, f); r != GST_FLOW_OK) return r;
    auto b = create_audio_buffer(self, std::move(a->frame));
    if (!b) return b.error();
    stamp(*b, st, f.timecode, f.timestamp);
    GST_LOG_OBJECT(self, "Produced audio buffer %" GST_PTR_FORMAT, *b);
    return push(self, lock, self->p->state->audio_pad, *b);
  }
  if (auto* v = std::get_if<QueuedVideo>(&*taken)) {
    const auto f = v->frame.record();
    GST_DEBUG_OBJECT(self, "Received video frame %dx%d fourcc %08x", f.xres, f.yres, f.FourCC);
    if (auto r = video_format(self, lock, f); r != GST_FLOW_OK) return r;
    auto b = create_video_buffer(self, std::move(v->frame), st);
    if (!b) return b.error();
    // The pad is read from the state here and not earlier, as video_format may have made it or a
    // reset may have cleared it.
    return push(self, lock, self->p->state->video_pad, *b);
  }
  auto& m = std::get<QueuedMetadata>(*taken);
  // Before the first picture there is no caption decoder and nothing to attach captions to, so
  // earlier metadata is dropped.
  if (self->p->state->video_info) self->p->state->pending_metadata.push_back(std::move(m.frame));
  return GST_FLOW_OK;
}

// Takes ownership of the event; the branches that do not pass it on release it themselves.
gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  auto* self = self_of(parent);
  GST_LOG_OBJECT(self, "Handling event %" GST_PTR_FORMAT, event);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_STREAM_START: {
      // References are collected under the lock and the events pushed without it, since a push
      // runs downstream code. A pad made later gets its stream-start from copy_sticky.
      media::Pad pads[2];
      {
        std::lock_guard lock(self->p->mutex);
        auto& s = *self->p->state;
        pads[0] = media::ref(s.audio_pad);
        pads[1] = media::ref(s.video_pad);
      }
      const char* names[2] = {"audio", "video"};
      for (int i = 0; i < 2; ++i)
        if (pads[i]) gst_pad_push_event(pads[i].get(), stream_start_for(self, event, names[i]));
      gst_event_unref(event);
      return TRUE;
    }
    // Upstream's caps describe wrapped frames. The source pads announce caps of their own, taken
    // from the frames, so forwarding these would contradict them.
    case GST_EVENT_CAPS:
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_EOS: {
      GST_OBJECT_LOCK(self);
      const guint pads = GST_ELEMENT_CAST(self)->numsrcpads;
      GST_OBJECT_UNLOCK(self);
      // Without a source pad the EOS reaches no sink and the pipeline would wait for its end for
      // ever; the error message lets the application know.
      if (pads == 0)
        GST_ELEMENT_ERROR(self, STREAM, DEMUX, (nullptr), ("EOS without available srcpad(s)"));
      return gst_pad_event_default(pad, parent, event);
    }
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

// The parent goes first, as it deactivates the pads and so ends streaming. The state is then
// emptied, and the next run makes its pads afresh from its first frames.
GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  const auto ret =
      GST_ELEMENT_CLASS(gst_ndi_src_demux_parent_class)->change_state(element, transition);
  if (ret == GST_STATE_CHANGE_FAILURE || transition != GST_STATE_CHANGE_PAUSED_TO_READY) return ret;
  auto* self = self_of(element);
  media::Pad audio, video;
  {
    std::lock_guard lock(self->p->mutex);
    auto& s = *self->p->state;
    // Referenced before the reset, which clears both pointers.
    audio = media::ref(s.audio_pad);
    video = media::ref(s.video_pad);
    s.reset();
  }
  // Removed without the lock, because the element emits a signal for each pad and its handlers may
  // call back in.
  for (const media::Pad* pad : {&audio, &video})
    if (*pad) gst_element_remove_pad(element, pad->get());
  return ret;
}

void finalize(GObject* object) {
  delete self_of(object)->p;
  G_OBJECT_CLASS(gst_ndi_src_demux_parent_class)->finalize(object);
}

void constructed(GObject* object) {
  G_OBJECT_CLASS(gst_ndi_src_demux_parent_class)->constructed(object);
  // init just creates the pad; from here on the element owns it and frees it with itself.
  gst_element_add_pad(GST_ELEMENT(object), self_of(object)->sinkpad);
}

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                             GST_STATIC_CAPS("application/x-ndi"));
// make_pad looks a template up by the pad's name, so these names must match the ones it is given.
// The caps are open because the real ones come from the frames.
GstStaticPadTemplate audio_template =
    GST_STATIC_PAD_TEMPLATE("audio", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE("video", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);

}  // namespace

GType ndi_src_demux_get_type() { return gst_ndi_src_demux_get_type(); }

}  // namespace qv::ndi

static void gst_ndi_src_demux_init(GstNdiSrcDemux* self) {
  using namespace qv::ndi;
  // Matched by the delete in finalize. It must exist before the chain and event functions can run,
  // as both go straight to its mutex.
  self->p = new Private;
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_use_fixed_caps(self->sinkpad);
  gst_pad_set_chain_function(self->sinkpad, sink_chain);
  gst_pad_set_event_function(self->sinkpad, sink_event);
}

static void gst_ndi_src_demux_class_init(GstNdiSrcDemuxClass* klass) {
  using namespace qv::ndi;
  GST_DEBUG_CATEGORY_INIT(ndisrcdemux_debug, "ndisrcdemux", 0, "NewTek NDI Source Demuxer");
  GST_DEBUG_CATEGORY_GET(performance, "GST_PERFORMANCE");
  auto* object_class = G_OBJECT_CLASS(klass);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  object_class->constructed = constructed;
  object_class->finalize = finalize;
  gst_element_class_set_static_metadata(element_class, "NewTek NDI Source Demuxer",
                                        "Demuxer/Audio/Video", "NewTek NDI source demuxer",
                                        "Varek Switcher developers");
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &audio_template);
  gst_element_class_add_static_pad_template(element_class, &video_template);
  element_class->change_state = change_state;
}
