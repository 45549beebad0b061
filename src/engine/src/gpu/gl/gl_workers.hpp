#pragma once
// Helper threads of the render thread on a software rasteriser, where a texture upload or read is
// a copy by the calling thread (about 16 MB for a 1080p picture) and the CPU does the conversions
// and packs that a real GPU's passes would. One input or capture after another on the render
// thread, they were most of a tick. Each worker has a context of the engine's share group.
//
// Two kinds of work: a batch, which the render thread hands out and waits for until every job is
// done and its GL work is fenced for the render context; and posts, which run in the background
// whenever no batch job is waiting, in the order posted, while the render thread goes on.
//
// Texture uploads and reads of one share group wait for each other (the driver locks its
// textures for the copy), so batches run, where the device allows, in a second context of each
// worker with a share group of its own: a batch job then writes a texture of the render context
// through its `TextureImage`. Posts run in the engine's share group.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "qv/engine/gpu/device.hpp"
#include "qv/engine/gpu/objects.hpp"

namespace qv::engine::gpu {

// A texture of the render context as an EGL image, for a worker's own context to write into.
// Render thread, with its context current; empty when the image cannot be made.
class TextureImage {
 public:
  TextureImage() = default;
  static TextureImage of(unsigned texture);
  TextureImage(TextureImage&& o) noexcept
      : display_(std::exchange(o.display_, nullptr)), image_(std::exchange(o.image_, nullptr)) {}
  TextureImage& operator=(TextureImage&& o) noexcept;
  TextureImage(const TextureImage&) = delete;
  TextureImage& operator=(const TextureImage&) = delete;
  ~TextureImage();

  void* handle() const { return image_; }
  explicit operator bool() const { return image_ != nullptr; }

 private:
  void* display_ = nullptr;
  void* image_ = nullptr;
};

// Within a batch job of separate workers: the image as a texture of the worker's context, for
// as long as this lives.
class ImportedTexture {
 public:
  explicit ImportedTexture(void* image);
  ImportedTexture(const ImportedTexture&) = delete;
  ImportedTexture& operator=(const ImportedTexture&) = delete;
  ~ImportedTexture();
  unsigned id() const { return texture_; }

 private:
  unsigned texture_ = 0;
};

// Bands of rows for a batch: band i is rows [first(i), end(i)), in order, together all `rows`.
// With `even`, every band starts on an even row (an NV12 chroma row has both its luma rows).
struct RowBands {
  std::uint32_t rows = 0;
  std::size_t count = 1;
  bool even = false;

  std::uint32_t first(std::size_t i) const {
    if (i >= count) return rows;
    if (!even) return static_cast<std::uint32_t>(std::uint64_t{rows} * i / count);
    const std::uint64_t pairs = (std::uint64_t{rows} + 1) / 2;
    return std::min(rows, static_cast<std::uint32_t>(2 * (pairs * i / count)));
  }
  std::uint32_t end(std::size_t i) const { return first(i + 1); }
};

class GlWorkers {
 public:
  // Render thread, with its context current: up to `threads` workers (fewer when contexts cannot
  // be opened); none when not even one can, with the reason logged.
  static std::unique_ptr<GlWorkers> start(const GpuContext& context, unsigned threads);
  GlWorkers(const GlWorkers&) = delete;
  GlWorkers& operator=(const GlWorkers&) = delete;
  // Jobs of posts not yet begun are dropped; those running finish first.
  ~GlWorkers();

  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }
  // Whether batch jobs run in the workers' own share groups: they write the render context's
  // textures only through a `TextureImage`.
  bool separate() const { return separate_; }

  // How a batch over `rows` rows is cut: into several bands a worker, taken in turn from one
  // count, so that a worker held up (its core lent to other work) leaves no more than a thin
  // band for the others to wait for; none thinner than a few rows.
  RowBands bands(std::uint32_t rows, bool even = false) const {
    constexpr std::uint32_t kFewestRows = 16;
    constexpr std::size_t kBandsAWorker = 4;
    return {rows, std::clamp<std::size_t>(rows / kFewestRows, 1, kBandsAWorker * threads()), even};
  }

  // Render thread: job(0) .. job(count - 1), each once, on the workers, before any job of a post
  // not yet begun. Returns once the render context's later commands see their GL work. The
  // render context's own earlier work is not waited for.
  template <class F>
  void run(std::size_t count, F& job) {
    run_batch(
        count, [](void* f, std::size_t i) { (*static_cast<F*>(f))(i); }, &job);
  }

  // Render thread: job(0) .. job(count - 1) in the background, once `after` (when given; it
  // outlives the post) has passed; returns at once with the post's number (1 for the first). One
  // worker waits for `after`, the others stay free for batches. The jobs only read GL objects:
  // nothing is fenced for them. With `after_post`, no job begins before that post has finished.
  std::uint64_t post(std::size_t count, std::function<void(std::size_t)> job,
                     const Fence* after = nullptr, std::uint64_t after_post = 0);
  // Any thread: the number of the newest post that, with every one before it, has finished.
  std::uint64_t posts_done() const;
  // Blocks until post `number` and every one before it have finished.
  void wait_post(std::uint64_t number);

 private:
  GlWorkers() = default;
  using Job = void (*)(void*, std::size_t);
  void run_batch(std::size_t count, Job job, void* state);
  void work(unsigned index, SharedContext context, void* own);

