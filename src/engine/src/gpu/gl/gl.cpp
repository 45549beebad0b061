/*
 * Wraps OpenGL calls that create labelled objects, delete a name by its kind, order work with
 * fences and read a texture back into memory. Objects are made through the direct-state-access
 * calls, which leave the context's bindings alone; the read-back does change state, as it unbinds
 * the pack buffer and sets two pack parameters. A fence is inserted after the commands it covers,
 * then polled, waited for on the CPU or waited for by the GPU, and one with no sync object counts
 * as passed.
 */
#include "gpu/gl/gl.hpp"

#include <epoxy/gl.h>

#include <chrono>
#include <memory>
#include <vector>

namespace qv::engine::gpu {

void gl_delete(GlKind kind, unsigned name) noexcept {
  switch (kind) {
    case GlKind::Texture:
      glDeleteTextures(1, &name);
      break;
    case GlKind::Buffer:
      glDeleteBuffers(1, &name);
      break;
    case GlKind::Framebuffer:
      glDeleteFramebuffers(1, &name);
      break;
    case GlKind::Program:
      glDeleteProgram(name);
      break;
    case GlKind::Shader:
      glDeleteShader(name);
      break;
    case GlKind::Sampler:
      glDeleteSamplers(1, &name);
      break;
    case GlKind::VertexArray:
      glDeleteVertexArrays(1, &name);
      break;
  }
}

Fence Fence::insert() {
  Fence f;
  f.sync_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // Flushed here so that a later poll with no flush bit cannot wait forever.
  glFlush();
  return f;
}

bool Fence::signalled() const {
  if (sync_ == nullptr) return true;
  GLenum r = glClientWaitSync(static_cast<GLsync>(sync_), 0, 0);
  return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

bool Fence::wait(std::chrono::nanoseconds timeout) const {
  if (sync_ == nullptr) return true;
  // A negative count cast to the unsigned type would become an enormous wait (-1 turns into 2^64 -
  // 1), so it is cut to 0, which makes this a plain poll.
  auto ns = timeout.count() < 0 ? 0 : static_cast<GLuint64>(timeout.count());
  GLenum r = glClientWaitSync(static_cast<GLsync>(sync_), 0, ns);
  return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

void Fence::gpu_wait() const {
  // Queues the wait in the current context's command stream: later commands there are held back,
  // while the calling thread goes on.
  if (sync_ != nullptr) glWaitSync(static_cast<GLsync>(sync_), 0, GL_TIMEOUT_IGNORED);
}

void Fence::reset() noexcept {
  // The member is cleared as the sync object is deleted, so a second reset does nothing and the
  // fence reads as passed.
  if (sync_ != nullptr) glDeleteSync(static_cast<GLsync>(std::exchange(sync_, nullptr)));
}

void set_label(GLenum identifier, unsigned name, std::string_view label) {
  // The length is passed because a string_view need not end in a null character.
  glObjectLabel(identifier, name, static_cast<GLsizei>(label.size()), label.data());
}

Texture make_texture_2d(GLenum internal_format, std::uint32_t width, std::uint32_t height,
                        std::string_view label) {
  GLuint name = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &name);
  Texture t(name);
  glTextureStorage2D(name, 1, internal_format, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height));
  // Every read goes through texelFetch or an explicit sampler object; these are the defaults
  // for a plain bind (no mip levels exist).
  glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  set_label(GL_TEXTURE, name, label);
  return t;
}

Framebuffer make_framebuffer(const Texture& colour, std::string_view label) {
  GLuint name = 0;
  glCreateFramebuffers(1, &name);
  Framebuffer f(name);
  glNamedFramebufferTexture(name, GL_COLOR_ATTACHMENT0, colour.id(), 0);
  set_label(GL_FRAMEBUFFER, name, label);
  return f;
}

Buffer make_buffer(std::size_t size, GLbitfield storage_flags, std::string_view label) {
  GLuint name = 0;
  glCreateBuffers(1, &name);
  Buffer b(name);
  // The storage is immutable and starts with undefined contents; what may be done with it later,
  // such as mapping, is fixed here by `storage_flags`.
  glNamedBufferStorage(name, static_cast<GLsizeiptr>(size), nullptr, storage_flags);
  set_label(GL_BUFFER, name, label);
  return b;
}

Sampler make_sampler(GLenum min_filter, std::string_view label) {
  GLuint name = 0;
  glCreateSamplers(1, &name);
  Sampler s(name);
  glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min_filter));
  glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, 32.0f);
  set_label(GL_SAMPLER, name, label);
  return s;
}

std::shared_ptr<const CpuTexels> read_texels(unsigned texture, std::uint32_t width,
                                             std::uint32_t height, CpuTexels::Layout layout) {
  // Four channels of two bytes or of one: a row 1920 texels wide takes 15360 bytes as halves and
  // 7680 otherwise.
  const std::size_t texel = layout == CpuTexels::Layout::Halves ? 8 : 4;
  const std::size_t stride = std::size_t{width} * texel;
  auto bytes = std::make_shared<std::vector<std::byte>>(stride * height);
  // With a pack buffer bound, GL would take the destination pointer as an offset into that buffer.
  // Alignment 1 and row length 0 then make GL write rows with no padding, as `stride` assumes.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glGetTextureImage(texture, 0, GL_RGBA,
                    layout == CpuTexels::Layout::Halves ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE,
                    static_cast<GLsizei>(bytes->size()), bytes->data());
  // The vector's shared pointer goes in beside the raw pointer into it, so the bytes stay alive
  // with the result.
  return std::make_shared<const CpuTexels>(
      CpuTexels{bytes->data(), width, height, stride, layout, bytes});
}

}  // namespace qv::engine::gpu
