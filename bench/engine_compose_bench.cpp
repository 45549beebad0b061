// Composition cost of one 1080p tick on the engine's GPU (on llvmpipe: CPU time on the machine's
// cores): 8 converted inputs, a composite of 16 layers on programme during a mix, two supers,
// the preview, a 4x4 multiview with labels and meters, and four captures (the programme as BGRA,
// UYVY and NV12, the multiview as BGRA) packed and read back. Each benchmark waits for the GPU at
// the end of its tick; the stage benchmarks time each part alone to show where a tick's time goes.
// The frame period at 50 Hz is 20 ms. "CPU" is the whole process's CPU time (llvmpipe's rasteriser
// threads included): the work a tick costs, which a machine shared with other jobs cannot hide.

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "compose/multiview.hpp"
#include "compose/scene.hpp"
#include "cpu_draws.hpp"
#include "gpu/cpu/cpu_compose.hpp"
#include "gpu/fonts.hpp"
#include "gpu/gl/compositor.hpp"
#include "gpu/gl/readback.hpp"
#include "gpu/test_pattern.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/platform/workers.hpp"
#include "qv/test_support/gpu.hpp"

namespace {

using namespace qv::engine;
using namespace qv::engine::gpu;
using namespace std::chrono_literals;
using qv::bench::draw_of;
using qv::test_support::named_gpu;
namespace bs = qv::common::bus_source;

constexpr std::uint32_t kW = 1920, kH = 1080;
constexpr float kAspect = 16.0f / 9.0f;
constexpr std::uint64_t kComposite = 100;

void finish() { Fence::insert().wait(10s); }

// CPU time of the calling thread (the render thread's own share of a tick), in ms.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Everything a tick reads, made once.
// The fonts load on a pool that lives as long as the benchmark program.
const qv::platform::Workers& fonts_workers() {
  static const qv::platform::Workers workers;
  return workers;
}

struct World {
  Compositor compositor;
  LabelRenderer labels;
  std::vector<RenderTarget> inputs;  // stand-ins for the converted pictures
  RenderTarget composite;
  RenderTarget program;
  RenderTarget preview;
  RenderTarget multiview;
  RenderTarget multiview8;
  RenderTarget program8;
  RenderTarget preview8;
  PackPipeline pack;
  Readback program_capture;
  Readback multiview_capture;
  Readback program_uyvy;
  Readback program_nv12;
  compose::SourceMap map;
  qv::common::LayerMap composites;
  qv::common::SwitcherState state;
  qv::common::Multiview mv;
  std::vector<compose::MvInput> mv_inputs;
  compose::MeterReadings meters;
  std::uint64_t frame = 0;

