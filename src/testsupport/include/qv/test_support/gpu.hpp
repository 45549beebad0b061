#pragma once
// The engine's GPU for tests and benchmarks: one context per program, made current on the thread
// that first asks for it. Tests that start an engine open a context of their own instead (the
// engine makes it current on its render thread), and leave through QV_MISSING(Gpu) when none
// opens. Header only: included by programs that link qv::engine.

#include <cstdio>
#include <expected>
#include <optional>
#include <string>

#include "qv/engine/gpu/device.hpp"

namespace qv::test_support {

// The program's shared context, current on the first caller's thread; why none opened otherwise.
inline const std::expected<engine::gpu::GpuContext, std::string>& shared_gpu() {
  static const auto context = []() -> std::expected<engine::gpu::GpuContext, std::string> {
    auto c = engine::gpu::pick_adapter(std::nullopt);
    if (!c) return c;
    if (auto current = c->make_current(); !current) return std::unexpected(current.error());
    return c;
  }();
  return context;
}

// shared_gpu(), its adapter named once on stderr: benchmarks head their report with it.
inline const std::expected<engine::gpu::GpuContext, std::string>& named_gpu() {
  static const bool named = [] {
    if (const auto& c = shared_gpu())
      std::fprintf(stderr, "adapter: %s\n", c->adapter_name().c_str());
    return true;
  }();
  (void)named;
  return shared_gpu();
}

}  // namespace qv::test_support
