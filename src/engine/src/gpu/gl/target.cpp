/*
 * Pairs a colour texture with a framebuffer for passes to draw into: one factory makes and zeroes
 * the texture, the other takes over an existing one with its contents uncleared.
 */
#include "qv/engine/gpu/target.hpp"

#include <epoxy/gl.h>

#include <array>
#include <utility>

#include "gpu/gl/gl.hpp"

namespace qv::engine::gpu {

RenderTarget RenderTarget::create(TargetFormat format, std::uint32_t width, std::uint32_t height,
                                  std::string_view label) {
  RenderTarget t;
  t.width = width;
  t.height = height;
  const GLenum internal = format == TargetFormat::Rgba16Float ? GL_RGBA16F
                          : format == TargetFormat::Srgb8     ? GL_SRGB8_ALPHA8
                                                              : GL_RGBA8;
  t.texture = make_texture_2d(internal, width, height, label);
  t.framebuffer = make_framebuffer(t.texture, label);
  const std::array<float, 4> zero{0, 0, 0, 0};
  // Clears by name, so whichever draw framebuffer is bound stays bound.
  glClearNamedFramebufferfv(t.framebuffer.id(), GL_COLOR, 0, zero.data());
  return t;
}

RenderTarget RenderTarget::of(Texture texture, std::uint32_t width, std::uint32_t height,
                              std::string_view label) {
  RenderTarget t;
  t.width = width;
  t.height = height;
  t.texture = std::move(texture);
  // Uses the member because the move above has emptied the parameter.
  t.framebuffer = make_framebuffer(t.texture, label);
  return t;
}

void RenderTarget::bind() const {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer.id());
  // The viewport belongs to the context, not the framebuffer; without this, draws would keep the
  // previous target's size.
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
}

}  // namespace qv::engine::gpu