  static std::optional<World> make() {
    auto c = Compositor::create(kW, kH);
    auto pack = PackPipeline::create();
    auto pattern = TestPattern::create(100);
    auto pc = Readback::create(*named_gpu(), kW, kH, CaptureFormat::Bgra);
    auto mc = Readback::create(*named_gpu(), kW, kH, CaptureFormat::Bgra);
    auto pu = Readback::create(*named_gpu(), kW, kH, CaptureFormat::Uyvy);
    auto pn = Readback::create(*named_gpu(), kW, kH, CaptureFormat::Nv12);
    if (!c || !pack || !pattern || !pc || !mc || !pu || !pn) return std::nullopt;
    World w{std::move(*c),
            Compositor::start_fonts(fonts_workers()),
            {},
            RenderTarget::create(TargetFormat::Rgba16Float, kW, kH, "composite"),
            RenderTarget::create(TargetFormat::Rgba16Float, kW, kH, "program"),
            RenderTarget::create(TargetFormat::Rgba16Float, kW, kH, "preview"),
            RenderTarget::create(TargetFormat::Rgba16Float, kW, kH, "multiview"),
            RenderTarget::create(TargetFormat::Srgb8, kW, kH, "multiview"),
            RenderTarget::create(TargetFormat::Srgb8, kW, kH, "program"),
            RenderTarget::create(TargetFormat::Srgb8, kW, kH, "preview"),
            std::move(*pack),
            std::move(*pc),
            std::move(*mc),
            std::move(*pu),
            std::move(*pn)};
    for (std::uint64_t i = 1; i <= 8; ++i) {
      w.inputs.push_back(RenderTarget::create(TargetFormat::Rgba16Float, kW, kH, "input"));
      pattern->draw(w.inputs.back(), static_cast<std::uint32_t>(i * 7));
      w.map.inputs[i] = compose::Picture{BindGroup::of(w.inputs.back().texture, true), kW, kH};
      w.mv_inputs.push_back({i, "Camera " + std::to_string(i)});
      if (i <= 4) w.meters.inputs[i] = {-12.0f, -20.0f};
    }
    w.mv_inputs.push_back({kComposite, "Composite"});
    w.meters.master = {-3.0f, -8.0f};
    // 16 layers: the 8 inputs twice, as a 4x4 grid of pictures-in-picture.
    auto& layers = w.composites[kComposite];
    for (int k = 0; k < 16; ++k) {
      qv::common::CompositeLayer l;
      l.source = bs::Input{static_cast<std::uint64_t>(k % 8 + 1)};
      l.transform = {0.125f + 0.25f * static_cast<float>(k % 4),
                     0.125f + 0.25f * static_cast<float>(k / 4),
                     0.25f,
                     {}};
      layers.push_back(l);
    }
    w.state.program = bs::Input{kComposite};
    w.state.preview = bs::Input{1};
    w.state.position = 0.4f;
    for (int s = 0; s < 2; ++s) {
      w.state.supers[s].source = bs::Input{static_cast<std::uint64_t>(s + 2)};
      w.state.supers[s].mix = 1.0f;
      w.state.supers[s].transform = {0.2f + 0.6f * static_cast<float>(s), 0.8f, 0.25f, {}};
    }
    w.mv.layout = qv::common::MvLayout::Grid4;
    w.mv.cells = qv::common::Multiview::with_layout(qv::common::MvLayout::Grid4);
    w.mv.meters = true;
    for (int i = 0; i < 400 && !w.labels.fonts()->filled(); ++i) std::this_thread::sleep_for(10ms);
    return w;
  }

  compose::Picture picture(const RenderTarget& t) const {
    return compose::Picture{BindGroup::of(t.texture, true), t.width, t.height};
  }

  void composite_step() {
    compose::IdSet ids{kComposite};
    auto draws = compose::composite_draws(map, composites[kComposite], kAspect, std::nullopt, ids);
    compose::record_layers(compositor, composite, draws);
    map.inputs[kComposite] = compose::Picture{BindGroup::of(composite.texture), kW, kH};
  }
  void buses_step() {
    compose::ProgramInputs in{state, map, kAspect, composites};
    compose::record_program(compositor, bus(program, program8), in);
    compose::record_preview(compositor, bus(preview, preview8), in);
  }
  // The multiview's inputs with this tick's bus pictures.
  compose::MultiviewInputs mv_in() const {
    return {mv_inputs,
            state,
            map,
            picture(bus(program, program8)),
            picture(bus(preview, preview8)),
            &meters,
            nullptr,
            kW,
            kH};
  }
  compose::LabelSource label_source() {
    return [this](std::string_view text, std::uint32_t size, Rgb8 colour) {
      return compositor.source_bind_group(labels, text, size, colour);
    };
  }
  void multiview_step() {
    compose::record_multiview(compositor, labels, bus(multiview, multiview8), mv, mv_in());
  }
  void capture_step() {
    program_capture.pack(pack, bus(program, program8).texture, frame, 0);
    multiview_capture.pack(pack, bus(multiview, multiview8).texture, frame, 0);
    program_uyvy.pack(pack, bus(program, program8).texture, frame, 0);
    program_nv12.pack(pack, bus(program, program8).texture, frame, 0);
  }
  // The render loop draws its buses into sRGB8; the half-float ones are for comparison.
  const RenderTarget& bus(const RenderTarget& half, const RenderTarget& srgb) const {
    return srgb_buses ? srgb : half;
  }
  bool srgb_buses = true;
  void drain() {
    // Frames are handed over and dropped at once, as a consumer that keeps up would.
    program_capture.wait(10s);
    multiview_capture.wait(10s);
    program_uyvy.wait(10s);
    program_nv12.wait(10s);
  }
  void tick() {
    compositor.begin_frame();
    composite_step();
    buses_step();
    multiview_step();
    capture_step();
    ++frame;
  }
};

World* world() {
  static std::optional<World> w = named_gpu() ? World::make() : std::nullopt;
  return w ? &*w : nullptr;
}

void BM_ComposeTick1080(benchmark::State& state) {
  World* w = world();
  if (w == nullptr) return state.SkipWithError("no EGL device");
  w->srgb_buses = state.range(0) != 0;
  state.SetLabel(w->srgb_buses ? "buses sRGB8" : "buses RGBA16F");
  w->tick();
  w->drain();
  double cpu = thread_cpu_ms();
  for (auto _ : state) {
    w->tick();
    w->drain();
  }
  w->srgb_buses = true;
  state.counters["render_thread_ms"] =
      (thread_cpu_ms() - cpu) / static_cast<double>(state.iterations());
  state.counters["draws"] = static_cast<double>(w->compositor.draws_used());
  state.counters["labels"] = static_cast<double>(w->labels.cache_size());
}
BENCHMARK(BM_ComposeTick1080)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0);

