// ndisinkcombiner: passes the video through, clipped to its segment, holding one frame back until
// the next frame (or the end of the video) tells where it ends; the audio that plays up to that
// point is attached to it as one GstNdiSinkAudioMeta. Downstream sees one video stream.
//
// Two locks, never held together: the audio-pad slot and the state. Caps, segments, latency and
// finished buffers go to the base class only after the state lock is released.

#include <gst/audio/audio.h>
#include <gst/base/gstaggregator.h>
#include <gst/video/video.h>

#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "qv/media/gst.hpp"
#include "qv/ndi/elements.hpp"
#include "qv/ndi/meta.hpp"

// Merges a video stream and an optional audio stream into one stream of video buffers that carry
// their audio. clip trims incoming buffers to their pad's segment, and sink_event records formats
// and puts off video caps and segment changes while a frame is held. aggregate compares the heads
// of both queues in running time, collects the audio that ends no later than the next frame
// starts, and then finishes the held frame. Held frame, collected audio and pending changes share
// one state that exists from start to stop; without it the callbacks refuse, drop or report
// flushing.
template <>
struct qv::media::HandleKind<GstAggregatorPad> : qv::media::detail::ObjectKind<GstAggregatorPad> {};

GST_DEBUG_CATEGORY_STATIC(ndisinkcombiner_debug);
#undef GST_CAT_DEFAULT  // a file before this one in a unity batch may have set its own
#define GST_CAT_DEFAULT ndisinkcombiner_debug

namespace qv::ndi {
namespace {

using CapsRef = media::Owned<GstCaps>;
using BufferRef = media::Owned<GstBuffer>;
using AggregatorPad = media::Owned<GstAggregatorPad>;

// A frame waiting for its successor. caps and segment are the changes that arrived ahead of this
// frame while the one before it was still held; they are applied downstream just before this frame
// goes out.
struct HeldVideoFrame {
  BufferRef buffer;
  GstClockTime running_time = 0;
  std::optional<CapsRef> caps;
  std::optional<GstSegment> segment;
};

struct CombinerState {
  std::optional<GstVideoInfo> video_info;
  std::optional<GstAudioInfo> audio_info;
  // Changes received while a frame is held. They belong to the frame after it, and applying them
  // at once would make them cover the held frame too.
  std::optional<GstSegment> pending_segment;
  std::optional<CapsRef> pending_caps;
  std::optional<HeldVideoFrame> held_frame;
  // Each entry owns one buffer reference until the list is handed to the meta.
  std::vector<AudioEntry> collected_audio;

  // Releases audio that was collected but never attached, for instance when the element stops
  // between two frames. After a hand-over the list is empty, so nothing is released twice.
  ~CombinerState() {
    for (auto& e : collected_audio) gst_buffer_unref(e.buffer);
  }
};

struct CombinerPrivate {
  // Created in init and owned by the element once constructed has added it, so it stays valid as
  // long as the element and needs no lock.
  GstAggregatorPad* video_pad = nullptr;
  std::mutex audio_mutex;
  // Holds a reference of its own, which keeps the pad alive while release_pad has the base class
  // remove it.
  AggregatorPad audio_pad;  // while requested
  std::mutex state_mutex;
  std::optional<CombinerState> state;
};

// In nanoseconds: 80 ms, the same as latency_for gives for 25 frames per second.
constexpr GstClockTime kDefaultLatency = 80'000'000;

}  // namespace
}  // namespace qv::ndi

struct GstNdiSinkCombiner {
  GstAggregator parent;
  qv::ndi::CombinerPrivate* p;
};
struct GstNdiSinkCombinerClass {
  GstAggregatorClass parent_class;
};

G_DEFINE_TYPE(GstNdiSinkCombiner, gst_ndi_sink_combiner, GST_TYPE_AGGREGATOR)

