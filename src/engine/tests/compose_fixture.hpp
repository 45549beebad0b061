#pragma once
// Shared by the compose tests: a compositor at a small house size on the test context, pictures
// made from solid colours, and pixel reads.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "compose/layers.hpp"
#include "gpu/gl/compositor.hpp"
#include "support/gpu_fixture.hpp"

namespace qv::engine::compose::testing {

using Px = std::array<float, 4>;

class ComposeTest : public gpu::testing::GpuTest {
 protected:
  static constexpr std::uint32_t kW = 64, kH = 36;

  void SetUp() override {
    GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto c = gpu::Compositor::create(kW, kH);
    ASSERT_TRUE(c) << c.error();
    compositor.emplace(std::move(*c));
    compositor->begin_frame();
  }

  gpu::RenderTarget target(std::uint32_t w = kW, std::uint32_t h = kH) {
    return gpu::RenderTarget::create(gpu::TargetFormat::Rgba16Float, w, h, "test:target");
  }
  // A solid picture kept alive by the fixture, as the tick's map would hold it.
  Picture solid(std::uint32_t w, std::uint32_t h, float r, float g, float b, float a = 1.0f) {
    keep_.push_back(gpu::testing::solid_picture(w, h, r, g, b, a));
    return Picture{gpu::BindGroup::of(keep_.back().texture, a >= 1.0f), w, h};
  }
  Picture picture_of(const gpu::RenderTarget& t) {
    return Picture{gpu::BindGroup::of(t.texture), t.width, t.height};
  }

  // Pixel (x, y) from the top left.
  static Px at(const std::vector<float>& px, std::uint32_t width, std::uint32_t x,
               std::uint32_t y) {
    const float* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  Px read_at(const gpu::RenderTarget& t, std::uint32_t x, std::uint32_t y) {
    return at(gpu::testing::read_rgba(t), t.width, x, y);
  }

  std::optional<gpu::Compositor> compositor;

 private:
  std::vector<gpu::RenderTarget> keep_;
};

// Half-float pictures hold about three decimal digits.
inline constexpr float kTol = 2e-3f;

inline ::testing::AssertionResult near(const Px& got, const Px& want, float tol = kTol) {
  for (int i = 0; i < 4; ++i)
    if (!(std::fabs(got[i] - want[i]) <= tol))
      return ::testing::AssertionFailure()
             << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
             << ") want (" << want[0] << ", " << want[1] << ", " << want[2] << ", " << want[3]
             << ") within " << tol;
  return ::testing::AssertionSuccess();
}

}  // namespace qv::engine::compose::testing
