// The CPU path's kernels one at a time on one thread, at 1080p: the time of one pass and
// nanoseconds a pixel (ns_per_px: of the frame read for a conversion or a pack, of the pixels
// written for a compose pass). The conversion of an NV12 frame in full and reduced for a
// multiview cell (NV12, UYVY and BGRA), the packs of each capture format from an NV12 frame's
// planes and from a bus's sRGB8 rows, a frame's rows as sRGB8 bytes, and the compose kernels (an
// opaque picture scaled, a super with alpha, a chroma-keyed super, the sixteen cells of a multiview
// bare and with their labels and tallies (and the buses in two cells), a picture-in-picture scaled
// and cropped, a bus at rest with its two supers, a still lower third drawn again, a mix at 1/2 and
// a wipe of two pictures, and a bus mid-mix with its supers). QV_CPU_VECTORS=avx2 measures the rows
// a machine without AVX-512 runs, QV_CPU_VECTORS=portable the portable ones.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <bit>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "compose/scene.hpp"
#include "cpu_draws.hpp"
#include "gpu/cpu/cpu_compose.hpp"
#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/cpu_pack.hpp"
#include "gpu/gl/compositor.hpp"
#include "qv/common/frame.hpp"

namespace {

using namespace qv::engine::gpu;
using qv::bench::draw_of;
using qv::common::PixelFormat;
using qv::common::SourceFrame;

constexpr std::uint32_t kW = 1920, kH = 1080;

// Nanoseconds of CPU a pixel (shown as "s": a billionth of that is the figure).
void per_pixel(benchmark::State& state, double pixels) {
  state.counters["ns_per_px"] =
      benchmark::Counter(pixels * static_cast<double>(state.iterations()) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

SourceFrame camera_frame(PixelFormat format = PixelFormat::Nv12) {
  auto image = SourceFrame::blank(kW, kH, format, 256);
  SourceFrame::fill_rect(image, {0, 0, kW / 2, kH / 2}, {0.8f, 0.15f, 0.15f});
  SourceFrame::fill_rect(image, {kW / 2, 0, kW / 2, kH / 2}, {0.1f, 0.7f, 0.2f});
  SourceFrame::fill_rect(image, {0, kH / 2, kW / 2, kH / 2}, {0.9f, 0.9f, 0.85f});
  SourceFrame::fill_rect(image, {kW / 2, kH / 2, kW / 2, kH / 2}, {0.1f, 0.6f, 0.9f});
  return SourceFrame::from_cpu(std::move(image), 0, 0);
}

// Page-aligned, as the staging memory the producers write is.
std::unique_ptr<std::byte, decltype(&std::free)> pages(std::size_t bytes) {
  return {static_cast<std::byte*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)),
          &std::free};
}

void BM_Convert(benchmark::State& state) {
  const auto format = static_cast<PixelFormat>(state.range(0));
  const auto factor = static_cast<unsigned>(state.range(1));
  state.SetLabel(fmt::format("{} {}", qv::common::to_string(format),
                             factor == 1 ? "in full" : fmt::format("reduced by {}", factor)));
  const auto frame = camera_frame(format);
  const std::uint32_t w = reduced_size(kW, factor), h = reduced_size(kH, factor);
  const std::size_t stride = half_rgba_row_bytes(w);
  auto out = pages(stride * h);
  for (auto _ : state) {
    if (!convert_reduced_rows_on_cpu(frame, factor, 0, h, out.get(), stride))
      return state.SkipWithError("not converted");
    benchmark::DoNotOptimize(out.get());
  }
  per_pixel(state, double{kW} * kH);
}
BENCHMARK(BM_Convert)
    ->ArgsProduct({{static_cast<int>(PixelFormat::Nv12), static_cast<int>(PixelFormat::Uyvy),
                    static_cast<int>(PixelFormat::Bgra8)},
                   {1, 2, 4}})
    ->Unit(benchmark::kMillisecond);

// The conversions of a band of 64 rows, 16 times over: the frame's band stays in the core's
// cache, so that on a shared machine the figure is the rows' own more than the memory's.
void BM_ConvertBand(benchmark::State& state) {
  const auto format = static_cast<PixelFormat>(state.range(0));
  const auto factor = static_cast<unsigned>(state.range(1));
  state.SetLabel(fmt::format("{} {}", qv::common::to_string(format),
                             factor == 1 ? "in full" : fmt::format("reduced by {}", factor)));
  const auto frame = camera_frame(format);
  const std::uint32_t w = reduced_size(kW, factor);
  const std::size_t stride = half_rgba_row_bytes(w);
  const std::uint32_t rows = 64 / factor;
  auto out = pages(stride * rows);
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i)
      if (!convert_reduced_rows_on_cpu(frame, factor, 0, rows, out.get(), stride))
        return state.SkipWithError("not converted");
    benchmark::DoNotOptimize(out.get());
  }
  per_pixel(state, double{kW} * 64 * 16);
}
BENCHMARK(BM_ConvertBand)
    ->ArgsProduct({{static_cast<int>(PixelFormat::Nv12), static_cast<int>(PixelFormat::Uyvy)},
                   {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond);

void BM_PackFromFrame(benchmark::State& state) {
  const auto format = static_cast<CaptureFormat>(state.range(0));
  state.SetLabel(format == CaptureFormat::Bgra   ? "BGRA"
                 : format == CaptureFormat::Uyvy ? "UYVY"
                                                 : "NV12");
  const auto frame = camera_frame();
  std::vector<std::uint8_t> out(*packed_size(kW, kH, format));
  for (auto _ : state) {
    pack_frame_rows_on_cpu(frame, 0, kH, format, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  per_pixel(state, double{kW} * kH);
}
BENCHMARK(BM_PackFromFrame)
    ->Arg(static_cast<int>(CaptureFormat::Bgra))
    ->Arg(static_cast<int>(CaptureFormat::Uyvy))
    ->Arg(static_cast<int>(CaptureFormat::Nv12))
    ->Unit(benchmark::kMillisecond);

// A frame's rows as the sRGB8 bytes a bus at rest or a mix of two cameras reads, from its planes.
void BM_Srgb8RowsOfFrame(benchmark::State& state) {
  const auto format = static_cast<PixelFormat>(state.range(0));
  state.SetLabel(std::string(qv::common::to_string(format)));
  const auto frame = camera_frame(format);
  std::vector<std::uint8_t> out(std::size_t{kW} * 4);
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < kH; ++y) {
      srgb8_row_of_frame(frame, y, 0, kW, out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
  per_pixel(state, double{kW} * kH);
}
BENCHMARK(BM_Srgb8RowsOfFrame)
    ->Arg(static_cast<int>(PixelFormat::Nv12))
    ->Arg(static_cast<int>(PixelFormat::Uyvy))
    ->Unit(benchmark::kMillisecond);

// The same rows of a band of 64, 16 times over: the band stays in the core's cache.
void BM_Srgb8RowsOfFrameBand(benchmark::State& state) {
  const auto format = static_cast<PixelFormat>(state.range(0));
  state.SetLabel(std::string(qv::common::to_string(format)));
  const auto frame = camera_frame(format);
  std::vector<std::uint8_t> out(std::size_t{kW} * 4);
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i)
      for (std::uint32_t y = 0; y < 64; ++y) {
        srgb8_row_of_frame(frame, y, 0, kW, out.data());
        benchmark::DoNotOptimize(out.data());
      }
  }
  per_pixel(state, double{kW} * 64 * 16);
}
BENCHMARK(BM_Srgb8RowsOfFrameBand)
    ->Arg(static_cast<int>(PixelFormat::Nv12))
    ->Arg(static_cast<int>(PixelFormat::Uyvy))
    ->Unit(benchmark::kMicrosecond);

// The packs of each capture format from a bus the CPU drew: its sRGB8 rows in memory.
void BM_PackFromBus(benchmark::State& state) {
  const auto format = static_cast<CaptureFormat>(state.range(0));
  state.SetLabel(format == CaptureFormat::Bgra   ? "BGRA"
                 : format == CaptureFormat::Uyvy ? "UYVY"
                                                 : "NV12");
  std::vector<std::uint8_t> bus(std::size_t{kW} * kH * 4);
  std::mt19937 random(7);
  for (auto& b : bus) b = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> out(*packed_size(kW, kH, format));
  for (auto _ : state) {
    pack_rows_on_cpu(PackSource::Encoded, reinterpret_cast<const std::byte*>(bus.data()),
                     std::size_t{kW} * 4, kW, kH, 0, kH, format, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  per_pixel(state, double{kW} * kH);
}
BENCHMARK(BM_PackFromBus)
    ->Arg(static_cast<int>(CaptureFormat::Bgra))
    ->Arg(static_cast<int>(CaptureFormat::Uyvy))
    ->Arg(static_cast<int>(CaptureFormat::Nv12))
    ->Unit(benchmark::kMillisecond);

// A picture of w x h linear halves: a gradient, with alpha in a band (`band`) or opaque; or a
// green screen with a subject in the middle (`screen`).
std::shared_ptr<const CpuTexels> halves(std::uint32_t w, std::uint32_t h, bool band,
                                        bool screen = false) {
  auto bytes = std::make_shared<std::vector<std::byte>>(half_rgba_row_bytes(w) * h);
  auto* p = reinterpret_cast<std::uint16_t*>(bytes->data());
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x, p += 4) {
      const bool in = !band || (y >= h * 7 / 10 && y < h * 9 / 10 && x >= w / 10 && x < w * 7 / 10);
      const float a = band ? (in ? 0.8f : 0.0f) : 1.0f;
      float v[4] = {0.6f * a * x / w, 0.3f * a, 0.5f * a * y / h, a};
      if (screen) {
        const float dx = (static_cast<float>(x) - w / 2.0f) / w, dy = (y - h / 2.0f) / h;
        const bool subject = dx * dx + dy * dy < 0.05f;
        const float lit = 0.6f + 0.4f * u(rng);
        v[0] = subject ? 0.5f * u(rng) + 0.2f : 0.01f * lit;
        v[1] = subject ? 0.3f * u(rng) + 0.1f : 0.6f * lit;
        v[2] = subject ? 0.3f * u(rng) + 0.1f : 0.02f * lit;
      }
      for (int c = 0; c < 4; ++c) p[c] = std::bit_cast<std::uint16_t>(static_cast<_Float16>(v[c]));
    }
  return std::make_shared<const CpuTexels>(
      CpuTexels{bytes->data(), w, h, half_rgba_row_bytes(w), CpuTexels::Layout::Halves, bytes});
}

// A label's picture: straight 8-bit RGBA with alpha, as the label cache holds it (light text
// strokes on clear).
std::shared_ptr<const CpuTexels> label(std::uint32_t w, std::uint32_t h) {
  auto bytes = std::make_shared<std::vector<std::byte>>(std::size_t{w} * h * 4);
  auto* p = reinterpret_cast<std::uint8_t*>(bytes->data());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x, p += 4) {
      const bool ink = y > h / 5 && y < h * 4 / 5 && (x / 3) % 3 != 0;
      p[0] = p[1] = p[2] = 235;
      p[3] = ink ? static_cast<std::uint8_t>(120 + (x * 7) % 136) : 0;
    }
  return std::make_shared<const CpuTexels>(
      CpuTexels{bytes->data(), w, h, std::size_t{w} * 4, CpuTexels::Layout::Unorm8, bytes});
}

// A house-size sRGB8 picture: a programme or preview bus the CPU drew.
std::shared_ptr<const CpuTexels> srgb8(std::uint32_t w, std::uint32_t h) {
  auto bytes = std::make_shared<std::vector<std::byte>>(std::size_t{w} * h * 4);
  auto* p = reinterpret_cast<std::uint8_t*>(bytes->data());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
      p[3] = 255;
    }
  return std::make_shared<const CpuTexels>(
      CpuTexels{bytes->data(), w, h, std::size_t{w} * 4, CpuTexels::Layout::Srgb8, bytes});
}

ComposeDraw solid_of(std::array<float, 4> colour, std::array<float, 4> dst) {
  ComposeDraw d;
  d.source = draw_source::Solid{colour};
  d.dst = dst;
  return d;
}

// The show's picture-in-picture: a house-size picture cropped and drawn at 0.3 of the frame.
ComposeDraw pip_of(const std::shared_ptr<const CpuTexels>& t) {
  auto d = draw_of(t, {0.65f, 0.07f, 0.95f, 0.37f}, true);
  d.src = {0.05f, 0.0f, 0.95f, 0.9f};
  return d;
}

void BM_Compose(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const char* names[] = {"an opaque picture scaled into the frame",
                         "a super with alpha",
                         "a chroma-keyed super",
                         "the 16 cells of a multiview",
                         "a picture-in-picture scaled and cropped",
                         "the 16 cells of a multiview with labels and tallies",
                         "a bus at rest: a picture, a lower third and a picture-in-picture",
                         "a still lower third drawn again (a staged picture shown anew)",
                         "the two large cells of a 2+8 multiview: the house-size buses"};
  state.SetLabel(names[kind]);
  const auto camera = halves(kW, kH, false), third = halves(kW, kH, true);
  const auto screen = halves(kW, kH, false, true), cell = halves(kW / 4, kH / 4, false);
  const auto name = label(160, 28);
  const auto bus = srgb8(kW, kH);
  std::vector<ComposeDraw> draws;
  std::optional<ClearColor> clear;
  double pixels = double{kW} * kH;
  const auto cells = [&](bool dressed) {
    // Cells of a quarter of the frame's width, a reduced picture each, inside a border; dressed,
    // with a label on a dark strip at the bottom, and the tallies of two cells.
    clear = ClearColor{0.05, 0.05, 0.05, 1.0};
    for (int k = 0; k < 16; ++k) {
      const float x = 0.25f * static_cast<float>(k % 4), y = 0.25f * static_cast<float>(k / 4);
      // Dressed, the first two cells show the programme and the preview: house-size sRGB8
      // pictures, as the CPU draws the buses.
      draws.push_back(draw_of(dressed && k < 2 ? bus : cell,
                              {x + 0.004f, y + 0.004f, x + 0.246f, y + 0.246f}, true));
      if (!dressed) continue;
      draws.push_back(
          solid_of({0.0f, 0.0f, 0.0f, 0.6f}, {x + 0.004f, y + 0.215f, x + 0.246f, y + 0.246f}));
      auto l = draw_of(
          name, {x + 0.125f - 0.0417f, y + 0.217f, x + 0.125f + 0.0417f, y + 0.217f + 28.0f / kH},
          false);
      draws.push_back(l);
      if (k < 2) {
        const std::array<float, 4> c =
            k == 0 ? std::array{0.8f, 0.0f, 0.0f, 1.0f} : std::array{0.0f, 0.7f, 0.0f, 1.0f};
        draws.push_back(solid_of(c, {x, y, x + 0.25f, y + 0.004f}));
        draws.push_back(solid_of(c, {x, y + 0.246f, x + 0.25f, y + 0.25f}));
        draws.push_back(solid_of(c, {x, y, x + 0.004f, y + 0.25f}));
        draws.push_back(solid_of(c, {x + 0.246f, y, x + 0.25f, y + 0.25f}));
      }
    }
  };
  switch (kind) {
    case 0:
      draws.push_back(draw_of(cell, {0.0f, 0.0f, 1.0f, 1.0f}, true));
      break;
    case 1:
      draws.push_back(draw_of(third, {0.0f, 0.0f, 1.0f, 1.0f}, false));
      pixels *= 0.2;  // the rows of its band
      break;
    case 2: {
      auto d = draw_of(screen, {0.0f, 0.0f, 1.0f, 1.0f}, true);
      d.key = DrawKey{{0.1f, 0.8f, 0.15f}, 0.25f, 0.1f, 0.5f, qv::common::KeyMode::Chroma};
      draws.push_back(d);
      break;
    }
    case 3:
      cells(false);
      break;
    case 4:
      draws.push_back(pip_of(camera));
      pixels *= 0.09;
      break;
    case 5:
      cells(true);
      break;
    case 7: {
      // The same staged picture tick after tick: its rows' clear edges are found once.
      auto still = std::make_shared<CpuTexels>(*third);
      still->version = 1;
      draws.push_back(draw_of(still, {0.0f, 0.0f, 1.0f, 1.0f}, false));
      pixels *= 0.2;
      break;
    }
    case 8:
      // Inset by 2 pixels a side, as the multiview draws them: a little under half the bus.
      for (int k = 0; k < 2; ++k) {
        const float x = 0.5f * static_cast<float>(k), px = 2.0f / kW, py = 2.0f / kH;
        draws.push_back(draw_of(bus, {x + px, py, x + 0.5f - px, 0.5f - py}, true));
      }
      pixels *= 0.5;
      break;
    default:
      draws.push_back(draw_of(camera, {0.0f, 0.0f, 1.0f, 1.0f}, true));
      draws.push_back(draw_of(third, {0.0f, 0.0f, 1.0f, 1.0f}, false));
      draws.push_back(pip_of(screen));
      break;
  }
  const auto pass = *cpu_pass(draws, clear, {});
  std::vector<std::uint8_t> target(std::size_t{kW} * kH * 4, 40);
  for (auto _ : state) {
    compose_rows_on_cpu(pass, target.data(), std::size_t{kW} * 4, kW, kH, 0, kH);
    benchmark::DoNotOptimize(target.data());
  }
  per_pixel(state, pixels);
}
BENCHMARK(BM_Compose)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// Linear premultiplied floats encoded as sRGB8, as a bus's draws end: a frame of values spread
// over the curve (and a few out of range), alpha opaque.
void BM_Encode(benchmark::State& state) {
  std::vector<float> rgba(std::size_t{kW} * kH * 4);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> u(-0.01f, 1.01f);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 1.0f : u(random) * u(random);
  std::vector<std::uint8_t> out(std::size_t{kW} * kH * 4);
  for (auto _ : state) {
    encode_srgb_pixels(rgba.data(), std::size_t{kW} * kH, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  per_pixel(state, double{kW} * kH);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Transition(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const char* names[] = {"a mix at 1/2", "a soft diagonal wipe at 1/2",
                         "a bus mid-mix with a lower third and a picture-in-picture",
                         "a mix at 1/2 of two NV12 frames' planes"};
  state.SetLabel(names[kind]);
  const auto a = halves(kW, kH, false);
  const auto b_full = halves(kW, kH, false);
  const auto third = halves(kW, kH, true), screen = halves(kW, kH, false, true);
  qv::common::TransitionKind tk = qv::common::transition_kind::Mix{};
  if (kind == 1)
    tk = qv::common::transition_kind::Wipe{qv::common::WipePattern::Diagonal, 0.1f, false};
  const auto params = transition_params(tk, 0.5f, static_cast<float>(kW) / kH);
  CpuScene sa{a.get()}, sb{b_full.get()};
  // The sides as the buses take them from their frames' planes, each row converted as it is mixed.
  const auto frame = camera_frame();
  const CpuTexels planes{nullptr, kW, kH, 0, CpuTexels::Layout::Halves, nullptr, 0, &frame};
  if (kind == 3) sa = sb = CpuScene{&planes};
  std::vector<ComposeDraw> supers;
  if (kind == 2) {
    supers.push_back(draw_of(third, {0.0f, 0.0f, 1.0f, 1.0f}, false));
    supers.push_back(pip_of(screen));
  }
  const auto over = *cpu_pass(supers, std::nullopt, {});
  std::vector<std::uint8_t> target(std::size_t{kW} * kH * 4);
  for (auto _ : state) {
    transition_rows_on_cpu(params, sa, sb, target.data(), std::size_t{kW} * 4, kW, kH, 0, kH);
    compose_rows_on_cpu(over, target.data(), std::size_t{kW} * 4, kW, kH, 0, kH);
    benchmark::DoNotOptimize(target.data());
  }
  per_pixel(state, double{kW} * kH);
}
BENCHMARK(BM_Transition)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
