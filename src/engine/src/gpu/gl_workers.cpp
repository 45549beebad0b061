#include "gpu/gl_workers.hpp"

#include <epoxy/gl.h>

#include <string>
#include <utility>

#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"

namespace qv::engine::gpu {

namespace {
const qv::log::Logger& logger() {
  static const auto l = qv::log::target("qv_engine::gpu");
  return l;
}
}  // namespace

std::unique_ptr<GlWorkers> GlWorkers::start(const GpuContext& context, unsigned threads) {
  std::unique_ptr<GlWorkers> w(new GlWorkers());
  w->fences_.resize(threads);
  for (unsigned i = 0; i < threads; ++i) {
    auto shared = context.open_shared();
    if (!shared) {
      logger()->warn("GL helper threads: {} of {} ({})", i, threads, shared.error());
      break;
    }
    auto t = platform::start_thread(
        "qv-gl-" + std::to_string(i + 1),
        [raw = w.get(), i, c = std::move(*shared)]() mutable { raw->work(i, std::move(c)); });
    if (!t) {
      logger()->warn("GL helper threads: {} of {} ({})", i, threads, t.error());
      break;
    }
    w->workers_.push_back(std::move(*t));
  }
  if (w->workers_.empty()) return nullptr;
  return w;
}

GlWorkers::~GlWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void GlWorkers::run_batch(std::size_t count, Job job, void* state) {
  if (count == 0) return;
  // Objects the render context made for these jobs are seen by the workers after a flush.
  glFlush();
  std::size_t left = 0;
  {
    std::unique_lock lock(mutex_);
    job_ = job;
    state_ = state;
    count_ = count;
    next_ = 0;
    busy_ = threads();
    ++batch_;
    wake_.notify_all();
    done_.wait(lock, [&] { return busy_ == 0; });
    left = next_;
    job_ = nullptr;
    state_ = nullptr;
    count_ = 0;
  }
  for (std::size_t i = left; i < count; ++i) job(state, i);
  for (auto& f : fences_) {
    f.gpu_wait();
    f.reset();
  }
}

void GlWorkers::work(unsigned index, SharedContext context) {
  const auto made = context.make_current();
  if (!made) logger()->error("GL helper thread {}: {}", index + 1, made.error());
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
    if (stopping_) break;
    seen = batch_;
    bool worked = false;
    while (made && next_ < count_) {
      const std::size_t i = next_++;
      const Job job = job_;
      void* state = state_;
      lock.unlock();
      job(state, i);
      worked = true;
      lock.lock();
    }
    if (worked) {
      lock.unlock();
      fences_[index] = Fence::insert();
      lock.lock();
    }
    if (--busy_ == 0) done_.notify_one();
  }
  lock.unlock();
  context.release_current();
}

}  // namespace qv::engine::gpu
