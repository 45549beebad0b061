// Snapshots: the picture size rules, the route's readings, the capture cache (reuse, the 15 s
// idle rule on a moved clock, at most eight open), and real pictures from an engine on the GPU.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <set>

#include "qv/api/http.hpp"
#include "qv/api/snap.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/require.hpp"
#include "support/api_fixture.hpp"

namespace qv::api {
namespace {

using namespace std::chrono_literals;
using snap::SnapCache;

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// The JPEG read back, and whether it is baseline (a SOF0 marker).
std::optional<Decoded> decode(const std::string& jpeg, bool* baseline = nullptr) {
  if (baseline) *baseline = jpeg.find("\xff\xc0") != std::string::npos;
  tjhandle h = tjInitDecompress();
  Decoded d;
  int sub = 0, space = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(h, bytes, jpeg.size(), &d.width, &d.height, &sub, &space) != 0) {
    tjDestroy(h);
    return std::nullopt;
  }
  d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  const int r =
      tjDecompress2(h, bytes, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0);
  tjDestroy(h);
  if (r != 0) return std::nullopt;
  return d;
}

TEST(SnapshotSize, WidthAndHeightBounds) {
  struct Case {
    std::uint32_t requested, width, height, w, h;
  };
  const std::vector<Case> cases = {
      {0, 1920, 1080, 64, 36},     {5000, 1920, 1080, 1920, 1080}, {641, 1920, 1080, 640, 360},
      {320, 1920, 1080, 320, 180}, {65, 1920, 1080, 64, 36},       {320, 1920, 16, 320, 32},
      {1920, 1920, 16, 1920, 32},  {1920, 100, 10000, 1920, 3840}, {320, 0, 1080, 320, 3840},
      {320, 1280, 721, 320, 180},
  };
  for (const auto& c : cases)
    EXPECT_EQ(snap::picture_size(c.requested, c.width, c.height), std::pair(c.w, c.h))
        << c.requested << " of " << c.width << "x" << c.height;
}

TEST(SnapshotRoute, NamesAndWidths) {
  EXPECT_EQ(http::snapshot_name("pgm.jpg"), "pgm");
  EXPECT_EQ(http::snapshot_name("pvw.jpg.jpg"), "pvw");
  EXPECT_EQ(http::snapshot_name("pvw.JPG"), "pvw.JPG");
  EXPECT_EQ(http::snapshot_name(".jpg"), "");
  struct Case {
    std::string query;
    std::optional<std::uint32_t> width;
    bool refused = false;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"w=640", 640u},
      {"x=1&w=0", 0u},
      {"w=4294967295", 4294967295u},
      {"w=4294967296", {}, true},
      {"w=-1", {}, true},
      {"w=", {}, true},
      {"w=1&w=2", {}, true},
      {"w=12px", {}, true},
      {"W=5", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto w = http::snapshot_width(c.query);
    EXPECT_EQ(!w, c.refused) << c.query;
    if (!w) {
      EXPECT_EQ(w.error().status, 400);
      EXPECT_TRUE(w.error().body.starts_with("Failed to deserialize query string")) << c.query;
    } else {
      EXPECT_EQ(*w, c.width) << c.query;
    }
  }
}

TEST(SnapshotPixels, RgbFromBgraAndABaselineJpeg) {
  const std::vector<std::uint8_t> bgra = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(snap::rgb_from_bgra(bgra), (std::vector<std::uint8_t>{3, 2, 1, 7, 6, 5}));
  std::vector<std::uint8_t> rgb(64 * 32 * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 255;  // red
  auto jpeg = snap::encode_jpeg(rgb, 64, 32);
  ASSERT_TRUE(jpeg) << jpeg.error();
  bool baseline = false;
  auto d = decode(*jpeg, &baseline);
  ASSERT_TRUE(d);
  EXPECT_TRUE(baseline);
  EXPECT_EQ(d->width, 64);
  EXPECT_EQ(d->height, 32);
  EXPECT_GT(d->rgb[0], 240);
  EXPECT_LT(d->rgb[1], 20);
  EXPECT_FALSE(snap::encode_jpeg(rgb, 64, 33));
}

// Captures that never deliver a frame (a stopped picture), counted as they open.
struct FakeCaptures {
  std::vector<std::shared_ptr<engine::CaptureLink>> links;
  std::string refuse;
  SnapCache::Opener opener() {
    return
        [this](const engine::CaptureRequest& r) -> std::expected<engine::CaptureRx, std::string> {
          if (!refuse.empty()) return std::unexpected(refuse);
          links.push_back(std::make_shared<engine::CaptureLink>(r.source));
          return engine::CaptureRx(links.size(), r, links.back());
        };
  }
  // Captures still wanted by the cache.
  std::size_t alive() const {
    std::size_t n = 0;
    for (const auto& l : links) n += l->alive.load() ? 1 : 0;
    return n;
  }
};

TEST(SnapshotCache, ReusesIdlesOutAndKeepsEightAtMost) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  SnapCache cache([&] { return now; });
  FakeCaptures fake;
  const auto open = fake.opener();
  const engine::CaptureRequest pgm{common::output_source::Program{}, 320, 180};
  ASSERT_TRUE(cache.entry(pgm, open));
  now += 14s;
  ASSERT_TRUE(cache.entry(pgm, open));
  EXPECT_EQ(cache.opened(), 1u);
  // 15 whole seconds since its last use: closed at the next request, of any source.
  now += 15s;
  const engine::CaptureRequest pvw{common::output_source::Preview{}, 320, 180};
  ASSERT_TRUE(cache.entry(pvw, open));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(fake.alive(), 1u);
  ASSERT_TRUE(cache.entry(pgm, open));
  EXPECT_EQ(cache.opened(), 3u);
  // Nine sizes: the one used longest ago (the preview) is closed for the ninth.
  for (std::uint32_t w = 64; w < 64 + 7 * 2; w += 2) {
    now += 1s;
    ASSERT_TRUE(cache.entry({common::output_source::Program{}, w, 32}, open));
  }
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_EQ(fake.alive(), 8u);
  EXPECT_FALSE(fake.links[1]->alive.load());  // pvw
  // The engine's refusal is the error and nothing is cached.
  fake.refuse = "the engine has no GPU";
  EXPECT_EQ(cache.entry({common::output_source::Input{7}, 64, 32}, open).error(),
            "the engine has no GPU");
  EXPECT_EQ(cache.size(), 8u);
}

TEST(SnapshotCache, NoFrameGivesNoPictureAfterHalfASecond) {
  SnapCache cache;
  FakeCaptures fake;
  const auto start = std::chrono::steady_clock::now();
  auto r =
      snap::capture_jpeg(cache, fake.opener(), common::output_source::Program{}, 320, 1920, 1080);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no picture from the engine");
  EXPECT_EQ(cache.size(), 1u);  // the capture stays for the next request
  ASSERT_EQ(fake.links.size(), 1u);
  EXPECT_EQ(fake.links[0]->cell.get(), common::OutputSource(common::output_source::Program{}));
}

TEST(SnapshotSources, NamesTheServiceRefuses) {
  auto rig = test::make_rig();
  struct Case {
    std::string name, error;
  };
  const std::vector<Case> cases = {
      {"mv", "mv<n>"},
      {"mv-1", "mv<n>"},
      {"mvx", "mv<n>"},
      {"pvw.JPG", "no input pvw.JPG"},
      {"Camera A", "no input Camera A"},
      // Without a GPU the capture itself is refused with the engine's text.
      {"pgm", "the engine has no GPU"},
  };
  rig->add_camera("Camera A");
  for (const auto& c : cases) {
    auto r = rig->api->snapshot(c.name, 320);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// A picture of the named source, asked again while the engine has none for it yet: a busy
// machine's tick may take longer than the half second one request waits, and a console's next
// request then finds the frame.
std::expected<std::string, std::string> picture(const ApiService& api, std::string_view name,
                                                std::uint32_t width) {
  auto jpeg = api.snapshot(name, width);
  for (int i = 0; i < 60 && !jpeg && jpeg.error() == "no picture from the engine"; ++i)
    jpeg = api.snapshot(name, width);
  return jpeg;
}

// The programme shows the bars of an engine on the GPU (llvmpipe here).
TEST(SnapshotPictures, ProgrammeBarsThroughTheCache) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  engine::EngineConfig config;
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format.width = 1920;
  config.format.height = 1080;
  auto e = engine::Engine::start(*ctx, config, audio::starter());
  ASSERT_TRUE(e) << e.error();
  auto api = ApiService::make(*e, [](GuiAction, std::optional<ReplySender>) {});
  auto now = std::chrono::steady_clock::now();
  api.snapshots().set_clock([&] { return now; });
  auto jpeg = picture(api, "pgm", 320);
  ASSERT_TRUE(jpeg) << jpeg.error();
  auto d = decode(*jpeg);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 320);
  EXPECT_EQ(d->height, 180);
  // Bars: a bright first bar and several distinct colours across one row.
  std::set<std::tuple<int, int, int>> colours;
  const int y = d->height / 3;
  for (int bar = 0; bar < 8; ++bar) {
    const auto* px = &d->rgb[(static_cast<std::size_t>(y) * d->width + bar * 40 + 20) * 3];
    colours.insert(std::tuple<int, int, int>(px[0] / 64, px[1] / 64, px[2] / 64));
    if (bar == 0) {
      EXPECT_GT(px[0], 150);
      EXPECT_GT(px[1], 150);
      EXPECT_GT(px[2], 150);
    }
  }
  EXPECT_GE(colours.size(), 5u);
  // PGM and the file-like names share the capture; the preview is a second one.
  for (const char* name : {"PGM", "program"}) EXPECT_TRUE(picture(api, name, 320)) << name;
  EXPECT_EQ(api.snapshots().opened(), 1u);
  ASSERT_TRUE(picture(api, http::snapshot_name("Preview.jpg"), 320));
  ASSERT_TRUE(picture(api, http::snapshot_name("pvw.jpg.jpg"), 320));
  EXPECT_EQ(api.snapshots().opened(), 2u);
  now += 15s;
  ASSERT_TRUE(picture(api, "pgm", 320));
  EXPECT_EQ(api.snapshots().opened(), 3u);
  EXPECT_EQ(api.snapshots().size(), 1u);
  auto wide = picture(api, "pgm", 641);
  ASSERT_TRUE(wide);
  EXPECT_EQ(decode(*wide)->width, 640);
}

}  // namespace
}  // namespace qv::api
