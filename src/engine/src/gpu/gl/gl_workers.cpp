/*
 * Runs GL work off the render thread, on a pool for conversion and upload jobs and on one thread
 * that prepares textures and buffers ahead of need. The pool serves two queues under one mutex: a
 * batch, which the caller waits for, goes before posts, which are numbered and retired in order.
 * Threads may hold a context in a share group of their own, where texture names mean nothing to
 * the render context, so texture storage crosses as EGL images and the work is finished with
 * glFinish instead of a fence. The preparation thread publishes images under its mutex, and the
 * taker wraps them in names of its own context.
 */
#include "gpu/gl/gl_workers.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "engine_log.hpp"
#include "gpu/gl/gl.hpp"
#include "qv/platform/thread.hpp"

namespace qv::engine::gpu {

namespace {
// A GL 4.5 core context of a share group of its own.
EGLContext own_context(EGLDisplay display) {
  const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                          4,
                          EGL_CONTEXT_MINOR_VERSION,
                          5,
                          EGL_CONTEXT_OPENGL_PROFILE_MASK,
                          EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                          EGL_NONE};
  // Passing no share context is what makes the group separate. No config is needed because the
  // context is made current without a surface.
  return eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
}

}  // namespace

// The context that owns the texture must be current here, since the image is made from its name in
// that context. On failure the result is empty.
TextureImage TextureImage::of(unsigned texture) {
  TextureImage t;
  EGLDisplay display = eglGetCurrentDisplay();
  EGLContext context = eglGetCurrentContext();
  if (display == EGL_NO_DISPLAY || context == EGL_NO_CONTEXT) return t;
  EGLImage image =
      eglCreateImage(display, context, EGL_GL_TEXTURE_2D,
                     reinterpret_cast<EGLClientBuffer>(std::uintptr_t{texture}), nullptr);
  if (image == EGL_NO_IMAGE) return t;
  t.display_ = display;
  t.image_ = image;
  return t;
}

TextureImage& TextureImage::operator=(TextureImage&& o) noexcept {
  if (this != &o) {
    this->~TextureImage();
    // Emptying the source leaves a single owner, so the image is destroyed once.
    display_ = std::exchange(o.display_, nullptr);
    image_ = std::exchange(o.image_, nullptr);
  }
  return *this;
}

TextureImage::~TextureImage() {
  if (image_ != nullptr) eglDestroyImage(static_cast<EGLDisplay>(display_), image_);
  image_ = nullptr;
}

// The new name belongs to the context current here and refers to the image's storage, without a
// copy. Destroy the object with a context of the same share group current, as the name is deleted
// there.
ImportedTexture::ImportedTexture(void* image) {
  GLuint name = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &name);
  glEGLImageTargetTextureStorageEXT(name, static_cast<GLeglImageOES>(image), nullptr);
  texture_ = name;
}

ImportedTexture::~ImportedTexture() {
  if (texture_ != 0) glDeleteTextures(1, &texture_);
}

