#pragma once
// The program's engine GPU context (qv::test_support::shared_gpu), current on the test thread.
// Tests that need it derive from GpuTest; they leave only when no EGL device at all can be opened
// (a skip, or a failure where CI requires the GPU). A derived SetUp goes on only when
// !IsSkipped() && !HasFatalFailure().

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qv/engine/gpu/device.hpp"
#include "qv/engine/gpu/target.hpp"
#include "qv/test_support/gpu.hpp"
#include "qv/test_support/require.hpp"

namespace qv::engine::gpu::testing {

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& c = test_support::shared_gpu(); !c)
      QV_MISSING(Gpu) << "no EGL device with OpenGL 4.5 can be opened here: " << c.error();
  }
  void TearDown() override {
    if (const auto& c = test_support::shared_gpu()) c->collect();
  }
  const GpuContext& context() const { return *test_support::shared_gpu(); }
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
