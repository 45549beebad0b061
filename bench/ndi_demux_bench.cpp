// ndisrcdemux per 1080p UYVY frame: wrapped without a copy (stride 3840) and copied line by line
// (padded stride 3904). Each iteration also carries the frame through the stand-in runtime,
// which copies it once as a sending runtime must; BM_CarryOnly measures that part alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "qv/ndi/meta.hpp"
#include "qv/ndi/runtime.hpp"

namespace {

using namespace qv::ndi;

// Carries frames through a sender and a receiver, and then through a demuxer linked by hand to a
// fake sink, so no pipeline or source element adds its own cost. setup must succeed before carry
// is called: it loads the runtime, connects both ends, links the pads and prepares one frame
// record. The demux benchmark moves each carried frame into a buffer's meta and pushes it from its
// own thread, while the carry benchmark stops after the receiver.
struct Rig {
  std::optional<SendInstance> sender;
  std::optional<RecvInstance> recv;
  GstElement* demux = nullptr;
  GstElement* sink = nullptr;
  GstPad* src = nullptr;
  std::vector<uint8_t> pixels;
  NDIlib_video_frame_v2_t v{};

  // Returns an empty string on success and the reason otherwise. The early returns come before the
  // elements are made, so demux stays null and the destructor skips its clean-up.
  std::string setup(int stride) {
    ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
    ::setenv("QV_NDI_STANDIN_DIR", "", 1);
    gst_init(nullptr, nullptr);
    if (!load()) return load().error();
    if (!plugin_register_static()) return "no plugin";
    sender.emplace(*SendInstance::create("BENCH (demux)", false, false));
    recv = RecvInstance::create("bench", std::string("BENCH (demux)"), std::nullopt, 100, 1, true);
    demux = gst_element_factory_make("ndisrcdemux", nullptr);
    sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    // The demuxer adds its output pads while running, so the link to the sink is made in this
    // callback. The unary plus turns the lambda, which captures nothing, into the plain function
    // pointer that G_CALLBACK needs.
    g_signal_connect(demux, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, GstElement* s) {
                       GstPad* in = gst_element_get_static_pad(s, "sink");
                       gst_pad_link(pad, in);
                       gst_object_unref(in);
                     }),
                     sink);
    src = gst_pad_new("src", GST_PAD_SRC);
    GstPad* in = gst_element_get_static_pad(demux, "sink");
    gst_pad_link(src, in);
    gst_object_unref(in);
    // An inactive pad refuses events and buffers, so this has to come before the first push.
    gst_pad_set_active(src, TRUE);
    gst_element_set_state(sink, GST_STATE_PLAYING);
    gst_element_set_state(demux, GST_STATE_PLAYING);
    // GStreamer expects stream-start, then a segment, before the first buffer on a pad.
    GstEvent* start = gst_event_new_stream_start("bench");
    gst_event_set_group_id(start, 1);
    gst_pad_push_event(src, start);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(src, gst_event_new_segment(&segment));
    // v.p_data points into this vector, so it must not be resized while frames are sent. The
    // padded case takes 3904 × 1080 = 4,216,320 bytes.
    pixels.assign(std::size_t(stride) * 1080, 0x80);
    v.xres = 1920, v.yres = 1080, v.FourCC = code::UYVY, v.frame_rate_N = 50, v.frame_rate_D = 1;
    v.picture_aspect_ratio = 16.0f / 9.0f, v.frame_format_type = kFormatProgressive;
    v.p_data = pixels.data(), v.line_stride_or_data_size_in_bytes = stride;
    return "";
  }
  ~Rig() {
    if (demux) {
      gst_element_set_state(demux, GST_STATE_NULL);
      gst_element_set_state(sink, GST_STATE_NULL);
      gst_object_unref(demux);
      gst_object_unref(sink);
      gst_object_unref(src);
    }
  }
  std::optional<VideoFrame> carry() {
    runtime().send_send_video_v2(sender->handle(), &v);
    auto c = recv->capture(1000);
    if (auto* f = std::get_if<VideoFrame>(&c)) return std::move(*f);
    return std::nullopt;
  }
};

void BM_Demux1080p(benchmark::State& state) {
  Rig rig;
  if (auto e = rig.setup(int(state.range(0))); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  for (auto _ : state) {
    auto f = rig.carry();
    if (!f) {
      state.SkipWithError("no frame");
      break;
    }
    // The buffer holds no memory of its own; the picture travels in the meta. The push takes over
    // the buffer, even when it fails.
    GstBuffer* b = gst_buffer_new();
    ndi_src_meta_add(b, QueuedVideo{std::move(*f), false, {0, 0}});
    if (gst_pad_push(rig.src, b) != GST_FLOW_OK) {
      state.SkipWithError("push failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// UYVY takes two bytes per pixel, so 1920 pixels fill 3840 bytes; 3904 leaves 64 bytes of padding
// on each line.
BENCHMARK(BM_Demux1080p)->Arg(3840)->Arg(3904)->ArgNames({"stride"})->UseRealTime();

void BM_CarryOnly(benchmark::State& state) {
  Rig rig;
  if (auto e = rig.setup(3840); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(rig.carry());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CarryOnly)->UseRealTime();

}  // namespace
