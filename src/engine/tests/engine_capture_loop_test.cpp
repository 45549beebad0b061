// Captures served by a running engine on the GPU: bytes and media times of an input's frames, the
// bounded queue, the black fallback, source switching and the test pattern's counter.
#include <epoxy/gl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine_shared.hpp"
#include "gpu/cpu/cpu_pack.hpp"
#include "gpu/cpu/staging.hpp"
#include "gpu/gl/convert.hpp"
#include "gpu/gl/readback.hpp"
#include "gpu/test_pattern.hpp"
#include "qv/engine/capture.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/bars_counter.hpp"
#include "qv/test_support/require.hpp"
#include "render/conversion.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;
namespace os = common::output_source;
using testing::FakeSource;

// The stats of the next period the loop publishes.
template <class Engine>
EngineStats next_published_stats(Engine& engine) {
  const auto from = engine.stats().frame;
  EXPECT_TRUE(testing::eventually([&] { return engine.stats().frame > from; }));
  return engine.stats();
}

// First frames converted inside ticks the loop did not count as behind.
std::uint64_t converted_on_time(const EngineStats& s) {
  return s.frames_converted_in_tick - s.frames_converted_behind;
}

// Two new inputs, the first on programme and the second on preview.
struct TwoOnTheBuses {
  FakeSource *a, *b;
  std::uint64_t id_a, id_b;
};
template <class Engine>
TwoOnTheBuses two_on_the_buses(Engine& engine) {
  auto a = std::make_unique<FakeSource>();
  auto b = std::make_unique<FakeSource>();
  TwoOnTheBuses two{a.get(), b.get(), 0, 0};
  two.id_a = *engine.lineup().add_input(std::move(a));
  two.id_b = *engine.lineup().add_input(std::move(b));
  auto sw = engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{two.id_a}});
  sw.command(common::command::Preview{common::bus_source::Input{two.id_b}});
  return two;
}

#define NEED_GPU(t)                                             \
  auto t##_opt = testing::start_gpu_engine();                   \
  if (!t##_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5"; \
  auto& t = *t##_opt

// An opaque w x h RGBA frame due now, pixel (x, y) the colour rgb(x, y) (an array of R, G, B).
template <class Rgb>
void push_colours(common::FrameQueue& q, std::uint64_t seq, std::uint32_t w, std::uint32_t h,
                  Rgb rgb, bool premultiplied = false) {
  common::SourceFrame f;
  f.premultiplied = premultiplied;
  f.width = w;
  f.height = h;
  f.strides = {4 * w, 0, 0};
  std::vector<std::uint8_t> px(std::size_t{4} * w * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(std::size_t{y} * w + x) * 4];
      const std::array<std::uint8_t, 3> c = rgb(x, y);
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  f.pixels = std::make_shared<const common::OwnedPlanes>(
      std::array<std::vector<std::uint8_t>, 3>{std::move(px), {}, {}});
  f.media_time = common::time::media_now();
  f.sequence = seq;
  q.push(std::move(f));
}

// An opaque w x h RGBA frame due now, pixel (x, y) the grey grey(x, y).
template <class Grey>
void push_greys(common::FrameQueue& q, std::uint64_t seq, std::uint32_t w, std::uint32_t h,
                Grey grey, bool premultiplied = false) {
  push_colours(
      q, seq, w, h,
      [&](std::uint32_t x, std::uint32_t y) {
        const auto g = static_cast<std::uint8_t>(grey(x, y));
        return std::array<std::uint8_t, 3>{g, g, g};
      },
      premultiplied);
}

// A key for a green screen with some spill.
common::ChromaKey green_key() {
  common::ChromaKey key;
  key.color = {0.0f, 1.0f, 0.0f};
  key.similarity = 0.2f;
  key.smoothness = 0.05f;
  key.spill = 0.5f;
  return key;
}

// Whether each pixel of a w-wide BGRA capture is within 2 of the grey want(x, y).
template <class Want>
bool shows_greys(const CaptureFrame& f, std::size_t w, Want want) {
  const auto d = f.data();
  for (std::size_t px = 0; px < d.size() / 4; ++px)
    for (int c = 0; c < 3; ++c)
      if (std::abs(d[px * 4 + c] - want(px % w, px / w)) > 2) return false;
  return true;
}

// An opaque grey RGBA frame due now.
void push_grey(common::FrameQueue& q, std::uint8_t v, std::uint64_t seq, std::uint32_t w = 4,
               std::uint32_t h = 2) {
  push_greys(q, seq, w, h, [v](std::uint32_t, std::uint32_t) { return v; });
}

std::shared_ptr<common::FrameQueue> queue_of(FakeSource* src) { return src->frames; }

// N fake inputs added to the engine: the sources and the inputs' ids.
template <std::size_t N>
std::pair<std::array<FakeSource*, N>, std::array<std::uint64_t, N>> fake_inputs(Engine& engine) {
  std::array<FakeSource*, N> fakes{};
  std::array<std::uint64_t, N> ids{};
  for (std::size_t i = 0; i < N; ++i) {
    auto src = std::make_unique<FakeSource>();
    fakes[i] = src.get();
    ids[i] = *engine.lineup().add_input(std::move(src));
  }
  return {fakes, ids};
}

CaptureFrame next_frame(CaptureRx& rx) {
  for (int i = 0; i < 100; ++i)
    if (auto f = rx.recv_timeout(100ms)) return std::move(*f);
  ADD_FAILURE() << "no frame within 10 s";
  std::abort();
}

bool all_bytes(const CaptureFrame& f, std::uint8_t b, std::uint8_t g, std::uint8_t r, int tol) {
  const auto d = f.data();
  for (std::size_t i = 0; i + 3 < d.size(); i += 4)
    if (std::abs(d[i] - b) > tol || std::abs(d[i + 1] - g) > tol || std::abs(d[i + 2] - r) > tol ||
        d[i + 3] != 255)
      return false;
  return true;
}

TEST(EngineCapture, RequestChecksComeFirstAndHeadlessEnginesRefuse) {
  auto t = testing::start_engine();
  struct Case {
    std::uint32_t w, h;
    CaptureFormat f;
    const char* error;
  };
  const Case cases[] = {
      {3, 2, CaptureFormat::Bgra, "capture size too small"},
      {4, 1, CaptureFormat::Uyvy, "capture size too small"},
      {3, 2, CaptureFormat::Nv12, "capture size too small"},
      {5, 2, CaptureFormat::Uyvy, "UYVY capture needs an even width"},
      {6, 2, CaptureFormat::Nv12, "NV12 capture needs width % 4 == 0 and even height"},
      {8, 3, CaptureFormat::Nv12, "NV12 capture needs width % 4 == 0 and even height"},
      {4, 2, CaptureFormat::Bgra, "the engine has no GPU"},
  };
  const auto first = t.engine.shared()->next_id.load();
  for (const auto& c : cases) {
    auto rx = t.engine.pictures().add_capture({os::Program{}, c.w, c.h, c.f});
    ASSERT_FALSE(rx);
    EXPECT_EQ(rx.error(), c.error) << c.w << "x" << c.h;
  }
  // Every request, refused or not, used up an id.
  EXPECT_EQ(t.engine.shared()->next_id.load(), first + std::size(cases));
}

// Inputs whose first frames are of the house size come on air with those frames staged by their
// producers, as the frames after them are: no tick converts them itself. The loop waits four
// ticks for a first frame's staged successor, and converts the first frame once a source sends
// none in that time, by design: a round counts only when this test's pushes, starved on a loaded
// machine as any producer may be, kept to at most two house frames apart by the clock. Each
// round has inputs of its own.
TEST(EngineCapture, FirstFramesOfTheHouseSizeComeOnAirStaged) {
  NEED_GPU(t);
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  const auto grid = t.engine.grid();
  auto program = t.engine.pictures().add_capture({os::Program{}, 64, 36, CaptureFormat::Bgra});
  auto preview = t.engine.pictures().add_capture({os::Preview{}, 64, 36, CaptureFormat::Bgra});
  ASSERT_TRUE(program && preview);
  const auto next_stats = [&] { return next_published_stats(t.engine); };
  std::vector<std::string> rounds;
  bool judged = false;
  for (int round = 0; round < 20 && !judged; ++round) {
    const auto [fa, fb, cam_a, cam_b] = two_on_the_buses(t.engine);
    // Some ticks pass before the first frames.
    for (int i = 0; i < 5; ++i) (void)next_frame(*program);
    const auto before = next_stats();
    bool seen = false;
    std::uint64_t widest = 0;
    std::uint64_t pushed_at = 0;
    const std::uint8_t grey_a = static_cast<std::uint8_t>(100 + round),
                       grey_b = static_cast<std::uint8_t>(40 + round);
    for (std::uint64_t i = 1; i < 300 && !seen; ++i) {
      const auto now = grid.frame_now();
      if (pushed_at != 0) widest = std::max(widest, now - pushed_at);
      pushed_at = now;
      push_grey(*queue_of(fa), grey_a, i, 64, 36);
      push_grey(*queue_of(fb), grey_b, i, 64, 36);
      seen = all_bytes(next_frame(*program), grey_a, grey_a, grey_a, 1) &&
             all_bytes(next_frame(*preview), grey_b, grey_b, grey_b, 1);
    }
    ASSERT_TRUE(seen) << "the buses never showed the inputs";
    const auto after = next_stats();
    t.engine.lineup().remove_inputs(cam_a);
    t.engine.lineup().remove_inputs(cam_b);
    if (!cpu) {
      EXPECT_EQ(after.frames_staged, 0u);
      return;
    }
    rounds.push_back(fmt::format("pushes up to {} frames apart: {} staged, {} converted on time",
                                 widest, after.frames_staged - before.frames_staged,
                                 converted_on_time(after) - converted_on_time(before)));
    if (widest > 2) continue;
    judged = true;
    EXPECT_GE(after.frames_staged - before.frames_staged, 2u);
    // A tick behind (a loaded machine) converts the frames it takes itself, by design.
    EXPECT_EQ(converted_on_time(after), converted_on_time(before))
        << "first frames converted within ticks on time; rounds: "
        << fmt::format("{}", fmt::join(rounds, "; "));
  }
  std::printf("first frames: %s\n", fmt::format("{}", fmt::join(rounds, "; ")).c_str());
  EXPECT_TRUE(judged) << "no round's pushes kept pace: "
                      << fmt::format("{}", fmt::join(rounds, "; "));
}

// An NV12 frame of w x h due now, column x the grey grey(x) (a code over 255).
template <class Grey>
common::SourceFrame nv12_columns(std::uint32_t w, std::uint32_t h, std::uint64_t seq, Grey grey) {
  auto image = common::SourceFrame::blank(w, h, common::PixelFormat::Nv12, 256);
  for (std::uint32_t x = 0; x < w; ++x) {
    const float g = static_cast<float>(grey(x)) / 255.0f;
    common::SourceFrame::fill_rect(image, {x, 0, 1, h}, {g, g, g});
  }
  return common::SourceFrame::from_cpu(std::move(image), common::time::media_now(), seq);
}

// Cameras whose frames are larger than the house (1080p cameras in a 720p house) on programme
// and preview: their producers stage their pictures at the house size, at which the buses draw
// them, so that no tick the loop kept up in converts one itself, from their first frames on; and
// the buses show them scaled whole (each a ramp across, scaled by 2/3). Each round has inputs of
// its own; a round counts only when this test's pushes kept to at most two house frames apart.
TEST(EngineCapture, CamerasLargerThanTheHouseComeOnAirStagedAtTheHouseSize) {
  constexpr std::uint32_t kW = 64, kH = 36, kCamW = 96, kCamH = 54;
  auto t_opt = testing::start_gpu_engine(kW, kH);
  if (!t_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *t_opt;
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  const auto grid = t.engine.grid();
  auto program = t.engine.pictures().add_capture({os::Program{}, kW, kH, CaptureFormat::Bgra});
  auto preview = t.engine.pictures().add_capture({os::Preview{}, kW, kH, CaptureFormat::Bgra});
  ASSERT_TRUE(program && preview);
  const auto next_stats = [&] { return next_published_stats(t.engine); };
  // A camera's ramp: 2 codes a column from `base`.
  const auto ramp = [](int base) { return [base](std::uint32_t x) { return base + 2 * int(x); }; };
  // The ramp scaled to the house's width: house column x samples the camera at (x + 0.5) * 1.5 -
  // 0.5. The outer columns are left out: a filter there reads past the camera's edge.
  const auto shows_ramp = [&](const CaptureFrame& f, int base) {
    const auto d = f.data();
    for (std::size_t px = 0; px < d.size() / 4; ++px) {
      const std::size_t x = px % kW;
      if (x == 0 || x + 1 == kW) continue;
      const double ratio = static_cast<double>(kCamW) / kW;
      const double want = base + 2 * ((static_cast<double>(x) + 0.5) * ratio - 0.5);
      for (std::size_t c = 0; c < 3; ++c)
        if (std::abs(d[px * 4 + c] - want) > 2.5 || d[px * 4 + 3] != 255) return false;
    }
    return true;
  };
  std::vector<std::string> rounds;
  bool judged = false;
  for (int round = 0; round < 20 && !judged; ++round) {
    const auto [fa, fb, cam_a, cam_b] = two_on_the_buses(t.engine);
    // Some ticks pass with them on the buses before the first frames (the frames already queued
    // in the capture were packed before).
    while (program->try_recv()) {
    }
    for (int i = 0; i < 5; ++i) (void)next_frame(*program);
    const auto before = next_stats();
    const int base_a = 20 + round, base_b = 40 + round;
    bool seen = false;
    std::uint64_t widest = 0, pushed_at = 0, seq = 0;
    const auto push_both = [&] {
      const auto now = grid.frame_now();
      if (pushed_at != 0) widest = std::max(widest, now - pushed_at);
      pushed_at = now;
      ++seq;
      queue_of(fa)->push(nv12_columns(kCamW, kCamH, seq, ramp(base_a)));
      queue_of(fb)->push(nv12_columns(kCamW, kCamH, seq, ramp(base_b)));
    };
    for (int i = 0; i < 300 && !seen; ++i) {
      push_both();
      seen = shows_ramp(next_frame(*program), base_a) && shows_ramp(next_frame(*preview), base_b);
    }
    ASSERT_TRUE(seen) << "the buses never showed the cameras scaled to the house";
    // On air for a while: each frame staged as it comes.
    // On air, from a source at the house rate, as a camera sends.
    const auto on_air = next_stats();
    pushed_at = 0;  // the wait for the stats is no push's
    std::atomic<bool> sending{true};
    std::thread camera([&] {
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < 60; ++i) {
        push_both();
        next += 20ms;
        std::this_thread::sleep_until(next);
      }
      sending.store(false);
    });
    bool kept = true;
    while (sending.load()) {
      kept = shows_ramp(next_frame(*program), base_a) && kept;
      kept = shows_ramp(next_frame(*preview), base_b) && kept;
    }
    camera.join();
    const auto after = next_stats();
    t.engine.lineup().remove_inputs(cam_a);
    t.engine.lineup().remove_inputs(cam_b);
    EXPECT_TRUE(kept) << "a bus showed another picture than its camera's scaled";
    if (!cpu) {
      EXPECT_EQ(after.frames_staged, 0u);
      return;
    }
    const auto staged = after.frames_staged - on_air.frames_staged;
    const auto lost = [&](const EngineStats& from) {
      return after.frames_converted_slot_lost - from.frames_converted_slot_lost;
    };
    rounds.push_back(fmt::format(
        "pushes up to {} frames apart: {} staged on air ({} in all), {} converted on time "
        "({} on air), {} lost their slot ({} on air), {} in full",
        widest, staged, after.frames_staged - before.frames_staged,
        converted_on_time(after) - converted_on_time(before),
        converted_on_time(after) - converted_on_time(on_air), lost(before), lost(on_air),
        after.frames_converted_full - before.frames_converted_full));
    if (widest > 2) continue;
    judged = true;
    EXPECT_GE(staged, 60u) << "the cameras' frames on air were not staged";
    // A tick behind (a loaded machine) converts the frames it takes itself, by design; so does
    // one that takes a staged frame whose slot a newer frame took (a camera sending two close
    // together while the buses hold the rest). On air no other tick on time converts one;
    // coming on air, on two loaded cores, each camera's first frame sometimes still is.
    EXPECT_LE(converted_on_time(after) - converted_on_time(on_air), lost(on_air))
        << "frames on air converted within ticks on time; rounds: "
        << fmt::format("{}", fmt::join(rounds, "; "));
    EXPECT_LE(converted_on_time(after) - converted_on_time(before), 2u + lost(before))
        << "frames converted within ticks on time; rounds: "
        << fmt::format("{}", fmt::join(rounds, "; "));
    // Staged at the house size, not at their own.
    EXPECT_EQ(after.frames_converted_full, before.frames_converted_full)
        << "the cameras' pictures were made at their own size";
  }
  std::printf("cameras larger than the house: %s\n",
              fmt::format("{}", fmt::join(rounds, "; ")).c_str());
  EXPECT_TRUE(judged) << "no round's pushes kept pace: "
                      << fmt::format("{}", fmt::join(rounds, "; "));
}

// A page larger than the house (a 1080p page in a 720p house) on a super over a camera: its
// producer scales it to the house once for each frame of new bytes, premultiplied, and the
// programme shows its clear, half-clear and opaque parts over the camera as the same page made
// at the house size does. A page sent again with the same bytes (in new memory, as a page host
// sends) is not scaled again.
TEST(EngineCapture, PagesLargerThanTheHouseAreScaledToItOnceAndKeepTheirAlpha) {
  constexpr std::uint32_t kW = 64, kH = 36, kPageW = 96, kPageH = 54;
  auto t_opt = testing::start_gpu_engine(kW, kH);
  if (!t_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *t_opt;
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  auto cam_src = std::make_unique<FakeSource>();
  auto page_src = std::make_unique<FakeSource>();
  auto* cam_fake = cam_src.get();
  auto* page_fake = page_src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(cam_src));
  const auto page = *t.engine.lineup().add_input(std::move(page_src));
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{cam}});
  sw.command(common::command::Preview{common::bus_source::Black{}});
  sw.command(common::command::SuperSource{0, common::bus_source::Input{page}});
  sw.command(common::command::SuperOnAir{0, true, false});
  auto program = t.engine.pictures().add_capture({os::Program{}, kW, kH, CaptureFormat::Bgra});
  ASSERT_TRUE(program);
  // Thirds across: clear, white at half alpha, opaque `red` (premultiplied BGRA, as pages come).
  const auto push_page = [&](std::uint32_t w, std::uint32_t h, std::uint64_t seq, int red) {
    common::SourceFrame f;
    f.width = w;
    f.height = h;
    f.strides = {4 * w, 0, 0};
    f.format = common::PixelFormat::Bgra8;
    f.premultiplied = true;
    f.colour = {common::ColourRange::Full, common::ColourMatrix::Bt709,
                common::ColourTransfer::Srgb};
    std::vector<std::uint8_t> px(std::size_t{4} * w * h, 0);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = w / 3; x < w; ++x) {
        auto* q = &px[(std::size_t{y} * w + x) * 4];
        const bool opaque = x >= 2 * w / 3;
        q[0] = opaque ? 40 : 128;
        q[1] = opaque ? 90 : 128;
        q[2] = opaque ? static_cast<std::uint8_t>(red) : 128;
        q[3] = opaque ? 255 : 128;
      }
    f.pixels = std::make_shared<const common::OwnedPlanes>(
        std::array<std::vector<std::uint8_t>, 3>{std::move(px), {}, {}});
    f.media_time = common::time::media_now();
    f.sequence = seq;
    queue_of(page_fake)->push(std::move(f));
    queue_of(cam_fake)->push(nv12_columns(kW, kH, seq, [](std::uint32_t) { return 100; }));
  };
  // The parts' insides: the columns a filter at a third's edge reads are left out.
  const auto inside = [](std::size_t x) {
    return (x < 19 || x > 23) && (x < 41 || x > 45) && x > 0 && x + 1 < kW;
  };
  const auto same_inside = [&](const CaptureFrame& a, const std::vector<std::uint8_t>& b) {
    const auto d = a.data();
    if (d.size() != b.size()) return false;
    for (std::size_t i = 0; i < d.size(); ++i)
      if (inside(i / 4 % kW) && std::abs(int{d[i]} - int{b[i]}) > 2) return false;
    return true;
  };
  std::uint64_t seq = 0;
  // The page made at the house size: what the programme shows once two frames in a row agree, its
  // opaque third is the page's and the camera is on air under its clear one (its first frame
  // may come on air some ticks after the page's).
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 300; ++i) {
    push_page(kW, kH, ++seq, 200);
    const auto f = next_frame(*program);
    const auto d = f.data();
    const bool red = d[(10 * kW + 55) * 4 + 2] > 150;
    const bool camera = d[(10 * kW + 5) * 4] > 50;
    if (red && camera && want.size() == d.size() && std::equal(want.begin(), want.end(), d.begin()))
      break;
    want.assign(d.begin(), d.end());
  }
  ASSERT_GT(want[(10 * kW + 55) * 4 + 2], 150) << "the page never came on air";
  // The clear third shows the camera, the half-clear one lies between it and white.
  EXPECT_NEAR(want[(10 * kW + 5) * 4], 100, 2);
  EXPECT_GT(want[(10 * kW + 32) * 4], 110);
  EXPECT_LT(want[(10 * kW + 32) * 4], 245);

  // The page larger than the house shows the same.
  const auto before = next_published_stats(t.engine);
  bool seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {
    push_page(kPageW, kPageH, ++seq, 200);
    seen = same_inside(next_frame(*program), want);
  }
  ASSERT_TRUE(seen) << "the programme never showed the larger page as the house-size one";
  const auto shown = next_published_stats(t.engine);
  if (cpu) {
    EXPECT_GE(shown.frames_scaled_to_house - before.frames_scaled_to_house, 1u);
    // Standing still: the same bytes sent again, 40 times, are scaled not once more.
    for (int i = 0; i < 40; ++i) {
      push_page(kPageW, kPageH, ++seq, 200);
      EXPECT_TRUE(same_inside(next_frame(*program), want)) << "a still page's frame " << i;
    }
    const auto still = next_published_stats(t.engine);
    EXPECT_EQ(still.frames_scaled_to_house, shown.frames_scaled_to_house)
        << "a page standing still was scaled again";
    // A page that changes is scaled again, once a frame of new bytes at most.
    for (int i = 0; i < 10; ++i) {
      push_page(kPageW, kPageH, ++seq, 150 + 10 * (i % 2));
      (void)next_frame(*program);
    }
    const auto moving = next_published_stats(t.engine);
    EXPECT_GE(moving.frames_scaled_to_house - still.frames_scaled_to_house, 2u);
    EXPECT_LE(moving.frames_scaled_to_house - still.frames_scaled_to_house, 10u);
  } else {
    EXPECT_EQ(shown.frames_scaled_to_house, 0u);
  }
}

