/*
 * Turns an output's configuration and the house video format into the text of a GStreamer
 * pipeline; only text is produced here. plan_output settles the capture size, the picture sent,
 * the pixel format and the key-frame interval, then writes two app sources, named v and a, into a
 * Chain. A visit on the configured kind picks the describe overload that joins those sources to
 * the kind's encoders, muxer and sinks. Refusals travel back as readable error text. srt_resolve
 * stands apart: it swaps a host name for a number, and plan_output accepts an address to use
 * instead of the configured one.
 */
#include "qv/outputs/pipeline.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "qv/common/labs.hpp"
#include "qv/common/mask.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/outputs/st2110.hpp"
#include "qv/platform/log.hpp"
#include "text.hpp"

namespace qv::outputs {

namespace ok = records::output_kind;

namespace {

// "v" never leaks: its feed drops a frame that comes with a second held, and counts it.
constexpr std::string_view kVideoSrcSettings =
    "format=time do-timestamp=false block=false max-bytes=0 max-time=1000000000";
// Times are in nanoseconds, so max-time is 1 s; max-bytes=0 leaves time as the limit. With
// block=false a push never waits. The leaky type makes a full source discard its oldest sound.
constexpr std::string_view kAudioSrcSettings =
    "format=time do-timestamp=false block=false max-bytes=0 max-time=1000000000 "
    "leaky-type=downstream";

// The queue behind "v". Live streams drop their oldest frames behind a slow encoder rather than
// fall behind their viewers. A recording keeps every frame through an encoder's stall of up to
// 2 s (and "v" one more second, past which its feed drops what comes, counted): a frame the output
// took must reach the file, and the stop drains what is queued.
constexpr std::string_view kLiveQueue = "queue max-size-buffers=8 leaky=downstream";
// The zeros switch off the queue's limits on count and bytes, which would otherwise apply first:
// the default 10 MB is passed by the third 1080p UYVY frame, at about 4.1 MB each. Only the 2 s
// limit remains.
constexpr std::string_view kRecordQueue =
    "queue max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000";

bool is_dnxhr(Codec c) { return c == Codec::DnxhrSq || c == Codec::DnxhrHq; }
bool is_prores(Codec c) { return c == Codec::ProRes || c == Codec::ProResHq; }

template <class K>
bool holds(const OutputConfig& c) {
  return std::holds_alternative<K>(c.kind);
}

}  // namespace

// These are GStreamer's own raw video format names: plan_output pastes them into caps, so their
// spelling matters.
std::string_view to_string(CaptureFormat format) {
  switch (format) {
    case CaptureFormat::Bgra:
      return "BGRA";
    case CaptureFormat::Uyvy:
      return "UYVY";
    case CaptureFormat::Nv12:
      return "NV12";
  }
  // Reached only by a value outside the enumerators; it gives the function a result on every path.
  return "NV12";
}

std::chrono::nanoseconds audio_delay(const OutputConfig& config) {
  // Only AAC primes its encoder. ProRes and DNxHR recordings carry 24-bit PCM, which needs no
  // priming offset: their sound keeps its media time, and their muxers' 2 s latency (for a late
  // encoder) is the only allowance they get. Both stay so.
  bool aac = holds<ok::Srt>(config) || holds<ok::Rtmp>(config) ||
             (holds<ok::Record>(config) && config.codec == Codec::H264);
  // 21,333,333 ns is 1024 samples, one AAC frame, at the 48000 Hz declared for the audio source.
  return aac ? std::chrono::nanoseconds(21'333'333) : std::chrono::nanoseconds(0);
}

// The bitrate is in kilobits a second, unlike aac_encoder's, which is in bits. The key-frame
// interval counts frames, not seconds.
std::string h264_encoder(std::uint32_t kbps, std::uint32_t keyint) {
  return fmt::format("x264enc bitrate={} tune=zerolatency speed-preset=veryfast key-int-max={}",
                     kbps, keyint);
}

std::string aac_encoder(std::uint32_t bps, const PlanEnv& env) {
  // Without a has_element callback to ask, avenc_aac is taken as present.
  if (!env.has_element || env.has_element("avenc_aac"))
    return fmt::format("avenc_aac bitrate={}", bps);
  return fmt::format("voaacenc bitrate={}", bps);
}

// Builds the video and audio branches and joins both at the element named mux. The muxer text must
// not carry a name, since one is added here, and stages must be empty or end in " ! ".
// config-interval=-1 repeats the H.264 parameter sets with every IDR frame, so a viewer who joins
// midway can start decoding there.
std::string h264_mux_chain(std::string_view video_src, std::string_view audio_src,
                           std::string_view stages, std::uint32_t kbps, std::uint32_t keyint,
                           bool interlaced, std::string_view muxer, std::string_view sink,
                           const PlanEnv& env, bool recording) {
  // A configured rate below the floor is raised: 300 becomes 500 kbit/s.
  kbps = std::max<std::uint32_t>(kbps, 500);
  // The interlaced form has no tune=zerolatency, so x264 keeps its lookahead and holds back more
  // frames than in the progressive form.
  auto encoder =
      interlaced
          ? fmt::format("x264enc bitrate={} speed-preset=veryfast key-int-max={} interlaced=true",
                        kbps, keyint)
          : h264_encoder(kbps, keyint);
  return fmt::format(
      "{} ! {} ! {}{} ! h264parse config-interval=-1 ! queue ! mux. {} ! queue ! audioconvert ! "
      "audioresample ! {} ! aacparse ! queue ! mux. {} name=mux ! {}",
      video_src, recording ? kRecordQueue : kLiveQueue, stages, encoder, audio_src,
      aac_encoder(192000, env), muxer, sink);
}

// Has three outcomes: text for a ProRes or DNxHR encoder, nullopt when the element is absent, and
// an empty string for H.264, which h264_mux_chain encodes instead. The leading caps fix the
// encoder's input format, so the caller must put a videoconvert before them.
std::optional<std::string> intra_encoder(Codec codec, const PlanEnv& env) {
  auto has = [&](std::string_view e) { return !env.has_element || env.has_element(e); };
  switch (codec) {
    case Codec::H264:
      return std::string();
    case Codec::ProRes:
    case Codec::ProResHq:
      if (!has("avenc_prores_ks")) return std::nullopt;
      return fmt::format("video/x-raw,format=I422_10LE ! avenc_prores_ks profile={} threads=0",
                         codec == Codec::ProResHq ? "hq" : "standard");
    case Codec::DnxhrSq:
    case Codec::DnxhrHq:
      if (!has("avenc_dnxhd")) return std::nullopt;
      return fmt::format("video/x-raw,format=Y42B ! avenc_dnxhd profile={} threads=0",
                         codec == Codec::DnxhrSq ? "dnxhr_sq" : "dnxhr_hq");
  }
  return std::nullopt;
}

std::string libav_missing(Codec codec) {
  return fmt::format("{} recording needs gst-libav ({})", codec_display_name(codec),
                     codec_encoder_element(codec));
}

// Returns the wanted path if it is free, otherwise the first free numbered one: show.mxf, then
// show-2.mxf, then show-3.mxf. No file is created here.
std::filesystem::path unique_path(const std::filesystem::path& wanted) {
  std::error_code ec;
  // exists follows links and reports false for one whose target is gone, so is_symlink is asked
  // too; otherwise a recording could be written through such a link.
  if (!std::filesystem::exists(wanted, ec) && !std::filesystem::is_symlink(wanted, ec))
    return wanted;
  auto folder = wanted.parent_path();
  auto stem = wanted.stem().string();
  auto ext = wanted.extension().string();  // with its "." when there is one
  for (std::uint64_t n = 2;; ++n) {
    auto candidate = folder / fmt::format("{}-{}{}", stem, n, ext);
    if (!std::filesystem::exists(candidate, ec) && !std::filesystem::is_symlink(candidate, ec))
      return candidate;
  }
}

std::string location_text(const std::filesystem::path& path) {
  // On this platform a backslash is an ordinary file-name character: it is kept, escaped.
  return text::escape_quoted(path.string());
}

// Checks the address, then replaces a host name by its number and keeps the port and query. An
// address with no host, or with a numeric one, comes back without a lookup. For a name, the caller
// blocks for up to the given wait.
std::expected<std::string, std::string> srt_resolve(std::string_view address,
                                                    const platform::Workers& workers,
                                                    std::chrono::milliseconds wait) {
  auto repaired = srt_query(address);
  // Error texts name the address with its passphrase masked: they reach the log and the GUI.
  auto shown = common::mask_url(repaired);
  std::string_view r = repaired;
  if (r.substr(0, 6) != "srt://") return std::unexpected("not an srt:// address: " + shown);
  auto rest = r.substr(6);
  auto q = rest.find('?');
  auto hostport = rest.substr(0, q);
  // The query keeps its question mark, so it can be appended unchanged: "host:9000/?mode=caller"
  // splits into "host:9000" and "?mode=caller" once the slash is stripped.
  std::string query = q == std::string_view::npos ? "" : std::string(rest.substr(q));
  while (!hostport.empty() && hostport.back() == '/') hostport.remove_suffix(1);
  std::string_view host, port_text;
  bool have_port = false;
  // An IPv6 host contains colons itself, so the port is looked for after the closing bracket:
  // "[host]:9000" gives host and 9000. Brackets without a port leave have_port false and end in
  // the error below.
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find("]:");
    if (close != std::string_view::npos) {
      host = hostport.substr(1, close - 1);
      port_text = hostport.substr(close + 2);
      have_port = true;
    }
  } else if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
    host = hostport.substr(0, colon);
    port_text = hostport.substr(colon + 1);
    have_port = true;
  }
  if (!have_port)
    return std::unexpected(fmt::format("SRT: no port in {} (srt://host:port)", shown));
  auto digits = port_text;
  // One leading plus sign is accepted and dropped, so "+9000" reads as 9000.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t port = 0;
  // The length limit rejects numbers long enough to wrap the 32-bit sum; the largest five-digit
  // value, 99999, fits and is caught by the range check.
  bool good = !digits.empty() && digits.size() <= 5;
  for (char c : digits) {
    if (c < '0' || c > '9')
      good = false;
    else
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (!good || port > 65535)
    return std::unexpected(
        fmt::format("SRT: bad port {} in {}", text::debug_quoted(port_text), shown));
  // inet_pton needs a terminated string, which a view into the address doesn't give. The worker
  // also takes its own copy of this string.
  std::string h(host);
  // Large enough for either address family; only inet_pton's verdict is used, not the bytes.
  unsigned char raw[sizeof(in6_addr)];
  if (h.empty() || inet_pton(AF_INET, h.c_str(), raw) == 1 ||
      inet_pton(AF_INET6, h.c_str(), raw) == 1)
    return repaired;

  // The lookup runs on a worker; one still running after the wait finishes unobserved.
  struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    // Kept apart from ip because a failed lookup also finishes: done ends the wait, and an empty
    // ip then means that no address was found.
    bool done = false;
    std::optional<std::string> ip;
  };
  // Shared ownership lets the caller return on a timeout while the worker still has somewhere to
  // store its result. The lambda captures by value for the same reason; a reference to a local
  // would dangle.
  auto lookup = std::make_shared<Lookup>();
  auto started = workers.run("qv-srt-lookup", [lookup, h, port_s = std::to_string(port)] {
    addrinfo hints{};
    // SRT runs over UDP, and naming one socket type avoids a repeated entry per type for each
    // address. The family stays unspecified, so both IPv4 and IPv6 answers can come.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    // v4 keeps the first IPv4 answer and any the first of either family, so IPv4 wins wherever it
    // stands in the list. IPv6 text gets brackets to keep its colons apart from the port.
    std::optional<std::string> v4, any;
    if (getaddrinfo(h.c_str(), port_s.c_str(), &hints, &res) == 0) {
      for (auto* a = res; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text,
                    sizeof text);
          if (!v4) v4 = text;
          if (!any) any = text;
        } else if (a->ai_family == AF_INET6) {
          inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                    sizeof text);
          if (!any) any = fmt::format("[{}]", text);
        }
      }
      freeaddrinfo(res);
    }
    // The lock is taken only after the slow lookup. Holding it during getaddrinfo would keep the
    // caller from waking at its deadline, since wait_for must lock the mutex again before it
    // returns.
    std::lock_guard lock(lookup->m);
    lookup->ip = v4 ? v4 : any;
    lookup->done = true;
    lookup->cv.notify_all();
  });
  if (!started) return std::unexpected(fmt::format("SRT: looking up {}: {}", h, started.error()));
  std::unique_lock lock(lookup->m);
  // The predicate covers a lookup that finished before the wait began, as well as spurious
  // wakeups. The lock is still held when ip is read below.
  if (!lookup->cv.wait_for(lock, wait, [&] { return lookup->done; }))
    return std::unexpected(fmt::format("SRT: looking up {} timed out", h));
  if (!lookup->ip) return std::unexpected(fmt::format("SRT: can't find {} (no such host)", h));
  log::target("qv_outputs")->info("SRT: resolved host={} ip={}", h, *lookup->ip);
  return fmt::format("srt://{}:{}{}", *lookup->ip, port, query);
}

