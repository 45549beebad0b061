// The ST 2110-20 video sender against the framework's own elements for the same job, one
// 1080p50 picture (8-bit UYVY from the capture) per iteration onto loopback: the output's
// sender packs in one pass and paces (a frame due now takes its 19.2 ms); the framework converts
// to UYVP, payloads and sends as fast as it can. CPU time per frame is the figure to read:
// 20 ms of it is one whole core at 50 frames a second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "qv/common/time.hpp"
#include "st2110_send.hpp"

namespace {

// A socket that takes the packets and never reads them: the sends stay loopback's cost.
struct Sink {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::uint16_t port = 0;
  Sink() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Sink() { ::close(fd); }
};

void BM_OwnSender1080p50(benchmark::State& state) {
  Sink sink;
  auto sender = qv::outputs::St2110VideoSender::create(fmt::format("127.0.0.1:{}", sink.port),
                                                       std::nullopt, 1920, 1080, 50, 1);
  if (!sender) return state.SkipWithError(sender.error().c_str());
  std::vector<std::uint8_t> picture(1920 * 1080 * 2, 0x80);
  const auto start = std::uint64_t(qv::common::time::media_to_tai(qv::common::time::media_now()));
  std::uint64_t slot = (start / 20'000'000 + 2) * 20'000'000;
  for (auto _ : state) {
    (*sender)->send(slot, picture);
    slot += 20'000'000;
  }
  state.counters["late"] = double((*sender)->counters().late.load());
}
BENCHMARK(BM_OwnSender1080p50)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Frames whose last packet (the RTP marker) reached the UDP sink.
std::atomic<std::uint64_t> g_sent{0};
void count_marker(GstBuffer* b) {
  std::uint8_t head[2];
  if (gst_buffer_extract(b, 0, head, 2) == 2 && (head[1] & 0x80)) g_sent += 1;
}
GstPadProbeReturn count(GstPad*, GstPadProbeInfo* info, gpointer) {
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) count_marker(GST_PAD_PROBE_INFO_BUFFER(info));
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    auto* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
      count_marker(gst_buffer_list_get(list, i));
  }
  return GST_PAD_PROBE_OK;
}

void BM_FrameworkChain1080p50(benchmark::State& state) {
  gst_init(nullptr, nullptr);
  Sink sink;
  auto text = fmt::format(
      "appsrc name=v is-live=true format=time caps=video/x-raw,format=UYVY,width=1920,"
      "height=1080,framerate=50/1 ! videoconvert ! video/x-raw,format=UYVP ! rtpvrawpay "
      "name=vpay pt=96 mtu=1460 ! udpsink name=out host=127.0.0.1 port={} sync=false "
      "async=false buffer-size=33554432",
      sink.port);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
  if (!pipeline) return state.SkipWithError(error ? error->message : "no pipeline");
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "v");
  GstElement* vpay = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  GstPad* pad = gst_element_get_static_pad(vpay, "sink");
  gst_pad_add_probe(pad,
                    GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    count, nullptr, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::uint64_t n = 0;
  for (auto _ : state) {
    GstBuffer* b = gst_buffer_new_allocate(nullptr, 1920 * 1080 * 2, nullptr);
    gst_buffer_memset(b, 0, 0x80, 1920 * 1080 * 2);
    GST_BUFFER_PTS(b) = n * 20'000'000;
    GST_BUFFER_DURATION(b) = 20'000'000;
    gst_app_src_push_buffer(GST_APP_SRC(src), b);
    ++n;
    while (g_sent.load() < n) g_usleep(50);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pad);
  gst_object_unref(vpay);
  gst_object_unref(src);
  gst_object_unref(pipeline);
}
BENCHMARK(BM_FrameworkChain1080p50)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

namespace {
// The packing alone: every datagram of a 1080p picture written, none sent.
void BM_OwnPacking1080p(benchmark::State& state) {
  const auto layout = qv::outputs::St2110Layout::of(1920, 1080, 1460);
  std::vector<std::uint8_t> picture(1920 * 1080 * 2, 0x80), out(1460 + 16);
  for (auto _ : state)
    for (std::size_t i = 0; i < layout.packets.size(); ++i)
      benchmark::DoNotOptimize(layout.write(i, picture, std::uint32_t(i), 0, 0, out.data()));
}
BENCHMARK(BM_OwnPacking1080p)->Unit(benchmark::kMillisecond);
}  // namespace