TEST(EngineCapture, AnInputsFramesArriveWithTheirBytesAndDueTimes) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto id = *t.engine.lineup().add_input(std::move(src));
  auto rx = t.engine.pictures().add_capture({os::Input{id}, 8, 4, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  EXPECT_GT(rx->id(), id);
  // Before its first frame the input has no picture: black.
  auto f0 = next_frame(*rx);
  EXPECT_EQ(f0.len(), 8u * 4 * 4);
  EXPECT_TRUE(all_bytes(f0, 0, 0, 0, 0));
  const auto grid = t.engine.grid();
  EXPECT_EQ(f0.media_time(), grid.time_of(f0.frame()));
  EXPECT_TRUE(std::holds_alternative<os::Input>(f0.request.source));

  // Grey levels in turn; each arrives as itself (sRGB in, sRGB out) and then holds.
  std::uint64_t last_frame = f0.frame();
  for (std::uint8_t v : {40, 120, 200}) {
    push_grey(*queue_of(fake), v, v);
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
      auto f = next_frame(*rx);
      EXPECT_GT(f.frame(), last_frame);
      last_frame = f.frame();
      EXPECT_EQ(f.media_time(), grid.time_of(f.frame()));
      seen = all_bytes(f, v, v, v, 1);
    }
    EXPECT_TRUE(seen) << int(v);
    // Held: the next frames repeat the picture.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(all_bytes(next_frame(*rx), v, v, v, 1));
  }
  const auto info = t.engine.lineup().inputs()[0]->info();
  ASSERT_TRUE(info.video);
  EXPECT_EQ(*info.video, "4×2 RGBA 601/lim");
}

TEST(EngineCapture, YuvLayoutsOfARemovedInputFallBackToBlack) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto id = *t.engine.lineup().add_input(std::move(src));
  auto uyvy = t.engine.pictures().add_capture({os::Input{id}, 8, 4, CaptureFormat::Uyvy});
  auto nv12 = t.engine.pictures().add_capture({os::Input{id}, 8, 4, CaptureFormat::Nv12});
  ASSERT_TRUE(uyvy && nv12);
  auto q = queue_of(fake);
  push_grey(*q, 255, 1);
  // White: Y 235, Cb and Cr 128.
  bool white = false;
  for (int i = 0; i < 200 && !white; ++i) {
    auto f = next_frame(*uyvy);
    white = f.data()[0] == 128 && f.data()[1] == 235 && f.data()[3] == 235;
  }
  ASSERT_TRUE(white);
  t.engine.lineup().remove_inputs(id);
  const auto black_uyvy = [](const CaptureFrame& f) {
    for (std::size_t i = 0; i < f.len(); i += 2)
      if (f.data()[i] != 128 || f.data()[i + 1] != 16) return false;
    return true;
  };
  bool black = false;
  for (int i = 0; i < 200 && !black; ++i) black = black_uyvy(next_frame(*uyvy));
  EXPECT_TRUE(black);
  // Still delivering, still black.
  EXPECT_TRUE(black_uyvy(next_frame(*uyvy)));
  // NV12: 32 luma bytes of 16, then 16 chroma bytes of 128.
  const auto black_nv12 = [](const CaptureFrame& f) {
    if (f.len() != 48) return false;
    for (std::size_t i = 0; i < 32; ++i)
      if (f.data()[i] != 16) return false;
    for (std::size_t i = 32; i < 48; ++i)
      if (f.data()[i] != 128) return false;
    return true;
  };
  black = false;
  for (int i = 0; i < 200 && !black; ++i) black = black_nv12(next_frame(*nv12));
  EXPECT_TRUE(black);
}

TEST(EngineCapture, AConsumerThatTakesNothingHoldsFourAndCountsTheRest) {
  NEED_GPU(t);
  auto rx = t.engine.pictures().add_capture({os::Program{}, 16, 8, CaptureFormat::Bgra});
  ASSERT_TRUE(rx);
  ASSERT_TRUE(testing::eventually([&] { return rx->dropped() >= 3; }));
  // Four queued; the render thread never waited for us.
  std::vector<CaptureFrame> held;
  while (auto f = rx->try_recv()) held.push_back(std::move(*f));
  EXPECT_EQ(held.size(), 4u);
  for (std::size_t i = 1; i < held.size(); ++i) EXPECT_GT(held[i].frame(), held[i - 1].frame());
  // All four slots are held: nothing more arrives until one is released.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(rx->try_recv());
  const auto before = rx->dropped();
  ASSERT_TRUE(testing::eventually([&] { return rx->dropped() > before; }));
  held.erase(held.begin());
  auto one = rx->recv_timeout(5s);
  ASSERT_TRUE(one);
  EXPECT_GT(one->frame(), held.back().frame());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(rx->try_recv());  // exactly one got through
}

TEST(EngineCapture, SourceCellSwitchesThePictureAndMissingMultiviewsAreBlack) {
  NEED_GPU(t);
  // Programme shows Bars; multiview 5 does not exist.
  auto rx = t.engine.pictures().add_capture({os::Multiview{5}, 8, 4, CaptureFormat::Bgra});
  ASSERT_TRUE(rx);
  EXPECT_TRUE(all_bytes(next_frame(*rx), 0, 0, 0, 0));
  rx->source().set(os::Program{});
  bool bars = false;
  for (int i = 0; i < 50 && !bars; ++i) {
    auto f = next_frame(*rx);
    EXPECT_TRUE(std::holds_alternative<os::Multiview>(f.request.source));
    bars = !all_bytes(f, 0, 0, 0, 0);
  }
  EXPECT_TRUE(bars);
}

TEST(EngineCapture, DroppingTheReceiverEndsTheCaptureAndLateOpensAreRefused) {
  NEED_GPU(t);
  {
    auto rx = t.engine.pictures().add_capture({os::Preview{}, 8, 4, CaptureFormat::Bgra});
    ASSERT_TRUE(rx);
    auto kept = next_frame(*rx);
    EXPECT_EQ(kept.len(), 128u);
  }  // the frame outlived nothing it needed; the capture goes at the next tick
  auto shared = t.engine.shared();
  shared->running.store(false);
  ASSERT_TRUE(testing::eventually([&] { return !t.engine.is_running(); }));
  auto late = t.engine.pictures().add_capture({os::Program{}, 8, 4, CaptureFormat::Bgra});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the engine has stopped");
}

TEST(EngineCapture, ACaptureSeesItsQueueCloseWhenTheEngineStops) {
  std::optional<CaptureRx> rx;
  {
    NEED_GPU(t);
    auto r = t.engine.pictures().add_capture({os::Program{}, 8, 4, CaptureFormat::Bgra});
    ASSERT_TRUE(r);
    rx.emplace(std::move(*r));
    (void)next_frame(*rx);
  }
  // Frames already queued come first, then the disconnect.
  for (int i = 0; i < 5; ++i) {
    auto f = rx->recv_timeout(1s);
    if (!f) {
      EXPECT_EQ(f.error(), RecvError::Disconnected);
      return;
    }
  }
  FAIL() << "the queue never closed";
}

// The page faults the kernel has counted for this process's render thread (memory it touched
// for the first time); none without one.
std::optional<std::uint64_t> render_thread_faults() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "qv-render") continue;
    std::ifstream stat_file(task.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(stat_file)),
                           std::istreambuf_iterator<char>());
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(end + 2));
    std::string field;
    // state ppid pgrp session tty tpgid flags minflt
    for (int i = 0; i < 8 && rest >> field; ++i)
      if (i == 7) return std::stoull(field);
  }
  return std::nullopt;
}

// A capture's pack target and read buffers, which the driver clears as it makes them, are made
// off the render loop where the CPU converts (a software rasteriser's memory): a 1080p BGRA
// capture's four buffers and its target are 41 MB, about 10100 pages, that the render thread
// never touches from its request to its first frames. Where the GPU converts they are the
// device's, made by the loop.
TEST(EngineCapture, ACapturesReadBuffersAreMadeOffTheRenderThread) {
  NEED_GPU(t);
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  (void)next_published_stats(t.engine);
  const auto before = render_thread_faults();
  ASSERT_TRUE(before) << "no render thread";
  auto rx = t.engine.pictures().add_capture({os::Program{}, 1920, 1080, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next_frame(*rx).len(), 1920u * 1080u * 4u);
  const auto after = render_thread_faults();
  ASSERT_TRUE(after);
  const std::uint64_t pages = (1920u * 1080u * 4u / 4096u) * (gpu::Readback::kSlots + 1);
  std::printf(
      "render thread: %llu page faults from the request to the third frame (%llu pages of read "
      "buffers and pack target)\n",
      static_cast<unsigned long long>(*after - *before), static_cast<unsigned long long>(pages));
  // What it does fault in is the first pack's drawing (the driver's tiles), about 700; about
  // 3300 where ThreadSanitizer shadows each page it touches.
  if (cpu) {
    EXPECT_LT(*after - *before, pages / 2) << "the render thread faulted in the capture's memory";
  }
}

// Captures asked for while the engine stops, their read buffers made or being made off the loop:
// every caller is answered, a capture served before the stop sees its queue close, the others
// hear that the engine has stopped.
TEST(EngineCapture, CapturesBeingMadeWhenTheEngineStopsAnswerTheirCallers) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    std::vector<std::future<std::expected<CaptureRx, std::string>>> asks;
    {
      NEED_GPU(t);
      for (int i = 0; i < 6; ++i)
        asks.push_back(std::async(std::launch::async, [&t] {
          return t.engine.pictures().add_capture({os::Program{}, 1920, 1080, CaptureFormat::Bgra});
        }));
      // At once, then after a first answer or a while: some buffers made, others being made.
      if (round > 0) (void)asks.front().wait_for(std::chrono::milliseconds(20 * round));
      t.engine.shared()->running.store(false);
      ASSERT_TRUE(testing::eventually([&] { return !t.engine.is_running(); }));
      // Every caller answered while the engine still exists.
      for (auto& a : asks)
        ASSERT_EQ(a.wait_for(30s), std::future_status::ready) << "a caller was never answered";
    }
    std::size_t served = 0;
    for (auto& a : asks) {
      auto rx = a.get();
      if (!rx) {
        EXPECT_EQ(rx.error(), "the engine has stopped");
        continue;
      }
      ++served;
      bool closed = false;
      for (int i = 0; i < 10 && !closed; ++i) {
        auto f = rx->recv_timeout(1s);
        closed = !f && f.error() == RecvError::Disconnected;
      }
      EXPECT_TRUE(closed) << "a capture served before the stop never saw its queue close";
    }
    std::printf("round %d: %zu of %zu served before the stop\n", round, served, asks.size());
  }
}

// A grey w x h picture under a key on grey is all keyed out, which packs as black; once the key
// is removed the capture shows the grey.
void keyed_out_then_grey(testing::TestEngine& t, FakeSource& fake, std::uint64_t cam, CaptureRx& rx,
                         std::uint32_t w, std::uint32_t h) {
  common::ChromaKey key;
  key.color = {0.5f, 0.5f, 0.5f};
  key.similarity = 0.4f;
  key.smoothness = 0.1f;
  t.engine.settings().set_key(cam, key);
  push_grey(*queue_of(&fake), 128, 1, w, h);
  auto input = t.engine.lineup().inputs()[0];
  ASSERT_TRUE(testing::eventually([&] { return input->info().video.has_value(); }));
  // Frames packed before the picture was converted are left behind.
  std::this_thread::sleep_for(100ms);
  while (rx.try_recv()) {
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(all_bytes(next_frame(rx), 0, 0, 0, 0));
  t.engine.settings().set_key(cam, std::nullopt);
  bool grey = false;
  for (int i = 0; i < 200 && !grey; ++i) grey = all_bytes(next_frame(rx), 128, 128, 128, 1);
  EXPECT_TRUE(grey);
}

TEST(EngineCapture, CompositesAndMultiviewsAreComposedEveryTick) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  const auto comp = t.engine.settings().add_composite_default("Comp");
  common::CompositeLayer layer;
  layer.source = common::bus_source::Input{cam};
  t.engine.settings().set_layers(comp, {layer});
  auto rx = t.engine.pictures().add_capture({os::Input{comp}, 16, 8, CaptureFormat::Bgra});
  auto mv = t.engine.pictures().add_capture({os::Multiview{0}, 16, 8, CaptureFormat::Bgra});
  ASSERT_TRUE(rx && mv);
  push_grey(*queue_of(fake), 180, 1);
  const auto centre = [](const CaptureFrame& f) { return f.data()[(4 * 16 + 8) * 4 + 1]; };
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) seen = std::abs(centre(next_frame(*rx)) - 180) <= 1;
  EXPECT_TRUE(seen) << "the composite shows its layer";
  // The multiview is drawn (its background is not black) whether or not anyone looks at it.
  const auto f = next_frame(*mv);
  EXPECT_FALSE(all_bytes(f, 0, 0, 0, 0));
  // Where the CPU converts, it draws the composite too.
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  if (gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu)
    EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().built_on_cpu > 0; }));
  else
    EXPECT_EQ(t.engine.stats().built_on_cpu, 0u);
}

