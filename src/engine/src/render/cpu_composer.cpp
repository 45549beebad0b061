// The CPU backend: buses, composites, sub-mixes, layered and keyed inputs, multiviews and the
// Bars drawn as row loops over memory on the helper threads, their textures filled only when a
// pass samples them (on a software rasteriser the passes cost several times the CPU's work), and
// the captures packed from memory in the background. A scene whose pictures have no rows in
// memory is drawn by the GL backend it holds.
#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpu/cpu/cpu_compose.hpp"
#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/cpu_pack.hpp"
#include "gpu/cpu/staging.hpp"
#include "render/composer.hpp"
#include "render/gl_composer.hpp"

namespace qv::engine::render {

namespace {

namespace os = common::output_source;

using compose::RawBytes;

// Memory rows of width x height into `texture`, at once.
void upload_rows(unsigned texture, std::uint32_t width, std::uint32_t height,
                 const std::uint8_t* pixels) {
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTextureSubImage2D(texture, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                      GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// `pixels` as sRGB8 texels, made again only when the memory moved.
template <class Bytes>
const std::shared_ptr<gpu::CpuTexels>& srgb8_texels(std::shared_ptr<gpu::CpuTexels>& texels,
                                                    const Bytes& pixels, std::uint32_t width,
                                                    std::uint32_t height) {
  if (!texels || texels->data != reinterpret_cast<const std::byte*>(pixels.data()))
    texels = std::make_shared<gpu::CpuTexels>(
        gpu::CpuTexels{reinterpret_cast<const std::byte*>(pixels.data()), width, height,
                       std::size_t{width} * 4, gpu::CpuTexels::Layout::Srgb8, nullptr});
  return texels;
}

// A draw's place, opacity and key as words, and a solid draw's colour: true for a solid draw,
// whose words are then whole.
bool put_draw_words(const compose::ComposeDraw& draw, std::vector<std::uint64_t>& words) {
  const auto put = [&](float v) { words.push_back(std::bit_cast<std::uint32_t>(v)); };
  for (float v : draw.dst) put(v);
  for (float v : draw.src) put(v);
  put(draw.opacity);
  words.push_back(draw.key ? 1 + static_cast<std::uint64_t>(draw.key->mode) : 0);
  if (draw.key) {
    for (float v : draw.key->color) put(v);
    put(draw.key->similarity);
    put(draw.key->smoothness);
    put(draw.key->spill);
  }
  const auto* solid = std::get_if<gpu::draw_source::Solid>(&draw.source);
  if (solid == nullptr) return false;
  words.push_back(0);
  for (float v : solid->color) put(v);
  return true;
}

// The words that tell one bus's draw lists from another's: the same words draw the same pixels.
// False where a picture in them has no version to tell (a frame drawn from its planes, a picture
// made this tick) or a transition runs: such a bus is drawn every tick.
bool scene_words(const compose::BusDraws& d, std::uint32_t width, std::uint32_t height,
                 std::vector<std::uint64_t>& words) {
  words.clear();
  if (d.transition) return false;
  words.push_back(std::uint64_t{width} << 32 | height);
  for (double c : d.clear) words.push_back(std::bit_cast<std::uint64_t>(c));
  for (const auto* list : {&d.base, &d.over}) {
    words.push_back(list->size());
    for (const auto& draw : *list) {
      if (put_draw_words(draw, words)) continue;
      const auto& group = std::get<gpu::draw_source::Texture>(draw.source).group;
      const auto& t = group.texels;
      if (!t || t->data == nullptr || t->version == 0) return false;
      words.push_back(reinterpret_cast<std::uintptr_t>(t->data));
      words.push_back(t->version);
      words.push_back(std::uint64_t{t->width} << 32 | t->height);
      words.push_back(t->stride);
      words.push_back(static_cast<std::uint64_t>(t->layout) << 1 | (group.opaque ? 1 : 0));
    }
  }
  return true;
}

// What a multiview's picture in one memory was drawn of, draw by draw: the words that tell a draw
// from another, the pixels it covers, and whether its picture tells its pixels at all (one with
// no version is drawn every time). A label is told by its texels, held here so that their memory
// is no other label's while they are compared.
struct MvDrawn {
  std::vector<std::uint64_t> words;
  std::vector<std::size_t> ends;  // each draw's end in `words`
  std::vector<std::array<std::int64_t, 4>> rects;
  std::vector<bool> told;
  std::array<std::size_t, 5> runs{};
  std::vector<std::shared_ptr<const gpu::CpuTexels>> held;
  const std::uint8_t* into = nullptr;
  std::uint64_t version = 0;  // the picture's in that memory
  // The picture it was drawn over last and the pixels drawn again then; whole when `before` is
  // 0.
  std::uint64_t before = 0;
  std::vector<std::array<std::int64_t, 4>> damage;

  void describe(std::span<const compose::ComposeDraw> draws, const std::array<std::size_t, 5>& r,
                std::uint32_t width, std::uint32_t height) {
    words.clear();
    ends.clear();
    rects.clear();
    told.clear();
    held.clear();
    runs = r;
    for (const auto& draw : draws) {
      bool known = true;
      if (!put_draw_words(draw, words)) {
        const auto& group = std::get<gpu::draw_source::Texture>(draw.source).group;
        const auto& t = group.texels;
        if (!t || t->data == nullptr) {
          known = false;
        } else if (t->layout == gpu::CpuTexels::Layout::Unorm8) {
          words.push_back(reinterpret_cast<std::uintptr_t>(t.get()));
          held.push_back(t);
        } else if (t->version == 0) {
          known = false;
        } else {
          // A version names the pixels of its layout wherever they lie (a still staged again
          // is copied into another memory).
          words.push_back(static_cast<std::uint64_t>(t->layout) << 1 | (group.opaque ? 1 : 0));
          words.push_back(t->version);
        }
        if (t) words.push_back(std::uint64_t{t->width} << 32 | t->height);
      }
      ends.push_back(words.size());
      rects.push_back(gpu::covered_pixels(draw, width, height));
      told.push_back(known);
    }
  }

  // The pixels where `now`'s draws may differ from these: the places of draws that differ,
  // compared run by run in order, and of those that only one has.
  void changes_to(const MvDrawn& now, std::vector<std::array<std::int64_t, 4>>& out) const {
    out.clear();
    std::size_t a = 0, b = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      for (std::size_t j = 0; j < std::max(runs[r], now.runs[r]); ++j) {
        const bool here = j < runs[r], there = j < now.runs[r];
        if (here && there && told[a + j] && now.told[b + j]) {
          const std::size_t a0 = a + j == 0 ? 0 : ends[a + j - 1];
          const std::size_t b0 = b + j == 0 ? 0 : now.ends[b + j - 1];
          if (std::equal(words.begin() + static_cast<std::ptrdiff_t>(a0),
                         words.begin() + static_cast<std::ptrdiff_t>(ends[a + j]),
                         now.words.begin() + static_cast<std::ptrdiff_t>(b0),
                         now.words.begin() + static_cast<std::ptrdiff_t>(now.ends[b + j])))
            continue;
        }
        if (here) out.push_back(rects[a + j]);
        if (there) out.push_back(now.rects[b + j]);
      }
      a += runs[r];
      b += now.runs[r];
    }
  }
};

// Pixel rectangles [x0, x1) x [y0, y1) snapped out to tiles and cut into strips of tile rows, as
// the helpers draw them; their pixels counted.
constexpr std::uint32_t kTileWidth = 32, kTileRows = 16;
std::size_t damaged_strips(std::span<const std::array<std::int64_t, 4>> rects, std::uint32_t width,
                           std::uint32_t height, std::vector<bool>& tiles,
                           std::vector<std::array<std::uint32_t, 4>>& strips) {
  const std::uint32_t across = (width + kTileWidth - 1) / kTileWidth;
  const std::uint32_t down = (height + kTileRows - 1) / kTileRows;
  tiles.assign(std::size_t{across} * down, false);
  for (const auto& r : rects) {
    const auto x0 = std::clamp<std::int64_t>(r[0], 0, width);
    const auto x1 = std::clamp<std::int64_t>(r[1], 0, width);
    const auto y0 = std::clamp<std::int64_t>(r[2], 0, height);
    const auto y1 = std::clamp<std::int64_t>(r[3], 0, height);
    if (x0 >= x1 || y0 >= y1) continue;
    for (auto ty = y0 / kTileRows; ty < (y1 + kTileRows - 1) / kTileRows; ++ty)
      for (auto tx = x0 / kTileWidth; tx < (x1 + kTileWidth - 1) / kTileWidth; ++tx)
        tiles[static_cast<std::size_t>(ty) * across + static_cast<std::size_t>(tx)] = true;
  }
  strips.clear();
  std::size_t pixels = 0;
  for (std::uint32_t ty = 0; ty < down; ++ty) {
    const std::uint32_t y0 = ty * kTileRows, y1 = std::min(height, y0 + kTileRows);
    for (std::uint32_t tx = 0; tx < across;) {
      if (!tiles[std::size_t{ty} * across + tx]) {
        ++tx;
        continue;
      }
      const std::uint32_t from = tx;
      while (tx < across && tiles[std::size_t{ty} * across + tx]) ++tx;
      const std::uint32_t x0 = from * kTileWidth, x1 = std::min(width, tx * kTileWidth);
      strips.push_back({x0, x1, y0, y1});
      pixels += std::size_t{x1 - x0} * (y1 - y0);
    }
  }
  return pixels;
}

// The lists keep their memory for the next tick, but not the pictures they hold.
void empty_lists(compose::BusDraws& d) {
  d.base.clear();
  d.over.clear();
  if (d.transition) {
    d.transition->a_draws.clear();
    d.transition->b_draws.clear();
  }
}

class CpuComposer final : public Composer {
 public:
  CpuComposer(const LoopView& view, gpu::GlWorkers& workers, ComposerParts parts)
      : view_(view),
        workers_(workers),
        gl_(view, std::move(parts), gpu::TargetFormat::Srgb8),
        width_(view.width),
        height_(view.height) {
    gl_.set_sampling_hook([this](unsigned texture) { fill(texture); });
    cpu_packs_.reserve(16);
    for (auto& p : pack_posts_) p.packs.reserve(16);
  }

  // Render thread, at the start of a tick: the packs of ticks before the last one have finished,
  // so that nothing they read is drawn or uploaded into again. Those of the last one only read
  // what this tick leaves alone (the other of two targets, or another slot of three).
  void begin_tick() override {
    gl_.labels().begin_tick();
    lazy_keyed_.clear();  // the last tick's, whose inputs may go now
    cpu_packs_.clear();
    for (const auto& p : pack_posts_)
      if (p.number != 0 && p.tick + 1 < view_.rendered) workers_.wait_post(p.number);
    // The multiviews drawn into this tick's memory two ticks ago are drawn; those of the last
    // tick, once drawn, let go of the pictures they drew (their producers stage into them).
    wait_multiviews(parity());
    mv_post_ = 0;
    let_go_of_drawn_multiviews(1 - parity());
    // The loop waits for the packs of a capture before it lets the capture go.
    std::erase_if(scaled_, [&](const auto& e) {
      return std::none_of(view_.captures->begin(), view_.captures->end(),
                          [&](const CaptureRecord& c) { return c.id == e.first; });
    });
  }

  // A pack that still reads ring slot `slot` (the last tick's when the loop skipped two frames)
  // has finished before the buses are drawn into it.
  void begin_drawing(unsigned slot) override {
    for (const auto& p : pack_posts_)
      if (p.number != 0 && gpu::BusTexture::slot_for(p.frame) == slot) workers_.wait_post(p.number);
    gl_.begin_drawing(slot);
    lazy_keyed_.clear();
    bars_pending_ = 0;
    bars_texture_ = 0;
    for (auto& b : cpu_buses_) b.texture = 0;
  }

  compose::Picture draw_bars() override;

  // Read outside the loop, the picture is keyed now; else when a pass first samples it (fill):
  // a bus the CPU draws keys the input's picture itself.
  void key(const gpu::RenderTarget& target, const compose::Picture& source,
           const common::ChromaKey& key, bool now) override {
    if (now)
      gl_.key(target, source, key, now);
    else
      lazy_keyed_.push_back({&target, source, key, false});
  }

  bool draw_layers(const gpu::RenderTarget& target, const std::vector<compose::ComposeDraw>& draws,
                   Kept kept, compose::Picture& picture) override {
    if (draw_kept(compose::layer_draws(draws), kept, picture)) return true;
    return gl_.draw_layers(target, draws, kept, picture);
  }

  bool draw_sub_mix(const gpu::RenderTarget& target, const compose::SubMixInputs& in, Kept kept,
                    compose::Picture& picture) override {
    if (draw_kept(compose::sub_mix_draws(in, picture.width, picture.height), kept, picture))
      return true;
    return gl_.draw_sub_mix(target, in, kept, picture);
  }

  void draw_bus(Bus bus, const TickPlan::Bus& plan, const gpu::RenderTarget& target,
                const compose::ProgramInputs& in, bool readers_take_it) override;
  void finish_buses() override;
  std::size_t draw_multiviews(std::span<const gpu::BusTexture> buses,
                              std::span<const common::Multiview> multiviews,
                              const compose::MultiviewInputs& in) override;
  void pack(CaptureRecord& c, unsigned texture, TickPlan::Pack plan,
            const common::OutputSource& cell, common::MediaTime due) override;

  void end_packs() override {
    if (!cpu_packs_.empty()) post_packs();
    // A last tick's multiview drawn late, drawn by now.
    let_go_of_drawn_multiviews(1 - parity());
  }
  void drop_packs(std::uint64_t capture) override {
    std::erase_if(cpu_packs_, [capture](const CpuPack& p) { return p.capture == capture; });
    // A scale left to a dropped pack was not made.
    if (auto it = scaled_.find(capture); it != scaled_.end()) it->second.of[parity()] = {};
  }
  void wait_packs() override {
    wait_multiviews(0);
    wait_multiviews(1);
    for (const auto& p : pack_posts_)
      if (p.number != 0) workers_.wait_post(p.number);
    end_finished_packs();
  }
  // The readbacks of finished packs are written: delivered from now on.
  void end_finished_packs() override {
    const auto done = workers_.posts_done();
    for (auto& p : pack_posts_) {
      if (p.number == 0 || p.number > done) continue;
      for (auto& c : *view_.captures) c.readback.end_cpu_packs(p.frame);
      p.number = 0;
      p.packs.clear();
      p.drawn.reset();
    }
  }
  void forget(std::uint64_t id) override {
    if (kept_.erase(id) > 0) wait_packs();
  }
  void fill(unsigned texture) override;
  unsigned black() const override { return gl_.black(); }
  void rehearse_packs(const gpu::GpuContext& context) override { gl_.rehearse_packs(context); }
  ComposerCounts counts() const override { return counts_; }
  bool in_memory() const override { return true; }
  gpu::TargetFormat kept_format() const override { return gpu::TargetFormat::Srgb8; }

 private:
  // A keyed input's picture of this tick not yet keyed into its texture.
  struct LazyKeyed {
    const gpu::RenderTarget* target = nullptr;
    compose::Picture source;
    common::ChromaKey key;
    bool drawn = false;
    std::shared_ptr<const gpu::CpuTexels> texels;  // keyed by the CPU, once it is
  };
  LazyKeyed* lazy_keyed_of(unsigned texture) {
    for (auto& k : lazy_keyed_)
      if (texture != 0 && k.target->texture.id() == texture) return &k;
    return nullptr;
  }

  // The input whose newest picture's texture is `texture`, if any is.
  InputRuntime* runtime_of(unsigned texture) const {
    for (const auto& rt : *view_.inputs)
      if (const auto* p = rt->picture(); p != nullptr && p->picture().texture.id() == texture)
        return rt.get();
    return nullptr;
  }
  gpu::InputTexture* input_picture_of(unsigned texture) const {
    auto* rt = runtime_of(texture);
    return rt != nullptr ? rt->picture() : nullptr;
  }

  std::shared_ptr<const gpu::CpuTexels> bus_texels(const gpu::BindGroup& group);
  std::shared_ptr<const gpu::CpuTexels> scalable_texels(const gpu::BindGroup& group);
  const common::SourceFrame* from_planes(const InputRuntime& rt) const;
  bool with_bus_texels(std::vector<compose::ComposeDraw>& draws);
  std::shared_ptr<const gpu::CpuTexels> keyed_texels(LazyKeyed& k);
  bool prepare_bus(std::size_t bus, compose::BusDraws& draws);
  std::optional<std::array<std::int64_t, 4>> shared_last_super(std::size_t drawing);
  bool draw_kept(compose::BusDraws draws, Kept kept, compose::Picture& picture);
  void upload_bus(std::size_t bus);
  const std::uint8_t* bus_memory(unsigned texture) const;
  bool captured_multiview(std::size_t i) const;
  bool texture_packs_multiview(std::size_t i) const;
  const common::SourceFrame* frame_to_pack(unsigned texture, const gpu::Readback& readback) const;
  const gpu::InputTexture* staged_of(unsigned texture, const gpu::Readback& readback) const;
  const std::uint8_t* scaled(CaptureRecord& c, const common::OutputSource& cell,
                             const gpu::CpuPass*& later, std::shared_ptr<const void>& keep);
  std::shared_ptr<const gpu::CpuTexels> scale_source(const common::OutputSource& cell,
                                                     bool& opaque);
  void post_packs();
  struct PackPost;
  static void pack_band(const PackPost& post, std::size_t i, std::size_t bands);
  static std::optional<gpu::PackSource> pack_source(unsigned texture,
                                                    const gpu::Readback& readback);
  // The one of a pair of pictures of this tick: the last tick's may still be packed.
  std::size_t parity() const { return view_.rendered % 2; }
  // `pixels` sized for width x height rows of sRGB8, the packs that read it finished first.
  template <class Bytes>
  void size_for(Bytes& pixels, std::uint32_t width, std::uint32_t height) {
    const std::size_t bytes = std::size_t{width} * 4 * height;
    if (pixels.size() == bytes) return;
    wait_packs();
    pixels.resize(bytes);
  }

  const LoopView& view_;
  gpu::GlWorkers& workers_;
  GlComposer gl_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  ComposerCounts counts_;

  std::vector<LazyKeyed> lazy_keyed_;  // this tick's keyed inputs, keyed on the GPU when sampled
  // keyed_texels's memory, by the place of its input in lazy_keyed_.
  std::vector<std::pair<std::vector<std::byte>, std::shared_ptr<gpu::CpuTexels>>> keyed_memory_;
  std::array<std::shared_ptr<gpu::CpuTexels>, 8> staged_texels_;  // bus_texels's, reused
  std::size_t staged_next_ = 0;

  // The buses: two pictures each, one a tick; the texture of this tick's until it is uploaded
  // (0 once it is, or when the GPU drew the bus).
  static constexpr std::size_t kProgramBus = 0, kPreviewBus = 1;
  struct CpuBus {
    std::array<RawBytes, 2> pixels;
    std::array<std::shared_ptr<gpu::CpuTexels>, 2> texels;
    const std::uint8_t* memory = nullptr;
    unsigned texture = 0;
    // This tick's pass, made by draw_bus and drawn by finish_buses, and its transition's sides
    // drawn into scenes of its own.
    compose::CpuBus pass;
    std::array<RawBytes, 2> scenes;
    bool drawing = false;
    bool readers_take_it = false;  // the bus's readers take this picture
    unsigned target = 0;           // the texture of this tick's slot
    // What each picture was drawn of (scene_words) and where, and this tick's lists' words: a
    // still scene is not drawn again.
    std::array<std::vector<std::uint64_t>, 2> drawn_of;
    std::array<const std::uint8_t*, 2> drawn_into{};
    std::vector<std::uint64_t> now_of;
    bool now_told = false;
  };
  std::array<CpuBus, 2> cpu_buses_;
  std::uint64_t buses_drawn_ = 0;               // the buses' pictures' versions
  std::array<compose::BusDraws, 2> bus_draws_;  // programme's and preview's, kept for memory

  // The pictures kept from tick to tick (composites, sub-mixes, inputs with layers), by their
  // owner: each target's picture in memory (sRGB8, as its target).
  struct KeptMemory {
    std::array<std::vector<std::uint8_t>, 3> pixels;
    std::array<std::shared_ptr<gpu::CpuTexels>, 3> texels;
  };
  std::unordered_map<std::uint64_t, KeptMemory> kept_;
  // Where each capture's source is scaled to its size, by capture: one picture a tick of two (the
  // last tick's may still be packed), and the picture (memory, version) it was scaled from.
  struct Scaled {
    std::array<RawBytes, 2> pixels;
    using Of = std::tuple<const std::byte*, std::uint64_t, std::uint32_t, std::uint32_t>;
    std::array<Of, 2> of{};
    // A picture scaled whole by the capture's packs, band by band: the draw and pass they read,
    // kept until the packs are done (which hold the picture).
    std::array<compose::ComposeDraw, 2> draw;
    std::array<gpu::CpuPass, 2> pass;
  };
  std::unordered_map<std::uint64_t, Scaled> scaled_;
  // The sides of a transition drawn into a kept picture, and its pass.
  std::array<RawBytes, 2> scenes_;
  compose::CpuBus kept_pass_;

  // Two pictures per multiview, one a tick; this tick's, or none where the GPU drew it.
  std::vector<std::array<std::vector<std::uint8_t>, 2>> mv_pixels_;
  // Each picture's draws and pass, and the strips drawn again, kept until its helpers' post has
  // drawn it; the post of each parity.
  std::vector<std::array<std::vector<compose::ComposeDraw>, 2>> mv_draws_;
  std::vector<std::array<gpu::CpuPass, 2>> mv_passes_;
  std::vector<std::array<std::vector<std::array<std::uint32_t, 4>>, 2>> mv_strips_drawn_;
  std::array<std::uint64_t, 2> mv_posted_{};
  // This tick's, which whatever reads the multiviews this tick waits for.
  std::uint64_t mv_post_ = 0;
  void wait_multiviews(std::size_t pair) {
    if (mv_posted_[pair] != 0) workers_.wait_post(mv_posted_[pair]);
    mv_posted_[pair] = 0;
  }
  // The pictures the multiviews of memory `pair` were drawn from go, once drawn: their producers
  // stage into them again.
  void let_go_of_drawn_multiviews(std::size_t pair) {
    if (mv_posted_[pair] != 0 && workers_.posts_done() < mv_posted_[pair]) return;
    for (auto& d : mv_draws_) d[pair].clear();
  }
  std::vector<const std::uint8_t*> mv_memory_;
  // Each picture as texels, kept, with the version of what it holds.
  std::vector<std::array<std::shared_ptr<gpu::CpuTexels>, 2>> mv_texels_;
  std::vector<std::uint64_t> mv_watched_until_;
  // What each picture was drawn of: a multiview whose draws did not change since it drew that
  // memory is not drawn again, and one whose cells did is drawn again there only.
  std::vector<std::array<MvDrawn, 2>> mv_drawn_;
  // The texture and picture version each ring slot of a multiview's bus was last filled with.
  std::vector<std::array<std::pair<unsigned, std::uint64_t>, gpu::BusTexture::kSlots>> mv_uploaded_;
  MvDrawn mv_now_;
  std::uint64_t mv_versions_ = 0;
  std::vector<std::array<std::int64_t, 4>> mv_changes_;
  std::vector<bool> mv_tiles_;
  std::vector<std::array<std::uint32_t, 4>> mv_strips_;
  const MvDrawn* mv_drawn_of(const std::byte* data) const {
    for (const auto& pair : mv_drawn_)
      for (const auto& d : pair)
        if (d.into != nullptr && reinterpret_cast<const std::byte*>(d.into) == data) return &d;
    return nullptr;
  }

  // The Bars: pictures one a tick of two, and this tick's texture while it waits to be filled.
  std::array<std::vector<std::uint8_t>, 2> bars_memory_;
  std::array<bool, 2> bars_whole_{};           // the whole picture is in that memory
  std::array<std::uint32_t, 2> bars_frame_{};  // the frame that memory holds
  std::array<std::shared_ptr<gpu::CpuTexels>, 2> bars_texels_;
  unsigned bars_pending_ = 0;
  unsigned bars_texture_ = 0;  // this tick's, drawn in memory; 0 none
  const std::uint8_t* bars_pixels_ = nullptr;

  struct CpuPack {
    std::uint64_t capture = 0;
    unsigned texture = 0;
    const std::uint8_t* memory = nullptr;  // the picture's rows, when it is in memory
    gpu::PackSource kind = gpu::PackSource::Halves;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    gpu::CaptureFormat format = gpu::CaptureFormat::Bgra;
    std::uint8_t* bytes = nullptr;
    std::shared_ptr<const void> keep;  // holds `memory` until the pack is done
    // Drawn into `memory` by each band of the pack before it packs those rows.
    const gpu::CpuPass* scale = nullptr;
    bool multiview = false;  // it reads a multiview's picture in memory
    // The frame of an input's picture packed straight from its planes (gpu::packs_from_frame).
    std::optional<common::SourceFrame> frame;
  };
  std::vector<CpuPack> cpu_packs_;  // this tick's, kept for its capacity
  // Packs handed to the helper threads; free (number 0) once delivered.
  struct PackPost {
    std::vector<CpuPack> packs;
    gpu::Fence drawn;          // after the draws they read
    std::uint64_t number = 0;  // the helpers' post
    std::uint64_t frame = 0;   // of the tick
    std::uint64_t tick = 0;    // the count of ticks rendered before it
  };
  std::array<PackPost, 3> pack_posts_;
  std::uint64_t posts_made_ = 0;
};

// Once the whole picture is in its memory, only where it moves is drawn again: the rest is the
// same in every frame, and drawing it all cost the loop its rate with Bars. Its texture is
// filled only when a pass samples it.
compose::Picture CpuComposer::draw_bars() {
  const auto pair = parity();
  auto picture = picture_of(gl_.bars_target(), true);
  const std::size_t stride = std::size_t{width_} * 4;
  auto& pixels = bars_memory_[pair];
  if (pixels.size() != stride * height_) {
    wait_packs();
    pixels.resize(stride * height_);
    bars_whole_[pair] = false;
  }
  const auto sweep = gl_.pattern().frames_per_sweep();
  const auto frame = static_cast<std::uint32_t>(view_.frame);
  const auto rects = bars_whole_[pair]
                         ? gpu::pattern_changes(width_, height_, bars_frame_[pair], frame, sweep)
                         : std::vector<gpu::PatternRect>{{0, width_, 0, height_}};
  std::uint32_t rows = 0;
  for (const auto& r : rects) rows += r.y1 - r.y0;
  const auto bands = workers_.bands(rows);
  // Band i covers rows [first, end) of the rectangles laid end to end.
  auto job = [&](std::size_t i) {
    std::uint32_t at = 0;
    for (const auto& r : rects) {
      const auto len = r.y1 - r.y0;
      const auto lo = std::max(bands.first(i), at), hi = std::min(bands.end(i), at + len);
      if (lo < hi)
        gpu::pattern_rect_on_cpu(pixels.data(), stride, width_, height_, frame, sweep,
                                 r.y0 + lo - at, r.y0 + hi - at, r.x0, r.x1);
      at += len;
    }
  };
  workers_.run(bands.count, job);
  bars_whole_[pair] = true;
  bars_frame_[pair] = frame;
  picture.group.texels = srgb8_texels(bars_texels_[pair], pixels, width_, height_);
  bars_pending_ = picture.group.texture;
  bars_texture_ = picture.group.texture;
  bars_pixels_ = pixels.data();
  return picture;
}

// Before a pass samples `texture`: a picture still in memory goes into it.
void CpuComposer::fill(unsigned texture) {
  if (texture != 0 && texture == bars_pending_) {
    upload_rows(texture, width_, height_, bars_pixels_);
    bars_pending_ = 0;
  }
  if (auto* p = input_picture_of(texture)) view_.converter->fill(*p);
  for (std::size_t i = 0; i < cpu_buses_.size(); ++i)
    if (texture != 0 && cpu_buses_[i].texture == texture) upload_bus(i);
  if (auto* k = lazy_keyed_of(texture); k != nullptr && !k->drawn) {
    k->drawn = true;
    compose::record_keyed_input(gl_.compositor(), *k->target, k->source, k->key);
  }
}

// The texels in memory of a picture a bus draws, at the size it was converted at (the plan
// reduces only a picture the bus draws small, or one whose frame's planes the bus takes): an
// input's staged rows or its copy of that size, its frame alone, or texels the picture carries;
// none when there are none.
std::shared_ptr<const gpu::CpuTexels> CpuComposer::bus_texels(const gpu::BindGroup& group) {
  const auto* rt = runtime_of(group.texture);
  if (rt == nullptr) return group.texels;
  const auto* p = rt->picture();
  const auto& pic = p->picture();
  if (const auto* planes = p->factor > 1 ? from_planes(*rt) : nullptr) {
    // Reduced for its cells, the whole picture is its frame's (the plan's Planes).
    const auto& f = *planes;
    for (auto& t : staged_texels_)
      if (t && t->data == nullptr && t->frame == &f && std::cmp_equal(t->width, f.width) &&
          std::cmp_equal(t->height, f.height))
        return t;
    auto& t = staged_texels_[staged_next_++ % staged_texels_.size()];
    if (!t || t.use_count() > 1) t = std::make_shared<gpu::CpuTexels>();
    *t = gpu::CpuTexels{nullptr,
                        static_cast<std::uint32_t>(f.width),
                        static_cast<std::uint32_t>(f.height),
                        0,
                        gpu::CpuTexels::Layout::Halves,
                        nullptr,
                        0,
                        &f};
    return t;
  }
  if (p->staged_pixels != nullptr) {
    // A full picture whose frame's planes encode it by the curve: drawn whole, its bytes come
    // from the planes.
    const common::SourceFrame* frame =
        p->factor == 1 && rt->frame && std::cmp_equal(rt->frame->width, pic.width) &&
                std::cmp_equal(rt->frame->height, pic.height) && gpu::packs_from_frame(*rt->frame)
            ? &*rt->frame
            : nullptr;
    // The rows are read within the tick, while the picture holds them: no owner needed.
    for (auto& t : staged_texels_)
      if (t && t->data == p->staged_pixels && t->width == pic.width && t->height == pic.height &&
          t->version == p->staged_version) {
        t->frame = frame;
        return t;
      }
    auto& t = staged_texels_[staged_next_++ % staged_texels_.size()];
    if (!t || t.use_count() > 1) t = std::make_shared<gpu::CpuTexels>();
    *t = gpu::CpuTexels{p->staged_pixels,
                        pic.width,
                        pic.height,
                        gpu::half_rgba_row_bytes(pic.width),
                        gpu::CpuTexels::Layout::Halves,
                        nullptr,
                        p->staged_version,
                        frame};
    return t;
  }
  if (p->copied && p->copy && p->copy->width == pic.width && p->copy->height == pic.height)
    return p->copy;
  return nullptr;
}

// bus_texels, but for a picture the buses read from its frame's planes, the copy its cells draw
// from: planes give no texels to scale.
std::shared_ptr<const gpu::CpuTexels> CpuComposer::scalable_texels(const gpu::BindGroup& group) {
  auto texels = bus_texels(group);
  if (texels && texels->data != nullptr) return texels;
  const auto* rt = runtime_of(group.texture);
  const auto* p = rt != nullptr ? rt->picture() : nullptr;
  if (p != nullptr && p->copied && p->copy && p->copy->data != nullptr) return p->copy;
  return texels;
}

// The frame whose planes the tick's plan has the buses take the input's pictures from; none when
// it has them take none or there is none to take them from. The plan sized the input by its
// newest frame: while that one waits for a target made off the loop, the frame of the picture
// kept may have the camera's own size (its producer scales to the house only while a bus shows
// it), and then the buses read the newest.
const common::SourceFrame* CpuComposer::from_planes(const InputRuntime& rt) const {
  using Use = TickPlan::Input::Use;
  const auto* u = view_.plan->input(rt.shared->id());
  if (u == nullptr || (u->use != Use::Planes && u->use != Use::InPlace)) return nullptr;
  const auto house = [this](const common::SourceFrame& f) {
    return std::cmp_equal(f.width, width_) && std::cmp_equal(f.height, height_);
  };
  const common::SourceFrame* f = rt.frame ? &*rt.frame : nullptr;
  if (f != nullptr && !house(*f) && rt.pending && house(*rt.pending)) f = &*rt.pending;
  return f != nullptr && gpu::packs_from_frame(*f) ? f : nullptr;
}

// The draws' pictures as their full-size texels; false when one has none.
bool CpuComposer::with_bus_texels(std::vector<compose::ComposeDraw>& draws) {
  for (auto& d : draws) {
    auto* t = std::get_if<gpu::draw_source::Texture>(&d.source);
    if (t == nullptr) continue;
    if (auto* k = lazy_keyed_of(t->group.texture)) {
      if (d.key) {
        // Keyed twice: the draw samples the picture the CPU keyed as the input's pass keys it.
        t->group.texels = keyed_texels(*k);
        if (!t->group.texels) return false;
        continue;
      }
      // The input's own picture keyed in the draw.
      t->group = k->source.group;
      d.key = gpu::DrawKey::from(k->key);
    }
    t->group.texels = bus_texels(t->group);
    if (!t->group.texels) return false;
    // A frame's planes give only the whole picture as it is.
    constexpr std::array<float, 4> whole{0.0f, 0.0f, 1.0f, 1.0f};
    const auto& texels = *t->group.texels;
    if (texels.data == nullptr &&
        (texels.width != width_ || texels.height != height_ || d.key || !t->group.opaque ||
         !(d.opacity >= 1.0f) || d.dst != whole || d.src != whole))
      return false;
  }
  return true;
}

// The keyed input's picture of this tick keyed by the CPU (once a tick, over the helper threads,
// into memory kept from tick to tick); none when its picture has no rows in memory.
std::shared_ptr<const gpu::CpuTexels> CpuComposer::keyed_texels(LazyKeyed& k) {
  if (k.texels) return k.texels;
  const auto source = bus_texels(k.source.group);
  if (!source) return nullptr;
  const auto index = static_cast<std::size_t>(&k - lazy_keyed_.data());
  if (keyed_memory_.size() <= index) keyed_memory_.resize(index + 1);
  auto& [memory, texels] = keyed_memory_[index];
  const std::size_t stride = gpu::half_rgba_row_bytes(source->width);
  if (memory.size() < stride * source->height) memory.resize(stride * source->height);
  const gpu::DrawKey key = gpu::DrawKey::from(k.key);
  const auto bands = workers_.bands(source->height);
  auto job = [&](std::size_t b) {
    const auto y0 = bands.first(b), y1 = bands.end(b);
    gpu::key_rows_on_cpu(*source, key, memory.data() + std::size_t{y0} * stride, stride, y0, y1);
  };
  workers_.run(bands.count, job);
  if (!texels || texels.use_count() > 1) texels = std::make_shared<gpu::CpuTexels>();
  *texels = gpu::CpuTexels{
      memory.data(), source->width, source->height, stride, gpu::CpuTexels::Layout::Halves,
      nullptr};
  k.texels = texels;
  return k.texels;
}

// The pass of bus `bus` from its draws, to be drawn with the other bus's in one batch
// (finish_buses); false, the draws emptied, when a picture has no texels in memory.
bool CpuComposer::prepare_bus(std::size_t bus, compose::BusDraws& draws) {
  auto& tr = draws.transition;
  const float aspect = static_cast<float>(width_) / static_cast<float>(std::max(height_, 1u));
  if ((!tr || (with_bus_texels(tr->a_draws) && with_bus_texels(tr->b_draws))) &&
      with_bus_texels(draws.base) && with_bus_texels(draws.over) &&
      compose::cpu_bus(draws, aspect, width_, height_, cpu_buses_[bus].scenes,
                       cpu_buses_[bus].pass))
    return true;
  empty_lists(draws);
  return false;
}

// Drawn in memory as the plan has it (finish_buses), its texture filled only when something
// samples it; else by the GPU, also where a picture would have no texels in memory yet.
void CpuComposer::draw_bus(Bus bus, const TickPlan::Bus& plan, const gpu::RenderTarget& target,
                           const compose::ProgramInputs& in, bool readers_take_it) {
  const auto b = static_cast<std::size_t>(bus);
  auto& draws = bus_draws_[b];
  if (bus == Bus::Program)
    compose::program_draws(in, draws);
  else
    compose::preview_draws(in, draws);
  // A bus planned in place whose picture is not there yet (its input's first frame still on its
  // way) draws what it has in memory too: on the GPU it would take every multiview with it.
  const bool cpu = plan.draw == TickPlan::Draw::Cpu || plan.draw == TickPlan::Draw::None;
  if (cpu && prepare_bus(b, draws)) {
    auto& cb = cpu_buses_[b];
    cb.drawing = true;
    cb.readers_take_it = readers_take_it;
    cb.target = target.texture.id();
    cb.now_told = scene_words(draws, width_, height_, cb.now_of);
    view_.buses->drawn[b] = false;
    return;
  }
  gl_.draw_bus(bus, plan, target, in, readers_take_it);
}

// The buses draw_bus prepared, drawn into memory in one batch of bands over the helpers (one
// join for both); the texture of a bus is filled only for its watcher.
void CpuComposer::finish_buses() {
  std::array<std::size_t, 2> finishing{}, drawing{};
  std::size_t finished = 0, count = 0;
  const auto pair = parity();
  const std::size_t stride = std::size_t{width_} * 4;
  for (std::size_t bus : {kProgramBus, kPreviewBus}) {
    auto& cb = cpu_buses_[bus];
    if (!cb.drawing) continue;
    size_for(cb.pixels[pair], width_, height_);
    finishing[finished++] = bus;
    // Its picture of two ticks ago is this one's.
    const bool still = cb.now_told && cb.drawn_into[pair] == cb.pixels[pair].data() &&
                       cb.drawn_of[pair] == cb.now_of;
    if (!still) drawing[count++] = bus;
  }
  if (finished == 0) return;
  const auto shared = shared_last_super(count);
  const auto bands = workers_.bands(height_);
  auto job = [&](std::size_t i) {
    auto& cb = cpu_buses_[drawing[i / bands.count]];
    const auto b = i % bands.count;
    compose::cpu_bus_rows(cb.pass, cb.pixels[pair].data(), stride, width_, height_, bands.first(b),
                          bands.end(b));
  };
  if (count > 0) workers_.run(count * bands.count, job);
  if (shared) {
    const auto [x0, x1, y0, y1] = *shared;
    const auto* from = cpu_buses_[kProgramBus].pixels[pair].data();
    auto* to = cpu_buses_[kPreviewBus].pixels[pair].data();
    for (auto y = y0; y < y1; ++y)
      std::memcpy(to + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4,
                  from + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4,
                  static_cast<std::size_t>(x1 - x0) * 4);
  }
  for (std::size_t k = 0; k < count; ++k) {
    auto& cb = cpu_buses_[drawing[k]];
    auto& texels = srgb8_texels(cb.texels[pair], cb.pixels[pair], width_, height_);
    // Its readers tell a picture drawn again from the one kept.
    texels->version = ++buses_drawn_;
    cb.drawn_into[pair] = cb.now_told ? cb.pixels[pair].data() : nullptr;
    std::swap(cb.drawn_of[pair], cb.now_of);
  }
  auto& pictures = *view_.buses;
  for (std::size_t k = 0; k < finished; ++k) {
    const auto bus = finishing[k];
    auto& cb = cpu_buses_[bus];
    cb.drawing = false;
    empty_lists(bus_draws_[bus]);
    auto& pixels = cb.pixels[pair];
    const auto& texels = srgb8_texels(cb.texels[pair], pixels, width_, height_);
    cb.memory = pixels.data();
    cb.texture = cb.target;
    ++counts_.buses;
    if (cb.readers_take_it) pictures.picture[bus].group.texels = texels;
    pictures.drawn[bus] = false;
    if (view_.frame < pictures.watched_until[bus]) upload_bus(bus);
  }
}

// Where both buses end with the same opaque super (a picture-in-picture on both), the programme
// alone draws it and the preview takes its pixels afterwards: the preview's pass loses that
// draw, and the pixels it covers are returned.
std::optional<std::array<std::int64_t, 4>> CpuComposer::shared_last_super(std::size_t drawing) {
  if (drawing != 2) return std::nullopt;
  auto& program = cpu_buses_[kProgramBus].pass.over;
  auto& preview = cpu_buses_[kPreviewBus].pass.over;
  if (!program || !preview || program->draws.empty() || preview->draws.empty() ||
      !gpu::same_opaque_draw(program->draws.back(), preview->draws.back()))
    return std::nullopt;
  const auto rect = gpu::covered_pixels(*preview->draws.back().draw, width_, height_);
  if (rect[0] >= rect[1] || rect[2] >= rect[3]) return std::nullopt;
  preview->draws.pop_back();
  return rect;
}

// A kept picture drawn into its memory, then into its texture (picture's) at once: its readers
// outside the loop sample it. `picture` carries its texels then. False, and nothing drawn, when
// a draw's picture has no texels in memory.
bool CpuComposer::draw_kept(compose::BusDraws draws, Kept kept, compose::Picture& picture) {
  if (auto& tr = draws.transition)
    if (!with_bus_texels(tr->a_draws) || !with_bus_texels(tr->b_draws)) return false;
  if (!with_bus_texels(draws.base) || !with_bus_texels(draws.over)) return false;
  const std::uint32_t width = picture.width, height = picture.height;
  if (!compose::cpu_bus(draws, static_cast<float>(width) / static_cast<float>(height), width,
                        height, scenes_, kept_pass_))
    return false;
  auto& memory = kept_[kept.id];
  auto& pixels = memory.pixels[kept.slot];
  size_for(pixels, width, height);
  const std::size_t stride = std::size_t{width} * 4;
  const auto bands = workers_.bands(height);
  auto job = [&](std::size_t i) {
    compose::cpu_bus_rows(kept_pass_, pixels.data(), stride, width, height, bands.first(i),
                          bands.end(i));
  };
  workers_.run(bands.count, job);
  upload_rows(picture.group.texture, width, height, pixels.data());
  picture.group.texels = srgb8_texels(memory.texels[kept.slot], pixels, width, height);
  ++counts_.built;
  return true;
}

// A bus drawn this tick goes up into its texture, once, for whatever samples it.
void CpuComposer::upload_bus(std::size_t bus) {
  auto& cb = cpu_buses_[bus];
  if (cb.texture == 0) return;
  upload_rows(cb.texture, width_, height_, cb.memory);
  cb.texture = 0;
  view_.buses->drawn[bus] = true;
}

// This tick's picture of a bus drawn in memory, when `texture` is its texture.
const std::uint8_t* CpuComposer::bus_memory(unsigned texture) const {
  for (std::size_t i = 0; i < cpu_buses_.size(); ++i) {
    const auto& texels = cpu_buses_[i].texels[parity()];
    const bool drawn_here = view_.buses->picture[i].group.texels == texels;
    if (drawn_here && texels && cpu_buses_[i].target == texture) return cpu_buses_[i].memory;
  }
  return nullptr;
}

// The multiviews drawn into memory, then uploaded into their buses while something reads the
// bus's texture: on a software rasteriser the pass costs several times that. A capture of the
// house size packs the picture in memory. A multiview that shows a picture with no copy in
// memory (a bus drawn this tick, the bars, a keyed or composed picture) is drawn by the GPU; a
// keyed draw of a picture in memory is keyed by the CPU.
std::size_t CpuComposer::draw_multiviews(std::span<const gpu::BusTexture> buses,
                                         std::span<const common::Multiview> multiviews,
                                         const compose::MultiviewInputs& in) {
  const auto n = view_.frame;
  auto& overlays = gl_.overlays();
  const std::size_t k = std::min(buses.size(), multiviews.size());
  if (overlays.size() != k) overlays.resize(k);
  if (mv_passes_.size() < k) {
    // The posts drawing into the others read their passes and strips where they are.
    wait_multiviews(0);
    wait_multiviews(1);
    mv_pixels_.resize(k);
    mv_passes_.resize(k);
    mv_draws_.resize(k);
    mv_strips_drawn_.resize(k);
  }
  if (mv_watched_until_.size() < k) mv_watched_until_.resize(k, 0);
  mv_memory_.assign(k, nullptr);
  compose::LabelSource source = [&](std::string_view text, std::uint32_t size, gpu::Rgb8 colour) {
    return gl_.compositor().source_bind_group(gl_.labels(), text, size, colour);
  };
  if (mv_texels_.size() < k) mv_texels_.resize(k);
  if (mv_drawn_.size() < k) mv_drawn_.resize(k);
  if (mv_uploaded_.size() < k) mv_uploaded_.resize(k);
  const std::size_t stride = std::size_t{width_} * 4;
  for (std::size_t i = 0; i < k; ++i) {
    const auto& target = buses[i].slot(gpu::BusTexture::slot_for(n));
    const auto& draws = overlays[i].draws(multiviews[i], in, source);
    // What the post draws from, held until it has: this memory's post of two ticks ago is done.
    auto& held = mv_draws_[i][parity()];
    held.assign(draws.begin(), draws.end());
    auto& pass = mv_passes_[i][parity()];
    const bool on_cpu = gpu::cpu_pass_into(held, compose::multiview_background, {}, pass);
    if (buses[i].take_watched()) mv_watched_until_[i] = n + kWatchTicks;
    auto& uploaded = mv_uploaded_[i][gpu::BusTexture::slot_for(n)];
    if (!on_cpu) {
      gl_.compositor().submit(target, compose::multiview_background, draws);
      uploaded = {};
      continue;
    }
    // Read by nothing (no capture of it, nobody watching its bus): not drawn, and the pictures
    // its cells show are not held for it. Its memory is drawn again, where the draws changed since
    // it last was, once something reads it; a watcher meets the last picture uploaded first, as it
    // would an unwatched bus's.
    if (n >= mv_watched_until_[i] && !captured_multiview(i)) {
      held.clear();
      continue;
    }
    auto& pixels = mv_pixels_[i][parity()];
    size_for(pixels, width_, height_);
    auto& drawn = mv_drawn_[i][parity()];
    mv_now_.describe(draws, overlays[i].runs(), width_, height_);
    // Drawn into this memory two ticks ago: only where the draws changed since then.
    std::size_t area = std::size_t{width_} * height_;
    bool whole = drawn.into != pixels.data();
    if (!whole) {
      drawn.changes_to(mv_now_, mv_changes_);
      area = damaged_strips(mv_changes_, width_, height_, mv_tiles_, mv_strips_);
      whole = area * 4 > std::size_t{width_} * height_ * 3;
    }
    // Drawn in the background: nothing on air waits for a multiview. Its readers this tick wait
    // for the post (mv_post_); the next ticks draw into the other memory.
    const std::uint32_t w = width_, h = height_;
    auto* into = pixels.data();
    if (whole) {
      const auto bands = workers_.bands(height_);
      mv_post_ = workers_.post(bands.count, [&pass, into, stride, w, h, bands](std::size_t b) {
        gpu::compose_rows_on_cpu(pass, into, stride, w, h, bands.first(b), bands.end(b));
      });
      mv_posted_[parity()] = mv_post_;
      area = std::size_t{width_} * height_;
    } else if (area > 0) {
      auto& strips = mv_strips_drawn_[i][parity()];
      strips.assign(mv_strips_.begin(), mv_strips_.end());
      mv_post_ = workers_.post(strips.size(), [&pass, &strips, into, stride, w, h](std::size_t j) {
        const auto [x0, x1, y0, y1] = strips[j];
        gpu::compose_rect_on_cpu(pass, into, stride, w, h, x0, x1, y0, y1);
      });
      mv_posted_[parity()] = mv_post_;
    }
    if (area > 0) {
      std::swap(mv_now_.words, drawn.words);
      std::swap(mv_now_.ends, drawn.ends);
      std::swap(mv_now_.rects, drawn.rects);
      std::swap(mv_now_.told, drawn.told);
      std::swap(mv_now_.held, drawn.held);
      drawn.runs = mv_now_.runs;
      drawn.before = whole ? 0 : drawn.version;
      if (whole)
        drawn.damage.clear();
      else
        drawn.damage.assign(mv_changes_.begin(), mv_changes_.end());
      drawn.version = ++mv_versions_;
      drawn.into = pixels.data();
      ++counts_.multiviews_composed;
      counts_.multiview_pixels += area;
    }
    auto& texels = mv_texels_[i][parity()];
    const auto* data = reinterpret_cast<const std::byte*>(pixels.data());
    if (!texels || texels->data != data || texels.use_count() > 1)
      texels = std::make_shared<gpu::CpuTexels>(
          gpu::CpuTexels{data, width_, height_, stride, gpu::CpuTexels::Layout::Srgb8, nullptr});
    texels->version = drawn.version;
    mv_memory_[i] = pixels.data();
    ++counts_.multiviews;
    if (n >= mv_watched_until_[i] && !texture_packs_multiview(i)) continue;
    // A slot filled with this picture three ticks ago holds it still.
    const std::pair<unsigned, std::uint64_t> now{target.texture.id(), drawn.version};
    if (uploaded == now) continue;
    if (mv_post_ != 0) workers_.wait_post(mv_post_);
    upload_rows(target.texture.id(), width_, height_, pixels.data());
    uploaded = now;
  }
  return k;
}

// Whether a capture takes multiview `i`.
bool CpuComposer::captured_multiview(std::size_t i) const {
  return std::any_of(view_.captures->begin(), view_.captures->end(), [&](const CaptureRecord& c) {
    const auto cell = c.link->cell.get();
    const auto* mv = std::get_if<os::Multiview>(&cell);
    return mv != nullptr && mv->number == i;
  });
}

// Whether a capture of multiview `i` packs its bus's texture: one of another size than the
// house's, which the GPU scales.
bool CpuComposer::texture_packs_multiview(std::size_t i) const {
  return std::any_of(view_.captures->begin(), view_.captures->end(), [&](const CaptureRecord& c) {
    const auto cell = c.link->cell.get();
    const auto* mv = std::get_if<os::Multiview>(&cell);
    return mv != nullptr && mv->number == i &&
           (c.request.width != width_ || c.request.height != height_);
  });
}

// The frame of the input picture that `texture` shows, when a capture of it packs straight from
// the frame (whatever size the picture was converted at).
const common::SourceFrame* CpuComposer::frame_to_pack(unsigned texture,
                                                      const gpu::Readback& readback) const {
  const auto* rt = runtime_of(texture);
  if (rt == nullptr) return nullptr;
  const auto& f = rt->frame;
  return f && std::cmp_equal(f->width, readback.width()) &&
                 std::cmp_equal(f->height, readback.height()) && gpu::packs_from_frame(*f)
             ? &*f
             : nullptr;
}

// The input picture of the capture's size that `texture` shows, with its staged rows held.
const gpu::InputTexture* CpuComposer::staged_of(unsigned texture,
                                                const gpu::Readback& readback) const {
  const auto* p = input_picture_of(texture);
  return p != nullptr && p->staged_pixels != nullptr &&
                 std::cmp_equal(p->picture().width, readback.width()) &&
                 std::cmp_equal(p->picture().height, readback.height())
             ? p
             : nullptr;
}

void CpuComposer::pack(CaptureRecord& c, unsigned source, TickPlan::Pack plan,
                       const common::OutputSource& cell, common::MediaTime due) {
  using Pack = TickPlan::Pack;
  const std::uint8_t* memory = nullptr;
  std::optional<gpu::PackSource> kind;
  std::shared_ptr<const void> keep;
  const common::SourceFrame* frame = nullptr;
  const gpu::InputTexture* staged = nullptr;
  bool opaque = false;
  const gpu::CpuPass* later = nullptr;
  auto texels = plan == Pack::Scaled ? scale_source(cell, opaque) : nullptr;
  // A staged copy already reduced to the capture's size is packed as it is.
  if (texels && texels->data != nullptr && texels->frame == nullptr &&
      texels->width == c.readback.width() && texels->height == c.readback.height() &&
      (texels->layout == gpu::CpuTexels::Layout::Halves ||
       (texels->layout == gpu::CpuTexels::Layout::Srgb8 && opaque))) {
    kind = texels->layout == gpu::CpuTexels::Layout::Halves ? gpu::PackSource::Halves
                                                            : gpu::PackSource::Encoded;
    if (texels->stride != std::size_t{texels->width} * gpu::pack_source_texel(*kind)) kind.reset();
  }
  if (kind) {
    memory = reinterpret_cast<const std::uint8_t*>(texels->data);
    keep = texels;
  } else if (plan == Pack::Scaled && (memory = scaled(c, cell, later, keep)) != nullptr) {
    kind = gpu::PackSource::Encoded;
  } else if (plan == Pack::Memory) {
    // The picture in memory, where this tick drew the bus or multiview so.
    const auto* mv = std::get_if<os::Multiview>(&cell);
    memory = mv != nullptr ? (mv->number < mv_memory_.size() ? mv_memory_[mv->number] : nullptr)
                           : bus_memory(source);
  }
  if (kind) {
    // Scaled into the capture's own picture, or a copy of its size.
  } else if (memory != nullptr) {
    kind = gpu::PackSource::Encoded;
  } else if (plan == Pack::Frame && (frame = frame_to_pack(source, c.readback))) {
    // An input's picture packed from its frame: the two curves cancel.
    kind = gpu::PackSource::Halves;
  } else if ((plan == Pack::Frame || plan == Pack::Picture) &&
             (staged = staged_of(source, c.readback))) {
    // An input's picture packed from its staged rows.
    memory = reinterpret_cast<const std::uint8_t*>(staged->staged_pixels);
    keep = staged->staged;
    kind = gpu::PackSource::Halves;
  } else if (source != 0 && source == bars_texture_ && c.readback.width() == width_ &&
             c.readback.height() == height_) {
    // The Bars drawn in memory, read in place by a bus.
    memory = bars_pixels_;
    kind = gpu::PackSource::Encoded;
  } else {
    fill(source);
    kind = pack_source(source, c.readback);
  }
  if (!kind) {
    gl_.pack_filled(c, source, due);
    return;
  }
  auto* bytes = c.readback.begin_cpu_pack(view_.frame, static_cast<std::int64_t>(due));
  if (bytes == nullptr) {
    c.link->dropped.fetch_add(1, std::memory_order_relaxed);
    // Its scale, left to the pack, was not made.
    if (later != nullptr) scaled_[c.id].of[parity()] = {};
  } else {
    cpu_packs_.push_back({c.id, source, memory, *kind, c.readback.width(), c.readback.height(),
                          c.readback.format(), bytes, std::move(keep), later,
                          std::holds_alternative<os::Multiview>(cell),
                          frame != nullptr ? std::optional(*frame) : std::nullopt});
  }
}

// The capture's source picture in memory (a bus or multiview drawn in memory, or an input's
// picture) stretched to the capture's size, as the pack pass samples it (bilinear in linear
// light, over black); none when the source has no picture in memory this tick.
// The picture a capture of `cell` scales in memory this tick, and whether it is opaque.
std::shared_ptr<const gpu::CpuTexels> CpuComposer::scale_source(const common::OutputSource& cell,
                                                                bool& opaque) {
  opaque = true;
  if (std::holds_alternative<os::Program>(cell) || std::holds_alternative<os::Preview>(cell)) {
    const auto& bus =
        (*view_.buses)[std::holds_alternative<os::Program>(cell) ? Bus::Program : Bus::Preview];
    opaque = bus.group.opaque;
    return bus.group.texels ? bus.group.texels : scalable_texels(bus.group);
  }
  if (const auto* mv = std::get_if<os::Multiview>(&cell)) {
    if (mv->number >= mv_memory_.size() || mv_memory_[mv->number] == nullptr) return nullptr;
    return mv_texels_[mv->number][parity()];
  }
  if (const auto* in = std::get_if<os::Input>(&cell))
    for (const auto& rt : *view_.inputs)
      if (rt->shared->id() == in->input && rt->picture() != nullptr && !rt->tick_key) {
        const auto group = input_picture(*rt->picture()).group;
        opaque = group.opaque;
        return scalable_texels(group);
      }
  return nullptr;
}

const std::uint8_t* CpuComposer::scaled(CaptureRecord& c, const common::OutputSource& cell,
                                        const gpu::CpuPass*& later,
                                        std::shared_ptr<const void>& keep) {
  later = nullptr;
  bool opaque = false;
  const auto texels = scale_source(cell, opaque);
  // A frame's planes alone give no picture to scale.
  if (!texels || texels->data == nullptr) return nullptr;
  const std::uint32_t w = c.readback.width(), h = c.readback.height();
  const std::size_t stride = std::size_t{w} * 4;
  auto& made = scaled_[c.id];
  auto& pixels = made.pixels[parity()];
  auto& of = made.of[parity()];
  if (pixels.size() != stride * h) {
    if (!pixels.empty()) wait_packs();
    pixels.resize(stride * h);
    of = {};
  }
  // Scaled from the same picture two ticks ago, it is this tick's already.
  const Scaled::Of source{texels->data, texels->version, w, h};
  if (texels->version != 0 && of == source) return pixels.data();
  // Scaled from the picture this memory held before it was drawn again in part: scaled again
  // only where its filter reads what was drawn.
  const MvDrawn* drawn = nullptr;
  if (texels->version != 0 && std::get<0>(of) == texels->data && std::get<2>(of) == w &&
      std::get<3>(of) == h)
    if (const auto* d = mv_drawn_of(texels->data); d != nullptr && d->version == texels->version &&
                                                   d->before != 0 && d->before == std::get<1>(of))
      drawn = d;
  of = {};
  auto& d = made.draw[parity()];
  d = compose::ComposeDraw{};
  d.source = gpu::draw_source::Texture{gpu::BindGroup{0, nullptr, false, texels}};
  auto pass = gpu::cpu_pass(std::span(&d, 1), compose::opaque_black, {});
  if (!pass) return nullptr;
  std::size_t area = std::size_t{w} * h;
  if (drawn != nullptr) {
    // A pixel's taps reach its centre's texel and the next, to either side: the texels drawn
    // again, widened by two, go to the pixels whose taps may reach them.
    const double sx = static_cast<double>(w) / texels->width;
    const double sy = static_cast<double>(h) / texels->height;
    mv_changes_.clear();
    for (const auto& r : drawn->damage)
      mv_changes_.push_back({static_cast<std::int64_t>(std::floor((r[0] - 2) * sx)) - 1,
                             static_cast<std::int64_t>(std::ceil((r[1] + 2) * sx)) + 1,
                             static_cast<std::int64_t>(std::floor((r[2] - 2) * sy)) - 1,
                             static_cast<std::int64_t>(std::ceil((r[3] + 2) * sy)) + 1});
    area = damaged_strips(mv_changes_, w, h, mv_tiles_, mv_strips_);
    if (area * 4 > std::size_t{w} * h * 3) drawn = nullptr;
  }
  if (drawn != nullptr) {
    if (mv_post_ != 0) workers_.wait_post(mv_post_);
    auto job = [&](std::size_t j) {
      const auto [x0, x1, y0, y1] = mv_strips_[j];
      gpu::compose_rect_on_cpu(*pass, pixels.data(), stride, w, h, x0, x1, y0, y1);
    };
    workers_.run(mv_strips_.size(), job);
  } else {
    // Scaled whole by the capture's packs in the background, each band the rows it packs: the
    // tick waits for none of it. What it reads stays as it is until the packs are done (a bus's
    // or multiview's picture of this parity, an input's picture slot of this tick).
    made.pass[parity()] = std::move(*pass);
    later = &made.pass[parity()];
    // Held by the pack alone, its picture goes back to its maker once it is packed.
    keep = std::move(std::get<gpu::draw_source::Texture>(d.source).group.texels);
    area = std::size_t{w} * h;
  }
  counts_.scaled_pixels += area;
  of = source;
  return pixels.data();
}

// The tick's packs go to the helper threads, which pack them in the background once the GPU has
// drawn what they read, each in bands of rows, while the loop goes on; the end of the first tick
// after they have finished delivers them.
void CpuComposer::post_packs() {
  auto& post = pack_posts_[posts_made_ % pack_posts_.size()];
  if (post.number != 0) {
    workers_.wait_post(post.number);
    end_finished_packs();
  }
  std::swap(post.packs, cpu_packs_);
  post.drawn = gpu::Fence::insert();
  post.frame = view_.frame;
  post.tick = view_.rendered;
  // The same count of bands for every pack (of the house's height), each cut to its own rows.
  const std::size_t bands = workers_.bands(height_, true).count;
  // Packs that read a multiview begin once it is drawn.
  const bool multiview = std::any_of(post.packs.begin(), post.packs.end(),
                                     [](const CpuPack& p) { return p.multiview; });
  post.number = workers_.post(
      post.packs.size() * bands, [&post, bands](std::size_t i) { pack_band(post, i, bands); },
      &post.drawn, multiview ? mv_post_ : 0);
  ++posts_made_;
}

// A source of the capture's own size in a format the CPU's packs read.
std::optional<gpu::PackSource> CpuComposer::pack_source(unsigned texture,
                                                        const gpu::Readback& readback) {
  GLint w = 0, h = 0, format = 0;
  glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &w);
  glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_HEIGHT, &h);
  glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  if (!std::cmp_equal(w, readback.width()) || !std::cmp_equal(h, readback.height()))
    return std::nullopt;
  if (format == GL_RGBA16F) return gpu::PackSource::Halves;
  if (format == GL_SRGB8_ALPHA8) return gpu::PackSource::Encoded;
  return std::nullopt;
}

void CpuComposer::pack_band(const PackPost& post, std::size_t i, std::size_t bands) {
  const auto& p = post.packs[i / bands];
  const gpu::RowBands rows{p.height, bands, true};
  const std::uint32_t y0 = rows.first(i % bands), y1 = rows.end(i % bands);
  if (y0 == y1) return;
  if (p.frame) {
    gpu::pack_frame_rows_on_cpu(*p.frame, y0, y1, p.format, p.bytes);
    return;
  }
  const std::size_t stride = std::size_t{p.width} * gpu::pack_source_texel(p.kind);
  if (p.scale != nullptr)
    gpu::compose_rows_on_cpu(*p.scale, const_cast<std::uint8_t*>(p.memory), stride, p.width,
                             p.height, y0, y1);
  if (p.memory != nullptr) {
    gpu::pack_rows_on_cpu(p.kind, reinterpret_cast<const std::byte*>(p.memory) + y0 * stride,
                          stride, p.width, p.height, y0, y1, p.format, p.bytes);
    return;
  }
  thread_local std::vector<std::byte> band;
  band.resize(stride * (y1 - y0));
  const bool halves = p.kind == gpu::PackSource::Halves;
  glGetTextureSubImage(p.texture, 0, 0, static_cast<GLint>(y0), 0, static_cast<GLsizei>(p.width),
                       static_cast<GLsizei>(y1 - y0), 1, GL_RGBA,
                       halves ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE, static_cast<GLsizei>(band.size()),
                       band.data());
  gpu::pack_rows_on_cpu(p.kind, band.data(), stride, p.width, p.height, y0, y1, p.format, p.bytes);
}

}  // namespace

std::unique_ptr<Composer> cpu_composer(const LoopView& view, gpu::GlWorkers& workers,
                                       ComposerParts parts) {
  return std::make_unique<CpuComposer>(view, workers, std::move(parts));
}

}  // namespace qv::engine::render