// The stages alone, each waited for.
void BM_Stage(benchmark::State& state) {
  World* w = world();
  if (w == nullptr) return state.SkipWithError("no EGL device");
  w->tick();
  w->drain();
  const int stage = static_cast<int>(state.range(0));
  const char* names[] = {"composite 16 layers", "programme mix + supers, preview", "multiview 4x4",
                         "four captures"};
  state.SetLabel(names[stage]);
  double cpu = thread_cpu_ms();
  for (auto _ : state) {
    w->compositor.begin_frame();
    switch (stage) {
      case 0:
        w->composite_step();
        break;
      case 1:
        w->buses_step();
        break;
      case 2:
        w->multiview_step();
        break;
      default:
        w->capture_step();
        w->drain();
        break;
    }
    finish();
  }
  state.counters["render_thread_ms"] =
      (thread_cpu_ms() - cpu) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Stage)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(1.0);

// The preview of an input with no supers: drawn into its bus (a copy of the input), or read in
// place, which is what the render loop does while nobody watches the preview bus.
void BM_PreviewWithoutSupers(benchmark::State& state) {
  World* w = world();
  if (w == nullptr) return state.SkipWithError("no EGL device");
  const bool in_place = state.range(0) != 0;
  state.SetLabel(in_place ? "read in place" : "drawn into its bus");
  qv::common::SwitcherState s;
  s.program = bs::Input{1};
  s.preview = bs::Input{2};
  const compose::ProgramInputs in{s, w->map, kAspect, w->composites};
  double cpu = thread_cpu_ms();
  for (auto _ : state) {
    w->compositor.begin_frame();
    if (!in_place || compose::preview_in_place(in, kW, kH) == nullptr)
      compose::record_preview(w->compositor, w->preview, in);
    finish();
  }
  state.counters["render_thread_ms"] =
      (thread_cpu_ms() - cpu) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PreviewWithoutSupers)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(1.0);

// The multiview's draw list alone (render-thread CPU, no GPU work).
void BM_MultiviewDrawList(benchmark::State& state) {
  World* w = world();
  if (w == nullptr) return state.SkipWithError("no EGL device");
  const auto in = w->mv_in();
  const auto labels = w->label_source();
  for (auto _ : state) benchmark::DoNotOptimize(compose::multiview_draws(w->mv, in, labels));
}
BENCHMARK(BM_MultiviewDrawList)->Unit(benchmark::kMicrosecond);

