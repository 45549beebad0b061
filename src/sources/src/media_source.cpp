// The MediaSource object and its runner: build a run, watch its bus, and decide what a finished
// run leads to (rebuild, reopen, reconnect with back-off, or end).
#include <fmt/format.h>
#include <gst/base/gstbasesrc.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "media_run.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/gst_util.hpp"
#include "qv/sources/spec.hpp"

namespace qv::sources {
namespace {

using Kind = SourceStatus::Kind;
using Clock = std::chrono::steady_clock;

// The least time a run that waits for its preroll gets to reach PLAYING before the watchdog calls
// it stalled (3 × stall_after when that is longer).
constexpr Duration kPrerollAllowance = 10s;

auto media_log() { return log::target("qv_sources::media"); }

// Whether an error message is a streaming thread's flow error (what GST_ELEMENT_FLOW_ERROR posts).
bool stopped_streaming(GstMessage* msg) {
  GError* error = nullptr;
  gst_message_parse_error(msg, &error, nullptr);
  const bool flow = error != nullptr && error->domain == GST_STREAM_ERROR &&
                    error->code == GST_STREAM_ERROR_FAILED;
  g_clear_error(&error);
  return flow;
}

std::optional<Duration> point(std::uint64_t ns) {
  if (ns == engine::kUnsetTime || ns == 0) return std::nullopt;
  return Duration(static_cast<std::int64_t>(ns));
}

// Whether a listening element (one with a "guest-active" property) has a guest now; nothing for
// every other element.
std::optional<bool> guest_active(GstElement* src) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(src), "guest-active")) return std::nullopt;
  gboolean active = FALSE;
  g_object_get(src, "guest-active", &active, nullptr);
  return active != FALSE;
}

bool has_live_source(GstElement* pipeline) {
  bool live = false;
  media::for_each_element(
      GST_BIN(pipeline),
      [&](GstElement* e) {
        if (GST_IS_BASE_SRC(e) && gst_base_src_is_live(GST_BASE_SRC(e))) live = true;
      },
      media::BinWalk::Which::Nested);
  return live;
}

// One runner thread's fixed inputs.
struct Runner {
  SourceOptions options;
  MediaKind kind;
  std::string label;
  std::shared_ptr<MediaShared> shared;

  bool running() const { return shared->running.load(); }

  bool picture_now() const {
    if (const auto* u = std::get_if<input::Uri>(&kind); u && !shared->playlist)
      return is_picture_path(u->uri);
    const auto item = current_item(shared->playlist);
    return item.path && is_picture_path(*item.path);
  }