// Estimates the processor cores needed to encode in real time, growing linearly with pixels and
// frame rate. 1920×1080 at 50 frames a second gives 0.16 × 50 = 8 cores; 1280×720 at 50 gives
// about 3.6.
double prores_cores(std::uint32_t width, std::uint32_t height, double fps) {
  constexpr double kCoreSecondsA1080pFrame = 0.16;
  return kCoreSecondsA1080pFrame * fps * static_cast<double>(width) * static_cast<double>(height) /
         (1920.0 * 1080.0);
}

namespace {

// What every output kind's chain is made of: its two app sources, the stages the picture passes
// before the kind's own elements, and what the plan has settled.
struct Chain {
  const OutputConfig& config;
  const common::VideoFormat& house;
  const PlanEnv& env;
  std::string_view srt_address;
  // A reference to plan_output's own plan, so the key-frame interval set after the Chain is built
  // is still seen by describe. A Chain must not outlive that call.
  const OutputPlan& plan;
  bool intra = false;
  bool dnxhr = false;
  // The sources carry no trailing link, while stages is either empty or ends in " ! ", so the
  // formats can put it directly before the next element.
  std::string vsrc, asrc, stages;

  bool has(std::string_view e) const { return !env.has_element || env.has_element(e); }
};

using Described = std::expected<std::string, std::string>;

// sync=false writes data as it arrives rather than pacing it by the pipeline clock.
std::string file_sink(const std::filesystem::path& p) {
  return fmt::format("filesink location=\"{}\" sync=false", location_text(p));
}

// A non-empty srt_address takes the place of the configured one. alignment=7 groups seven 188-byte
// transport packets into 1316 bytes, the usual SRT payload. No stages are passed: picture_of never
// gives this kind an interlaced or coded-width picture.
Described describe(const ok::Srt& k, const Chain& c) {
  auto address = c.srt_address.empty() ? std::string_view(k.uri) : c.srt_address;
  return h264_mux_chain(c.vsrc, c.asrc, "", c.config.video_kbps, c.plan.keyint,
                        c.plan.picture.interlaced, "mpegtsmux alignment=7 latency=500000000",
                        fmt::format("srtsink uri=\"{}\" wait-for-connection=false sync=false",
                                    text::escape_quoted(address)),
                        c.env);
}

// streamable=true stops flvmux from going back to rewrite its header, which a network sink cannot
// do.
Described describe(const ok::Rtmp& k, const Chain& c) {
  return h264_mux_chain(
      c.vsrc, c.asrc, "", c.config.video_kbps, c.plan.keyint, c.plan.picture.interlaced,
      "flvmux streamable=true latency=500000000",
      fmt::format("rtmp2sink location=\"{}\" sync=false", text::escape_quoted(k.url)), c.env);
}

Described describe(const ok::Record& k, const Chain& c) {
  if (!c.intra) {
    // Fragments of 1000 ms leave an MP4 readable up to its last complete fragment if writing stops
    // abruptly. Every other extension gets Matroska.
    auto muxer = k.path.extension() == ".mp4" ? "mp4mux fragment-duration=1000" : "matroskamux";
    return h264_mux_chain(c.vsrc, c.asrc, c.stages, c.config.video_kbps, c.plan.keyint,
                          c.plan.picture.interlaced, muxer, file_sink(k.path), c.env, true);
  }
  auto encoder = intra_encoder(c.config.codec, c.env);
  if (!encoder) return std::unexpected(libav_missing(c.config.codec));
  // The codec, not the file extension, picks the muxer here. The qtmux values are nanoseconds:
  // room for 24 hours of index is reserved at the start and refreshed every 2 s, so a file cut
  // short can still be opened.
  auto muxer = c.dnxhr ? std::string("mxfmux name=mux")
                       : std::string(
                             "qtmux name=mux reserved-max-duration=86400000000000 "
                             "reserved-moov-update-period=2000000000");
  // audiorate fills gaps and drops overlaps by timestamp, since a PCM track has to be continuous
  // to stay in step with the picture.
  return fmt::format(
      "{} ! {} ! {}videoconvert ! {} ! queue max-size-time=2000000000 ! mux. {} ! "
      "queue ! audioconvert ! audioresample ! audiorate ! audio/x-raw,format=S24LE ! "
      "queue ! mux. {} ! {}",
      c.vsrc, kRecordQueue, c.stages, *encoder, c.asrc, muxer, file_sink(k.path));
}

// Ends in two named appsinks from which the application pulls frames, instead of a network
// element. When the picture is not collected in time, the video sink drops its oldest frames.
Described describe(const ok::Ndi&, const Chain& c) {
  return fmt::format(
      "{} ! queue max-size-buffers=4 leaky=downstream ! {}appsink name=ndiv sync=false "
      "max-buffers=4 drop=true {} ! queue ! appsink name=ndia sync=false",
      c.vsrc, c.stages, c.asrc);
}

Described describe(const ok::Omt&, const Chain& c) {
  return fmt::format(
      "{} ! queue max-size-buffers=4 leaky=downstream ! {}appsink name=omtv sync=false "
      "max-buffers=4 drop=true {} ! queue ! appsink name=omta sync=false",
      c.vsrc, c.stages, c.asrc);
}

// Numbered arguments let the device number appear twice, so picture and sound go to the same card.
// mode=auto derives the card's mode from the caps that arrive, including any interlacing added by
// stages.
Described describe(const ok::DeckLink& k, const Chain& c) {
  return fmt::format(
      "{0} ! queue ! {1}decklinkvideosink device-number={2} mode=auto sync=false {3} ! "
      "queue ! audioconvert ! audioresample ! decklinkaudiosink device-number={2} "
      "sync=false",
      c.vsrc, c.stages, k.device, c.asrc);
}

Described describe(const ok::VirtualCam& k, const Chain& c) {
  std::error_code ec;
  if (!std::filesystem::exists(k.device, ec))
    return std::unexpected(fmt::format("{} isn't there: load v4l2loopback first", k.device));
  // Without a microphone the sound still needs a consumer, so the audio source stays linked and
  // its samples are thrown away.
  std::string sound = "fakesink sync=false";
  if (k.mic) {
    if (!c.has("pipewiresink"))
      return std::unexpected(
          std::string("the webcam's microphone needs GStreamer's PipeWire plugin "
                      "(gstreamer1.0-pipewire)"));
    // mode=provide makes the sink appear to other PipeWire programs as a source they can record
    // from.
    sound = "pipewiresink name=mic mode=provide sync=false";
  }
  return fmt::format(
      "{} ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! "
      "video/x-raw,format=YUY2 ! v4l2sink device=\"{}\" sync=false {} ! queue ! "
      "audioconvert ! audioresample ! {}",
      c.vsrc, text::escape_quoted(k.device), c.asrc, sound);
}

Described describe(const ok::St2110& k, const Chain& c) {
  // The labs switch is asked first, so its error comes before any about the stream settings.
  if (auto labs = common::labs::require_st2110(); !labs) return std::unexpected(labs.error());
  auto chains =
      st2110_chains(k.video, k.audio, k.iface,
                    c.plan.picture.interlaced ? St2110Packer::Framework : St2110Packer::Own);
  if (!chains) return std::unexpected(chains.error());
  return fmt::format("{} ! {}{} {} ! {}", c.vsrc, c.stages, chains->video, c.asrc, chains->audio);
}

// The visit in plan_output needs an overload for every kind, so this one exists only to refuse.
Described describe(const ok::Screen&, const Chain&) {
  return std::unexpected(std::string("screen outputs are windows, opened by the UI"));
}

// WHIP and WHEP share their picture's rate and bitrate; each has a chain of its own for when
// the framework lacks its sink element.
struct WebRtcChain {
  std::string rate;  // a halving of rates above 31 frames a second
  double fps = 0;
  std::uint32_t kbps = 0;
};

// webrtcbin relies on libnice for its connections, so both WebRTC kinds ask for nicesrc before
// building anything.
std::optional<std::string> webrtc_missing(const Chain& c) {
  if (!c.has("nicesrc"))
    return std::string(
        "WebRTC needs libnice's GStreamer plugin: sudo apt install "
        "gstreamer1.0-nice");
  return std::nullopt;
}

WebRtcChain webrtc_chain(const Chain& c) {
  WebRtcChain w;
  const auto& house = c.house;
  // Cross-multiplying in 64 bits compares the rate without rounding or overflow. 50/1 becomes
  // 50/2, or 25 frames a second, and 60000/1001 becomes 60000/2002; 30/1 is left alone. It halves
  // only once, so 120 becomes 60.
  if (house.rate.num > 31ull * house.rate.den)
    w.rate = fmt::format("videorate drop-only=true ! video/x-raw,framerate={}/{} ! ",
                         house.rate.num, 2ull * house.rate.den);
  w.fps = w.rate.empty() ? static_cast<double>(house.rate.num) / house.rate.den
                         : static_cast<double>(house.rate.num) / (2.0 * house.rate.den);
  w.kbps = std::max<std::uint32_t>(c.config.video_kbps, 500);
  return w;
}

// Hands raw picture and sound to a sink element that encodes them itself. Its bitrates are in bits
// a second: 6000 kbit/s gives a maximum of 6000000 and a start of 2500000. Widening before the
// multiplication avoids a 32-bit wrap.
std::string webrtc_sink_chain(const Chain& c, const WebRtcChain& w, std::string_view element) {
  return fmt::format(
      "{} ! queue max-size-buffers=4 leaky=downstream ! {}videoconvert ! rtc.video_0 "
      "{} ! queue ! audioconvert ! audioresample ! rtc.audio_0 {} name=rtc "
      "congestion-control=homegrown max-bitrate={} start-bitrate={} "
      "video-caps=\"video/x-h264;video/x-vp8\"",
      c.vsrc, w.rate, c.asrc, element, std::uint64_t{w.kbps} * 1000,
      std::uint64_t{std::min<std::uint32_t>(w.kbps, 2500)} * 1000);
}

Described describe(const ok::Whip&, const Chain& c) {
  if (auto missing = webrtc_missing(c)) return std::unexpected(*missing);
  auto w = webrtc_chain(c);
  if (c.has("whipclientsink")) return webrtc_sink_chain(c, w, "whipclientsink");
  // No WHIP sink element here: encode for webrtcbin ourselves; the session's signalling is set
  // up on the parsed pipeline.
  auto keyint = static_cast<std::uint32_t>(std::round(2.0 * w.fps));
  // The interval comes from w.fps rather than the plan's keyint because videorate may have halved
  // the rate: 50 frames a second become 25, so two seconds are 50 frames, not 100. The encoder's
  // bitrate is fixed and capped at 2500 kbit/s. The payload numbers in the caps must match those
  // given to the payloaders.
  return fmt::format(
      "{} ! queue max-size-buffers=4 leaky=downstream ! {}videoconvert ! "
      "video/x-raw,format=I420 ! x264enc bitrate={} tune=zerolatency "
      "speed-preset=veryfast key-int-max={} ! "
      "video/x-h264,profile=constrained-baseline "
      "! rtph264pay config-interval=-1 pt=96 ! "
      "application/x-rtp,media=video,encoding-name=H264,payload=96 ! rtc. {} ! queue "
      "! "
      "audioconvert ! audioresample ! opusenc bitrate=128000 ! rtpopuspay pt=111 ! "
      "application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! rtc. webrtcbin "
      "name=rtc bundle-policy=max-bundle",
      c.vsrc, w.rate, std::min<std::uint32_t>(w.kbps, 2500), keyint, c.asrc);
}

// In the fallback chain, allow-not-linked keeps a tee from failing when a branch has no peer.
// async=false stops the end sinks from holding up the pipeline's start while they wait for a first
// buffer.
Described describe(const ok::Whep&, const Chain& c) {
  if (auto missing = webrtc_missing(c)) return std::unexpected(*missing);
  auto w = webrtc_chain(c);
  if (c.has("whepserversink")) return webrtc_sink_chain(c, w, "whepserversink");
  // Our own WHEP server: the encoded streams go into tees that every viewer's webrtcbin joins;
  // the end sinks keep them flowing without viewers.
  return fmt::format(
      "{} ! queue max-size-buffers=4 leaky=downstream ! {}videoconvert ! "
      "video/x-raw,format=I420 ! x264enc bitrate={} tune=zerolatency "
      "speed-preset=veryfast key-int-max={} ! "
      "video/x-h264,profile=constrained-baseline "
      "! tee name=vt allow-not-linked=true ! queue leaky=downstream ! fakesink "
      "name=vend sync=false async=false {} ! queue ! audioconvert ! audioresample ! "
      "opusenc bitrate=128000 ! tee name=at allow-not-linked=true ! queue "
      "leaky=downstream ! fakesink name=aend sync=false async=false",
      c.vsrc, w.rate, std::min<std::uint32_t>(w.kbps, 2500),
      static_cast<std::uint32_t>(std::round(2.0 * w.fps)), c.asrc);
}

// The picture the output sends: the house's own (native kinds at its size) or a scaled one.
OutputPicture picture_of(const OutputConfig& config, const common::VideoFormat& house,
                         std::uint32_t cw, std::uint32_t ch, bool dnxhr) {
  bool native_kind = holds<ok::Ndi>(config) || holds<ok::Record>(config) ||
                     holds<ok::DeckLink>(config) || holds<ok::Omt>(config) ||
                     holds<ok::St2110>(config);
  // An explicit size makes the picture non-native even when it equals the house size, so it is
  // then sent progressive and without the coded width.
  bool native = cw == house.width && ch == house.height && native_kind && !config.size;
  OutputPicture pic;
  // A zero height is divided as 1, which keeps the aspect finite.
  pic.aspect = static_cast<float>(cw) / static_cast<float>(ch == 0 ? 1 : ch);
  if (native) {
    pic.width = house.coded_width.value_or(cw);
    pic.height = ch;
    pic.interlaced = house.interlaced && !dnxhr;
    // The interlace stage weaves two progressive pictures into one frame, so 50 captured pictures
    // a second leave as 25 frames; the plan then has to carry the frame rate instead of the
    // capture rate.
    auto rate = pic.interlaced ? house.frame_rate() : house.rate;
    pic.rate_num = rate.num;
    pic.rate_den = rate.den;
    pic.coded_width = house.coded_width.has_value();
  } else {
    pic.width = cw;
    pic.height = ch;
    pic.interlaced = false;
    pic.rate_num = house.rate.num;
    pic.rate_den = house.rate.den;
    pic.coded_width = false;
  }
  return pic;
}

// Why a recording's codec cannot take this picture on this machine, if it cannot.
std::optional<std::string> intra_refusal(const OutputConfig& config,
                                         const common::VideoFormat& house, const OutputPicture& pic,
                                         const PlanEnv& env, bool dnxhr) {
  if (dnxhr &&
      !((pic.width == 1280 && pic.height == 720) || (pic.width == 1920 && pic.height == 1080)))
    return fmt::format(
        "DNxHR records 1080 and 720 only ({}×{} here): ProRes or H.264 record any size", pic.width,
        pic.height);
  // A core count of 0 skips this check, so no recording is refused on an unknown machine.
  if (holds<ok::Record>(config) && is_prores(config.codec) && env.cores > 0) {
    // The loop and the programme's capture keep a core busy besides; a recording that cannot
    // keep up would lose most of its frames.
    const double fps = static_cast<double>(pic.rate_num) / static_cast<double>(pic.rate_den);
    const double needed = prores_cores(pic.width, pic.height, fps);
    const unsigned spare = env.cores - 1;
    // One core is set aside. 1080p at 50 needs about 8, so a machine with 8 cores has 7 to spare
    // and is refused, while one with 12 is accepted.
    if (needed > spare)
      return fmt::format(
          "{} cannot keep up with {} on {} cores (it needs about {}): record DNxHR or H.264",
          codec_display_name(config.codec), house.to_string(), env.cores,
          static_cast<unsigned>(std::ceil(needed)));
  }
  return std::nullopt;
}

}  // namespace

