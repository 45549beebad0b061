/*
 * Moves float RGBA pixels between vectors and GPU render targets for tests: solid_picture fills a
 * vector and uploads it through linear_picture, and read_rgba copies a target back.
 */
#include "support/gpu_fixture.hpp"

#include <epoxy/gl.h>

namespace qv::engine::gpu::testing {

std::vector<float> read_rgba(const RenderTarget& target) {
  std::vector<float> out(static_cast<std::size_t>(target.width) * target.height * 4);
  // With a pack buffer bound, glReadPixels would take out.data() as an offset into that buffer,
  // not as a memory address.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer.id());
  glReadPixels(0, 0, static_cast<GLsizei>(target.width), static_cast<GLsizei>(target.height),
               GL_RGBA, GL_FLOAT, out.data());
  return out;
}

}  // namespace qv::engine::gpu::testing

#include <epoxy/gl.h>

namespace qv::engine::gpu::testing {

RenderTarget linear_picture(std::uint32_t width, std::uint32_t height,
                            const std::vector<float>& rgba) {
  auto t = RenderTarget::create(TargetFormat::Rgba16Float, width, height, "test:picture");
  // A row length left over from another upload would make GL step through rgba by the wrong
  // stride; 0 means rows of exactly width pixels.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Reads width * height * 4 floats, so rgba must hold at least that many: 16 for a 2 x 2 picture.
  glTextureSubImage2D(t.texture.id(), 0, 0, 0, static_cast<GLsizei>(width),
                      static_cast<GLsizei>(height), GL_RGBA, GL_FLOAT, rgba.data());
  return t;
}

RenderTarget solid_picture(std::uint32_t width, std::uint32_t height, float r, float g, float b,
                           float a) {
  // Widening width first keeps the product out of 32-bit arithmetic.
  std::vector<float> px(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return linear_picture(width, height, px);
}

}  // namespace qv::engine::gpu::testing
