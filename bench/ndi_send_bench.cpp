// The sending elements per 1080p UYVY frame at 25/1 through the stand-in runtime (no receiver, so
// the runtime copies nothing): ndisink alone, and ndisinkcombiner attaching one frame of stereo
// float sound to each picture.
#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>

#include <cstdlib>

#include "qv/ndi/meta.hpp"
#include "qv/ndi/runtime.hpp"

namespace {

// Feeds the two sending elements through test harnesses, which push buffers straight into their
// pads from the benchmark thread. Pictures and sound are allocated once, and each iteration pushes
// light copies with new timestamps, so filling memory is not part of the result. The sink case
// ends at the element, while the combiner case also pulls each combined buffer from the output.
// One picture is 1920 × 1080 × 2 = 4,147,200 bytes.
constexpr gsize kPicture = 1920 * 1080 * 2;
// One picture at 25/1 in nanoseconds: 1,000,000,000 / 25 = 40,000,000.
constexpr GstClockTime kFrame = 40'000'000;

bool start() {
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  ::setenv("QV_NDI_STANDIN_DIR", "", 1);
  gst_init(nullptr, nullptr);
  return qv::ndi::load() && qv::ndi::plugin_register_static();
}

void BM_SinkFrame(benchmark::State& state) {
  if (!start()) return state.SkipWithError("no stand-in runtime");
  GstHarness* h = gst_harness_new("ndisink");
  g_object_set(h->element, "sync", FALSE, nullptr);
  gst_harness_set_src_caps_str(h, "video/x-raw,format=UYVY,width=1920,height=1080,framerate=25/1");
  GstBuffer* picture = gst_buffer_new_allocate(nullptr, kPicture, nullptr);
  GstClockTime pts = 0;
  for (auto _ : state) {
    GstBuffer* b = gst_buffer_copy(picture);  // shares the memory
    GST_BUFFER_PTS(b) = pts += kFrame;
    if (gst_harness_push(h, b) != GST_FLOW_OK) return state.SkipWithError("push failed");
  }
  gst_buffer_unref(picture);
  gst_harness_teardown(h);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SinkFrame)->Unit(benchmark::kMicrosecond);

void BM_CombinerFrame(benchmark::State& state) {
  if (!start()) return state.SkipWithError("no stand-in runtime");
  GstHarness* v = gst_harness_new_with_padnames("ndisinkcombiner", "video", "src");
  // The second harness drives the audio pad of the element the first one made, so both act on one
  // combiner; only v receives output.
  GstHarness* a = gst_harness_new_with_element(v->element, "audio", nullptr);
  gst_harness_set_src_caps_str(v, "video/x-raw,format=UYVY,width=1920,height=1080,framerate=25/1");
  gst_harness_set_src_caps_str(a,
                               "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved");
  GstBuffer* picture = gst_buffer_new_allocate(nullptr, kPicture, nullptr);
  // 48000 / 25 = 1920 samples per picture, each 2 channels × 4 bytes = 8 bytes, so 15,360 bytes in
  // all.
  GstBuffer* sound = gst_buffer_new_allocate(nullptr, 1920 * 8, nullptr);
  GstClockTime pts = 0;
  // Sound and picture of one step share a timestamp, and pts moves on only after both are in. Both
  // pushes take over their copies.
  auto push = [&] {
    GstBuffer* s = gst_buffer_copy(sound);
    GST_BUFFER_PTS(s) = pts;
    gst_harness_push(a, s);
    GstBuffer* p = gst_buffer_copy(picture);
    GST_BUFFER_PTS(p) = pts;
    GST_BUFFER_DURATION(p) = kFrame;
    gst_harness_push(v, p);
    pts += kFrame;
  };
  // Priming the combiner here keeps the loop at one step in and one buffer out. Without it the
  // first pull would wait for output that is not yet due.
  push();  // the first picture is held
  for (auto _ : state) {
    push();
    GstBuffer* out = gst_harness_pull(v);
    if (!out) return state.SkipWithError("no output");
    gst_buffer_unref(out);
  }
  gst_buffer_unref(picture);
  gst_buffer_unref(sound);
  gst_harness_teardown(a);
  gst_harness_teardown(v);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CombinerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
