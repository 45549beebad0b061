#pragma once
// Helper threads of the render thread on a software rasteriser, where a texture upload or read is
// a copy by the calling thread (about 16 MB for a 1080p picture) and the CPU does the conversions
// and packs that a real GPU's passes would. One input or capture after another on the render
// thread, they were most of a tick. Each worker has a context of the engine's share group; the
// render thread hands out a batch of jobs and waits until every one is done and its GL work is
// fenced for the render context.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qv/engine/gpu/device.hpp"
#include "qv/engine/gpu/objects.hpp"

namespace qv::engine::gpu {

class GlWorkers {
 public:
  // Render thread, with its context current: up to `threads` workers (fewer when contexts cannot
  // be opened); none when not even one can, with the reason logged.
  static std::unique_ptr<GlWorkers> start(const GpuContext& context, unsigned threads);
  GlWorkers(const GlWorkers&) = delete;
  GlWorkers& operator=(const GlWorkers&) = delete;
  ~GlWorkers();

  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  // Render thread: job(0) .. job(count - 1), each once, on the workers (any left by a worker
  // without a context run here). Returns once the render context's later commands see their GL
  // work. The render context's own earlier work is not waited for.
  template <class F>
  void run(std::size_t count, F& job) {
    run_batch(
        count, [](void* f, std::size_t i) { (*static_cast<F*>(f))(i); }, &job);
  }

 private:
  GlWorkers() = default;
  using Job = void (*)(void*, std::size_t);
  void run_batch(std::size_t count, Job job, void* state);
  void work(unsigned index, SharedContext context);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job job_ = nullptr;  // guarded by mutex_, with the rest of the batch
  void* state_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::uint64_t batch_ = 0;
  unsigned busy_ = 0;
  bool stopping_ = false;
  std::vector<Fence> fences_;  // one per worker, set by it during a batch
  std::vector<std::thread> workers_;
};

}  // namespace qv::engine::gpu
