/*
 * Runs one media input through GStreamer and delivers its frames and sound to the queues given to
 * start(), building a new pipeline whenever a run ends. PipelineSource owns a thread in
 * Worker::run, which calls run_once until stopped; each call prepares a source and two appsink
 * branches, then pump() pulls frames while on_audio handles sound on a GStreamer thread. Decoders
 * and branches are mostly joined up in callbacks as pads appear, with shared slots deciding which
 * stream gets a branch. The pipeline must reach NULL before run_once returns, because on_audio
 * reads one of its locals.
 */
#include "qv/sources/pipeline.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "qv/common/time.hpp"
#include "qv/media/gst.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/gst_util.hpp"
#include "qv/sources/spec.hpp"
#include "qv/sources/ytdlp.hpp"

namespace qv::sources {
namespace {

using engine::SourceState;
using Kind = SourceState::Kind;

auto media_log() { return log::target("qv_sources::media"); }

// A one-shot slot for the sink that waits for the first stream of its kind.
struct SinkSlot {
  std::mutex mutex;
  media::Element element;  // guarded by mutex

  // Leaves the slot empty, so a second caller gets null and its stream goes to a fakesink. Pads
  // may be added from several streaming threads, hence the lock.
  media::Element take() {
    std::lock_guard lock(mutex);
    return std::move(element);
  }
};

// What a pad-added callback needs. The slots are shared by all decoders of one run; the bin is
// weak, so the signal connection does not keep the pipeline alive through its own data.
struct Wiring {
  media::WeakRef<GstElement> bin;
  std::shared_ptr<SinkSlot> video;
  std::shared_ptr<SinkSlot> audio;
  Wiring(GstElement* b, std::shared_ptr<SinkSlot> v, std::shared_ptr<SinkSlot> a)
      : bin(b), video(std::move(v)), audio(std::move(a)) {}
};

// Runs when the signal connection goes away, which ends the life of the Wiring made for it.
void free_wiring(gpointer data, GClosure*) { delete static_cast<Wiring*>(data); }

std::string media_type(GstPad* pad) {
  media::Caps caps(gst_pad_get_current_caps(pad));
  // A new pad may have no caps yet, while its GstStream can already name them. With neither, the
  // empty type sends the stream to a fakesink.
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
    // sync holds the unwanted stream to the clock, and async off keeps this late sink from holding
    // up the pipeline's state change while it waits for data.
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

GstElement* add_decoder(GstElement* bin, Wiring* parent) {
  auto dec = media::make_element("decodebin3");
  if (!dec) return nullptr;
  GstElement* d = dec->get();
  // The bin takes its own reference; ours goes with `dec`.
  if (!gst_bin_add(GST_BIN(bin), d)) return nullptr;
  // A copy of its own for this decoder: `parent` may be a local of run_once or belong to another
  // signal connection, while this one must last as long as the signal.
  auto* w = new Wiring(bin, parent->video, parent->audio);
  g_signal_connect_data(d, "pad-added", G_CALLBACK(wire_stream), w, free_wiring, GConnectFlags{});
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

// videoconvert ! appsink that takes the six layouts the engine converts.
// The bin's "sink" ghost pad, onto the first element's sink pad.
std::expected<void, std::string> add_sink_ghost(GstElement* bin, GstElement* first) {
  media::Pad pad(gst_element_get_static_pad(first, "sink"));
  auto ghost = media::ghost_pad(pad.get());
  if (!ghost) return std::unexpected(ghost.error());
  gst_element_add_pad(bin, ghost->get());
  return {};
}

std::expected<media::Element, std::string> video_branch(GstElement** appsink_out) {
  media::Element bin = media::adopt(gst_bin_new("video"));
  auto convert = media::make_element("videoconvert");
  if (!convert) return std::unexpected(convert.error());
  auto sink = media::make_element("appsink", "frames");
  if (!sink) return std::unexpected(sink.error());
  media::Caps caps(gst_caps_from_string("video/x-raw,format={NV12,I420,UYVY,YUY2,RGBA,BGRA}"));
  // No clock sync here, as frames carry their media time with them. If pump() falls behind, two
  // buffers are kept and the oldest is dropped, so decoding does not block and delay does not
  // build up.
  g_object_set(sink->get(), "caps", caps.get(), "sync", FALSE, "max-buffers", 2, "drop", TRUE,
               "emit-signals", FALSE, nullptr);
  if (auto r = media::add_elements(GST_BIN(bin.get()), {convert->get(), sink->get()}); !r)
    return std::unexpected(r.error());
  // Borrowed from here on: the bin holds its own references.
  *appsink_out = sink->get();
  if (auto r = media::link(convert->get(), *appsink_out); !r) return std::unexpected(r.error());
  if (auto r = add_sink_ghost(bin.get(), convert->get()); !r) return std::unexpected(r.error());
  return bin;
}

struct AudioTarget {
  std::weak_ptr<common::AudioQueue> queue;
  common::Duration delay;
  GstElement* pipeline;  // borrowed: the pipeline outlives its sinks
};

// Runs on a GStreamer streaming thread. A missing queue or buffer, or a failed mapping, drops the
// sound and still returns OK, so the pipeline keeps running.
GstFlowReturn on_audio(GstAppSink* sink, gpointer data) {
  auto* target = static_cast<AudioTarget*>(data);
  media::Sample sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_EOS;
  auto queue = target->queue.lock();
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (!queue || !buffer) return GST_FLOW_OK;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
  common::AudioChunk chunk;
  // The caps set in audio_branch fix the layout at stereo F32LE, 48 kHz: 3840 bytes are 960
  // floats, or 10 ms.
  chunk.samples.assign(reinterpret_cast<const float*>(map.data),
                       reinterpret_cast<const float*>(map.data) + map.size / sizeof(float));
  gst_buffer_unmap(buffer, &map);
  const auto base = gst_element_get_base_time(target->pipeline);
  chunk.media_time =
      common::time::saturating_add(gst_util::sample_media_time(sample.get(), base), target->delay);
  queue->push(std::move(chunk));
  return GST_FLOW_OK;
}

std::expected<media::Element, std::string> audio_branch(AudioTarget* target) {
  media::Element bin = media::adopt(gst_bin_new("audio"));
  auto convert = media::make_element("audioconvert");
  auto resample = media::make_element("audioresample");
  auto sink = media::make_element("appsink", "sound");
  if (!convert) return std::unexpected(convert.error());
  if (!resample) return std::unexpected(resample.error());
  if (!sink) return std::unexpected(sink.error());
  media::Caps caps(
      gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved,channels=2,rate=48000"));
  g_object_set(sink->get(), "caps", caps.get(), "sync", FALSE, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_audio;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink->get()), &callbacks, target, nullptr);
  // Borrowed from here on: the bin holds its own references.
  GstElement* c = convert->get();
  GstElement* r = resample->get();
  GstElement* s = sink->get();
  if (auto l = media::add_elements(GST_BIN(bin.get()), {c, r, s}); !l)
    return std::unexpected(l.error());
  if (auto l = media::link_chain({c, r, s}); !l) return std::unexpected(l.error());
  if (auto l = add_sink_ghost(bin.get(), c); !l) return std::unexpected(l.error());
  return bin;
}

// Whether a listening element (one with a "guest-active" property) has a guest now; nothing for
// every other element.
std::optional<bool> guest_active(GstElement* src) {
  // Asking for a property the element lacks would log a GLib warning, so its presence is tested
  // first.
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(src), "guest-active")) return std::nullopt;
  gboolean active = FALSE;
  g_object_get(src, "guest-active", &active, nullptr);
  return active != FALSE;
}

struct Worker {
  std::string name;
  PipelineInput input;
  PipelineSettings settings;
  std::shared_ptr<SharedState> state;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<PipelineSource::Counters> counters;
  std::shared_ptr<common::FrameQueue> frames;
  std::shared_ptr<common::AudioQueue> audio;
  std::uint64_t sequence = 0;

