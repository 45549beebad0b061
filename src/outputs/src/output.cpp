#include "qv/outputs/output.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "qv/common/overloaded.hpp"
#include "qv/common/time.hpp"
#include "qv/outputs/st2110.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/sources/framework.hpp"
#include "text.hpp"
#include "webrtc.hpp"

namespace qv::outputs {

namespace ok = records::output_kind;
using namespace std::chrono_literals;

namespace {

log::Logger logger() { return log::target("qv_outputs"); }

std::atomic<std::uint64_t> g_serial{1};

bool has_element(std::string_view name) {
  std::string n(name);
  GstElementFactory* f = gst_element_factory_find(n.c_str());
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

struct Shared {
  std::atomic<bool> running{true};
  std::mutex origin_m;
  std::optional<common::MediaTime> origin;  // guarded by origin_m
  std::atomic<std::uint64_t> frames_pushed{0};
  std::atomic<std::uint64_t> blocks_pushed{0};
  std::atomic<std::uint64_t> frames_past_queue{0};
  std::mutex state_m;
  OutputState state = output_state::Starting{};  // guarded by state_m
  std::vector<std::string> secrets;              // fixed at build

  void set_state(OutputState s) {
    std::lock_guard lock(state_m);
    state = std::move(s);
  }
};

struct VideoFeed {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<PictureFeed> capture;
  GstElement* appsrc = nullptr;  // owned reference
  std::uint32_t rate_num = 50, rate_den = 1;
  std::uint64_t frame_duration = 20'000'000;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> timecode_rate;
  bool interlaced = false;
  bool tai_stamps = false;
};

struct AudioFeed {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<common::AudioTapRx> tap;
  std::uint64_t audio_delay = 0;
  GstElement* appsrc = nullptr;  // owned reference
  bool tai_stamps = false;
  bool no_lead_in = false;
};

struct BusWatch {
  std::string output_name;
  GWeakRef* pipeline = nullptr;  // owned
  std::shared_ptr<Shared> shared;
};

std::optional<std::uint64_t> tai_of(common::MediaTime t) {
  auto tai = common::time::media_to_tai(t);
  if (tai < 0 || tai > static_cast<common::i128>(UINT64_MAX)) return std::nullopt;
  return static_cast<std::uint64_t>(tai);
}

void feed_video(VideoFeed f) {
  auto& s = *f.shared;
  while (s.running.load()) {
    auto frame = f.capture->recv(100ms);
    if (!frame) continue;
    auto t = frame->media_time;
    if (f.interlaced) {
      bool empty;
      {
        std::lock_guard lock(s.origin_m);
        empty = !s.origin.has_value();
      }
      if (empty) {
        unsigned __int128 T = t;
        if (common::time::timing() == common::TimingMode::Aligned) {
          auto tai = common::time::media_to_tai(t);
          T = tai < 0 ? 0 : static_cast<unsigned __int128>(tai);
        }
        auto k = T * f.rate_num / (static_cast<unsigned __int128>(f.rate_den) * 1'000'000'000u);
        if (k % 2 == 1) continue;
      }
    }
    common::MediaTime o;
    {
      std::lock_guard lock(s.origin_m);
      if (!s.origin) s.origin = t;
      o = *s.origin;
    }
    if (t < o) continue;
    std::uint64_t stamp = t - o;
    if (f.tai_stamps) {
      auto tai = tai_of(t);
      if (!tai) continue;
      stamp = *tai;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frame->bytes.size(), nullptr);
    if (!buffer) continue;
    GST_BUFFER_PTS(buffer) = stamp;
    GST_BUFFER_DURATION(buffer) = f.frame_duration;
    gst_buffer_fill(buffer, 0, frame->bytes.data(), frame->bytes.size());
    if (f.timecode_rate) {
      auto tc = common::Timecode::time_of_day(t, f.timecode_rate->first, f.timecode_rate->second);
      auto g = std::gcd(f.timecode_rate->first, f.timecode_rate->second);
      GstVideoTimeCode code;
      gst_video_time_code_init(
          &code, f.timecode_rate->first / g, f.timecode_rate->second / g, nullptr,
          tc.drop_frame ? GST_VIDEO_TIME_CODE_FLAGS_DROP_FRAME : GST_VIDEO_TIME_CODE_FLAGS_NONE,
          tc.hours, tc.minutes, tc.seconds, tc.frames, 0);
      if (gst_video_time_code_is_valid(&code)) gst_buffer_add_video_time_code_meta(buffer, &code);
      gst_video_time_code_clear(&code);
    }
    frame.reset();  // the capture gets its buffer back before the push
    if (gst_app_src_push_buffer(GST_APP_SRC(f.appsrc), buffer) != GST_FLOW_OK) break;
    // The first frame moves Starting to Running; an error the pipeline reported before it (a
    // sink that failed to connect) stays visible.
    if (s.frames_pushed.fetch_add(1) == 0) {
      std::lock_guard lock(s.state_m);
      if (std::holds_alternative<output_state::Starting>(s.state))
        s.state = output_state::Running{};
    }
  }
  gst_app_src_end_of_stream(GST_APP_SRC(f.appsrc));
  gst_object_unref(f.appsrc);
}

void feed_audio(AudioFeed f) {
  auto& s = *f.shared;
  while (s.running.load()) {
    auto block = f.tap->recv(100ms);
    if (!block || !block->samples) continue;
    if (block->stamp < f.audio_delay) continue;
    common::MediaTime t = block->stamp - f.audio_delay;
    std::optional<common::MediaTime> origin;
    {
      std::lock_guard lock(s.origin_m);
      origin = s.origin;
    }
    if (!origin || t < *origin) continue;
    std::uint64_t stamp = t - *origin;
    if (f.tai_stamps) {
      auto tai = tai_of(t);
      if (!tai) continue;
      stamp = *tai;
    }
    const auto& samples = *block->samples;
    std::size_t lead = 0;
    if (!f.no_lead_in && s.blocks_pushed.load() == 0 && stamp != 0) {
      lead =
          static_cast<std::size_t>(static_cast<unsigned __int128>(stamp) * 48000u / 1'000'000'000u);
      stamp = 0;
    }
    std::size_t values = lead * 2 + samples.size();
    std::size_t frames = values / 2;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, values * sizeof(float), nullptr);
    if (!buffer) continue;
    GST_BUFFER_PTS(buffer) = stamp;
    GST_BUFFER_DURATION(buffer) = static_cast<std::uint64_t>(frames) * 1'000'000'000ull / 48000u;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      gst_buffer_unref(buffer);
      continue;
    }
    std::memset(map.data, 0, lead * 2 * sizeof(float));
    std::memcpy(map.data + lead * 2 * sizeof(float), samples.data(),
                samples.size() * sizeof(float));
    gst_buffer_unmap(buffer, &map);
    if (gst_app_src_push_buffer(GST_APP_SRC(f.appsrc), buffer) != GST_FLOW_OK) break;
    s.blocks_pushed.fetch_add(1);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(f.appsrc));
  gst_object_unref(f.appsrc);
}

void watch_bus(BusWatch w) {
  auto& s = *w.shared;
  auto* pipeline = static_cast<GstElement*>(g_weak_ref_get(w.pipeline));
  g_weak_ref_clear(w.pipeline);
  delete w.pipeline;
  if (!pipeline) return;
  GstBus* bus = gst_element_get_bus(pipeline);
  if (!bus) {
    gst_object_unref(pipeline);
    return;
  }
  std::optional<std::chrono::steady_clock::time_point> stopping;
  while (true) {
    if (!s.running.load()) {
      if (!stopping) stopping = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - *stopping > 5s) {
        logger()->warn("no EOS within 5 s output={}", w.output_name);
        break;
      }
    }
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 100 * GST_MSECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION));
    if (!msg) continue;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_APPLICATION) {
      const GstStructure* st = gst_message_get_structure(msg);
      bool eos = st && gst_structure_has_name(st, webrtc::kEosName);
      gst_message_unref(msg);
      if (eos) break;
      continue;
    }
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
      gst_message_unref(msg);
      break;
    }
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    // Framework texts can quote a sink's URI: stream keys and passphrases are scrubbed first.
    auto text = scrub(err ? err->message : "pipeline error", s.secrets);
    auto debug_text = debug ? scrub(debug, s.secrets) : std::string("none");
    logger()->error("{} output={} debug={}", text, w.output_name, debug_text);
    s.set_state(output_state::Error{text});
    if (err) g_error_free(err);
    g_free(debug);
    gst_message_unref(msg);
    if (stopping) break;
  }
  gst_object_unref(bus);
  gst_object_unref(pipeline);
}