  struct Post {
    std::function<void(std::size_t)> job;
    std::size_t count = 0;
    std::size_t next = 0;
    std::size_t finished = 0;
    std::uint64_t number = 0;
    const Fence* after = nullptr;  // none once passed
    bool waited = false;           // a worker waits for `after`
    std::uint64_t after_post = 0;  // the post it begins after
  };
  // The post whose jobs come next, when a worker may start on it; none when there is none, or
  // its fence is being waited for.
  Post* next_post();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The batch, guarded by mutex_.
  Job job_ = nullptr;
  void* state_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  std::uint64_t batch_ = 0;
  unsigned takers_ = 0;              // workers that took a job of it
  unsigned fenced_ = 0;              // and have fenced their work since
  std::vector<std::uint64_t> took_;  // per worker: the last batch it took a job of
  std::vector<Fence> fences_;        // per worker, set by it during a batch
  // Posts, guarded by mutex_.
  std::deque<Post> posts_;
  std::uint64_t posted_ = 0;
  std::uint64_t posts_done_ = 0;
  unsigned starting_ = 0;  // workers still opening their contexts
  unsigned able_ = 0;      // workers whose context is current
  bool stopping_ = false;
  bool separate_ = false;
  void* display_ = nullptr;
  std::vector<void*> own_;  // each worker's context of its own share group, with separate_
  std::vector<std::thread> workers_;
};

// A thread that makes textures and buffers ahead of the render thread's need. On a software
// rasteriser a texture's or a buffer's storage is fresh memory, zeroed: 7 to 17 MB for a
// half-float picture of the house, tens of milliseconds of page faults that a tick would take.
// Textures are made in a share group of their own, whose allocations lock no texture of the
// engine's, and handed over as EGL images; buffers, which no image carries, in a context of the
// engine's share group.
class TexturePrep {
 public:
  // Render thread, with its context current: none when images cannot cross share groups.
  // Without a context of `context`'s share group no buffers are made (`take_set` finds none).
  static std::unique_ptr<TexturePrep> start(const GpuContext& context);
  TexturePrep(const TexturePrep&) = delete;
  TexturePrep& operator=(const TexturePrep&) = delete;
  // Textures and sets asked for and not yet made are not made; those made and not taken are
  // freed (the sets' buffers by the thread, in its context of the engine's share group).
  ~TexturePrep();

  // Render thread: `count` more textures of that format and size, cleared to zeros. The ask's
  // number: `made` tells when it and every ask before it are done.
  std::uint64_t ask(unsigned internal_format, std::uint32_t width, std::uint32_t height,
                    unsigned count);
  // Render thread: one texture of that format and size and `buffers` buffers of `bytes` each,
  // of storage `flags` (unmapped), all cleared to zeros, kept for `take_set` with the ask's
  // number (`made` tells when).
  std::uint64_t ask_set(unsigned internal_format, std::uint32_t width, std::uint32_t height,
                        std::size_t bytes, unsigned buffers, unsigned flags,
                        const char* buffer_label);
  // Any thread.
  bool made(std::uint64_t ask) const;
  // Render thread: a texture made of that format and size, as a texture of the render context;
  // an empty one when none is ready.
  Texture take(unsigned internal_format, std::uint32_t width, std::uint32_t height);
  // Any thread: whether `take` would find one of that format and size.
  bool ready(unsigned internal_format, std::uint32_t width, std::uint32_t height) const;
  // Render thread: the textures made and not taken are freed (sets stay until taken).
  void drop_unused();

  struct Set {
    Texture texture;
    std::vector<Buffer> buffers;
  };
  // Render thread, once `made(ask)`: the set of that ask as objects of the render context; none
  // when the thread could not make it (it made nothing of it then).
  std::optional<Set> take_set(std::uint64_t ask);

 private:
  TexturePrep() = default;
  void work();
  // The thread, on its way out: the buffers of sets never taken.
  void free_untaken_sets();

  struct Ask {
    unsigned format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned count = 0;
    std::uint64_t number = 0;
    // A set: its buffers.
    bool set = false;
    std::size_t bytes = 0;
    unsigned buffers = 0;
    unsigned flags = 0;
    const char* label = "";
  };
  struct Made {
    unsigned format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    void* image = nullptr;
  };
  struct MadeSet {
    std::uint64_t number = 0;
    void* image = nullptr;
    std::vector<unsigned> buffers;  // names of the engine's share group
  };
  // The thread, with its own context current: a set's buffers, made in the shared one; none
  // when that cannot be made current.
  std::vector<unsigned> make_buffers(const Ask& a);

  void* display_ = nullptr;
  void* context_ = nullptr;              // the thread's, of a share group of its own
  std::optional<SharedContext> shared_;  // the thread's, of the engine's share group
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Ask> asks_;       // guarded by mutex_
  std::vector<Made> made_;     // guarded by mutex_
  std::vector<MadeSet> sets_;  // guarded by mutex_
  std::uint64_t asked_ = 0;    // guarded by mutex_
  std::uint64_t done_ = 0;     // guarded by mutex_
  bool stopping_ = false;      // guarded by mutex_
  bool failed_ = false;        // guarded by mutex_: the thread has no context
  std::thread thread_;
};

}  // namespace qv::engine::gpu
