// Preview pictures: their size and colours, and the service following a channel, decoding only
// on change and letting its decoders go once requests stop.

#include "qv/replay/preview.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "qv/test_support/files.hpp"
#include "support/rig.hpp"

namespace qv::replay {
namespace {

using rig::kH;
using rig::kW;

// Tests the conversion of one decoded frame to a small RGBA picture, and the service that keeps
// one such picture for each recorded input. The conversion tests feed preview_picture() with flat
// frames built here in either packed or two-plane layout. The service tests share a Shared with a
// PreviewService and poll it through ServiceRun::until(). Each poll sends a request, and the
// service works only while requests keep coming.
common::SourceFrame frame(common::PixelFormat format, std::uint32_t w, std::uint32_t h,
                          std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  common::CpuImage image;
  image.width = w;
  image.height = h;
  image.format = format;
  if (format == common::PixelFormat::Uyvy) {
    // Two pixels share four bytes, and an odd width rounds up to a whole pair: width 1 still takes
    // 4 bytes.
    image.strides[0] = 2 * ((w + 1) / 2) * 2;
    image.planes[0].resize(std::size_t{image.strides[0]} * h);
    for (std::size_t i = 0; i + 3 < image.planes[0].size(); i += 4) {
      image.planes[0][i] = u;
      image.planes[0][i + 1] = y;
      image.planes[0][i + 2] = v;
      image.planes[0][i + 3] = y;
    }
  } else {
    image.strides[0] = w;
    // One U and V pair serves two columns and two rows, both rounded up, so a 1x1 image still has
    // one pair.
    image.strides[1] = 2 * ((w + 1) / 2);
    image.planes[0].assign(std::size_t{w} * h, y);
    image.planes[1].resize(std::size_t{image.strides[1]} * ((h + 1) / 2));
    for (std::size_t i = 0; i + 1 < image.planes[1].size(); i += 2) {
      image.planes[1][i] = u;
      image.planes[1][i + 1] = v;
    }
  }
  return common::SourceFrame::from_cpu(std::move(image), 0, 0);
}

TEST(PreviewTest, PictureSizeTable) {
  struct Case {
    std::uint32_t w, h, pw, ph;
  };
  // Width is capped at 384 and height follows in proportion: 1920x1080 is divided by 5 to 384x216,
  // and 768x2 becomes 384x1. Smaller frames keep their size and are never enlarged.
  for (auto format : {common::PixelFormat::Uyvy, common::PixelFormat::Nv12})
    for (auto c : {Case{1920, 1080, 384, 216}, Case{320, 240, 320, 240}, Case{1, 1, 1, 1},
                   Case{768, 2, 384, 1}}) {
      auto p = preview_picture(frame(format, c.w, c.h, 16, 128, 128), 3, 77);
      ASSERT_TRUE(p) << c.w << "x" << c.h;
      EXPECT_EQ(p->width, c.pw) << c.w << "x" << c.h;
      EXPECT_EQ(p->height, c.ph) << c.w << "x" << c.h;
      EXPECT_EQ(p->pixels->size(), std::size_t{c.pw} * c.ph * 4);
      EXPECT_EQ(p->input, 3u);
      EXPECT_EQ(p->frame, 77u);
    }
}

TEST(PreviewTest, ColourTable) {
  struct Case {
    const char* what;
    std::uint8_t y, u, v;
    std::uint8_t r, g, b;
  };
  // Luma runs from 16 for black to 235 for white. A luma of 0 lies below black and has to clamp to
  // 0, not wrap round to a bright value.
  const Case cases[] = {
      {"black", 16, 128, 128, 0, 0, 0},
      {"white", 235, 128, 128, 255, 255, 255},
      {"red (BT.709)", 63, 102, 240, 255, 0, 0},
      {"below black clamps", 0, 128, 128, 0, 0, 0},
  };
  for (auto format : {common::PixelFormat::Uyvy, common::PixelFormat::Nv12})
    for (const auto& c : cases) {
      auto p = preview_picture(frame(format, 8, 4, c.y, c.u, c.v), 1, 1);
      ASSERT_TRUE(p) << c.what;
      const auto& px = *p->pixels;
      // A difference of 2 leaves room for rounding in the conversion; alpha has to be exact.
      EXPECT_NEAR(px[0], c.r, 2) << c.what;
      EXPECT_NEAR(px[1], c.g, 2) << c.what;
      EXPECT_NEAR(px[2], c.b, 2) << c.what;
      EXPECT_EQ(px[3], 255) << c.what;
    }
  auto rgba = common::SourceFrame::from_cpu(
      common::SourceFrame::blank(8, 8, common::PixelFormat::Rgba8, 0), 0, 0);
  EXPECT_FALSE(preview_picture(rgba, 1, 1)) << "only Uyvy and Nv12 become pictures";
}

TEST(PreviewTest, UyvyOddColumnsTakeTheSecondLuma) {
  auto f = frame(common::PixelFormat::Uyvy, 2, 1, 16, 128, 128);
  // The planes are handed out read-only, so the cast is needed to change one byte of the frame
  // this test built itself. Byte 3 is the second luma in the order U, Y, V, Y.
  auto& bytes = const_cast<std::uint8_t&>(f.planes()->plane(0)[3]);
  bytes = 235;  // Y1 of the first pair
  auto p = preview_picture(f, 1, 1);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p->pixels)[0], 0);
  // Index 4 is the red of the second pixel, at four bytes a pixel. Using the first luma for both
  // columns would give 0 here.
  EXPECT_EQ((*p->pixels)[4], 255);
}