// An input with a layer of another input over its right half, on the programme with a super: the
// capture shows both and the super; where the CPU converts, it drew the layered picture and the
// bus itself.
TEST(EngineCapture, AnInputWithLayersOnTheProgrammeShowsThemWhicheverDrawsIt) {
  NEED_GPU(t);
  auto a = std::make_unique<FakeSource>();
  auto b = std::make_unique<FakeSource>();
  auto *fa = a.get(), *fb = b.get();
  const auto cam = *t.engine.lineup().add_input(std::move(a));
  const auto other = *t.engine.lineup().add_input(std::move(b));
  common::CompositeLayer own, right;
  own.source = common::bus_source::Input{cam};
  right.source = common::bus_source::Input{other};
  right.transform = {0.75f, 0.5f, 0.5f, {0.0f, 0.0f, 0.0f, 0.0f}};
  t.engine.settings().set_input_layers(cam, {own, right});
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{cam}});
  sw.command(common::command::SuperSource{0, common::bus_source::Input{other}});
  sw.command(common::command::SuperTransform{0, {0.125f, 0.25f, 0.25f, {0.0f, 0.0f, 0.0f, 0.0f}}});
  sw.command(common::command::SuperOnAir{0, true, false});
  auto rx = t.engine.pictures().add_capture({os::Program{}, 64, 36, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  const auto at = [](const CaptureFrame& f, std::size_t x, std::size_t y) {
    return static_cast<int>(f.data()[(y * 64 + x) * 4 + 1]);
  };
  bool seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {
    push_grey(*queue_of(fa), 180, static_cast<std::uint64_t>(i) + 1, 64, 36);
    push_grey(*queue_of(fb), 60, static_cast<std::uint64_t>(i) + 1, 64, 36);
    const auto f = next_frame(*rx);
    // Left: the input itself, but for the super at its top left; right: the layer.
    seen = std::abs(at(f, 20, 27) - 180) <= 2 && std::abs(at(f, 48, 18) - 60) <= 2 &&
           std::abs(at(f, 8, 9) - 60) <= 2;
  }
  EXPECT_TRUE(seen) << "the programme never showed the input's layers and the super";
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  if (gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu) {
    EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().built_on_cpu > 0; }));
    EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().buses_on_cpu > 0; }));
  } else {
    EXPECT_EQ(t.engine.stats().built_on_cpu, 0u);
  }
}

// The Bars on the programme (a new production's) and in the multiview's programme cell: the
// captures show the first bar's grey and the last bar's blue. Where the CPU converts, it draws
// them, and the multiview only while something reads it: a few seconds of the programme alone
// draw none.
TEST(EngineCapture, TheBarsOnTheProgrammeAreDrawnByWhicheverDrawsTheBuses) {
  auto t_opt = testing::start_gpu_engine(320, 180);
  if (!t_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *t_opt;
  auto rx = t.engine.pictures().add_capture({os::Program{}, 320, 180, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  const auto f = next_frame(*rx);
  const auto at = [&](std::size_t x, std::size_t y, int c) {
    return static_cast<int>(f.data()[(y * 320 + x) * 4 + c]);
  };
  // BGRA: the first bar 75 % grey, the last 75 % blue.
  EXPECT_NEAR(at(10, 100, 0), 191, 1);
  EXPECT_NEAR(at(10, 100, 1), 191, 1);
  EXPECT_NEAR(at(310, 100, 0), 191, 1);
  EXPECT_NEAR(at(310, 100, 1), 0, 1);
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  // Two publications of the counts later, the programme alone has been read for seconds.
  const auto rendered = t.engine.stats().rendered;
  ASSERT_TRUE(testing::eventually([&] { return t.engine.stats().rendered > rendered + 50; }));
  for (int i = 0; i < 5; ++i) (void)next_frame(*rx);
  EXPECT_EQ(t.engine.stats().multiviews_on_cpu, 0u) << "a multiview nothing reads was drawn";

  auto mv = t.engine.pictures().add_capture({os::Multiview{0}, 320, 180, CaptureFormat::Bgra});
  ASSERT_TRUE(mv) << mv.error();
  // The programme's cell is top right: its first bar (grey) and its last (blue), above the label.
  bool bars = false;
  for (int i = 0; i < 100 && !bars; ++i) {
    const auto m = next_frame(*mv);
    const auto px = [&](std::size_t x, std::size_t y, int c) {
      return static_cast<int>(m.data()[(y * 320 + x) * 4 + c]);
    };
    bars = std::abs(px(180, 25, 1) - 191) <= 3 && std::abs(px(180, 25, 2) - 191) <= 3 &&
           std::abs(px(302, 25, 0) - 191) <= 3 && px(302, 25, 1) <= 3;
  }
  EXPECT_TRUE(bars) << "the multiview's programme cell shows the bars";
  if (cpu) {
    EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().multiviews_on_cpu > 0; }));
  }
}

// Where the CPU converts the inputs it draws the multiview too, from copies of the pictures in
// memory (house-size pictures: the buses read them in place); either way the cells show the
// programme and the preview. A keyed input shown in a cell has no such copy: that multiview is
// drawn by the GPU.
TEST(EngineCapture, TheMultiviewsCellsShowTheirPicturesWhicheverDrawsThem) {
  auto t_opt = testing::start_gpu_engine(320, 180);
  if (!t_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *t_opt;
  auto a = std::make_unique<FakeSource>();
  auto b = std::make_unique<FakeSource>();
  auto *fa = a.get(), *fb = b.get();
  const auto cam_a = *t.engine.lineup().add_input(std::move(a));
  const auto cam_b = *t.engine.lineup().add_input(std::move(b));
  t.engine.switcher().command(common::command::Program{common::bus_source::Input{cam_a}});
  t.engine.switcher().command(common::command::Preview{common::bus_source::Input{cam_b}});
  auto mv = t.engine.pictures().add_capture({os::Multiview{0}, 320, 180, CaptureFormat::Bgra});
  ASSERT_TRUE(mv) << mv.error();
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  // The preview's cell is top left, the programme's top right; above their labels.
  const auto green = [](const CaptureFrame& f, std::uint32_t x, std::uint32_t y) {
    return static_cast<int>(f.data()[(std::size_t{y} * 320 + x) * 4 + 1]);
  };
  std::uint64_t seq = 0;
  const auto shows = [&](int programme, int preview, std::uint64_t drawn_after) {
    for (int i = 0; i < 300; ++i) {
      push_grey(*queue_of(fa), 200, ++seq, 320, 180);
      push_grey(*queue_of(fb), 60, seq, 320, 180);
      const auto f = next_frame(*mv);
      const bool right =
          std::abs(green(f, 240, 20) - programme) <= 2 && std::abs(green(f, 80, 20) - preview) <= 2;
      if (right && (!cpu || t.engine.stats().multiviews_on_cpu > drawn_after)) return true;
    }
    return false;
  };
  EXPECT_TRUE(shows(200, 60, 0));
  if (!cpu) {
    EXPECT_EQ(t.engine.stats().multiviews_on_cpu, 0u);
  }

  {
    // A capture of another size scales the bus's texture: a picture drawn in memory goes up too
    // (new greys, which no earlier picture of the bus showed).
    auto half = t.engine.pictures().add_capture({os::Multiview{0}, 160, 90, CaptureFormat::Bgra});
    ASSERT_TRUE(half) << half.error();
    bool scaled = false;
    for (int i = 0; i < 300 && !scaled; ++i) {
      push_grey(*queue_of(fa), 120, ++seq, 320, 180);
      push_grey(*queue_of(fb), 30, seq, 320, 180);
      const auto f = next_frame(*half);
      const auto at = [&](std::uint32_t x, std::uint32_t y) {
        return static_cast<int>(f.data()[(std::size_t{y} * 160 + x) * 4 + 1]);
      };
      scaled = std::abs(at(120, 10) - 120) <= 2 && std::abs(at(40, 10) - 30) <= 2;
    }
    EXPECT_TRUE(scaled);
  }

  // Keyed to transparent, the preview's cell shows the cell's black. A tick shows the newest
  // frame due by its time and the capture's queue still holds frames drawn while only the half
  // capture was read: the programme's own grey marks the first frame of a tick that took this
  // step's frames.
  t.engine.settings().set_key(
      cam_b,
      common::ChromaKey{
          {60.0f / 255, 60.0f / 255, 60.0f / 255}, 0.1f, 0.1f, 0.0f, common::KeyMode::Chroma});
  constexpr int kKeyedProgramme = 170;
  const auto keyed_frame = [&](const CaptureFrame& f) {
    return green(f, 80, 20) <= 2 && std::abs(green(f, 240, 20) - kKeyedProgramme) <= 2;
  };
  bool keyed = false;
  for (int i = 0; i < 300 && !keyed; ++i) {
    push_grey(*queue_of(fa), kKeyedProgramme, ++seq, 320, 180);
    push_grey(*queue_of(fb), 60, seq, 320, 180);
    keyed = keyed_frame(next_frame(*mv));
  }
  EXPECT_TRUE(keyed);
  // And stays keyed, whichever draws it: the CPU takes the keyed cell whenever the input's
  // picture is in memory that tick, so which one draws it follows the loop's timing.
  int unkeyed = 0;
  for (int i = 0; i < 10; ++i) {
    push_grey(*queue_of(fa), kKeyedProgramme, ++seq, 320, 180);
    push_grey(*queue_of(fb), 60, seq, 320, 180);
    unkeyed += !keyed_frame(next_frame(*mv));
  }
  EXPECT_EQ(unkeyed, 0) << "of 10 frames after the key";
  t.engine.settings().set_key(cam_b, std::nullopt);
  EXPECT_TRUE(shows(200, 60, t.engine.stats().multiviews_on_cpu));
}

// An input shown only in a multiview cell has a reduced picture, which the CPU's multiview draws
// from memory: each new picture shows whole and upright in its cell (its top quarter one grey,
// the rest another), frame after frame.
TEST(EngineCapture, AReducedPictureShowsWholeInItsCell) {
  auto t_opt = testing::start_gpu_engine(320, 180);
  if (!t_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *t_opt;
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  common::Multiview grid;
  grid.layout = common::MvLayout::Grid2;
  // No bus cells: the bars on programme are drawn by the GPU, and so would the multiview be.
  grid.cells = {common::MvSource::Empty{}, common::MvSource::Empty{}, common::MvSource::Input{cam},
                common::MvSource::Empty{}};
  t.engine.display().set_multiview({grid});
  auto mv = t.engine.pictures().add_capture({os::Multiview{0}, 320, 180, CaptureFormat::Bgra});
  ASSERT_TRUE(mv) << mv.error();
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  constexpr std::uint32_t kW = 320, kH = 180;
  const auto push = [&](std::uint8_t upper, std::uint8_t lower, std::uint64_t seq) {
    push_greys(*queue_of(fake), seq, kW, kH,
               [&](std::uint32_t, std::uint32_t y) { return y < kH / 4 ? upper : lower; });
  };
  // The cell is the bottom left quarter; its label covers its lower third.
  const auto green = [](const CaptureFrame& f, std::uint32_t x, std::uint32_t y) {
    return static_cast<int>(f.data()[(std::size_t{y} * kW + x) * 4 + 1]);
  };
  std::uint64_t seq = 0;
  for (const auto& [upper, lower] : {std::pair{40, 200}, std::pair{180, 20}, std::pair{90, 150}}) {
    const auto drawn_before = t.engine.stats().multiviews_on_cpu;
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
      push(static_cast<std::uint8_t>(upper), static_cast<std::uint8_t>(lower), ++seq);
      const auto f = next_frame(*mv);
      seen = std::abs(green(f, 80, 90 + 8) - upper) <= 2 &&
             std::abs(green(f, 80, 90 + 35) - lower) <= 2 &&
             (!cpu || t.engine.stats().multiviews_on_cpu > drawn_before);
    }
    EXPECT_TRUE(seen) << "upper " << upper << " lower " << lower;
  }
}

// Vertical bars of NV12 (BT.709, limited, the sRGB curve): Y', Cb and Cr codes of each bar of
// eight pixels, some far outside the RGB cube.
common::SourceFrame nv12_bars(std::uint32_t w, std::uint32_t h,
                              std::span<const std::array<std::uint8_t, 3>> bars,
                              std::uint64_t seq) {
  auto image = common::SourceFrame::blank(w, h, common::PixelFormat::Nv12, 256);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto& bar = bars[x / 8 % bars.size()];
      image.planes[0][std::size_t{y} * image.strides[0] + x] = bar[0];
      if (x % 2 == 0 && y % 2 == 0) {
        auto* c = &image.planes[1][std::size_t{y / 2} * image.strides[1] + x];
        c[0] = bar[1];
        c[1] = bar[2];
      }
    }
  return common::SourceFrame::from_cpu(std::move(image), common::time::media_now(), seq);
}

// An NV12 input of the house size on programme, read in place: each capture of the programme is
// the input's converted picture packed (the CPU path packs it straight from the frame's planes,
// and converts only a reduced picture of it), the new frame's from when it shows, never the old
// one's again. A running transition, and a capture of another size, have the picture in full.
TEST(EngineCapture, AYuvInputOnProgrammeCapturesAsItsConvertedPicture) {
  constexpr std::uint32_t kW = 64, kH = 36;
  auto t_opt = testing::start_gpu_engine(kW, kH);
  if (!t_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *t_opt;
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  // The GPU's conversion and pack differ from the CPU's by more in the darks.
  const int tolerance = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu ? 1 : 3;
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  t.engine.switcher().command(common::command::Program{common::bus_source::Input{cam}});
  t.engine.switcher().command(common::command::Preview{common::bus_source::Black{}});
  struct Capture {
    common::OutputSource source;
    CaptureFormat format;
    std::optional<CaptureRx> rx;
  };
  std::vector<Capture> captures;
  for (const auto& [source, format] :
       {std::pair<common::OutputSource, CaptureFormat>{os::Program{}, CaptureFormat::Uyvy},
        {os::Program{}, CaptureFormat::Nv12}}) {
    auto rx = t.engine.pictures().add_capture({source, kW, kH, format});
    ASSERT_TRUE(rx) << rx.error();
    captures.push_back({source, format, std::move(*rx)});
  }
  using Bars = std::vector<std::array<std::uint8_t, 3>>;
  const Bars first = {{180, 128, 128}, {60, 200, 90},  {120, 30, 220}, {16, 240, 240},
                      {235, 16, 16},   {140, 90, 160}, {100, 160, 60}, {200, 128, 30}};
  const Bars second = {{90, 140, 100}, {220, 60, 200}, {50, 240, 16},  {160, 128, 128},
                       {30, 100, 150}, {235, 240, 16}, {130, 16, 240}, {70, 180, 180}};
  // The picture packed, its light scaled by `scale` (a mix with black).
  const auto packed = [&](const common::SourceFrame& frame, CaptureFormat format,
                          float scale = 1.0f) {
    const std::size_t stride = gpu::half_rgba_row_bytes(kW);
    std::vector<std::byte> halves(stride * kH);
    EXPECT_TRUE(gpu::convert_on_cpu(frame, halves.data(), stride, gpu::CpuRows::Portable));
    auto* h = reinterpret_cast<_Float16*>(halves.data());
    for (std::size_t i = 0; i < halves.size() / 2; ++i)
      if (i % 4 != 3) h[i] = static_cast<_Float16>(static_cast<float>(h[i]) * scale);
    std::vector<std::uint8_t> out(*gpu::packed_size(kW, kH, format));
    gpu::pack_rows_on_cpu(gpu::PackSource::Halves, halves.data(), stride, kW, kH, 0, kH, format,
                          out.data());
    return out;
  };
  const auto matches = [&](const CaptureFrame& f, const std::vector<std::uint8_t>& want) {
    const auto d = f.data();
    if (d.size() != want.size()) return false;
    for (std::size_t i = 0; i < d.size(); ++i)
      if (std::abs(int{d[i]} - int{want[i]}) > tolerance) return false;
    return true;
  };
  std::uint64_t seq = 0;
  std::vector<std::vector<std::uint8_t>> before(captures.size());
  for (const Bars* bars : {&first, &second}) {
    const auto probe = nv12_bars(kW, kH, *bars, 0);
    ASSERT_TRUE(gpu::packs_from_frame(probe));
    for (std::size_t c = 0; c < captures.size(); ++c) {
      const auto want = packed(probe, captures[c].format);
      bool seen = false;
      for (int i = 0; i < 300 && !seen; ++i) {
        queue_of(fake)->push(nv12_bars(kW, kH, *bars, ++seq));
        const auto f = next_frame(*captures[c].rx);
        seen = matches(f, want);
        // Before the new picture shows, the capture is the old one whole.
        if (!seen && !before[c].empty()) {
          ASSERT_TRUE(matches(f, before[c])) << "capture " << c << " frame " << f.frame();
        }
      }
      EXPECT_TRUE(seen) << "capture " << c << " bars " << (bars == &first ? 1 : 2);
      for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(matches(next_frame(*captures[c].rx), want)) << "capture " << c << " held";
      before[c] = want;
    }
  }

  // The width of the texture of the input's newest picture (read without asking for it).
  const auto in = t.engine.lineup().inputs()[0];
  const auto picture_width = [&] {
    const auto p = in->info().picture;
    GLint w = 0;
    if (p) {
      EXPECT_TRUE(t.engine.shared()->run_on_render_thread(
          [&] { glGetTextureLevelParameteriv(p->texture, 0, GL_TEXTURE_WIDTH, &w); }));
    }
    return w;
  };
  // In full, or (on the CPU path) reduced for the multiview's bus cells.
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  const auto width_becomes = [&](bool full) {
    return testing::eventually([&] {
      queue_of(fake)->push(nv12_bars(kW, kH, second, ++seq));
      return full || !cpu ? picture_width() == GLint{kW} : picture_width() < GLint{kW};
    });
  };
  EXPECT_TRUE(width_becomes(false)) << "reduced while only captures read it";
  // Halfway to black: each frame is the picture at rest or half its light, none drawn from a
  // reduced picture.
  t.engine.switcher().command(common::command::TBar{0.5f});
  for (std::size_t c = 0; c < captures.size(); ++c) {
    const auto half = packed(nv12_bars(kW, kH, second, 0), captures[c].format, 0.5f);
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
      const auto f = next_frame(*captures[c].rx);
      seen = matches(f, half);
      if (!seen) {
        ASSERT_TRUE(matches(f, before[c])) << "capture " << c << " frame " << f.frame();
      }
    }
    EXPECT_TRUE(seen) << "capture " << c << " halfway";
  }
  EXPECT_TRUE(width_becomes(true)) << "in full while a transition runs: its frames staged so";
  t.engine.switcher().command(common::command::TBar{0.0f});
  EXPECT_TRUE(width_becomes(false)) << "reduced again at rest";
  auto small =
      t.engine.pictures().add_capture({os::Program{}, kW / 2, kH / 2, CaptureFormat::Bgra});
  ASSERT_TRUE(small) << small.error();
  // Scaled from the picture in memory, which is then no smaller than the capture.
  EXPECT_TRUE(testing::eventually([&] {
    queue_of(fake)->push(nv12_bars(kW, kH, second, ++seq));
    return picture_width() == (cpu ? GLint{kW / 2} : GLint{kW});
  })) << "as large as the capture that scales it";
  // Frames of the transition may still wait in the captures' queues: then the picture again.
  for (std::size_t c = 0; c < captures.size(); ++c) {
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) seen = matches(next_frame(*captures[c].rx), before[c]);
    EXPECT_TRUE(seen) << "capture " << c << " after the small one came";
    EXPECT_TRUE(matches(next_frame(*captures[c].rx), before[c])) << "capture " << c << " held";
  }
}