GstPadProbeReturn count_past_queue(GstPad*, GstPadProbeInfo*, gpointer data) {
  (*static_cast<std::shared_ptr<Shared>*>(data))->frames_past_queue.fetch_add(1);
  return GST_PAD_PROBE_OK;
}

// Reserves a free recording name by creating it exclusively, so two outputs started at once
// never write into one file.
std::expected<std::filesystem::path, std::string> reserve_recording(
    const std::filesystem::path& wanted) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto path = unique_path(wanted);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  return std::unexpected(std::string("no free recording name"));
}

bool srt_listener_without_passphrase(std::string_view uri) {
  auto lower = std::string(uri);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool listener =
      lower.find("mode=listener") != std::string::npos || lower.rfind("srt://:", 0) == 0;
  return listener && lower.find("passphrase=") == std::string::npos;
}

}  // namespace

std::string to_string(const OutputState& state) {
  return std::visit(common::Overloaded{
                        [](const output_state::Starting&) { return std::string("Starting"); },
                        [](const output_state::Running&) { return std::string("Running"); },
                        [](const output_state::Stopped&) { return std::string("Stopped"); },
                        [](const output_state::Error& e) {
                          return fmt::format("Error({})", text::debug_quoted(e.text));
                        },
                    },
                    state);
}