  // The first preroll of a non-live run: note the duration and make the clip end with a
  // segment-done message (hold or loop) at its out point.
  void first_preroll(GstElement* pipeline, RunState& run) {
    gint64 duration = -1;
    if (shared->playlist && gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) &&
        duration >= 0) {
      std::lock_guard lock(shared->playlist->mutex);
      auto& p = *shared->playlist;
      if (p.current < p.items.size())
        p.items[p.current].duration_ns = static_cast<std::uint64_t>(duration);
    }
    // A stream that cannot seek (a web video's download) just plays to its end.
    media::Owned<GstQuery> q(gst_query_new_seeking(GST_FORMAT_TIME));
    gboolean seekable = FALSE;
    if (gst_element_query(pipeline, q.get()))
      gst_query_parse_seeking(q.get(), nullptr, &seekable, nullptr, nullptr);
    if (!seekable) return;
    const auto item = current_item(shared->playlist);
    const auto asked = run.start_at.exchange(-1);
    const auto start = asked >= 0 ? Duration(asked) : item.in.value_or(Duration{0});
    if (auto r = seek_segment(pipeline, start, item.out, true); !r)
      media_log()->warn("segment seek failed, will not loop: {} source={}", r.error(), label);
  }

  // Handles one bus message; an end when the run is over.
  std::optional<RunEnd> on_message(GstMessage* msg, PipelineParts& parts, bool& first_done,
                                   bool picture, std::optional<Clock::time_point>& picture_timer) {
    GstElement* pipeline = parts.pipeline.get();
    auto& run = *parts.run;
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_EOS:
        return RunEnd{RunEnd::Eos{}};
      case GST_MESSAGE_ERROR: {
        auto e = media::parse_error(msg);
        // Element errors may name an address with its credentials.
        e.text = mask_urls_in(e.text);
        media_log()->error("{} source={} debug={}", e.text, label,
                           mask_urls_in(e.debug.value_or("")));
        return RunEnd{RunEnd::Error{e.text, stopped_streaming(msg)}};
      }
      case GST_MESSAGE_WARNING: {
        media::Error err;
        gst_message_parse_warning(msg, err.out(), nullptr);
        media_log()->debug("{} source={}", err ? mask_urls_in(err->message) : "", label);
        break;
      }
      case GST_MESSAGE_STATE_CHANGED: {
        if (GST_MESSAGE_SRC(msg) != GST_OBJECT(pipeline)) break;
        GstState now;
        gst_message_parse_state_changed(msg, nullptr, &now, nullptr);
        if (now == GST_STATE_PLAYING && run.played.load() == 0)
          run.played.store(std::max<std::uint64_t>(run.since_start(), 1));
        if (now != GST_STATE_PLAYING || shared->control.paused()) break;
        if (has_live_source(pipeline)) run.live.store(true);
        media_log()->info("playing source={} live={}", label, run.live.load());
        // A listening endpoint is still waiting until its guest comes.
        // A clip that already reached its end (decoding runs ahead of this message) stays held.
        if (!shared->control.held.load())
          shared->set_status({waiting_for_guest(parts) ? Kind::Connecting : Kind::Running, {}});
        break;
      }
      case GST_MESSAGE_ASYNC_DONE:
        if (run.live.load() || first_done) break;
        first_preroll(pipeline, run);
        first_done = true;
        run.prerolled.store(true);
        // A seek asked while the first one was being made goes now.
        if (const auto asked = run.start_at.exchange(-1); asked >= 0) {
          const auto item = current_item(shared->playlist);
          if (auto r = seek_segment(pipeline, Duration(asked), item.out, true); !r)
            media_log()->warn("seek failed: {} source={}", r.error(), label);
        }
        if (parts.play_after_preroll &&
            gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
          return RunEnd{RunEnd::Error{"pipeline refused to start"}};
        break;
      case GST_MESSAGE_SEGMENT_DONE: {
        if (!shared->loop.load()) {
          media_log()->debug("end of clip: holding source={}", label);
          if (picture && run.frames.load() == 0) picture_timer = Clock::now();
          shared->control.held.store(true);
          if (!shared->control.paused())
            shared->set_status({picture ? Kind::Running : Kind::Ended, {}});
          break;
        }
        media_log()->debug("looping source={}", label);
        const auto item = current_item(shared->playlist);
        if (auto r = seek_segment(pipeline, item.in.value_or(Duration{0}), item.out, false); !r) {
          media_log()->warn("loop seek failed: {} source={}", r.error(), label);
          return RunEnd{RunEnd::Eos{}};
        }
        break;
      }
      default:
        break;
    }
    return std::nullopt;
  }

  bool waiting_for_guest(const PipelineParts& parts) const {
    for (const auto& s : parts.sources)
      if (auto g = guest_active(s.get()); g && !*g) return true;
    return false;
  }

  // The bus loop of one run.
  RunEnd watch(PipelineParts& parts) {
    GstElement* pipeline = parts.pipeline.get();
    auto& run = *parts.run;
    media::Bus bus(gst_element_get_bus(pipeline));
    const bool picture = picture_now();
    shared->picture.store(picture);
    std::optional<Clock::time_point> picture_timer;
    bool first_done = false;
    bool guest_seen = false;
    std::uint64_t watch_from = 0;  // the watchdog ignores the time spent waiting for a guest
    bool was_held = false;
    while (true) {
      if (picture_timer && Clock::now() - *picture_timer > 1s && run.frames.load() == 0) {
        media_log()->debug("a picture ended with no frame shown source={}", label);
        return RunEnd{RunEnd::Eos{}};
      }
      if (shared->reload.exchange(false)) return RunEnd{RunEnd::Reload{}};
      const auto now = run.since_start();
      // Paused, or the consumer holds a sample back: nothing is late.
      if (shared->control.paused() || run.waiting.load() > 0) {
        run.last_video.store(now);
        run.last_audio.store(now);
        was_held = true;
      } else {
        // The held time ends when the hold does, not at the last pass that saw it.
        if (std::exchange(was_held, false)) watch_from = std::max(watch_from, now);
        std::optional<bool> guest;
        for (const auto& s : parts.sources)
          if (auto g = guest_active(s.get())) guest = *g;
        if (guest && *guest) guest_seen = true;
        if (guest && !*guest) {
          // The guest left: the next one gets a freshly wired pipeline.
          if (guest_seen || run.frames.load() > 0) return RunEnd{RunEnd::Eos{}};
          watch_from = now;
        } else if (run.live.load() || options.watch_stall) {
          const bool seen = run.frames.load() > 0;
          auto ref = std::max(seen ? run.last_video.load() : run.last_audio.load(), watch_from);
          auto limit = seen ? options.stall_after : options.stall_after * 3;
          if (parts.play_after_preroll) {
            // A run held in PAUSED for its preroll and first seek hands nothing over until it
            // plays: the delivery limits count from then, and the preroll gets its own allowance.
            if (const auto played = run.played.load(); played > 0)
              ref = std::max(ref, played);
            else
              limit = std::max<Duration>(limit, kPrerollAllowance);
          }
          if (now > ref && Duration(now - ref) > limit) return RunEnd{RunEnd::Stalled{}};
        }
        // A live run shows LIVE with its first frame (a listening endpoint's guest came).
        if (run.frames.load() > 0) {
          std::lock_guard lock(shared->status_mutex);
          if (shared->status.kind == Kind::Connecting) shared->status = {Kind::Running, {}};
        }
      }
      media::Message msg(gst_bus_timed_pop(bus.get(), 100 * GST_MSECOND));
      if (msg) {
        if (auto end = on_message(msg.get(), parts, first_done, picture, picture_timer))
          return *end;
      }
      if (!running()) return RunEnd{RunEnd::Stopped{}};
    }
  }

  void teardown(std::unique_ptr<PipelineParts> parts) {
    {
      std::lock_guard lock(shared->slot_mutex);
      shared->slot = {};
    }
    // Releases callbacks waiting in a pause or on a full queue, so the state change completes.
    parts->run->alive.store(false);
    parts->kill_children();
    gst_element_set_state(parts->pipeline.get(), GST_STATE_NULL);
    parts->join_children();
  }

  void fresh_start() {
    shared->drain_queues();
    auto [f, a] = shared->queues();
    shared->control.resume(false, f.get(), a.get());
    shared->control.reset_offset();
    shared->control.held.store(false);
  }

  // Sleeps up to d in 50 ms steps, waking early when the source stops.
  void wait_for(Duration d) const {
    const auto until = Clock::now() + d;
    while (running() && Clock::now() < until) std::this_thread::sleep_for(50ms);
  }

  void run() {
    int reopen_budget = 3;
    unsigned attempts = 0;
    while (running()) {
      shared->builds.fetch_add(1);
      RunEnd end{RunEnd::Stopped{}};
      std::uint64_t delivered = 0;
      auto built = build_pipeline({options, kind, label, shared});
      if (!built) {
        end = RunEnd{RunEnd::Error{mask_urls_in(built.error())}};
      } else {
        auto parts = std::move(*built);
        {
          std::lock_guard lock(shared->slot_mutex);
          shared->slot.pipeline =
              std::make_unique<media::WeakRef<GstElement>>(parts->pipeline.get());
          shared->slot.run = parts->run;
        }
        end = watch(*parts);
        delivered = parts->run->frames.load();
        teardown(std::move(parts));
      }
      if (std::holds_alternative<RunEnd::Reload>(end.value)) {
        fresh_start();
        continue;
      }
      if (std::holds_alternative<RunEnd::Stopped>(end.value)) return;
      if (delivered > 0) attempts = 0;
      media_log()->warn("pipeline ended source={} end={}", label, end.to_string());
      const auto* error = std::get_if<RunEnd::Error>(&end.value);
      // A flow error before any frame is most often the framework's own start-up race (GStreamer
      // 1.22's typefind pushes on a pad its demuxer is activating in pull mode, seen with clips on
      // slow shares): the same file opens on the next try, and a broken one still ends in its
      // error.
      const bool lost_first =
          (std::holds_alternative<RunEnd::Eos>(end.value) && picture_now()) ||
          (error && (error->streaming || error->text.find("negotiat") != std::string::npos));
      if (delivered == 0 && !options.reconnect && reopen_budget > 0 && running() && lost_first) {
        media_log()->info("first frame lost: opening it again source={} end={}", label,
                          end.to_string());
        std::this_thread::sleep_for(100ms);
        fresh_start();
        --reopen_budget;
        continue;
      }
      if (options.reconnect && running()) {
        // The error stays shown while the source waits to try again.
        shared->set_status(error ? SourceStatus{Kind::Failed, error->text}
                                 : SourceStatus{Kind::Reconnecting, {}});
        wait_for(500ms * (1u << std::min(attempts, 3u)));
        ++attempts;
        continue;
      }
      shared->set_status(error ? SourceStatus{Kind::Failed, error->text}
                               : SourceStatus{Kind::Ended, {}});
      return;
    }
  }
};

}  // namespace

