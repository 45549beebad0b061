// Replay recording and playback costs per frame: the recorder's H.264 pipeline and its VMX path
// (encode and append) at 720p50 and 1080p50, decoding a stored frame, and store appends and
// reads. Frames per second are the items per second; run under `taskset -c 0,1` for the
// two-core figure.

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <filesystem>
#include <vector>

#include "qv/media/gst.hpp"
#include "qv/omt/testing/standin_env.hpp"
#include "qv/omt/vmx.hpp"
#include "qv/replay/decoder.hpp"
#include "qv/replay/recorder.hpp"
#include "qv/replay/store.hpp"
#include "qv/sources/framework.hpp"
#include "qv/test_support/files.hpp"

namespace {

using namespace qv;

// Times the stages of replay one by one, a frame per iteration: encoding through the recorder's
// H.264 pipeline, VMX encoding with the append, decoding, and plain store traffic. The encoders
// work on a synthetic NV12 picture from picture(), made before the timed loop. The decode
// benchmark first encodes one frame with the chosen codec and then decodes those bytes again and
// again. The store benchmarks use filler bytes, as nothing there looks inside a frame.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 3 / 2);
  // A ramp across the width plus a repeating 0 to 12 pattern, so the encoder doesn't get a flat
  // picture. The highest sum is 16 + 199 + 12 = 227, which fits a byte. The chroma rows are filled
  // by the same formula.
  for (std::size_t i = 0; i < p.size(); ++i)
    p[i] = static_cast<std::uint8_t>(16 + (i % w) * 200 / w + ((i + n) * 7 % 13));
  return p;
}

// The recorder's pipeline text fed from memory: encoded access units per second.
void BM_RecorderH264(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)),
             h = static_cast<std::uint32_t>(state.range(1));
  // Despite its name, the result tests true when GStreamer is ready. This has to come before the
  // pipeline text is parsed.
  if (!sources::gst_init_error()) return state.SkipWithError("no GStreamer");
  auto text =
      replay::Recorder::pipeline_description(w, h, {50, 1}, records::ReplayQuality::Standard);
  auto p = media::parse_launch(text);
  if (!p) return state.SkipWithError(p.error().c_str());
  // The names must match the appsrc and appsink in the recorder's pipeline text.
  media::Element src(gst_bin_get_by_name(GST_BIN(p->get()), "v"));
  media::Element sink(gst_bin_get_by_name(GST_BIN(p->get()), "out"));
  gst_element_set_state(p->get(), GST_STATE_PLAYING);
  const auto pic = picture(w, h, 0);
  std::uint64_t n = 0;
  for (auto _ : state) {
    // A new buffer each time, because gst_app_src_push_buffer takes ownership of the one it is
    // given.
    GstBuffer* b = gst_buffer_new_allocate(nullptr, pic.size(), nullptr);
    gst_buffer_fill(b, 0, pic.data(), pic.size());
    // Frames are stamped 20 ms apart, for 50 a second: frame 3 is at 60 ms.
    GST_BUFFER_PTS(b) = n++ * 20 * GST_MSECOND;
    GST_BUFFER_DURATION(b) = 20 * GST_MSECOND;
    gst_app_src_push_buffer(GST_APP_SRC(src.get()), b);
    // One frame is pulled for each one pushed, so an iteration is a frame's full trip through the
    // pipeline and frames never overlap. It relies on the encoder giving out each frame before the
    // next arrives; after 5 s without one the pull returns null.
    media::Sample s(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND));
    if (!s) {
      state.SkipWithError("no encoded frame");
      // Leaves the loop rather than the function, so the pipeline still goes to NULL before it is
      // released, as GStreamer requires.
      break;
    }
  }
  gst_element_set_state(p->get(), GST_STATE_NULL);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecorderH264)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The VMX path: encode on the CPU, then append to a store.