// The show's buses: two cameras (NV12 bars of the house size) on programme and preview with a
// picture-in-picture of a third on both, a mix that runs from its first tick, then one held
// halfway. Each capture is the reference picture: the cameras converted, mixed in linear light
// and packed, the super's grey over them; the mix's first frame already has the preview's
// picture. Where the CPU converts, the buses take the cameras from their frames' planes: the
// loop converts no frame in full while the cameras' frames keep coming.
TEST(EngineCapture, TheShowsBusesTakeTheCamerasFromTheirPlanesThroughAMix) {
  constexpr std::uint32_t kW = 64, kH = 36;
  auto t_opt = testing::start_gpu_engine(kW, kH);
  if (!t_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *t_opt;
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  const auto [fakes, ids] = fake_inputs<3>(t.engine);
  using Bars = std::vector<std::array<std::uint8_t, 3>>;
  const Bars first = {{180, 128, 128}, {60, 200, 90},  {120, 30, 220}, {16, 240, 240},
                      {235, 16, 16},   {140, 90, 160}, {100, 160, 60}, {200, 128, 30}};
  const Bars second = {{90, 140, 100}, {220, 60, 200}, {50, 240, 16},  {160, 128, 128},
                       {30, 100, 150}, {235, 240, 16}, {130, 16, 240}, {70, 180, 180}};
  auto image = common::SourceFrame::blank(kW, kH, common::PixelFormat::Nv12, 256);
  common::SourceFrame::fill_rect(image, {0, 0, kW, kH}, {120.0f / 255, 120.0f / 255, 120.0f / 255});
  const auto grey = common::SourceFrame::from_cpu(std::move(image), 0, 0);
  ASSERT_TRUE(gpu::packs_from_frame(nv12_bars(kW, kH, first, 0)));
  std::uint64_t seq = 0;
  const auto push_all = [&] {
    ++seq;
    queue_of(fakes[0])->push(nv12_bars(kW, kH, first, seq));
    queue_of(fakes[1])->push(nv12_bars(kW, kH, second, seq));
    auto f = grey;
    f.media_time = common::time::media_now();
    f.sequence = seq;
    queue_of(fakes[2])->push(std::move(f));
  };
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{ids[0]}});
  sw.command(common::command::Preview{common::bus_source::Input{ids[1]}});
  // A second of mix: a loaded loop that skips ticks still shows several frames of it.
  sw.command(common::command::SetTransition{{common::transition_kind::Mix{}, 50}});
  sw.command(common::command::SuperSource{0, common::bus_source::Input{ids[2]}});
  sw.command(common::command::SuperTransform{0, {0.75f, 0.625f, 0.25f, {0.0f, 0.0f, 0.0f, 0.0f}}});
  sw.command(common::command::SuperOnAir{0, true, false});
  auto program = t.engine.pictures().add_capture({os::Program{}, kW, kH, CaptureFormat::Bgra});
  auto preview = t.engine.pictures().add_capture({os::Preview{}, kW, kH, CaptureFormat::Bgra});
  ASSERT_TRUE(program && preview);

  // Each camera's reference picture in linear light, and the mix of the two at p packed.
  const auto linear = [&](const Bars& bars) {
    const std::size_t stride = gpu::half_rgba_row_bytes(kW);
    std::vector<std::byte> halves(stride * kH);
    EXPECT_TRUE(gpu::convert_on_cpu(nv12_bars(kW, kH, bars, 0), halves.data(), stride,
                                    gpu::CpuRows::Portable));
    const auto* h = reinterpret_cast<const _Float16*>(halves.data());
    return std::vector<float>(h, h + halves.size() / 2);
  };
  const auto la = linear(first), lb = linear(second);
  const auto mixed = [&](float p) {
    const std::size_t stride = gpu::half_rgba_row_bytes(kW);
    std::vector<std::byte> halves(stride * kH);
    auto* h = reinterpret_cast<_Float16*>(halves.data());
    for (std::size_t i = 0; i < la.size(); ++i)
      h[i] = static_cast<_Float16>(la[i] + (lb[i] - la[i]) * p);
    std::vector<std::uint8_t> out(*gpu::packed_size(kW, kH, CaptureFormat::Bgra));
    gpu::pack_rows_on_cpu(gpu::PackSource::Halves, halves.data(), stride, kW, kH, 0, kH,
                          CaptureFormat::Bgra, out.data());
    return out;
  };
  // The super covers x 40..56, y 18..27; its edges are left out.
  const auto edge = [](std::size_t x, std::size_t y) {
    return x >= 39 && x < 57 && y >= 17 && y < 28 && !(x >= 40 && x < 56 && y >= 18 && y < 27);
  };
  const auto shows = [&](const CaptureFrame& f, const std::vector<std::uint8_t>& want, int tol) {
    const auto d = f.data();
    for (std::size_t px = 0; px < d.size() / 4; ++px) {
      const std::size_t x = px % kW, y = px / kW;
      if (edge(x, y)) continue;
      const bool super = x >= 40 && x < 56 && y >= 18 && y < 27;
      for (std::size_t c = 0; c < 3; ++c)
        if (std::abs(int{d[px * 4 + c]} - (super ? 120 : int{want[px * 4 + c]})) > tol)
          return false;
    }
    return true;
  };
  const auto at_rest_a = mixed(0.0f), at_rest_b = mixed(1.0f), halfway = mixed(0.5f);
  // Whether the programme and the preview show these pictures ten frames in turn.
  const auto buses_show = [&](const std::vector<std::uint8_t>& pgm,
                              const std::vector<std::uint8_t>& pvw) {
    int both = 0;
    for (int i = 0; i < 400 && both < 10; ++i) {
      push_all();
      const bool a = shows(next_frame(*program), pgm, 2);
      const bool b = shows(next_frame(*preview), pvw, 2);
      both = a && b ? both + 1 : 0;
    }
    return both == 10;
  };
  // Both buses at rest show their own camera under the super.
  ASSERT_TRUE(buses_show(at_rest_a, at_rest_b))
      << "the buses never showed their cameras under the super";

  // The mix: each programme frame is the mix at some p, p growing, from the first one that is
  // not the first camera to the second camera whole. A frame mixed with a black or stale preview
  // fits no p. p is read at the pixel whose cameras differ most.
  std::size_t probe = 0;
  for (std::size_t i = 0; i < la.size(); ++i)
    if (i % 4 != 3 && !edge(i / 4 % kW, i / 4 / kW) &&
        std::abs(lb[i] - la[i]) > std::abs(lb[probe] - la[probe]))
      probe = i;
  const auto decode = [](int code) {
    const double e = code / 255.0;
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
  };
  // The GPU's conversion differs from the CPU's by more in the darks.
  const int fit = cpu ? 3 : 5;
  // Over the loop's published periods, with the cameras' frames coming all along.
  const auto periods = [&](int count) {
    for (int n = 0; n < count; ++n) {
      const auto from = t.engine.stats().frame;
      for (int i = 0; i < 500 && t.engine.stats().frame == from; ++i) {
        push_all();
        (void)next_frame(*program);
        (void)next_frame(*preview);
      }
    }
    return t.engine.stats();
  };
  // The mix and the hold below convert no frame within the tick, nor in full: the sides are
  // mixed from their frames' codes.
  const auto before_mix = periods(1);
  const auto pushed_before_mix = seq;
  sw.command(common::command::Auto{});
  float last = 0.0f;
  int mixes = 0;
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    push_all();
    const auto f = next_frame(*program);
    (void)next_frame(*preview);
    if (shows(f, at_rest_a, 2) && mixes == 0) continue;
    ended = shows(f, at_rest_b, 2);
    if (ended) break;
    // BGRA bytes: the probe's red, green or blue is byte 2, 1 or 0 of its pixel.
    const std::size_t px = probe / 4, c = 2 - probe % 4;
    const auto v = static_cast<float>(decode(f.data()[px * 4 + c]));
    const float p = std::clamp((v - la[probe]) / (lb[probe] - la[probe]), 0.0f, 1.0f);
    ASSERT_TRUE(shows(f, mixed(p), fit)) << "frame " << f.frame() << " is no mix (p " << p << ")";
    EXPECT_GE(p, last - 0.02f) << "frame " << f.frame();
    last = p;
    ++mixes;
  }
  EXPECT_TRUE(ended) << "the mix never ended";
  EXPECT_GE(mixes, 5) << "too few frames of the mix";

  // Held halfway back to the first camera: the programme is the mix, the preview the first
  // camera, for ten frames in turn.
  sw.command(common::command::TBar{0.5f});
  ASSERT_TRUE(buses_show(halfway, at_rest_a))
      << "the buses never showed the mix held halfway and the first camera";
  const auto converted = [](const EngineStats& from, const EngineStats& to) {
    return (to.frames_staged + to.frames_converted_in_tick) -
           (from.frames_staged + from.frames_converted_in_tick);
  };
  // While the mix is held, its sides are reduced for their cells alone.
  auto before = periods(1);
  auto after = periods(2);
  if (cpu) {
    EXPECT_EQ(after.frames_converted_full - before.frames_converted_full, 0u)
        << "the sides of a running mix were converted in full";
    EXPECT_GE(converted(before, after), 20u) << "the cameras' frames were not converted";
    EXPECT_GT(after.buses_on_cpu, before.buses_on_cpu);
    // Only in ticks the loop kept up in: one that falls behind (a sanitizer build on two cores)
    // converts the frames it takes itself, by design. So does one that takes a frame its
    // producer could not stage, or whose slot a newer frame took (a producer short of slots on a
    // loaded machine): what the loop converts in time is never more than those.
    const auto pushed = 3 * (seq - pushed_before_mix);
    const auto staged = after.frames_staged - before_mix.frames_staged;
    const auto lost = after.frames_converted_slot_lost - before_mix.frames_converted_slot_lost;
    const auto unready = (pushed > staged ? pushed - staged : 0) + lost;
    const auto in_time = converted_on_time(after) - converted_on_time(before_mix);
    std::printf(
        "over the mix: %llu frames pushed, %llu staged, %llu lost their slot, %llu "
        "converted in ticks on time\n",
        (unsigned long long)pushed, (unsigned long long)staged, (unsigned long long)lost,
        (unsigned long long)in_time);
    if (after.dropped == before_mix.dropped) {
      EXPECT_LE(in_time, unready) << "frames converted within ticks that kept up, for the mix";
    }
  } else {
    EXPECT_GE(after.frames_converted_full - before.frames_converted_full, 20u)
        << "the GPU converts every frame in full";
  }

  // At rest again (the mix taken back): the buses take the cameras from their planes.
  sw.command(common::command::TBar{0.0f});
  ASSERT_TRUE(buses_show(at_rest_b, at_rest_a)) << "the buses never came to rest";
  before = periods(1);
  after = periods(2);
  const auto full = after.frames_converted_full - before.frames_converted_full;
  if (cpu) {
    EXPECT_GE(converted(before, after), 20u) << "the cameras' frames were not converted";
    EXPECT_EQ(full, 0u) << "frames converted in full while the buses take them from their planes";
    EXPECT_GT(after.buses_on_cpu, before.buses_on_cpu);
  } else {
    EXPECT_GE(full, 20u) << "the GPU converts every frame in full";
  }
}

// A camera (NV12 bars of the house size) on programme under a keyed graphic on a super, keyed
// out whole: the programme is the camera's picture, sharp, while nobody reads the graphic's
// picture and while a reader outside the loop does (which has the GPU key it). A frame drawn
// from the camera's picture reduced for its planes is soft at the bars' edges.
TEST(EngineCapture, TheProgrammeStaysSharpWhenAKeyedSuperIsReadOutsideTheLoop) {
  constexpr std::uint32_t kW = 64, kH = 36;
  auto t_opt = testing::start_gpu_engine(kW, kH);
  if (!t_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *t_opt;
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const int tolerance = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu ? 2 : 4;
  auto cam_src = std::make_unique<FakeSource>();
  auto gfx_src = std::make_unique<FakeSource>();
  auto* cam_fake = cam_src.get();
  auto* gfx_fake = gfx_src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(cam_src));
  const auto gfx = *t.engine.lineup().add_input(std::move(gfx_src));
  common::ChromaKey key;
  key.color = {0.5f, 0.5f, 0.5f};
  key.similarity = 0.4f;
  key.smoothness = 0.1f;
  t.engine.settings().set_key(gfx, key);
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{cam}});
  sw.command(common::command::Preview{common::bus_source::Black{}});
  sw.command(common::command::SuperSource{0, common::bus_source::Input{gfx}});
  sw.command(common::command::SuperOnAir{0, true, false});
  auto program = t.engine.pictures().add_capture({os::Program{}, kW, kH, CaptureFormat::Bgra});
  ASSERT_TRUE(program);
  using Bars = std::vector<std::array<std::uint8_t, 3>>;
  const Bars bars = {{180, 128, 128}, {60, 200, 90},  {120, 30, 220}, {16, 240, 240},
                     {235, 16, 16},   {140, 90, 160}, {100, 160, 60}, {200, 128, 30}};
  const auto frame = nv12_bars(kW, kH, bars, 0);
  ASSERT_TRUE(gpu::packs_from_frame(frame));
  const std::size_t stride = gpu::half_rgba_row_bytes(kW);
  std::vector<std::byte> halves(stride * kH);
  ASSERT_TRUE(gpu::convert_on_cpu(frame, halves.data(), stride, gpu::CpuRows::Portable));
  std::vector<std::uint8_t> want(*gpu::packed_size(kW, kH, CaptureFormat::Bgra));
  gpu::pack_rows_on_cpu(gpu::PackSource::Halves, halves.data(), stride, kW, kH, 0, kH,
                        CaptureFormat::Bgra, want.data());
  const auto sharp = [&](const CaptureFrame& f) {
    const auto d = f.data();
    for (std::size_t i = 0; i < d.size(); ++i)
      if (i % 4 != 3 && std::abs(int{d[i]} - int{want[i]}) > tolerance) return false;
    return true;
  };
  const auto gfx_input = t.engine.lineup().inputs()[1];
  std::uint64_t seq = 0;
  // Ten frames in turn sharp, then every one of the next twenty; `read` asks for the graphic's
  // picture before each.
  const auto stays_sharp = [&](bool read) {
    int run = 0;
    for (int i = 0; i < 400 && run < 10; ++i) {
      ++seq;
      queue_of(cam_fake)->push(nv12_bars(kW, kH, bars, seq));
      push_grey(*queue_of(gfx_fake), 128, seq, kW, kH);
      if (read) (void)gfx_input->picture();
      run = sharp(next_frame(*program)) ? run + 1 : 0;
    }
    if (run < 10) return false;
    for (int i = 0; i < 20; ++i) {
      ++seq;
      queue_of(cam_fake)->push(nv12_bars(kW, kH, bars, seq));
      push_grey(*queue_of(gfx_fake), 128, seq, kW, kH);
      if (read) (void)gfx_input->picture();
      const auto f = next_frame(*program);
      if (!sharp(f)) {
        ADD_FAILURE() << "frame " << f.frame() << " is not the camera's picture";
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(stays_sharp(false)) << "nobody reads the graphic";
  EXPECT_TRUE(stays_sharp(true)) << "the graphic's picture read outside the loop";
}

TEST(EngineCapture, AKeyedInputIsCapturedKeyedUntilItsKeyIsRemoved) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  auto rx = t.engine.pictures().add_capture({os::Input{cam}, 8, 4, CaptureFormat::Bgra});
  ASSERT_TRUE(rx);
  keyed_out_then_grey(t, *fake, cam, *rx, 4, 2);
}

TEST(EngineCapture, APreviewReadInPlacePacksAsItsBusAndAWatchedBusIsDrawn) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  t.engine.switcher().command(common::command::Preview{common::bus_source::Input{cam}});
  auto rx = t.engine.pictures().add_capture({os::Preview{}, 64, 36, CaptureFormat::Bgra});
  ASSERT_TRUE(rx);
  // A house-size picture keyed out: transparent, which on the bus would lie over black.
  keyed_out_then_grey(t, *fake, cam, *rx, 64, 36);
  // Whoever looks at the preview bus gets it drawn and published again from then on.
  auto bus = t.engine.pictures().preview();
  ASSERT_TRUE(bus);
  const auto before = bus->current();
  const auto tick_now = [&] { return rx->recv_timeout(10s)->frame(); };
  const auto seen = tick_now();
  EXPECT_TRUE(testing::eventually([&] {
    const auto m = bus->current();
    return m && m->tick > seen && (!before || m->tick > before->tick);
  }));
}