namespace qv::ndi {
namespace {

CombinerPrivate& priv(gpointer self) { return *reinterpret_cast<GstNdiSinkCombiner*>(self)->p; }

// The base class updates the segment under the pad's object lock, so it is copied under that lock
// and used afterwards without it.
GstSegment pad_segment(GstAggregatorPad* pad) {
  GstSegment s;
  GST_OBJECT_LOCK(pad);
  gst_segment_copy_into(&pad->segment, &s);
  GST_OBJECT_UNLOCK(pad);
  return s;
}

// Two frame durations: 25/1 gives 80 ms and 30000/1001 gives 66'733'333 ns. A zero or negative
// rate falls back to the default, as does G_MAXUINT64, which the scaling returns on overflow.
GstClockTime latency_for(int fps_n, int fps_d) {
  if (fps_n <= 0) return kDefaultLatency;
  const guint64 l = gst_util_uint64_scale(GST_SECOND, 2 * guint64(fps_d), guint64(fps_n));
  return l == G_MAXUINT64 ? kDefaultLatency : l;
}

GstAggregatorPad* create_new_pad(GstAggregator* agg, GstPadTemplate* templ, const gchar*,
                                 const GstCaps*) {
  auto& p = priv(agg);
  std::lock_guard lock(p.audio_mutex);
  // One audio pad at a time: a second request fails until release_pad has emptied the slot.
  if (p.audio_pad) {
    GST_ERROR_OBJECT(agg, "Audio pad already requested");
    return nullptr;
  }
  if (templ != gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(agg), "audio")) {
    GST_ERROR_OBJECT(agg, "Wrong pad template");
    return nullptr;
  }
  auto* pad = GST_AGGREGATOR_PAD(g_object_new(GST_TYPE_AGGREGATOR_PAD, "name", "audio", "direction",
                                              GST_PAD_SINK, "template", templ, nullptr));
  // The slot takes an extra reference; the returned pad is added to the element by the base class.
  p.audio_pad = media::ref(pad);
  GST_DEBUG_OBJECT(agg, "Requested audio pad");
  return pad;
}

void release_pad(GstElement* element, GstPad* pad) {
  auto& p = priv(element);
  std::lock_guard lock(p.audio_mutex);
  // A pad that is not the one in the slot is left alone.
  if (GST_PAD(p.audio_pad.get()) != pad) return;
  GST_DEBUG_OBJECT(pad, "Release audio pad");
  // The slot is cleared only after the base class has removed the pad. The lock is held across
  // both steps, so aggregate sees the pad either before its removal or not at all.
  GST_ELEMENT_CLASS(gst_ndi_sink_combiner_parent_class)->release_pad(element, pad);
  p.audio_pad.reset();
}

gboolean sink_query(GstAggregator* agg, GstAggregatorPad* pad, GstQuery* query) {
  auto& p = priv(agg);
  if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS && pad == p.video_pad) {
    // Video caps negotiate straight through to downstream.
    media::Pad src(gst_element_get_static_pad(GST_ELEMENT(agg), "src"));
    // With nothing linked downstream the peer query fails, and so does this one.
    return gst_pad_peer_query(src.get(), query);
  }
  return GST_AGGREGATOR_CLASS(gst_ndi_sink_combiner_parent_class)->sink_query(agg, pad, query);
}

// A handler owns the event it receives, so a path that does not pass it on to the base class has
// to release it.
gboolean refuse(GstEvent* event) {
  gst_event_unref(event);
  return FALSE;
}

gboolean sink_event(GstAggregator* agg, GstAggregatorPad* pad, GstEvent* event) {
  auto& p = priv(agg);
  const bool video = pad == p.video_pad;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      GstCaps* caps;
      gst_event_parse_caps(event, &caps);
      std::unique_lock lock(p.state_mutex);
      // An empty state means the element is not started, and the event is refused rather than
      // recorded.
      if (!p.state) return refuse(event);
      if (video) {
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, caps)) {
          GST_ERROR_OBJECT(pad, "Failed to parse caps %" GST_PTR_FORMAT, caps);
          return refuse(event);
        }
        const GstClockTime latency =
            latency_for(GST_VIDEO_INFO_FPS_N(&info), GST_VIDEO_INFO_FPS_D(&info));
        p.state->video_info = info;
        // Decided under the lock and kept for use after it is released, so that the caps are
        // either stored or applied, never both.
        const bool held = p.state->held_frame.has_value();
        if (held)
          p.state->pending_caps.emplace(gst_caps_ref(caps));
        else
          p.state->pending_caps.reset();
        lock.unlock();
        // The minimum latency follows the frame rate at once, even when the caps themselves wait
        // for the held frame; the maximum is left unlimited.
        gst_aggregator_set_latency(agg, latency, GST_CLOCK_TIME_NONE);
        if (!held) gst_aggregator_set_src_caps(agg, caps);
      } else {
        GstAudioInfo info;
        if (!gst_audio_info_from_caps(&info, caps)) {
          GST_ERROR_OBJECT(pad, "Failed to parse caps %" GST_PTR_FORMAT, caps);
          return refuse(event);
        }
        p.state->audio_info = info;
      }
      break;
    }
    case GST_EVENT_SEGMENT: {
      // The audio segment is only stored on its pad by the base class, where pad_segment finds it.
      // The output segment follows the video alone.
      if (!video) break;
      const GstSegment* segment;
      gst_event_parse_segment(event, &segment);
      GST_DEBUG_OBJECT(pad, "Updating segment %" GST_SEGMENT_FORMAT, segment);
      std::unique_lock lock(p.state_mutex);
      if (!p.state) return refuse(event);
      if (p.state->held_frame) {
        // Copied by value, because the parsed pointer belongs to the event and the event is given
        // away below.
        p.state->pending_segment = *segment;
      } else {
        // With no frame held there is nothing to wait for: older pending changes are dropped and
        // the segment takes effect now.
        p.state->pending_caps.reset();
        p.state->pending_segment.reset();
        lock.unlock();
        gst_aggregator_update_segment(agg, segment);
      }
      break;
    }
    case GST_EVENT_FLUSH_STOP: {
      if (!video) break;
      std::lock_guard lock(p.state_mutex);
      if (!p.state) return refuse(event);
      // Pending changes describe the stream before the flush and must not be applied to frames
      // that come after it.
      p.state->pending_caps.reset();
      p.state->pending_segment.reset();
      break;
    }
    default:
      break;
  }
  // Events that were not refused also reach the base class, which takes ownership and keeps the
  // pad's own segment and end-of-stream state.
  return GST_AGGREGATOR_CLASS(gst_ndi_sink_combiner_parent_class)->sink_event(agg, pad, event);
}