// The same tick's draws with the overlay kept from the tick before.
void BM_MultiviewKeptDrawList(benchmark::State& state) {
  World* w = world();
  if (w == nullptr) return state.SkipWithError("no EGL device");
  const auto in = w->mv_in();
  const auto labels = w->label_source();
  compose::MultiviewOverlay overlay;
  for (auto _ : state) benchmark::DoNotOptimize(overlay.draws(w->mv, in, labels).data());
  state.counters["builds"] = static_cast<double>(overlay.builds());
}
BENCHMARK(BM_MultiviewKeptDrawList)->Unit(benchmark::kMicrosecond);

// What the multiview's overlay (outlines, borders, meters, label boxes and labels) costs over its
// cell pictures, against one full-frame blended pass: the price of drawing a cached overlay.
void BM_MultiviewOverlay(benchmark::State& state) {
  World* w = world();
  if (w == nullptr) return state.SkipWithError("no EGL device");
  const int kind = static_cast<int>(state.range(0));
  const char* names[] = {"pictures and overlay", "pictures only", "pictures + full-frame overlay",
                         "pictures and kept overlay"};
  state.SetLabel(names[kind]);
  const auto in = w->mv_in();
  const auto labels = w->label_source();
  auto draws = compose::multiview_draws(w->mv, in, labels);
  if (kind == 1 || kind == 2)
    std::erase_if(draws, [](const ComposeDraw& d) {
      return std::holds_alternative<draw_source::Solid>(d.source) || d.dst[2] - d.dst[0] < 0.1f;
    });
  if (kind == 2) {
    ComposeDraw overlay;
    overlay.source = draw_source::Texture{BindGroup::of(w->multiview.texture)};
    draws.push_back(overlay);
  }
  compose::MultiviewOverlay kept;
  double cpu = thread_cpu_ms();
  for (auto _ : state) {
    w->compositor.begin_frame();
    w->compositor.submit(w->multiview8, compose::multiview_background,
                         kind == 3 ? kept.draws(w->mv, in, labels) : draws);
    finish();
  }
  state.counters["render_thread_ms"] =
      (thread_cpu_ms() - cpu) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MultiviewOverlay)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(1.0);

// Single passes at 1080p, each waited for: what one pass of each kind costs.
void BM_Pass(benchmark::State& state) {
  World* w = world();
  if (w == nullptr) return state.SkipWithError("no EGL device");
  const int kind = static_cast<int>(state.range(0));
  const char* names[] = {"clear",
                         "opaque full frame",
                         "blended full frame",
                         "transition",
                         "16 blended quarter layers",
                         "16 blended quarter layers, sRGB8",
                         "multiview 4x4, RGBA16F",
                         "multiview 4x4, sRGB8",
                         "BGRA pack of RGBA16F",
                         "BGRA pack of sRGB8",
                         "opaque full frame, sRGB8"};
  state.SetLabel(names[kind]);
  ComposeDraw full;
  full.source = draw_source::Texture{BindGroup::of(w->inputs[0].texture, kind == 1 || kind == 10)};
  full.opacity = kind == 2 ? 0.5f : 1.0f;
  std::vector<ComposeDraw> layers;
  if (kind == 4 || kind == 5)
    layers = compose::composite_draws(w->map, w->composites[kComposite], kAspect, std::nullopt,
                                      compose::IdSet{kComposite});
  for (auto _ : state) {
    w->compositor.begin_frame();
    switch (kind) {
      case 0:
        w->compositor.submit(w->program, compose::opaque_black, {});
        break;
      case 1:
      case 2:
        w->compositor.submit(w->program, compose::opaque_black, std::span(&full, 1));
        break;
      case 3:
        w->compositor.transition(w->program, qv::common::transition_kind::Mix{}, 0.5f, kAspect);
        break;
      case 4:
        w->compositor.submit(w->program, compose::transparent, layers);
        break;
      case 5:
        w->compositor.submit(w->multiview8, compose::transparent, layers);
        break;
      case 10:
        w->compositor.submit(w->program8, compose::opaque_black, std::span(&full, 1));
        break;
      case 8:
      case 9:
        w->program_capture.pack(w->pack, kind == 8 ? w->multiview.texture : w->multiview8.texture,
                                0, 0);
        w->program_capture.wait(10s);
        break;
      default:
        compose::record_multiview(w->compositor, w->labels,
                                  kind == 6 ? w->multiview : w->multiview8, w->mv, w->mv_in());
        break;
    }
    finish();
  }
}
BENCHMARK(BM_Pass)
    ->DenseRange(0, 10)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(0.5);