// Must run with the render context current. It settles for fewer threads than asked when a context
// or thread cannot be had, and returns null when no worker ends up with a current context.
std::unique_ptr<GlWorkers> GlWorkers::start(const GpuContext& context, unsigned threads) {
  std::unique_ptr<GlWorkers> w(new GlWorkers());
  // Sized before a thread starts, so that workers can write their own entry by index while the
  // vectors stay put.
  w->fences_.resize(threads);
  w->took_.resize(threads, 0);
  w->display_ = eglGetCurrentDisplay();
  auto* display = static_cast<EGLDisplay>(w->display_);
  w->separate_ = display != EGL_NO_DISPLAY &&
                 epoxy_has_egl_extension(display, "EGL_KHR_gl_texture_2D_image") &&
                 epoxy_has_gl_extension("GL_EXT_EGL_image_storage");
  // Every worker has its own share group, or none has.
  for (unsigned i = 0; w->separate_ && i < threads; ++i) {
    EGLContext own = own_context(display);
    if (own == EGL_NO_CONTEXT) {
      logger()->warn("GL helper threads share their uploads' texture lock (EGL error {:#x})",
                     eglGetError());
      // One failure undoes the contexts made so far, and the workers then run batches in their
      // shared contexts, ending them with fences.
      w->separate_ = false;
      for (void* c : w->own_) eglDestroyContext(display, c);
      w->own_.clear();
    } else {
      w->own_.push_back(own);
    }
  }
  for (unsigned i = 0; i < threads; ++i) {
    auto shared = context.open_shared();
    if (!shared) {
      logger()->warn("GL helper threads: {} of {} ({})", i, threads, shared.error());
      break;
    }
    void* own = w->separate_ ? w->own_[i] : nullptr;
    {
      std::lock_guard lock(w->mutex_);
      // Counted before the thread exists, so the wait below cannot see zero while a started worker
      // has yet to report. A failed start takes it back.
      ++w->starting_;
    }
    auto t = platform::start_thread("qv-gl-" + std::to_string(i + 1),
                                    [raw = w.get(), i, c = std::move(*shared), own]() mutable {
                                      raw->work(i, std::move(c), own);
                                    });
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
  if (!able) return nullptr;
  return w;
}

GlWorkers::~GlWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Workers use their own contexts until they leave the loop, so the joins come before the
  // contexts are destroyed.
  for (auto& t : workers_) t.join();
  for (void* c : own_) eglDestroyContext(static_cast<EGLDisplay>(display_), c);
}

// Blocks until the jobs have run and the workers that took them have fenced or finished their GL
// work. `state` and what it points to need only live as long as this call.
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
    ++batch_;
    wake_.notify_all();
    // Finished jobs alone are not enough, because a worker inserts its fence after its last job.
    // With 3 jobs on 2 workers this waits for `finished_` 3 and `fenced_` 2.
    done_.wait(lock, [&] { return finished_ == count_ && fenced_ == takers_; });
    job_ = nullptr;
    state_ = nullptr;
    // With count and next both 0 the workers' wake condition is false again, so no one picks up
    // the cleared job.
    count_ = 0;
    next_ = 0;
  }
  // Separate workers finished their GL work instead: no fence crosses share groups.
  for (auto& f : fences_) {
    // Orders the render context's later commands after the workers' uploads without waiting for
    // them on the CPU.
    f.gpu_wait();
    f.reset();
  }
}

// Returns at once with the post's number. `after` is kept as a pointer, so the fence must live
// until a worker has waited for it.
std::uint64_t GlWorkers::post(std::size_t count, std::function<void(std::size_t)> job,
                              const Fence* after, std::uint64_t after_post) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++posted_;
    // A post of no jobs finishes with those before it.
    if (count == 0 && posts_.empty())
      posts_done_ = number;
    else
      posts_.push_back(Post{std::move(job), count, 0, 0, number, after, false, after_post});
  }
  wake_.notify_all();
  return number;
}

std::uint64_t GlWorkers::posts_done() const {
  std::lock_guard lock(mutex_);
  return posts_done_;
}

void GlWorkers::wait_post(std::uint64_t number) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return posts_done_ >= number || stopping_; });
}

// Call with the mutex held. Posts begin in order: the first with jobs left either can start or
// holds back those behind it. One whose fence has not been waited for is returned so that a worker
// does the waiting; while that worker waits, the others get null.
GlWorkers::Post* GlWorkers::next_post() {
  for (auto& p : posts_) {
    if (p.next >= p.count) continue;
    if (p.after_post > posts_done_) return nullptr;
    return p.after != nullptr && p.waited ? nullptr : &p;
  }
  return nullptr;
}

