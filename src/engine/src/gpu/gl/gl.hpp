#pragma once
// Render-thread GL helpers shared by the GPU layer's sources and its tests.

#include <epoxy/gl.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "gpu/labels.hpp"
#include "qv/engine/gpu/objects.hpp"

namespace qv::engine::gpu {

Texture make_texture_2d(GLenum internal_format, std::uint32_t width, std::uint32_t height,
                        std::string_view label);
Framebuffer make_framebuffer(const Texture& colour, std::string_view label);
Buffer make_buffer(std::size_t size, GLbitfield storage_flags, std::string_view label);
// A sampler that clamps to the edge and magnifies linearly, minifying with `min_filter` over
// levels 0 to 32.
Sampler make_sampler(GLenum min_filter, std::string_view label);

void set_label(GLenum identifier, unsigned name, std::string_view label);

// A copy of a texture's texels read back in `layout` (an sRGB8 texture as its stored bytes).
// Render thread, or a context that shares the texture.
std::shared_ptr<const CpuTexels> read_texels(unsigned texture, std::uint32_t width,
                                             std::uint32_t height, CpuTexels::Layout layout);

}  // namespace qv::engine::gpu
