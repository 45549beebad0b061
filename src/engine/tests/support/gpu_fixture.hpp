#pragma once
// One engine GPU context per test program, current on the test thread. Tests that need it derive
// from GpuTest; they skip only when no EGL device at all can be opened.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qv/engine/gpu/device.hpp"
#include "qv/engine/gpu/target.hpp"

namespace qv::engine::gpu::testing {

// The process's context, made current on the calling thread; absent when no device opens.
const std::optional<GpuContext>& shared_context();

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared_context()) GTEST_SKIP() << "no EGL device with OpenGL 4.5 can be opened here";
  }
  void TearDown() override {
    if (shared_context()) shared_context()->collect();
  }
  const GpuContext& context() const { return *shared_context(); }
};

// RGBA floats of a target, row 0 at the top: a blocking read for checks, never the engine's way.
std::vector<float> read_rgba(const RenderTarget& target);

}  // namespace qv::engine::gpu::testing

namespace qv::engine::gpu::testing {

// An RGBA16F target holding the given linear RGBA floats (row 0 at the top).
RenderTarget linear_picture(std::uint32_t width, std::uint32_t height,
                            const std::vector<float>& rgba);
RenderTarget solid_picture(std::uint32_t width, std::uint32_t height, float r, float g, float b,
                           float a = 1.0f);

}  // namespace qv::engine::gpu::testing