  bool alive() const { return running->load(std::memory_order_acquire); }

  // Sleeps up to d, waking early when the source stops.
  void pause_for(common::Duration d) const {
    // Sleeps in 20 ms slices, so a stop waits for about one slice, not the whole pause.
    const auto until = std::chrono::steady_clock::now() + d;
    while (alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  }

  std::expected<GstElement*, std::string> make_source() {
    // A caller-built element is made anew for each run. A web video's address is resolved anew as
    // well, so a retry does not depend on an old one.
    if (auto* e = std::get_if<input::Element>(&input)) return (*e->build)();
    const auto& url = std::get<input::WebVideo>(input).url;
    auto resolved = resolve_web_video(url);
    if (!resolved) return std::unexpected(resolved.error());
    auto src = media::make_element("uridecodebin");
    if (!src) return std::unexpected(src.error());
    g_object_set(src->get(), "uri", resolved->c_str(), nullptr);
    return src->release();
  }

  // One pipeline run: true when it delivered frames.
  bool run_once() {
    counters->builds.fetch_add(1);
    auto source = make_source();
    if (!source) {
      state->set({Kind::Failed, mask_urls_in(source.error())});
      return false;
    }
    media::Element src(*source);
    media::Element pipeline = media::adopt(gst_pipeline_new(nullptr));
    GstElement* appsink = nullptr;
    auto vbin = video_branch(&appsink);
    // on_audio reads this through a plain pointer, so it has to live until the pipeline is back in
    // NULL at the end of the function.
    AudioTarget audio_target{audio, settings.delay, pipeline.get()};
    auto abin = audio_branch(&audio_target);
    if (!vbin || !abin) {
      state->set({Kind::Failed, !vbin ? vbin.error() : abin.error()});
      return false;
    }
    auto video_slot = std::make_shared<SinkSlot>();
    auto audio_slot = std::make_shared<SinkSlot>();
    // From here on the slots own the branches until a matching stream takes one. If the source has
    // no sound, the audio branch is never added to the pipeline, where a sink without data could
    // hold up the start.
    video_slot->element = std::move(*vbin);
    audio_slot->element = std::move(*abin);
    // The appsink stays ours while the pipeline runs.
    media::Element frames_sink = media::ref(appsink);
    gst_bin_add(GST_BIN(pipeline.get()), src.get());  // the pipeline takes its own reference
    Wiring top(pipeline.get(), video_slot, audio_slot);
    // A source with a fixed `src` pad gets its decoder now. One without it, such as uridecodebin,
    // gets a decoder for each source pad through wire_decoder.
    if (media::Pad pad{gst_element_get_static_pad(src.get(), "src")}) {
      GstElement* d = add_decoder(pipeline.get(), &top);
      if (!d) {
        state->set({Kind::Failed, "Failed to create element from factory 'decodebin3'"});
        return false;
      }
      if (auto r = media::link(src.get(), d); !r) {
        state->set({Kind::Failed, r.error()});
        return false;
      }
    } else {
      // Connected before the existing pads are walked, so a pad added in between is not missed.
      g_signal_connect_data(src.get(), "pad-added", G_CALLBACK(wire_decoder),
                            new Wiring(pipeline.get(), video_slot, audio_slot), free_wiring,
                            GConnectFlags{});
      // Pads the element was made with (a bin of application sources) came before the signal.
      gst_element_foreach_src_pad(
          src.get(),
          [](GstElement* e, GstPad* pad, gpointer data) -> gboolean {
            wire_decoder(e, pad, data);
            return TRUE;
          },
          &top);
    }
    bool delivered = false;
    // A failed start usually leaves its reason on the bus, which has to be read before going to
    // NULL flushes it.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      state->set(
          {Kind::Failed, pipeline_error(pipeline.get()).value_or("the pipeline did not start")});
    } else {
      delivered = pump(pipeline.get(), src.get(), GST_APP_SINK(appsink));
    }
    // Stops the streaming threads, and with them on_audio, before the locals go.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return delivered;
  }

