/*
 * Makes recordings whose pictures can be recognised again and watches what comes out at the other
 * end. mark turns an input and a frame number into a luma, nv12 paints it, and the VMX or H.264
 * helper encodes it; vmx_store appends such frames to a store. On the way back, FrameLog notes the
 * luma of each pushed frame and shows compares it with the mark. The VMX helpers abort the process
 * when something fails, while h264_frames returns a shorter list. The rest runs programs, counts
 * threads and polls conditions.
 */
#include "support/rig.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "qv/media/gst.hpp"
#include "qv/omt/testing/standin_env.hpp"
#include "qv/omt/vmx.hpp"
#include "qv/sources/framework.hpp"

namespace qv::replay::rig {

// Results lie between 16 and 215. The value wraps: for input 1, frame 10 gives 207 and frame 11
// gives 16. Marks repeat after 200 frames, so a test must not compare frames that far apart.
std::uint8_t mark(std::uint64_t input, std::uint64_t frame) {
  return static_cast<std::uint8_t>(16 + (frame * 9 + input * 101) % 200);
}

// Neighbouring frames are at least 9 apart, so a tolerance of 4 cannot match both. A frame whose
// luma could not be read shows nothing.
bool shows(const Pushed& p, std::uint64_t input, std::uint64_t frame) {
  return p.luma && std::abs(static_cast<int>(*p.luma) - mark(input, frame)) <= 4;
}

// Both ends are included, and a start beyond the end gives an empty list.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> v;
  for (auto f = from; f <= to; ++f) v.push_back(f);
  return v;
}

void use_vmx_standin() { (void)omt::testing::standin_env(); }

std::vector<std::uint8_t> nv12(std::uint32_t width, std::uint32_t height, std::uint8_t luma) {
  // Full-size luma plus interleaved chroma at half the height: 64 by 36 gives 2304 + 1152 = 3456
  // bytes. All start at 128, then the luma part is overwritten.
  std::vector<std::uint8_t> b(std::size_t{width} * height * 3 / 2, 128);
  std::fill(b.begin(), b.begin() + std::size_t{width} * height, luma);
  return b;
}

std::vector<std::uint8_t> vmx_frame(std::uint32_t width, std::uint32_t height, std::uint8_t luma) {
  use_vmx_standin();
  auto codec = omt::vmx::Codec::create(width, height, records::ReplayQuality::High);
  if (!codec) std::abort();
  const auto pic = nv12(width, height, luma);
  const std::size_t y = std::size_t{width} * height;
  // Both planes use the width as stride, since a chroma row holds half as many pairs of two bytes.
  auto e = codec->encode({pic.data(), y, width}, {pic.data() + y, y / 2, width});
  if (!e) std::abort();
  // Copied into a vector, so the result does not depend on the codec, which is destroyed on
  // return.
  return {e->begin(), e->end()};
}

