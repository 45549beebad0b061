#include "gpu/gl/compositor.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "gpu/fonts.hpp"
#include "gpu/gl/gl.hpp"
#include "gpu/gl/shader_sources.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/workers.hpp"

namespace qv::engine::gpu {

namespace {

using namespace std::chrono_literals;

const qv::log::Logger& log_compose() {
  static const qv::log::Logger l = qv::log::target("qv_engine::compose");
  return l;
}

// Uniform slots are written by the CPU while the GPU may still read those of earlier frames:
// one set of slots per frame in flight, reused once the fence of its last frame has passed.
constexpr unsigned kFramesInFlight = 3;

enum ComposeMode : unsigned { kSolid = 0, kPicture = 1, kChroma = 2, kLuma = 3, kExact = 4 };

std::size_t round_up(std::size_t n, std::size_t a) { return a == 0 ? n : (n + a - 1) / a * a; }

bool is_full(const std::array<float, 4>& r) {
  return r[0] == 0.0f && r[1] == 0.0f && r[2] == 1.0f && r[3] == 1.0f;
}

// A picture of the target's own size over the whole target maps texel to pixel.
bool exact_fit(const ComposeDraw& d, unsigned texture, const RenderTarget& target) {
  if (!is_full(d.dst) || !is_full(d.src) || texture == 0) return false;
  GLint w = 0, h = 0;
  glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &w);
  glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_HEIGHT, &h);
  return static_cast<std::uint32_t>(w) == target.width &&
         static_cast<std::uint32_t>(h) == target.height;
}

ComposeMode mode_of(const ComposeDraw& d, const RenderTarget& target) {
  const auto* t = std::get_if<draw_source::Texture>(&d.source);
  if (t == nullptr) return kSolid;
  if (d.key) return d.key->mode == common::KeyMode::Chroma ? kChroma : kLuma;
  return exact_fit(d, t->group.texture, target) ? kExact : kPicture;
}

// A draw whose pixels alone decide the pixels it covers: blending it over anything gives it.
bool opaque_draw(const ComposeDraw& d) {
  if (d.key || !(d.opacity >= 1.0f)) return false;
  if (const auto* s = std::get_if<draw_source::Solid>(&d.source)) return s->color[3] >= 1.0f;
  return std::get<draw_source::Texture>(d.source).group.opaque;
}

// A draw whose pixels alone decide every pixel of the target.
bool covers_opaquely(const ComposeDraw& d) {
  return opaque_draw(d) && d.dst[0] <= 0.0f && d.dst[1] <= 0.0f && d.dst[2] >= 1.0f &&
         d.dst[3] >= 1.0f;
}

struct MappedBuffer {
  Buffer buffer;
  std::byte* data = nullptr;

  static MappedBuffer create(std::size_t size, std::string_view label) {
    constexpr GLbitfield flags =
        GL_MAP_WRITE_BIT | GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    MappedBuffer m;
    m.buffer = make_buffer(size, flags, label);
    m.data = static_cast<std::byte*>(
        glMapNamedBufferRange(m.buffer.id(), 0, static_cast<GLsizeiptr>(size), flags));
    std::memset(m.data, 0, size);
    return m;
  }
};

}  // namespace

struct Compositor::Impl {
  std::array<Program, 5> compose;           // by ComposeMode
  Program solid_run;                        // runs of solid draws, instanced
  std::array<Program, 3> transition;        // mix, dip, wipe
  std::array<Program, 3> transition_exact;  // the same for targets of the scenes' size
  VertexArray vao;
  Sampler sampler;
  Texture dummy;  // "compose:dummy", bound for solid draws
  RenderTarget scene_a;
  RenderTarget scene_b;
  MappedBuffer draws;        // "compose:draws": kFramesInFlight sets of draw_budget slots
  MappedBuffer transitions;  // "transition": kFramesInFlight sets of transition_slots slots
  std::array<Fence, kFramesInFlight> fences;
  unsigned set = 0;
  std::size_t draw_stride = 0;
  std::size_t run_max = 1;  // solid draws per instanced call
  std::size_t transition_stride = 0;
  std::size_t draws_used = 0;
  std::size_t transitions_used = 0;
  std::function<void(unsigned)> sampling_hook;

  void sampled(unsigned texture) const {
    if (sampling_hook && texture != 0) sampling_hook(texture);
  }