  std::optional<std::string> pipeline_error(GstElement* pipeline) {
    media::Bus bus(gst_element_get_bus(pipeline));
    media::Message msg(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    if (!msg) return std::nullopt;
    return media::parse_error(msg.get()).text;
  }

  // Feeds frames until a stop, reload, end of stream, error, departed guest or stall, and returns
  // whether any got through. Apart from a stop, it sets the state to show before it leaves; run()
  // uses the result to choose between an immediate rebuild and a pause.
  bool pump(GstElement* pipeline, GstElement* src, GstAppSink* sink) {
    media::Bus bus(gst_element_get_bus(pipeline));
    bool delivered = false;
    bool waiting = false;     // the listener's wait is shown
    bool guest_seen = false;  // a guest's session was up during this run
    auto last = std::chrono::steady_clock::now();
    while (alive()) {
      // Taken and cleared in one step, so one command ends one run.
      if (counters->reload.exchange(false)) {
        state->set({Kind::Connecting, {}});
        return delivered;
      }
      while (media::Message msg{gst_bus_pop_filtered(
          bus.get(), static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))}) {
        if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) {
          state->set({Kind::Reconnecting, {}});
          return delivered;
        }
        // Element errors may name the address with its credentials; the debug text may carry
        // them too and is never logged.
        const auto text = mask_urls_in(media::parse_error(msg.get()).text);
        media_log()->warn("pipeline error source={} error={}", name, text);
        state->set({Kind::Failed, text});
        return delivered;
      }
      // The wait bounds how late a stop, a reload or a bus message is noticed: about 50 ms.
      media::Sample sample(gst_app_sink_try_pull_sample(sink, 50 * GST_MSECOND));
      const auto now = std::chrono::steady_clock::now();
      if (!sample) {
        // An endpoint without a guest is waiting, not stalled: rebuilding it would close its
        // port under a guest about to send. The stall clock starts with the guest's session.
        if (const auto guest = guest_active(src)) {
          if (*guest) {
            guest_seen = true;
          } else if (guest_seen || delivered) {
            // The guest left: the next one gets a freshly wired pipeline.
            state->set({Kind::Reconnecting, {}});
            return delivered;
          } else {
            // Restarted on each empty poll, so no time counts toward a stall while nobody is
            // connected.
            last = now;
            if (!waiting) state->set({Kind::Connecting, {}});
            waiting = true;
            continue;
          }
        }
        // A start may take three times as long: with stall_timeout at 2 s, the first frame has 6 s
        // and later gaps 2 s.
        const auto limit = delivered ? settings.stall_timeout : settings.stall_timeout * 3;
        if (now - last > limit) {
          state->set({Kind::Reconnecting, {}});
          return delivered;
        }
        continue;
      }
      // Set before the conversion, so a frame that is skipped still shows the source is alive.
      last = now;
      const auto base = gst_element_get_base_time(pipeline);
      common::MediaTime t;
      // With a sender base, the time is that base plus running time plus delay: a running time of
      // 2 s and a delay of 500 ms give sender_base + 2.5 s. Otherwise the pipeline's base time
      // places the sample.
      if (settings.sender_base) {
        const auto rt = gst_util::running_time(sample.get()).value_or(0);
        t = common::time::saturating_add(*settings.sender_base,
                                         common::Duration(rt) + settings.delay);
      } else {
        t = common::time::saturating_add(gst_util::sample_media_time(sample.get(), base),
                                         settings.delay);
      }
      auto frame = gst_util::sample_to_frame(sample.get(), t, sequence);
      if (!frame) {
        media_log()->warn("frame skipped source={} error={}", name, frame.error());
        continue;
      }
      // Skipped frames take no number, so they leave no gaps. The count carries on across pipeline
      // runs and starts at 0 with a new Worker.
      ++sequence;
      frames->push(std::move(*frame));
      counters->frames.fetch_add(1);
      // Only on the first frame of a run or after a wait, so a steady stream does not set the
      // state each time.
      if (!delivered || waiting) state->set({Kind::Running, {}});
      delivered = true;
      waiting = false;
    }
    return delivered;
  }