std::string RunEnd::to_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Error>)
          return fmt::format("Error({})", sources::quoted(v.text));
        if constexpr (std::is_same_v<V, Reload>) return "Reload";
        if constexpr (std::is_same_v<V, Stopped>) return "Stopped";
        if constexpr (std::is_same_v<V, Eos>) return "Eos";
        return "Stalled";
      },
      value);
}

// ---- PlayerControl ----

void PlayerControl::pause(common::FrameQueue* frames, common::AudioQueue* audio) {
  {
    std::lock_guard lock(pause_mutex_);
    if (paused_at_) return;
    paused_at_ = Clock::now();
  }
  if (frames) frames->set_hold(true);
  if (audio) audio->set_hold(true);
}

void PlayerControl::resume(bool shift, common::FrameQueue* frames, common::AudioQueue* audio) {
  Duration d{0};
  {
    std::lock_guard lock(pause_mutex_);
    if (!paused_at_) return;
    d = std::chrono::duration_cast<Duration>(Clock::now() - *paused_at_);
    paused_at_.reset();
  }
  if (shift) {
    if (frames) frames->delay_all(d);
    if (audio) audio->delay_all(d);
  }
  {
    std::lock_guard lock(offset_mutex_);
    // Durations of nanoseconds overflow only after centuries; saturate rather than fail.
    offset_ = offset_ > Duration::max() - d ? Duration::max() : offset_ + d;
  }
  if (frames) frames->set_hold(false);
  if (audio) audio->set_hold(false);
}

