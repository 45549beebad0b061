/*
 * Exercises adapter choice, context rules and shader building against a real GL context that the
 * GpuTest fixture supplies. Adapter picks are judged by the context they return and by the text
 * that log::Capture collects, so a capture has to be alive before the call it observes. The
 * threading tests set context().is_current() on the test's thread against the same calls made from
 * a second thread, which is joined before its results are read. One case draws a quad to pin which
 * texture row is the top, and the last one checks only log text, with no fixture.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "gpu/gl/shader_sources.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/engine/gpu/target.hpp"
#include "qv/platform/log.hpp"
#include "support/gpu_fixture.hpp"

namespace qv::engine::gpu {
namespace {

using testing::GpuTest;

TEST_F(GpuTest, AdapterListShowsTheSoftwareRendererAsSlow) {
  auto adapters = list_adapters();
  ASSERT_FALSE(adapters.empty());
  // Compares each pair once, because j starts after i; a name listed twice fails whatever its
  // position.
  for (std::size_t i = 0; i < adapters.size(); ++i)
    for (std::size_t j = i + 1; j < adapters.size(); ++j)
      EXPECT_NE(adapters[i].name, adapters[j].name) << "one entry per name";
  for (const auto& a : adapters) {
    EXPECT_FALSE(a.name.empty());
    // c_str() is cut at the first NUL, so a driver text with a NUL inside or at its end comes out
    // shorter and differs.
    EXPECT_EQ(a.driver, std::string(a.driver.c_str()));  // no trailing NULs
    EXPECT_NE(a.driver.back(), ' ');
    // The kind is checked only where this renderer is listed, so a machine without llvmpipe still
    // passes.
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
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char for names with non-ASCII bytes.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    qv::log::Capture capture;
    // A name without lower-case letters is unchanged by the loop and would match exactly, so a
    // made-up name takes its place.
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
  // Four letters in upper case, such as "LLVM" for "llvmpipe", must still select the adapter: the
  // variable matches part of a name and ignores case, unlike the exact match of the settings name.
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
  // With no settings name given, a variable that matches nothing is an error; there is no fall
  // back to the default adapter.
  auto none = pick_adapter(std::nullopt);
  ::unsetenv(std::string(kAdapterEnv).c_str());
  // The variable is unset before this check because a failed ASSERT leaves the test at once and
  // would leave it set for later tests.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no suitable GPU adapter found");
  EXPECT_TRUE(context().is_current());
}

TEST_F(GpuTest, GlErrorsAreLoggedAndTheEngineCarriesOn) {
  qv::log::Capture capture;
  // The bad enum raises GL_INVALID_ENUM, and its message must be in the log by the time the next
  // line looks.
  glBindTexture(0x1234, 0);  // not a texture target
  EXPECT_TRUE(capture.contains("GPU error (carrying on): "));
  EXPECT_FALSE(context().check_device_lost());
}

TEST_F(GpuTest, ContextIsCurrentOnOneThreadAtATime) {
  std::string error;
  // The thread writes error by reference; the join below makes reading it afterwards free of a
  // race.
  std::thread other([&] {
    auto r = context().make_current();
    if (!r) error = r.error();
  });
  other.join();
  EXPECT_FALSE(error.empty()) << "the context must not become current on a second thread";
  EXPECT_TRUE(context().is_current());
}

TEST_F(GpuTest, ObjectsReleasedOffTheRenderThreadAreDestroyedOnIt) {
  // Records whether the context was current when the closure ran. Had it run on the other thread,
  // it would have stored false and the check after collect() would fail.
  bool ran = false;
  std::thread other(
      [&] { destroy_on_render_thread(context(), [&] { ran = context().is_current(); }); });
  other.join();
  EXPECT_FALSE(ran);
  context().collect();
  EXPECT_TRUE(ran);
}

TEST_F(GpuTest, EveryShaderCompilesAndLinks) {
  // An empty list would let the loop pass without building anything.
  ASSERT_FALSE(shader_sources().empty());
  for (const auto& s : shader_sources()) {
    auto p = build_program(s.path, Stages::VertexFragment);
    EXPECT_TRUE(p) << (p ? "" : p.error());
  }
}

// Quads are placed in clip space with y up, as in the compositor's design: +1 is the top row,
// which is row 0 of the texture and the first row a readback returns.
TEST_F(GpuTest, ClipSpaceTopIsTheFirstRow) {
  // GLSL wants #version ahead of other code, so the loop below puts it and the stage's define in
  // front of this text. Vertices 0 to 3 give the corners (0,0), (1,0), (0,1) and (1,1), with x
  // then widened to run from -1 to 1.
  static const char* kShader = R"(
#ifdef QV_VERTEX
void main() {
  // A quad over the upper half of clip space: y from 0 to 1.
  vec2 corner = vec2(gl_VertexID & 1, (gl_VertexID >> 1) & 1);
  gl_Position = vec4(corner.x * 2.0 - 1.0, corner.y, 0.0, 1.0);
}
#endif
#ifdef QV_FRAGMENT
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0); }
#endif
)";
  Program p(glCreateProgram());
  for (auto [stage, define] : {std::pair{GL_VERTEX_SHADER, "#define QV_VERTEX 1\n"},
                               std::pair{GL_FRAGMENT_SHADER, "#define QV_FRAGMENT 1\n"}}) {
    // The shader object goes at the end of each pass; GL keeps an attached shader until its
    // program releases it.
    Shader s(glCreateShader(stage));
    const char* parts[] = {"#version 450 core\n", define, kShader};
    glShaderSource(s.id(), 3, parts, nullptr);
    glCompileShader(s.id());
    glAttachShader(p.id(), s.id());
  }
  glLinkProgram(p.id());
  auto target = RenderTarget::create(TargetFormat::Rgba16Float, 4, 4, "test:orientation");
  target.bind();
  GLuint vao = 0;
  // The core profile refuses to draw without a bound vertex array, even though the shader reads no
  // attributes.
  glCreateVertexArrays(1, &vao);
  VertexArray keep(vao);
  glBindVertexArray(vao);
  glUseProgram(p.id());
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  auto px = testing::read_rgba(target);
  // The index picks red in column 1 of row y, for example px[36] in row 2. The quad fills half of
  // the four rows, so rows 0 and 1 read 1 and the others 0.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(px[(y * 4 + 1) * 4], y < 2 ? 1.0f : 0.0f) << "row " << y;
}

TEST(GpuDeviceLog, DeviceLossIsLoggedWithReasonAndMessage) {
  qv::log::Capture capture;
  on_device_lost(ResetReason::Guilty, "the GL driver reset the context");
  EXPECT_TRUE(capture.contains(
      "GPU device lost reason=GuiltyContextReset message=\"the GL driver reset the context\""));
}

}  // namespace
}  // namespace qv::engine::gpu