  std::size_t draw_base() const { return set * draw_stride * draw_budget; }
  std::size_t transition_base() const { return set * transition_stride * transition_slots; }
};

Compositor::Compositor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Compositor::Compositor(Compositor&&) noexcept = default;
Compositor& Compositor::operator=(Compositor&&) noexcept = default;
Compositor::~Compositor() = default;

std::expected<Compositor, std::string> Compositor::create(std::uint32_t width,
                                                          std::uint32_t height) {
  auto impl = std::make_unique<Impl>();
  for (unsigned m = 0; m < impl->compose.size(); ++m) {
    auto p = build_program("shaders/compose.glsl", Stages::VertexFragment,
                           fmt::format("#define QV_COMPOSE_MODE {}\n", m));
    if (!p) return std::unexpected(p.error());
    impl->compose[m] = std::move(*p);
  }
  for (unsigned k = 0; k < impl->transition.size(); ++k) {
    auto p = build_program("shaders/transition.glsl", Stages::VertexFragment,
                           fmt::format("#define QV_TRANSITION_KIND {}u\n", k));
    if (!p) return std::unexpected(p.error());
    impl->transition[k] = std::move(*p);
    p = build_program("shaders/transition.glsl", Stages::VertexFragment,
                      fmt::format("#define QV_TRANSITION_KIND {}u\n#define QV_EXACT 1\n", k));
    if (!p) return std::unexpected(p.error());
    impl->transition_exact[k] = std::move(*p);
  }
  GLint align = 256;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
  impl->draw_stride = round_up(sizeof(DrawUniform), static_cast<std::size_t>(std::max(align, 1)));
  impl->transition_stride =
      round_up(sizeof(TransitionParams), static_cast<std::size_t>(std::max(align, 1)));
  GLint block = 16384;
  glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &block);
  impl->run_max =
      std::clamp<std::size_t>(static_cast<std::size_t>(block) / impl->draw_stride, 1, draw_budget);
  if (impl->run_max > 1) {
    auto p =
        build_program("shaders/compose.glsl", Stages::VertexFragment,
                      fmt::format("#define QV_SOLID_RUN {}\n#define QV_SLOT_PAD {}\n",
                                  impl->run_max, (impl->draw_stride - sizeof(DrawUniform)) / 16));
    if (!p) return std::unexpected(p.error());
    impl->solid_run = std::move(*p);
  }

  GLuint vao = 0;
  glCreateVertexArrays(1, &vao);
  impl->vao = VertexArray(vao);
  impl->sampler = make_sampler(GL_LINEAR, "compose");

  impl->dummy = make_texture_2d(GL_RGBA16F, 1, 1, "compose:dummy");
  impl->scene_a = RenderTarget::create(TargetFormat::Rgba16Float, width, height, "scene:a");
  impl->scene_b = RenderTarget::create(TargetFormat::Rgba16Float, width, height, "scene:b");
  // A run binds a whole block from its first slot on: room for one past the last set.
  impl->draws = MappedBuffer::create(
      impl->draw_stride * (draw_budget * kFramesInFlight + impl->run_max), "compose:draws");
  impl->transitions = MappedBuffer::create(
      impl->transition_stride * transition_slots * kFramesInFlight, "transition");
  if (impl->draws.data == nullptr || impl->transitions.data == nullptr)
    return std::unexpected(std::string("failed to map the compositor's uniform buffers"));
  return Compositor(std::move(impl));
}

void Compositor::begin_frame() {
  Impl& s = *impl_;
  s.fences[s.set] = Fence::insert();
  s.set = (s.set + 1) % kFramesInFlight;
  // Frames are far apart; this only waits when the GPU is several frames behind.
  if (s.fences[s.set] && !s.fences[s.set].wait(2s))
    log_compose()->warn("compositor waited over 2 s for the GPU");
  s.fences[s.set].reset();
  s.draws_used = 0;
  s.transitions_used = 0;
}

void Compositor::set_sampling_hook(std::function<void(unsigned)> hook) {
  impl_->sampling_hook = std::move(hook);
}

