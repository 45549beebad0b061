// 1080p frames through sample-to-frame: a media-framework sample becomes an engine frame
// without copying pixels, so the cost per frame should be small against 20 ms at 50 fps.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "qv/media/gst.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/gst_util.hpp"

namespace {

qv::media::Sample make_sample(const char* format) {
  qv::media::Caps caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, "width",
                                           G_TYPE_INT, 1920, "height", G_TYPE_INT, 1080,
                                           "framerate", GST_TYPE_FRACTION, 50, 1, nullptr));
  GstVideoInfo info;
  gst_video_info_from_caps(&info, caps.get());
  qv::media::Buffer buffer(gst_buffer_new_allocate(nullptr, info.size, nullptr));
  GST_BUFFER_PTS(buffer.get()) = 0;
  return qv::media::Sample(gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));
}

void SampleToFrame(benchmark::State& state, const char* format) {
  if (!qv::sources::gst_init_error()) {
    state.SkipWithError("no media framework");
    return;
  }
  auto sample = make_sample(format);
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto frame = qv::sources::gst_util::sample_to_frame(sample.get(), n, n);
    benchmark::DoNotOptimize(frame);
    ++n;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK_CAPTURE(SampleToFrame, nv12_1080p, "NV12");
BENCHMARK_CAPTURE(SampleToFrame, uyvy_1080p, "UYVY");
BENCHMARK_CAPTURE(SampleToFrame, bgra_1080p, "BGRA");

// A whole 1080p50 stream: videotestsrc into an appsink, each sample made a frame and released.
// items_per_second is the frames per second the hand-off sustains.
void PipelineToFrames(benchmark::State& state) {
  if (!qv::sources::gst_init_error()) {
    state.SkipWithError("no media framework");
    return;
  }
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto pipeline = qv::media::parse_launch(
        "videotestsrc num-buffers=250 pattern=black ! "
        "video/x-raw,format=NV12,width=1920,height=1080,framerate=50/1 ! "
        "appsink name=sink sync=false max-buffers=4");
    if (!pipeline) {
      state.SkipWithError(pipeline.error().c_str());
      return;
    }
    qv::media::Element sink(gst_bin_get_by_name(GST_BIN(pipeline->get()), "sink"));
    gst_element_set_state(pipeline->get(), GST_STATE_PLAYING);
    while (qv::media::Sample s{gst_app_sink_pull_sample(GST_APP_SINK(sink.get()))}) {
      auto frame = qv::sources::gst_util::sample_to_frame(s.get(), 0, 0);
      benchmark::DoNotOptimize(frame);
      ++frames;
    }
    gst_element_set_state(pipeline->get(), GST_STATE_NULL);
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(PipelineToFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
