#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "gpu/shader_sources.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/platform/log.hpp"
#include "support/gpu_fixture.hpp"

namespace qv::engine::gpu {
namespace {

using testing::GpuTest;

TEST_F(GpuTest, AdapterListShowsTheSoftwareRendererAsSlow) {
  auto adapters = list_adapters();
  ASSERT_FALSE(adapters.empty());
  for (std::size_t i = 0; i < adapters.size(); ++i)
    for (std::size_t j = i + 1; j < adapters.size(); ++j)
      EXPECT_NE(adapters[i].name, adapters[j].name) << "one entry per name";
  for (const auto& a : adapters) {
    EXPECT_FALSE(a.name.empty());
    EXPECT_EQ(a.driver, std::string(a.driver.c_str()));  // no trailing NULs
    EXPECT_NE(a.driver.back(), ' ');
    if (a.name.find("llvmpipe") != std::string::npos) {
      EXPECT_EQ(a.kind, "software, slow");
    }
  }
  EXPECT_EQ(context().adapter_name(), context().adapter().name + " (Gl)");
}

TEST_F(GpuTest, ChoosingAnAdapterByExactNameOnly) {
  std::string real = context().adapter().name;
  {
    qv::log::Capture capture;
    auto c = pick_adapter(real);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->adapter().name, real);
    EXPECT_FALSE(capture.contains("the chosen GPU isn't here"));
    EXPECT_TRUE(capture.contains("GPU adapter"));
  }
  {
    // Another letter case is another name: the warning, then the default.
    std::string upper = real;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    qv::log::Capture capture;
    auto c = pick_adapter(upper == real ? "no such GPU" : upper);
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE(capture.contains(
        "the chosen GPU isn't here (or can't show the window): using the default gpu="));
  }
  // The picks above made and released contexts; ours is still the current one.
  EXPECT_TRUE(context().is_current());
}

TEST_F(GpuTest, AdapterVariableOverridesTheSettingsWithoutWarning) {
  std::string real = context().adapter().name;
  std::string part = real.substr(0, 4);
  for (auto& ch : part) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ::setenv(std::string(kAdapterEnv).c_str(), part.c_str(), 1);
  {
    qv::log::Capture capture;
    auto c = pick_adapter("no such GPU");
    EXPECT_TRUE(c);
    EXPECT_FALSE(capture.contains("the chosen GPU isn't here"));
  }
  ::setenv(std::string(kAdapterEnv).c_str(), "no adapter has this in its name", 1);
  auto none = pick_adapter(std::nullopt);
  ::unsetenv(std::string(kAdapterEnv).c_str());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no suitable GPU adapter found");
  EXPECT_TRUE(context().is_current());
}

TEST_F(GpuTest, GlErrorsAreLoggedAndTheEngineCarriesOn) {
  qv::log::Capture capture;
  glBindTexture(0x1234, 0);  // not a texture target
  EXPECT_TRUE(capture.contains("GPU error (carrying on): "));
  EXPECT_FALSE(context().check_device_lost());
}

TEST_F(GpuTest, ContextIsCurrentOnOneThreadAtATime) {
  std::string error;
  std::thread other([&] {
    auto r = context().make_current();
    if (!r) error = r.error();
  });
  other.join();
  EXPECT_FALSE(error.empty()) << "the context must not become current on a second thread";
  EXPECT_TRUE(context().is_current());
}

TEST_F(GpuTest, ObjectsReleasedOffTheRenderThreadAreDestroyedOnIt) {
  bool ran = false;
  std::thread other(
      [&] { destroy_on_render_thread(context(), [&] { ran = context().is_current(); }); });
  other.join();
  EXPECT_FALSE(ran);
  context().collect();
  EXPECT_TRUE(ran);
}

TEST_F(GpuTest, EveryShaderCompilesAndLinks) {
  ASSERT_FALSE(shader_sources().empty());
  for (const auto& s : shader_sources()) {
    auto p = build_program(s.path, Stages::VertexFragment);
    EXPECT_TRUE(p) << (p ? "" : p.error());
  }
}

TEST(GpuDeviceLog, DeviceLossIsLoggedWithReasonAndMessage) {
  qv::log::Capture capture;
  on_device_lost(ResetReason::Guilty, "the GL driver reset the context");
  EXPECT_TRUE(capture.contains(
      "GPU device lost reason=GuiltyContextReset message=\"the GL driver reset the context\""));
}

}  // namespace
}  // namespace qv::engine::gpu