void GlWorkers::work(unsigned index, SharedContext context, void* own) {
  const auto made = context.make_current();
  if (!made) logger()->error("GL helper thread {}: {}", index + 1, made.error());
  // Batches in the worker's own context, posts in the shared one.
  bool in_own = false;
  // Call without the mutex. A worker without a context of its own stays in the shared one
  // throughout.
  const auto use = [&](bool want_own) {
    if (own == nullptr || want_own == in_own) return;
    if (want_own)
      eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE, own);
    else
      (void)context.make_current();
    in_own = want_own;
  };
  std::unique_lock lock(mutex_);
  if (made) ++able_;
  // A worker without a context still reports here, or `start` would wait forever, but it leaves
  // before it could take a job.
  --starting_;
  done_.notify_all();
  if (!made) return;
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || next_ < count_ || next_post() != nullptr; });
    if (stopping_) break;
    // Batches are looked at before posts, so a waiting render thread is held up only by post jobs
    // already running.
    if (next_ < count_) {
      const std::size_t i = next_++;
      const Job job = job_;
      void* state = state_;
      // The first job this worker takes from the batch counts it as a taker, which owes one fence.
      if (took_[index] != batch_) {
        took_[index] = batch_;
        ++takers_;
      }
      lock.unlock();
      use(true);
      job(state, i);
      lock.lock();
      ++finished_;
      // If jobs remain, the worker loops and takes one without letting go of the mutex, so it
      // cannot miss its fence: each taker reaches this branch once per batch.
      if (next_ >= count_) {
        // This worker's last job of the batch: its GL work is fenced for the render context.
        lock.unlock();
        if (in_own)
          glFinish();
        else
          fences_[index] = Fence::insert();
        lock.lock();
        ++fenced_;
      }
      if (finished_ == count_ && fenced_ == takers_) done_.notify_all();
      continue;
    }
    Post* p = next_post();
    if (p->after != nullptr) {
      // Keeps other workers from waiting on the same fence. The post has jobs left, so it stays
      // queued and `p` stays valid while the mutex is free.
      p->waited = true;
      const Fence* after = p->after;
      lock.unlock();
      use(false);
      after->wait(std::chrono::seconds(2));
      lock.lock();
      // Opens the post's jobs to all workers, which are woken for them.
      p->after = nullptr;
      wake_.notify_all();
      continue;
    }
    // The job taken here is not yet in `finished`, so the post cannot be popped while it runs.
    const std::size_t i = p->next++;
    lock.unlock();
    use(false);
    p->job(i);
    lock.lock();
    ++p->finished;
    bool advanced = false;
    // Only the front is retired, which keeps `posts_done_` meaning that every post up to it is
    // done. If post 6 ends before 5, it stays at 4; when 5 ends, it goes to 6 in one pass. Posts
    // of no jobs are retired here too.
    while (!posts_.empty() && posts_.front().finished == posts_.front().count) {
      posts_done_ = posts_.front().number;
      posts_.pop_front();
      advanced = true;
    }
    if (advanced) {
      done_.notify_all();
      // A post that waited for these may begin.
      wake_.notify_all();
    }
  }
  lock.unlock();
  // Leaves the worker's own context, which the destructor destroys after the join.
  use(false);
  context.release_current();
}

}  // namespace qv::engine::gpu

namespace qv::engine::gpu {

namespace {
// A texture of the render context from an image of the preparation thread's, which goes.
Texture texture_of_image(void* display, void* image) {
  // Takes over the image. The storage lives on through the new texture after the image is
  // destroyed, but filters and wrap modes belong to the texture name and have to be set again.
  GLuint name = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &name);
  glEGLImageTargetTextureStorageEXT(name, static_cast<GLeglImageOES>(image), nullptr);
  eglDestroyImage(static_cast<EGLDisplay>(display), image);
  // As make_texture_2d sets them.
  glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return Texture(name);
}
}  // namespace

// Two contexts are used: a separate one, where textures are made and cleared, and one sharing with
// the engine for buffers, which have no image to cross share groups by. Without the second, plain
// textures are still made but sets are not.
std::unique_ptr<TexturePrep> TexturePrep::start(const GpuContext& engine) {
  EGLDisplay display = eglGetCurrentDisplay();
  if (display == EGL_NO_DISPLAY ||
      !epoxy_has_egl_extension(display, "EGL_KHR_gl_texture_2D_image") ||
      !epoxy_has_gl_extension("GL_EXT_EGL_image_storage"))
    return nullptr;
  EGLContext context = own_context(display);
  if (context == EGL_NO_CONTEXT) return nullptr;
  std::unique_ptr<TexturePrep> p(new TexturePrep());
  p->display_ = display;
  p->context_ = context;
  if (auto shared = engine.open_shared())
    p->shared_.emplace(std::move(*shared));
  else
    logger()->warn("texture preparation thread makes no buffers ({})", shared.error());
  auto t = platform::start_thread("qv-gl-prep", [raw = p.get()] { raw->work(); });
  if (!t) {
    logger()->warn("texture preparation thread: {}", t.error());
    eglDestroyContext(display, context);
    // Cleared so that the destructor does not destroy the context a second time.
    p->context_ = nullptr;
    return nullptr;
  }
  p->thread_ = std::move(*t);
  return p;
}

