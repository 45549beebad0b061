// Scrub thumbnails of files made at test time.
#include "qv/sources/scrub.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>

#include "qv/sources/framework.hpp"
#include "qv/test_support/files.hpp"
#include "support/clips.hpp"

namespace qv::sources {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Scrub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gst_init_error());
    dir_ = new test_support::TempDir("scrub");
    hd_ = testing::make_clip(*dir_ / "hd clip.mkv", {.frames = 15,
                                                     .fps_num = 30000,
                                                     .fps_den = 1001,
                                                     .width = 1920,
                                                     .height = 1080,
                                                     .audio = false});
    small_ = testing::make_clip(*dir_ / "small.mkv", {.frames = 10, .audio = false});
    sound_ = testing::make_clip(*dir_ / "sound.mkv", {.frames = 25, .video = false});
  }
  static void TearDownTestSuite() { delete dir_; }

  inline static test_support::TempDir* dir_ = nullptr;
  inline static fs::path hd_, small_, sound_;
};

TEST_F(Scrub, OpensScalesAndSeeks) {
  media::Text uri(gst_filename_to_uri(hd_.c_str(), nullptr));
  auto p = scrub::open(std::string("stinger:") + uri.get(), 480);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->width, 480);
  EXPECT_EQ(p->height, 270);
  EXPECT_NEAR(p->fps, 29.97, 0.001);
  EXPECT_GT(p->duration, 400ms);
  auto first = scrub::seek_preroll(*p, 0ns);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 480);
  EXPECT_EQ(first->height, 270);
  EXPECT_EQ(first->pixels.size(), 480u * 270u * 4u) << "1920 bytes a row, no padding";
  EXPECT_EQ(first->pts, 0ns);
  // Past the end: the picture 1 ms before it, the last one.
  auto last = scrub::seek_preroll(*p, 100s);
  ASSERT_TRUE(last);
  EXPECT_GE(last->pts, p->duration - 1ms - 34ms) << "within the last frame";
  EXPECT_LE(last->pts, p->duration - 1ms);
  scrub::close(*p);
}

TEST_F(Scrub, PlaysAtTheClipsPaceToItsEnd) {
  auto p = scrub::open(small_.string(), 64);
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(scrub::play_from(*p, 0ns));
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::chrono::nanoseconds> pts;
  while (!scrub::is_eos(*p) && pts.size() < 20) {
    if (auto t = scrub::pull_sample(*p, 100ms)) pts.push_back(t->pts);
    if (std::chrono::steady_clock::now() - t0 > 20s) break;
  }
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(pts.size(), 10u);
  for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], 40ms);
  // The sink syncs to the clock: ten pictures at 25 a second take at least 9 frame periods.
  EXPECT_GE(took, 9 * 40ms - 5ms);
  EXPECT_TRUE(scrub::is_eos(*p));
  EXPECT_FALSE(scrub::pull_sample(*p, 100ms));
}

TEST_F(Scrub, Refusals) {
  auto none = scrub::open((*dir_ / "missing.mkv").string(), 480);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (*dir_ / "missing.mkv").string() + ": no such file");
  auto sound = scrub::open(sound_.string(), 480);
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error(), sound_.string() + ": couldn't decode a frame");
}

}  // namespace
}  // namespace qv::sources