void BM_RecorderVmx(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)),
             h = static_cast<std::uint32_t>(state.range(1));
  omt::testing::standin_env();
  auto codec = omt::vmx::Codec::create(w, h, records::ReplayQuality::Standard);
  if (!codec) return state.SkipWithError(codec.error().c_str());
  test_support::TempDir dir("replay-bench");
  auto store =
      replay::Store::create(1, "b", dir.path(), replay::ReplayCodec::Vmx, w, h, 50, 1, 3000);
  const auto pic = picture(w, h, 0);
  // Luma plane size, which is also the offset of the chroma plane: 921,600 bytes at 720p, followed
  // by 460,800 of chroma.
  const std::size_t y = std::size_t{w} * h;
  std::uint64_t f = 0;
  for (auto _ : state) {
    auto e = codec->encode({pic.data(), y, w}, {pic.data() + y, y / 2, w});
    // Frame numbers rise by one from 0, as they would in a recording. A failure in either step
    // ends the benchmark.
    if (!e || !store->append_frame(f++, *e)) return state.SkipWithError("encode or append failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecorderVmx)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// Milliseconds to decode one stored 1080p frame (0: VMX, 1: H.264).
void BM_Decode1080(benchmark::State& state) {
  const bool h264 = state.range(0) == 1;
  const std::uint32_t w = 1920, h = 1080;
  omt::testing::standin_env();
  std::vector<std::uint8_t> frame;
  const auto pic = picture(w, h, 0);
  // Either branch leaves one encoded frame in the vector, or leaves it empty on failure; none of
  // this is timed.
  if (h264) {
    if (!sources::gst_init_error()) return state.SkipWithError("no GStreamer");
    auto p = media::parse_launch(
        replay::Recorder::pipeline_description(w, h, {50, 1}, records::ReplayQuality::Standard));
    if (!p) return state.SkipWithError(p.error().c_str());
    media::Element src(gst_bin_get_by_name(GST_BIN(p->get()), "v"));
    media::Element sink(gst_bin_get_by_name(GST_BIN(p->get()), "out"));
    gst_element_set_state(p->get(), GST_STATE_PLAYING);
    GstBuffer* b = gst_buffer_new_allocate(nullptr, pic.size(), nullptr);
    gst_buffer_fill(b, 0, pic.data(), pic.size());
    GST_BUFFER_PTS(b) = 0;
    // Only one frame goes in and no end of stream follows, so the pull below succeeds only if the
    // encoder doesn't wait for more input.
    gst_app_src_push_buffer(GST_APP_SRC(src.get()), b);
    media::Sample s(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND));
    if (s) {
      GstMapInfo map;
      gst_buffer_map(gst_sample_get_buffer(s.get()), &map, GST_MAP_READ);
      // Copied out here because the mapped memory may not be used after the unmap.
      frame.assign(map.data, map.data + map.size);
      gst_buffer_unmap(gst_sample_get_buffer(s.get()), &map);
    }
    gst_element_set_state(p->get(), GST_STATE_NULL);
  } else {
    auto codec = omt::vmx::Codec::create(w, h, records::ReplayQuality::Standard);
    if (!codec) return state.SkipWithError(codec.error().c_str());
    auto e = codec->encode({pic.data(), std::size_t{w} * h, w},
                           {pic.data() + std::size_t{w} * h, std::size_t{w} * h / 2, w});
    if (e) frame.assign(e->begin(), e->end());
  }
  if (frame.empty()) return state.SkipWithError("no frame to decode");
  replay::Decoder decoder(w, h);
  std::uint64_t n = 0;
  for (auto _ : state) {
    // The same bytes are decoded every time, which works because they are the encoder's first
    // frame and need no earlier one.
    auto d =
        decoder.decode(h264 ? replay::ReplayCodec::H264 : replay::ReplayCodec::Vmx, frame, 0, n++);
    if (!d) return state.SkipWithError(d.error().c_str());
  }
}
BENCHMARK(BM_Decode1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Store appends and reads of 200 kB frames (about a 1080p all-intra frame).
void BM_StoreAppend(benchmark::State& state) {
  test_support::TempDir dir("replay-bench");
  // The 8 by 8 size has no bearing on the 200,000 bytes per frame, since these are stored and
  // never decoded.
  auto store =
      replay::Store::create(1, "b", dir.path(), replay::ReplayCodec::H264, 8, 8, 50, 1, 3000);
  const std::vector<std::uint8_t> bytes(200'000, 7);
  std::uint64_t f = 0;
  for (auto _ : state)
    if (!store->append_frame(f++, bytes)) return state.SkipWithError("append failed");
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_StoreAppend)->Unit(benchmark::kMicrosecond);

void BM_StoreRead(benchmark::State& state) {
  test_support::TempDir dir("replay-bench");
  auto store =
      replay::Store::create(1, "b", dir.path(), replay::ReplayCodec::H264, 8, 8, 50, 1, 3000);
  const std::vector<std::uint8_t> bytes(200'000, 7);
  // 500 frames, 100 MB in all, are stored before timing starts.
  for (std::uint64_t f = 0; f < 500; ++f) (void)store->append_frame(f, bytes);
  std::uint64_t f = 0;
  // The modulo goes back to frame 0 after 499, so each read asks for a frame that was appended,
  // however many iterations run.
  for (auto _ : state) benchmark::DoNotOptimize(store->read_frame(f++ % 500));
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMicrosecond);

}  // namespace
