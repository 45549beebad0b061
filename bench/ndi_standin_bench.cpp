// 1080p50 UYVY from a sender to the receiving capture through the stand-in runtime: frames per
// second and CPU time per frame (the stand-in copies each frame once, as a sending runtime must).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "qv/ndi/runtime.hpp"

namespace {

using namespace qv::ndi;

void BM_SendToCapture1080p(benchmark::State& state) {
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  gst_init(nullptr, nullptr);
  if (!load()) {
    state.SkipWithError(load().error().c_str());
    return;
  }
  auto sender = SendInstance::create("BENCH (1080p)", false, false);
  auto recv =
      RecvInstance::create("bench", std::string("BENCH (1080p)"), std::nullopt, 100, 0, true);
  recv->set_tally(false, false);  // connects
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_UYVY, 1920, 1080);
  info.fps_n = 50;
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  int64_t tc = 0;
  for (auto _ : state) {
    {
      auto frame = video_from_gst(&info, buf, tc += 200000, std::nullopt);
      sender->send_video(*frame);
    }
    auto captured = recv->capture(1000);
    if (!std::holds_alternative<VideoFrame>(captured)) state.SkipWithError("no frame");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(info.size));
  gst_buffer_unref(buf);
}
BENCHMARK(BM_SendToCapture1080p)->UseRealTime();

}  // namespace
