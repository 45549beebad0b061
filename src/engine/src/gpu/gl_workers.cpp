/*
 * Spreads GL work over helper threads, each with its own shared context. Work comes in two kinds
 * under one mutex: a batch, which run_batch hands out and waits for, and posts, which queue up and
 * are followed by number. Each worker loops in work(), taking batch jobs before posts and dropping
 * the lock while a job runs. wake_ tells workers there is something to do; done_ tells waiting
 * callers that counts have moved.
 */
#include "gpu/gl_workers.hpp"

#include <epoxy/gl.h>

#include <chrono>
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
  // Sized before any thread starts, since workers index these vectors by their own number.
  w->fences_.resize(threads);
  w->took_.resize(threads, 0);
  for (unsigned i = 0; i < threads; ++i) {
    auto shared = context.open_shared();
    if (!shared) {
      logger()->warn("GL helper threads: {} of {} ({})", i, threads, shared.error());
      break;
    }
    {
      // Counted before the thread exists: the worker takes itself off again, and the wait below
      // must not see zero while one has yet to report.
      std::lock_guard lock(w->mutex_);
      ++w->starting_;
    }
    auto t = platform::start_thread(
        "qv-gl-" + std::to_string(i + 1),
        [raw = w.get(), i, c = std::move(*shared)]() mutable { raw->work(i, std::move(c)); });
    if (!t) {
      logger()->warn("GL helper threads: {} of {} ({})", i, threads, t.error());
      std::lock_guard lock(w->mutex_);
      --w->starting_;
      break;
    }
    w->workers_.push_back(std::move(*t));
  }
  if (w->workers_.empty()) return nullptr;
  // A batch is done by the workers whose context is current: there must be one.
  bool able = false;
  {
    std::unique_lock lock(w->mutex_);
    w->done_.wait(lock, [&] { return w->starting_ == 0; });
    able = w->able_ > 0;
  }
  // Dropping w here runs the destructor, which joins the threads that were started.
  if (!able) return nullptr;
  return w;
}

GlWorkers::~GlWorkers() {
  {
    // Set under the mutex so that a worker between testing its condition and going to sleep cannot
    // miss it. A job already running is finished; jobs not yet taken are dropped.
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
  {
    std::unique_lock lock(mutex_);
    job_ = job;
    state_ = state;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    takers_ = 0;
    fenced_ = 0;
    // Workers compare took_ with this number, so each counts itself in takers_ once a batch.
    ++batch_;
    wake_.notify_all();
    // All jobs finished is not enough: a worker may still be inserting its fence, and fences_ is
    // read below without the lock.
    done_.wait(lock, [&] { return finished_ == count_ && fenced_ == takers_; });
    job_ = nullptr;
    state_ = nullptr;
    count_ = 0;
    next_ = 0;
  }
  for (auto& f : fences_) {
    f.gpu_wait();
    f.reset();
  }
}

// `after` is kept as a bare pointer that a worker reads later, so the fence must outlive the wait
// on it. Numbers start at 1 and rise by one a post.
std::uint64_t GlWorkers::post(std::size_t count, std::function<void(std::size_t)> job,
                              const Fence* after) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++posted_;
    // A post of no jobs finishes with those before it.
    if (count == 0 && posts_.empty())
      posts_done_ = number;
    else
      posts_.push_back(Post{std::move(job), count, 0, 0, number, after, false});
  }
  wake_.notify_all();
  return number;
}

std::uint64_t GlWorkers::posts_done() const {
  std::lock_guard lock(mutex_);
  return posts_done_;
}

// Also returns when the workers are stopping, so a return alone does not prove that the post was
// done.
void GlWorkers::wait_post(std::uint64_t number) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return posts_done_ >= number || stopping_; });
}

// Call with mutex_ held. Gives the first post with jobs left, or null while another worker waits
// for that post's fence: later posts do not overtake it.
GlWorkers::Post* GlWorkers::next_post() {
  for (auto& p : posts_) {
    if (p.next >= p.count) continue;
    return p.after != nullptr && p.waited ? nullptr : &p;
  }
  return nullptr;
}

void GlWorkers::work(unsigned index, SharedContext context) {
  const auto made = context.make_current();
  if (!made) logger()->error("GL helper thread {}: {}", index + 1, made.error());
  std::unique_lock lock(mutex_);
  if (made) ++able_;
  --starting_;
  done_.notify_all();
  if (!made) return;
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || next_ < count_ || next_post() != nullptr; });
    if (stopping_) break;
    // The batch goes first because its caller is blocked until it ends.
    if (next_ < count_) {
      const std::size_t i = next_++;
      const Job job = job_;
      void* state = state_;
      if (took_[index] != batch_) {
        took_[index] = batch_;
        ++takers_;
      }
      lock.unlock();
      job(state, i);
      lock.lock();
      ++finished_;
      // When jobs are left, this worker takes the next without letting go of the lock, so each
      // taker fences exactly once. With 3 jobs and 2 workers, whoever finishes first takes job 2,
      // and the other fences as soon as its own job ends.
      if (next_ >= count_) {
        // This worker's last job of the batch: its GL work is fenced for the render context.
        lock.unlock();
        fences_[index] = Fence::insert();
        lock.lock();
        ++fenced_;
      }
      if (finished_ == count_ && fenced_ == takers_) done_.notify_all();
      continue;
    }
    Post* p = next_post();
    // One worker waits for the fence on behalf of the whole post; the others sleep until `after`
    // is cleared and they are woken.
    if (p->after != nullptr) {
      p->waited = true;
      const Fence* after = p->after;
      lock.unlock();
      after->wait(std::chrono::seconds(2));
      lock.lock();
      p->after = nullptr;
      wake_.notify_all();
      continue;
    }
    // The post stays queued while the lock is dropped, as this job is not yet in its finished
    // count.
    const std::size_t i = p->next++;
    lock.unlock();
    p->job(i);
    lock.lock();
    ++p->finished;
    bool advanced = false;
    // Only the front is popped, so posts_done_ covers every earlier post too. If post 2 ends
    // before post 1, the number stays at 0, then goes to 2 once post 1 ends.
    while (!posts_.empty() && posts_.front().finished == posts_.front().count) {
      posts_done_ = posts_.front().number;
      posts_.pop_front();
      advanced = true;
    }
    if (advanced) done_.notify_all();
  }
  lock.unlock();
  context.release_current();
}

}  // namespace qv::engine::gpu