// Each decision feeds the next: size, then picture, then refusal, format, stages and sources, with
// the description last. The first error ends the planning.
std::expected<OutputPlan, std::string> plan_output(
    const OutputConfig& config, const common::VideoFormat& house,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas, const PlanEnv& env,
    std::string_view srt_address) {
  bool small_kind =
      holds<ok::Whep>(config) || holds<ok::VirtualCam>(config) || holds<ok::Whip>(config);
  bool record = holds<ok::Record>(config);
  bool dnxhr = record && is_dnxhr(config.codec);
  bool intra = record && (dnxhr || is_prores(config.codec));
  OutputPlan plan;

  // Capture size.
  std::uint32_t cw = small_kind ? 1280 : house.width;
  std::uint32_t ch = small_kind ? 720 : house.height;
  // Only a canvas taller than wide changes the size. For a 1080×1920 canvas the small kinds
  // capture 720×1280 and the others 1080×1920.
  if (canvas && canvas->second > canvas->first) {
    cw = small_kind ? 720 : canvas->first;
    ch = small_kind ? 1280 : canvas->second;
  }
  // A configured size overrides both the defaults and the canvas.
  if (config.size) std::tie(cw, ch) = *config.size;
  plan.capture_width = cw;
  plan.capture_height = ch;

  // This is a note for the user, not a refusal: planning goes on, and picture_of clears the
  // interlaced flag for this codec.
  if (dnxhr && house.interlaced) {
    auto progressive = house;
    progressive.interlaced = false;
    plan.note = fmt::format("DNxHR has no interlaced mode: recording the {} progressive picture",
                            progressive.to_string());
  }

  plan.picture = picture_of(config, house, cw, ch, dnxhr);
  const auto& pic = plan.picture;
  if (auto refused = intra_refusal(config, house, pic, env, dnxhr))
    return std::unexpected(*refused);

  // These kinds capture 4:2:2 colour as UYVY. The rest, H.264 recordings and the SRT, RTMP and
  // WebRTC outputs, take the smaller 4:2:0 NV12.
  bool uyvy = intra || holds<ok::Ndi>(config) || holds<ok::DeckLink>(config) ||
              holds<ok::Omt>(config) || holds<ok::VirtualCam>(config) || holds<ok::St2110>(config);
  plan.format = uyvy ? CaptureFormat::Uyvy : CaptureFormat::Nv12;
  auto layout = to_string(plan.format);

  Chain chain{config, house, env, srt_address, plan, intra, dnxhr, {}, {}, {}};
  // Squeezes the captured width into the coded one and declares the matching pixel aspect, so the
  // picture is still shown in its proper shape.
  if (pic.coded_width) {
    auto [an, ad] = house.pixel_aspect();
    chain.stages += fmt::format(
        "videoscale ! videoconvert ! video/x-raw,format={},width={},height={},"
        "pixel-aspect-ratio={}/{},colorimetry=bt601 ! ",
        layout, pic.width, pic.height, an, ad);
  }
  // Must follow the scaling: whole progressive pictures are resized before their lines are woven.
  // Scaling afterwards could mix lines from two moments.
  if (pic.interlaced) chain.stages += "interlace field-pattern=1:1 top-field-first=true ! ";

  // Describes what the application pushes, not what is sent: progressive frames with square
  // pixels, at the capture size and the full house rate, even when the output is interlaced.
  auto vcaps = fmt::format(
      "video/x-raw,format={},width={},height={},framerate={}/{},pixel-aspect-ratio=1/1,"
      "interlace-mode=progressive,colorimetry=bt709",
      layout, cw, ch, house.rate.num, house.rate.den);
  // A file has no deadline: its muxer waits for every stream however late, where a live one
  // writes past an encoder more than its latency behind (its frames then lost or out of order).
  const auto live = record ? "is-live=false" : "is-live=true";
  chain.vsrc = fmt::format("appsrc name=v {} {} caps={}", live, kVideoSrcSettings, vcaps);
  chain.asrc = fmt::format("appsrc name=a {} {} caps={}", live, kAudioSrcSettings,
                           "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved");

  double fps = static_cast<double>(pic.rate_num) / static_cast<double>(pic.rate_den);
  // Two seconds of frames: 25 a second gives 50, and 60000/1001 gives 119.88, rounded to 120. The
  // clamp keeps the value within 32 bits, because converting a double outside that range is
  // undefined.
  plan.keyint = static_cast<std::uint32_t>(std::clamp(std::round(2.0 * fps), 0.0, 4294967295.0));

  // Comes last because the overloads read the finished picture and key-frame interval through the
  // Chain's reference to the plan.
  auto text = std::visit([&](const auto& k) { return describe(k, chain); }, config.kind);
  if (!text) return std::unexpected(text.error());
  plan.description = std::move(*text);
  return plan;
}

}  // namespace qv::outputs
