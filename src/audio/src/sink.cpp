// The only translation unit of the mixer that sees the media framework.
#include "qv/audio/sink.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio_log.hpp"
#if !defined(_WIN32)
#include "pulse_sinks.hpp"
#endif

namespace qv::audio {

namespace {

// The device provider and sink of this platform.
#if defined(_WIN32)
constexpr const char* kDeviceProvider = "wasapi2deviceprovider";
// This element name heads every description device_sink builds, so it has to be the sink that
// understands the ids kDeviceProvider lists.
constexpr const char* kDeviceSink = "wasapi2sink";
#else
constexpr const char* kDeviceProvider = "pulsedeviceprovider";
constexpr const char* kDeviceSink = "pulsesink";
#endif

// Can be called before each use of the framework, since gst_init_check just reports success once
// initialisation has been done. The error text is copied out before the GError that holds it is
// freed.
std::expected<void, std::string> init_framework() {
  GError* err = nullptr;
  if (!gst_init_check(nullptr, nullptr, &err)) {
    std::string text = err ? err->message : "could not initialise the media framework";
    if (err) g_error_free(err);
    return std::unexpected(text);
  }
  return {};
}

// The name is copied into a string because a string_view need not end in a zero byte. The lookup
// hands back a reference, released here since only existence matters.
bool framework_has(std::string_view name) {
  if (!init_framework()) return false;
  GstElementFactory* f = gst_element_factory_find(std::string(name).c_str());
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

// A value of the environment, if set and valid UTF-8 text (nullopt also when not valid).
struct EnvValue {
  bool present = false;
  std::optional<std::string> text;
};

// An unset variable gives present = false. One that is set but not UTF-8 gives present = true with
// no text, so a caller reading just `text` treats both alike.
EnvValue env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return {};
  if (!g_utf8_validate(v, -1, nullptr)) return {true, std::nullopt};
  return {true, std::string(v)};
}

struct Position {
  const char* name;
  int position;
};
// The numbers are bit positions in the channel-mask that device_pair_sink builds, so they have to
// match the framework's channel positions, gaps included. Names such as AUX0 are absent and leave
// a layout without a mask.
constexpr Position kPositions[] = {
    {"FL", 0},   {"FR", 1},   {"FC", 2},  {"LFE", 3},  {"RL", 4},   {"RR", 5},
    {"FLC", 6},  {"FRC", 7},  {"RC", 8},  {"SL", 10},  {"SR", 11},  {"TFL", 12},
    {"TFR", 13}, {"TFC", 14}, {"TC", 15}, {"TRL", 16}, {"TRR", 17}, {"TRC", 20},
};

std::optional<int> position_of(std::string_view name) {
  for (const auto& p : kPositions) {
    // The length is compared first because strncasecmp over name.size() characters would let "FL"
    // match the start of "FLC". Case is ignored.
    if (name.size() == std::strlen(p.name) &&
        g_ascii_strncasecmp(name.data(), p.name, name.size()) == 0) {
      return p.position;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace audio {

// An unset audio_sink means probing the listed factories in order, the first one present winning
// and autoaudiosink standing when none is. A value of "" or "none" leaves monitor_sink as
// AudioConfig initialises it. The master sink is never probed: without a usable value it keeps its
// default.
AudioConfig choose_sink_from(const std::optional<std::string>& audio_sink,
                             const std::optional<std::string>& master_sink,
                             bool (*has_factory)(std::string_view)) {
  AudioConfig c;
  if (audio_sink) {
    if (!audio_sink->empty() && *audio_sink != "none") c.monitor_sink = *audio_sink;
  } else {
    c.monitor_sink = "autoaudiosink";
    for (const char* name : {"pulsesink", "pipewiresink", "osxaudiosink", "wasapi2sink"}) {
      if (has_factory(name)) {
        c.monitor_sink = name;
        break;
      }
    }
  }
  if (master_sink && !master_sink->empty() && *master_sink != "none") c.master_sink = *master_sink;
  return c;
}

AudioConfig choose_sink() {
  // A value that is not valid text counts as unset.
  const EnvValue a = env("QV_AUDIO_SINK");
  const EnvValue m = env("QV_MASTER_SINK");
  return choose_sink_from(a.text, m.text, &framework_has);
}

// The id lands inside a quoted value of a launch description, where a double quote would end the
// value early, so quotes are dropped: a"b becomes device="ab".
std::string device_sink(std::string_view id) {
  std::string clean;
  for (char c : id) {
    if (c != '"') clean.push_back(c);
  }
  return fmt::format("{} device=\"{}\"", kDeviceSink, clean);
}

// Mono and even 0 channels still give the two names FL and FR, so a listed device has at least one
// pair. Four channels give AUX0 to AUX3, which position_of does not know.
std::vector<std::string> channel_names(std::uint32_t n) {
  if (n <= 2) return {"FL", "FR"};
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(fmt::format("AUX{}", i));
  return out;
}

// Builds a sink description that plays stereo on channels 2·pair and 2·pair + 1 of the device and
// silence on the rest. Pair 0, or a pair beyond the device, gets the plain device sink: with six
// channels, pair 2 ends at channel 5 and fits, while pair 3 would need channel 7. The 2ull keeps a
// huge pair number from wrapping round to a small one.
std::string device_pair_sink(const AudioDevice& device, std::uint32_t pair) {
  const std::string base = device_sink(device.id);
  const std::size_t n = device.channels.size();
  if (pair == 0 || 2ull * pair + 1 >= std::max<std::size_t>(n, 2)) return base;
  std::vector<int> positions;
  bool all_known = true;
  for (const auto& name : device.channels) {
    const auto p = position_of(name);
    if (!p) {
      all_known = false;
      break;
    }
    positions.push_back(*p);
  }
  // Two channels at one position would set the same mask bit, leaving fewer bits than channels, so
  // a repeated name is handled like an unknown one: mask 0 and the device's own order.
  if (all_known) {
    auto sorted = positions;
    std::sort(sorted.begin(), sorted.end());
    all_known = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }
  std::uint64_t mask = 0;
  std::vector<std::size_t> index(n);
  for (std::size_t i = 0; i < n; ++i) index[i] = i;
  // With a mask, the stream's channels run in ascending bit order, not in the device's listed
  // order, so each channel's index becomes the number of positions below its own. For FL, FR, RL,
  // RR, FC, LFE the mask is 0x3f, and pair 1 (RL, RR at positions 4 and 5) moves from indexes 2
  // and 3 to 4 and 5.
  if (all_known) {
    for (int p : positions) mask |= 1ull << p;
    for (std::size_t i = 0; i < n; ++i) {
      index[i] = static_cast<std::size_t>(std::count_if(positions.begin(), positions.end(),
                                                        [&](int q) { return q < positions[i]; }));
    }
  }
  const std::size_t left = index[2 * pair], right = index[2 * pair + 1];
  std::string rows;
  // One row per output channel, with the left and right input as its columns. Four AUX channels
  // and pair 1 give <0,0>, <0,0>, <1,0>, <0,1>.
  for (std::size_t r = 0; r < n; ++r) {
    if (r) rows += ", ";
    rows += fmt::format("<(float){:.1f}, (float){:.1f}>", r == left ? 1.0 : 0.0,
                        r == right ? 1.0 : 0.0);
  }
  return fmt::format(
      "audioconvert mix-matrix=\"<{}>\" ! audio/x-raw,channels={},channel-mask=(bitmask)0x{:x} ! "
      "{}",
      rows, n, mask, base);
}

std::vector<AudioDevice> list_devices() {
  std::vector<AudioDevice> out;
#if !defined(_WIN32)
  // An answer counts even when it is an empty list; the device provider below is asked only when
  // the server gave none within two seconds.
  if (auto sinks = pulse_sinks(std::chrono::seconds(2))) {
    for (auto& s : *sinks)
      out.push_back({std::move(s.name), std::move(s.description),
                     channel_names(std::max<std::uint32_t>(s.channels, 1))});
    return out;
  }
#endif
  if (!init_framework()) return out;
  GstDeviceProvider* provider = gst_device_provider_factory_get_by_name(kDeviceProvider);
  if (!provider) return out;
  GList* devices = gst_device_provider_get_devices(provider);
  for (GList* l = devices; l; l = l->next) {
    GstDevice* dev = GST_DEVICE(l->data);
    gchar* klass = gst_device_get_device_class(dev);
    const bool sink = klass && std::strcmp(klass, "Audio/Sink") == 0;
    g_free(klass);
    GstStructure* props = gst_device_get_properties(dev);
    if (!sink || !props) {
      if (props) gst_structure_free(props);
      continue;
    }
    // Both strings belong to props, so props must stay alive until push_back has copied the id.
    const gchar* id = gst_structure_get_string(props, "device.id");
    const gchar* actual = gst_structure_get_string(props, "device.actual-id");
    // An entry whose actual id differs from its own id refers to another device, so it is skipped,
    // as is one without an id that device_sink could use.
    if (!id || (actual && std::strcmp(actual, id) != 0)) {
      gst_structure_free(props);
      continue;
    }
    // The largest fixed channel count among the caps wins. A range is not an integer and leaves
    // -1, which is then taken as stereo.
    int channels = -1;
    if (GstCaps* caps = gst_device_get_caps(dev)) {
      for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        int c = 0;
        if (gst_structure_get_int(gst_caps_get_structure(caps, i), "channels", &c)) {
          channels = std::max(channels, c);
        }
      }
      gst_caps_unref(caps);
    }
    if (channels < 0) channels = 2;
    if (channels < 2) channels = 1;
    gchar* name = gst_device_get_display_name(dev);
    out.push_back({id, name ? name : "", channel_names(static_cast<std::uint32_t>(channels))});
    g_free(name);
    gst_structure_free(props);
  }
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(provider);
  return out;
}

// No sink asked for and a sink that fails to start both return nullopt; only the failure is
// logged, and the caller carries on without that output.
std::optional<AudioMonitor> open_output(const std::optional<std::string>& sink) {
  if (!sink) return std::nullopt;
  auto m = AudioMonitor::start(*sink);
  if (!m) {
    logger()->warn("sound output unavailable ({}): {}", *sink, m.error());
    return std::nullopt;
  }
  return std::move(*m);
}

}  // namespace audio

struct AudioMonitor::Pipeline {
  GstElement* pipeline = nullptr;
  GstElement* source = nullptr;

  // Only drops references. An element must be in the NULL state before its last reference goes, so
  // start and close bring a pipeline down before this runs.
  ~Pipeline() {
    if (source) gst_object_unref(source);
    if (pipeline) gst_object_unref(pipeline);
  }
};

AudioMonitor::AudioMonitor(std::unique_ptr<Pipeline> p) : p_(std::move(p)) {}
AudioMonitor::AudioMonitor(AudioMonitor&&) noexcept = default;
// The pipeline held so far is closed first, because replacing the pointer alone would release it
// while still playing. The moved-from monitor holds none, so its push and close do nothing.
AudioMonitor& AudioMonitor::operator=(AudioMonitor&& other) noexcept {
  if (this != &other) {
    close();
    p_ = std::move(other.p_);
  }
  return *this;
}
AudioMonitor::~AudioMonitor() { close(); }

// The source never makes push wait: block is off, the byte limit is off, and beyond one second of
// queued sound the oldest buffers are dropped. Timestamps are left to push. The sink text goes
// last and may itself be a chain, as device_pair_sink returns.
std::string AudioMonitor::launch_text(const std::string& sink) {
  return "appsrc name=src is-live=true format=time do-timestamp=false block=false max-bytes=0 "
         "max-time=1000000000 leaky-type=downstream "
         "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
         "queue max-size-time=500000000 ! audioconvert ! audioresample ! " +
         sink;
}

std::expected<AudioMonitor, std::string> AudioMonitor::start(const std::string& sink) {
  if (auto ok = init_framework(); !ok) return std::unexpected(ok.error());
  GError* err = nullptr;
  GstElement* element = gst_parse_launch(launch_text(sink).c_str(), &err);
  // The parser can return a partly built element along with an error, so both are released.
  if (err) {
    std::string text = err->message;
    g_error_free(err);
    if (element) gst_object_unref(element);
    return std::unexpected(text);
  }
  if (!element) return std::unexpected(std::string("not a pipeline"));
  auto p = std::make_unique<Pipeline>();
  // Ownership passes to p before the remaining checks, so each early return below releases the
  // element.
  p->pipeline = element;
  if (!GST_IS_PIPELINE(element)) return std::unexpected(std::string("not a pipeline"));
  // Buffer times on CLOCK_MONOTONIC, the scale of the media clock's conversion.
  GstClock* clock = gst_system_clock_obtain();
  g_object_set(clock, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
  // Without a forced clock the pipeline could choose one supplied by the sink, and its base time
  // would not be comparable with the instants push subtracts it from.
  gst_pipeline_use_clock(GST_PIPELINE(element), clock);
  gst_object_unref(clock);
  p->source = gst_bin_get_by_name(GST_BIN(element), "src");
  if (!p->source) return std::unexpected(std::string("no app source in the pipeline"));
  // Only an immediate refusal is caught here; the change to PLAYING may complete later. Elements
  // that had already moved up are brought back to NULL before p releases them.
  if (gst_element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(element, GST_STATE_NULL);
    return std::unexpected(std::string("Element failed to change its state"));
  }
  logger()->info("audio monitor started sink={}", sink);
  return AudioMonitor(std::move(p));
}

// Takes interleaved stereo at 48 kHz and stamps it with its distance from the pipeline's base
// time. A block is dropped while there is no base time yet, or when it lies before it, where the
// unsigned subtraction would wrap.
void AudioMonitor::push(std::span<const float> samples, common::MediaTime t) {
  if (!p_) return;
  const GstClockTime base = gst_element_get_base_time(p_->pipeline);
  if (base == 0 || base == GST_CLOCK_TIME_NONE) return;
  const std::uint64_t c = common::time::timeline().instant_at(t);
  if (c < base) return;
  const std::size_t bytes = samples.size() * sizeof(float);
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  gst_buffer_fill(buf, 0, samples.data(), bytes);  // F32LE on this little-endian target
  GST_BUFFER_PTS(buf) = c - base;
  // Two floats make a frame: 960 floats are 480 frames, or 10,000,000 ns.
  GST_BUFFER_DURATION(buf) =
      static_cast<GstClockTime>(samples.size() / 2) * 1'000'000'000ull / 48'000;
  // The call takes over the buffer's reference, so it is not released here.
  gst_app_src_push_buffer(GST_APP_SRC(p_->source), buf);  // a refused push just loses the block
}

// Ends the stream first so that queued sound can play out, then waits at most 500 ms for the end
// or an error before stopping. The destructor and move assignment come through here and can block
// that long; a second call returns at once.
void AudioMonitor::close() {
  if (!p_) return;
  gst_app_src_end_of_stream(GST_APP_SRC(p_->source));
  GstBus* bus = gst_element_get_bus(p_->pipeline);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (bus) {
    const auto left = deadline - std::chrono::steady_clock::now();
    // A negative remainder cast to the unsigned clock type would become an enormous timeout.
    if (left <= std::chrono::nanoseconds{0}) break;
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(std::chrono::nanoseconds(left).count()),
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!msg) break;
    gst_message_unref(msg);
    break;
  }
  if (bus) gst_object_unref(bus);
  gst_element_set_state(p_->pipeline, GST_STATE_NULL);
  p_.reset();
}

}  // namespace qv::audio
