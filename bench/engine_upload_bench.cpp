// What the CPU conversion path's picture costs to hand to the GPU, by texel form, at 1080p: the
// upload from a persistently mapped pixel buffer (and, for comparison, from client memory), and a
// full-frame compose pass sampling it. The forms are those a CPU path could upload (cpu_convert.hpp
// says why it uploads RGBA16F). BM_UploadWhileComposing shows what an upload costs while the
// rasteriser's threads run a pass, and when its texture is still read by that pass.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <ctime>
#include <optional>
#include <vector>

#include "gpu/gl/compositor.hpp"
#include "gpu/gl/gl.hpp"
#include "qv/engine/gpu/device.hpp"

namespace {

using namespace qv::engine::gpu;
using namespace std::chrono_literals;

constexpr std::uint32_t kW = 1920, kH = 1080;

const std::optional<GpuContext>& context() {
  static const std::optional<GpuContext> c = []() -> std::optional<GpuContext> {
    auto r = pick_adapter(std::nullopt);
    if (!r || !r->make_current()) return std::nullopt;
    return *r;
  }();
  return c;
}

Compositor& compositor() {
  static Compositor c = std::move(*Compositor::create(kW, kH));
  return c;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Form {
  const char* name;
  GLenum internal, format, type;
  unsigned bytes;
};
const Form kForms[] = {
    {"RGBA8", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"SRGB8_ALPHA8", GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"RGB10_A2", GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4},
    {"RGB9_E5", GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, 4},
    {"RGBA16F", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8},
};

struct Mapped {
  Buffer buffer;
  std::byte* data = nullptr;
};
Mapped mapped(std::size_t bytes) {
  constexpr GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  Mapped m{make_buffer(bytes, flags, "bench:staging")};
  m.data = static_cast<std::byte*>(
      glMapNamedBufferRange(m.buffer.id(), 0, static_cast<GLsizeiptr>(bytes), flags));
  // Half floats of 0.5, bytes of 0x38 for the others: valid values for every form.
  for (std::size_t i = 0; i < bytes; ++i)
    m.data[i] = i % 2 == 0 ? std::byte{0x00} : std::byte{0x38};
  return m;
}

void upload(const Texture& t, const Form& f, const void* pixels, unsigned pbo) {
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTextureSubImage2D(t.id(), 0, 0, 0, kW, kH, f.format, f.type, pixels);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// A full-frame draw of `t`, or 16 quarter-size cells of it (bilinear), as the multiview samples an
// input.
std::vector<ComposeDraw> draws_of(const Texture& t, bool cells) {
  std::vector<ComposeDraw> draws;
  for (int i = 0; i < (cells ? 16 : 1); ++i) {
    ComposeDraw d;
    d.source = draw_source::Texture{BindGroup::of(t, true)};
    if (cells) {
      const float x = static_cast<float>(i % 4) * 0.25f, y = static_cast<float>(i / 4) * 0.25f;
      d.dst = {x, y, x + 0.25f, y + 0.25f};
    }
    draws.push_back(d);
  }
  return draws;
}

// Arguments: form, 1 for client memory instead of the mapped buffer. Three textures in turn, so
// that no upload waits for the previous one's.
void BM_Upload(benchmark::State& state) {
  if (!context()) return state.SkipWithError("no EGL device");
  const Form& f = kForms[state.range(0)];
  const bool client = state.range(1) != 0;
  state.SetLabel(std::string(f.name) + (client ? " from client memory" : " from a mapped buffer"));
  const std::size_t bytes = std::size_t{kW} * kH * f.bytes;
  auto pbo = mapped(bytes * 3);
  std::vector<std::byte> memory(pbo.data, pbo.data + bytes * 3);
  std::vector<Texture> textures;
  for (int i = 0; i < 3; ++i) textures.push_back(make_texture_2d(f.internal, kW, kH, "bench"));
  double cpu = 0;
  std::size_t k = 0;
  for (auto _ : state) {
    const double c0 = thread_cpu_ms();
    const std::size_t at = bytes * (k % 3);
    if (client)
      upload(textures[k % 3], f, memory.data() + at, 0);
    else
      upload(textures[k % 3], f, reinterpret_cast<const void*>(at), pbo.buffer.id());
    cpu += thread_cpu_ms() - c0;
    Fence::insert().wait(10s);
    ++k;
  }
  state.counters["calling_thread_ms"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Upload)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(0.5);

// Arguments: form, 0 for a picture of the target's size over all of it (texel to pixel), 1 for
// 16 quarter-size cells.
void BM_Sample(benchmark::State& state) {
  if (!context()) return state.SkipWithError("no EGL device");
  const Form& f = kForms[state.range(0)];
  const bool cells = state.range(1) != 0;
  state.SetLabel(std::string(f.name) + (cells ? " in 16 cells" : " over the frame"));
  auto t = make_texture_2d(f.internal, kW, kH, "bench");
  auto target = RenderTarget::create(TargetFormat::Rgba16Float, kW, kH, "bench:target");
  const auto draws = draws_of(t, cells);
  for (auto _ : state) {
    compositor().begin_frame();
    compositor().submit(target, ClearColor{0, 0, 0, 1}, draws);
    Fence::insert().wait(10s);
  }
}
BENCHMARK(BM_Sample)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(0.5);

// An RGBA16F upload issued right after a pass of 16 cells was flushed: into another texture (the
// rasteriser's threads still run), or into the texture the pass reads (the upload waits for it).
void BM_UploadWhileComposing(benchmark::State& state) {
  if (!context()) return state.SkipWithError("no EGL device");
  const bool same = state.range(0) != 0;
  state.SetLabel(same ? "into the texture the pass reads" : "into another texture");
  const Form& f = kForms[4];
  auto pbo = mapped(std::size_t{kW} * kH * f.bytes);
  auto a = make_texture_2d(f.internal, kW, kH, "bench:a");
  auto b = make_texture_2d(f.internal, kW, kH, "bench:b");
  auto target = RenderTarget::create(TargetFormat::Rgba16Float, kW, kH, "bench:target");
  const auto draws = draws_of(a, true);
  double wall = 0;
  for (auto _ : state) {
    compositor().begin_frame();
    compositor().submit(target, ClearColor{0, 0, 0, 1}, draws);
    Fence pass = Fence::insert();
    const auto t0 = std::chrono::steady_clock::now();
    upload(same ? a : b, f, nullptr, pbo.buffer.id());
    wall +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    pass.wait(10s);
  }
  state.counters["upload_wall_ms"] = wall / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UploadWhileComposing)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace
