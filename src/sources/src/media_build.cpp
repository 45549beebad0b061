// The pipeline of one run of a MediaSource: playbin3 for a clip, or the source elements each
// followed by a decodebin3 whose first video and first audio stream reach two fixed sink bins;
// the appsink callbacks that stamp and hand over what they decode.
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <cstdlib>
#include <thread>

#include "media_run.hpp"
#include "qv/common/time.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/gst_util.hpp"
#include "qv/sources/spec.hpp"

namespace qv::sources {
namespace {

auto media_log() { return log::target("qv_sources::media"); }

// This build does not import DMA-BUF frames into the engine (they are skipped), so zero-copy
// decoding would give black inputs; the decision stays in place for when it does.
constexpr bool kEngineImportsDmaBuf = false;

// A one-shot slot for the sink that waits for the first stream of its kind.
struct SinkSlot {
  std::mutex mutex;
  media::Element element;  // guarded by mutex

  media::Element take() {
    std::lock_guard lock(mutex);
    return std::move(element);
  }
};

struct Wiring {
  media::WeakRef<GstElement> bin;
  std::shared_ptr<SinkSlot> video;
  std::shared_ptr<SinkSlot> audio;
  Wiring(GstElement* b, std::shared_ptr<SinkSlot> v, std::shared_ptr<SinkSlot> a)
      : bin(b), video(std::move(v)), audio(std::move(a)) {}
};

void free_wiring(gpointer data, GClosure*) { delete static_cast<Wiring*>(data); }

std::string media_type(GstPad* pad) {
  media::Caps caps(gst_pad_get_current_caps(pad));
  if (!caps) {
    if (media::Stream stream{gst_pad_get_stream(pad)})
      caps.reset(gst_stream_get_caps(stream.get()));
  }
  if (!caps || gst_caps_get_size(caps.get()) == 0) return {};
  return gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
}

// Routes each decoded stream: the first video and the first audio to the waiting sinks, the
// rest into fakesinks so nothing blocks the pipeline.
void wire_stream(GstElement*, GstPad* pad, gpointer data) {
  auto* w = static_cast<Wiring*>(data);
  media::Element bin = w->bin.get();
  if (!bin) return;
  const auto type = media_type(pad);
  media::Element sink;
  if (type.starts_with("video/"))
    sink = w->video->take();
  else if (type.starts_with("audio/"))
    sink = w->audio->take();
  if (!sink) {
    auto fake = media::make_element("fakesink");
    if (!fake) return;
    g_object_set(fake->get(), "sync", TRUE, "async", FALSE, nullptr);
    sink = std::move(*fake);
  }
  if (!gst_bin_add(GST_BIN(bin.get()), sink.get())) return;
  gst_element_sync_state_with_parent(sink.get());
  media::Pad sinkpad(gst_element_get_static_pad(sink.get(), "sink"));
  const auto r = gst_pad_link(pad, sinkpad.get());
  if (r != GST_PAD_LINK_OK)
    media_log()->warn("could not link {} pad: {}", type, gst_pad_link_get_name(r));
}

// Every stream is decoded and exposed, so that the first of each kind plays and the others
// are discarded downstream instead of holding up the demuxer.
gint select_every_stream(GstElement*, GstStreamCollection*, GstStream*, gpointer) { return 1; }

GstElement* add_decoder(GstElement* bin, Wiring* parent) {
  auto dec = media::make_element("decodebin3");
  if (!dec) return nullptr;
  GstElement* d = dec->get();
  // The bin takes its own reference; ours goes with `dec`.
  if (!gst_bin_add(GST_BIN(bin), d)) return nullptr;
  auto* w = new Wiring(bin, parent->video, parent->audio);
  g_signal_connect_data(d, "pad-added", G_CALLBACK(wire_stream), w, free_wiring, GConnectFlags{});
  g_signal_connect(d, "select-stream", G_CALLBACK(select_every_stream), nullptr);
  gst_element_sync_state_with_parent(d);
  return d;
}

// A decodebin3 behind every source pad that appears at run time.
void wire_decoder(GstElement*, GstPad* pad, gpointer data) {
  auto* w = static_cast<Wiring*>(data);
  media::Element bin = w->bin.get();
  if (!bin) return;
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstElement* d = add_decoder(bin.get(), w);
  if (!d) return;
  media::Pad sinkpad(gst_element_get_static_pad(d, "sink"));
  const auto r = gst_pad_link(pad, sinkpad.get());
  if (r != GST_PAD_LINK_OK)
    media_log()->warn("could not link {}: {}", media::name_of(pad), gst_pad_link_get_name(r));
}

// The bin's "sink" ghost pad, onto the first element's sink pad.
std::expected<void, std::string> add_sink_ghost(GstElement* bin, GstElement* first) {
  media::Pad pad(gst_element_get_static_pad(first, "sink"));
  auto ghost = media::ghost_pad(pad.get());
  if (!ghost) return std::unexpected(ghost.error());
  if (!gst_element_add_pad(bin, ghost->release())) return std::unexpected("Failed to add pad");
  return {};
}

struct Made {
  std::vector<media::Element> elements;
  std::expected<GstElement*, std::string> make(const char* factory, const char* name = nullptr) {
    auto e = media::make_element(factory, name);
    if (!e) return std::unexpected(e.error());
    elements.push_back(std::move(*e));
    return elements.back().get();
  }
};

#define QV_MAKE(var, ...)                                      \
  auto var##_made = made.make(__VA_ARGS__);                    \
  if (!var##_made) return std::unexpected(var##_made.error()); \
  GstElement* var = *var##_made

// The video sink bin: the six layouts the engine converts, square pixels, never dropping.
std::expected<media::Element, std::string> video_bin(bool zero_copy) {
  Made made;
  media::Caps caps(
      zero_copy ? gst_util::dma_drm_caps()
                : gst_caps_from_string("video/x-raw,format={NV12,I420,UYVY,YUY2,RGBA,BGRA}"));
  QV_MAKE(sink, "appsink", "sink");
  g_object_set(sink, "caps", caps.get(), "sync", FALSE, "max-buffers", 2, "drop", FALSE, nullptr);
  QV_MAKE(queue, "queue");
  g_object_set(queue, "max-size-buffers", 3, nullptr);
  media::Element bin = media::adopt(gst_bin_new(nullptr));
  if (zero_copy) {
    QV_MAKE(post, "vapostproc");
    if (auto r = media::add_elements(GST_BIN(bin.get()), {queue, post, sink}); !r)
      return std::unexpected(r.error());
    if (auto r = media::link_chain({queue, post, sink}); !r) return std::unexpected(r.error());
  } else {
    QV_MAKE(convert, "videoconvert");
    QV_MAKE(deinterlace, "deinterlace");
    if (auto r = media::set_from_text(deinterlace, "mode", "auto"); !r)
      return std::unexpected(r.error());
    if (auto r = media::set_from_text(deinterlace, "fields", "all"); !r)
      return std::unexpected(r.error());
    QV_MAKE(scale, "videoscale");
    QV_MAKE(filter, "capsfilter");
    media::Caps square(gst_caps_from_string("video/x-raw,pixel-aspect-ratio=1/1"));
    g_object_set(filter, "caps", square.get(), nullptr);
    QV_MAKE(convert2, "videoconvert");
    if (auto r = media::add_elements(GST_BIN(bin.get()),
                                     {queue, convert, deinterlace, scale, filter, convert2, sink});
        !r)
      return std::unexpected(r.error());
    if (auto r = media::link_chain({queue, convert, deinterlace, scale, filter, convert2, sink});
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = add_sink_ghost(bin.get(), queue); !r) return std::unexpected(r.error());
  return bin;
}

// The downmix probe's state: the converter and the row width last set.
struct Downmix {
  media::WeakRef<GstElement> convert;
  std::optional<int> width;
  explicit Downmix(GstElement* c) : convert(c) {}
};

GstPadProbeReturn on_audio_caps(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  auto* d = static_cast<Downmix*>(data);
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  GstAudioInfo ai;
  if (!caps || !gst_audio_info_from_caps(&ai, caps)) return GST_PAD_PROBE_OK;
  const auto m = set_mix_matrix(ai);
  if (d->width == m.width) return GST_PAD_PROBE_OK;
  d->width = m.width;
  if (auto convert = d->convert.get()) set_matrix(convert.get(), m);
  return GST_PAD_PROBE_OK;
}

std::expected<media::Element, std::string> audio_bin() {
  Made made;
  QV_MAKE(sink, "appsink", "asink");
  media::Caps caps(
      gst_caps_from_string("audio/x-raw,layout=interleaved,format=F32LE,rate=48000,channels=2"));
  g_object_set(sink, "caps", caps.get(), "sync", FALSE, nullptr);
  QV_MAKE(queue, "queue");
  QV_MAKE(convert, "audioconvert");
  QV_MAKE(resample, "audioresample");
  media::Pad pad(gst_element_get_static_pad(convert, "sink"));
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_audio_caps,
                    new Downmix(convert), [](gpointer p) { delete static_cast<Downmix*>(p); });
  media::Element bin = media::adopt(gst_bin_new(nullptr));
  if (auto r = media::add_elements(GST_BIN(bin.get()), {queue, convert, resample, sink}); !r)
    return std::unexpected(r.error());
  if (auto r = media::link_chain({queue, convert, resample, sink}); !r)
    return std::unexpected(r.error());
  if (auto r = add_sink_ghost(bin.get(), queue); !r) return std::unexpected(r.error());
  return bin;
}

#undef QV_MAKE

// This framework's decodebin3 can wait for ever in its preroll when a file's elementary streams
// reach it on separate inputs (a slow machine loses the race between them). The source bin
// hands it the file as one stream instead, and decodebin3 splits it itself.
void one_decoder_input(GstElement*, GstElement* element, gpointer) {
  GstElementFactory* f = gst_element_get_factory(element);
  if (f && std::string_view(GST_OBJECT_NAME(f)) == "urisourcebin" &&
      g_object_class_find_property(G_OBJECT_GET_CLASS(element), "parse-streams"))
    g_object_set(element, "parse-streams", FALSE, nullptr);
}

// ---- the hand-off callbacks ----

struct ClockBox {
  std::mutex mutex;
  common::ClipClock clock;  // guarded by mutex
  explicit ClockBox(Duration latency) : clock(latency) {}
};

// One appsink's view of the run.
struct SinkState {
  std::shared_ptr<RunState> run;
  std::shared_ptr<MediaShared> shared;
  std::shared_ptr<common::FrameQueue> frames;
  std::shared_ptr<common::AudioQueue> audio;
  std::unique_ptr<media::WeakRef<GstElement>> pipeline;
  std::uint64_t base = 0;
  std::optional<Duration> latency;  // present only when aligned
  std::optional<Duration> in_point;
  std::shared_ptr<ClockBox> clock;
  std::string label;
  bool in_point_passed = false;
  bool flow_logged = false;
};

void free_sink_state(gpointer p) { delete static_cast<SinkState*>(p); }

std::optional<std::uint64_t> buffer_stream_time(GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  const GstSegment* segment = gst_sample_get_segment(sample);
  if (!buffer || !segment || !GST_BUFFER_PTS_IS_VALID(buffer)) return std::nullopt;
  return media::stream_time(*segment, GST_BUFFER_PTS(buffer));
}

// False while the sample lies before the in point (stream time + 10 ms short of it).
bool past_in_point(SinkState& s, GstSample* sample) {
  if (!s.in_point || s.in_point_passed) return true;
  const auto st = buffer_stream_time(sample);
  if (!st) return false;
  if (Duration(*st) + 10ms < *s.in_point) return false;
  s.in_point_passed = true;
  return true;
}

// Holds the streaming thread while paused, and for a non-live run also while its queue is full:
// a sample is stamped only once it can be queued at once, so a pause that begins while it waits
// for room moves it like the frames already queued. False once the run is over.
// A flushing seek (restart, seek) ends the wait too, and the sample is dropped.
// While it waits the stream is not stalled (the consumer or the pause holds it): the run counts
// it as waiting, and `last`, the watchdog's reference for this stream, starts again afterwards.
template <class Full>
bool wait_to_hand_over(const SinkState& s, GstAppSink* sink, std::atomic<std::uint64_t>& last,
                       Full full) {
  media::Pad pad(gst_element_get_static_pad(GST_ELEMENT(sink), "sink"));
  auto flushing = [&] { return pad && GST_PAD_IS_FLUSHING(pad.get()); };
  auto held = [&] {
    return s.run->alive.load() && (s.shared->control.paused() || (!s.run->live.load() && full()));
  };
  if (held()) {
    s.run->waiting.fetch_add(1);
    while (held()) {
      if (flushing()) break;
      std::this_thread::sleep_for(5ms);
    }
    last.store(s.run->since_start());
    s.run->waiting.fetch_sub(1);
  }
  return s.run->alive.load() && !flushing();
}

common::MediaTime stamp(SinkState& s, GstSample* sample, GstElement* pipeline, bool video) {
  const auto rt = gst_util::running_time(sample);
  if (s.run->live.load()) {
    if (s.latency && rt) return common::time::saturating_add(s.base, Duration(*rt) + *s.latency);
    if (rt) {
      std::lock_guard lock(s.clock->mutex);
      return video ? s.clock->clock.start(Duration(*rt), common::time::media_now())
                   : s.clock->clock.media_time(Duration(*rt), common::time::media_now());
    }
    std::lock_guard lock(s.clock->mutex);
    return common::time::saturating_add(common::time::media_now(), s.clock->clock.latency());
  }
  const auto t = gst_util::sample_media_time(sample, gst_element_get_base_time(pipeline));
  return common::time::saturating_add(t, s.shared->control.offset());
}

// The next sample past the in point and the run's pipeline; without a pipeline, what the
// callback returns instead (end of stream, a skip, or flushing once the run is gone).
struct Pulled {
  media::Sample sample;
  media::Element pipeline;
  GstFlowReturn skip = GST_FLOW_OK;
};

Pulled pull(GstAppSink* sink, SinkState& s) {
  Pulled p;
  p.sample.reset(gst_app_sink_pull_sample(sink));
  if (!p.sample) {
    p.skip = GST_FLOW_EOS;
    return p;
  }
  if (!past_in_point(s, p.sample.get())) return p;
  p.pipeline = s.pipeline->get();
  if (!p.pipeline) p.skip = GST_FLOW_FLUSHING;
  return p;
}

GstFlowReturn on_video_sample(GstAppSink* sink, gpointer data) {
  auto& s = *static_cast<SinkState*>(data);
  auto [sample, pipeline, skip] = pull(sink, s);
  if (!pipeline) return skip;
  const auto sequence = s.run->frames.fetch_add(1);
  s.run->last_video.store(s.run->since_start());
  if (!wait_to_hand_over(s, sink, s.run->last_video,
                         [&] { return s.frames && s.frames->len() >= s.frames->limit(); }))
    return GST_FLOW_FLUSHING;
  const bool live = s.run->live.load();
  const auto t = stamp(s, sample.get(), pipeline.get(), true);
  auto frame = gst_util::sample_to_frame(sample.get(), t, sequence);
  if (!frame) {
    media_log()->warn("dropping frame: {}", frame.error());
    return GST_FLOW_OK;
  }
  if (!live) {
    if (const auto st = buffer_stream_time(sample.get())) frame->source_time = Duration(*st);
  }
  s.shared->frames_total.fetch_add(1);
  if (!s.frames) return GST_FLOW_OK;
  if (live) {
    s.frames->push(std::move(*frame));
  } else if (!s.frames->push_blocking(std::move(*frame), s.run->alive)) {
    return GST_FLOW_FLUSHING;
  }
  return GST_FLOW_OK;
}

// Lets upstream hand over frames with their own strides. (This framework's appsink has no
// allocation callback yet, so a query probe on its pad answers for it.)
GstPadProbeReturn propose_video_meta(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (query && GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION &&
      !gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  return GST_PAD_PROBE_OK;
}

GstFlowReturn on_audio_sample(GstAppSink* sink, gpointer data) {
  auto& s = *static_cast<SinkState*>(data);
  auto [sample, pipeline, skip] = pull(sink, s);
  if (!pipeline) return skip;
  s.run->last_audio.store(s.run->since_start());
  if (!s.flow_logged) {
    s.flow_logged = true;
    GstCaps* caps = gst_sample_get_caps(sample.get());
    media_log()->info("audio flowing caps={}",
                      caps ? media::take_string(gst_caps_to_string(caps)) : "none");
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (!buffer) return GST_FLOW_OK;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
  common::AudioChunk chunk;
  const auto* f = reinterpret_cast<const float*>(map.data);
  chunk.samples.assign(f, f + map.size / sizeof(float));
  gst_buffer_unmap(buffer, &map);
  if (!wait_to_hand_over(s, sink, s.run->last_audio,
                         [&] { return s.audio && s.audio->queued_frames() > s.audio->limit(); }))
    return GST_FLOW_FLUSHING;
  const bool live = s.run->live.load();
  chunk.media_time = stamp(s, sample.get(), pipeline.get(), false);
  if (!s.audio) return GST_FLOW_OK;
  if (live) {
    auto log = media_log();
    if (log->should_log(spdlog::level::debug)) {
      const auto rt = gst_util::running_time(sample.get());
      const double due =
          (static_cast<double>(chunk.media_time) - static_cast<double>(common::time::media_now())) /
          1e6;
      log->debug("live audio chunk rt_ms={} due_in_ms={} frames={}",
                 rt ? fmt::format("{}", *rt / 1000000) : "none", due, chunk.frames());
    }
    s.audio->push(std::move(chunk));
  } else if (!s.audio->push_blocking(std::move(chunk), s.run->alive)) {
    return GST_FLOW_FLUSHING;
  }
  return GST_FLOW_OK;
}

// A flushing seek (restart, seek) ends with a flush stop at each sink. By then every sample from
// before the seek has been handed over or dropped and none after it has arrived, so this is where
// the queue loses what the seek replaced without losing the first pictures at the new position.
template <class Queue>
void empty_on_flush_stop(GstElement* sink, std::shared_ptr<Queue> queue) {
  if (!queue) return;
  media::Pad pad(gst_element_get_static_pad(sink, "sink"));
  gst_pad_add_probe(
      pad.get(), GST_PAD_PROBE_TYPE_EVENT_FLUSH,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (event && GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
          auto& q = **static_cast<std::shared_ptr<Queue>*>(data);
          if constexpr (std::is_same_v<Queue, common::FrameQueue>)
            q.drain();
          else
            q.clear();
        }
        return GST_PAD_PROBE_OK;
      },
      new std::shared_ptr<Queue>(std::move(queue)),
      [](gpointer p) { delete static_cast<std::shared_ptr<Queue>*>(p); });
}

GstElement* find_by_name(GstElement* bin, const char* name) {
  return gst_bin_get_by_name(GST_BIN(bin), name);  // owned
}

void install_callbacks(GstElement* vbin, GstElement* abin, const SinkState& proto) {
  auto make = [&] {
    auto* s = new SinkState;
    s->run = proto.run;
    s->shared = proto.shared;
    s->frames = proto.frames;
    s->audio = proto.audio;
    s->pipeline = std::make_unique<media::WeakRef<GstElement>>(proto.pipeline->get().get());
    s->base = proto.base;
    s->latency = proto.latency;
    s->in_point = proto.in_point;
    s->clock = proto.clock;
    s->label = proto.label;
    return s;
  };
  media::Element vsink(find_by_name(vbin, "sink"));
  media::Element asink(find_by_name(abin, "asink"));
  if (vsink) {
    GstAppSinkCallbacks cb{};
    cb.new_sample = on_video_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(vsink.get()), &cb, make(), free_sink_state);
    media::Pad pad(gst_element_get_static_pad(vsink.get(), "sink"));
    gst_pad_add_probe(
        pad.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH),
        propose_video_meta, nullptr, nullptr);
    empty_on_flush_stop(vsink.get(), proto.frames);
  }
  if (asink) {
    GstAppSinkCallbacks cb{};
    cb.new_sample = on_audio_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(asink.get()), &cb, make(), free_sink_state);
    empty_on_flush_stop(asink.get(), proto.audio);
  }
}

// Adds the sources to the pipeline, each followed by a decodebin3 that routes its streams.
std::expected<void, std::string> decode_pipeline(GstElement* pipeline,
                                                 const std::vector<media::Element>& sources,
                                                 media::Element vbin, media::Element abin) {
  auto video_slot = std::make_shared<SinkSlot>();
  auto audio_slot = std::make_shared<SinkSlot>();
  video_slot->element = std::move(vbin);
  audio_slot->element = std::move(abin);
  for (const auto& src : sources) {
    if (media::Pad pad{gst_element_get_static_pad(src.get(), "src")}) {
      auto dec = media::make_element("decodebin3");
      if (!dec) return std::unexpected(dec.error());
      if (auto r = media::add_elements(GST_BIN(pipeline), {src.get(), dec->get()}); !r)
        return std::unexpected(r.error());
      // A byte stream without caps (a download poured into an appsrc) is typed first: this
      // framework's decodebin3 does not set its input up for data without caps.
      GstElement* upstream = src.get();
      if (GST_IS_APP_SRC(src.get())) {
        auto find = media::make_element("typefind");
        if (!find) return std::unexpected(find.error());
        if (auto r = media::add_elements(GST_BIN(pipeline), {find->get()}); !r)
          return std::unexpected(r.error());
        if (auto r = media::link(src.get(), find->get()); !r) return std::unexpected(r.error());
        upstream = find->get();
      }
      if (auto r = media::link(upstream, dec->get()); !r) return std::unexpected(r.error());
      g_signal_connect_data(dec->get(), "pad-added", G_CALLBACK(wire_stream),
                            new Wiring(pipeline, video_slot, audio_slot), free_wiring,
                            GConnectFlags{});
      g_signal_connect(dec->get(), "select-stream", G_CALLBACK(select_every_stream), nullptr);
    } else {
      if (!gst_bin_add(GST_BIN(pipeline), src.get()))
        return std::unexpected("Failed to add element");
      auto* wiring = new Wiring(pipeline, video_slot, audio_slot);
      g_signal_connect_data(src.get(), "pad-added", G_CALLBACK(wire_decoder), wiring, free_wiring,
                            GConnectFlags{});
      // Pads the element was made with (a bin of application sources) came before the signal.
      gst_element_foreach_src_pad(
          src.get(),
          [](GstElement* e, GstPad* pad, gpointer data) -> gboolean {
            wire_decoder(e, pad, data);
            return TRUE;
          },
          wiring);
    }
  }
  return {};
}

}  // namespace

void set_matrix(GstElement* convert, const MixMatrix& m) {
  media::Value outer(GST_TYPE_ARRAY);
  for (const auto& row : m.rows) {
    media::Value inner(GST_TYPE_ARRAY);
    for (float v : row) {
      media::Value f(G_TYPE_FLOAT);
      g_value_set_float(f.get(), v);
      gst_value_array_append_value(inner.get(), f.get());
    }
    gst_value_array_append_value(outer.get(), inner.get());
  }
  g_object_set_property(G_OBJECT(convert), "mix-matrix", outer.get());
}

MixMatrix mix_matrix_for(int channels, bool unpositioned, bool all_positions_none) {
  if (!unpositioned && channels <= 64 && !all_positions_none) return {};
  if (channels <= 2) return {};
  MixMatrix m;
  m.width = channels;
  m.rows.assign(2, std::vector<float>(static_cast<std::size_t>(channels), 0.0f));
  m.rows[0][0] = 1.0f;
  m.rows[1][1] = 1.0f;
  return m;
}

MixMatrix set_mix_matrix(const GstAudioInfo& info) {
  const int n = GST_AUDIO_INFO_CHANNELS(&info);
  const bool unpositioned = GST_AUDIO_INFO_IS_UNPOSITIONED(&info);
  bool all_none = true;
  for (int i = 0; i < n && i < 64; ++i)
    if (info.position[i] != GST_AUDIO_CHANNEL_POSITION_NONE) all_none = false;
  return mix_matrix_for(n, unpositioned, all_none);
}

void apply_tally(GstElement* bin, std::uint8_t bits) {
  if (!bin || !GST_IS_BIN(bin)) return;
  media::for_each_element(
      GST_BIN(bin),
      [&](GstElement* e) {
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(e), "tally-program")) return;
        g_object_set(e, "tally-program", (bits & 1) != 0, "tally-preview", (bits & 2) != 0,
                     nullptr);
      },
      media::BinWalk::Which::Nested);
}

bool zero_copy_check(std::string_view uri) {
  media::Error err;
  auto* disc = gst_discoverer_new(5 * GST_SECOND, err.out());
  if (!disc) return true;
  media::GObjectRef discoverer(G_OBJECT(disc));
  const std::string u(uri);
  GstDiscovererInfo* info_raw = gst_discoverer_discover_uri(disc, u.c_str(), err.out());
  if (!info_raw) return true;
  media::GObjectRef info(G_OBJECT(info_raw));
  GList* streams = gst_discoverer_info_get_video_streams(info_raw);
  if (!streams) return true;
  auto* video = GST_DISCOVERER_VIDEO_INFO(streams->data);
  const bool interlaced = gst_discoverer_video_info_is_interlaced(video);
  media::Caps caps(gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(video)));
  gst_discoverer_stream_info_list_free(streams);
  if (interlaced) {
    media_log()->debug("zero-copy check: interlaced, decoded in software uri={}", u);
    return false;
  }
  if (!caps || gst_caps_get_size(caps.get()) == 0) return true;
  const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
  const auto caps_text = media::take_string(gst_caps_to_string(caps.get()));
  if (std::string_view(gst_structure_get_name(s)).starts_with("image/")) {
    media_log()->debug("zero-copy check: a picture, decoded in software uri={} caps={}", u,
                       caps_text);
    return false;
  }
  gboolean alpha = FALSE;
  if (gst_structure_get_boolean(s, "codec-alpha", &alpha) && alpha) return false;
  GList* decoders = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_NONE);
  bool va = false;
  for (GList* l = decoders; l; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    if (!std::string_view(GST_OBJECT_NAME(f)).starts_with("va")) continue;
    if (gst_element_factory_can_sink_any_caps(f, caps.get())) va = true;
  }
  gst_plugin_feature_list_free(decoders);
  media_log()->debug("zero-copy check uri={} caps={} va={}", u, caps_text, va);
  return va;
}

namespace detail {
bool zero_copy_decision(bool wanted, bool va_usable, bool imports_dma_buf, const char* env) {
  if (!wanted || !va_usable || !imports_dma_buf) return false;
  return !(env && std::string_view(env) == "0");
}
}  // namespace detail

bool zero_copy_enabled(bool wanted) {
  if (!wanted) return false;
  return detail::zero_copy_decision(wanted, va_zero_copy_usable(), kEngineImportsDmaBuf,
                                    std::getenv("QV_ZERO_COPY"));
}

PipelineParts::~PipelineParts() {
  kill_children();
  if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  join_children();
}

void RunChild::kill() {
  if (stop) stop->store(true);
  if (child.pid() > 0) {
    child.kill();
    child.wait();
  }
}

void RunChild::join() {
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void PipelineParts::kill_children() {
  std::lock_guard lock(children_mutex);
  for (auto& k : children) k.kill();
}

void PipelineParts::join_children() {
  std::vector<RunChild> kids;
  {
    std::lock_guard lock(children_mutex);
    kids.swap(children);
  }
  for (auto& k : kids) k.join();
}

std::expected<std::unique_ptr<PipelineParts>, std::string> build_pipeline(const BuildInput& in) {
  auto& shared = *in.shared;
  const auto item = current_item(shared.playlist);
  std::optional<std::string> item_uri;
  if (item.path) {
    auto uri = gst_util::resolve_location(*item.path);
    if (!uri) return std::unexpected(uri.error());
    item_uri = *uri;
  }
  bool zero_copy = in.options.zero_copy && kEngineImportsDmaBuf;
  if (zero_copy && item_uri) zero_copy = zero_copy_check(*item_uri);
  zero_copy = zero_copy && va_zero_copy_usable();

  auto vbin = video_bin(zero_copy);
  if (!vbin) return std::unexpected(vbin.error());
  auto abin = audio_bin();
  if (!abin) return std::unexpected(abin.error());
  // Borrowed for the callbacks; the pipeline holds them once added.
  media::Element vref = media::ref(vbin->get());
  media::Element aref = media::ref(abin->get());

  auto parts = std::make_unique<PipelineParts>();
  if (const auto* uri = std::get_if<input::Uri>(&in.kind)) {
    auto play = media::make_element("playbin3");
    if (!play) return std::unexpected(play.error());
    if (!GST_IS_PIPELINE(play->get())) return std::unexpected("playbin3 is not a pipeline");
    const auto& target = item_uri ? *item_uri : uri->uri;
    g_object_set(play->get(), "uri", target.c_str(), "video-sink", vbin->get(), "audio-sink",
                 abin->get(), nullptr);
    if (auto r = media::set_from_text(play->get(), "flags", "video+audio"); !r)
      return std::unexpected(r.error());
    g_signal_connect(play->get(), "element-setup", G_CALLBACK(one_decoder_input), nullptr);
    parts->pipeline = std::move(*play);
  } else {
    std::vector<media::Element> sources;
    if (const auto* web = std::get_if<input::WebVideo>(&in.kind)) {
      warn_old_ytdlp(in.label);
      auto picture = run_ytdlp(web->url, in.label, kPictureSelector);
      if (!picture) return std::unexpected(picture.error());
      sources.push_back(std::move(picture->appsrc));
      {
        std::lock_guard lock(parts->children_mutex);
        parts->children.push_back(std::move(picture->child));
      }
      auto sound = run_ytdlp(web->url, in.label, kSoundSelector);
      if (!sound) {
        media_log()->warn("no audio: {} source={}", sound.error(), in.label);
      } else {
        sources.push_back(std::move(sound->appsrc));
        std::lock_guard lock(parts->children_mutex);
        parts->children.push_back(std::move(sound->child));
      }
    } else if (const auto* e = std::get_if<input::Element>(&in.kind)) {
      auto made = (*e->build)();
      if (!made) return std::unexpected(made.error());
      sources.emplace_back(*made);
    } else {
      const auto& es = std::get<input::Elements>(in.kind);
      auto made = (*es.build)();
      if (!made) return std::unexpected(made.error());
      for (GstElement* m : *made) sources.emplace_back(m);
    }
    parts->pipeline = media::adopt(gst_pipeline_new(nullptr));
    if (auto r =
            decode_pipeline(parts->pipeline.get(), sources, std::move(*vbin), std::move(*abin));
        !r)
      return std::unexpected(r.error());
    parts->sources = std::move(sources);
  }
  GstElement* pipeline = parts->pipeline.get();

  apply_tally(pipeline, shared.tally.load());
  media::Clock clock(gst_system_clock_obtain());
  g_object_set(clock.get(), "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock.get());
  parts->run = std::make_shared<RunState>();

  SinkState proto;
  proto.run = parts->run;
  proto.shared = in.shared;
  std::tie(proto.frames, proto.audio) = shared.queues();
  proto.pipeline = std::make_unique<media::WeakRef<GstElement>>(pipeline);
  proto.base = in.options.base;
  if (in.options.aligned) proto.latency = in.options.latency;
  proto.in_point = item.in;
  proto.clock = std::make_shared<ClockBox>(in.options.latency);
  proto.label = in.label;
  install_callbacks(vref.get(), aref.get(), proto);

  // A pipeline that prerolls starts PAUSED: the runner applies the first segment seek (the in
  // and out points) on its preroll and only then plays, so no frame before the seek is handed
  // over and shown twice.
  const auto r =
      gst_element_set_state(pipeline, in.options.live ? GST_STATE_PLAYING : GST_STATE_PAUSED);
  const bool no_preroll = r == GST_STATE_CHANGE_NO_PREROLL;
  if (r != GST_STATE_CHANGE_FAILURE && !in.options.live) {
    if (no_preroll) {
      if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        parts->failed = true;
    } else {
      parts->play_after_preroll = true;
    }
  }
  if (r == GST_STATE_CHANGE_FAILURE || parts->failed) {
    parts->run->alive.store(false);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return std::unexpected("pipeline refused to start");
  }
  parts->run->live.store(no_preroll || in.options.live);
  return parts;
}

std::string MediaSource::describe() const {
  std::string text = std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, input::Uri>)
          return mask_url(k.uri);
        else if constexpr (std::is_same_v<K, input::WebVideo>)
          return "yt-dlp " + mask_url(k.url);
        else
          return k.label;
      },
      kind_);
  if (options_.zero_copy) text += " · VA zero-copy";
  if (std::holds_alternative<input::WebVideo>(kind_)) {
    if (auto v = outdated_ytdlp_version())
      text += fmt::format(" · yt-dlp {} is out of date: update it (Help → System Check)", *v);
  }
  return text;
}

std::optional<std::string> MediaSource::badge() const {
  if (!std::holds_alternative<input::WebVideo>(kind_)) return std::nullopt;
  if (outdated_ytdlp_version()) return std::string("UPDATE YT-DLP");
  return std::nullopt;
}

}  // namespace qv::sources
