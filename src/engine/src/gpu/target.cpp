/*
 * Makes a texture-backed framebuffer cleared to transparent black, binds it for drawing at full
 * size, and reads its pixels back as floats.
 */
#include "qv/engine/gpu/target.hpp"

#include <epoxy/gl.h>

#include <array>

#include "gpu/gl.hpp"

namespace qv::engine::gpu {

RenderTarget RenderTarget::create(TargetFormat format, std::uint32_t width, std::uint32_t height,
                                  std::string_view label) {
  RenderTarget t;
  t.width = width;
  t.height = height;
  // Every format but Rgba16Float is stored as GL_RGBA8 here.
  t.texture = make_texture_2d(format == TargetFormat::Rgba16Float ? GL_RGBA16F : GL_RGBA8, width,
                              height, label);
  t.framebuffer = make_framebuffer(t.texture, label);
  const std::array<float, 4> zero{0, 0, 0, 0};
  glClearNamedFramebufferfv(t.framebuffer.id(), GL_COLOR, 0, zero.data());
  return t;
}

void RenderTarget::bind() const {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer.id());
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
}

// `rgba` must hold width x height x 4 floats: 32 for a 4 x 2 target. The call waits for the GPU
// and leaves the target bound for reading.
void read_pixels(const RenderTarget& target, float* rgba) {
  // With a pack buffer bound, glReadPixels would take the pointer as an offset into that buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glNamedFramebufferReadBuffer(target.framebuffer.id(), GL_COLOR_ATTACHMENT0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer.id());
  glReadPixels(0, 0, static_cast<GLsizei>(target.width), static_cast<GLsizei>(target.height),
               GL_RGBA, GL_FLOAT, rgba);
}

}  // namespace qv::engine::gpu
