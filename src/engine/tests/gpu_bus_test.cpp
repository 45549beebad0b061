/*
 * Exercises a ring of three textures that a render loop draws into and readers follow through a
 * published marker. A helper clears the tick's slot to a colour derived from the tick, then
 * publishes; current() afterwards gives a marker with the tick, slot index and fence. The tests
 * check the marker's sequence, the picture behind it, the order another thread sees, and when the
 * textures are deleted. Drawing must come before publishing, because the marker directs readers to
 * that slot.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "gpu/gl/readback.hpp"
#include "qv/engine/gpu/bus.hpp"
#include "support/gpu_fixture.hpp"

namespace qv::engine::gpu {
namespace {

using namespace std::chrono_literals;
using BusRing = testing::GpuTest;

// The render loop's side of one tick: draw the bus into its slot, then publish.
void draw_tick(BusTexture& bus, std::uint64_t tick) {
  const auto& slot = bus.slot(BusTexture::slot_for(tick));
  // The colour encodes the tick: 100 gives red 100/255 and blue 155/255. It repeats after 256
  // ticks.
  const float grey = static_cast<float>(tick % 256) / 255.0f;
  const float colour[4] = {grey, 0.0f, 1.0f - grey, 1.0f};
  glClearNamedFramebufferfv(slot.framebuffer.id(), GL_COLOR, 0, colour);
  bus.publish(tick);
}

TEST_F(BusRing, MarkerNamesSlotTickModThreeAndOnlyChangesWithANewPicture) {
  auto bus = BusTexture::create(context(), "program", 16, 8);
  EXPECT_EQ(bus.name(), "program");
  EXPECT_FALSE(bus.current()) << "nothing drawn yet";

  std::vector<unsigned> indexes;
  for (std::uint64_t t : {30, 31, 32, 33}) {
    draw_tick(bus, t);
    auto m = bus.current();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tick, t);
    indexes.push_back(m->index);
  }
  EXPECT_EQ(indexes, (std::vector<unsigned>{0, 1, 2, 0}));
  EXPECT_EQ(*bus.current(), *bus.current()) << "no tick between: the reader skips the redraw";

  auto skipping = BusTexture::create(context(), "preview", 16, 8);
  draw_tick(skipping, 30);
  EXPECT_EQ(skipping.current()->index, 0u);
  // The index follows the tick, not the number of publishes: 32 % 3 is 2, though slot 1 was never
  // drawn.
  draw_tick(skipping, 32);  // 31 skipped
  EXPECT_EQ(skipping.current()->index, 2u);
}

TEST_F(BusRing, ThePublishedSlotHoldsThePictureOfItsTickOnceItsFencePasses) {
  auto pipeline = PackPipeline::create();
  ASSERT_TRUE(pipeline);
  auto bus = BusTexture::create(context(), "multiview", 8, 4);
  auto readback = Readback::create(context(), 8, 4, CaptureFormat::Bgra);
  ASSERT_TRUE(readback);
  for (std::uint64_t t = 100; t < 106; ++t) {
    draw_tick(bus, t);
    auto m = bus.current();
    ASSERT_TRUE(m && m->fence);
    ASSERT_TRUE(m->fence->wait(10s));
    ASSERT_TRUE(readback->pack(*pipeline, bus.slot(m->index).texture, t, 0));
    auto frames = readback->wait(10s);
    ASSERT_EQ(frames.size(), 1u);
    auto d = frames[0].data();
    // Blue falls and red rises with the tick: the marker never names an older or newer slot.
    const double grey = (t % 256) / 255.0;
    // The clear colour is linear and the captured bytes are sRGB-encoded: at tick 100, red 100/255
    // is expected as about 168.
    auto encode = [](double c) {
      return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    };
    EXPECT_NEAR(d[2], 255 * encode(grey), 1.0) << t;
    EXPECT_NEAR(d[0], 255 * encode(1 - grey), 1.0) << t;
  }
}

TEST_F(BusRing, ReadersOnOtherThreadsSeeTicksOnlyGrow) {
  auto bus = BusTexture::create(context(), "program", 4, 4);
  std::atomic<bool> done{false};
  std::atomic<bool> ordered{true};
  std::thread reader([&] {
    std::uint64_t last = 0;
    while (!done.load()) {
      if (auto m = bus.current()) {
        // Equal ticks are allowed, as the reader may poll one marker repeatedly. The flag is only
        // ever cleared, so one violation sticks.
        if (m->tick < last || m->index != m->tick % 3) ordered = false;
        last = m->tick;
      }
    }
  });
  // Nothing before the join may return early: destroying a joinable thread terminates the program.
  for (std::uint64_t t = 1; t <= 300; ++t) draw_tick(bus, t);
  done = true;
  reader.join();
  EXPECT_TRUE(ordered.load());
  EXPECT_EQ(bus.current()->tick, 300u);
}

TEST_F(BusRing, LastHolderOnAnotherThreadLeavesTheTexturesToTheRenderThread) {
  auto bus = std::make_optional(BusTexture::create(context(), "program", 4, 4));
  draw_tick(*bus, 1);
  GLuint name = bus->slot(0).texture.id();
  // The textures' owner dies on this thread; the reset below destroys only the moved-from object.
  std::thread([b = std::move(*bus)]() mutable { BusTexture gone = std::move(b); }).join();
  bus.reset();
  EXPECT_TRUE(glIsTexture(name)) << "not deleted off the render thread";
  context().collect();
  EXPECT_FALSE(glIsTexture(name));
}

}  // namespace
}  // namespace qv::engine::gpu
