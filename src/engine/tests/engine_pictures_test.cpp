// Each input's converted picture is published in its InputShared with its generation, once per
// tick that converted a frame: the texture shows the source's frame, and a held picture is never
// drawn into again nor freed while it is held.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "engine_shared.hpp"
#include "qv/test_support/require.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeSource;

// An opaque 4 x 2 RGBA frame of one colour, due now.
void push_colour(common::FrameQueue& q, std::array<std::uint8_t, 3> rgb) {
  common::SourceFrame f;
  f.width = 4;
  f.height = 2;
  f.strides = {16, 0, 0};
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 8; ++i) px.insert(px.end(), {rgb[0], rgb[1], rgb[2], 255});
  f.pixels = std::make_shared<const common::OwnedPlanes>(
      std::array<std::vector<std::uint8_t>, 3>{std::move(px), {}, {}});
  f.media_time = common::time::media_now();
  q.push(std::move(f));
}

// The picture's texels as linear RGBA floats, read on the render thread after its fence.
std::vector<float> read_picture(const Engine& e, const InputPicture& p) {
  std::vector<float> out(std::size_t{p.width} * p.height * 4, -1.0f);
  EXPECT_TRUE(e.shared()->run_on_render_thread([&] {
    ASSERT_TRUE(p.fence);
    EXPECT_TRUE(p.fence->wait(10s));
    glGetTextureImage(p.texture, 0, GL_RGBA, GL_FLOAT,
                      static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
  }));
  return out;
}

bool is_texture(const Engine& e, unsigned name) {
  bool yes = false;
  EXPECT_TRUE(e.shared()->run_on_render_thread([&] { yes = glIsTexture(name) == GL_TRUE; }));
  return yes;
}

// Every texel is the linear colour (an sRGB byte of 0 or 255 is 0 or 1 in linear light).
bool all_of_colour(const std::vector<float>& px, std::array<float, 3> rgb) {
  if (px.empty()) return false;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(px[i + c] - rgb[c]) > 1e-3f || std::fabs(px[i + 3] - 1.0f) > 1e-3f)
        return false;
  return true;
}

std::optional<InputPicture> wait_generation(const InputShared& in, std::uint64_t g) {
  std::optional<InputPicture> p;
  testing::eventually([&] {
    p = in.picture();
    return p && p->generation >= g;
  });
  return p;
}

TEST(EnginePictures, AnInputsPublishedPictureIsItsSourcesFrameWithItsGeneration) {
  auto opt = testing::start_gpu_engine();
  if (!opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& e = opt->engine;
  auto a_src = std::make_unique<FakeSource>();
  auto* a = a_src.get();
  auto b_src = std::make_unique<FakeSource>();
  auto* b = b_src.get();
  ASSERT_TRUE(e.lineup().add_input(std::move(a_src)));
  ASSERT_TRUE(e.lineup().add_input(std::move(b_src)));
  const auto in_a = e.lineup().inputs()[0];
  const auto in_b = e.lineup().inputs()[1];
  EXPECT_FALSE(in_a->picture()) << "none before the first frame";

  push_colour(*a->frames, {255, 0, 0});
  push_colour(*b->frames, {0, 0, 255});
  auto pa = wait_generation(*in_a, 1);
  auto pb = wait_generation(*in_b, 1);
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(pa->generation, 1u);
  EXPECT_EQ(pa->width, 4u);
  EXPECT_EQ(pa->height, 2u);
  EXPECT_NE(pa->texture, pb->texture);
  EXPECT_TRUE(all_of_colour(read_picture(e, *pa), {1, 0, 0}));
  EXPECT_TRUE(all_of_colour(read_picture(e, *pb), {0, 0, 1}));
  EXPECT_EQ(in_a->info().picture->generation, 1u) << "info carries the same picture";

  // Ticks without a new frame publish nothing new.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.shared()->run_on_render_thread([] {}));
  EXPECT_EQ(in_a->picture()->generation, 1u);

  push_colour(*a->frames, {0, 255, 0});
  auto pa2 = wait_generation(*in_a, 2);
  ASSERT_TRUE(pa2);
  EXPECT_EQ(pa2->generation, 2u);
  EXPECT_TRUE(all_of_colour(read_picture(e, *pa2), {0, 1, 0}));
  EXPECT_EQ(in_b->picture()->generation, 1u);
  EXPECT_TRUE(in_a->info().video->starts_with("4×2 RGBA"));
}

TEST(EnginePictures, AHeldPictureIsNeitherDrawnIntoNorFreedUntilItIsReleased) {
  auto opt = testing::start_gpu_engine();
  if (!opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& e = opt->engine;
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto id = *e.lineup().add_input(std::move(src));
  const auto in = e.lineup().inputs()[0];
  std::vector<unsigned> names;
  std::optional<InputPicture> held;
  const std::array<std::uint8_t, 3> red{255, 0, 0};
  for (std::uint64_t g = 1; g <= 5; ++g) {
    push_colour(*fake->frames, g == 1 ? red : std::array<std::uint8_t, 3>{0, 255, 0});
    auto p = wait_generation(*in, g);
    ASSERT_TRUE(p && p->generation == g) << g;
    names.push_back(p->texture);
    if (g == 1) held = p;
  }
  // Generation 4 came back to the held slot and went into a fresh texture; generation 5 took the
  // free slot of generation 2 again.
  EXPECT_NE(names[3], names[0]);
  EXPECT_EQ(names[4], names[1]);
  EXPECT_TRUE(all_of_colour(read_picture(e, *held), {1, 0, 0})) << "the held picture is intact";

  // Removed, the input has no picture; the held copy keeps its texture until it goes.
  e.lineup().remove_inputs(id);
  ASSERT_TRUE(testing::eventually([&] { return !in->picture(); }));
  EXPECT_TRUE(is_texture(e, held->texture));
  const auto name = held->texture;
  held.reset();
  // The release is handed to the render thread, which frees it later in the tick of this job.
  ASSERT_TRUE(e.shared()->run_on_render_thread([] {}));
  EXPECT_FALSE(is_texture(e, name)) << "released on the render thread";
}

}  // namespace
}  // namespace qv::engine