bool PlayerControl::paused() const {
  std::lock_guard lock(pause_mutex_);
  return paused_at_.has_value();
}

Duration PlayerControl::offset() const {
  std::lock_guard lock(offset_mutex_);
  return offset_;
}

void PlayerControl::reset_offset() {
  std::lock_guard lock(offset_mutex_);
  offset_ = Duration{0};
}

// ---- shared helpers ----

void MediaShared::drain_queues() const {
  auto [f, a] = queues();
  if (f) f->drain();
  if (a) a->clear();
}

ItemPoints current_item(const std::shared_ptr<Playlist>& playlist) {
  ItemPoints out;
  if (!playlist) return out;
  std::lock_guard lock(playlist->mutex);
  if (playlist->current >= playlist->items.size()) return out;
  const auto& item = playlist->items[playlist->current];
  out.path = item.name;
  out.in = point(item.in_ns);
  if (item.out_ns != engine::kUnsetTime) out.out = Duration(static_cast<std::int64_t>(item.out_ns));
  return out;
}

std::expected<void, std::string> seek_segment(GstElement* pipeline, Duration start,
                                              std::optional<Duration> stop, bool flush) {
  auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_ACCURATE | GST_SEEK_FLAG_SEGMENT |
                                         (flush ? GST_SEEK_FLAG_FLUSH : 0));
  const bool ok = gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                                   start.count(), stop ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                                   stop ? stop->count() : GST_CLOCK_TIME_NONE);
  if (!ok) return std::unexpected("Failed to seek");
  return {};
}

std::expected<void, std::string> seek_source(MediaShared& shared, Duration position,
                                             std::optional<Duration> out) {
  shared.control.held.store(false);
  auto [f, a] = shared.queues();
  shared.control.resume(false, f.get(), a.get());
  shared.control.reset_offset();
  shared.drain_queues();
  auto [pipeline, run] = shared.current();
  if (!pipeline) return std::unexpected("not running");
  if (run && !run->prerolled.load()) {
    run->start_at.store(position.count());
    // Still before the first preroll's seek, which takes it.
    if (!run->prerolled.load()) {
      shared.set_status({Kind::Running, {}});
      return {};
    }
  }
  auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE |
                                         GST_SEEK_FLAG_SEGMENT);
  if (!gst_element_seek(pipeline.get(), 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                        position.count(), out ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                        out ? out->count() : GST_CLOCK_TIME_NONE))
    return std::unexpected("Failed to seek");
  shared.set_status({Kind::Running, {}});
  return {};
}

bool is_picture_path(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::string lower(path);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* end : {".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tif", ".tiff", ".webp"})
    if (lower.ends_with(end)) return true;
  return false;
}