TexturePrep::~TexturePrep() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined first: the thread may still be adding images, and its context is current until it ends.
  if (thread_.joinable()) thread_.join();
  drop_unused();
  // The thread freed the sets' buffers; what is left of them are images.
  for (const auto& s : sets_) eglDestroyImage(static_cast<EGLDisplay>(display_), s.image);
  if (context_ != nullptr)
    eglDestroyContext(static_cast<EGLDisplay>(display_), static_cast<EGLContext>(context_));
}

std::uint64_t TexturePrep::ask(unsigned internal_format, std::uint32_t width, std::uint32_t height,
                               unsigned count) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++asked_;
    // Nothing to make and nothing queued, so the ask is done at once; otherwise it queues to keep
    // the numbers finishing in order.
    if (count == 0 && asks_.empty())
      done_ = number;
    else
      asks_.push_back(Ask{internal_format, width, height, count, number});
  }
  wake_.notify_all();
  return number;
}

std::uint64_t TexturePrep::ask_set(unsigned internal_format, std::uint32_t width,
                                   std::uint32_t height, std::size_t bytes, unsigned buffers,
                                   unsigned flags, const char* buffer_label) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++asked_;
    asks_.push_back(
        Ask{internal_format, width, height, 1, number, true, bytes, buffers, flags, buffer_label});
  }
  wake_.notify_all();
  return number;
}

// True means the ask is over, not that it yielded something: `take` and `take_set` can still come
// back empty.
bool TexturePrep::made(std::uint64_t ask) const {
  std::lock_guard lock(mutex_);
  return failed_ || done_ >= ask;
}

// Matches by format and size, not by ask, so a texture made for one ask may serve another. The
// render context must be current, as the new name is made in it.
Texture TexturePrep::take(unsigned internal_format, std::uint32_t width, std::uint32_t height) {
  void* image = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(made_.begin(), made_.end(), [&](const Made& m) {
      return m.format == internal_format && m.width == width && m.height == height;
    });
    if (it == made_.end()) return Texture();
    image = it->image;
    made_.erase(it);
  }
  return texture_of_image(display_, image);
}

std::optional<TexturePrep::Set> TexturePrep::take_set(std::uint64_t ask) {
  MadeSet made;
  {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(sets_.begin(), sets_.end(), [&](const MadeSet& s) { return s.number == ask; });
    if (it == sets_.end()) return std::nullopt;
    made = std::move(*it);
    sets_.erase(it);
  }
  Set set;
  // The texture needs a new name here, while the buffer names are already valid in the engine's
  // share group and are only given owners.
  set.texture = texture_of_image(display_, made.image);
  set.buffers.reserve(made.buffers.size());
  for (unsigned name : made.buffers) set.buffers.emplace_back(name);
  return set;
}

bool TexturePrep::ready(unsigned internal_format, std::uint32_t width, std::uint32_t height) const {
  std::lock_guard lock(mutex_);
  // Without its thread nothing is made: the loop makes its own at once.
  return failed_ || std::any_of(made_.begin(), made_.end(), [&](const Made& m) {
           return m.format == internal_format && m.width == width && m.height == height;
         });
}

void TexturePrep::drop_unused() {
  std::vector<Made> unused;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that the EGL calls run without the mutex.
    unused.swap(made_);
  }
  for (const auto& m : unused) eglDestroyImage(static_cast<EGLDisplay>(display_), m.image);
}

