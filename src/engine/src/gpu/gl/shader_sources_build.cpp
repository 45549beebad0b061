/*
 * Builds a labelled GL program from an embedded shader text. The text is looked up by path,
 * compiled once per stage behind a generated head that defines the stage's macro, and linked; the
 * first failure ends the build and comes back as an error string with the driver's log.
 */
#include <epoxy/gl.h>
#include <fmt/format.h>

#include "gpu/gl/gl.hpp"
#include "gpu/gl/shader_sources.hpp"

namespace qv::engine::gpu {

namespace {

// The head comes before the shader's text, and its `#line` restarts the numbering so that
// positions in the driver's log match the shader's file. Non-empty `defines` must end in a
// newline, or that directive would run on from their last line.
std::expected<Shader, std::string> compile(GLenum stage, std::string_view define,
                                           std::string_view defines, std::string_view path,
                                           std::string_view text) {
  // Source string 0 is the shader's file; 1 is a file it includes (EmbedShaders.cmake).
  std::string head = fmt::format("#version 450 core\n#define {} 1\n{}#line 1 0\n", define, defines);
  const char* parts[] = {head.c_str(), text.data()};
  // Explicit lengths, as the embedded text is a string_view and need not end in a null character.
  const GLint lengths[] = {static_cast<GLint>(head.size()), static_cast<GLint>(text.size())};
  Shader s(glCreateShader(stage));
  glShaderSource(s.id(), 2, parts, lengths);
  glCompileShader(s.id());
  GLint ok = GL_FALSE;
  glGetShaderiv(s.id(), GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint len = 0;
    glGetShaderiv(s.id(), GL_INFO_LOG_LENGTH, &len);
    // The reported length includes the terminator and is 0 when there is no log; at least one null
    // byte keeps `c_str()` an empty string then.
    std::string log(static_cast<std::size_t>(std::max(len, 1)), '\0');
    glGetShaderInfoLog(s.id(), len, nullptr, log.data());
    return std::unexpected(fmt::format("{} ({}) does not compile: {}", path, define, log.c_str()));
  }
  return s;
}

}  // namespace

std::expected<Program, std::string> build_program(std::string_view path, Stages stages,
                                                  std::string_view defines) {
  std::string_view text;
  for (const auto& s : shader_sources())
    if (s.path == path) text = s.text;
  // An unknown path and an entry with empty text both end here.
  if (text.empty()) return std::unexpected(fmt::format("{} is not built into the program", path));

  std::vector<Shader> shaders;
  auto add = [&](GLenum stage, std::string_view define) -> std::expected<void, std::string> {
    auto s = compile(stage, define, defines, path, text);
    if (!s) return std::unexpected(s.error());
    shaders.push_back(std::move(*s));
    return {};
  };
  std::expected<void, std::string> r;
  if (stages == Stages::Compute) {
    r = add(GL_COMPUTE_SHADER, "QV_COMPUTE");
  } else {
    r = add(GL_VERTEX_SHADER, "QV_VERTEX");
    if (r) r = add(GL_FRAGMENT_SHADER, "QV_FRAGMENT");
  }
  if (!r) return std::unexpected(r.error());

  Program p(glCreateProgram());
  for (auto& s : shaders) glAttachShader(p.id(), s.id());
  glLinkProgram(p.id());
  // The linked program no longer needs the shader objects, and a shader still attached would not
  // be freed when deleted.
  for (auto& s : shaders) glDetachShader(p.id(), s.id());
  GLint ok = GL_FALSE;
  glGetProgramiv(p.id(), GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint len = 0;
    glGetProgramiv(p.id(), GL_INFO_LOG_LENGTH, &len);
    std::string log(static_cast<std::size_t>(std::max(len, 1)), '\0');
    glGetProgramInfoLog(p.id(), len, nullptr, log.data());
    return std::unexpected(fmt::format("{} does not link: {}", path, log.c_str()));
  }
  set_label(GL_PROGRAM, p.id(), path);
  return p;
}

}  // namespace qv::engine::gpu