// One probe: its own main context, whose loop the discoverer reports on and a stop ends.
struct DurationProbes::Probe {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::atomic<bool> done{false};
  std::thread thread;
  // The probe's thread alone: whether a stop came, and the source of the item being probed.
  bool cancelled = false;
  GstElement* source = nullptr;

  Probe() = default;
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    if (source != nullptr) gst_object_unref(source);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
  // The item being probed fails at once: the discoverer ends an item only by its own road.
  // Stopping it while an item is under way would wait, inside the discoverer, on a lock it
  // holds itself (its pads going while it changes state), and never return.
  void fail_current() const {
    if (source == nullptr) return;
    GError* err = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "probe stopped");
    gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), err, nullptr));
    g_error_free(err);
  }
  // A source on the probe's context, so a stop before the loop runs still ends it. The loop
  // ends with the discoverer's "finished", once every item left has failed.
  void cancel() {
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer p) {
          auto* probe = static_cast<Probe*>(p);
          probe->cancelled = true;
          // With no source made yet, nothing is under way that a stop would wait on.
          if (probe->source == nullptr)
            g_main_loop_quit(probe->loop);
          else
            probe->fail_current();
          return gboolean(G_SOURCE_REMOVE);
        },
        this, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
  }
  // Each item's source, kept so that a stop can fail it; an item begun after the stop fails at
  // once.
  static void on_source_setup(GstDiscoverer*, GstElement* source, gpointer p) {
    auto* probe = static_cast<Probe*>(p);
    if (probe->source != nullptr) gst_object_unref(probe->source);
    probe->source = GST_ELEMENT(gst_object_ref(source));
    if (probe->cancelled) probe->fail_current();
  }
  void run(const std::shared_ptr<Playlist>& playlist);
};

