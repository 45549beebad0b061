// CPU of a 1080p50 NDI input: ndisrc ! ndisrcdemux ! fakesink receiving a stand-in sender of this
// process that sends 1080p UYVY with stereo sound every 20 ms. One iteration is one second of
// stream; "cpu_percent" is the process's CPU time over that second (sender and its one copy
// included), "frames" the pictures that reached the sink.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "qv/ndi/meta.hpp"
#include "qv/ndi/runtime.hpp"

namespace {

using namespace qv::ndi;

// Runs a live input pipeline while the benchmark thread plays the sender at real pace, then
// relates the CPU time used to the stream time sent. The clock read here covers the whole process,
// so the pipeline's streaming threads count as well as the sending loop. A probe on the video sink
// counts arriving buffers in an atomic that the loop reads before and after each second. The
// pipeline has to be stopped before that counter goes out of scope.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void BM_Input1080p50(benchmark::State& state) {
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  ::setenv("QV_NDI_STANDIN_DIR", "", 1);
  gst_init(nullptr, nullptr);
  if (!load() || !plugin_register_static()) {
    state.SkipWithError("no NDI runtime");
    return;
  }
  auto sender = SendInstance::create("BENCH (input)", false, false);
  GError* error = nullptr;
  // The demuxer's pads appear only once the stream runs, so the parser links d.video and d.audio
  // later. Each queue gives its branch a thread of its own.
  GstElement* pipeline = gst_parse_launch(
      "ndisrc ndi-name=\"BENCH (input)\" ! ndisrcdemux name=d "
      "d.video ! queue ! fakesink name=v sync=false d.audio ! queue ! fakesink sync=false",
      &error);
  if (!pipeline) {
    state.SkipWithError(error ? error->message : "no pipeline");
    g_clear_error(&error);
    return;
  }
  std::atomic<int> pictures{0};
  GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
  GstPad* pad = gst_element_get_static_pad(v, "sink");
  // Runs on the video branch's streaming thread, hence the atomic. Returning OK lets the buffer
  // pass on to the sink.
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer d) {
        ++*static_cast<std::atomic<int>*>(d);
        return GST_PAD_PROBE_OK;
      },
      &pictures, nullptr);
  gst_object_unref(pad);
  gst_object_unref(v);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  std::vector<uint8_t> picture(3840 * 1080, 0x80);
  // Two channels of 960 samples, one after the other: 48000 / 50 = 960 samples per picture.
  std::vector<float> sound(2 * 960, 0.25f);
  int64_t tc = 0;
  for (auto _ : state) {
    const double cpu0 = cpu_seconds();
    const int before = pictures;
    // Deadlines are added up from one starting point, so a late wake-up shortens the next sleep
    // instead of stretching the second.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
      NDIlib_video_frame_v2_t f{};
      f.xres = 1920, f.yres = 1080, f.FourCC = code::UYVY, f.frame_rate_N = 50;
      f.frame_rate_D = 1, f.picture_aspect_ratio = 16.0f / 9.0f;
      f.frame_format_type = kFormatProgressive, f.timecode = tc;
      f.p_data = picture.data(), f.line_stride_or_data_size_in_bytes = 3840;
      runtime().send_send_video_v2(sender->handle(), &f);
      NDIlib_audio_frame_v3_t a{};
      a.sample_rate = 48000, a.no_channels = 2, a.no_samples = 960, a.timecode = tc;
      a.FourCC = code::FLTp, a.p_data = reinterpret_cast<uint8_t*>(sound.data());
      a.channel_stride_or_data_size_in_bytes = 960 * 4;
      runtime().send_send_audio_v3(sender->handle(), &a);
      // Timecodes count units of 100 ns: 200,000 of them are 20 ms, and 50 steps make one second.
      tc += 200'000;
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    // Each iteration overwrites both counters, so the report shows the last second. With 0.25 s of
    // CPU time the value is 25.
    state.counters["cpu_percent"] = (cpu_seconds() - cpu0) * 100.0;
    state.counters["frames"] = pictures - before;
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}
BENCHMARK(BM_Input1080p50)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
