/*
 * Receives video and sound from one OMT address and feeds them into two live appsrc elements.
 * make_elements builds a fresh pair and starts a thread running Rx::run, which copies each usable
 * frame into a GStreamer buffer, stamps it and pushes it; make_bin wraps the pair in a bin with a
 * ghost pad for each. The receiver is shared by successive builds, so only one thread may use it
 * at a time. A generation counter serves that rule: a build raises it, and the thread whose number
 * is out of date ends and is joined before the next one starts.
 */
#include "qv/sources/omt.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "qv/media/gst.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"

namespace qv::sources::omt {
namespace {

using qv::omt::OmtFrame;

auto omt_log() { return log::target("qv_sources::omt"); }

// Also bounds how long a build or the destructor waits on a thread in mid-receive, since run()
// checks its generation between receives.
constexpr std::int32_t kReceiveMs = 100;
constexpr std::int64_t kReanchorNs = 2'000'000'000;

// What one receive thread owns.
struct Rx {
  std::string address;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  // Compared with `generation`; once they differ, a newer build or the destructor wants this
  // thread gone.
  std::uint64_t mine = 0;
  std::shared_ptr<qv::omt::Receiver> receiver;
  // Weak, so this thread does not keep a discarded pipeline's elements alive; run() ends when
  // either is gone.
  media::WeakRef<GstElement> video;
  media::WeakRef<GstElement> audio;
  // One time mapping for video and sound, so both keep the sender's relative timing.
  bool anchored = false;
  std::int64_t anchor_ts = 0;  // 100 ns units
  std::uint64_t anchor_rt = 0;
  media::Caps video_caps;
  media::Caps audio_caps;
  // What the caps above were made from: a frame like the last one reuses them.
  std::array<int, 4> audio_key{};
  std::array<int, 8> video_key{};

  Rx(GstElement* v, GstElement* a) : video(v), audio(a) {}

  // The buffer time of a frame stamped `ts`, on the source's running time; none without a
  // running clock.
  std::optional<std::uint64_t> stamp(GstElement* src, std::int64_t ts) {
    const auto now = media::running_time(src);
    if (!now) return std::nullopt;
    const auto now_rt = static_cast<std::int64_t>(*now);
    // Sender time is in 100 ns units, hence the factor. With anchor_ts 1,000,000 and anchor_rt at
    // 5 s, a frame stamped 1,400,000 is 40 ms later and maps to 5.04 s.
    std::int64_t candidate = static_cast<std::int64_t>(anchor_rt) + (ts - anchor_ts) * 100;
    // The first frame sets the anchor, and so does a jump of more than 2 s either way, such as a
    // sender restarting its clock. Such a frame gets the current running time.
    if (!anchored || std::llabs(candidate - now_rt) > kReanchorNs) {
      anchored = true;
      anchor_ts = ts;
      anchor_rt = static_cast<std::uint64_t>(now_rt);
      candidate = now_rt;
    }
    // A frame from before running time zero is clamped to 0, as the unsigned result cannot be
    // negative.
    return candidate <= 0 ? 0 : static_cast<std::uint64_t>(candidate);
  }

  static void set_caps(GstElement* src, media::Caps& last, media::Caps caps) {
    if (last && gst_caps_is_equal(last.get(), caps.get())) return;
    gst_app_src_set_caps(GST_APP_SRC(src), caps.get());
    last = std::move(caps);
  }

  // A negative length or a null pointer counts as zero bytes, so the length tests in on_audio and
  // on_video also cover frames without data.
  static std::size_t data_length(const OmtFrame& f) {
    return f.data_length < 1 || !f.data ? 0 : static_cast<std::size_t>(f.data_length);
  }

  // false: the source refused the buffer.
  bool push(GstElement* src, GstBuffer* buffer) {
    return gst_app_src_push_buffer(GST_APP_SRC(src), buffer) == GST_FLOW_OK;
  }