struct ServiceRun {
  test_support::TempDir dir{"preview"};
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::shared_ptr<PreviewService> service = PreviewService::create(shared, kW, kH);

  ServiceRun() {
    rig::use_vmx_standin();
    // No lock is taken because the service does not start before its first request. The two inputs
    // share frames 1001 to 1003 but end at 1003 and 1005, which tells following the newest frame
    // from following one common number.
    shared->stores.push_back(rig::vmx_store(dir.path(), 1, {1000, 1001, 1002, 1003}, kW, kH));
    shared->stores.push_back(rig::vmx_store(dir.path(), 2, {1001, 1002, 1003, 1004, 1005}, kW, kH));
  }
  // Requests until the pictures satisfy `done`.
  bool until(const std::function<bool(const std::vector<PreviewPicture>&)>& done) {
    return rig::wait_until([&] {
      // Asking again on every poll keeps the service awake for as long as the wait lasts.
      EXPECT_TRUE(service->request(Side::A));
      return done(service->pictures());
    });
  }
};

// Gives nothing when the input has no picture yet. An empty result never equals a number, so the
// conditions passed to until() simply stay false until the picture arrives.
std::optional<std::uint64_t> frame_for(const std::vector<PreviewPicture>& pictures,
                                       std::uint64_t input) {
  for (const auto& p : pictures)
    if (p.input == input) return p.frame;
  return std::nullopt;
}

TEST(PreviewTest, NothingBeforeTheFirstRequest) {
  ServiceRun run;
  EXPECT_FALSE(run.service->started());
  EXPECT_TRUE(run.service->pictures().empty());
}

TEST(PreviewTest, LiveFollowsEachAnglesNewestFrame) {
  ServiceRun run;
  ASSERT_TRUE(run.until(
      [](const auto& p) { return frame_for(p, 1) == 1003u && frame_for(p, 2) == 1005u; }));
  EXPECT_TRUE(run.service->started());
  auto pictures = run.service->pictures();
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].input, 1u) << "recording order";
  EXPECT_EQ(pictures[0].width, kW);
  // Appending needs no stores_mutex, since the list of stores itself does not change.
  ASSERT_TRUE(run.shared->stores[0].append_frame(1010, rig::vmx_frame(kW, kH, rig::mark(1, 1010))));
  ASSERT_TRUE(run.until([](const auto& p) { return frame_for(p, 1) == 1010u; }));
  EXPECT_EQ(frame_for(run.service->pictures(), 2), 1005u);
}

TEST(PreviewTest, PausedShowsOneFrameNumberForAllAndDecodesOnlyOnChange) {
  ServiceRun run;
  {
    auto& c = run.shared->channels[0].channel;
    c.live = false;
    // For a paused channel the previews follow this shown frame number, and both inputs hold 1002.
    c.frame = 1002;
  }
  ASSERT_TRUE(run.until(
      [](const auto& p) { return frame_for(p, 1) == 1002u && frame_for(p, 2) == 1002u; }));
  const auto decoded = run.service->decoded();
  const auto passes = run.service->passes();
  // Five more passes prove that the service kept running, so the steady decode count means it
  // skipped the work and was not merely idle.
  ASSERT_TRUE(run.until([&](const auto&) { return run.service->passes() >= passes + 5; }));
  EXPECT_EQ(run.service->decoded(), decoded) << "an unchanged frame is not decoded again";
  EXPECT_EQ(run.service->decoders(), 2u);
}

TEST(PreviewTest, PicturesStayAndDecodersGoAfterTheRequestsStop) {
  ServiceRun run;
  ASSERT_TRUE(run.until([](const auto& p) { return p.size() == 2; }));
  // Seeing both decoders first makes the zero below mean that they were let go, not that they had
  // yet to be made.
  ASSERT_TRUE(rig::wait_until([&] { return run.service->decoders() == 2; }));
  // No more requests: a second later the service idles without its decoders.
  ASSERT_TRUE(rig::wait_until([&] { return run.service->decoders() == 0; }));
  EXPECT_EQ(run.service->pictures().size(), 2u);
  const auto passes = run.service->passes();
  // Gives the idle service a newer frame that it would show if it were still working.
  ASSERT_TRUE(run.shared->stores[1].append_frame(1020, rig::vmx_frame(kW, kH, 40)));
  // That nothing happens cannot be waited for, so the test allows a fixed time before comparing
  // the pass count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(run.service->passes(), passes) << "an idle service makes no pictures";
  EXPECT_EQ(frame_for(run.service->pictures(), 2), 1005u);
}

TEST(PreviewTest, AnAngleNoLongerRecordedLosesItsPicture) {
  ServiceRun run;
  ASSERT_TRUE(run.until([](const auto& p) { return p.size() == 2; }));
  {
    // Removing a store changes the list the service thread reads, so it needs the exclusive lock.
    std::unique_lock lock(run.shared->stores_mutex);
    run.shared->stores.erase(run.shared->stores.begin());
  }
  ASSERT_TRUE(run.until([](const auto& p) { return p.size() == 1; }));
  EXPECT_EQ(run.service->pictures()[0].input, 2u);
  // The decoder may go a little after the picture does, so this waits instead of checking once.
  ASSERT_TRUE(rig::wait_until([&] { return run.service->decoders() <= 1; }));
}

}  // namespace
}  // namespace qv::replay