// Nobody watches the preview bus; whether it is drawn for a capture of the preview (whose
// picture could be read in place) shows in its marker once the picture is there: NV12 packs at
// house size take the drawn bus, the rest read the picture in place.
TEST(EngineCapture, AnNv12CaptureOfThePreviewHasItsBusDrawnAndOthersReadThePictureInPlace) {
  struct Case {
    CaptureFormat format;
    std::uint32_t w, h;
    bool drawn;
  };
  for (const Case c :
       {Case{CaptureFormat::Nv12, 64, 36, true}, Case{CaptureFormat::Bgra, 64, 36, false},
        Case{CaptureFormat::Uyvy, 64, 36, false}, Case{CaptureFormat::Nv12, 32, 18, false}}) {
    NEED_GPU(t);
    auto src = std::make_unique<FakeSource>();
    auto* fake = src.get();
    const auto cam = *t.engine.lineup().add_input(std::move(src));
    t.engine.switcher().command(common::command::Preview{common::bus_source::Input{cam}});
    auto rx = t.engine.pictures().add_capture({os::Preview{}, c.w, c.h, c.format});
    ASSERT_TRUE(rx);
    push_grey(*queue_of(fake), 128, 1, 64, 36);
    auto input = t.engine.lineup().inputs()[0];
    ASSERT_TRUE(testing::eventually([&] { return input->info().picture.has_value(); }));
    // Frames packed before the picture was published may still be queued or in flight: ticks
    // from eight after the next one on had the picture.
    while (rx->try_recv()) {
    }
    const auto after = next_frame(*rx).frame() + 8;
    while (next_frame(*rx).frame() < after + 2) {
    }
    const auto bus = t.engine.pictures().preview();
    ASSERT_TRUE(bus);
    const auto marker = bus->current();
    const bool drawn = marker && marker->tick >= after;
    // Where the CPU packs (the CPU conversion path), it reads the picture in place.
    const char* path = std::getenv("QV_INPUT_CONVERSION");
    const bool cpu_packs = path != nullptr && std::string_view(path) == "cpu";
    EXPECT_EQ(drawn, c.drawn && !cpu_packs)
        << "format " << static_cast<int>(c.format) << " " << c.w << "x" << c.h;
  }
}

// The programme read in place and packed at its own size (on the CPU path by the helper threads
// in the background): every frame is one whole picture, row for row, as the pictures change.
TEST(EngineCapture, AProgrammeReadInPlaceIsPackedWholeFrameByFrame) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  t.engine.switcher().command(common::command::Program{common::bus_source::Input{cam}});
  constexpr std::uint32_t kW = 64, kH = 36;
  auto rx = t.engine.pictures().add_capture({os::Program{}, kW, kH, CaptureFormat::Bgra});
  ASSERT_TRUE(rx);
  // Row y of the picture of level l is grey l + 2y.
  const auto push = [&](std::uint8_t level, std::uint64_t seq) {
    push_greys(*queue_of(fake), seq, kW, kH,
               [&](std::uint32_t, std::uint32_t y) { return level + 2 * y; });
  };
  // The level a frame shows when all of it is one picture; none when it is black or torn.
  const auto level_of = [&](const CaptureFrame& f) -> std::optional<int> {
    const auto d = f.data();
    const int level = d[0];
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c)
          if (std::abs(d[(std::size_t{y} * kW + x) * 4 + c] - (level + 2 * static_cast<int>(y))) >
              1)
            return std::nullopt;
    return level;
  };
  std::uint64_t seq = 0;
  for (int level = 20; level <= 160; level += 20) {
    push(static_cast<std::uint8_t>(level), seq++);
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
      const auto f = next_frame(*rx);
      const auto shown = level_of(f);
      if (level == 20 && !shown && all_bytes(f, 0, 0, 0, 0)) continue;  // before the first
      ASSERT_TRUE(shown) << "frame " << f.frame() << " is no whole picture";
      ASSERT_LE(*shown, level + 1);
      seen = std::abs(*shown - level) <= 1;
    }
    EXPECT_TRUE(seen) << level;
  }
}

// Where the CPU converts, an input's pictures after its first are staged by its producer and
// stay in memory until a pass samples them; every pass that does (a capture scaled by the GPU,
// a composite, a transition, a key) finds each new picture in its texture.
TEST(EngineCapture, EveryPassThatSamplesAStagedPictureShowsIt) {
  struct Case {
    const char* what;
    bool composite = false;
    bool transition = false;
    bool keyed = false;
    std::uint32_t w = 32, h = 18;  // of the capture; the house's size is 64 x 36
  };
  for (const Case c : {Case{"the programme scaled"}, Case{"a composite", true},
                       Case{"a mix held halfway", false, true},
                       Case{"a keyed input", false, false, true, 64, 36}}) {
    NEED_GPU(t);
    auto src = std::make_unique<FakeSource>();
    auto* fake = src.get();
    const auto cam = *t.engine.lineup().add_input(std::move(src));
    common::OutputSource source = os::Program{};
    if (c.composite) {
      const auto comp = t.engine.settings().add_composite_default("Comp");
      common::CompositeLayer layer;
      layer.source = common::bus_source::Input{cam};
      t.engine.settings().set_layers(comp, {layer});
      source = os::Input{comp};
    }
    if (c.keyed) {
      // A key of a colour far from the greys keys nothing out.
      common::ChromaKey key;
      key.color = {0.0f, 1.0f, 0.0f};
      key.similarity = 0.1f;
      key.smoothness = 0.05f;
      t.engine.settings().set_key(cam, key);
      source = os::Input{cam};
    }
    // Black on programme mixed halfway to the input on preview shows half its light.
    if (c.transition) {
      t.engine.switcher().command(common::command::Program{common::bus_source::Black{}});
      t.engine.switcher().command(common::command::Preview{common::bus_source::Input{cam}});
      t.engine.switcher().command(common::command::TBar{0.5f});
    } else {
      t.engine.switcher().command(common::command::Program{common::bus_source::Input{cam}});
    }
    auto rx = t.engine.pictures().add_capture({source, c.w, c.h, CaptureFormat::Bgra});
    ASSERT_TRUE(rx) << c.what;
    const auto shows = [&](const CaptureFrame& f, int level) {
      const auto v = static_cast<std::uint8_t>(level);
      if (!c.transition) return all_bytes(f, v, v, v, 1);
      // Half the linear light of the level, encoded again.
      const double e = level / 255.0;
      const double half = 0.5 * std::pow((e + 0.055) / 1.055, 2.4);
      const int want =
          static_cast<int>(std::lround(255.0 * (1.055 * std::pow(half, 1 / 2.4) - 0.055)));
      return all_bytes(f, static_cast<std::uint8_t>(want), static_cast<std::uint8_t>(want),
                       static_cast<std::uint8_t>(want), 2);
    };
    std::uint64_t seq = 0;
    for (int level = 40; level <= 200; level += 40) {
      push_grey(*queue_of(fake), static_cast<std::uint8_t>(level), seq++, 64, 36);
      bool seen = false;
      for (int i = 0; i < 200 && !seen; ++i) seen = shows(next_frame(*rx), level);
      EXPECT_TRUE(seen) << c.what << ": level " << level;
    }
  }
}

TEST(EngineCapture, TheBarsCounterAdvancesWithTheFrameNumber) {
  auto opt = testing::start_gpu_engine(480, 270, 25);
  if (!opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *opt;
  auto rx = t.engine.pictures().add_capture({os::Program{}, 480, 270, CaptureFormat::Bgra});
  ASSERT_TRUE(rx);
  std::optional<std::uint64_t> prev;
  std::uint64_t gaps = 0;
  int frames = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    auto f = rx->recv_timeout(1s);
    if (!f) continue;
    ++frames;
    const auto counter = test_support::bars_counter_bgra(f->data(), 480, 270);
    ASSERT_TRUE(counter) << "frame " << f->frame();
    // The picture of frame n shows n (its last eight digits): never a repeat, never another one.
    EXPECT_EQ(*counter, f->frame() % 100'000'000);
    if (prev) {
      EXPECT_GT(f->frame(), *prev);
      gaps += f->frame() - *prev - 1;
    }
    prev = f->frame();
  }
  EXPECT_GT(frames, 5);
  // A frame number missing from the captures was skipped by the loop or dropped by the capture
  // (the loop's count is published once a second).
  std::this_thread::sleep_for(1500ms);
  const auto stats = t.engine.stats();
  EXPECT_LE(gaps, stats.dropped + rx->dropped() + 2);
}

// The loop draws again only the rows of the Bars that move: every frame it shows is still the
// whole pattern of its frame number, the box's track, the counter and the flash square included.
TEST(EngineCapture, EveryFrameOfTheBarsIsTheWholePatternOfItsNumber) {
  constexpr std::uint32_t kW = 480, kH = 270;
  auto opt = testing::start_gpu_engine(kW, kH, 50);
  if (!opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *opt;
  auto rx = t.engine.pictures().add_capture({os::Program{}, kW, kH, CaptureFormat::Bgra});
  ASSERT_TRUE(rx);
  std::vector<std::uint8_t> whole(std::size_t{kW} * kH * 4);
  int frames = 0;
  // Thirty frames, however long a loaded machine takes to give them; the bound only ends a stall.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until && frames < 30) {
    auto f = rx->recv_timeout(1s);
    if (!f) continue;
    ++frames;
    gpu::pattern_rows_on_cpu(whole.data(), std::size_t{kW} * 4, kW, kH,
                             static_cast<std::uint32_t>(f->frame()), gpu::sweep_frames(50, 1), 0,
                             kH);
    std::size_t off = 0, first = 0;
    for (std::size_t px = 0; px < std::size_t{kW} * kH; ++px) {
      const auto* g = f->data().data() + px * 4;  // BGRA
      const auto* k = &whole[px * 4];             // RGBA
      if ((std::abs(g[2] - k[0]) > 2 || std::abs(g[1] - k[1]) > 2 || std::abs(g[0] - k[2]) > 2) &&
          off++ == 0)
        first = px;
    }
    EXPECT_EQ(off, 0u) << "frame " << f->frame() << ": first at (" << first % kW << ", "
                       << first / kW << ")";
  }
  EXPECT_GT(frames, 5);
}