  // True means carry on, also when the frame was dropped as unusable; false comes only from a
  // refused push and ends the thread. on_video keeps the same rule.
  bool on_audio(GstElement* src, const OmtFrame& f) {
    if (f.codec != qv::omt::kFpa1 || f.channels <= 0 || f.samples_per_channel <= 0) return true;
    const auto channels = static_cast<std::size_t>(f.channels);
    const auto samples = static_cast<std::size_t>(f.samples_per_channel);
    const std::array<int, 4> key{1, f.sample_rate, f.channels, 0};
    if (!audio_caps || key != audio_key) {
      media::Caps caps(gst_caps_new_simple(
          "audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING, "interleaved",
          "rate", G_TYPE_INT, f.sample_rate, "channels", G_TYPE_INT, f.channels, nullptr));
      // Mono needs no mask. Stereo gets 0x3, front left and right; with more channels the mask is
      // 0, which leaves their positions undefined.
      if (channels != 1)
        gst_caps_set_simple(caps.get(), "channel-mask", GST_TYPE_BITMASK,
                            static_cast<guint64>(channels == 2 ? 0x3 : 0), nullptr);
      set_caps(src, audio_caps, std::move(caps));
      audio_key = key;
    }
    const auto t = stamp(src, f.timestamp);
    if (!t) return true;
    const std::size_t bytes = channels * 4 * samples;
    if (data_length(f) < bytes) return true;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      // Planar in, interleaved out, straight into the buffer.
      const auto* planes = static_cast<const float*>(f.data);
      auto* out = reinterpret_cast<float*>(map.data);
      // With 2 channels of 3 samples, planes[3], the first sample of channel 1, lands in out[1].
      for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t s = 0; s < samples; ++s) out[s * channels + c] = planes[c * samples + s];
      gst_buffer_unmap(buffer, &map);
    }
    GST_BUFFER_PTS(buffer) = *t;
    // At least 1, as it divides: 480 samples at 48,000 Hz last 10,000,000 ns.
    const std::uint64_t rate = f.sample_rate < 2 ? 1 : static_cast<std::uint64_t>(f.sample_rate);
    GST_BUFFER_DURATION(buffer) = samples * 1'000'000'000ull / rate;
    return push(src, buffer);
  }

  bool on_video(GstElement* src, const OmtFrame& f) {
    const char* format = nullptr;
    std::size_t bpp = 0;
    if (f.codec == qv::omt::kUyvy) {
      format = "UYVY";
      bpp = 2;
    } else if (f.codec == qv::omt::kBgra) {
      format = (f.flags & qv::omt::kFlagAlpha) ? "BGRA" : "BGRx";
      bpp = 4;
    } else {
      omt_log()->warn("OMT: unexpected video codec codec={:#x}",
                      static_cast<std::uint32_t>(f.codec));
      return true;
    }
    const int width = std::max(f.width, 0), height = std::max(f.height, 0);
    // At least 1 each, so neither gcd nor the division by num meets a zero.
    const int num = std::max(f.frame_rate_n, 1), den = std::max(f.frame_rate_d, 1);
    // Reduced so that 50000/1000 and 50/1 give the same key and do not renew the caps.
    const int g = std::gcd(num, den);
    // With no colour space given, the height decides: 576 lines count as bt601, 720 as bt709.
    const bool sd = f.colour_space == 601 || (f.colour_space == 0 && height < 720);
    const bool interlaced = (f.flags & qv::omt::kFlagInterlaced) != 0;
    // Holds every value the caps below depend on. A new caps field needs its input here too, or a
    // change in it would go unnoticed.
    const std::array<int, 8> key{static_cast<int>(f.codec),
                                 (f.flags & qv::omt::kFlagAlpha) ? 1 : 0,
                                 width,
                                 height,
                                 num / g,
                                 den / g,
                                 interlaced ? 1 : 0,
                                 sd ? 1 : 0};
    if (!video_caps || key != video_key) {
      media::Caps caps(gst_caps_new_simple(
          "video/x-raw", "format", G_TYPE_STRING, format, "width", G_TYPE_INT, width, "height",
          G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, num / g, den / g,
          "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "interlace-mode", G_TYPE_STRING,
          interlaced ? "interleaved" : "progressive", "colorimetry", G_TYPE_STRING,
          sd ? "bt601" : "bt709", nullptr));
      set_caps(src, video_caps, std::move(caps));
      video_key = key;
    }
    const auto t = stamp(src, f.timestamp);
    if (!t) return true;
    const std::size_t row = static_cast<std::size_t>(width) * bpp;
    // A stride below the row length is taken as packed rows.
    const bool strided = f.stride > 0 && static_cast<std::size_t>(f.stride) > row;
    const std::size_t stride = strided ? static_cast<std::size_t>(f.stride) : row;
    // The last row need not be padded. For 1920x1080 UYVY with stride 4096 that is 4096 * 1079 +
    // 3840 = 4,423,424 bytes.
    const std::size_t needed = height == 0 ? row : stride * (height - 1) + row;
    if (data_length(f) < needed) return true;
    const std::size_t size = row * static_cast<std::size_t>(height);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    GST_BUFFER_PTS(buffer) = *t;
    // One frame's time in ns: at 30000/1001 it is 33,366,666.
    GST_BUFFER_DURATION(buffer) =
        static_cast<std::uint64_t>(den) * 1'000'000'000ull / static_cast<std::uint64_t>(num);
    GstMapInfo map;
    if (size > 0 && gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      const auto* from = static_cast<const std::uint8_t*>(f.data);
      if (!strided) {
        std::memcpy(map.data, from, size);
      } else {
        for (int i = 0; i < height; ++i) std::memcpy(map.data + i * row, from + i * stride, row);
      }
      gst_buffer_unmap(buffer, &map);
    }
    return push(src, buffer);
  }