  void run() {
    platform::name_this_thread("src:" + name);
    // Failures in a row wait 500 ms, 1 s, 2 s and then 4 s each time. A run that delivered resets
    // the count and is followed by a rebuild without a pause.
    static constexpr common::Duration kPauses[] = {500ms, 1s, 2s, 4s};
    std::size_t failures = 0;
    while (alive()) {
      const bool delivered = run_once();
      if (!alive()) break;
      if (delivered) {
        failures = 0;
        continue;
      }
      pause_for(kPauses[std::min<std::size_t>(failures, 3)]);
      ++failures;
    }
  }
};

class PipelineControl final : public engine::InputControl {
 public:
  PipelineControl(std::shared_ptr<PipelineSource::Counters> counters,
                  std::shared_ptr<SharedState> state)
      : counters_(std::move(counters)), state_(std::move(state)) {}
  std::expected<void, std::string> command(std::string_view line) override {
    if (trim(line) == "reload") {
      // State first: once the flag is up the worker may already be writing newer states, which
      // this one must not overwrite.
      state_->set({Kind::Connecting, {}});
      counters_->reload.store(true);
      return {};
    }
    return std::unexpected(fmt::format("unknown command {}", sources::quoted(line)));
  }

 private:
  std::shared_ptr<PipelineSource::Counters> counters_;
  std::shared_ptr<SharedState> state_;
};

}  // namespace

