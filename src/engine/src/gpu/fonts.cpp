/*
 * Finds a font, shapes text with HarfBuzz and draws it with FreeType into premultiplied RGBA
 * labels. A FontDatabase holds one face, opened from a given file or from fontconfig's best match,
 * and a GlyphCache keeps the coverage of glyphs already rendered. Rasterising sets the face to the
 * label's size, places the glyphs line by line, then blends their coverage into the bitmap. Both
 * the face's size and the cache change during a call, so calls that share them must not overlap.
 */
#include "gpu/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace qv::engine::gpu {

struct FontDatabase::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;  // shaping font over `face`, sized per label
  std::string path;
  float size = -1.0f;  // size `face` is set to

  ~Impl() {
    // The order matters: the shaping font holds a reference to the face, and the face belongs to
    // the library.
    if (font != nullptr) hb_font_destroy(font);
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  bool open(const std::string& file, int index) {
    if (FT_Init_FreeType(&library) != 0) return false;
    if (FT_New_Face(library, file.c_str(), index, &face) != 0) {
      face = nullptr;
      return false;
    }
    path = file;
    return true;
  }

  // Sets the face to `s` pixels; false when the face refuses that size.
  bool set_size(float s) {
    // Repeating a size returns the remembered outcome: `font` is null if the last attempt failed,
    // so a refused size isn't tried again.
    if (s == size) return font != nullptr;
    size = s;
    if (font != nullptr) {
      hb_font_destroy(font);
      font = nullptr;
    }
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point is one pixel: 16.5 px becomes
    // 1056. Sizes that round to zero or less are refused.
    auto px = static_cast<FT_F26Dot6>(std::lround(s * 64.0f));
    if (px <= 0 || FT_Set_Char_Size(face, 0, px, 72, 72) != 0) return false;
    // HarfBuzz takes its scale from the face when the font is created, so the font is rebuilt
    // after each change of size.
    font = hb_ft_font_create_referenced(face);
    // Uses the same hinting as GlyphCache, so the advances fit the glyphs that are drawn.
    hb_ft_font_set_load_flags(font, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT);
    return true;
  }
};

FontDatabase::FontDatabase() : impl_(std::make_unique<Impl>()) {}
FontDatabase::FontDatabase(FontDatabase&&) noexcept = default;
FontDatabase& FontDatabase::operator=(FontDatabase&&) noexcept = default;
FontDatabase::~FontDatabase() = default;

// A moved-from database has no Impl and counts as empty.
bool FontDatabase::empty() const { return !impl_ || impl_->face == nullptr; }
const std::string& FontDatabase::path() const { return impl_->path; }

FontDatabase FontDatabase::load_file(const std::string& path) {
  FontDatabase db;
  // A fresh Impl replaces the half-opened one, whose destructor frees the library.
  if (!db.impl_->open(path, 0)) db.impl_ = std::make_unique<Impl>();
  return db;
}

// Asks for an upright semi-bold sans-serif of normal width and opens the closest match. The
// database stays empty if fontconfig can't load, finds nothing or names a file FreeType can't
// open.
FontDatabase FontDatabase::load_system() {
  FontDatabase db;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return db;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(600));
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
  // Both substitutions must run before FcFontMatch, which expects a completed pattern.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  if (match != nullptr) {
    FcChar8* file = nullptr;
    int index = 0;
    // The file string belongs to `match`, so the font is opened, and its path copied, before the
    // pattern is destroyed. The index selects a face within a collection file and stays 0 if
    // absent.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      if (!db.impl_->open(reinterpret_cast<const char*>(file), index))
        db.impl_ = std::make_unique<Impl>();
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return db;
}

// Keys hold no face, so one cache must serve a single FontDatabase.
struct GlyphCache::Impl {
  struct Glyph {
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> coverage;  // width x rows
  };
  static constexpr std::size_t limit = 4096;
  // (glyph index, size in 1/64 px) -> coverage
  std::unordered_map<std::uint64_t, Glyph> glyphs;

  // The face must already be set to `size`. The returned reference lasts until a later call clears
  // the cache. A glyph that fails to load is stored empty, so it draws nothing and isn't retried.
  const Glyph& get(FT_Face face, unsigned index, float size) {
    // Glyph 36 at 16.5 px has 36 in the upper half and 1056 in the lower.
    auto key = (std::uint64_t{index} << 32) | static_cast<std::uint32_t>(std::lround(size * 64));
    if (auto it = glyphs.find(key); it != glyphs.end()) return it->second;
    if (glyphs.size() >= limit) glyphs.clear();
    Glyph g;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT | FT_LOAD_COLOR) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& b = face->glyph->bitmap;
      g.left = face->glyph->bitmap_left;
      g.top = face->glyph->bitmap_top;
      g.width = static_cast<int>(b.width);
      g.rows = static_cast<int>(b.rows);
      g.coverage.assign(static_cast<std::size_t>(g.width) * g.rows, 0);
      for (int r = 0; r < g.rows; ++r) {
        // Rows are `pitch` bytes apart, which can be more than the width because of padding.
        const unsigned char* row = b.buffer + static_cast<std::ptrdiff_t>(r) * b.pitch;
        for (int c = 0; c < g.width; ++c) {
          std::uint8_t v = 0;
          switch (b.pixel_mode) {
            case FT_PIXEL_MODE_GRAY:
              v = row[c];
              break;
            case FT_PIXEL_MODE_MONO:
              // One bit per pixel, highest bit first: column 10 is in byte 1 under mask 0x20.
              v = (row[c >> 3] & (0x80 >> (c & 7))) != 0 ? 255 : 0;
              break;
            case FT_PIXEL_MODE_BGRA:  // colour glyphs count by their alpha
              v = row[4 * c + 3];
              break;
            default:
              break;
          }
          g.coverage[static_cast<std::size_t>(r) * g.width + c] = v;
        }
      }
    }
    return glyphs.emplace(key, std::move(g)).first->second;
  }
};