std::optional<std::string> media_start_error() {
  if (auto started = sources::gst_init_error(); !started) return started.error();
  return std::nullopt;
}

struct Output::Impl {
  OutputConfig config;
  std::thread video_thread, audio_thread, bus_thread;
  GstElement* pipeline = nullptr;
  GstElement* vsrc = nullptr;
  GstElement* queue = nullptr;  // the queue right behind "v", when there is one
  std::shared_ptr<Shared> shared;
  std::shared_ptr<PictureFeed> capture;
  std::uint64_t serial = 0;
  std::optional<std::string> warning;
  std::string name;
  std::shared_ptr<webrtc::WhipSession> whip;
  std::shared_ptr<webrtc::WhepServer> whep;
  std::optional<std::string> token;

  ~Impl() {
    if (queue) gst_object_unref(queue);
    if (vsrc) gst_object_unref(vsrc);
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
};

Output::Output(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&& other) noexcept {
  if (this != &other) {
    if (impl_) stop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Output::~Output() {
  if (impl_) stop();
}

std::expected<Output, std::string> Output::build(OutputHost& host, OutputConfig config,
                                                 std::optional<common::MediaTime> origin) {
  if (std::holds_alternative<ok::Screen>(config.kind))
    return std::unexpected(std::string("screen outputs are windows, opened by the UI"));
  if (auto err = media_start_error()) return std::unexpected(*err);

  auto impl = std::make_unique<Impl>();
  if (auto* rec = std::get_if<ok::Record>(&config.kind)) {
    std::error_code ec;
    if (rec->path.has_parent_path()) {
      std::filesystem::create_directories(rec->path.parent_path(), ec);
      if (ec) return std::unexpected(ec.message());
    }
    auto used = reserve_recording(rec->path);
    if (!used) return std::unexpected(used.error());
    if (*used != rec->path) {
      logger()->info("recording: file exists, not overwriting wanted={} using={}",
                     rec->path.string(), used->string());
      rec->path = *used;
    }
  }
  // A reserved recording name is given back when a later step fails.
  struct Unreserve {
    const OutputConfig* config;
    bool keep = false;
    ~Unreserve() {
      if (keep) return;
      if (auto* rec = std::get_if<ok::Record>(&config->kind)) {
        std::error_code ec;
        if (std::filesystem::file_size(rec->path, ec) == 0 && !ec)
          std::filesystem::remove(rec->path, ec);
      }
    }
  } unreserve{&config};

  std::string srt_address;
  if (auto* srt = std::get_if<ok::Srt>(&config.kind)) {
    auto resolved = srt_resolve(srt->uri);
    if (!resolved) return std::unexpected(resolved.error());
    srt_address = *resolved;
    if (srt_listener_without_passphrase(srt->uri))
      impl->warning = "SRT listener without a passphrase: anyone who reaches the port can watch";
  }

  auto house = host.house_format();
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas;
  if (auto* in = std::get_if<records::output_source::Input>(&config.source))
    canvas = host.canvas_size(in->input);
  PlanEnv env{has_element};
  auto plan = plan_output(config, house, canvas, env, srt_address);
  if (!plan) return std::unexpected(plan.error());
  if (plan->note) logger()->info("{}", *plan->note);

  if (std::holds_alternative<ok::Ndi>(config.kind)) {
    // The NDI sender layer is not part of this build yet; say what is missing.
    void* lib = dlopen("libndi.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
      return std::unexpected(fmt::format("NDI runtime not found (libndi.so.6): {}", dlerror()));
    dlclose(lib);
    return std::unexpected(std::string("NDI outputs are not available in this build"));
  }
  if (std::holds_alternative<ok::Omt>(config.kind))
    return std::unexpected(std::string("OMT outputs are not available in this build"));

  GError* perr = nullptr;
  GstElement* parsed = gst_parse_launch(plan->description.c_str(), &perr);
  if (perr) {
    std::string msg = perr->message;
    g_error_free(perr);
    if (parsed) gst_object_unref(parsed);
    return std::unexpected(scrub(msg, secrets_of(config)));
  }
  if (!parsed || !GST_IS_PIPELINE(parsed)) {
    if (parsed) gst_object_unref(parsed);
    return std::unexpected(std::string("not a pipeline"));
  }
  impl->pipeline = parsed;

  if (plan->picture.interlaced && std::holds_alternative<ok::St2110>(config.kind))
    install_field_line_probe(parsed);
  if (GstElement* mic = gst_bin_get_by_name(GST_BIN(parsed), "mic")) {
    GstStructure* props = gst_structure_new("props", "media.class", G_TYPE_STRING, "Audio/Source",
                                            "node.name", G_TYPE_STRING, "varek-switcher-mic",
                                            "node.description", G_TYPE_STRING, "Switcher", nullptr);
    g_object_set(mic, "stream-properties", props, nullptr);
    gst_structure_free(props);
    gst_object_unref(mic);
  }

  if (auto* whip = std::get_if<ok::Whip>(&config.kind)) {
    if (GstElement* rtc = gst_bin_get_by_name(GST_BIN(parsed), "rtc")) {
      std::string_view factory = GST_OBJECT_NAME(gst_element_get_factory(rtc));
      if (factory == "webrtcbin") {
        impl->whip = webrtc::WhipSession::attach(rtc, whip->url, whip->token);
      } else {
        GObject* signaller = nullptr;
        g_object_get(rtc, "signaller", &signaller, nullptr);
        if (signaller) {
          g_object_set(signaller, "whip-endpoint", whip->url.c_str(), nullptr);
          if (whip->token) g_object_set(signaller, "auth-token", whip->token->c_str(), nullptr);
          g_object_unref(signaller);
        }
      }
      gst_object_unref(rtc);
    }
  }

  if (auto* whep = std::get_if<ok::Whep>(&config.kind)) {
    if (GstElement* vt = gst_bin_get_by_name(GST_BIN(parsed), "vt")) {
      gst_object_unref(vt);
      // Viewers must show the output's token: an open WebRTC server would let anyone who reaches
      // the port watch.
      impl->token = webrtc::new_token();
      auto server = webrtc::WhepServer::start(parsed, whep->host, whep->port, *impl->token);
      if (!server) return std::unexpected(server.error());
      impl->whep = *server;
      webrtc::announce_eos_after(parsed, {"vend", "aend"});
    } else if (GstElement* rtc = gst_bin_get_by_name(GST_BIN(parsed), "rtc")) {
      GObject* signaller = nullptr;
      g_object_get(rtc, "signaller", &signaller, nullptr);
      if (signaller) {
        auto addr = fmt::format("http://{}:{}/", whep->host.value_or("0.0.0.0"), whep->port);
        g_object_set(signaller, "host-addr", addr.c_str(), nullptr);
        g_object_unref(signaller);
      }
      gst_object_unref(rtc);
    }
  }

  auto shared = std::make_shared<Shared>();
  shared->origin = origin;
  shared->secrets = secrets_of(config);
  impl->shared = shared;

  impl->vsrc = gst_bin_get_by_name(GST_BIN(parsed), "v");
  GstElement* asrc = gst_bin_get_by_name(GST_BIN(parsed), "a");
  if (!impl->vsrc || !asrc || !GST_IS_APP_SRC(impl->vsrc) || !GST_IS_APP_SRC(asrc)) {
    if (asrc) gst_object_unref(asrc);
    return std::unexpected(std::string("no app sources v and a"));
  }
  if (GstPad* vpad = gst_element_get_static_pad(impl->vsrc, "src")) {
    if (GstPad* peer = gst_pad_get_peer(vpad)) {
      GstElement* next = gst_pad_get_parent_element(peer);
      GstElementFactory* factory = next ? gst_element_get_factory(next) : nullptr;
      if (factory && std::string_view(GST_OBJECT_NAME(factory)) == "queue") {
        impl->queue = next;
        if (GstPad* qsrc = gst_element_get_static_pad(next, "src")) {
          gst_pad_add_probe(qsrc, GST_PAD_PROBE_TYPE_BUFFER, count_past_queue,
                            new std::shared_ptr<Shared>(shared),
                            [](gpointer p) { delete static_cast<std::shared_ptr<Shared>*>(p); });
          gst_object_unref(qsrc);
        }
      } else if (next) {
        gst_object_unref(next);
      }
      gst_object_unref(peer);
    }
    gst_object_unref(vpad);
  }
  auto feed =
      host.add_capture({config.source, plan->capture_width, plan->capture_height, plan->format});
  if (!feed) {
    gst_object_unref(asrc);
    return std::unexpected(feed.error());
  }
  impl->capture = std::shared_ptr<PictureFeed>(std::move(*feed));
  auto tap =
      std::make_shared<common::AudioTapRx>(config.input_audio ? host.subscribe(*config.input_audio)
                                                              : host.subscribe_keyed(config.audio));

  if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_object_unref(asrc);
    std::string text = "Element failed to change its state";
    // The bus usually holds the reason; keep it, scrubbed.
    if (GstBus* bus = gst_element_get_bus(parsed)) {
      if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        // The framework's catch-all says nothing the state-change text does not.
        if (err &&
            std::string_view(err->message).find("state change failed") == std::string_view::npos)
          text = scrub(err->message, shared->secrets);
        if (err) g_error_free(err);
        gst_message_unref(msg);
      }
      gst_object_unref(bus);
    }
    if (std::holds_alternative<ok::DeckLink>(config.kind))
      text += " (no DeckLink device, or its driver is not loaded)";
    return std::unexpected(text);
  }

  impl->serial = g_serial.fetch_add(1);
  impl->config = config;
  impl->name = output_config::display_name(config);
  logger()->info("output started output={}", impl->name);

  auto rate = house.rate;
  VideoFeed vf;
  vf.shared = shared;
  vf.capture = impl->capture;
  vf.appsrc = GST_ELEMENT(gst_object_ref(impl->vsrc));
  vf.rate_num = rate.num;
  vf.rate_den = rate.den;
  vf.frame_duration = static_cast<std::uint64_t>(rate.frame_duration().count());
  if (std::holds_alternative<ok::Record>(config.kind) &&
      common::time::timing() == common::TimingMode::Aligned)
    vf.timecode_rate = std::pair{rate.num, rate.den};
  vf.interlaced = plan->picture.interlaced && !origin;
  vf.tai_stamps = std::holds_alternative<ok::St2110>(config.kind);

  AudioFeed af;
  af.shared = shared;
  af.tap = tap;
  af.audio_delay = static_cast<std::uint64_t>(audio_delay(config).count());
  af.appsrc = asrc;
  af.tai_stamps = vf.tai_stamps;
  af.no_lead_in = vf.tai_stamps;

  BusWatch bw;
  bw.output_name = impl->name;
  bw.pipeline = new GWeakRef;
  g_weak_ref_init(bw.pipeline, parsed);
  bw.shared = shared;

  auto serial = impl->serial;
  impl->video_thread = std::thread([vf = std::move(vf), serial]() mutable {
    platform::name_this_thread(fmt::format("out-v:{}", serial));
    feed_video(std::move(vf));
  });
  impl->audio_thread = std::thread([af = std::move(af), serial]() mutable {
    platform::name_this_thread(fmt::format("out-a:{}", serial));
    feed_audio(std::move(af));
  });
  impl->bus_thread = std::thread([bw = std::move(bw), serial]() mutable {
    platform::name_this_thread(fmt::format("out-bus:{}", serial));
    watch_bus(std::move(bw));
  });
  unreserve.keep = true;
  return Output(std::move(impl));
}

void Output::stop() {
  auto& i = *impl_;
  if (!i.shared || !i.shared->running.exchange(false)) return;
  if (i.video_thread.joinable()) i.video_thread.join();
  if (i.audio_thread.joinable()) i.audio_thread.join();
  if (i.bus_thread.joinable()) i.bus_thread.join();
  if (i.whip) i.whip->close();
  if (i.whep) i.whep->close();
  gst_element_set_state(i.pipeline, GST_STATE_NULL);
  {
    std::lock_guard lock(i.shared->state_m);
    if (!std::holds_alternative<output_state::Error>(i.shared->state))
      i.shared->state = output_state::Stopped{};
  }
  logger()->info("output stopped output={}", i.name);
}

OutputState Output::status() const {
  std::lock_guard lock(impl_->shared->state_m);
  return impl_->shared->state;
}

OutputCounters Output::counters() const {
  auto& i = *impl_;
  OutputCounters c;
  c.frames = i.shared->frames_pushed.load();
  c.audio_blocks = i.shared->blocks_pushed.load();
  c.dropped = i.capture ? i.capture->dropped() : 0;
  if (i.queue) {
    std::int64_t lost = static_cast<std::int64_t>(c.frames) -
                        static_cast<std::int64_t>(i.shared->frames_past_queue.load());
    if (lost < 0) lost = 0;
    guint64 in_src = 0;
    guint in_queue = 0;
    g_object_get(i.vsrc, "current-level-buffers", &in_src, nullptr);
    g_object_get(i.queue, "current-level-buffers", &in_queue, nullptr);
    lost -= static_cast<std::int64_t>(in_src) + static_cast<std::int64_t>(in_queue);
    if (lost > 0) c.dropped += static_cast<std::uint64_t>(lost);
  }
  return c;
}

int Output::tally() const { return 2; }

void Output::set_source(const OutputSource& source) {
  if (impl_->capture) impl_->capture->set_source(source);
  impl_->config.source = source;
}

const OutputConfig& Output::config() const { return impl_->config; }
std::optional<std::string> Output::warning() const { return impl_->warning; }
std::uint64_t Output::serial() const { return impl_->serial; }
std::optional<std::string> Output::access_token() const { return impl_->token; }

}  // namespace qv::outputs
