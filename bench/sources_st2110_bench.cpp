// The RTP timestamp probe of an ST 2110 receiver runs once per packet on the receiving thread: a
// 1080p50 10-bit stream brings about 270 000 packets a second, so a packet must cost well under
// a microsecond. Single buffers and buffer lists of 64 packets; and a whole 1080p50 10-bit stream
// from a gst-launch-1.0 sender on loopback through one receive branch: packets and pictures a
// second and this process's CPU (the sender runs in its own process).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qv/media/gst.hpp"
#include "qv/net/testing/loopback.hpp"
#include "qv/platform/process.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/sdp.hpp"
#include "qv/sources/st2110.hpp"

namespace {

// Measures the timestamp probe alone, then a receiver as a whole. The first two benchmarks call
// the probe function directly with a hand-filled GstPadProbeInfo, without pads or a pipeline. The
// third builds a receive branch from an SDP text, hangs counting probes on its packet source and
// on the final sink, and only then starts the sending process. Its rates are differences between
// two readings of the counters, which are atomics because streaming threads raise them while the
// benchmark thread polls.
GstBuffer* packet(std::uint32_t ts) {
  std::vector<std::uint8_t> bytes(1200, 0);
  // The top two bits hold RTP version 2; the zero bits after them mean no padding, no extension
  // and no contributing sources, so the header is the plain 12 bytes.
  bytes[0] = 0x80;
  // The timestamp sits in bytes 4 to 7, highest byte first: 12345 is 0x3039 and becomes 00 00 30
  // 39.
  bytes[4] = static_cast<std::uint8_t>(ts >> 24);
  bytes[5] = static_cast<std::uint8_t>(ts >> 16);
  bytes[6] = static_cast<std::uint8_t>(ts >> 8);
  bytes[7] = static_cast<std::uint8_t>(ts);
  // The bytes are copied, so the vector may go away; the caller owns the returned reference.
  return gst_buffer_new_memdup(bytes.data(), bytes.size());
}

void ProbeSingleBuffers(benchmark::State& state) {
  if (!qv::sources::gst_init_error()) {
    state.SkipWithError("no media framework");
    return;
  }
  qv::sources::st2110::TimeProbe probe{0, 90000};
  GstBuffer* b = packet(12345);
  std::int64_t n = 0;
  for (auto _ : state) {
    GstPadProbeInfo info{};
    info.type = GST_PAD_PROBE_TYPE_BUFFER;
    info.data = b;
    qv::sources::st2110::rtp_time_probe(nullptr, &info, &probe);
    // A probe may put a different buffer into info.data, so the next pass and the final unref must
    // use the one it left there, not the pointer passed in.
    b = GST_BUFFER(info.data);
    ++n;
  }
  gst_buffer_unref(b);
  state.SetItemsProcessed(n);
}
BENCHMARK(ProbeSingleBuffers);

void ProbeBufferLists(benchmark::State& state) {
  if (!qv::sources::gst_init_error()) {
    state.SkipWithError("no media framework");
    return;
  }
  qv::sources::st2110::TimeProbe probe{0, 90000};
  GstBufferList* list = gst_buffer_list_new();
  // The list takes over the reference to each packet, so releasing the list later is enough. The
  // packets carry timestamps 0 to 63.
  for (int i = 0; i < 64; ++i) gst_buffer_list_add(list, packet(static_cast<std::uint32_t>(i)));
  std::int64_t n = 0;
  for (auto _ : state) {
    GstPadProbeInfo info{};
    info.type = GST_PAD_PROBE_TYPE_BUFFER_LIST;
    info.data = list;
    qv::sources::st2110::rtp_time_probe(nullptr, &info, &probe);
    list = GST_BUFFER_LIST(info.data);
    // Counts packets rather than lists, so items per second compares directly with
    // ProbeSingleBuffers.
    n += 64;
  }
  gst_buffer_list_unref(list);
  state.SetItemsProcessed(n);
}
BENCHMARK(ProbeBufferLists);

// User plus system time of all threads in this process, so a share worked out from it can exceed
// 100 percent. Child processes are not included.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

GstPadProbeReturn count_packets(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& n = *static_cast<std::atomic<std::uint64_t>*>(data);
  // One call may carry a whole list: a list of 64 packets must add 64, where counting calls would
  // add 1.
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
    n += gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  else
    ++n;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn count_frames(GstPad*, GstPadProbeInfo*, gpointer data) {
  ++*static_cast<std::atomic<std::uint64_t>*>(data);
  return GST_PAD_PROBE_OK;
}

// 200 pictures (four seconds of stream) after the first 25, timed by their arrival.
void Loopback1080p50(benchmark::State& state) {
  if (!qv::sources::gst_init_error()) {
    state.SkipWithError("no media framework");
    return;
  }
  const auto port = qv::net::testing::free_port();
  auto streams = qv::sources::sdp::parse(fmt::format(
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=bench\r\nt=0 0\r\n"
      "m=video {} RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 raw/90000\r\n"
      "a=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=50; depth=10; "
      "colorimetry=BT709\r\n",
      port));
  if (!streams) {
    state.SkipWithError(streams.error().c_str());
    return;
  }
  auto branch = qv::sources::st2110::stream_branch(streams->front(), std::nullopt, 0);
  if (!branch) {
    state.SkipWithError(branch.error().c_str());
    return;
  }
  qv::media::Element pipeline(gst_pipeline_new(nullptr));
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // Without clock sync the sink takes pictures as they arrive instead of holding them until their
  // timestamps, so the count follows the receiver's real output.
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), *branch, sink, nullptr);
  gst_element_link(*branch, sink);

