# Writes OUT: a table of every shader file in SHADERS ("|"-separated) as ("shaders/<file>", text).
# A line `#include "<name>.glsl"` in a shader is replaced by INCLUDE_DIR/<name>.glsl (GLSL has no
# include of its own). The included text is numbered as source string 1 from line 1, and a #line
# after it gives the shader's own lines (source string 0) their numbers back, so a compile error
# points at the right file and line.
string(REPLACE "|" ";" SHADERS "${SHADERS}")
set(body "// Generated from src/engine/shaders at build time. Do not edit.\n")
string(APPEND body "#include \"gpu/gl/shader_sources.hpp\"\n\nnamespace qv::engine::gpu {\n\n")
string(APPEND body "const std::vector<ShaderSource>& shader_sources() {\n")
string(APPEND body "  static const std::vector<ShaderSource> table = {\n")
foreach(path ${SHADERS})
  get_filename_component(name ${path} NAME)
  file(READ ${path} source)
  set(text "${source}")
  string(REGEX MATCHALL "#include \"[a-z0-9_]+\\.glsl\"" includes "${source}")
  foreach(directive ${includes})
    string(REGEX REPLACE "#include \"([a-z0-9_]+\\.glsl)\"" "\\1" file "${directive}")
    if(NOT EXISTS ${INCLUDE_DIR}/${file})
      message(FATAL_ERROR "${name}: no ${INCLUDE_DIR}/${file}")
    endif()
    file(READ ${INCLUDE_DIR}/${file} included)
    # Lines are counted in the file as written, not after earlier includes.
    string(FIND "${source}" "${directive}" at)
    string(SUBSTRING "${source}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks line)  # the directive stands on line `line` + 1
    math(EXPR next "${line} + 2")
    string(REPLACE "${directive}" "#line 1 1\n${included}#line ${next} 0" text "${text}")
  endforeach()
  string(APPEND body "      {\"shaders/${name}\", R\"qvglsl(${text})qvglsl\"},\n")
endforeach()
string(APPEND body "  };\n  return table;\n}\n\n}  // namespace qv::engine::gpu\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
