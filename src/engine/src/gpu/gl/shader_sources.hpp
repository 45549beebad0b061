#pragma once
// The engine's GLSL shaders, embedded at build time from src/engine/shaders. Each file holds every
// stage of one shader; the loader compiles it once per stage with QV_VERTEX, QV_FRAGMENT or
// QV_COMPUTE defined.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv/engine/gpu/objects.hpp"

namespace qv::engine::gpu {

struct ShaderSource {
  std::string_view path;  // "shaders/convert.glsl"
  std::string_view text;
};

const std::vector<ShaderSource>& shader_sources();

enum class Stages { VertexFragment, Compute };

// Compiles and links the shader at `path`, labelled with its path. The error names the path and
// carries the driver's log.
// `defines` is GLSL text placed before the shader's own ("#define QV_FORMAT 1u\n").
std::expected<Program, std::string> build_program(std::string_view path, Stages stages,
                                                  std::string_view defines = {});

}  // namespace qv::engine::gpu
