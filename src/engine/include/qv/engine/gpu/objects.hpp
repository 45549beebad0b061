#pragma once
// Owning wrappers for OpenGL object names, usable without the GL headers. A name belongs to the
// engine's context: create, use and destroy it on the render thread only.

#include <chrono>
#include <cstdint>
#include <utility>

namespace qv::engine::gpu {

enum class GlKind : std::uint8_t {
  Texture = 1,
  Buffer,
  Framebuffer,
  Program,
  Shader,
  Sampler,
  VertexArray,
};

// Deletes one name of that kind in the current context. Defined with the GL code.
void gl_delete(GlKind kind, unsigned name) noexcept;

template <GlKind K>
class GlObject {
 public:
  GlObject() = default;
  explicit GlObject(unsigned name) noexcept : name_(name) {}
  ~GlObject() { reset(); }
  GlObject(const GlObject&) = delete;
  GlObject& operator=(const GlObject&) = delete;
  GlObject(GlObject&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
  GlObject& operator=(GlObject&& other) noexcept {
    if (this != &other) {
      reset();
      name_ = std::exchange(other.name_, 0);
    }
    return *this;
  }

  unsigned id() const noexcept { return name_; }
  explicit operator bool() const noexcept { return name_ != 0; }
  // Gives the name up without deleting it.
  unsigned release() noexcept { return std::exchange(name_, 0); }
  void reset() noexcept {
    if (name_ != 0) gl_delete(K, std::exchange(name_, 0));
  }

 private:
  unsigned name_ = 0;
};

using Texture = GlObject<GlKind::Texture>;
using Buffer = GlObject<GlKind::Buffer>;
using Framebuffer = GlObject<GlKind::Framebuffer>;
using Program = GlObject<GlKind::Program>;
using Shader = GlObject<GlKind::Shader>;
using Sampler = GlObject<GlKind::Sampler>;
using VertexArray = GlObject<GlKind::VertexArray>;

// A GL fence sync object, inserted into the command stream by `insert()`.
class Fence {
 public:
  Fence() = default;
  ~Fence() { reset(); }
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;
  Fence(Fence&& other) noexcept : sync_(std::exchange(other.sync_, nullptr)) {}
  Fence& operator=(Fence&& other) noexcept {
    if (this != &other) {
      reset();
      sync_ = std::exchange(other.sync_, nullptr);
    }
    return *this;
  }

  // Inserts a new fence after every command issued so far and flushes them to the GPU.
  static Fence insert();

  explicit operator bool() const noexcept { return sync_ != nullptr; }
  // True once the GPU has passed the fence. Never blocks; an empty fence counts as passed.
  bool signalled() const;
  // Blocks the calling thread up to `timeout` for the fence; true when it has passed.
  bool wait(std::chrono::nanoseconds timeout) const;
  // Makes the GPU wait for the fence before later commands of the calling context (a reader in
  // another context of the share group). Does not block the CPU.
  void gpu_wait() const;
  void reset() noexcept;

 private:
  void* sync_ = nullptr;
};

}  // namespace qv::engine::gpu
