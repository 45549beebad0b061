// Each input's converted picture is published in its InputShared with its generation, once per
// tick that converted a frame: the texture shows the source's frame, and a held picture is never
// drawn into again nor freed while it is held. Composites and sub-mixes publish the picture drawn
// each tick the same way, and so do keyed inputs and inputs with layers.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "engine_shared.hpp"
#include "qv/test_support/require.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeSource;

// An opaque RGBA frame of one colour (4 x 2 unless told), due now.
void push_colour(common::FrameQueue& q, std::array<std::uint8_t, 3> rgb, int width = 4,
                 int height = 2) {
  common::SourceFrame f;
  f.width = width;
  f.height = height;
  f.strides = {static_cast<std::uint32_t>(width) * 4, 0, 0};
  std::vector<std::uint8_t> px;
  for (int i = 0; i < width * height; ++i) px.insert(px.end(), {rgb[0], rgb[1], rgb[2], 255});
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

// Two fake inputs added to the engine, the first to be shown red and the second blue.
struct RedAndBlue {
  FakeSource* a = nullptr;
  FakeSource* b = nullptr;
  std::uint64_t a_id = 0;
  std::uint64_t b_id = 0;

  explicit RedAndBlue(const Engine& e) {
    auto a_src = std::make_unique<FakeSource>();
    auto b_src = std::make_unique<FakeSource>();
    a = a_src.get();
    b = b_src.get();
    a_id = *e.lineup().add_input(std::move(a_src));
    b_id = *e.lineup().add_input(std::move(b_src));
  }
  void push() const {
    push_colour(*a->frames, {255, 0, 0});
    push_colour(*b->frames, {0, 0, 255});
  }
};

TEST(EnginePictures, AnInputsPublishedPictureIsItsSourcesFrameWithItsGeneration) {
  auto opt = testing::start_gpu_engine();
  if (!opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& e = opt->engine;
  const RedAndBlue sources(e);
  auto* a = sources.a;
  const auto in_a = e.lineup().inputs()[0];
  const auto in_b = e.lineup().inputs()[1];
  EXPECT_FALSE(in_a->picture()) << "none before the first frame";

  sources.push();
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

// The texel at the picture's centre is this linear colour, opaque.
bool opaque_at(const std::vector<float>& px, const InputPicture& p, std::uint32_t x,
               std::uint32_t y, std::array<float, 3> rgb) {
  const std::size_t at = (std::size_t{y} * p.width + x) * 4;
  for (int c = 0; c < 3; ++c)
    if (std::fabs(px[at + c] - rgb[c]) > 1e-3f) return false;
  return std::fabs(px[at + 3] - 1.0f) <= 1e-3f;
}

bool centre_is(const Engine& e, const InputPicture& p, std::array<float, 3> rgb) {
  return opaque_at(read_picture(e, p), p, p.width / 2, p.height / 2, rgb);
}

TEST(EnginePictures, CompositesAndSubMixesPublishEachDrawnPictureWithItsGeneration) {
  auto opt = testing::start_gpu_engine();
  if (!opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& e = opt->engine;
  const RedAndBlue sources(e);
  const auto a_id = sources.a_id;
  const auto comp_id = e.settings().add_composite("Comp", std::pair{32u, 16u});
  common::CompositeLayer layer;
  layer.source = common::bus_source::Input{a_id};
  e.settings().set_layers(comp_id, {layer});
  const auto mix_id = e.settings().add_sub_mix_default("Mix", "mix");
  e.settings().sub_mix_command(mix_id,
                               common::command::Program{common::bus_source::Input{sources.b_id}});
  InputPtr comp, mix;
  for (const auto& in : e.lineup().inputs()) {
    if (in->id() == comp_id) comp = in;
    if (in->id() == mix_id) mix = in;
  }
  ASSERT_TRUE(comp && mix);
  sources.push();

  // Drawn every tick: the generation counts the pictures drawn.
  auto pc = wait_generation(*comp, 3);
  auto pm = wait_generation(*mix, 3);
  ASSERT_TRUE(pc && pm);
  EXPECT_EQ(pc->width, 32u);
  EXPECT_EQ(pc->height, 16u);
  EXPECT_EQ(pm->width, 64u) << "a sub-mix without a canvas size has the house size";
  EXPECT_TRUE(testing::eventually([&] {
    pc = comp->picture();
    pm = mix->picture();
    return centre_is(e, *pc, {1, 0, 0}) && centre_is(e, *pm, {0, 0, 1});
  })) << "the composite shows its layer and the sub-mix its programme";
  const auto g = comp->picture()->generation;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.shared()->run_on_render_thread([] {}));
  EXPECT_GT(comp->picture()->generation, g);

  // A held picture is never drawn into: the composite draws its new layer picture elsewhere.
  const auto held = comp->picture();
  push_colour(*sources.a->frames, {0, 255, 0});
  std::optional<InputPicture> now;
  ASSERT_TRUE(testing::eventually([&] {
    now = comp->picture();
    return now->generation >= held->generation + 4 && centre_is(e, *now, {0, 1, 0});
  }));
  EXPECT_NE(now->texture, held->texture);
  EXPECT_TRUE(centre_is(e, *held, {1, 0, 0})) << "the held picture is intact";

  // Removed, the composite has no picture.
  e.lineup().remove_inputs(comp_id);
  EXPECT_TRUE(testing::eventually([&] { return !comp->picture(); }));
}

// The texel at the picture's centre is fully transparent.
bool centre_clear(const Engine& e, const InputPicture& p) {
  const auto px = read_picture(e, p);
  const std::size_t at = (std::size_t{p.height / 2} * p.width + p.width / 2) * 4;
  return std::fabs(px[at + 3]) <= 1e-3f;
}

TEST(EnginePictures, KeyedAndLayeredInputsPublishTheirFinishedPictures) {
  auto opt = testing::start_gpu_engine();
  if (!opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& e = opt->engine;
  const RedAndBlue sources(e);
  const auto in_a = e.lineup().inputs()[0];
  sources.push();
  const auto converted = wait_generation(*in_a, 1);
  ASSERT_TRUE(converted);

  // Keyed on its own red: the keyed picture, at the input's size, each tick one more.
  common::ChromaKey red_key;
  red_key.color = {1.0f, 0.0f, 0.0f};
  red_key.similarity = 0.4f;
  red_key.smoothness = 0.1f;
  e.settings().set_key(sources.a_id, red_key);
  std::optional<InputPicture> keyed;
  ASSERT_TRUE(testing::eventually([&] {
    keyed = in_a->picture();
    return keyed && keyed->texture != converted->texture && centre_clear(e, *keyed);
  })) << "the keyed picture is published";
  EXPECT_EQ(keyed->width, 4u);
  EXPECT_EQ(keyed->height, 2u);
  EXPECT_GT(keyed->generation, converted->generation);
  const auto held = in_a->picture();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.shared()->run_on_render_thread([] {}));
  const auto later = in_a->picture();
  EXPECT_GT(later->generation, held->generation);
  EXPECT_NE(later->texture, held->texture) << "a held keyed picture is not drawn into again";
  EXPECT_TRUE(centre_clear(e, *held));

  // Layers of the other input: the layered picture, at the house size.
  common::CompositeLayer layer;
  layer.source = common::bus_source::Input{sources.b_id};
  e.settings().set_input_layers(sources.a_id, {layer});
  std::optional<InputPicture> layered;
  ASSERT_TRUE(testing::eventually([&] {
    layered = in_a->picture();
    return layered && layered->width == 64u && centre_is(e, *layered, {0, 0, 1});
  })) << "the layered picture is published";

  // Neither key nor layers: the converted picture again, with a generation of its own.
  const auto last = in_a->picture()->generation;
  e.settings().set_input_layers(sources.a_id, {});
  e.settings().set_key(sources.a_id, std::nullopt);
  std::optional<InputPicture> plain;
  ASSERT_TRUE(testing::eventually([&] {
    plain = in_a->picture();
    return plain && plain->width == 4u && centre_is(e, *plain, {1, 0, 0});
  }));
  EXPECT_GT(plain->generation, last);
  const auto settled = plain->generation;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.shared()->run_on_render_thread([] {}));
  EXPECT_EQ(in_a->picture()->generation, settled) << "no new frame, nothing new";
}

// An input under a layer of another over its right half: the published picture shows both,
// whether the CPU drew it into memory (where it converts) or the GPU drew it; a held one is never
// drawn into again.
TEST(EnginePictures, AnInputsLayersArePublishedWhicheverCompositorDrawsThem) {
  auto opt = testing::start_gpu_engine();
  if (!opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& e = opt->engine;
  const RedAndBlue sources(e);
  const auto in_a = e.lineup().inputs()[0];
  common::CompositeLayer own, right;
  own.source = common::bus_source::Input{sources.a_id};
  right.source = common::bus_source::Input{sources.b_id};
  right.transform = {0.75f, 0.5f, 0.5f, {0.0f, 0.0f, 0.0f, 0.0f}};
  e.settings().set_input_layers(sources.a_id, {own, right});
  push_colour(*sources.a->frames, {255, 0, 0}, 64, 36);
  push_colour(*sources.b->frames, {0, 0, 255}, 64, 36);
  const auto shows_both = [&](const InputPicture& p) {
    const auto px = read_picture(e, p);
    return opaque_at(px, p, 16, 18, {1, 0, 0}) && opaque_at(px, p, 48, 18, {0, 0, 1});
  };
  std::optional<InputPicture> held;
  ASSERT_TRUE(testing::eventually([&] {
    held = in_a->picture();
    return held && held->width == 64u && held->height == 36u && shows_both(*held);
  })) << "the layered picture is published";

  std::optional<InputPicture> later;
  ASSERT_TRUE(testing::eventually([&] {
    later = in_a->picture();
    return later && later->generation > held->generation;
  }));
  EXPECT_NE(later->texture, held->texture) << "a held layered picture is not drawn into again";
  EXPECT_TRUE(shows_both(*later));
  EXPECT_TRUE(shows_both(*held));

  const char* path = std::getenv("QV_INPUT_CONVERSION");
  if (path != nullptr && std::string_view(path) == "cpu") {
    EXPECT_TRUE(testing::eventually([&] { return e.stats().built_on_cpu > 0; }))
        << "where the CPU converts, it draws the layers";
  } else {
    EXPECT_EQ(e.stats().built_on_cpu, 0u);
  }
}

}  // namespace
}  // namespace qv::engine
