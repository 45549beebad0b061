#pragma once
// Clip files made at test time whose pictures carry their frame number, a reader for that number,
// a taker that hands a test every frame of a queue in order, and a log line collector.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/common/queue.hpp"
#include "qv/media/gst.hpp"
#include "qv/platform/log.hpp"

namespace qv::sources::testing {

// The number is drawn as 16 blocks of 8 × 8 pixels (bit 0 top left, eight to a row), white for
// a set bit; 64 × 32 pictures.
inline constexpr int kClipWidth = 64;
inline constexpr int kClipHeight = 32;

struct ClipSpec {
  int frames = 30;
  int fps_num = 25;
  int fps_den = 1;
  int width = kClipWidth;
  int height = kClipHeight;
  bool audio = true;
  bool video = true;
  int video_tracks = 1;
  int audio_tracks = 1;
  // Fragmented MP4 with AAC sound, as web videos come (decodebin3 of this framework cannot read
  // Matroska from a stream that cannot seek).
  bool mp4 = false;
};

inline void draw_number(std::vector<std::uint8_t>& gray, int width, std::uint32_t n) {
  for (int bit = 0; bit < 16; ++bit) {
    const std::uint8_t v = (n >> bit) & 1 ? 255 : 0;
    const int bx = (bit % 8) * 8, by = (bit / 8) * 8;
    for (int y = by; y < by + 8; ++y)
      for (int x = bx; x < bx + 8; ++x) gray[static_cast<std::size_t>(y * width + x)] = v;
  }
}

// Writes a Matroska file of H.264 pictures (each carrying its number) and 440 Hz stereo Opus
// (or an MP4 file with AAC).
inline std::filesystem::path make_clip(const std::filesystem::path& path, const ClipSpec& c = {}) {
  std::string text = std::string(c.mp4 ? "mp4mux name=m fragment-duration=200 streamable=true"
                                       : "matroskamux name=m") +
                     " ! filesink location=\"" + path.string() + "\" ";
  const double seconds = static_cast<double>(c.frames) * c.fps_den / c.fps_num;
  for (int v = 0; c.video && v < c.video_tracks; ++v)
    text += "appsrc name=v" + std::to_string(v) +
            " format=time caps=video/x-raw,format=GRAY8,width=" + std::to_string(c.width) +
            ",height=" + std::to_string(c.height) + ",framerate=" + std::to_string(c.fps_num) +
            "/" + std::to_string(c.fps_den) +
            " ! videoconvert ! x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! m. ";
  for (int a = 0; c.audio && a < c.audio_tracks; ++a)
    text += "audiotestsrc num-buffers=" + std::to_string(static_cast<int>(seconds * 100)) +
            " samplesperbuffer=480 freq=" + std::to_string(440 * (a + 1)) +
            " ! audio/x-raw,rate=48000,channels=2 ! " + (c.mp4 ? "avenc_aac" : "opusenc") +
            " ! m. ";
  auto p = media::parse_launch(text);
  EXPECT_TRUE(p) << p.error();
  if (!p) return path;
  gst_element_set_state(p->get(), GST_STATE_PLAYING);
  std::vector<std::thread> feeders;
  for (int v = 0; c.video && v < c.video_tracks; ++v) {
    media::Element src(gst_bin_get_by_name(GST_BIN(p->get()), ("v" + std::to_string(v)).c_str()));
    feeders.emplace_back([src = std::move(src), c] {
      for (int i = 0; i < c.frames; ++i) {
        std::vector<std::uint8_t> gray(static_cast<std::size_t>(c.width * c.height), 40);
        draw_number(gray, c.width, static_cast<std::uint32_t>(i));
        GstBuffer* b = gst_buffer_new_memdup(gray.data(), gray.size());
        GST_BUFFER_PTS(b) = gst_util_uint64_scale(i, GST_SECOND * c.fps_den, c.fps_num);
        GST_BUFFER_DURATION(b) = gst_util_uint64_scale(1, GST_SECOND * c.fps_den, c.fps_num);
        if (gst_app_src_push_buffer(GST_APP_SRC(src.get()), b) != GST_FLOW_OK) return;
      }
      gst_app_src_end_of_stream(GST_APP_SRC(src.get()));
    });
  }
  media::Bus bus(gst_element_get_bus(p->get()));
  media::Message m =
      media::wait_for(bus.get(), static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR),
                      std::chrono::seconds(120));
  EXPECT_TRUE(m && GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_EOS)
      << (m ? media::parse_error(m.get()).text : "no end");
  gst_element_set_state(p->get(), GST_STATE_NULL);
  for (auto& t : feeders) t.join();
  return path;
}

// The number drawn into a frame (NV12, I420 or RGBA/BGRA), none when the blocks do not read.
inline std::optional<std::uint32_t> frame_number(const common::SourceFrame& f) {
  const auto* planes = f.planes();
  if (!planes) return std::nullopt;
  const auto luma = planes->plane(0);
  std::uint32_t n = 0;
  for (int bit = 0; bit < 16; ++bit) {
    const std::size_t x = static_cast<std::size_t>((bit % 8) * 8 + 4) * f.width / kClipWidth;
    const std::size_t y = static_cast<std::size_t>((bit / 8) * 8 + 4) * f.height / kClipHeight;
    std::uint8_t v = 0;
    switch (f.format) {
      case common::PixelFormat::Nv12:
      case common::PixelFormat::I420:
        v = luma[y * f.strides[0] + x];
        break;
      case common::PixelFormat::Rgba8:
      case common::PixelFormat::Bgra8:
        v = luma[y * f.strides[0] + x * 4 + 1];
        break;
      default:
        return std::nullopt;
    }
    if (v > 200)
      n |= 1u << bit;
    else if (v > 90)
      return std::nullopt;
  }
  return n;
}

struct Taken {
  std::uint32_t number = 0;
  common::MediaTime time = 0;
  std::optional<common::Duration> position;
};

// Takes a queue's frames one by one, oldest first: a pick at time 0 takes only the head frame,
// since every stamp lies more than the queue's 5 s jump ahead of it.
class Taker {
 public:
  explicit Taker(std::shared_ptr<common::FrameQueue> q) { picker_.queue = std::move(q); }

  std::optional<Taken> next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto pick = common::FrameQueue::frame_for(picker_, 0);
      if (auto* f = pick.frame()) {
        auto n = frame_number(*f);
        if (!n) {
          ADD_FAILURE() << "unreadable frame number";
          return std::nullopt;
        }
        return Taken{*n, f->media_time, f->source_time};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }
  std::uint64_t dropped() const { return picker_.dropped; }

 private:
  common::FramePicker picker_;
};

// Collects the log lines written while it lives.
class LogLines {
 public:
  LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%v");
    log::add_sink(sink_);
  }
  ~LogLines() { log::remove_sink(sink_); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::size_t count(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace qv::sources::testing
