// Real-time factor of the recording and streaming encoders at 1080p50: the output's own
// pipeline text (x264 into Matroska, ProRes into QuickTime, DNxHR into MXF), fed as fast as it
// takes frames. rtf = seconds of picture encoded per second of wall time; above 1 keeps up.

#include <benchmark/benchmark.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "qv/media/gst.hpp"
#include "qv/outputs/pipeline.hpp"
#include "qv/outputs/test_host.hpp"
#include "qv/sources/framework.hpp"

namespace {

using namespace qv::outputs;

// Plans an output for a temporary file, builds the planned pipeline and pushes a fixed number of
// pictures with matching sound into its two sources. The sources block when full, so the encoder
// sets the pace. Timing runs from the first push until the end of stream comes out, and the totals
// give the speed and the cores used. Every iteration parses a new pipeline and deletes the file
// after stopping it.
const qv::common::VideoFormat k1080p50{1920, 1080, {50, 1}, false, std::nullopt};

// Adds user and system time of all threads in the process, so encoder threads are included.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The name is the only thing that differs between the registered cases: it ends the file path, and
// the configuration is parsed from that path. The process id in the path keeps runs side by side
// from sharing a file.
void encode(benchmark::State& state, const std::string& spec_name) {
  if (auto started = qv::sources::gst_init_error(); !started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  auto file = std::filesystem::temp_directory_path() /
              ("qv-bench-" + std::to_string(getpid()) + "-" + spec_name);
  auto config = output_config::parse(file.string(), qv::common::output_source::Program{});
  if (!config) {
    state.SkipWithError(config.error().c_str());
    return;
  }
  PlanEnv env{qv::media::has_element_factory};
  auto plan = plan_output(*config, k1080p50, std::nullopt, env);
  if (!plan) {
    state.SkipWithError(plan.error().c_str());
    return;
  }
  const int frames = static_cast<int>(state.range(0));
  // UYVY takes 2 bytes per pixel, 4,147,200 per picture; the other case takes 1.5, which gives
  // 3,110,400.
  std::size_t size = plan->format == CaptureFormat::Uyvy ? 1920 * 1080 * 2 : 1920 * 1080 * 3 / 2;
  // Painted before the clock starts, so drawing is not measured. Cycling through eight pictures
  // gives the encoder changing content.
  std::vector<std::vector<std::uint8_t>> pictures(8, std::vector<std::uint8_t>(size));
  for (std::uint32_t i = 0; i < pictures.size(); ++i)
    paint_pattern(pictures[i], 1920, 1080, plan->format, i);
  // 960 samples for two channels, which lasts 20 ms at 48 kHz, as long as one picture.
  std::vector<float> sound(960 * 2, 0.1f);

  double encoded = 0, wall = 0, cpu = 0;
  for (auto _ : state) {
    auto parsed = qv::media::parse_launch(plan->description);
    if (!parsed) {
      state.SkipWithError(parsed.error().c_str());
      return;
    }
    GstElement* pipe = parsed->get();
    // Measure throughput: the sources wait for room and the first queue keeps every frame.
    qv::media::Element v(gst_bin_get_by_name(GST_BIN(pipe), "v"));
    qv::media::Element a(gst_bin_get_by_name(GST_BIN(pipe), "a"));
    // A push waits once about four pictures are queued, which bounds memory. The explicit guint64
    // matters because g_object_set reads variable arguments and needs the property's exact width.
    g_object_set(v.get(), "block", TRUE, "leaky-type", 0, "max-bytes", guint64{size * 4}, nullptr);
    g_object_set(a.get(), "block", TRUE, "leaky-type", 0, nullptr);
    // A dropped picture would still count as encoded below and raise the factor, so each element
    // made by the queue factory is set not to leak.
    qv::media::for_each_element(GST_BIN(pipe), [](GstElement* e) {
      if (std::strcmp(GST_OBJECT_NAME(gst_element_get_factory(e)), "queue") == 0)
        g_object_set(e, "leaky", 0, nullptr);
    });
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    auto t0 = std::chrono::steady_clock::now();
    auto c0 = cpu_seconds();
    for (int n = 0; n < frames; ++n) {
      // The source takes over the buffer it is given, so each push hands it a fresh copy; that
      // copying is part of the measured time.
      auto* vb = gst_buffer_new_memdup(pictures[n % pictures.size()].data(), size);
      GST_BUFFER_PTS(vb) = static_cast<guint64>(n) * 20'000'000;
      GST_BUFFER_DURATION(vb) = 20'000'000;
      gst_app_src_push_buffer(GST_APP_SRC(v.get()), vb);
      auto* ab = gst_buffer_new_memdup(sound.data(), sound.size() * sizeof(float));
      GST_BUFFER_PTS(ab) = static_cast<guint64>(n) * 20'000'000;
      GST_BUFFER_DURATION(ab) = 20'000'000;
      gst_app_src_push_buffer(GST_APP_SRC(a.get()), ab);
    }
    // Both sources must end, or the muxer would keep waiting for the other stream and the end of
    // stream would not reach the bus.
    gst_app_src_end_of_stream(GST_APP_SRC(v.get()));
    gst_app_src_end_of_stream(GST_APP_SRC(a.get()));
    qv::media::Bus bus(gst_element_get_bus(pipe));
    qv::media::Message msg = qv::media::wait_for(
        bus.get(), static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR),
        std::chrono::seconds(600));
    // Read before the pipeline is stopped, so draining the encoder counts but teardown does not.
    auto t1 = std::chrono::steady_clock::now();
    cpu += cpu_seconds() - c0;
    if (msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR)
      state.SkipWithError("pipeline error");
    gst_element_set_state(pipe, GST_STATE_NULL);
    wall += std::chrono::duration<double>(t1 - t0).count();
    // 250 frames at 50 per second add 5 seconds; encoded in 2.5 s of wall time they give a factor
    // of 2.
    encoded += frames / 50.0;
    std::filesystem::remove(file);
  }
  state.counters["rtf"] = encoded / wall;
  // Average number of busy cores: 10 s of CPU time over 2.5 s of wall time gives 4.
  state.counters["cpu_cores"] = cpu / wall;
}

}  // namespace

BENCHMARK_CAPTURE(encode, x264_mkv, std::string("x264.mkv"))
    ->Arg(250)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, prores_mov, std::string("prores.mov"))
    ->Arg(250)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, dnxhr_hq_mxf, std::string("dnxhr.mxf"))
    ->Arg(250)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
