/*
 * Picks the encoders this machine can use and returns them as launch text for a pipeline. For
 * H.264 it goes through the hardware encoders in a fixed order, passes over those switched off by
 * an environment variable or not installed, and has each remaining one encode two test frames
 * before choosing it. The verdicts are cached by element name for the life of the process. When no
 * hardware encoder passes, x264enc is returned without a test; AAC encoders are chosen by presence
 * alone.
 */
#include "qv/sources/encoders.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "qv/media/gst.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/framework.hpp"

namespace qv::sources::encoders {
namespace {

// Being set is what counts: a variable set to "0" or to empty text switches its encoder off too.
bool set(const char* variable) { return std::getenv(variable) != nullptr; }

// The first call may start GStreamer, since gst_init_error does so on demand; later calls just
// read the stored outcome.
bool usable_framework() { return gst_init_error().has_value(); }

bool exists(const char* factory) {
  if (!usable_framework()) return false;
  return media::has_element_factory(factory);
}

// Verdicts do not expire: an encoder that failed its probe stays unusable until the process ends.
struct ProbeCache {
  std::mutex mutex;
  std::map<std::string, bool, std::less<>> verdicts;  // guarded by mutex
};
ProbeCache& cache() {
  static ProbeCache c;
  return c;
}

// "vah264enc bitrate=6000 b-frames=0" gives "vah264enc"; blank text gives an empty name.
std::string element_of(std::string_view d) {
  const auto start = d.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  d.remove_prefix(start);
  return std::string(d.substr(0, d.find_first_of(" \t")));
}

}  // namespace

// Gives "name=value" when the element has the property and, for an enum, knows the value's nick.
// Values of other types are not checked, so a number outside the property's range still passes
// here.
std::optional<std::string> property_setting(GstElement* element, std::string_view name,
                                            std::string_view value) {
  const std::string n(name);
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), n.c_str());
  if (!spec) return std::nullopt;
  if (G_IS_PARAM_SPEC_ENUM(spec)) {
    // The class reference keeps the enum's values loaded during the lookup and is given back
    // straight after.
    auto* klass = static_cast<GEnumClass*>(g_type_class_ref(spec->value_type));
    const std::string v(value);
    const bool known = g_enum_get_value_by_nick(klass, v.c_str()) != nullptr;
    g_type_class_unref(klass);
    if (!known) return std::nullopt;
  }
  return fmt::format("{}={}", name, value);
}

// Builds the text by asking a throwaway instance which properties it has, because encoders name
// the same setting differently. An element whose "rc-mode" knows "constqp" but not "cqp" gets
// "rc-mode=constqp". None is returned when the element cannot be made.
std::optional<std::string> encoder_description(std::string_view factory, const EncoderSettings& s) {
  if (!usable_framework()) return std::nullopt;
  auto element = media::make_element(std::string(factory).c_str());
  if (!element) return std::nullopt;
  GstElement* e = element->get();
  std::vector<std::string> taken;
  using Choice = std::pair<std::string_view, std::string>;
  // Adds the first choice the element accepts and ignores the rest. When none fits, nothing is
  // added and the element keeps its default.
  auto first_of = [&](std::initializer_list<Choice> choices) {
    for (const auto& [name, value] : choices)
      if (auto p = property_setting(e, name, value)) {
        taken.push_back(*p);
        return;
      }
  };
  // The value is the quantizer in constant-QP mode and the bitrate otherwise.
  const auto v = std::to_string(s.value), gop = std::to_string(s.gop);
  if (s.rate_mode == EncoderSettings::ConstantQp) {
    first_of(
        {{"rc-mode", "cqp"}, {"rc-mode", "constqp"}, {"rate-control", "cqp"}, {"rc-mode", "qvbr"}});
    first_of({{"gop-size", gop}});
    first_of({{"bframes", "0"}, {"b-frames", "0"}});
    // An element that has just "qp-const" gets it from this list, and the next list then adds
    // nothing.
    first_of({{"qp-i", v}, {"qp-const-i", v}, {"qp-const", v}});
    first_of({{"qp-p", v}, {"qp-const-p", v}});
    // This element's quantizer is held to 16 to 51, so a value of 10 is written as 16.
    if (factory == "mfh264enc")
      first_of({{"qp", std::to_string(std::clamp<std::uint32_t>(s.value, 16, 51))}});
  } else {
    first_of({{"rc-mode", "cbr"}, {"rate-control", "cbr"}});
    first_of({{"bitrate", v}});
    first_of({{"gop-size", gop}});
    first_of({{"bframes", "0"}, {"b-frames", "0"}});
    // These are alternative names for one wish, so at most one is taken; "zerolatency" is a
    // separate switch and may be added beside it.
    first_of({{"tune", "ultra-low-latency"},
              {"tune", "low-latency"},
              {"preset", "low-latency-hq"},
              {"usage", "ultra-low-latency"},
              {"low-latency", "true"}});
    first_of({{"zerolatency", "true"}});
  }
  std::string out(factory);
  for (const auto& t : taken) out += " " + t;
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

// Runs the description in a real pipeline, since an installed encoder can still fail for want of
// hardware or a driver. Two 720p NV12 frames must reach end of stream; an error, or five seconds
// with neither message, counts as a failure.
bool encoder_works(std::string_view description) {
  if (!usable_framework()) return false;
  const auto text = fmt::format(
      "videotestsrc num-buffers=2 ! video/x-raw,format=NV12,width=1280,height=720,framerate=50/1 "
      "! {} ! fakesink",
      description);
  auto parsed = media::parse_launch(text);
  if (!parsed || !GST_IS_PIPELINE(parsed->get())) return false;
  media::Element pipeline = std::move(*parsed);
  // Even after a failed start the pipeline has to go back to NULL before its last reference is
  // dropped.
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return false;
  }
  bool ok = false;
  if (media::Bus bus{gst_element_get_bus(pipeline.get())}) {
    media::Message msg =
        media::wait_for(bus.get(), static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS),
                        std::chrono::seconds(5));
    ok = msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS;
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return ok;
}

