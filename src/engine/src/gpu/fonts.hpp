#pragma once
// The label fonts: the system's sans-serif at weight 600 (fontconfig), shaped with HarfBuzz and
// rasterised with FreeType, and the pixel rule of a label picture.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/labels.hpp"

namespace qv::engine::gpu {

// The matched face with its shaping font; not thread-safe (used under SharedFonts' mutex).
class FontDatabase {
 public:
  // Finds "sans-serif" at weight 600 through fontconfig and opens it. Empty (no face) when
  // nothing matches or the file does not open.
  static FontDatabase load_system();
  // Opens one font file; empty when it does not open. Tests.
  static FontDatabase load_file(const std::string& path);

  FontDatabase(FontDatabase&&) noexcept;
  FontDatabase& operator=(FontDatabase&&) noexcept;
  ~FontDatabase();

  bool empty() const;
  // The file of the matched face.
  const std::string& path() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  FontDatabase();
  std::unique_ptr<Impl> impl_;
};

// Rendered glyph coverage by (glyph, size); bounded by emptying it when it grows past its limit.
class GlyphCache {
 public:
  GlyphCache();
  GlyphCache(GlyphCache&&) noexcept;
  GlyphCache& operator=(GlyphCache&&) noexcept;
  ~GlyphCache();

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Filled once (by `qv-fonts`), never emptied; the render thread reads it.
struct SharedFonts {
  struct Loaded {
    FontDatabase database;
    GlyphCache glyphs;
  };

  // Fills the slot unless it is filled already; false when it was.
  bool fill(FontDatabase database);
  // Never blocks.
  bool filled() const { return ready.load(std::memory_order_acquire); }

  mutable std::mutex mutex;        // guards `loaded`: the database and the glyph cache
  std::unique_ptr<Loaded> loaded;  // set once under `mutex`, then `ready`
  std::atomic<bool> ready{false};
};

struct RasterisedLabel {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width x height x 4, R G B A, rows top to bottom
};

// One line box tall, as wide as the widest line, with a one-pixel margin all round;
// premultiplied: each channel is colour x coverage / 255. At most max_label_side pixels each
// way: what lies past that is cut off (no screen shows it, and no texture may be that big).
inline constexpr std::uint32_t max_label_side = 4096;
RasterisedLabel rasterise_label(const FontDatabase& database, GlyphCache& glyphs,
                                std::string_view text, float size, Rgb8 colour);

}  // namespace qv::engine::gpu