// The show's buses as the CPU draws them where the GPU is a software rasteriser, on one thread:
// the programme in the middle of a mix (or a diagonal wipe) of two house-size pictures, with a
// lower third (a full-frame picture with alpha in a band of rows) and a picture-in-picture over
// it, and the preview with the same supers. The per-thread CPU time of one tick's two buses;
// the render loop splits the rows over its helper threads.
void BM_CpuBuses1080(benchmark::State& state) {
  constexpr std::uint32_t w = 1920, h = 1080;
  const bool wipe = state.range(0) != 0;
  state.SetLabel(wipe ? "wipe" : "mix");
  const auto halves = [&](float r, float g, float b, bool band) {
    auto bytes = std::make_shared<std::vector<std::byte>>(half_rgba_row_bytes(w) * h);
    auto* p = reinterpret_cast<std::uint16_t*>(bytes->data());
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x, p += 4) {
        const bool in =
            !band || (y >= h * 7 / 10 && y < h * 9 / 10 && x >= w / 10 && x < w * 7 / 10);
        const float a = band ? (in ? 0.8f : 0.0f) : 1.0f;
        const float v[4] = {r * a * (0.5f + 0.5f * x / w), g * a, b * a * (0.5f + 0.5f * y / h), a};
        for (int c = 0; c < 4; ++c)
          p[c] = std::bit_cast<std::uint16_t>(static_cast<_Float16>(v[c]));
      }
    return std::make_shared<const CpuTexels>(
        CpuTexels{bytes->data(), w, h, half_rgba_row_bytes(w), CpuTexels::Layout::Halves, bytes});
  };
  const auto a = halves(0.6f, 0.2f, 0.1f, false), b = halves(0.1f, 0.3f, 0.6f, false);
  const auto third = halves(0.1f, 0.2f, 0.7f, true);
  const std::vector<ComposeDraw> over{draw_of(third, {0.0f, 0.0f, 1.0f, 1.0f}, false),
                                      draw_of(b, {0.65f, 0.07f, 0.95f, 0.37f}, true)};
  std::vector<ComposeDraw> preview{draw_of(b, {0.0f, 0.0f, 1.0f, 1.0f}, true)};
  preview.insert(preview.end(), over.begin(), over.end());
  const auto over_pass = *cpu_pass(over, std::nullopt, {});
  const auto preview_pass = *cpu_pass(preview, compose::opaque_black, {});
  qv::common::TransitionKind kind = qv::common::transition_kind::Mix{};
  if (wipe)
    kind = qv::common::transition_kind::Wipe{qv::common::WipePattern::Diagonal, 0.1f, false};
  const auto params = transition_params(kind, 0.5f, static_cast<float>(w) / h);
  const CpuScene sa{a.get()}, sb{b.get()};
  std::vector<std::uint8_t> program(std::size_t{w} * h * 4), pvw(program.size());
  for (auto _ : state) {
    transition_rows_on_cpu(params, sa, sb, program.data(), std::size_t{w} * 4, w, h, 0, h);
    compose_rows_on_cpu(over_pass, program.data(), std::size_t{w} * 4, w, h, 0, h);
    compose_rows_on_cpu(preview_pass, pvw.data(), std::size_t{w} * 4, w, h, 0, h);
    benchmark::DoNotOptimize(program.data());
    benchmark::DoNotOptimize(pvw.data());
  }
}
BENCHMARK(BM_CpuBuses1080)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