// Returns no names when the shared context is missing or cannot be made current; the caller
// detects that by the count.
std::vector<unsigned> TexturePrep::make_buffers(const Ask& a) {
  std::vector<unsigned> names;
  if (!shared_ || !shared_->make_current()) return names;
  for (unsigned i = 0; i < a.buffers; ++i)
    names.push_back(make_buffer(a.bytes, a.flags, a.label).release());
  // Their storage is there for the render context once this returns.
  glFinish();
  // The next texture must be made in the thread's separate context again.
  eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  return names;
}

void TexturePrep::free_untaken_sets() {
  std::vector<MadeSet> untaken;
  {
    std::lock_guard lock(mutex_);
    untaken.swap(sets_);
  }
  if (untaken.empty()) return;
  auto* display = static_cast<EGLDisplay>(display_);
  // Names of the engine's share group: deleted in a context of it.
  if (shared_ && shared_->make_current()) {
    for (const auto& s : untaken)
      if (!s.buffers.empty())
        glDeleteBuffers(static_cast<GLsizei>(s.buffers.size()), s.buffers.data());
    glFinish();
  } else {
    logger()->error("texture preparation thread: {} sets' buffers left to the driver",
                    untaken.size());
  }
  for (const auto& s : untaken) eglDestroyImage(display, s.image);
}

void TexturePrep::work() {
  auto* display = static_cast<EGLDisplay>(display_);
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
    logger()->warn("texture preparation thread: no context (EGL error {:#x})", eglGetError());
    // Nothing is made: every ask is done at once, and the loop makes its textures itself.
    std::lock_guard lock(mutex_);
    // Makes `made` and `ready` answer true from now on, so that nobody waits for a thread that has
    // ended.
    failed_ = true;
    return;
  }
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !asks_.empty(); });
    if (stopping_) break;
    // Copied, and left at the front until finished. An empty ask arriving meanwhile therefore
    // queues: with 4 in work, 5 waits and `done_` goes to 4, then 5.
    const Ask a = asks_.front();
    lock.unlock();
    std::vector<Made> made;
    // A set without its buffers is not made at all: the loop makes its own.
    const unsigned count = a.set && !shared_ ? 0 : a.count;
    for (unsigned i = 0; i < count; ++i) {
      GLuint name = 0;
      glCreateTextures(GL_TEXTURE_2D, 1, &name);
      glTextureStorage2D(name, 1, a.format, static_cast<GLsizei>(a.width),
                         static_cast<GLsizei>(a.height));
      // Null data clears to zeros, so a texture taken before its first picture shows transparent
      // black and the cost of clearing falls on this thread.
      glClearTexImage(name, 0, GL_RGBA, GL_FLOAT, nullptr);
      // The clear must be complete before the image leaves, since no fence can order it for
      // another share group.
      glFinish();
      EGLImage image =
          eglCreateImage(display, context_, EGL_GL_TEXTURE_2D,
                         reinterpret_cast<EGLClientBuffer>(std::uintptr_t{name}), nullptr);
      // The image holds the storage; this context's name for it goes.
      glDeleteTextures(1, &name);
      // A texture whose image fails is left out, so an ask may yield fewer than its count.
      if (image != EGL_NO_IMAGE) made.push_back(Made{a.format, a.width, a.height, image});
    }
    MadeSet set{a.number, nullptr, {}};
    if (a.set && !made.empty()) {
      // The image moves from the general pool to the set, so `take` cannot hand it out by size.
      set.image = made.front().image;
      made.clear();
      set.buffers = make_buffers(a);
      if (set.buffers.size() != a.buffers) {
        eglDestroyImage(display, set.image);
        set.image = nullptr;
      }
    }
    lock.lock();
    // Results and `done_` change under one lock, so whoever sees the ask done also finds what it
    // made.
    for (auto& m : made) made_.push_back(m);
    if (set.image != nullptr) sets_.push_back(std::move(set));
    asks_.pop_front();
    done_ = a.number;
  }
  // Released first because the next call locks the mutex itself.
  lock.unlock();
  free_untaken_sets();
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace qv::engine::gpu