void Compositor::submit(const RenderTarget& target, const std::optional<ClearColor>& clear,
                        std::span<const ComposeDraw> draws) {
  Impl& s = *impl_;
  for (const auto& d : draws)
    if (const auto* t = std::get_if<draw_source::Texture>(&d.source)) s.sampled(t->group.texture);
  std::size_t used = s.draws_used;
  std::size_t remaining = used >= draw_budget ? 0 : draw_budget - used;
  std::size_t n = draws.size();
  if (n > remaining) {
    log_compose()->warn("compositor draw budget exceeded dropped={}", n - remaining);
    n = remaining;
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::byte* slot = s.draws.data + s.draw_base() + (used + k) * s.draw_stride;
    std::memset(slot, 0, s.draw_stride);
    DrawUniform u = draw_uniform(draws[k]);
    std::memcpy(slot, &u, sizeof u);
  }
  s.draws_used = used + n;

  target.bind();
  // An sRGB target blends in linear light like the others and stores the encoded result.
  glEnable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Under an opaque full-frame first draw neither the clear nor blending can show.
  bool opaque_first = n > 0 && covers_opaquely(draws[0]);
  if (clear && !opaque_first) {
    const std::array<float, 4> c{static_cast<float>((*clear)[0]), static_cast<float>((*clear)[1]),
                                 static_cast<float>((*clear)[2]), static_cast<float>((*clear)[3])};
    // On the bound target, so a software rasteriser can bin the clear with the pass.
    glClearBufferfv(GL_COLOR, 0, c.data());
  }
  if (n == 0) return;
  glBindVertexArray(s.vao.id());
  glBindSampler(0, s.sampler.id());
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquation(GL_FUNC_ADD);
  unsigned current = ~0u;
  // An opaque draw is not blended: the same pixels, without reading the target (on a software
  // rasteriser a good part of a pass's cost, more so into an sRGB target).
  bool blending = true;
  glEnable(GL_BLEND);
  const auto blend = [&](bool on) {
    if (on == blending) return;
    on ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    blending = on;
  };
  for (std::size_t k = 0; k < n; ++k) {
    const ComposeDraw& d = draws[k];
    // Consecutive solid quads (outlines, borders, meters, boxes) go in one instanced call;
    // instances are drawn in order, so later ones still lie over earlier ones.
    std::size_t run = 0;
    if (s.solid_run && !(k == 0 && opaque_first))
      while (k + run < n && run < s.run_max &&
             std::holds_alternative<draw_source::Solid>(draws[k + run].source))
        ++run;
    blend(run >= 2 || !opaque_draw(d));
    if (run >= 2) {
      glUseProgram(s.solid_run.id());
      current = ~0u;
      glBindBufferRange(GL_UNIFORM_BUFFER, 0, s.draws.buffer.id(),
                        static_cast<GLintptr>(s.draw_base() + (used + k) * s.draw_stride),
                        static_cast<GLsizeiptr>(s.run_max * s.draw_stride));
      glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(run));
      k += run - 1;
      continue;
    }
    unsigned mode = mode_of(d, target);
    if (mode != current) {
      glUseProgram(s.compose[mode].id());
      current = mode;
    }
    glBindBufferRange(GL_UNIFORM_BUFFER, 0, s.draws.buffer.id(),
                      static_cast<GLintptr>(s.draw_base() + (used + k) * s.draw_stride),
                      sizeof(DrawUniform));
    const auto* t = std::get_if<draw_source::Texture>(&d.source);
    glBindTextureUnit(0, t != nullptr ? t->group.texture : s.dummy.id());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  // Other passes bind their own samplers, or none.
  glDisable(GL_BLEND);
  glBindSampler(0, 0);
}

void Compositor::transition(const RenderTarget& target, const common::TransitionKind& kind,
                            float position, float aspect) {
  transition(target, kind, position, aspect, 0, 0);
}