// Takes ownership of the buffer and returns what remains inside the segment, or null if it was
// dropped. Buffers in a segment not in TIME or without a PTS pass through unchanged; aggregate
// then ends with an error for the segment, and a video frame without a PTS is dropped there.
GstBuffer* clip(GstAggregator* agg, GstAggregatorPad* pad, GstBuffer* buffer) {
  auto& p = priv(agg);
  const GstSegment segment = pad_segment(pad);
  if (segment.format != GST_FORMAT_TIME) {
    GST_ERROR_OBJECT(pad, "Only TIME segments supported");
    return buffer;
  }
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(pts)) {
    GST_ERROR_OBJECT(pad, "Only buffers with PTS supported");
    return buffer;
  }
  GST_TRACE_OBJECT(pad,
                   "Clipping buffer %" GST_PTR_FORMAT " with PTS %" GST_TIME_FORMAT
                   " and duration %" GST_TIME_FORMAT,
                   buffer, GST_TIME_ARGS(pts), GST_TIME_ARGS(GST_BUFFER_DURATION(buffer)));
  std::lock_guard lock(p.state_mutex);
  if (!p.state) {
    gst_buffer_unref(buffer);
    return nullptr;
  }
  const bool video = pad == p.video_pad;
  if ((video && !p.state->video_info) || (!video && !p.state->audio_info)) {
    // Without the pad's format neither the duration nor the audio clipping is known.
    GST_WARNING_OBJECT(pad, "Dropping buffer %" GST_PTR_FORMAT " before caps", buffer);
    gst_buffer_unref(buffer);
    return nullptr;
  }
  GstClockTime duration = GST_BUFFER_DURATION(buffer);
  // A missing duration is derived from the format. Video at 25/1 gives 40 ms. Audio at 48000 Hz
  // with 8 bytes per frame has 384'000 bytes per second, so 3840 bytes give 10 ms.
  if (!GST_CLOCK_TIME_IS_VALID(duration)) {
    if (video) {
      const auto& v = *p.state->video_info;
      duration = GST_VIDEO_INFO_FPS_N(&v) > 0
                     ? gst_util_uint64_scale(GST_SECOND, guint64(GST_VIDEO_INFO_FPS_D(&v)),
                                             guint64(GST_VIDEO_INFO_FPS_N(&v)))
                     : GST_CLOCK_TIME_NONE;
    } else {
      const auto& a = *p.state->audio_info;
      const guint64 per_second = guint64(GST_AUDIO_INFO_RATE(&a)) * guint64(GST_AUDIO_INFO_BPF(&a));
      duration = per_second
                     ? gst_util_uint64_scale(GST_SECOND, gst_buffer_get_size(buffer), per_second)
                     : GST_CLOCK_TIME_NONE;
    }
  }
  GST_DEBUG_OBJECT(pad,
                   "Clipping buffer %" GST_PTR_FORMAT " with PTS %" GST_TIME_FORMAT
                   " and duration %" GST_TIME_FORMAT,
                   buffer, GST_TIME_ARGS(pts), GST_TIME_ARGS(duration));
  if (video) {
    // GST_CLOCK_TIME_NONE means an open end. The overflowing addition still writes its wrapped
    // result to end, so the value has to be set back afterwards.
    guint64 end = GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(duration) &&
        (__builtin_add_overflow(pts, duration, &end) || end == GST_CLOCK_TIME_NONE))
      end = GST_CLOCK_TIME_NONE;
    guint64 start = 0, stop = 0;
    // With a segment from 100 to 200 ms, a frame at 80 ms lasting 40 ms ends at 120 ms and is cut
    // to 100 to 120 ms, so its PTS becomes 100 ms and its duration 20 ms. A frame wholly outside
    // is dropped.
    if (!gst_segment_clip(&segment, GST_FORMAT_TIME, pts, end, &start, &stop)) {
      gst_buffer_unref(buffer);
      return nullptr;
    }
    // The times may be changed only on a writable buffer. The call consumes the reference and may
    // return a different buffer, so the result replaces the old pointer.
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = start;
    GST_BUFFER_DURATION(buffer) =
        GST_CLOCK_TIME_IS_VALID(stop) && stop >= start ? stop - start : GST_CLOCK_TIME_NONE;
    return buffer;
  }
  const auto& a = *p.state->audio_info;
  // Consumes the buffer and cuts it at whole samples; the result is null if nothing lies inside
  // the segment.
  return gst_audio_buffer_clip(buffer, &segment, GST_AUDIO_INFO_RATE(&a), GST_AUDIO_INFO_BPF(&a));
}

// The output caps are always the video pad's, set as they take effect; the base's own
// negotiation would fixate the template instead (a 1 x 1 picture).
gboolean negotiate(GstAggregator*) { return TRUE; }

gboolean start(GstAggregator* agg) {
  auto& p = priv(agg);
  std::lock_guard lock(p.state_mutex);
  // Replaces whatever state there was, so each start begins without formats, held frame or audio.
  p.state.emplace();
  GST_DEBUG_OBJECT(agg, "Started");
  return TRUE;
}

