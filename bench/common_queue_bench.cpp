// Hand-off queue hot paths: a source's push and the render thread's frame_for, and the sound
// queue's push and take_due. Each benchmark counts heap allocations inside its timed loop
// through a replaced global operator new; the "allocs" counter must read 0.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "qv/common/queue.hpp"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using qv::common::AudioChunk;
using qv::common::AudioQueue;
using qv::common::FramePicker;
using qv::common::FrameQueue;
using qv::common::SourceFrame;

SourceFrame picture() {
  auto image = SourceFrame::blank(64, 36, qv::common::PixelFormat::Nv12, 256);
  return SourceFrame::from_cpu(std::move(image), 0, 0);
}

// One frame pushed and taken per tick, as a live source at the house rate.
void BM_FramePushAndTake(benchmark::State& state) {
  FramePicker picker;
  picker.queue = FrameQueue::create(8);
  const SourceFrame proto = picture();
  std::uint64_t t = 0;
  const auto before = g_allocations.load();
  for (auto _ : state) {
    SourceFrame f = proto;  // shares the pixels
    f.media_time = t;
    f.sequence = t;
    picker.queue->push(std::move(f));
    auto pick = FrameQueue::frame_for(picker, t);
    benchmark::DoNotOptimize(pick);
    ++t;
  }
  state.counters["allocs"] = static_cast<double>(g_allocations.load() - before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FramePushAndTake);

// A producer faster than the consumer: four pushes (the queue overflows and drops) per tick,
// and frame_for skipping the older due frames.
void BM_FrameOverrunAndSkip(benchmark::State& state) {
  FramePicker picker;
  picker.queue = FrameQueue::create(3);
  const SourceFrame proto = picture();
  std::uint64_t t = 0;
  const auto before = g_allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      SourceFrame f = proto;
      f.media_time = t;
      picker.queue->push(std::move(f));
    }
    auto pick = FrameQueue::frame_for(picker, t);
    benchmark::DoNotOptimize(pick);
    ++t;
  }
  state.counters["allocs"] = static_cast<double>(g_allocations.load() - before);
  state.counters["dropped"] = static_cast<double>(picker.queue->dropped() + picker.dropped);
}
BENCHMARK(BM_FrameOverrunAndSkip);

// 5 ms blocks of sound through the audio queue; the chunks' buffers are recycled, as a source
// with a buffer pool would.
void BM_AudioPushAndTakeDue(benchmark::State& state) {
  auto queue = AudioQueue::create(std::chrono::seconds(2));
  std::vector<AudioChunk> out;
  out.reserve(16);
  std::vector<AudioChunk> spare;
  for (int i = 0; i < 4; ++i) spare.push_back(AudioChunk{std::vector<float>(480), 0});
  std::uint64_t t = 0;
  const auto before = g_allocations.load();
  for (auto _ : state) {
    AudioChunk c = std::move(spare.back());
    spare.pop_back();
    c.media_time = t;
    queue->push(std::move(c));
    out.clear();
    queue->take_due(t, out);
    for (auto& taken : out) spare.push_back(std::move(taken));
    ++t;
  }
  state.counters["allocs"] = static_cast<double>(g_allocations.load() - before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AudioPushAndTakeDue);

}  // namespace