namespace {

struct Discovered {
  std::shared_ptr<Playlist> playlist;
  std::vector<std::pair<std::string, std::string>> paths;  // URI, item name
};

void on_discovered(GstDiscoverer*, GstDiscovererInfo* info, GError*, gpointer user) {
  auto* found = static_cast<Discovered*>(user);
  const GstClockTime d = gst_discoverer_info_get_duration(info);
  if (!GST_CLOCK_TIME_IS_VALID(d) || d == 0) return;
  const std::string_view uri = gst_discoverer_info_get_uri(info);
  std::lock_guard lock(found->playlist->mutex);
  for (const auto& [u, path] : found->paths) {
    if (u != uri) continue;
    for (auto& item : found->playlist->items)
      if (item.name == path && item.duration_ns == engine::kUnsetTime) item.duration_ns = d;
  }
}

void on_finished(GstDiscoverer*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

void DurationProbes::Probe::run(const std::shared_ptr<Playlist>& playlist) {
  g_main_context_push_thread_default(context);
  media::Error err;
  if (auto* disc = gst_discoverer_new(5 * GST_SECOND, err.out())) {
    media::GObjectRef discoverer(G_OBJECT(disc));
    Discovered found{playlist, {}};
    {
      std::lock_guard lock(playlist->mutex);
      for (const auto& item : playlist->items) found.paths.emplace_back(std::string(), item.name);
    }
    g_signal_connect(disc, "discovered", G_CALLBACK(on_discovered), &found);
    g_signal_connect(disc, "finished", G_CALLBACK(on_finished), loop);
    g_signal_connect(disc, "source-setup", G_CALLBACK(&Probe::on_source_setup), this);
    gst_discoverer_start(disc);
    bool any = false;
    for (auto& [uri, path] : found.paths)
      if (auto resolved = gst_util::resolve_location(path)) {
        uri = *resolved;
        any = gst_discoverer_discover_uri_async(disc, uri.c_str()) || any;
      }
    // Until "finished": no item is under way then, and the discoverer stops without waiting.
    if (any) g_main_loop_run(loop);
    gst_discoverer_stop(disc);
    g_signal_handlers_disconnect_by_data(disc, &found);
    g_signal_handlers_disconnect_by_data(disc, loop);
    g_signal_handlers_disconnect_by_data(disc, this);
  }
  // The stop's source, should it not have run: it names this probe.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  done.store(true);
}

DurationProbes::~DurationProbes() { stop(); }

bool DurationProbes::start(std::shared_ptr<Playlist> playlist) {
  auto probe = std::make_shared<Probe>();
  auto t =
      platform::start_thread("qv-discover", [probe, p = std::move(playlist)] { probe->run(p); });
  if (!t) return false;
  probe->thread = std::move(*t);
  std::vector<std::shared_ptr<Probe>> ended;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(probes_, [&](const auto& p) {
      if (!p->done.load()) return false;
      ended.push_back(p);
      return true;
    });
    probes_.push_back(std::move(probe));
  }
  for (auto& p : ended) p->thread.join();
  return true;
}

void DurationProbes::stop() {
  std::vector<std::shared_ptr<Probe>> probes;
  {
    std::lock_guard lock(mutex_);
    probes.swap(probes_);
  }
  for (auto& p : probes) p->cancel();
  for (auto& p : probes) p->thread.join();
}

// ---- MediaSource ----

MediaSource::MediaSource(SourceOptions options, MediaKind kind, std::string label,
                         common::InputKind input_kind)
    : options_(options),
      kind_(std::move(kind)),
      label_(std::move(label)),
      input_kind_(input_kind),
      shared_(std::make_shared<MediaShared>()) {
  shared_->status = {Kind::Connecting, {}};
  shared_->loop.store(options_.loop);
}

MediaSource::~MediaSource() {
  stop();
  shared_->probes.stop();
}

std::expected<void, std::string> MediaSource::start(std::shared_ptr<common::FrameQueue> frames,
                                                    std::shared_ptr<common::AudioQueue> audio) {
  if (auto started = gst_init_error(); !started) return started;
  std::lock_guard lock(runner_mutex_);
  if (runner_.joinable()) {
    // A second start replaces the runner: the old one is ended first so that two runners
    // never feed one input.
    shared_->running.store(false);
    runner_.join();
  }
  {
    std::lock_guard q(shared_->queues_mutex);
    shared_->frames = std::move(frames);
    shared_->audio = std::move(audio);
    shared_->started = true;
  }
  shared_->running.store(true);
  auto runner = std::make_shared<Runner>(Runner{options_, kind_, label_, shared_});
  auto t = platform::start_thread("src:" + label_, [runner] { runner->run(); });
  if (!t) {
    shared_->running.store(false);
    return std::unexpected(t.error());
  }
  runner_ = std::move(*t);
  return {};
}

void MediaSource::stop() {
  shared_->running.store(false);
  std::thread t;
  {
    std::lock_guard lock(runner_mutex_);
    t = std::move(runner_);
  }
  if (t.joinable()) {
    t.join();
    shared_->set_status({Kind::Ended, {}});
  }
}

SourceStatus MediaSource::status() const { return shared_->get_status(); }

std::shared_ptr<engine::ClipState> MediaSource::clip() const { return shared_->playlist; }

void MediaSource::set_playlist(std::shared_ptr<Playlist> playlist) {
  shared_->playlist = std::move(playlist);
}

bool MediaSource::is_picture() const {
  if (const auto* u = std::get_if<input::Uri>(&kind_); u && is_picture_path(u->uri)) return true;
  const auto item = current_item(shared_->playlist);
  return item.path && is_picture_path(*item.path);
}

bool MediaSource::sparse_frames() const { return shared_->picture.load(); }

std::uint64_t MediaSource::frames_pushed() const { return shared_->frames_total.load(); }
std::uint64_t MediaSource::builds() const { return shared_->builds.load(); }

// ---- the file-clip constructor ----

std::string clip_label(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view piece = uri;
  std::string_view rest = uri;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    if (!part.empty()) piece = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::string bytes = common::percent_decode_lenient(piece);
  media::Text valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid ? std::string(valid.get()) : bytes;
}

std::expected<std::unique_ptr<MediaSource>, std::string> start_player(std::string_view location,
                                                                      SourceOptions options,
                                                                      common::InputKind kind) {
  if (auto started = gst_init_error(); !started) return std::unexpected(started.error());
  auto uri = gst_util::resolve_location(location);
  if (!uri) return std::unexpected(uri.error());
  const bool file = uri->size() >= 7 && uri->starts_with("file://");
  if (!file) {
    options.reconnect = true;
    if (options.zero_copy && !zero_copy_check(*uri)) options.zero_copy = false;
  }
  auto source = std::make_unique<MediaSource>(options, input::Uri{*uri}, clip_label(*uri), kind);
  if (file) {
    auto playlist = std::make_shared<Playlist>();
    playlist->items.push_back(PlaylistItem{std::string(location)});
    playlist->current = 0;
    source->set_playlist(playlist);
    source->shared()->probes.start(playlist);
  }
  return source;
}

}  // namespace qv::sources