// The verdict belongs to the element, not to its settings: once "nvh264enc" has a verdict, a
// description with another bitrate gets the same answer without a probe.
bool encoder_usable(std::string_view description) {
  const auto key = element_of(description);
  auto& c = cache();
  {
    // The lock is dropped before the probe, which can take seconds, so other lookups are not held
    // up. Two threads may then probe the same encoder at once, and the later one overwrites the
    // verdict.
    std::lock_guard lock(c.mutex);
    if (auto it = c.verdicts.find(key); it != c.verdicts.end()) return it->second;
  }
  const bool usable = encoder_works(description);
  log::target("qv_sources::encoders")
      ->info("H.264 encoder probed encoder={} usable={}", key, usable);
  std::lock_guard lock(c.mutex);
  c.verdicts[key] = usable;
  return usable;
}

std::string h264_encoder(const EncoderSettings& s) {
  const bool qp = s.rate_mode == EncoderSettings::ConstantQp;
  if (exists("vtenc_h264_hw") && !set("QV_NO_VTENC")) {
    // Quality runs the opposite way to the quantizer: 20 gives 1 - 20/51, written as 0.61, while
    // 51 would give 0 and is raised to 0.1.
    const double q = std::clamp(1.0 - s.value / 51.0, 0.1, 1.0);
    const auto d = qp ? fmt::format(
                            "vtenc_h264_hw max-keyframe-interval={} "
                            "allow-frame-reordering=false realtime=true quality={:.2f}",
                            s.gop, q)
                      : fmt::format(
                            "vtenc_h264_hw bitrate={} rate-control=cbr "
                            "max-keyframe-interval={} allow-frame-reordering=false "
                            "realtime=true",
                            s.value, s.gop);
    if (encoder_usable(d)) return d;
  }
  if (exists("vah264enc") && !set("QV_NO_VAENC")) {
    const auto d = qp ? fmt::format(
                            "vah264enc key-int-max={} b-frames=0 rate-control=cqp qpi={} "
                            "qpp={}",
                            s.gop, s.value, s.value)
                      : fmt::format(
                            "vah264enc bitrate={} rate-control=cbr key-int-max={} "
                            "b-frames=0",
                            s.value, s.gop);
    if (encoder_usable(d)) return d;
  }
  struct Candidate {
    const char* factory;
    const char* skip;
  };
  // Listed in order of preference; the three NVIDIA elements share one switch.
  static constexpr Candidate kTable[] = {
      {"nvautogpuh264enc", "QV_NO_NVENC"}, {"nvcudah264enc", "QV_NO_NVENC"},
      {"nvh264enc", "QV_NO_NVENC"},        {"qsvh264enc", "QV_NO_QSVENC"},
      {"amfh264enc", "QV_NO_AMFENC"},      {"mfh264enc", "QV_NO_MFENC"},
  };
  for (const auto& c : kTable) {
    if (set(c.skip) || !exists(c.factory)) continue;
    // These settings are worked out from the installed element's own properties. An element that
    // cannot be made or fails its probe gives way to the next row.
    if (auto d = encoder_description(c.factory, s); d && encoder_usable(*d)) return *d;
  }
  // The last resort is returned without checking that it is installed, so the caller always gets
  // text, and a missing x264enc shows up when the pipeline is built.
  return qp ? fmt::format(
                  "x264enc key-int-max={} bframes=0 speed-preset=superfast "
                  "tune=zerolatency pass=quant quantizer={}",
                  s.gop, s.value)
            : fmt::format(
                  "x264enc bitrate={} tune=zerolatency speed-preset=veryfast "
                  "key-int-max={}",
                  s.value, s.gop);
}

// Returns the first AAC encoder that is installed and not switched off, without a probe; voaacenc
// is returned unchecked when the others are absent.
std::string aac_encoder(std::uint32_t bitrate) {
  if (exists("mfaacenc") && !set("QV_NO_MFENC")) return fmt::format("mfaacenc bitrate={}", bitrate);
  if (exists("avenc_aac")) return fmt::format("avenc_aac bitrate={}", bitrate);
  return fmt::format("voaacenc bitrate={}", bitrate);
}

// Returns a chain with its input format fixed in front. The first encoder takes the profile from
// the caps behind it, the second from a property. None means that neither can be used.
std::optional<std::string> prores_encoder(bool hq) {
  const char* profile = hq ? "hq" : "standard";
  if (exists("vtenc_prores") && !set("QV_NO_VTENC") && encoder_usable("vtenc_prores"))
    return fmt::format("video/x-raw,format=P010_10LE ! vtenc_prores ! video/x-prores,variant={}",
                       profile);
  if (exists("avenc_prores_ks"))
    return fmt::format("video/x-raw,format=I422_10LE ! avenc_prores_ks profile={} threads=0",
                       profile);
  return std::nullopt;
}

}  // namespace qv::sources::encoders