  std::atomic<std::uint64_t> packets{0}, frames{0};
  GstIterator* it = gst_bin_iterate_sources(GST_BIN(*branch));
  GValue v = G_VALUE_INIT;
  // Only the first source element found is probed, where packets enter the branch. If there is
  // none, the packet count stays 0 while pictures are still counted.
  if (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
    qv::media::Pad pad(gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(&v)), "src"));
    gst_pad_add_probe(
        pad.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        count_packets, &packets, nullptr);
    g_value_unset(&v);
  }
  gst_iterator_free(it);
  qv::media::Pad out(gst_element_get_static_pad(sink, "sink"));
  gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, count_frames, &frames, nullptr);
  // The receiver is set playing before the sender is started, so that it is not joining a stream
  // already under way.
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

  qv::platform::Command c;
  c.program = "gst-launch-1.0";
  c.args = {"-q",
            "videotestsrc",
            "is-live=true",
            "pattern=solid-color",
            "!",
            "video/x-raw,format=UYVP,width=1920,height=1080,framerate=50/1",
            "!",
            "rtpvrawpay",
            "pt=96",
            "!",
            "udpsink",
            "host=127.0.0.1",
            fmt::format("port={}", port),
            "buffer-size=33554432"};
  c.out = qv::platform::Command::Stdio::Null;
  auto sender = qv::platform::start_child(c, true);
  if (!sender) {
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    state.SkipWithError(sender.error().c_str());
    return;
  }
  const auto wait_frames = [&](std::uint64_t n) {
    // Each call gets its own 60 s limit, so a stream that stalls ends the run with an error
    // instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (frames < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return frames >= n;
  };
  for (auto _ : state) {
    // This warm-up falls within the benchmark's own reported time but not within the counters,
    // which are taken over the span from t0.
    if (!wait_frames(25)) {
      state.SkipWithError("no pictures arrived");
      break;
    }
    const auto p0 = packets.load(), f0 = frames.load();
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    // The target is relative because more than 25 pictures may have arrived by now: with f0 = 27
    // it waits for 227. The poll may overshoot, so the rates use the real difference, not 200.
    if (!wait_frames(f0 + 200)) {
      state.SkipWithError("the stream stopped");
      break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["packets_per_second"] = static_cast<double>(packets - p0) / seconds;
    state.counters["pictures_per_second"] = static_cast<double>(frames - f0) / seconds;
    // For example, 2 s of CPU time over a 4 s span gives 50.
    state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - cpu0) / seconds;
  }
  // The probes hold pointers to the local counters, so streaming has to stop before this function
  // returns. That is why failures inside the loop use break and not return.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}
BENCHMARK(Loopback1080p50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