gboolean stop(GstAggregator* agg) {
  auto& p = priv(agg);
  std::lock_guard lock(p.state_mutex);
  // Drops the held frame and releases the collected audio.
  p.state.reset();
  GST_DEBUG_OBJECT(agg, "Stopped");
  return TRUE;
}

// None without a time, or for a time the segment gives no running time.
GstClockTime running_time(const GstSegment& segment, GstClockTime t) {
  return GST_CLOCK_TIME_IS_VALID(t) ? gst_segment_to_running_time(&segment, GST_FORMAT_TIME, t)
                                    : GST_CLOCK_TIME_NONE;
}

bool time_segment(GstAggregator* agg, const GstSegment& s, const char* which) {
  if (s.format == GST_FORMAT_TIME) return true;
  GST_ERROR_OBJECT(agg, "%s segment of wrong format %s", which, gst_format_get_name(s.format));
  return false;
}

// Each call moves one step and asks to be called again with NEED_DATA until a frame can be
// finished. With frames at 0 and 40 ms and audio in 10 ms pieces, the first call holds frame 0.
// The next four collect the audio ending at 10, 20, 30 and 40 ms. The call after that finds a
// piece ending at 50 ms, leaves it queued, sends frame 0 with its four pieces and holds the frame
// at 40 ms.
GstFlowReturn aggregate(GstAggregator* agg, gboolean) {
  auto& p = priv(agg);
  // Video head.
  BufferRef video(gst_aggregator_pad_peek_buffer(p.video_pad));
  GstSegment video_segment;
  // Peeking leaves the frame in the queue, so a return before the drop finds the same frame again
  // on the next call.
  if (video.get()) {
    video_segment = pad_segment(p.video_pad);
    if (!time_segment(agg, video_segment, "Video")) return GST_FLOW_ERROR;
  } else if (!gst_aggregator_pad_is_eos(p.video_pad)) {
    GST_TRACE_OBJECT(agg, "Waiting for video buffer");
    return GST_AGGREGATOR_FLOW_NEED_DATA;
  }

  // Audio head, under the audio-pad lock alone.
  BufferRef audio;
  AggregatorPad audio_pad_ref;
  GstSegment audio_segment;
  // Gives the segment a defined TIME format for the case without audio, since it is used below
  // either way.
  gst_segment_init(&audio_segment, GST_FORMAT_TIME);
  {
    std::lock_guard lock(p.audio_mutex);
    if (p.audio_pad) {
      audio = BufferRef(gst_aggregator_pad_peek_buffer(p.audio_pad.get()));
      if (!audio.get()) {
        // While an audio pad exists and has not ended, video waits for it too; otherwise a frame
        // could leave before its audio had arrived. Without a pad, or after its end, video goes on
        // alone.
        if (!gst_aggregator_pad_is_eos(p.audio_pad.get())) {
          GST_TRACE_OBJECT(agg, "Waiting for audio buffer");
          return GST_AGGREGATOR_FLOW_NEED_DATA;
        }
      } else if (gst_buffer_get_size(audio.get()) == 0) {
        // An empty buffer has no samples to attach, and leaving it at the head would block the
        // queue.
        GST_TRACE_OBJECT(agg, "Empty audio buffer, waiting for next");
        gst_aggregator_pad_drop_buffer(p.audio_pad.get());
        return GST_AGGREGATOR_FLOW_NEED_DATA;
      } else {
        audio_segment = pad_segment(p.audio_pad.get());
        if (!time_segment(agg, audio_segment, "Audio")) return GST_FLOW_ERROR;
        // Keeps the pad alive after the lock is released, as release_pad may run before the buffer
        // is dropped below.
        audio_pad_ref = media::ref(p.audio_pad.get());
      }
    }
  }
  GstAggregatorPad* audio_pad = audio_pad_ref.get();

  std::unique_lock lock(p.state_mutex);
  if (!p.state) return GST_FLOW_FLUSHING;
  auto& state = *p.state;

  BufferRef output;
  std::optional<CapsRef> output_caps;
  std::optional<GstSegment> output_segment;
  GstClockTime end = GST_CLOCK_TIME_NONE;
  GstClockTime video_running = GST_CLOCK_TIME_NONE;
  const GstClockTime apts = audio.get() ? GST_BUFFER_PTS(audio.get()) : GST_CLOCK_TIME_NONE;
  const GstClockTime a = running_time(audio_segment, apts);

  if (video.get()) {
    const GstClockTime pts = GST_BUFFER_PTS(video.get());
    video_running = running_time(video_segment, pts);
    if (!GST_CLOCK_TIME_IS_VALID(video_running)) {
      // A frame that cannot be placed in running time can neither be held nor ended.
      GST_WARNING_OBJECT(agg, "Dropping video buffer %" GST_PTR_FORMAT " without running time",
                         video.get());
      lock.unlock();
      gst_aggregator_pad_drop_buffer(p.video_pad);
      return GST_AGGREGATOR_FLOW_NEED_DATA;
    }
    if (!state.held_frame) {
      GST_TRACE_OBJECT(agg, "First video buffer, waiting for second");
      state.held_frame.emplace(HeldVideoFrame{BufferRef(video.release()), video_running,
                                              std::move(state.pending_caps),
                                              state.pending_segment});
      // A moved-from optional still counts as filled. Without the reset the next frame would seem
      // to have pending caps.
      state.pending_caps.reset();
      state.pending_segment.reset();
      lock.unlock();
      // The reference from the peek now belongs to the held frame; this removes the queue's own.
      gst_aggregator_pad_drop_buffer(p.video_pad);
      return GST_AGGREGATOR_FLOW_NEED_DATA;
    }
    // The held frame ends where the next one starts in running time, whatever duration its buffer
    // states.
    end = video_running;
  } else if (!state.held_frame) {
    // Video has ended and its last frame is out. Remaining audio goes out on empty buffers, one
    // for each call, until it ends too.
    if (!audio.get()) {
      GST_TRACE_OBJECT(agg, "All pads are EOS and no buffers are queued, finishing");
      return GST_FLOW_EOS;
    }
    if (!GST_CLOCK_TIME_IS_VALID(a)) {
      // Its place after the video is found through its running time alone.
      GST_WARNING_OBJECT(agg, "Dropping audio buffer %" GST_PTR_FORMAT " without running time",
                         audio.get());
      gst_aggregator_pad_drop_buffer(audio_pad);
      return GST_AGGREGATOR_FLOW_NEED_DATA;
    }
    video_segment = pad_segment(p.video_pad);
    if (!time_segment(agg, video_segment, "Video")) return GST_FLOW_ERROR;
    // Translates the audio's running time into a position in the video segment, because that
    // segment governs the output. If the video segment starts at 10 s with base 0, audio at a
    // running time of 2 s gets a PTS of 12 s. Audio outside the segment has no such position,
    // which ends the stream.
    const guint64 position =
        gst_segment_position_from_running_time(&video_segment, GST_FORMAT_TIME, a);
    if (!GST_CLOCK_TIME_IS_VALID(position)) {
      GST_WARNING_OBJECT(agg, "Can't output more audio after video EOS");
      return GST_FLOW_EOS;
    }
    output = BufferRef(gst_buffer_new());
    GST_BUFFER_PTS(output.get()) = position;
  }

  if (audio.get()) {
    if (!state.audio_info) {
      GST_ERROR_OBJECT(agg, "Have no audio caps");
      return GST_FLOW_NOT_NEGOTIATED;
    }
    const auto& info = *state.audio_info;
    // Works from the size rather than the buffer's stated duration: 3840 bytes at 8 bytes per
    // frame are 480 samples, or 10 ms at 48000 Hz.
    const guint64 samples = gst_buffer_get_size(audio.get()) / guint64(GST_AUDIO_INFO_BPF(&info));
    const GstClockTime d =
        gst_util_uint64_scale(GST_SECOND, samples, guint64(GST_AUDIO_INFO_RATE(&info)));
    guint64 audio_end = GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(a) && GST_CLOCK_TIME_IS_VALID(d) &&
        (__builtin_add_overflow(a, d, &audio_end) || audio_end == GST_CLOCK_TIME_NONE))
      audio_end = GST_CLOCK_TIME_NONE;
    // Audio is never split. A piece ending exactly at end still belongs to the held frame; one
    // from 35 to 45 ms with end at 40 ms waits whole for a later frame. If either end is unknown,
    // the piece is taken now.
    if (GST_CLOCK_TIME_IS_VALID(end) && GST_CLOCK_TIME_IS_VALID(audio_end) && audio_end > end) {
      // Belongs to a later frame: stays queued.
    } else {
      // Worked out here because the audio's segment does not travel downstream, where only the
      // video's is known.
      const int64_t timecode =
          ndi_timecode(&audio_segment, apts, gst_element_get_base_time(GST_ELEMENT(agg)));
      GST_TRACE_OBJECT(agg,
                       "Including audio buffer %" GST_PTR_FORMAT " with timecode %" G_GINT64_FORMAT
                       ": %" GST_TIME_FORMAT " <= %" GST_TIME_FORMAT,
                       audio.get(), timecode, GST_TIME_ARGS(audio_end), GST_TIME_ARGS(end));
      // The peeked reference moves into the list, and the drop that follows removes the queue's
      // own.
      state.collected_audio.push_back(AudioEntry{audio.release(), info, timecode});
      gst_aggregator_pad_drop_buffer(audio_pad);
      // More audio may still fit before the next frame, which stays queued meanwhile. After the
      // end of the video there is no such limit, so the held frame leaves with this piece and
      // later audio follows on empty buffers.
      if (GST_CLOCK_TIME_IS_VALID(end)) return GST_AGGREGATOR_FLOW_NEED_DATA;
    }
  }

  // Finish the frame: the held one, or the empty buffer that carries audio after the video.
  if (state.held_frame) {
    auto& held = *state.held_frame;
    output = std::move(held.buffer);
    output_caps = std::move(held.caps);
    output_segment = held.segment;
  }
  if (!state.collected_audio.empty()) {
    // A meta can be added only to a writable buffer. The reference is passed on rather than
    // shared, so that the handle itself does not force a copy.
    output.reset(gst_buffer_make_writable(output.release()));
    // The exchange leaves the list empty for the next frame, and the state no longer releases
    // these buffers.
    ndi_sink_audio_meta_add(output.get(), std::exchange(state.collected_audio, {}));
  }
  if (video.get()) {
    // The new frame becomes the held one and takes along the changes that arrived during the wait.
    // The old frame's caps and segment are already in the local variables.
    state.held_frame.emplace(HeldVideoFrame{BufferRef(video.release()), video_running,
                                            std::move(state.pending_caps), state.pending_segment});
    state.pending_caps.reset();
    state.pending_segment.reset();
    lock.unlock();
    gst_aggregator_pad_drop_buffer(p.video_pad);
  } else {
    state.held_frame.reset();
    lock.unlock();
  }
  GST_TRACE_OBJECT(agg, "Finishing video buffer %" GST_PTR_FORMAT, output.get());
  // Caps come first, then the segment, then the buffer, so that downstream knows the format and
  // timing before the frame they apply to.
  if (output_caps && *output_caps) gst_aggregator_set_src_caps(agg, output_caps->get());
  if (output_segment) gst_aggregator_update_segment(agg, &*output_segment);
  return gst_aggregator_finish_buffer(agg, output.release());
}