std::string display_text(const PipelineInput& input) {
  if (auto* e = std::get_if<input::Element>(&input)) return e->label;
  // Masked because the address may hold credentials and this text is for display.
  return "yt-dlp " + mask_url(std::get<input::WebVideo>(input).url);
}

PipelineSource::PipelineSource(std::string name, PipelineInput input, PipelineSettings settings)
    : settings_(settings), input_(std::move(input)), name_(std::move(name)) {
  state_->set({Kind::Connecting, {}});
  control_ = std::make_shared<PipelineControl>(counters_, state_);
}

PipelineSource::~PipelineSource() { stop(); }

std::string PipelineSource::describe() const {
  auto text = display_text(input_);
  if (settings_.web_video) {
    if (auto v = cached_ytdlp_version()) {
      if (auto age = ytdlp_age_days(*v, std::chrono::system_clock::now()); age && *age > 90)
        text += " · UPDATE YT-DLP";
    }
  }
  return text;
}

std::expected<void, std::string> PipelineSource::start(std::shared_ptr<common::FrameQueue> frames,
                                                       std::shared_ptr<common::AudioQueue> audio) {
  if (auto started = gst_init_error(); !started) return started;
  std::lock_guard lock(worker_mutex_);
  if (worker_.joinable()) {
    // A second start replaces the runner: the old one is ended first so that two runners
    // never feed one input.
    running_->store(false);
    worker_.join();
  }
  // Old and new workers share this flag, so it may go up only after the join; sooner, the old one
  // could run on.
  running_->store(true, std::memory_order_release);
  // The shared pointers keep queues, state and counters alive for the thread, which does not touch
  // the PipelineSource itself.
  auto w = std::make_shared<Worker>(Worker{name_, input_, settings_, state_, running_, counters_,
                                           std::move(frames), std::move(audio)});
  try {
    worker_ = std::thread([w] { w->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

// A second call, such as the destructor's after an explicit stop, finds no thread and just sets
// the state again.
void PipelineSource::stop() {
  running_->store(false, std::memory_order_release);
  std::thread t;
  {
    std::lock_guard lock(worker_mutex_);
    // Moved out so that the join happens without holding the mutex.
    t = std::move(worker_);
  }
  if (t.joinable()) t.join();
  // Set after the join, so that no late state from the worker can replace it.
  state_->set({Kind::Ended, {}});
}

}  // namespace qv::sources