void Compositor::transition(const RenderTarget& target, const common::TransitionKind& kind,
                            float position, float aspect, unsigned a, unsigned b) {
  Impl& s = *impl_;
  s.sampled(a);
  s.sampled(b);
  TransitionParams p = transition_params(kind, position, aspect);
  if (s.transitions_used >= transition_slots) {
    log_compose()->warn("more than {} transitions in one frame; skipping one", transition_slots);
    return;
  }
  std::size_t slot = s.transitions_used++;
  std::size_t offset = s.transition_base() + slot * s.transition_stride;
  std::memset(s.transitions.data + offset, 0, s.transition_stride);
  std::memcpy(s.transitions.data + offset, &p, sizeof p);

  // One triangle writes every pixel without blending, so the clear to black cannot show.
  target.bind();
  glEnable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  bool exact = target.width == s.scene_a.width && target.height == s.scene_a.height;
  glUseProgram(
      (exact ? s.transition_exact : s.transition)[std::min<std::uint32_t>(p.kind, 2)].id());
  glBindVertexArray(s.vao.id());
  glBindBufferRange(GL_UNIFORM_BUFFER, 0, s.transitions.buffer.id(), static_cast<GLintptr>(offset),
                    sizeof(TransitionParams));
  glBindTextureUnit(1, a != 0 ? a : s.scene_a.texture.id());
  glBindTextureUnit(2, b != 0 ? b : s.scene_b.texture.id());
  glBindSampler(1, s.sampler.id());
  glBindSampler(2, s.sampler.id());
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindSampler(1, 0);
  glBindSampler(2, 0);
}

const RenderTarget& Compositor::scene_a() const { return impl_->scene_a; }
const RenderTarget& Compositor::scene_b() const { return impl_->scene_b; }
unsigned Compositor::sampler() const { return impl_->sampler.id(); }
std::size_t Compositor::draws_used() const { return impl_->draws_used; }
std::size_t Compositor::transitions_used() const { return impl_->transitions_used; }
std::size_t Compositor::draw_stride() const { return impl_->draw_stride; }
std::size_t Compositor::transition_stride() const { return impl_->transition_stride; }

std::span<const std::byte> Compositor::staging() const {
  return {impl_->draws.data + impl_->draw_base(), impl_->draws_used * impl_->draw_stride};
}

LabelRenderer Compositor::start_fonts(const platform::Workers& workers) {
  auto fonts = std::make_shared<SharedFonts>();
  // Not started, no fonts: labels stay missing for the renderer's life.
  (void)workers.run("qv-fonts", [fonts] { fonts->fill(FontDatabase::load_system()); });
  return LabelRenderer(std::move(fonts));
}

std::optional<LabelEntry> Compositor::source_bind_group(LabelRenderer& labels,
                                                        std::string_view text, std::uint32_t size,
                                                        Rgb8 colour) const {
  LabelKey key{std::string(text), size, colour};
  if (auto it = labels.cache_.find(key); it != labels.cache_.end()) return it->second;
  if (!labels.fonts_ || !labels.fonts_->filled()) return std::nullopt;
  if (labels.ticking_ && labels.spent_ >= LabelRenderer::tick_budget) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  std::lock_guard lock(labels.fonts_->mutex);
  if (!labels.fonts_->loaded) return std::nullopt;
  RasterisedLabel r =
      rasterise_label(labels.fonts_->loaded->database, labels.fonts_->loaded->glyphs, text,
                      static_cast<float>(size), colour);
  auto texture = std::make_shared<Texture>(make_texture_2d(GL_RGBA8, r.width, r.height, "label"));
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTextureSubImage2D(texture->id(), 0, 0, 0, static_cast<GLsizei>(r.width),
                      static_cast<GLsizei>(r.height), GL_RGBA, GL_UNSIGNED_BYTE, r.pixels.data());
  // Each label's texels are held twice: the texture and the copy for passes the CPU draws.
  const std::size_t bytes = std::size_t{r.width} * r.height * 4 * 2;
  if (labels.cache_.size() > LabelRenderer::cache_limit ||
      labels.cache_bytes_ + bytes > LabelRenderer::cache_bytes_limit) {
    labels.cache_.clear();
    labels.cache_bytes_ = 0;
  }
  labels.cache_bytes_ += bytes;
  ++labels.rasterised_;
  labels.spent_ += std::chrono::steady_clock::now() - started;
  LabelEntry entry{BindGroup::shared(std::move(texture)), r.width, r.height};
  // Its bytes stay with it for passes the CPU draws.
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(r.pixels));
  entry.group.texels = std::make_shared<const CpuTexels>(
      CpuTexels{reinterpret_cast<const std::byte*>(pixels->data()), r.width, r.height,
                std::size_t{r.width} * 4, CpuTexels::Layout::Unorm8, pixels});
  return labels.cache_.emplace(std::move(key), std::move(entry)).first->second;
}

}  // namespace qv::engine::gpu