TEST(EngineCapture, AnInputNothingShowsWaitsUnconvertedAndIsOnAirFromItsFirstTick) {
  NEED_GPU(t);
  // A multiview of the buses alone: an input neither on programme nor on preview is shown
  // nowhere.
  common::Multiview buses;
  buses.layout = common::MvLayout::Grid2;
  buses.cells = {common::MvSource::Preview{}, common::MvSource::Program{},
                 common::MvSource::Empty{}, common::MvSource::Empty{}};
  t.engine.display().set_multiview({buses});
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto id = *t.engine.lineup().add_input(std::move(src));
  auto input = t.engine.lineup().inputs()[0];
  auto rx = t.engine.pictures().add_capture({os::Program{}, 8, 4, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  (void)next_frame(*rx);

  // Its frames are taken but not converted, and its producer stages none.
  push_grey(*queue_of(fake), 60, 1);
  ASSERT_TRUE(testing::eventually([&] { return input->frames() >= 1; }));
  auto* stage = dynamic_cast<gpu::InputStage*>(queue_of(fake)->preparer().get());
  ASSERT_NE(stage, nullptr);
  ASSERT_TRUE(testing::eventually([&] { return !stage->wanted(); }));
  push_grey(*queue_of(fake), 200, 2);
  ASSERT_TRUE(testing::eventually([&] { return input->frames() >= 2; }));
  for (int i = 0; i < 3; ++i) (void)next_frame(*rx);
  EXPECT_FALSE(input->info().video) << "never converted";

  // Cut to it: the first programme frame that shows it has its newest frame, never an empty
  // picture or an older frame.
  t.engine.switcher().command(common::command::Program{common::bus_source::Input{id}});
  bool on_air = false;
  for (int i = 0; i < 200 && !on_air; ++i) {
    auto f = next_frame(*rx);
    EXPECT_FALSE(all_bytes(f, 0, 0, 0, 0)) << "frame " << f.frame() << " shows no picture";
    EXPECT_FALSE(all_bytes(f, 60, 60, 60, 1)) << "frame " << f.frame() << " shows a stale frame";
    on_air = all_bytes(f, 200, 200, 200, 1);
  }
  EXPECT_TRUE(on_air);
  ASSERT_TRUE(testing::eventually([&] { return stage->wanted(); }));
}

// A w x h RGBA frame of one-pixel columns, black and white in turn, due now.
void push_stripes(common::FrameQueue& q, std::uint64_t seq, std::uint32_t w, std::uint32_t h) {
  push_greys(q, seq, w, h, [](std::uint32_t x, std::uint32_t) { return x % 2 == 0 ? 0 : 255; });
}

// A four-cell multiview: the programme in the first cell, the input in the third.
common::Multiview programme_and_cell_of(std::uint64_t input) {
  common::Multiview mv;
  mv.layout = common::MvLayout::Grid4;
  mv.cells = common::Multiview::with_layout(common::MvLayout::Grid4);
  for (auto& c : mv.cells) c = common::MvSource::Empty{};
  mv.cells[0] = common::MvSource::Program{};
  mv.cells[2] = common::MvSource::Input{input};
  return mv;
}

// A new input only a multiview cell shows (the programme is in another), both buses on Black, a
// capture of the programme at w x h, and the input's stage.
struct InACell {
  FakeSource* fake = nullptr;
  std::uint64_t id = 0;
  std::optional<CaptureRx> rx;
  gpu::InputStage* stage = nullptr;
  bool reduces = false;  // the CPU converts: the cell reduces the input
};
template <class Engine>
InACell input_in_a_cell(Engine& engine, std::uint32_t w, std::uint32_t h, bool sparse = false) {
  auto src = std::make_unique<FakeSource>();
  InACell c;
  c.fake = src.get();
  c.fake->set_sparse(sparse);
  c.id = *engine.lineup().add_input(std::move(src));
  engine.display().set_multiview({programme_and_cell_of(c.id)});
  auto sw = engine.switcher();
  sw.command(common::command::Program{common::bus_source::Black{}});
  sw.command(common::command::Preview{common::bus_source::Black{}});
  if (auto rx = engine.pictures().add_capture({os::Program{}, w, h, CaptureFormat::Bgra}))
    c.rx.emplace(std::move(*rx));
  c.stage = dynamic_cast<gpu::InputStage*>(queue_of(c.fake)->preparer().get());
  const auto ctx = gpu::pick_adapter(std::nullopt);
  c.reduces = ctx && gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  return c;
}

// Its frames, one a tick, until the cell has reduced the input (where the CPU converts) and its
// first pictures' full-size rings and targets have gone.
template <class Tick>
void until_reduced_and_settled(const gpu::InputStage& stage, bool reduces, Tick tick) {
  const unsigned want = reduces ? 4u : 1u;
  for (int i = 0; i < 500 && stage.reduction() != want; ++i) (void)tick();
  EXPECT_EQ(stage.reduction(), want) << "the cell never reduced it";
  for (int i = 0; i < 2 * static_cast<int>(render::kFullRingBriefTicks); ++i) (void)tick();
}

// Where the CPU converts, an input that only a multiview cell shows is converted no larger than
// the cell draws it; cut to the programme, it is on air in full from its first frame there.
TEST(EngineCapture, AnInputOnlyAMultiviewCellShowsIsReducedAndOnAirInFull) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  t.engine.display().set_multiview({programme_and_cell_of(cam)});
  // Black on the programme until the cut: the first frame that is not shows the input.
  t.engine.switcher().command(common::command::Program{common::bus_source::Black{}});
  auto rx = t.engine.pictures().add_capture({os::Program{}, 64, 36, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  auto* stage = dynamic_cast<gpu::InputStage*>(queue_of(fake)->preparer().get());
  ASSERT_NE(stage, nullptr);
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool reduces = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;

  // Frames at about the house rate: one a poll would leave the queue only frames too new to pick.
  std::uint64_t seq = 0;
  const auto pushing = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      push_stripes(*queue_of(fake), ++seq, 64, 36);
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  };
  // A 16 x 9 cell draws the 64 x 36 picture 8.9 x 5 pixels: a quarter of its size is enough.
  EXPECT_TRUE(pushing([&] { return stage->reduction() == (reduces ? 4u : 1u); }));

  // Frames queued meanwhile are let go, so that the queue has room for the frame of the cut.
  while (rx->try_recv()) {
  }
  t.engine.switcher().command(common::command::Program{common::bus_source::Input{cam}});
  std::optional<CaptureFrame> first;
  for (int i = 0; i < 200 && !first; ++i) {
    if (i % 2 == 0) push_stripes(*queue_of(fake), ++seq, 64, 36);
    auto f = next_frame(*rx);
    if (!all_bytes(f, 0, 0, 0, 0)) first = std::move(f);
  }
  ASSERT_TRUE(first) << "the input never came on air";
  const auto d = first->data();
  int wrong = 0;
  for (std::size_t px = 0; px < d.size() / 4; ++px) {
    const int want = (px % 64) % 2 == 0 ? 0 : 255;
    for (int c = 0; c < 3; ++c) wrong += std::abs(d[px * 4 + c] - want) > 2 ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0) << "frame " << first->frame() << ": its one-pixel columns, not a reduction";
  EXPECT_TRUE(pushing([&] { return stage->reduction() == 1u; }));
}

// Where the CPU converts, a graphic that stands still, shown only in a multiview cell (reduced),
// put on air on a super: its picture in full takes a target the preparation thread made, the
// super showing its reduced picture a few ticks until then, never a tick making one.
TEST(EngineCapture, AStillGraphicOnlyACellShowedGoesOnASuperWithATargetMadeOffTheLoop) {
  NEED_GPU(t);
  constexpr std::uint32_t kW = 64, kH = 36;
  auto cell = input_in_a_cell(t.engine, kW, kH, true);
  ASSERT_TRUE(cell.rx && cell.stage);
  const bool reduces = cell.reduces;
  auto* fake = cell.fake;
  const auto gfx = cell.id;
  auto& rx = cell.rx;
  auto* stage = cell.stage;
  auto sw = t.engine.switcher();
  const auto input = t.engine.lineup().inputs()[0];

  // Its frames until the cell has reduced it, then its last one, converted reduced; until its
  // first ones' pictures in full (before the cell had a size) have let their textures go.
  std::uint64_t seq = 0;
  for (int i = 0; i < 500 && stage->reduction() != (reduces ? 4u : 1u); ++i) {
    push_stripes(*queue_of(fake), ++seq, kW, kH);
    (void)next_frame(*rx);
  }
  EXPECT_EQ(stage->reduction(), reduces ? 4u : 1u) << "the cell never reduced it";
  const auto frames = input->frames();
  push_stripes(*queue_of(fake), ++seq, kW, kH);
  ASSERT_TRUE(testing::eventually([&] { return input->frames() > frames; }));
  for (int i = 0; i < 2 * static_cast<int>(render::kFullRingBriefTicks); ++i) (void)next_frame(*rx);
  const auto before = next_published_stats(t.engine);

  sw.command(common::command::SuperSource{0, common::bus_source::Input{gfx}});
  sw.command(common::command::SuperOnAir{0, true, false});
  const auto full = [&](const CaptureFrame& f) {
    return shows_greys(f, kW, [](std::size_t x, std::size_t) { return x % 2 == 0 ? 0 : 255; });
  };
  // Frames of the super before it shows the graphic in full: its reduced picture meanwhile.
  std::optional<std::uint64_t> shown, in_full;
  for (int i = 0; i < 500 && !in_full; ++i) {
    const auto f = next_frame(*rx);
    if (!shown && !all_bytes(f, 0, 0, 0, 0)) shown = f.frame();
    if (full(f)) in_full = f.frame();
  }
  const auto after = next_published_stats(t.engine);
  ASSERT_TRUE(shown) << "the super never showed the graphic";
  ASSERT_TRUE(in_full) << "the super never showed the graphic in full";
  EXPECT_LE(*in_full - *shown, render::kFullTargetWaits + 1u)
      << "its reduced picture stayed on air longer than its wait";
  if (!reduces) return;
  EXPECT_EQ(after.textures_made_in_tick, before.textures_made_in_tick)
      << "a tick made the graphic's full-size target";
  EXPECT_EQ(stage->reduction(), 1u);
}

// Where the CPU converts, a graphic larger than the house, its frames coming at the house rate,
// that only a cell showed, put on air on a super: from then on its producer scales its frames to
// the house, and its pictures in full, of its own size and then of the house's, take targets the
// preparation thread made, no tick making one.
TEST(EngineCapture, AGraphicLargerThanTheHouseGoesOnASuperWithAHouseTargetMadeOffTheLoop) {
  NEED_GPU(t);
  constexpr std::uint32_t kW = 64, kH = 36;  // the house
  auto cell = input_in_a_cell(t.engine, kW, kH);
  ASSERT_TRUE(cell.rx && cell.stage);
  const bool reduces = cell.reduces;
  auto* fake = cell.fake;
  const auto gfx = cell.id;
  auto& rx = cell.rx;
  auto* stage = cell.stage;
  auto sw = t.engine.switcher();
  // Twice the house: two-pixel columns, which the house size shows as one-pixel ones.
  std::uint64_t seq = 0;
  const auto tick = [&] {
    push_greys(
        *queue_of(fake), ++seq, 2 * kW, 2 * kH,
        [](std::uint32_t x, std::uint32_t) { return (x / 2) % 2 == 0 ? 0 : 255; }, true);
    return next_frame(*rx);
  };
  until_reduced_and_settled(*stage, reduces, tick);
  const auto before = next_published_stats(t.engine);

  sw.command(common::command::SuperSource{0, common::bus_source::Input{gfx}});
  sw.command(common::command::SuperOnAir{0, true, false});
  std::optional<std::uint64_t> shown, in_full;
  for (int i = 0; i < 500 && !in_full; ++i) {
    const auto f = tick();
    if (!shown && !all_bytes(f, 0, 0, 0, 0)) shown = f.frame();
    if (shows_greys(f, kW, [](std::size_t x, std::size_t) { return x % 2 == 0 ? 0 : 255; }))
      in_full = f.frame();
  }
  ASSERT_TRUE(shown) << "the super never showed the graphic";
  ASSERT_TRUE(in_full) << "the super never showed the graphic in full";
  EXPECT_LE(*in_full - *shown, render::kFullTargetWaits + 1u)
      << "its reduced picture stayed on air longer than its wait";
  if (!reduces) return;
  // Then the frames its producer scaled to the house, as pictures of the house size.
  const auto input = t.engine.lineup().inputs()[0];
  const auto of_the_house = [&] {
    const auto p = input->info().picture;
    return p && p->width == kW;
  };
  for (int i = 0; i < 500 && !of_the_house(); ++i) (void)tick();
  const auto after = next_published_stats(t.engine);
  EXPECT_TRUE(of_the_house()) << "no picture of the house size";
  EXPECT_GT(after.frames_scaled_to_house, before.frames_scaled_to_house)
      << "its producer never scaled its frames to the house";
  EXPECT_EQ(after.textures_made_in_tick, before.textures_made_in_tick)
      << "a tick made the graphic's target";
}

// Where the CPU converts, a graphic whose frame waited while nothing showed it, put on air on a
// super: its picture takes a target the preparation thread made and is converted off the loop,
// the super drawing nothing of it a few ticks until then, never a tick making the target or
// converting the frame.
TEST(EngineCapture, AGraphicNothingShowedGoesOnASuperWithATargetMadeOffTheLoop) {
  NEED_GPU(t);
  constexpr std::uint32_t kW = 64, kH = 36;
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool reduces = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  // A multiview of the buses alone: the graphic is shown nowhere.
  common::Multiview buses;
  buses.layout = common::MvLayout::Grid2;
  buses.cells = {common::MvSource::Preview{}, common::MvSource::Program{},
                 common::MvSource::Empty{}, common::MvSource::Empty{}};
  t.engine.display().set_multiview({buses});
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  fake->set_sparse(true);
  const auto gfx = *t.engine.lineup().add_input(std::move(src));
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Black{}});
  sw.command(common::command::Preview{common::bus_source::Black{}});
  auto rx = t.engine.pictures().add_capture({os::Program{}, kW, kH, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  const auto input = t.engine.lineup().inputs()[0];
  push_stripes(*queue_of(fake), 1, kW, kH);
  ASSERT_TRUE(testing::eventually([&] { return input->frames() >= 1; }));
  for (int i = 0; i < 5; ++i) (void)next_frame(*rx);
  EXPECT_FALSE(input->info().video) << "converted while nothing showed it";
  const auto before = next_published_stats(t.engine);

  // Frames queued meanwhile are let go: the first one read next is of the commands' tick or one
  // before it.
  while (rx->try_recv()) {
  }
  sw.command(common::command::SuperSource{0, common::bus_source::Input{gfx}});
  sw.command(common::command::SuperOnAir{0, true, false});
  // The super's frames until the graphic is on air: the programme without it meanwhile.
  std::optional<std::uint64_t> asked, on_air;
  for (int i = 0; i < 500 && !on_air; ++i) {
    const auto f = next_frame(*rx);
    if (!asked) asked = f.frame();
    if (shows_greys(f, kW, [](std::size_t x, std::size_t) { return x % 2 == 0 ? 0 : 255; }))
      on_air = f.frame();
    else
      EXPECT_TRUE(all_bytes(f, 0, 0, 0, 0)) << "frame " << f.frame() << " shows another picture";
  }
  const auto after = next_published_stats(t.engine);
  ASSERT_TRUE(on_air) << "the super never showed the graphic";
  // The first frame read may be of the tick before the commands.
  EXPECT_LE(*on_air - *asked, render::kFullTargetWaits + render::kLateStagingWaits + 2u)
      << "the graphic stayed off air longer than its waits";
  if (!reduces) return;
  EXPECT_EQ(after.textures_made_in_tick, before.textures_made_in_tick)
      << "a tick made the graphic's target";
  EXPECT_EQ(after.frames_converted_in_tick, before.frames_converted_in_tick)
      << "a tick converted the graphic's frame";
  EXPECT_EQ(after.frames_staged_late, before.frames_staged_late + 1);
}

// Where the CPU converts, a camera only a multiview cell shows, whose earlier pictures a reader
// holds now and then (a window's snapshot of the inputs): its next pictures go into fresh slots
// whose targets the preparation thread made, or that a slot given back earlier had, and it goes
// on showing new frames; never a tick making a target.
TEST(EngineCapture, ACameraInACellWhosePicturesAReaderHoldsTakesTargetsMadeOffTheLoop) {
  NEED_GPU(t);
  constexpr std::uint32_t kW = 64, kH = 36;
  auto cell = input_in_a_cell(t.engine, kW, kH);
  ASSERT_TRUE(cell.rx && cell.stage);
  const bool reduces = cell.reduces;
  auto* fake = cell.fake;
  auto& rx = cell.rx;
  auto* stage = cell.stage;
  const auto input = t.engine.lineup().inputs()[0];
  std::uint64_t seq = 0;
  const auto a_frame = [&] {
    queue_of(fake)->push(nv12_columns(kW, kH, ++seq, [&](std::uint32_t) { return seq % 200; }));
    (void)next_frame(*rx);
  };
  const auto generation = [&] {
    const auto p = input->info().picture;
    return p ? p->generation : 0;
  };
  until_reduced_and_settled(*stage, reduces, a_frame);
  const auto before = next_published_stats(t.engine);

  // A reader holds its picture while three more come, past the slot it holds, then lets it go.
  for (int round = 0; round < 4; ++round) {
    const auto held = input->info().picture;
    ASSERT_TRUE(held);
    for (int i = 0; i < 500 && generation() < held->generation + 3; ++i) a_frame();
    EXPECT_GE(generation(), held->generation + 3)
        << "round " << round << ": no new picture while its older one was held";
  }
  const auto after = next_published_stats(t.engine);
  if (!reduces) return;
  EXPECT_EQ(after.textures_made_in_tick, before.textures_made_in_tick)
      << "a tick made a target for a fresh slot";
}

// Where the CPU converts, a camera whose multiview cell grows (a layout of larger cells): its
// pictures at the new size take targets the preparation thread made, its last one at the old
// size shown meanwhile; never a tick making one.
TEST(EngineCapture, ACameraWhoseCellGrowsTakesTargetsOfTheNewSizeMadeOffTheLoop) {
  NEED_GPU(t);
  constexpr std::uint32_t kW = 64, kH = 36;
  auto cell = input_in_a_cell(t.engine, kW, kH);
  ASSERT_TRUE(cell.rx && cell.stage);
  const bool reduces = cell.reduces;
  auto* fake = cell.fake;
  const auto cam = cell.id;
  auto& rx = cell.rx;
  auto* stage = cell.stage;
  const auto input = t.engine.lineup().inputs()[0];
  std::uint64_t seq = 0;
  const auto a_frame = [&] {
    queue_of(fake)->push(nv12_columns(kW, kH, ++seq, [](std::uint32_t) { return 100; }));
    (void)next_frame(*rx);
  };
  until_reduced_and_settled(*stage, reduces, a_frame);
  const auto before = next_published_stats(t.engine);

  // Two cells a row: each 32 x 18, half the camera a side.
  common::Multiview two;
  two.layout = common::MvLayout::Grid2;
  two.cells = {common::MvSource::Program{}, common::MvSource::Input{cam}, common::MvSource::Empty{},
               common::MvSource::Empty{}};
  t.engine.display().set_multiview({two});
  for (int i = 0; i < 500 && stage->reduction() != (reduces ? 2u : 1u); ++i) a_frame();
  EXPECT_EQ(stage->reduction(), reduces ? 2u : 1u) << "the larger cell never took it";
  // Its pictures go on at the new size, through each of its slots.
  const auto generation = [&] {
    const auto p = input->info().picture;
    return p ? p->generation : 0;
  };
  const auto from = generation();
  for (int i = 0; i < 500 && generation() < from + 4; ++i) a_frame();
  EXPECT_GE(generation(), from + 4) << "no new pictures in the cell";
  const auto after = next_published_stats(t.engine);
  if (!reduces) return;
  EXPECT_EQ(after.textures_made_in_tick, before.textures_made_in_tick)
      << "a tick made a target of the new size";
}

// Where the CPU converts, a new camera of the house size on the programme and one only in a
// multiview cell come on air, and the window's monitors of the buses open meanwhile (captures
// smaller than the house, packed from the tick after): neither camera's picture is ever made in
// full, nor does its producer get a full-size ring; the one in the cell is reduced.
TEST(EngineCapture, NewCamerasAndOpeningMonitorsMakeNoPictureInFull) {
  NEED_GPU(t);
  constexpr std::uint32_t kW = 64, kH = 36;
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  auto a = std::make_unique<FakeSource>();
  auto b = std::make_unique<FakeSource>();
  auto *fa = a.get(), *fb = b.get();
  const auto cam_a = *t.engine.lineup().add_input(std::move(a));
  const auto cam_b = *t.engine.lineup().add_input(std::move(b));
  t.engine.display().set_multiview({programme_and_cell_of(cam_b)});
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{cam_a}});
  sw.command(common::command::Preview{common::bus_source::Black{}});
  // The programme as a recording takes it: at the house size.
  auto program = t.engine.pictures().add_capture({os::Program{}, kW, kH, CaptureFormat::Bgra});
  ASSERT_TRUE(program);
  for (int i = 0; i < 5; ++i) (void)next_frame(*program);
  const auto before = next_published_stats(t.engine);
  auto* stage_a = dynamic_cast<gpu::InputStage*>(queue_of(fa)->preparer().get());
  auto* stage_b = dynamic_cast<gpu::InputStage*>(queue_of(fb)->preparer().get());
  ASSERT_TRUE(stage_a != nullptr && stage_b != nullptr);
  const auto inputs = t.engine.lineup().inputs();
  const auto input_b = *std::find_if(inputs.begin(), inputs.end(),
                                     [&](const auto& in) { return in->id() == cam_b; });

  // The cameras send at the house rate throughout, each a ramp across.
  std::atomic<bool> sending{true};
  std::thread cameras([&] {
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t seq = 1; sending.load(); ++seq) {
      queue_of(fa)->push(nv12_columns(kW, kH, seq, [](std::uint32_t x) { return 40 + 2 * x; }));
      queue_of(fb)->push(nv12_columns(kW, kH, seq, [](std::uint32_t x) { return 90 + x; }));
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
  });
  const auto shows_a = [&](const CaptureFrame& f) {
    return shows_greys(f, kW, [](std::size_t x, std::size_t) { return 40 + 2 * int(x); });
  };
  bool on_air = false;
  for (int i = 0; i < 500 && !on_air; ++i) on_air = shows_a(next_frame(*program));
  // The monitors open on the buses as the cameras come on air.
  auto monitor_program =
      t.engine.pictures().add_capture({os::Program{}, 16, 9, CaptureFormat::Bgra});
  auto monitor_preview =
      t.engine.pictures().add_capture({os::Preview{}, 16, 9, CaptureFormat::Bgra});
  ASSERT_TRUE(monitor_program && monitor_preview);
  bool kept = true;
  for (int i = 0; i < 30; ++i) {
    kept = shows_a(next_frame(*program)) && kept;
    (void)next_frame(*monitor_program);
    (void)monitor_preview->try_recv();
  }
  const bool b_on_air = testing::eventually([&] { return input_b->info().video.has_value(); });
  const auto after = next_published_stats(t.engine);
  sending.store(false);
  cameras.join();
  EXPECT_TRUE(on_air) << "the programme never showed its camera";
  EXPECT_TRUE(kept) << "the programme showed another picture than its camera's";
  EXPECT_TRUE(b_on_air) << "the camera in the cell never had a picture";
  if (!cpu) return;
  EXPECT_GE(after.frames_staged - before.frames_staged, 30u) << "the cameras' frames not staged";
  EXPECT_EQ(after.frames_converted_full, before.frames_converted_full)
      << "a camera's picture was made in full";
  EXPECT_GT(stage_b->reduction(), 1u) << "the camera only in a cell is not reduced";
  // Asked last: whether a full-size ring was there to let go.
  EXPECT_FALSE(stage_a->drop_full_ring()) << "the programme's camera has a full-size ring";
  EXPECT_FALSE(stage_b->drop_full_ring()) << "the cell's camera has a full-size ring";
}