void constructed(GObject* object) {
  G_OBJECT_CLASS(gst_ndi_sink_combiner_parent_class)->constructed(object);
  // Adding the pad gives the element ownership of it. It was created earlier, in init, so that
  // p.video_pad is set before the pad can receive anything.
  gst_element_add_pad(GST_ELEMENT(object), GST_PAD(priv(object).video_pad));
}

void finalize(GObject* object) {
  // Releases the audio pad's extra reference and any remaining state along with the private data.
  delete reinterpret_cast<GstNdiSinkCombiner*>(object)->p;
  G_OBJECT_CLASS(gst_ndi_sink_combiner_parent_class)->finalize(object);
}

}  // namespace
}  // namespace qv::ndi

static void gst_ndi_sink_combiner_class_init(GstNdiSinkCombinerClass* klass) {
  using namespace qv::ndi;
  GST_DEBUG_CATEGORY_INIT(ndisinkcombiner_debug, "ndisinkcombiner", 0,
                          "NewTek NDI sink audio/video combiner");
  auto* gobject = G_OBJECT_CLASS(klass);
  gobject->constructed = constructed;
  gobject->finalize = finalize;

  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "NewTek NDI Sink Combiner", "Combiner/Audio/Video",
                                        "NewTek NDI sink audio/video combiner",
                                        "Varek Switcher developers");
  const char* video_caps =
      "video/x-raw, format=(string){ UYVY, I420, NV12, NV21, YV12, BGRA, BGRx, RGBA, RGBx }, "
      "width=(int)[ 1, 2147483647 ], height=(int)[ 1, 2147483647 ], "
      "framerate=(fraction)[ 1/2147483647, 2147483647/1 ]";
  // Used for both the video and the source template, as the output has the caps of the video
  // input. The frame rate range starts above 0/1, so caps with a zero rate do not match.
  qv::media::Owned<GstCaps> vcaps(gst_caps_from_string(video_caps));
  qv::media::Owned<GstCaps> acaps(
      gst_caps_from_string("audio/x-raw, format=(string)F32LE, rate=(int)[ 1, 2147483646 ], "
                           "channels=(int)[ 1, 2147483647 ], layout=(string)interleaved"));
  gst_element_class_add_pad_template(
      element, gst_pad_template_new_with_gtype("src", GST_PAD_SRC, GST_PAD_ALWAYS, vcaps.get(),
                                               GST_TYPE_AGGREGATOR_PAD));
  gst_element_class_add_pad_template(
      element, gst_pad_template_new_with_gtype("video", GST_PAD_SINK, GST_PAD_ALWAYS, vcaps.get(),
                                               GST_TYPE_AGGREGATOR_PAD));
  // A request pad, so the element also works with video alone. create_new_pad looks this template
  // up by its name.
  gst_element_class_add_pad_template(
      element, gst_pad_template_new_with_gtype("audio", GST_PAD_SINK, GST_PAD_REQUEST, acaps.get(),
                                               GST_TYPE_AGGREGATOR_PAD));
  element->release_pad = release_pad;

  auto* agg = GST_AGGREGATOR_CLASS(klass);
  agg->create_new_pad = create_new_pad;
  agg->sink_query = sink_query;
  agg->sink_event = sink_event;
  agg->clip = clip;
  agg->negotiate = negotiate;
  agg->start = start;
  agg->stop = stop;
  agg->aggregate = aggregate;
}

static void gst_ndi_sink_combiner_init(GstNdiSinkCombiner* self) {
  self->p = new qv::ndi::CombinerPrivate;
  // The template was registered in class_init, which has run before the first instance is set up.
  GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self), "video");
  self->p->video_pad =
      GST_AGGREGATOR_PAD(g_object_new(GST_TYPE_AGGREGATOR_PAD, "name", "video", "direction",
                                      GST_PAD_SINK, "template", templ, nullptr));
}

namespace qv::ndi {
GType ndi_sink_combiner_get_type() { return gst_ndi_sink_combiner_get_type(); }
}  // namespace qv::ndi