std::vector<std::vector<std::uint8_t>> h264_frames(std::uint32_t width, std::uint32_t height,
                                                   const std::vector<std::uint8_t>& lumas) {
  std::vector<std::vector<std::uint8_t>> out;
  if (!sources::gst_init_error()) return out;
  auto text = fmt::format(
      "appsrc name=v format=time caps=video/x-raw,format=NV12,width={},height={},framerate=25/1 ! "
      "x264enc key-int-max=1 bframes=0 speed-preset=superfast tune=zerolatency pass=quant "
      "quantizer=20 ! h264parse config-interval=-1 ! "
      "video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=out sync=false",
      width, height);
  auto p = media::parse_launch(text);
  if (!p) return out;
  media::Element src(gst_bin_get_by_name(GST_BIN(p->get()), "v"));
  media::Element sink(gst_bin_get_by_name(GST_BIN(p->get()), "out"));
  gst_element_set_state(p->get(), GST_STATE_PLAYING);
  std::uint64_t n = 0;
  for (auto l : lumas) {
    auto pic = nv12(width, height, l);
    GstBuffer* b = gst_buffer_new_allocate(nullptr, pic.size(), nullptr);
    gst_buffer_fill(b, 0, pic.data(), pic.size());
    // 25 frames a second are 40 ms each, so the pictures start at 0, 40, 80 ms and so on.
    GST_BUFFER_PTS(b) = n++ * 40 * GST_MSECOND;
    GST_BUFFER_DURATION(b) = 40 * GST_MSECOND;
    // The push takes over ownership of the buffer, so it is not released here.
    gst_app_src_push_buffer(GST_APP_SRC(src.get()), b);
  }
  // Lets the encoder hand out what it still holds and ends the stream for the sink.
  gst_app_src_end_of_stream(GST_APP_SRC(src.get()));
  while (out.size() < lumas.size()) {
    media::Sample s(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    // Null means the end of the stream or 10 s without a unit; the caller sees it as fewer units
    // than pictures.
    if (!s) break;
    GstMapInfo map;
    GstBuffer* b = gst_sample_get_buffer(s.get());
    gst_buffer_map(b, &map, GST_MAP_READ);
    out.emplace_back(map.data, map.data + map.size);
    gst_buffer_unmap(b, &map);
  }
  // GStreamer wants a pipeline in the NULL state before its last reference goes.
  gst_element_set_state(p->get(), GST_STATE_NULL);
  return out;
}

Store vmx_store(const std::filesystem::path& dir, std::uint64_t input,
                const std::vector<std::uint64_t>& frames, std::uint32_t width, std::uint32_t height,
                std::optional<float> sound) {
  auto s = Store::create(input, fmt::format("Cam {}", input), dir, ReplayCodec::Vmx, width, height,
                         25, 1, 100000);
  if (!s) std::abort();
  for (auto f : frames) {
    if (!s->append_frame(f, vmx_frame(width, height, mark(input, f)))) std::abort();
    if (sound) {
      // Taking the block's length from two frame positions makes the sound of consecutive frames
      // meet without gap or overlap.
      const auto from = sample_position(f, 25, 1), to = sample_position(f + 1, 25, 1);
      std::vector<float> block((to - from) * 2, *sound);
      s->write_audio(from, block);
    }
  }
  return *s;
}

std::optional<std::uint8_t> luma(const common::SourceFrame& frame) {
  const auto* p = frame.planes();
  if (!p) return std::nullopt;
  auto plane = p->plane(0);
  // Uyvy stores U first, so the first luma is byte 1; in Nv12 it is byte 0.
  if (frame.format == common::PixelFormat::Uyvy && plane.size() > 1) return plane[1];
  if (frame.format == common::PixelFormat::Nv12 && !plane.empty()) return plane[0];
  return std::nullopt;
}

void FrameLog::prepare(common::SourceFrame& frame, const std::atomic<bool>*) {
  // The picture is read before the lock is taken. The planes pointer is kept only for comparing,
  // as the log does not hold on to the frame.
  Pushed p{frame.sequence, frame.media_time, frame.format, luma(frame), frame.planes()};
  std::lock_guard lock(mutex_);
  frames_.push_back(p);
}

std::vector<Pushed> FrameLog::frames() const {
  // Returns a copy made under the lock, so a test can walk through it while the producer goes on
  // pushing.
  std::lock_guard lock(mutex_);
  return frames_;
}

std::size_t FrameLog::size() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

// Reads until the program closes its output. A program that cannot be started gives an empty
// string, as does one that prints nothing.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::size_t threads_named(const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    // Linux keeps at most 15 characters of a thread name, so longer names never match. A thread
    // that ends during the listing leaves comm empty and is not counted.
    std::ifstream(e.path() / "comm") >> comm;
    if (comm == name) ++n;
  }
  return n;
}

bool threads_gone(const std::string& name) {
  return wait_until([&] { return threads_named(name) == 0; }, std::chrono::seconds(10));
}

// The condition is tested before the clock, so one that already holds returns without sleeping. It
// runs on the calling thread, about every 5 ms, and the steady clock keeps changes of the system
// time out of the deadline.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qv::replay::rig