GlyphCache::GlyphCache() : impl_(std::make_unique<Impl>()) {}
GlyphCache::GlyphCache(GlyphCache&&) noexcept = default;
GlyphCache& GlyphCache::operator=(GlyphCache&&) noexcept = default;
GlyphCache::~GlyphCache() = default;

// The first database wins; a later one is dropped and false returned. `ready` is stored last with
// release order, so a thread that reads it as true with acquire order also sees `loaded` complete.
bool SharedFonts::fill(FontDatabase database) {
  std::lock_guard lock(mutex);
  if (loaded) return false;
  loaded = std::make_unique<Loaded>(Loaded{std::move(database), GlyphCache()});
  ready.store(true, std::memory_order_release);
  return true;
}

// Places the glyphs first, since the widest line sets the bitmap's width, then paints them.
// Without a usable font or size the label is still returned, fully transparent.
RasterisedLabel rasterise_label(const FontDatabase& database, GlyphCache& glyphs,
                                std::string_view text, float size, Rgb8 colour) {
  struct Placed {
    unsigned glyph;
    int x;  // pen position in whole pixels
    int y;  // baseline in whole pixels
  };
  const float line_height = 1.25f * size;
  std::vector<Placed> placed;
  float widest = 0.0f;

  FontDatabase::Impl* f = database.impl();
  bool usable = f != nullptr && f->face != nullptr && size > 0.0f && f->set_size(size);
  if (usable) {
    // Each line's glyphs sit centred in their line box of 1.25 x size.
    const FT_Size_Metrics& m = f->face->size->metrics;
    // Metrics are in 1/64 px and the descender is negative below the baseline. At size 16 with
    // ascent 15 and descent 4, the lead is (20 - 19) / 2 = 0.5 and the first baseline 15.5.
    float ascent = static_cast<float>(m.ascender) / 64.0f;
    float descent = -static_cast<float>(m.descender) / 64.0f;
    float lead = (line_height - (ascent + descent)) * 0.5f;
    hb_buffer_t* buffer = hb_buffer_create();
    std::size_t start = 0;
    const float side = static_cast<float>(max_label_side);
    // The `<=` lets empty text, or text ending in a newline, yield a last empty line; `start` then
    // passes the end and stops the loop. Lines starting beyond the largest label side are skipped.
    for (int line = 0; start <= text.size() && line * line_height < side; ++line) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view part = text.substr(start, end - start);
      if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
      // Resetting also clears the guessed script and direction, so they are worked out anew for
      // each line.
      hb_buffer_reset(buffer);
      hb_buffer_add_utf8(buffer, part.data(), static_cast<int>(part.size()), 0,
                         static_cast<int>(part.size()));
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(f->font, buffer, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
      float baseline = static_cast<float>(line) * line_height + lead + ascent;
      float pen = 0.0f;
      for (unsigned i = 0; i < count && pen < side; ++i) {
        float gx = pen + static_cast<float>(pos[i].x_offset) / 64.0f;
        // HarfBuzz offsets point up while image rows go down, hence the subtraction.
        float gy = baseline - static_cast<float>(pos[i].y_offset) / 64.0f;
        placed.push_back({info[i].codepoint, static_cast<int>(std::lround(gx)),
                          static_cast<int>(std::trunc(gy))});
        pen += static_cast<float>(pos[i].x_advance) / 64.0f;
      }
      if (std::isfinite(pen)) widest = std::max(widest, pen);
      start = end + 1;
    }
    hb_buffer_destroy(buffer);
  }

  RasterisedLabel out;
  // The 2 extra pixels leave a one-pixel margin on each side, matched by the + 1 when glyphs are
  // painted.
  out.width =
      std::min(static_cast<std::uint32_t>(std::max(std::ceil(widest), 1.0f)) + 2, max_label_side);
  out.height = std::min(static_cast<std::uint32_t>(std::ceil(line_height)) + 2, max_label_side);
  out.pixels.assign(std::size_t{out.width} * out.height * 4, 0);
  if (!usable) return out;
  const int w = static_cast<int>(out.width);
  const int h = static_cast<int>(out.height);
  for (const Placed& p : placed) {
    const auto& g = glyphs.impl()->get(f->face, p.glyph, size);
    for (int r = 0; r < g.rows; ++r) {
      // `top` is the height of the glyph's first row above the baseline: baseline 15 and top 12
      // put that row at 4.
      int y = p.y - g.top + 1 + r;
      if (y < 0 || y >= h) continue;
      for (int c = 0; c < g.width; ++c) {
        int x = p.x + g.left + 1 + c;
        if (x < 0 || x >= w) continue;
        std::uint8_t* px = &out.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
        unsigned a =
            std::max<unsigned>(px[3], g.coverage[static_cast<std::size_t>(r) * g.width + c]);
        // Alpha is the larger of old and new coverage, so overlapping glyphs don't add up. Colour
        // is premultiplied by it: 200 at alpha 128 gives 100.
        px[0] = static_cast<std::uint8_t>(colour[0] * a / 255);
        px[1] = static_cast<std::uint8_t>(colour[1] * a / 255);
        px[2] = static_cast<std::uint8_t>(colour[2] * a / 255);
        px[3] = static_cast<std::uint8_t>(a);
      }
    }
  }
  return out;
}

}  // namespace qv::engine::gpu