// Ticks slower than the frames: a 50-frame mix from black to white still runs 50 frames of the
// grid. Each programme frame f of the mix shows the light 50 x (f - s) for one start s, whatever
// frames the loop skipped, and the first frame at or past s + 50 is white.
TEST(EngineCapture, AMixRunsItsLengthInFramesWhileTheLoopSkipsFrames) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  // Every tick waits 30 ms for the input's status: over a frame and a half.
  fake->set_status_delay(30ms);
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  push_grey(*queue_of(fake), 255, 1, 64, 36);
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Black{}});
  sw.command(common::command::Preview{common::bus_source::Input{cam}});
  sw.command(common::command::SetTransition{{common::transition_kind::Mix{}, 50}});
  auto rx = t.engine.pictures().add_capture({os::Program{}, 64, 36, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  ASSERT_TRUE(testing::eventually([&] { return t.engine.stats().dropped > 0; }));
  while (rx->try_recv()) {
  }
  sw.command(common::command::Auto{});
  const auto linear = [](int code) {
    const double e = code / 255.0;
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
  };
  std::vector<double> starts;
  std::uint64_t last_mixed = 0, white = 0;
  for (int i = 0; i < 400 && white == 0; ++i) {
    auto f = next_frame(*rx);
    const int code = f.data()[0];
    if (all_bytes(f, 0, 0, 0, 0)) {
      ASSERT_TRUE(starts.empty()) << "frame " << f.frame() << " is black again";
      continue;
    }
    if (all_bytes(f, 255, 255, 255, 0)) {
      white = f.frame();
      break;
    }
    ASSERT_TRUE(all_bytes(f, f.data()[0], f.data()[1], f.data()[2], 0)) << "not one grey";
    starts.push_back(static_cast<double>(f.frame()) - 50.0 * linear(code));
    last_mixed = f.frame();
  }
  ASSERT_NE(white, 0u) << "the mix never ended";
  ASSERT_GE(starts.size(), 5u) << "too few frames of the mix";
  const auto [lo, hi] = std::minmax_element(starts.begin(), starts.end());
  // A code's step near white is under half a frame of the mix.
  EXPECT_LE(*hi - *lo, 1.0) << "the light does not follow the frame numbers";
  const double start = (*lo + *hi) / 2.0;
  EXPECT_LT(static_cast<double>(last_mixed), start + 50.0);
  EXPECT_GE(static_cast<double>(white) + 0.5, start + 50.0);
  // Where the CPU converts, it drew the mix too.
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  if (gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu)
    EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().buses_on_cpu > 0; }));
  else
    EXPECT_EQ(t.engine.stats().buses_on_cpu, 0u);
}

// A loop behind its frames (every tick works 45 ms, so it takes every third frame of the grid)
// and a source at the house rate: where the CPU converts, only the frames the loop's picks take
// are converted (by the loop, as no producer can tell which those will be), not every frame the
// source sends. Where the GPU converts, nothing is staged.
TEST(EngineCapture, ABehindLoopConvertsOnlyTheFramesItTakes) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  t.engine.switcher().command(common::command::Program{common::bus_source::Input{cam}});
  auto q = queue_of(fake);
  std::atomic<bool> stop{false};
  std::thread source([&] {
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t seq = 1; !stop.load(); ++seq) {
      push_grey(*q, static_cast<std::uint8_t>(seq), seq, 64, 36);
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
  });
  // Each tick runs a 45 ms job, sent again as soon as the last one has run.
  std::thread slow([&] {
    while (!stop.load())
      t.engine.shared()->run_on_render_thread([] { std::this_thread::sleep_for(45ms); });
  });
  // From one published period to another, after a first one.
  const auto period_after = [&](std::uint64_t frame) {
    EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().frame > frame; }));
    return t.engine.stats();
  };
  const auto first = period_after(0);
  const auto from = period_after(first.frame);
  auto to = from;
  for (int i = 0; i < 3; ++i) to = period_after(to.frame);
  stop.store(true);
  source.join();
  slow.join();
  const auto ticks = to.rendered - from.rendered;
  const auto staged = to.frames_staged - from.frames_staged;
  const auto in_tick = to.frames_converted_in_tick - from.frames_converted_in_tick;
  ASSERT_GT(to.dropped, from.dropped) << "the loop kept up";
  ASSERT_GE(ticks, 20u);
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  if (gpu::conversion_path(*ctx) != gpu::ConversionPath::Cpu) {
    EXPECT_EQ(staged, 0u);
    EXPECT_EQ(in_tick, 0u);
    return;
  }
  // At most one frame a tick, a few staged before the loop fell behind and a few of each try at
  // staging again (frames no pick took) aside; the source sends three. And the loop does show
  // the source's frames: not in every tick, as a source thread starved on a loaded machine sends
  // its frames in bursts, the loop taking the last of each.
  EXPECT_LE(staged + in_tick, ticks + 16)
      << staged << " staged and " << in_tick << " converted by the loop in " << ticks << " ticks";
  EXPECT_GE(3 * (staged + in_tick), ticks)
      << staged << " staged and " << in_tick << " converted by the loop in " << ticks << " ticks";
}

// A source like a clip player, which hands over every frame of a file ahead of its time, waiting
// for room in its queue, and is restarted over and over (its queue emptied, its frames' times
// begun again) while the loop converts on the CPU: after every restart its new pictures come, the
// loop converts few of them itself, and the staging memory that frames waiting in the queue held
// comes back once the source stops.
TEST(EngineCapture, ARestartedClipKeepsItsPicturesComingAndGivesItsStagingMemoryBack) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto clip = *t.engine.lineup().add_input(std::move(src));
  t.engine.switcher().command(common::command::Program{common::bus_source::Input{clip}});
  auto q = queue_of(fake);
  auto rx = t.engine.pictures().add_capture({os::Input{clip}, 64, 36, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  constexpr int kRestarts = 12;
  const auto grey_of = [](int round) { return static_cast<std::uint8_t>(30 + round * 15); };
  std::atomic<int> round{0};
  std::atomic<bool> running{true};
  std::thread player([&] {
    int playing = -1;
    common::MediaTime start = 0;
    std::uint64_t seq = 0, k = 0;
    while (running.load()) {
      if (const int r = round.load(); r != playing) {
        playing = r;
        start = common::time::media_now();
        k = 0;
      }
      common::SourceFrame f;
      f.width = 64;
      f.height = 36;
      f.strides = {4 * 64, 0, 0};
      std::vector<std::uint8_t> px(std::size_t{4} * 64 * 36, grey_of(playing));
      for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
      f.pixels = std::make_shared<const common::OwnedPlanes>(
          std::array<std::vector<std::uint8_t>, 3>{std::move(px), {}, {}});
      f.media_time = start + k++ * 20'000'000;
      f.sequence = ++seq;
      q->push_blocking(std::move(f), running);
    }
  });
  const auto before = t.engine.stats();
  for (int r = 0; r < kRestarts; ++r) {
    if (r > 0) {
      round.store(r);
      q->drain();
    }
    const auto g = grey_of(r);
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) seen = all_bytes(next_frame(*rx), g, g, g, 1);
    ASSERT_TRUE(seen) << "no picture after restart " << r;
    // Some of the round's frames play before the next restart.
    for (int i = 0; i < 8; ++i) next_frame(*rx);
  }
  running.store(false);
  player.join();
  q->drain();
  const auto stopped = t.engine.stats().frame;
  ASSERT_TRUE(testing::eventually([&] { return t.engine.stats().frame > stopped + 1; }));
  const auto after = t.engine.stats();
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  if (gpu::conversion_path(*ctx) != gpu::ConversionPath::Cpu) {
    EXPECT_EQ(after.frames_staged, 0u);
    return;
  }
  const auto staged = after.frames_staged - before.frames_staged;
  const auto in_tick = after.frames_converted_in_tick - before.frames_converted_in_tick;
  EXPECT_GT(staged, 0u);
  // The first frame of each round may come before its producer was told a pick.
  EXPECT_LE(in_tick, staged / 2 + kRestarts)
      << staged << " staged, " << in_tick << " converted by the loop";
  // Only the picture shown holds its slot, and at most one pack in flight another.
  EXPECT_LE(after.staging_slots_held, 2u);
}

// A keyed input on the programme: its green half is keyed to the programme's black, its grey
// half stays; with a picture-in-picture super over its grey half the bus is drawn, by the CPU
// where the CPU converts, and shows the same key around the super.
TEST(EngineCapture, AKeyedInputOnTheProgrammeShowsItsKeyUnderASuper) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  auto src2 = std::make_unique<FakeSource>();
  auto* fake2 = src2.get();
  const auto pip = *t.engine.lineup().add_input(std::move(src2));
  t.engine.settings().set_key(cam, green_key());
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{cam}});
  auto rx = t.engine.pictures().add_capture({os::Program{}, 64, 36, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  const auto push = [&](std::uint64_t seq) {
    push_colours(*queue_of(fake), seq, 64, 36, [](std::uint32_t x, std::uint32_t) {
      return x < 32 ? std::array<std::uint8_t, 3>{0, 255, 0}
                    : std::array<std::uint8_t, 3>{150, 150, 150};
    });
    push_grey(*queue_of(fake2), 90, seq, 64, 36);
  };
  // The super covers x 40..56, y 18..27 (a quarter of the frame centred at 0.75, 0.625).
  const auto keyed = [](const CaptureFrame& f, bool with_super) {
    return shows_greys(f, 64, [&](std::size_t x, std::size_t y) {
      const bool under = with_super && x >= 40 && x < 56 && y >= 18 && y < 27;
      return under ? 90 : x < 32 ? 0 : 150;
    });
  };
  bool seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {
    if (i % 2 == 0) push(static_cast<std::uint64_t>(i));
    seen = keyed(next_frame(*rx), false);
  }
  EXPECT_TRUE(seen) << "the programme never showed the keyed input";
  sw.command(common::command::SuperSource{0, common::bus_source::Input{pip}});
  sw.command(common::command::SuperTransform{0, {0.75f, 0.625f, 0.25f, {0.0f, 0.0f, 0.0f, 0.0f}}});
  sw.command(common::command::SuperOnAir{0, true, false});
  const auto before = t.engine.stats().buses_on_cpu;
  seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {
    if (i % 2 == 0) push(static_cast<std::uint64_t>(1000 + i));
    seen = keyed(next_frame(*rx), true);
  }
  EXPECT_TRUE(seen) << "the programme never showed the keyed input under the super";
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  if (gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu) {
    EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().buses_on_cpu > before + 10; }));
  }
}

// The same picture-in-picture on both buses over different inputs: each bus shows its own input
// around it and the super within it, frame after frame, whichever draws them (where the CPU
// draws both, the programme draws the super once for the two).
TEST(EngineCapture, APictureInPictureOnBothBusesShowsOverEachBussOwnInput) {
  NEED_GPU(t);
  const auto [fakes, ids] = fake_inputs<3>(t.engine);
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{ids[0]}});
  sw.command(common::command::Preview{common::bus_source::Input{ids[1]}});
  sw.command(common::command::SuperSource{0, common::bus_source::Input{ids[2]}});
  sw.command(common::command::SuperTransform{0, {0.75f, 0.625f, 0.25f, {0.0f, 0.0f, 0.0f, 0.0f}}});
  sw.command(common::command::SuperOnAir{0, true, false});
  auto program = t.engine.pictures().add_capture({os::Program{}, 64, 36, CaptureFormat::Bgra});
  auto preview = t.engine.pictures().add_capture({os::Preview{}, 64, 36, CaptureFormat::Bgra});
  ASSERT_TRUE(program && preview);
  // The super covers x 40..56, y 18..27.
  const auto shows = [](const CaptureFrame& f, int around) {
    return shows_greys(f, 64, [&](std::size_t x, std::size_t y) {
      return x >= 40 && x < 56 && y >= 18 && y < 27 ? 120 : around;
    });
  };
  // The super's input a camera's (NV12, opaque), grey 120.
  auto image = common::SourceFrame::blank(64, 36, common::PixelFormat::Nv12, 256);
  common::SourceFrame::fill_rect(image, {0, 0, 64, 36}, {120.0f / 255, 120.0f / 255, 120.0f / 255});
  const auto camera = common::SourceFrame::from_cpu(std::move(image), 0, 0);
  const auto before = t.engine.stats().buses_on_cpu;
  int both = 0;
  for (int i = 0; i < 400 && both < 10; ++i) {
    const auto seq = static_cast<std::uint64_t>(i) + 1;
    push_grey(*queue_of(fakes[0]), 180, seq, 64, 36);
    push_grey(*queue_of(fakes[1]), 60, seq, 64, 36);
    auto f = camera;
    f.media_time = common::time::media_now();
    f.sequence = seq;
    queue_of(fakes[2])->push(std::move(f));
    const bool a = shows(next_frame(*program), 180);
    const bool b = shows(next_frame(*preview), 60);
    both = a && b ? both + 1 : 0;
  }
  EXPECT_EQ(both, 10) << "the buses never showed the super over their own inputs ten times in turn";
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  if (gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu) {
    EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().buses_on_cpu > before + 20; }));
  }
}

// A programme of pictures that stand still (the same planes sent again, as a test signal or a
// graphic that does not move) is not drawn again while nothing in it changes, nor scaled again
// for a monitor; each change shows in both captures at once and stays: a super taken on and off,
// a new picture of the input, then of the super.
TEST(EngineCapture, AStillProgrammeShowsEachChangeOfItsPicturesAndKeepsIt) {
  NEED_GPU(t);
  const auto [fakes, ids] = fake_inputs<2>(t.engine);
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{ids[0]}});
  sw.command(common::command::SuperSource{0, common::bus_source::Input{ids[1]}});
  sw.command(common::command::SuperTransform{0, {0.75f, 0.625f, 0.25f, {0.0f, 0.0f, 0.0f, 0.0f}}});
  auto program = t.engine.pictures().add_capture({os::Program{}, 64, 36, CaptureFormat::Bgra});
  // A monitor's: the programme scaled to half its size.
  auto monitor = t.engine.pictures().add_capture({os::Program{}, 32, 18, CaptureFormat::Bgra});
  ASSERT_TRUE(program && monitor);
  // A still: one frame's planes, sent again every frame.
  const auto still = [](std::uint8_t grey) {
    common::SourceFrame f;
    f.width = 64;
    f.height = 36;
    f.strides = {4 * 64, 0, 0};
    std::vector<std::uint8_t> px(std::size_t{4} * 64 * 36, grey);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    f.pixels = std::make_shared<const common::OwnedPlanes>(
        std::array<std::vector<std::uint8_t>, 3>{std::move(px), {}, {}});
    return f;
  };
  auto camera = still(180);
  int super_grey = 120;
  auto super = still(120);
  std::uint64_t seq = 0;
  const auto send = [&](FakeSource* f, const common::SourceFrame& picture) {
    auto frame = picture;
    frame.media_time = common::time::media_now();
    frame.sequence = seq;
    queue_of(f)->push(std::move(frame));
  };
  // The super covers x 40..56, y 18..27.
  const auto shows = [&](const CaptureFrame& f, int around, bool with_super) {
    return shows_greys(f, 64, [&](std::size_t x, std::size_t y) {
      return with_super && x >= 40 && x < 56 && y >= 18 && y < 27 ? super_grey : around;
    });
  };
  // The monitor's pixels away from the super's edges (x 20..28, y 9..13.5 there): x 21..27,
  // y 10..12 within it.
  const auto monitor_shows = [&](const CaptureFrame& f, int around, bool with_super) {
    const auto d = f.data();
    for (std::size_t px = 0; px < d.size() / 4; ++px) {
      const std::size_t x = px % 32, y = px / 32;
      const bool edge =
          x >= 19 && x < 29 && y >= 8 && y < 15 && !(x >= 21 && x < 27 && y >= 10 && y < 13);
      if (edge) continue;
      const int want = with_super && x >= 21 && x < 27 && y >= 10 && y < 13 ? super_grey : around;
      for (int c = 0; c < 3; ++c)
        if (std::abs(d[px * 4 + c] - want) > 2) return false;
    }
    return true;
  };
  // Within 40 frames of the change the captures show it, then 20 frames in a row.
  const auto holds = [&](int around, bool with_super) {
    int shown = 0, in_a_row = 0;
    for (; shown < 80 && in_a_row < 20; ++shown) {
      ++seq;
      send(fakes[0], camera);
      send(fakes[1], super);
      const bool big = shows(next_frame(*program), around, with_super);
      const bool right = monitor_shows(next_frame(*monitor), around, with_super) && big;
      if (in_a_row > 0 && !right) return false;
      in_a_row = right ? in_a_row + 1 : 0;
      if (in_a_row == 0 && shown >= 40) return false;
    }
    return in_a_row == 20;
  };
  EXPECT_TRUE(holds(180, false)) << "the still programme";
  sw.command(common::command::SuperOnAir{0, true, false});
  EXPECT_TRUE(holds(180, true)) << "the super taken on air";
  sw.command(common::command::SuperOnAir{0, false, false});
  EXPECT_TRUE(holds(180, false)) << "the super taken off";
  camera = still(60);
  EXPECT_TRUE(holds(60, false)) << "a new still of the input";
  sw.command(common::command::SuperOnAir{0, true, false});
  EXPECT_TRUE(holds(60, true)) << "the super over the new still";
  super_grey = 200;
  super = still(200);
  EXPECT_TRUE(holds(60, true)) << "a new still of the super";
}

