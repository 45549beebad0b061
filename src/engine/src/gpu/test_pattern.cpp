#include "gpu/test_pattern.hpp"

#include <epoxy/gl.h>

#include <cmath>
#include <cstring>

#include "gpu/gl.hpp"
#include "gpu/shader_sources.hpp"

namespace qv::engine::gpu {

std::uint32_t sweep_frames(std::uint32_t num, std::uint32_t den) {
  if (den == 0) return 0;
  double v = std::round(2.0 * static_cast<double>(num) / static_cast<double>(den));
  if (v <= 0.0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::expected<TestPattern, std::string> TestPattern::create(std::uint32_t frames_per_sweep) {
  TestPattern t;
  auto program = build_program("shaders/test_pattern.glsl", Stages::VertexFragment);
  if (!program) return std::unexpected(program.error());
  t.program_ = std::move(*program);
  GLuint vao = 0;
  glCreateVertexArrays(1, &vao);
  t.vao_ = VertexArray(vao);
  t.params_ = make_buffer(16, GL_DYNAMIC_STORAGE_BIT, "test-pattern");
  t.frames_per_sweep_ = frames_per_sweep == 0 ? 1 : frames_per_sweep;
  return t;
}

void TestPattern::draw(const RenderTarget& target, std::uint32_t frame) const {
  unsigned char bytes[16];
  const float res[2] = {static_cast<float>(target.width), static_cast<float>(target.height)};
  std::memcpy(bytes, res, 8);
  std::memcpy(bytes + 8, &frame, 4);
  std::memcpy(bytes + 12, &frames_per_sweep_, 4);
  glNamedBufferSubData(params_.id(), 0, sizeof(bytes), bytes);
  glDisable(GL_BLEND);
  target.bind();
  // Every pixel is written, so the clear to opaque black never shows.
  glUseProgram(program_.id());
  glBindVertexArray(vao_.id());
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, params_.id());
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace qv::engine::gpu
