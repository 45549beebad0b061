#pragma once
// A draw the CPU compositor's benches share: a picture into the part `dst` of the target.

#include <array>
#include <memory>

#include "gpu/cpu/cpu_compose.hpp"
#include "gpu/gl/compositor.hpp"

namespace qv::bench {

inline engine::gpu::ComposeDraw draw_of(const std::shared_ptr<const engine::gpu::CpuTexels>& t,
                                        std::array<float, 4> dst, bool opaque) {
  engine::gpu::ComposeDraw d;
  engine::gpu::BindGroup g;
  g.opaque = opaque;
  g.texels = t;
  d.source = engine::gpu::draw_source::Texture{g};
  d.dst = dst;
  return d;
}

}  // namespace qv::bench
