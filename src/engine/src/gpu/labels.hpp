#pragma once
// Label pictures for the compositor: a text at a pixel size in a colour, laid out, rasterised and
// uploaded once into a small premultiplied RGBA8 texture, then reused from a cache every frame.
//
// The fonts load on the `qv-fonts` thread; until they are there no label can be made. The
// renderer and its cache belong to the render thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "qv/engine/gpu/objects.hpp"

namespace qv::common {
struct SourceFrame;
}

namespace qv::engine::gpu {

// A picture's texels in memory, row 0 at the top, for passes the CPU draws (cpu_compose.hpp).
struct CpuTexels {
  enum class Layout : std::uint8_t {
    Halves,  // RGBA16F: linear light, premultiplied
    Srgb8,   // SRGB8_ALPHA8 bytes: encoded colour, linear alpha
    Unorm8,  // RGBA8 bytes read as they are (the labels)
  };
  const std::byte* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes a row
  Layout layout = Layout::Halves;
  std::shared_ptr<const void> owner;  // keeps `data` alive
  // The same number for the same texels in the same memory (a staged picture shown again); 0
  // where nothing tells.
  std::uint64_t version = 0;
  // The frame these half floats were converted from in full, where its planes encode them by
  // the sRGB curve (packs_from_frame): drawn whole at its own size, the picture's bytes come
  // straight from the planes, less the round trip through linear light. Valid for the tick.
  // With no `data`, the frame alone holds the picture: it draws only whole at its own size.
  const common::SourceFrame* frame = nullptr;
};

// A picture a draw can sample: a texture name and, when the draw must keep the texture alive
// itself, its owner. Pictures the render loop keeps for the tick need no owner.
struct BindGroup {
  unsigned texture = 0;
  std::shared_ptr<const Texture> owner;
  // Every texel has alpha 1: a full-frame draw of it hides everything below.
  bool opaque = false;
  // The same texels in memory, where the maker kept them.
  std::shared_ptr<const CpuTexels> texels;

  static BindGroup of(const Texture& texture, bool opaque = false) {
    return BindGroup{texture.id(), nullptr, opaque};
  }
  static BindGroup shared(std::shared_ptr<const Texture> texture, bool opaque = false) {
    unsigned id = texture ? texture->id() : 0;
    return BindGroup{id, std::move(texture), opaque};
  }
};

// A colour as red, green, blue bytes.
using Rgb8 = std::array<std::uint8_t, 3>;

struct LabelKey {
  std::string text;
  std::uint32_t size = 0;  // pixels
  Rgb8 colour{};
  bool operator==(const LabelKey&) const = default;
};

struct LabelKeyHash {
  std::size_t operator()(const LabelKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.text);
    std::size_t extra = (std::size_t{k.size} << 24) ^ (std::size_t{k.colour[0]} << 16) ^
                        (std::size_t{k.colour[1]} << 8) ^ k.colour[2];
    return h ^ (extra + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};

// A label's picture ("label", RGBA8, premultiplied) and its size in pixels.
struct LabelEntry {
  BindGroup group;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct SharedFonts;

class LabelRenderer {
 public:
  // More entries than this, or more bytes of texels (in memory and on the GPU) than this, and
  // the next new label empties the cache first: a stream of renames to long names must not
  // keep every picture it ever made.
  static constexpr std::size_t cache_limit = 1024;
  static constexpr std::size_t cache_bytes_limit = std::size_t{16} << 20;

  // A renderer over `fonts`, which may still be empty; its cache starts empty.
  explicit LabelRenderer(std::shared_ptr<SharedFonts> fonts);

  const std::shared_ptr<SharedFonts>& fonts() const { return fonts_; }
  std::size_t cache_size() const { return cache_.size(); }
  std::size_t cache_bytes() const { return cache_bytes_; }
  // Labels laid out and rasterised so far (cache misses that made a picture).
  std::size_t rasterised() const { return rasterised_; }

  // A new tick of a loop. Once new labels have taken `tick_budget` of one, the rest wait for
  // the next ticks (drawn without them meanwhile): a multiview whose names all come at once, as
  // at the start, gets them over a few ticks rather than in one that runs long. Drawn outside a
  // loop's ticks, labels have no share to keep to.
  void begin_tick() {
    ticking_ = true;
    spent_ = {};
  }
  static constexpr std::chrono::microseconds tick_budget{3000};

 private:
  friend class Compositor;
  std::shared_ptr<SharedFonts> fonts_;
  std::unordered_map<LabelKey, LabelEntry, LabelKeyHash> cache_;
  std::size_t rasterised_ = 0;
  std::size_t cache_bytes_ = 0;
  bool ticking_ = false;
  std::chrono::steady_clock::duration spent_{};  // on new labels this tick
};

}  // namespace qv::engine::gpu