// A multiview of pictures that stand still is not composed again, nor scaled again for its
// half-size monitor; each change shows in both captures at once and stays, while only the cells
// it touches are composed again: a new picture in one cell, a renamed input's label, and a CUT
// that moves the tally.
TEST(EngineCapture, AStillMultiviewShowsEachChangeOfItsCellsAndKeepsIt) {
  constexpr std::uint32_t kW = 320, kH = 180;
  auto t_opt = testing::start_gpu_engine(kW, kH);
  if (!t_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& t = *t_opt;
  const auto [fakes, ids] = fake_inputs<3>(t.engine);
  const auto [a, b, c] = ids;
  t.engine.lineup().rename_input(a, "A");
  common::Multiview grid;
  grid.layout = common::MvLayout::Grid2;
  // Preview top left, programme top right, A bottom left, C (on no bus) bottom right.
  grid.cells = {common::MvSource::Preview{}, common::MvSource::Program{},
                common::MvSource::Input{a}, common::MvSource::Input{c}};
  t.engine.display().set_multiview({grid});
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{a}});
  sw.command(common::command::Preview{common::bus_source::Input{b}});
  auto mv = t.engine.pictures().add_capture({os::Multiview{0}, kW, kH, CaptureFormat::Bgra});
  auto half =
      t.engine.pictures().add_capture({os::Multiview{0}, kW / 2, kH / 2, CaptureFormat::Bgra});
  ASSERT_TRUE(mv && half);
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
  // Each input's picture one frame, shown until the next: nothing else moves.
  std::uint64_t seq = 0;
  std::array<int, 3> grey{200, 60, 90};
  const auto send = [&](std::size_t i, int g) {
    grey[i] = g;
    push_grey(*queue_of(fakes[i]), static_cast<std::uint8_t>(g), ++seq, kW, kH);
  };
  send(0, 200);
  send(1, 60);
  send(2, 90);
  bool cut = false;
  // What a frame of `w` shows at (x, y) of the full picture: BGRA.
  const auto at = [](const CaptureFrame& f, std::uint32_t w, std::uint32_t x, std::uint32_t y,
                     int ch) {
    const std::uint32_t s = w == kW ? 1 : 2;
    return static_cast<int>(f.data()[(std::size_t{y / s} * w + x / s) * 4 + ch]);
  };
  // The label box's pixels in A's cell: its own grey darkened, neither picture nor glyph.
  const auto label_pixels = [&](const CaptureFrame& f, std::uint32_t w) {
    const std::uint32_t s = w == kW ? 1 : 2;
    int n = 0;
    for (std::uint32_t y = 130; y < 174; y += s)
      for (std::uint32_t x = 10; x < 150; x += s) {
        const int v = at(f, w, x, y, 1);
        n += v > 90 && v < grey[0] - 40;
      }
    return n * static_cast<int>(s * s);
  };
  int label_was = 0;
  bool wide_label = false;
  const auto shows = [&](const CaptureFrame& f, std::uint32_t w) {
    const auto near = [&](std::uint32_t x, std::uint32_t y, int g) {
      for (int ch = 0; ch < 3; ++ch)
        if (std::abs(at(f, w, x, y, ch) - g) > 2) return false;
      return true;
    };
    const int programme = grey[cut ? 1 : 0], preview = grey[cut ? 0 : 1];
    // A's tally border: red on the programme, green on preview.
    const int r = at(f, w, 4, 110, 2), gr = at(f, w, 4, 110, 1);
    const bool tally = cut ? gr > r + 80 : r > gr + 80;
    const int label = label_pixels(f, w);
    const bool labelled = wide_label ? label > label_was + 300 : label > 100;
    return near(80, 20, preview) && near(240, 20, programme) && near(80, 100, grey[0]) &&
           near(240, 100, grey[2]) && tally && labelled;
  };
  // Within 100 frames both captures show it, then 20 frames in a row.
  const auto holds = [&](const char* what) {
    int in_a_row = 0;
    for (int shown = 0; shown < 140 && in_a_row < 20; ++shown) {
      const auto big = next_frame(*mv);
      const auto small = next_frame(*half);
      const bool right = shows(big, kW) && shows(small, kW / 2);
      if (in_a_row > 0 && !right) {
        ADD_FAILURE() << what << ": lost after " << in_a_row << " frames";
        return false;
      }
      in_a_row = right ? in_a_row + 1 : 0;
      if (in_a_row == 0 && shown >= 100) break;
    }
    EXPECT_EQ(in_a_row, 20) << what;
    return in_a_row == 20;
  };
  // The loop publishes its counts once a second: the first after `last`'s.
  const auto published_after = [&](const EngineStats& last) {
    EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().rendered != last.rendered; }));
    return t.engine.stats();
  };
  // Once the labels are all made, two seconds in a row with nothing composed or scaled again,
  // though the CPU gives the multiview every tick.
  const auto stands_still = [&](const char* what) {
    if (!cpu) return;
    int quiet = 0;
    auto last = published_after(t.engine.stats());
    for (int i = 0; i < 10 && quiet < 2; ++i) {
      const auto now = published_after(last);
      const bool same = now.multiviews_composed_on_cpu == last.multiviews_composed_on_cpu &&
                        now.scaled_pixels_on_cpu == last.scaled_pixels_on_cpu;
      quiet = same && now.multiviews_on_cpu >= last.multiviews_on_cpu + 10 ? quiet + 1 : 0;
      last = now;
    }
    EXPECT_EQ(quiet, 2) << what << ": composed again while nothing changed";
  };
  // Since `before`, each picture composed again only about the cell or label that changed, and
  // its half-size copy scaled again there too.
  const auto in_part = [&](const EngineStats& before, const char* what) {
    if (!cpu) return;
    const auto now = published_after(t.engine.stats());
    const auto composed = now.multiviews_composed_on_cpu - before.multiviews_composed_on_cpu;
    ASSERT_GT(composed, 0u) << what;
    EXPECT_LE(now.multiview_pixels_on_cpu - before.multiview_pixels_on_cpu, composed * kW * kH / 3)
        << what << ": " << composed << " pictures composed";
    EXPECT_LE(now.scaled_pixels_on_cpu - before.scaled_pixels_on_cpu, composed * kW * kH / 4 / 2)
        << what;
  };

  ASSERT_TRUE(holds("the first pictures"));
  label_was = label_pixels(next_frame(*mv), kW);
  stands_still("the first pictures");
  ASSERT_TRUE(holds("the first pictures, standing"));

  auto before = t.engine.stats();
  send(2, 150);
  EXPECT_TRUE(holds("a new picture of the input in one cell"));
  in_part(before, "a new picture in one cell");
  stands_still("after the new picture");

  before = t.engine.stats();
  wide_label = true;
  t.engine.lineup().rename_input(a, "AB CD");
  EXPECT_TRUE(holds("the input renamed"));
  in_part(before, "a label");
  stands_still("after the label");

  cut = true;
  sw.command(common::command::Cut{});
  EXPECT_TRUE(holds("the cut"));
  stands_still("after the cut");
}

// A keyed input shown by a super with a key of its own: the input's chroma key takes its green
// half, the super's luma key the dark rows of the rest, over a grey programme. Where the CPU
// converts, the CPU draws it (keying the input first, as its own pass keys it), and both paths
// show the same picture.
TEST(EngineCapture, AKeyOnAKeyedInputIsDrawnByTheCpuAsTheGpuDrawsIt) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  auto src2 = std::make_unique<FakeSource>();
  auto* fake2 = src2.get();
  const auto bg = *t.engine.lineup().add_input(std::move(src2));
  t.engine.settings().set_key(cam, green_key());
  auto sw = t.engine.switcher();
  sw.command(common::command::Program{common::bus_source::Input{bg}});
  auto rx = t.engine.pictures().add_capture({os::Program{}, 64, 36, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  const auto push = [&](std::uint64_t seq) {
    push_colours(*queue_of(fake), seq, 64, 36, [](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t grey = y < 18 ? 30 : 200;
      return x < 32 ? std::array<std::uint8_t, 3>{0, 255, 0}
                    : std::array<std::uint8_t, 3>{grey, grey, grey};
    });
    push_grey(*queue_of(fake2), 90, seq, 64, 36);
  };
  common::ChromaKey dark;
  dark.similarity = 0.3f;
  dark.smoothness = 0.05f;
  dark.mode = common::KeyMode::LumaDark;
  sw.command(common::command::SuperSource{0, common::bus_source::Input{cam}});
  sw.command(common::command::SuperChroma{0, dark});
  sw.command(common::command::SuperOnAir{0, true, false});
  // Green keyed by the input's key and dark grey by the super's show the programme's grey.
  const auto keyed_twice = [](const CaptureFrame& f) {
    return shows_greys(f, 64,
                       [](std::size_t x, std::size_t y) { return x >= 32 && y >= 18 ? 200 : 90; });
  };
  bool seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {
    if (i % 2 == 0) push(static_cast<std::uint64_t>(i));
    seen = keyed_twice(next_frame(*rx));
  }
  EXPECT_TRUE(seen) << "the programme never showed the input keyed by both keys";
  const auto before = t.engine.stats().buses_on_cpu;
  for (int i = 0; i < 20; ++i) {
    push(static_cast<std::uint64_t>(1000 + i));
    EXPECT_TRUE(keyed_twice(next_frame(*rx))) << "frame " << i << " after the key showed";
  }
  auto ctx = gpu::pick_adapter(std::nullopt);
  ASSERT_TRUE(ctx);
  if (gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu) {
    EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().buses_on_cpu > before + 10; }))
        << "the GPU drew the buses";
  }
}

TEST(EngineCapture, TheLoopPublishesItsStageTimesAndItsOwnCpuTime) {
  NEED_GPU(t);
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  (void)t.engine.lineup().add_input(std::move(src));
  push_grey(*queue_of(fake), 90, 1);
  ASSERT_TRUE(testing::eventually([&] { return t.engine.stats().stages.compose_us > 0.0; }));
  const auto stats = t.engine.stats();
  EXPECT_GT(stats.stages.intake_us, 0.0);
  EXPECT_GT(stats.stages.multiview_us, 0.0) << "the default multiview is drawn every tick";
  EXPECT_GT(stats.render_cpu.mean_us, 0.0);
  // The stages are parts of the tick: together never longer than a mean tick (a little slack
  // for the clock reads between them).
  const auto& s = stats.stages;
  const double sum =
      s.intake_us + s.switcher_us + s.compose_us + s.multiview_us + s.captures_us + s.publish_us;
  EXPECT_LE(sum, stats.cpu.mean_us + 50.0);
}

// A preview showing one moving input whole is read in place, never drawn in memory, whether the
// input has the house size or only its shape: its capture of the house size and its half-size
// monitor show each new frame whole. At the house size the monitor is the staged copy the
// multiview's cell already reduced, not scaled again.
TEST(EngineCapture, APreviewOfOneMovingInputIsReadInPlaceAndEachFrameShowsWhole) {
  constexpr std::uint32_t kW = 320, kH = 180;
  for (const std::uint32_t in_w : {kW, kW * 3 / 2}) {
    const std::uint32_t in_h = in_w * kH / kW;
    SCOPED_TRACE(fmt::format("input {}x{}", in_w, in_h));
    auto t_opt = testing::start_gpu_engine(kW, kH);
    if (!t_opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
    auto& t = *t_opt;
    const auto [fakes, ids] = fake_inputs<2>(t.engine);
    common::Multiview grid;
    grid.layout = common::MvLayout::Grid2;
    grid.cells = {common::MvSource::Preview{}, common::MvSource::Program{},
                  common::MvSource::Input{ids[0]}, common::MvSource::Input{ids[1]}};
    t.engine.display().set_multiview({grid});
    auto sw = t.engine.switcher();
    sw.command(common::command::Program{common::bus_source::Input{ids[0]}});
    sw.command(common::command::Preview{common::bus_source::Input{ids[1]}});
    auto full = t.engine.pictures().add_capture({os::Preview{}, kW, kH, CaptureFormat::Bgra});
    auto half =
        t.engine.pictures().add_capture({os::Preview{}, kW / 2, kH / 2, CaptureFormat::Bgra});
    ASSERT_TRUE(full && half);
    auto ctx = gpu::pick_adapter(std::nullopt);
    ASSERT_TRUE(ctx);
    const bool cpu = gpu::conversion_path(*ctx) == gpu::ConversionPath::Cpu;
    std::uint64_t seq = 0;
    push_grey(*queue_of(fakes[0]), 200, ++seq, kW, kH);
    // Frame k: its left half one grey, its right half another, both its own.
    const auto left = [](int k) { return 20 + (k * 37) % 200; };
    const auto right = [](int k) { return 230 - (k * 53) % 200; };
    const auto send = [&](int k) {
      push_greys(*queue_of(fakes[1]), ++seq, in_w, in_h,
                 [&](std::uint32_t x, std::uint32_t) { return x < in_w / 2 ? left(k) : right(k); });
    };
    // Whether a capture of width w shows frame k whole, pixel for pixel (but for the two
    // columns either side of the halves' edge, where the filter blends them).
    const auto shows = [&](const CaptureFrame& f, std::size_t w, int k) {
      const auto d = f.data();
      for (std::size_t px = 0; px < d.size() / 4; ++px) {
        const std::size_t x = px % w;
        if (x + 2 >= w / 2 && x < w / 2 + 2) continue;
        const int want = x < w / 2 ? left(k) : right(k);
        for (int c = 0; c < 3; ++c)
          if (std::abs(d[px * 4 + c] - want) > 2) return false;
      }
      return true;
    };
    // Which of the last frames sent up to `upto` a capture shows; -1 for none.
    const auto shown = [&](const CaptureFrame& f, std::uint32_t w, int upto) {
      for (int k = upto; k >= 0 && k > upto - 8; --k)
        if (shows(f, w, k)) return k;
      return -1;
    };
    // The frames of one tick, one from each capture.
    const auto same_tick = [&] {
      auto a = next_frame(*full);
      auto b = next_frame(*half);
      while (a.frame() != b.frame()) {
        if (a.frame() < b.frame())
          a = next_frame(*full);
        else
          b = next_frame(*half);
      }
      return std::pair{std::move(a), std::move(b)};
    };
    // Each frame shows in both captures within 40 ticks, then every tick until the next one.
    int k = 0;
    bool on_air = false;
    const auto takes = [&](int frames, const char* what) {
      for (int end = k + frames; k < end; ++k) {
        send(k);
        for (int ticks = 0;; ++ticks) {
          auto [a, b] = same_tick();
          const int big = shown(a, kW, k), small = shown(b, kW / 2, k);
          // Before the input's first frame the preview is black.
          if (on_air) {
            ASSERT_NE(big, -1) << what << ": frame " << k << " tick " << a.frame();
          }
          ASSERT_EQ(small, big) << what << ": frame " << k << " tick " << a.frame();
          on_air = on_air || big != -1;
          if (big == k) break;
          ASSERT_LT(ticks, 40) << what << ": frame " << k << " never shown";
        }
      }
    };
    takes(10, "the first frames");
    if (::testing::Test::HasFatalFailure()) return;
    // The loop publishes its counts once a second: the first after `last`'s.
    const auto published_after = [&](const EngineStats& last) {
      EXPECT_TRUE(testing::eventually([&] { return t.engine.stats().rendered != last.rendered; }));
      return t.engine.stats();
    };
    const auto before = published_after(t.engine.stats());
    takes(60, "the moving preview");
    if (::testing::Test::HasFatalFailure()) return;
    const auto after = published_after(t.engine.stats());
    ASSERT_GT(after.rendered, before.rendered + 40);
    if (!cpu) continue;
    EXPECT_EQ(after.buses_on_cpu, before.buses_on_cpu) << "the preview drawn in memory";
    if (in_w == kW) {
      EXPECT_EQ(after.scaled_pixels_on_cpu, before.scaled_pixels_on_cpu)
          << "the half-size preview scaled again";
    }
  }
}

}  // namespace
}  // namespace qv::engine