  void run() {
    while (generation->load(std::memory_order_acquire) == mine) {
      // The handlers copy what they need before returning, so nothing refers to the frame at the
      // next receive. No frame within the wait just leads back to the generation check.
      const OmtFrame* f = receiver->receive(qv::omt::kVideoAndAudio, kReceiveMs);
      if (!f) continue;
      media::Element v = video.get();
      media::Element a = audio.get();
      if (!v || !a) break;
      bool ok = true;
      if (f->type == qv::omt::kAudio)
        ok = on_audio(a.get(), *f);
      else if (f->type == qv::omt::kVideo)
        ok = on_video(v.get(), *f);
      if (!ok) break;
    }
    omt_log()->debug("OMT receive thread done source={}", address);
  }
};

std::expected<media::Element, std::string> live_source(const char* name) {
  auto src = media::make_element("appsrc", name);
  if (!src) return std::unexpected(src.error());
  // appsrc works in bytes by default; these buffers carry times, so the format must be set.
  g_object_set(src->get(), "is-live", TRUE, "format", GST_FORMAT_TIME, nullptr);
  return src;
}

}  // namespace

struct OmtSource::State {
  std::string address;
  std::mutex mutex;  // guards receiver and thread; held by one build at a time
  std::shared_ptr<qv::omt::Receiver> receiver;
  std::thread thread;  // the latest build's receive thread
  std::shared_ptr<std::atomic<std::uint64_t>> generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

OmtSource::OmtSource(std::string address) : state_(std::make_shared<State>()) {
  state_->address = std::move(address);
}

OmtSource::~OmtSource() {
  std::lock_guard lock(state_->mutex);
  // Raised before the join, or the thread could go on looping and the join never return.
  state_->generation->fetch_add(1);
  if (state_->thread.joinable()) state_->thread.join();
}

std::uint64_t OmtSource::generation() const { return state_->generation->load(); }

std::expected<std::array<GstElement*, 2>, std::string> OmtSource::make_elements() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  // A failed create leaves this null, so the next build tries again.
  if (!s.receiver) {
    auto made = qv::omt::Receiver::create(s.address, qv::omt::kVideoAndAudio);
    if (!made) return std::unexpected(made.error());
    s.receiver = std::make_shared<qv::omt::Receiver>(std::move(*made));
  }
  auto video = live_source("omt-video");
  if (!video) return std::unexpected(video.error());
  auto audio = live_source("omt-audio");
  if (!audio) return std::unexpected(audio.error());
  // Raised only after both elements exist, so a build that fails earlier leaves the running thread
  // alone. The first build gets number 1.
  const auto mine = s.generation->fetch_add(1) + 1;
  // The previous thread may be inside a receive on the same receiver, whose frame the library
  // owns until the next receive: it ends first.
  if (s.thread.joinable()) s.thread.join();
  auto rx = std::make_unique<Rx>(video->get(), audio->get());
  rx->address = s.address;
  rx->generation = s.generation;
  rx->mine = mine;
  rx->receiver = s.receiver;
  auto thread = platform::start_thread("qv-omt-rx", [rx = std::move(rx)] { rx->run(); });
  if (!thread) return std::unexpected(thread.error());
  s.thread = std::move(*thread);
  return std::array<GstElement*, 2>{video->release(), audio->release()};
}

std::expected<GstElement*, std::string> make_bin(OmtSource& source) {
  auto made = source.make_elements();
  if (!made) return std::unexpected(made.error());
  // Held from here on, so an error return frees what make_elements handed over.
  media::Element video((*made)[0]);
  media::Element audio((*made)[1]);
  media::Element bin = media::adopt(gst_bin_new("omt"));
  if (auto r = media::add_elements(GST_BIN(bin.get()), {video.get(), audio.get()}); !r)
    return std::unexpected(r.error());
  for (auto [element, name] : {std::pair{video.get(), "video"}, std::pair{audio.get(), "audio"}}) {
    media::Pad target(gst_element_get_static_pad(element, "src"));
    media::Pad ghost = media::adopt(gst_ghost_pad_new(name, target.get()));
    if (!ghost || !gst_element_add_pad(bin.get(), ghost.get()))
      return std::unexpected(std::string("Failed to set target"));
  }
  return bin.release();
}

}  // namespace qv::sources::omt
