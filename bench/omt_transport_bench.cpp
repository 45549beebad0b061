// 1080p UYVY pictures through the stand-in OMT transport on loopback: pictures a second, and the
// CPU time the sending and the receiving thread spend per picture (at 50 pictures a second, the
// share of one core is that time × 50).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qv/omt/omt.hpp"
#include "qv/omt/testing/frames.hpp"
#include "qv/omt/testing/standin_env.hpp"

namespace {

double thread_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_Uyvy1080Pictures(benchmark::State& state) {
  qv::omt::testing::standin_env();
  auto sender = qv::omt::Sender::create("bench", 0);
  if (!sender) {
    state.SkipWithError(sender.error().c_str());
    return;
  }
  auto receiver = qv::omt::Receiver::create(sender->address(), qv::omt::kVideo);
  if (!receiver) {
    state.SkipWithError(receiver.error().c_str());
    return;
  }
  receiver->receive(qv::omt::kVideo, 100);  // connects
  std::vector<std::uint8_t> picture(1920 * 1080 * 2, 128);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  double sender_cpu = 0;
  std::thread feeder([&] {
    const double start = thread_cpu_seconds();
    auto f = qv::omt::testing::uyvy_picture(picture, 1920, 1080);
    while (!stop) {
      f.timestamp = static_cast<std::int64_t>(sent.load()) * 200'000;
      sender->send(f);
      ++sent;
    }
    sender_cpu = thread_cpu_seconds() - start;
  });
  std::uint64_t received = 0;
  const double receiver_start = thread_cpu_seconds();
  for (auto _ : state) {
    const auto* frame = receiver->receive(qv::omt::kVideo, 1000);
    if (!frame) {
      state.SkipWithError("no picture within 1 s");
      break;
    }
    benchmark::DoNotOptimize(frame->data);
    ++received;
  }
  const double receiver_cpu = thread_cpu_seconds() - receiver_start;
  stop = true;
  // The sender may be blocked on a full socket; a last read frees it.
  while (receiver->receive(qv::omt::kVideo, 50)) {
  }
  feeder.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(received));
  state.counters["pictures_per_s"] =
      benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
  if (received > 0) {
    state.counters["receiver_cpu_ms_per_picture"] = receiver_cpu * 1e3 / received;
    state.counters["sender_cpu_ms_per_picture"] =
        sender_cpu * 1e3 / static_cast<double>(std::max<std::uint64_t>(sent, 1));
  }
}
BENCHMARK(BM_Uyvy1080Pictures)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
