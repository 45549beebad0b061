// The RTP timestamp probe of an ST 2110 receiver runs once per packet on the receiving thread: a
// 1080p50 10-bit stream brings about 270 000 packets a second, so a packet must cost well under
// a microsecond. Single buffers and buffer lists of 64 packets.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <vector>

#include "qv/sources/framework.hpp"
#include "qv/sources/st2110.hpp"

namespace {

GstBuffer* packet(std::uint32_t ts) {
  std::vector<std::uint8_t> bytes(1200, 0);
  bytes[0] = 0x80;
  bytes[4] = static_cast<std::uint8_t>(ts >> 24);
  bytes[5] = static_cast<std::uint8_t>(ts >> 16);
  bytes[6] = static_cast<std::uint8_t>(ts >> 8);
  bytes[7] = static_cast<std::uint8_t>(ts);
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
  for (int i = 0; i < 64; ++i) gst_buffer_list_add(list, packet(static_cast<std::uint32_t>(i)));
  std::int64_t n = 0;
  for (auto _ : state) {
    GstPadProbeInfo info{};
    info.type = GST_PAD_PROBE_TYPE_BUFFER_LIST;
    info.data = list;
    qv::sources::st2110::rtp_time_probe(nullptr, &info, &probe);
    list = GST_BUFFER_LIST(info.data);
    n += 64;
  }
  gst_buffer_list_unref(list);
  state.SetItemsProcessed(n);
}
BENCHMARK(ProbeBufferLists);

}  // namespace
