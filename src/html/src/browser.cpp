#include "qv/html/browser.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <linux/capability.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <png.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace qv::html {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// How long the browser may take to start and answer the set-up calls on a loaded machine.
constexpr auto kStartLimit = std::chrono::seconds(60);
// How long a closed browser may take to end before it is killed.
constexpr auto kEndLimit = std::chrono::seconds(5);

// Passes console.log, info, warn, error and debug to the host, arguments joined by spaces as the
// console shows them, then lets the console do its own work. Installed once per document: at its
// start, and before each command for the documents the browser injects no scripts into (the
// first, empty one while a slow page loads).
constexpr const char* kConsoleScript = R"js((() => {
  const handler = window.qvConsole;
  const mark = Symbol.for('qv-console');
  if (typeof handler !== 'function' || console[mark]) return;
  Object.defineProperty(console, mark, { value: true });
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    console[level] = function (...args) {
      try { handler(args.map((a) => String(a)).join(' ')); } catch (e) {}
      return original.apply(console, args);
    };
  }
})();)js";

// Frames are begun by the host. While the page stands still it is looked at only now and then;
// this tells the host at once when the page starts to change: its document, an animation frame
// asked for, a CSS animation or transition begun, an image loaded. Silent while the host looks.
// While the host takes only the part of the view where the page draws, it tells the same news
// once ("w", or "a" for an animation begun or repeated) after each `__qvBox()`, which says where
// the page's animated elements and its other self-changing elements (canvases, videos, frames,
// images) are now: null when it cannot.
constexpr const char* kWakeScript = R"js((() => {
  const wake = window.qvWake;
  if (typeof wake !== 'function' || window.__qvWakeSet) return;
  window.__qvWakeSet = true;
  // A new document is news to a host that found the last one still.
  window.__qvStill = true;
  window.__qvWatch = false;
  // An animation begun or repeated ("a") moves only what `__qvBox` follows.
  const poke = (kind) => {
    if (window.__qvStill) {
      window.__qvStill = false;
      try { wake(''); } catch (e) {}
    } else if (window.__qvWatch) {
      window.__qvWatch = false;
      try { wake(kind === 'a' ? 'a' : 'w'); } catch (e) {}
    }
  };
  const frame = window.requestAnimationFrame;
  window.requestAnimationFrame = function (callback) { poke(); return frame.call(window, callback); };
  for (const type of ['animationstart', 'animationiteration', 'transitionrun'])
    window.addEventListener(type, () => poke('a'), true);
  for (const type of ['load', 'resize']) window.addEventListener(type, () => poke(), true);
  if (document.fonts) document.fonts.addEventListener('loadingdone', () => poke());
  // Animations a script starts tell of no event of their own.
  const animate = Element.prototype.animate;
  Element.prototype.animate = function (...args) { poke('a'); return animate.apply(this, args); };
  // A change that cannot show is no news: text or a value set again as it was, and anything
  // inside an HTML element of no display (a hidden clock ticking), but a style sheet or the
  // hidden element's own attributes, which may show it.
  const same = (r) => {
    if (r.type === 'characterData') return r.oldValue === r.target.data;
    if (r.type === 'attributes') return r.oldValue === r.target.getAttribute(r.attributeName);
    const text = (list) => {
      let t = '';
      for (const n of list) {
        if (n.nodeType !== 3) return null;
        t += n.data;
      }
      return t;
    };
    const gone = text(r.removedNodes);
    return gone !== null && gone === text(r.addedNodes);
  };
  const sheet = (n) => n.nodeType === 1 && (n.matches('style,link') || !!n.querySelector('style,link'));
  const hidden = (r) => {
    if (r.type === 'childList' && ([...r.addedNodes].some(sheet) || [...r.removedNodes].some(sheet)))
      return false;
    let e = r.type === 'attributes' ? r.target.parentNode : r.target;
    for (; e; e = e.parentNode || e.host || null) {
      if (e.nodeType !== 1) continue;
      if (e.namespaceURI !== 'http://www.w3.org/1999/xhtml' || e.matches('style,link')) return false;
      if (getComputedStyle(e).display === 'none') return true;
    }
    return false;
  };
  const changes = (records) => {
    for (const r of records) if (!same(r) && !hidden(r)) return poke();
  };
  // Graphics are mostly custom elements drawing in shadow roots, which an observer of the
  // document does not see into: each root is observed as it is made.
  const seen = { subtree: true, childList: true, attributes: true, characterData: true,
                 attributeOldValue: true, characterDataOldValue: true };
  const observer = new MutationObserver(changes);
  observer.observe(document, seen);
  const roots = [];
  const attach = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    const root = attach.call(this, init);
    observer.observe(root, seen);
    roots.push(root);
    return root;
  };
  const changing = 'canvas,video,iframe,embed,object,img';
  // Whether nothing of the page can change without telling: no animation, nothing that draws
  // itself, every font and the document loaded.
  window.__qvQuiet = () => {
    if (document.readyState !== 'complete' || (document.fonts && document.fonts.status !== 'loaded'))
      return false;
    const all = [document];
    for (const r of roots) if (!all.includes(r)) all.push(r);
    const self = changing + ',animate,animateMotion,animateTransform,set,marquee,input,textarea,' +
                 '[contenteditable],embed';
    let count = 0;
    for (let i = 0; i < all.length; ++i) {
      if (all[i].getAnimations().length > 0) return false;
      for (const e of all[i].querySelectorAll('*')) {
        if (++count > 4000 || e.matches(self)) return false;
        if (e.shadowRoot && !all.includes(e.shadowRoot)) all.push(e.shadowRoot);
      }
    }
    return true;
  };
  window.__qvBox = () => {
    window.__qvWatch = true;
    const box = [Infinity, Infinity, -Infinity, -Infinity];
    const add = (e) => {
      const r = e.getBoundingClientRect();
      if (r.width <= 0 && r.height <= 0) return;
      box[0] = Math.min(box[0], r.left);
      box[1] = Math.min(box[1], r.top);
      box[2] = Math.max(box[2], r.right);
      box[3] = Math.max(box[3], r.bottom);
    };
    // Every root, those made before this script ran or declared in the markup too.
    const all = [document];
    for (const r of roots) if (!all.includes(r)) all.push(r);
    let count = 0;
    for (let i = 0; i < all.length; ++i) {
      for (const e of all[i].querySelectorAll('*')) {
        if (++count > 4000) return null;
        if (e.shadowRoot && !all.includes(e.shadowRoot)) all.push(e.shadowRoot);
        if (e.matches(changing)) add(e);
      }
    }
    for (const root of all) {
      for (const a of root.getAnimations()) {
        const t = a.effect && a.effect.target;
        if (!t || a.effect.pseudoElement) return null;
        add(t);
        for (const e of t.querySelectorAll('*')) add(e);
        if (t.shadowRoot) for (const e of t.shadowRoot.querySelectorAll('*')) add(e);
      }
    }
    return box[0] > box[2] ? [] : box.map((v) => Math.round(v));
  };
})();)js";

// Resolves once the page has begun three frames: the first one begun is drawn by then. A page
// whose frames do not run resolves after a while all the same.
constexpr const char* kDrawnAnew = R"js(new Promise((done) => {
  let left = 3;
  const next = () => (--left > 0 ? requestAnimationFrame(next) : done(true));
  requestAnimationFrame(next);
  setTimeout(() => done(false), 2000);
}))js";

// The page's metrics: laid out in a view of that size, on a screen of it, whatever the browser's
// window is.
json view_metrics(std::int32_t width, std::int32_t height) {
  return {{"width", width},         {"height", height},       {"screenWidth", width},
          {"screenHeight", height}, {"deviceScaleFactor", 1}, {"mobile", false}};
}

// Into `out`, which keeps its capacity from picture to picture.
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out) {
  static const auto table = [] {
    std::array<std::int16_t, 256> t{};
    t.fill(-1);
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(letters[i])] = static_cast<std::int16_t>(i);
    return t;
  }();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  out.resize(text.size() / 4 * 3 + 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const std::int32_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]],
                       d = table[in[i + 3]];
    if ((a | b | c | d) < 0) return false;
    const std::uint32_t bits = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    o[0] = static_cast<std::uint8_t>(bits >> 16);
    o[1] = static_cast<std::uint8_t>(bits >> 8);
    o[2] = static_cast<std::uint8_t>(bits);
    o += 3;
  }
  std::uint32_t bits = 0;
  const std::size_t left = text.size() - i;
  if (left == 1) return false;
  for (std::size_t k = 0; k < left; ++k) {
    const auto v = table[in[i + k]];
    if (v < 0) return false;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
  }
  if (left == 3) {
    *o++ = static_cast<std::uint8_t>(bits >> 10);
    *o++ = static_cast<std::uint8_t>(bits >> 2);
  } else if (left == 2) {
    *o++ = static_cast<std::uint8_t>(bits >> 4);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return true;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The Up filter of a row undone: each byte adds the one above it. The browser filters every row
// so; the rows do not overlap, sixteen bytes a step.
void unfilter_up(std::uint8_t* cur, const std::uint8_t* above, std::size_t row) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= row; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_add_epi8(x, a));
  }
#endif
  for (; i < row; ++i) cur[i] += above[i];
}

// One RGBA pixel as BGRA, its colours premultiplied by its alpha or kept straight.
inline void to_bgra(const std::uint8_t* px, bool premultiply, std::uint8_t* o) {
  const unsigned a = px[3];
  if (a == 255 || !premultiply) {
    o[0] = px[2];
    o[1] = px[1];
    o[2] = px[0];
  } else if (a == 0) {
    o[0] = o[1] = o[2] = 0;
  } else {
    o[0] = static_cast<std::uint8_t>((px[2] * a + 127) / 255);
    o[1] = static_cast<std::uint8_t>((px[1] * a + 127) / 255);
    o[2] = static_cast<std::uint8_t>((px[0] * a + 127) / 255);
  }
  o[3] = static_cast<std::uint8_t>(a);
}

// A row of RGBA pixels as BGRA. Four at a time where all four are opaque (or kept straight) or,
// premultiplied, all clear, as most of a graphic's pixels are.
void to_bgra_row(const std::uint8_t* in, std::uint32_t width, bool premultiply, std::uint8_t* out) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i green_alpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; x + 4 <= width; x += 4) {
    const std::size_t at = 4 * std::size_t{x};
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    const __m128i a = _mm_and_si128(v, alpha);
    if (!premultiply || _mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha)) == 0xFFFF) {
      const __m128i red = _mm_slli_epi32(_mm_and_si128(v, low), 16);
      const __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
      const __m128i bgra = _mm_or_si128(_mm_and_si128(v, green_alpha), _mm_or_si128(red, blue));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), bgra);
    } else if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_setzero_si128());
    } else {
      for (std::size_t k = 0; k < 16; k += 4) to_bgra(in + at + k, premultiply, out + at + k);
    }
  }
#endif
  for (; x < width; ++x) to_bgra(in + 4 * std::size_t{x}, premultiply, out + 4 * std::size_t{x});
}

// The browser's pictures are 8-bit RGBA (or RGB) PNGs without interlacing: decoded here in one
// inflate and one pass that undoes the row filters and turns RGBA into premultiplied BGRA (or
// keeps straight colours). The PNG's own checksums go unchecked: the pipe is not a network.
// False for any other kind of PNG, which libpng then decodes.
struct PngReader {
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::vector<std::uint8_t> packed;  // the IDAT chunks joined
  std::vector<std::uint8_t> rows;    // filtered rows, each with its filter byte
  PngReader() = default;
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() {
    if (inflater != nullptr) libdeflate_free_decompressor(inflater);
  }

  bool decode(const std::vector<std::uint8_t>& png, std::vector<std::uint8_t>& out,
              std::int32_t& width, std::int32_t& height, bool premultiply) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (inflater == nullptr || png.size() < 33 || std::memcmp(png.data(), kSignature, 8) != 0)
      return false;
    std::uint32_t w = 0, h = 0;
    unsigned channels = 0;
    packed.clear();
    for (std::size_t at = 8; at + 12 <= png.size();) {
      const std::uint32_t length = be32(&png[at]);
      if (length > png.size() - at - 12) return false;
      const std::uint8_t* type = &png[at + 4];
      const std::uint8_t* body = &png[at + 8];
      if (std::memcmp(type, "IHDR", 4) == 0) {
        if (length < 13) return false;
        w = be32(body);
        h = be32(body + 4);
        // 8 bits, RGB or RGBA, the one compression and filter method, not interlaced.
        if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 ||
            body[12] != 0)
          return false;
        channels = body[9] == 6 ? 4 : 3;
      } else if (std::memcmp(type, "IDAT", 4) == 0) {
        packed.insert(packed.end(), body, body + length);
      } else if (std::memcmp(type, "IEND", 4) == 0) {
        break;
      }
      at += 12 + length;
    }
    if (channels == 0 || w == 0 || h == 0 || w > 16384 || h > 16384 || packed.size() < 6)
      return false;
    const std::size_t row = std::size_t{w} * channels;
    rows.resize((row + 1) * h);
    std::size_t made = 0;
    // The zlib stream's two-byte head and four-byte checksum around the deflate data.
    if (libdeflate_deflate_decompress(inflater, packed.data() + 2, packed.size() - 6, rows.data(),
                                      rows.size(), &made) != LIBDEFLATE_SUCCESS ||
        made != rows.size())
      return false;
    out.resize(std::size_t{w} * 4 * h);
    const std::size_t bpp = channels;
    std::uint8_t* previous = nullptr;
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint8_t* line = rows.data() + (row + 1) * y;
      const std::uint8_t filter = line[0];
      std::uint8_t* cur = line + 1;
      switch (filter) {
        case 0:
          break;
        case 1:
          for (std::size_t i = bpp; i < row; ++i) cur[i] += cur[i - bpp];
          break;
        case 2:
          if (previous != nullptr) unfilter_up(cur, previous, row);
          break;
        case 3:
          for (std::size_t i = 0; i < row; ++i) {
            const unsigned left = i >= bpp ? cur[i - bpp] : 0;
            const unsigned up = previous != nullptr ? previous[i] : 0;
            cur[i] += static_cast<std::uint8_t>((left + up) / 2);
          }
          break;
        case 4:
          for (std::size_t i = 0; i < row; ++i) {
            const int a = i >= bpp ? cur[i - bpp] : 0;
            const int b = previous != nullptr ? previous[i] : 0;
            const int c = i >= bpp && previous != nullptr ? previous[i - bpp] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            cur[i] += static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
          }
          break;
        default:
          return false;
      }
      previous = cur;
      std::uint8_t* o = out.data() + std::size_t{w} * 4 * y;
      if (channels == 3) {
        for (std::uint32_t x = 0; x < w; ++x, o += 4, cur += 3) {
          o[0] = cur[2];
          o[1] = cur[1];
          o[2] = cur[0];
          o[3] = 255;
        }
        continue;
      }
      to_bgra_row(cur, w, premultiply, o);
    }
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    return true;
  }
};

// A PNG of the browser as BGRA rows of the image's width.
bool decode_png(const std::vector<std::uint8_t>& png, std::vector<std::uint8_t>& out,
                std::int32_t& width, std::int32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  image.format = PNG_FORMAT_BGRA;
  out.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  width = static_cast<std::int32_t>(image.width);
  height = static_cast<std::int32_t>(image.height);
  return true;
}

void premultiply(std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const unsigned a = bgra[i + 3];
    if (a == 255) continue;
    if (a == 0) {
      bgra[i] = bgra[i + 1] = bgra[i + 2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c)
      bgra[i + c] = static_cast<std::uint8_t>((bgra[i + c] * a + 127) / 255);
  }
}

// A rectangle of the view in pixels; of no area: none.
struct Box {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool none() const { return w <= 0 || h <= 0; }
  bool operator==(const Box&) const = default;
};

// Where the alpha of premultiplied BGRA rows is not zero; none when all of it is clear.
Box drawn_box(const std::uint8_t* px, std::int32_t width, std::int32_t height) {
  std::int32_t left = width, right = -1, top = -1, bottom = -1;
  const std::size_t row = std::size_t(width) * 4;
  for (std::int32_t y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(px + row * std::size_t(y));
    std::int32_t x = 0;
    while (x < width && (line[x] >> 24) == 0) ++x;
    if (x == width) continue;
    std::int32_t last = width - 1;
    while ((line[last] >> 24) == 0) --last;
    left = std::min(left, x);
    right = std::max(right, last);
    if (top < 0) top = y;
    bottom = y;
  }
  if (top < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

// Whether anything is drawn within `band` pixels of an edge of the region's rows that is not an
// edge of the view: the drawing may go on past it.
bool near_edge(const std::uint8_t* px, const Box& region, std::int32_t band, std::int32_t width,
               std::int32_t height) {
  const auto drawn = [&](std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    for (std::int32_t y = std::max(y0, 0); y < std::min(y1, region.h); ++y) {
      const auto* line =
          reinterpret_cast<const std::uint32_t*>(px + std::size_t(region.w) * 4 * std::size_t(y));
      for (std::int32_t x = std::max(x0, 0); x < std::min(x1, region.w); ++x)
        if ((line[x] >> 24) != 0) return true;
    }
    return false;
  };
  return (region.y > 0 && drawn(0, 0, region.w, band)) ||
         (region.y + region.h < height && drawn(0, region.h - band, region.w, region.h)) ||
         (region.x > 0 && drawn(0, 0, band, region.h)) ||
         (region.x + region.w < width && drawn(region.w - band, 0, region.w, region.h));
}

bool executable(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

struct WebView::State {
  ViewOptions options;
  ViewEvents events;
  std::chrono::nanoseconds period{};

  pid_t pid = -1;
  int to_browser = -1;
  int from_browser = -1;
  std::string incoming;     // bytes of messages not yet ended by their NUL
  std::size_t scanned = 0;  // of `incoming`, the bytes known to hold no NUL
  std::vector<char> chunk;  // what one read takes, kept for the next
  std::int64_t next_id = 1;
  std::string session;  // the page's session, flattened into the one pipe
  bool open = false;
  bool gone = false;  // the browser or the page's process ended
  bool closing = false;
  // Loading as far as commands are concerned: from `load` until the page's load event, so that
  // no turn in between runs them on the page that was there before.
  bool load_pending = false;
  std::int64_t navigate_id = 0;
  // Until the first address is answered, the screencast may still send the blank page as it
  // was made, before its background was made clear: nothing of it goes out.
  bool navigated = false;

  // The newest picture not yet handed on (a PNG in base64); handed on at `next_release`. The
  // screencast's pictures come premultiplied, a screenshot's with straight colours.
  std::optional<std::string> pending;
  bool pending_straight = false;
  Clock::time_point next_release{};
  std::vector<std::uint8_t> png;
  PngReader reader;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> last;  // the picture handed on last
  bool shown = false;
  // When the whole view is taken again: a while after the last picture, or at once after one
  // of the wrong size.
  static constexpr auto kRest = std::chrono::milliseconds(150);
  std::optional<Clock::time_point> retake_at;
  std::int64_t retake_id = 0;
  // A picture that came while the view was being taken is newer than the taking: the taking
  // is then dropped. One made before a taking that was handed on is older than it, however
  // late it comes: it is dropped. (Seconds since the epoch, as the screencast stamps them.)
  bool frame_since_retake = false;
  double retake_asked = 0.0;
  double older_than_shown = 0.0;

  // Frame control: the browser draws a frame only when the host begins one, at the set rate,
  // and hands back its picture with it. A page whose picture did not change is still: its
  // frames are then begun without a picture, and only every kStillEvery-th of them, until one
  // has damage (or the page says it changes, which brings a look at once).
  bool frame_control = false;
  bool drawn_anew = true;
  std::int64_t drawn_id = 0;
  static constexpr int kStillEvery = 10;
  // A still page that says nothing of it can change unasked is looked at only now and then.
  static constexpr int kQuietEvery = 50;
  bool quiet_page = false;
  std::int64_t quiet_id = 0;
  int still_every() const { return quiet_page ? kQuietEvery : kStillEvery; }
  std::int64_t begin_id = 0;
  // A frame begun before the browser has answered a change of the view may be drawn, under load,
  // from the view before (the part's drawing at the whole view's corner): it waits here for the
  // answer, and counts as begun meanwhile.
  static constexpr std::int64_t kBeginHeld = -1;
  std::int64_t view_id = 0;
  std::optional<json> begin_after_view;
  bool begin_captures = false;
  Clock::time_point next_begin{};
  double grid_origin = -1.0;
  long long grid_frame = 0;
  bool still = false;
  bool wake = false;
  bool stale_damage = false;
  bool ignored_damage = false;  // since the last picture
  // A page found still is told to say when it changes; a change before it heard that would be
  // lost in the damage its last picture leaves, so once it has heard, one more picture is taken.
  std::int64_t arm_id = 0;
  bool confirming = false;
  int quick_looks = 0;
  int skipped = 0;
  std::string last_data;
  Box last_box;  // the part of the view `last_data` shows; none: all of it

  // A page that draws in a part of the view only (a lower third) is taken in that part while
  // it moves: the browser's viewport is narrowed to it, which the page's layout does not see,
  // and the rest of the view is known to be clear. The part is where the last whole picture
  // drew, and some room; the whole view is taken again when anything may draw outside it: the
  // page says it changes (its document, an animation frame, an animation or transition begun),
  // an animated or self-changing element is near the part's edge or out of it, the last
  // picture drew near its edge, and every kWholeEvery-th picture all the same.
  static constexpr std::int32_t kRoom = 64;
  static constexpr std::int32_t kBand = 16;
  static constexpr int kWholeEvery = 250;
  static constexpr int kQuietFrames = 3;
  static constexpr int kQualifyFrames = 10;
  Box region;       // the part to take; none: the whole view
  Box viewport;     // the part the browser's viewport is narrowed to; none: not narrowed
  Box begin_box;    // what the frame begun shows
  Box view_before;  // the viewport before the last change of it
  // The whole view, made in one of two pictures in turn: the one handed on last stays as it is
  // until the stream has taken it. Each with the part of it that may not be clear.
  std::vector<std::uint8_t> canvas[2];
  Box canvas_drawn[2];
  int painted = 1;     // the picture handed on last
  int made = 0;        // the picture made last
  bool ready = false;  // `made` is not yet handed on
  int quiet = 0;       // pictures taken since the page last said it changes
  int since_whole = 0;
  bool edge_drawn = false;
  Box drawing;              // where the last picture drew
  bool box_inside = false;  // the animated and self-changing elements lie inside the part
  std::int64_t box_id = 0;
  std::optional<std::array<double, 4>> last_reach;  // the last box `__qvBox` gave
  // The page changed while a part was being taken: what it drew outside may be in that frame.
  bool doubtful = false;
  bool captured_before = false;  // the frame begun before this one took a picture
  bool fresh_view = false;       // the frame begun is the first of its view, and may show the last
  // The picture being taken is the first of the whole view after a part: under load the browser
  // may give it at the whole size before the page drew in it, clear or with the part's drawing
  // at the view's corner.
  bool first_widened = false;
  Box part_drawing;   // where the last part's picture drew, in the view
  int qualified = 0;  // frames begun in a row that could have been narrowed
  // An animation begun or repeated while a part was being taken: the part's picture is kept
  // aside until a look at the animated elements, after that frame, says whether the part still
  // holds them. No frame begins before the answer, which the next frame's part depends on.
  std::int64_t check_id = 0;
  bool held = false;       // the part's frame in flight, or its picture kept aside
  bool held_came = false;  // its picture is kept aside in `held_data`
  std::string held_data;
  Box held_box;
  void page_changes() {
    quiet = 0;
    quiet_page = false;
    if (begin_id != 0 && !begin_box.none()) doubtful = true;
    // A picture kept aside goes too.
    if (std::exchange(held_came, false)) last_data.clear();
    held = false;
  }

  ~State() {
    if (to_browser >= 0) ::close(to_browser);
    if (from_browser >= 0) ::close(from_browser);
    end_browser();
  }

  void end_browser() {
    if (pid <= 0) return;
    const auto limit = Clock::now() + kEndLimit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() >= limit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
  }

  bool send(const json& message) {
    if (to_browser < 0) return false;
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    text.push_back('\0');
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(to_browser, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{to_browser, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      if (n <= 0) {
        lost();
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::int64_t call(const std::string& method, json params = json::object(), bool in_page = true) {
    const std::int64_t id = next_id++;
    json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (in_page && !session.empty()) message["sessionId"] = session;
    send(message);
    return id;
  }

  void lost() {
    if (to_browser >= 0) ::close(to_browser);
    if (from_browser >= 0) ::close(from_browser);
    to_browser = from_browser = -1;
    if (!closing && !gone) {
      gone = true;
      if (events.web_process_gone) events.web_process_gone();
    }
  }

  // Reads what the pipe holds now and handles every whole message; a reply to `wanted` is
  // returned instead of handled.
  std::optional<json> read_available(std::int64_t wanted = 0) {
    constexpr std::size_t kChunk = 1 << 20;
    for (;;) {
      if (auto reply = take_message(wanted)) return reply;
      if (from_browser < 0) return std::nullopt;
      chunk.resize(kChunk);
      const ssize_t n = ::read(from_browser, chunk.data(), chunk.size());
      if (n > 0) incoming.append(chunk.data(), static_cast<std::size_t>(n));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return std::nullopt;
      if (n <= 0) {
        lost();
        return std::nullopt;
      }
    }
  }

  std::optional<json> take_message(std::int64_t wanted) {
    for (auto end = incoming.find('\0', scanned); end != std::string::npos;
         end = incoming.find('\0')) {
      const std::string_view text(incoming.data(), end);
      if (!take_picture(text)) {
        json message = parse_reply(text);
        if (!message.is_discarded()) {
          if (wanted != 0 && message.value("id", std::int64_t{0}) == wanted) {
            incoming.erase(0, end + 1);
            scanned = 0;
            return message;
          }
          handle(message);
        }
      }
      incoming.erase(0, end + 1);
      scanned = 0;
    }
    scanned = incoming.size();
    return std::nullopt;
  }

  // A screencast picture is megabytes of base64 in a small frame of JSON: taken out by hand
  // rather than parsed, the rest read as the message it is without it. False when the message
  // is anything else or not of the expected shape.
  bool take_picture(std::string_view text) {
    constexpr std::string_view kHead = R"({"method":"Page.screencastFrame","params":{"data":")";
    if (!text.starts_with(kHead)) return false;
    const auto end = text.find('"', kHead.size());
    if (end == std::string_view::npos) return false;
    const std::string_view data = text.substr(kHead.size(), end - kHead.size());
    if (data.find('\\') != std::string_view::npos) return false;
    std::string rest(kHead);
    rest.append(text.substr(end));
    json message = json::parse(rest, nullptr, false);
    if (message.is_discarded() || !message.contains("params") || !message["params"].is_object())
      return false;
    frame(message["params"], data);
    return true;
  }

  // A frame's reply holds its picture, megabytes of base64: taken out by hand as well, and put
  // back into the parsed rest.
  static json parse_reply(std::string_view text) {
    constexpr std::string_view kKey = R"("screenshotData":")";
    const auto at = text.find(kKey);
    if (at == std::string_view::npos) return json::parse(text.begin(), text.end(), nullptr, false);
    const auto from = at + kKey.size();
    const auto end = text.find('"', from);
    if (end == std::string_view::npos) return json::parse(text.begin(), text.end(), nullptr, false);
    const std::string_view data = text.substr(from, end - from);
    std::string rest(text.substr(0, from));
    rest.append(text.substr(end));
    json message = json::parse(rest, nullptr, false);
    if (!message.is_discarded() && message.contains("result") && message["result"].is_object())
      message["result"]["screenshotData"] = std::string(data);
    return message;
  }

  // Waits for the reply to one call, handling what comes before it.
  std::expected<json, std::string> await(std::int64_t id) {
    const auto limit = Clock::now() + kStartLimit;
    while (Clock::now() < limit) {
      if (auto reply = read_available(id)) {
        if (reply->contains("error")) return std::unexpected((*reply)["error"].dump());
        return reply->value("result", json::object());
      }
      if (from_browser < 0) return std::unexpected("the browser ended");
      pollfd p{from_browser, POLLIN, 0};
      ::poll(&p, 1, 100);
    }
    return std::unexpected("the browser did not answer");
  }

  void handle(json& message) {
    const std::string method = message.value("method", "");
    if (method.empty()) {
      if (begin_id != 0 && message.value("id", std::int64_t{0}) == begin_id) begun(message);
      if (box_id != 0 && message.value("id", std::int64_t{0}) == box_id) {
        box_id = 0;
        box_inside = inside_region(evaluated(message));
      }
      if (check_id != 0 && message.value("id", std::int64_t{0}) == check_id) checked(message);
      if (view_id != 0 && message.value("id", std::int64_t{0}) == view_id) {
        view_id = 0;
        if (begin_after_view) {
          begin_id =
              closing ? 0 : call("HeadlessExperimental.beginFrame", std::move(*begin_after_view));
          begin_after_view.reset();
        }
      }
      if (retake_id != 0 && message.value("id", std::int64_t{0}) == retake_id) retaken(message);
      if (drawn_id != 0 && message.value("id", std::int64_t{0}) == drawn_id) {
        drawn_id = 0;
        drawn_anew = true;
      }
      if (arm_id != 0 && message.value("id", std::int64_t{0}) == arm_id) {
        arm_id = 0;
        confirming = still;
        quiet_page = still && evaluated(message) == json(true);
      }
      if (quiet_id != 0 && message.value("id", std::int64_t{0}) == quiet_id) {
        quiet_id = 0;
        quiet_page = still && evaluated(message) == json(true);
      }
      if (navigate_id != 0 && message.value("id", std::int64_t{0}) == navigate_id) {
        navigate_id = 0;
        navigated = true;
        // The first frames after a navigation may still be the blank page's white, drawn before
        // its background was made clear: pictures are taken once the page has drawn anew.
        if (frame_control) {
          drawn_anew = false;
          drawn_id =
              call("Runtime.evaluate",
                   {{"expression", kDrawnAnew}, {"awaitPromise", true}, {"returnByValue", true}});
        }
        // A page that cannot be reached loads nothing that would end the wait.
        const auto& result = message.contains("result") ? message["result"] : json::object();
        if (message.contains("error") || !result.value("errorText", "").empty()) {
          load_pending = false;
        }
      }
      return;
    }
    json params = message.contains("params") ? std::move(message["params"]) : json::object();
    if (method == "Page.screencastFrame") {
      const auto data = params.find("data");
      frame(params, data != params.end() && data->is_string()
                        ? std::string_view(data->get_ref<const std::string&>())
                        : std::string_view());
    } else if (method == "Runtime.bindingCalled") {
      // Told once; after that the page tells nothing until it is found still again.
      if (params.value("name", "") == "qvWake") quiet_page = false;
      if (params.value("name", "") == "qvConsole" && events.console) {
        events.console(params.value("payload", ""));
      } else if (params.value("name", "") == "qvWake" && params.value("payload", "") == "w") {
        // The part may no longer hold all the page draws.
        page_changes();
      } else if (params.value("name", "") == "qvWake" && params.value("payload", "") == "a") {
        animation_news();
      } else if (params.value("name", "") == "qvWake") {
        // Its change may already be drawn: in a frame begun before this came, whose damage
        // now counts, or in one whose damage passed for the last picture's own, when a picture
        // is taken.
        wake = true;
        if (ignored_damage) still = false;
        stale_damage = false;
        // From a page found still that moved again unasked: the part taken may no longer hold it.
        if (!viewport.none() || !begin_box.none()) page_changes();
      }
    } else if (method == "Page.loadEventFired") {
      if (navigate_id == 0) load_pending = false;
    } else if (method == "Inspector.targetCrashed" || method == "Target.targetCrashed" ||
               (method == "Target.detachedFromTarget" &&
                params.value("sessionId", "") == session)) {
      if (!closing && !gone) {
        gone = true;
        if (events.web_process_gone) events.web_process_gone();
      }
    }
  }

  // The browser drops the pictures of a page whose frames wait for their acknowledgement, and
  // sends no later one when the page then rests: each frame is acknowledged at once, only the
  // newest waits for its turn here, and a while after the picture last changed the whole view
  // is taken once more, so the page's last look is never one that was dropped. (Taking it makes
  // the screencast send the same picture again, which changes nothing.)
  void frame(const json& params, std::string_view data) {
    call("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", std::int64_t{0})}});
    if (closing || !navigated || data.empty()) return;
    if (const auto meta = params.find("metadata"); meta != params.end() && meta->is_object()) {
      if (meta->value("timestamp", older_than_shown) < older_than_shown) return;
    }
    frame_since_retake = true;
    if (!pending) pending.emplace();
    pending->assign(data);
    pending_straight = false;
  }

  void release_due_frame() {
    const auto now = Clock::now();
    if ((!pending && !ready) || now < next_release) return;
    // Paced from the previous release; a page that fell behind starts a fresh period.
    next_release = std::max(next_release + period, now);
    if (next_release > now + period) next_release = now + period;
    if (ready) {
      ready = false;
      painted = made;
      if (events.paint) {
        events.paint(
            Paint{canvas[made].data(), options.width, options.height, options.width * 4, true});
      }
      shown = true;
      return;
    }
    const std::string data = std::move(*pending);
    pending.reset();
    if (options.width < 1 || options.height < 1) return;
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (!base64_decode(data, png)) return;
    if (!reader.decode(png, pixels, width, height, pending_straight)) {
      if (!decode_png(png, pixels, width, height)) return;
      if (pending_straight) premultiply(pixels);
    }
    // The first pictures of a new page may be cut short while its view takes its size.
    if (width != options.width || height != options.height) {
      retake_at = now;
      return;
    }
    // The same picture again tells the parent nothing.
    if (shown && !frame_control && pixels == last) return;
    if (events.paint) events.paint(Paint{pixels.data(), width, height, width * 4});
    shown = true;
    last.swap(pixels);
    retake_at = now + kRest;
  }

  bool look_asked() const { return wake || confirming || quick_looks > 0; }

  // The frames of a still page that passed while the host slept are skipped as each would have
  // been in a turn of its own, before the messages that came meanwhile, up to the look.
  void skip_passed() {
    if (!frame_control || !still || !quiet_page || look_asked() || begin_id != 0 || check_id != 0 ||
        closing)
      return;
    const auto now = Clock::now();
    while (next_begin <= now && skipped + 1 < still_every()) {
      next_begin += period;
      ++skipped;
    }
  }

  void begin_due() {
    if (!frame_control || begin_id != 0 || check_id != 0 || closing) return;
    const auto now = Clock::now();
    if (now < next_begin) return;
    next_begin = std::max(next_begin + period, now);
    if (next_begin > now + period) next_begin = now + period;
    if (still) {
      // A page that says it changes is looked at now; one that changed nothing it shows gives
      // no picture.
      const bool look = wake || confirming || quick_looks > 0 || ++skipped >= still_every();
      if (!look) return;
      // A page that was still loading when found still is asked again; one that has told of a
      // change since tells nothing more and is not asked.
      if (!quiet_page && !look_asked() && arm_id == 0 && quiet_id == 0) {
        quiet_id =
            call("Runtime.evaluate",
                 {{"expression", "!!(window.__qvStill && window.__qvQuiet && window.__qvQuiet())"},
                  {"returnByValue", true},
                  {"silent", true}});
      }
      if (wake) stale_damage = false;
      wake = false;
      if (quick_looks > 0) --quick_looks;
      skipped = 0;
    }
    // The page's frame times lie on the house's grid of frames (the monotonic clock's, in
    // milliseconds): its animations step by whole frames, also past a frame that came late.
    const double period_ms = std::chrono::duration<double, std::milli>(period).count();
    const double now_ms = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    if (grid_origin < 0.0) grid_origin = now_ms;
    const auto frame = std::max(grid_frame + 1, std::llround((now_ms - grid_origin) / period_ms));
    grid_frame = frame;
    const double ticks = grid_origin + static_cast<double>(frame) * period_ms;
    json params{{"frameTimeTicks", ticks}, {"interval", period_ms}};
    begin_captures = navigated && drawn_anew && (!still || confirming);
    // A frame that takes no picture tells of damage anywhere in the view.
    Box part;
    // The first picture after frames without one may come before the narrowed view is drawn.
    const bool will_do = begin_captures && captured_before && part_will_do();
    qualified = will_do ? qualified + 1 : 0;
    // A view is narrowed only after a while it could be, lest it change every few frames; the
    // whole picture taken now and then breaks no such while.
    if (will_do && since_whole < kWholeEvery &&
        (viewport == region || qualified >= kQualifyFrames)) {
      // A confirming look is compared with the picture before it, so it is taken alike, in
      // the view as it is.
      if (!confirming || (last_box == region && viewport == region)) part = region;
    }
    // The first picture of a view just narrowed or widened may still show the view before.
    fresh_view = begin_captures && part != viewport;
    if (part != viewport) {
      view_before = viewport;
      narrow(part);
    }
    begin_box = part;
    doubtful = false;
    captured_before = begin_captures;
    if (begin_captures && !region.none()) {
      box_id = call("Runtime.evaluate", {{"expression", "window.__qvBox ? window.__qvBox() : null"},
                                         {"returnByValue", true},
                                         {"silent", true}});
    }
    if (begin_captures) params["screenshot"] = {{"format", "png"}, {"optimizeForSpeed", true}};
    if (view_id != 0) {
      begin_after_view = std::move(params);
      begin_id = kBeginHeld;
      return;
    }
    begin_id = call("HeadlessExperimental.beginFrame", std::move(params));
  }

  // Whether the first picture of a changed view is of that view: of its size, which the view
  // before did not have.
  bool of_new_view(std::string_view data) const {
    std::vector<std::uint8_t> head;
    // The signature, the IHDR chunk's length and type, then its width and height.
    if (data.size() < 32 || !base64_decode(data.substr(0, 32), head) || head.size() < 24 ||
        std::memcmp(&head[12], "IHDR", 4) != 0)
      return false;
    const auto size = [this](const Box& b) {
      return b.none() ? std::pair{options.width, options.height} : std::pair{b.w, b.h};
    };
    const std::pair got{static_cast<std::int32_t>(be32(&head[16])),
                        static_cast<std::int32_t>(be32(&head[20]))};
    return got == size(begin_box) && got != size(view_before);
  }

  bool part_will_do() const {
    return !region.none() && quiet >= kQuietFrames && box_inside && !edge_drawn;
  }

  // The browser's viewport narrowed to the part, or widened again for none.
  void narrow(const Box& part) {
    json params = view_metrics(std::max(options.width, 1), std::max(options.height, 1));
    if (!part.none()) {
      params["viewport"] = {
          {"x", part.x}, {"y", part.y}, {"width", part.w}, {"height", part.h}, {"scale", 1}};
    }
    view_id = call("Emulation.setDeviceMetricsOverride", std::move(params));
    viewport = part;
  }

  // Whether the page's animated and self-changing elements, as `__qvBox` gave them, keep off
  // the region's edges that are not the view's, by more than twice the way they went since
  // the last time.
  bool inside_region(const json& value) {
    const auto before = last_reach;
    last_reach.reset();
    if (!value.is_array()) return false;
    if (value.empty()) return true;
    if (value.size() != 4 || region.none()) return false;
    std::array<double, 4> reach{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!value[i].is_number()) return false;
      reach[i] = value[i].get<double>();
    }
    last_reach = reach;
    double moved = 0.0;
    if (before) {
      for (std::size_t i = 0; i < 4; ++i)
        moved = std::max(moved, std::abs(reach[i] - (*before)[i]));
    }
    const double room = kBand + 2.0 * moved;
    return (region.x == 0 || reach[0] >= region.x + room) &&
           (region.y == 0 || reach[1] >= region.y + room) &&
           (region.x + region.w >= options.width || reach[2] <= region.x + region.w - room) &&
           (region.y + region.h >= options.height || reach[3] <= region.y + region.h - room);
  }

  // A picture of the whole view or of the part `shows` into `canvas`: the part where the page
  // drew is found in a whole picture, and a part's picture is looked at for drawing near its
  // edge. False for a picture that cannot be read or is not of the size asked for.
  bool compose(std::string_view data, const Box& shows) {
    const std::int32_t width = options.width, height = options.height;
    if (width < 1 || height < 1 || !base64_decode(data, png)) return false;
    std::int32_t w = 0, h = 0;
    if (!reader.decode(png, pixels, w, h, true)) {
      if (!decode_png(png, pixels, w, h)) return false;
      premultiply(pixels);
    }
    const Box asked = shows.none() ? Box{0, 0, width, height} : shows;
    // The first pictures of a new page may be cut short while its view takes its size.
    if (w != asked.w || h != asked.h) {
      region = {};
      return false;
    }
    const std::size_t row = std::size_t(width) * 4;
    made = painted ^ 1;
    auto& canvas = this->canvas[made];
    auto& canvas_drawn = this->canvas_drawn[made];
    if (shows.none()) {
      const Box d = drawn_box(pixels.data(), width, height);
      const Box& p = part_drawing;
      if (std::exchange(first_widened, false) &&
          (d.none() ||
           (!p.none() && d == Box{p.x - view_before.x, p.y - view_before.y, p.w, p.h}))) {
        // Doubtful: dropped, the last picture held, and the next one of the whole view taken.
        return false;
      }
      canvas.swap(pixels);
      canvas_drawn = d;
      drawing = canvas_drawn;
      since_whole = 0;
      edge_drawn = false;
      Box next;
      const bool within = !region.none() && !d.none() && d.x >= region.x + 2 * kBand &&
                          d.y >= region.y + 2 * kBand &&
                          d.x + d.w <= region.x + region.w - 2 * kBand &&
                          d.y + d.h <= region.y + region.h - 2 * kBand;
      // A part that still holds the drawing with room to spare is kept, with what is known of it.
      if (within) {
        next = region;
      } else if (!canvas_drawn.none()) {
        const auto x0 = std::max(canvas_drawn.x - kRoom, 0);
        const auto y0 = std::max(canvas_drawn.y - kRoom, 0);
        const auto x1 = std::min(canvas_drawn.x + canvas_drawn.w + kRoom, width);
        const auto y1 = std::min(canvas_drawn.y + canvas_drawn.h + kRoom, height);
        next = {x0, y0, x1 - x0, y1 - y0};
        // A drawing that goes to and fro keeps to one part: the part grows to hold it.
        if (!region.none()) {
          const auto ux0 = std::min(next.x, region.x), uy0 = std::min(next.y, region.y);
          const auto ux1 = std::max(next.x + next.w, region.x + region.w);
          const auto uy1 = std::max(next.y + next.h, region.y + region.h);
          const Box grown{ux0, uy0, ux1 - ux0, uy1 - uy0};
          if (std::int64_t{grown.w} * grown.h * 2 <= std::int64_t{width} * height) next = grown;
        }
        // Worth it for a part of half the view or less.
        if (std::int64_t{next.w} * next.h * 2 > std::int64_t{width} * height) next = {};
      }
      if (next != region) {
        region = next;
        box_inside = false;
      }
    } else {
      // A drawing that jumped away from where it was, or that the part cuts, may now be drawn
      // outside the part, even before the page tells of it: dropped, and the whole view taken.
      Box d = drawn_box(pixels.data(), shows.w, shows.h);
      d.x += shows.x;
      d.y += shows.y;
      const Box& was = drawing;
      const bool jumped =
          !was.none() && (d.none() || d.x > was.x + kBand || d.y > was.y + kBand ||
                          d.x + d.w < was.x + was.w - kBand || d.y + d.h < was.y + was.h - kBand);
      if (jumped || near_edge(pixels.data(), shows, 1, width, height)) {
        edge_drawn = true;
        drawing = {};
        return false;
      }
      drawing = d;
      part_drawing = d;
      canvas.resize(row * std::size_t(height));
      for (std::int32_t y = canvas_drawn.y; y < canvas_drawn.y + canvas_drawn.h; ++y)
        std::memset(canvas.data() + row * std::size_t(y) + std::size_t(canvas_drawn.x) * 4, 0,
                    std::size_t(canvas_drawn.w) * 4);
      for (std::int32_t y = 0; y < shows.h; ++y)
        std::memcpy(canvas.data() + row * std::size_t(shows.y + y) + std::size_t(shows.x) * 4,
                    pixels.data() + std::size_t(shows.w) * 4 * std::size_t(y),
                    std::size_t(shows.w) * 4);
      canvas_drawn = shows;
      ++since_whole;
      edge_drawn = near_edge(pixels.data(), shows, kBand, width, height);
    }
    ready = true;
    return true;
  }

  void begun(json& message) {
    begin_id = 0;
    if (!message.contains("result") || closing) return;
    auto& result = message["result"];
    if (!begin_captures) {
      // The first frame after a picture tells of damage, the picture's own, unless the page
      // said it changed. Any other damage brings a picture with the next frame.
      const bool damage = result.value("hasDamage", false);
      if (damage && !stale_damage) still = quiet_page = false;
      if (damage && stale_damage) ignored_damage = true;
      stale_damage = false;
      return;
    }
    const auto data = result.find("screenshotData");
    if (data == result.end() || !data->is_string()) return;
    auto& text = data->get_ref<std::string&>();
    ignored_damage = false;
    if (quiet < kQuietFrames) ++quiet;
    if (doubtful || (fresh_view && !of_new_view(text))) {
      // Dropped; the next picture holds.
      doubtful = false;
      held = false;
      last_data.clear();
      return;
    }
    if (held) {
      held_came = true;
      held_data.swap(text);
      held_box = begin_box;
      return;
    }
    first_widened = fresh_view && begin_box.none() && !view_before.none();
    take(text, begin_box);
    first_widened = false;
  }

  // A picture of the part `box` (none: the whole view) as the browser gave it.
  void take(std::string& text, const Box& box) {
    if (text == last_data && box == last_box) {
      // A change the page told of after this picture was taken still counts.
      still = true;
      stale_damage = true;
      // Two looks at once: the first only clears the picture's damage.
      quick_looks = 2;
      skipped = 0;
      if (confirming) {
        confirming = false;
        return;
      }
      // The page tells of its next change from now on, and whether it could change unasked.
      arm_id = call(
          "Runtime.evaluate",
          {{"expression", "window.__qvStill = true, window.__qvQuiet ? window.__qvQuiet() : false"},
           {"returnByValue", true},
           {"silent", true}});
      return;
    }
    still = quiet_page = false;
    confirming = false;
    last_data = text;
    last_box = box;
    if (!compose(last_data, box)) last_data.clear();
  }

  static json evaluated(const json& message) {
    const json none;
    return message.contains("result") && message["result"].contains("result")
               ? message["result"]["result"].value("value", none)
               : none;
  }

  void animation_news() {
    // Only a part's frame in flight can be kept; anything else is taken as any change.
    if (check_id != 0 || held || begin_id == 0 || begin_box.none()) {
      page_changes();
      return;
    }
    held = true;
    held_came = false;
    check_id = call("Runtime.evaluate", {{"expression", "window.__qvBox ? window.__qvBox() : null"},
                                         {"returnByValue", true},
                                         {"silent", true}});
  }

  void checked(const json& message) {
    check_id = 0;
    // The next frame's look measures its way from the look before this one.
    const auto reach = last_reach;
    box_inside = inside_region(evaluated(message));
    last_reach = reach;
    if (!held) return;
    if (!box_inside) {
      // The kept picture is dropped, or the frame's picture when it comes.
      page_changes();
      return;
    }
    held = false;
    if (std::exchange(held_came, false)) take(held_data, held_box);
  }

  // How long the host may wait for the browser before something here falls due.
  std::chrono::milliseconds until_due(std::chrono::milliseconds longest) const {
    auto due = Clock::now() + longest;
    if (pending || ready) due = std::min(due, next_release);
    if (frame_control && begin_id == 0 && check_id == 0) {
      // A still page's frames without a look need no turn: the next one due is the look.
      auto begin = next_begin;
      if (still && quiet_page && !look_asked())
        begin += period * std::max(still_every() - 1 - skipped, 0);
      due = std::min(due, std::chrono::time_point_cast<Clock::duration>(begin));
    }
    if (retake_at && !frame_control) due = std::min(due, *retake_at);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), longest);
  }

  void retake() {
    if (frame_control) return;
    if (!retake_at || retake_id != 0 || closing || pending || Clock::now() < *retake_at) return;
    retake_at.reset();
    frame_since_retake = false;
    retake_asked =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    retake_id = call("Page.captureScreenshot", {{"format", "png"}, {"fromSurface", true}});
  }

  void retaken(json& message) {
    retake_id = 0;
    if (!message.contains("result") || pending || frame_since_retake) return;
    auto& result = message["result"];
    if (result.contains("data") && result["data"].is_string()) {
      pending = std::move(result["data"].get_ref<std::string&>());
      pending_straight = true;
      older_than_shown = retake_asked;
    }
  }
};

WebView::WebView(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebView::WebView(WebView&&) noexcept = default;
WebView& WebView::operator=(WebView&&) noexcept = default;
WebView::~WebView() {
  if (state_) close();
}

std::expected<WebView, std::string> WebView::create(const ViewOptions& options, ViewEvents events) {
  const auto program = find_browser(options.browser);
  if (!program) return std::unexpected("no chromium found (QV_HTML_CHROMIUM or PATH)");

  auto state = std::make_unique<State>();
  state->options = options;
  state->events = std::move(events);
  const std::int32_t fps = options.fps >= 1 ? options.fps : 30;
  state->period = std::chrono::nanoseconds(1'000'000'000LL / fps);
  // A view of no area has nothing to paint; the browser still needs a window of one pixel.
  const auto width = std::max(options.width, 1);
  const auto height = std::max(options.height, 1);

  std::vector<std::string> args = {
      program->string(), "--headless", "--remote-debugging-pipe", "--disable-gpu", "--disable-quic",
      "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-extensions", "--mute-audio",
      "--hide-scrollbars", "--autoplay-policy=no-user-gesture-required",
      // A page that is not on screen still animates at full rate.
      "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      "--user-data-dir=" + (options.data_dir / "profile").string(), "about:blank"};
  if (!options.sandbox) args.insert(args.begin() + 1, "--no-sandbox");
  // The headless shell lets the host begin each frame and take its picture at once.
  state->frame_control = program->filename().string().find("headless-shell") != std::string::npos;
  if (state->frame_control) {
    // Its window is drawn on every frame besides the picture, which the page's metrics make
    // whatever size the view has: a window of one pixel costs next to nothing (a lower third's
    // frame took its GPU process 5 ms against 13 with a window of the view's size).
    args.insert(args.end() - 1, {"--enable-begin-frame-control",
                                 "--run-all-compositor-stages-before-draw", "--window-size=1,1"});
  } else {
    args.insert(args.end() - 1,
                "--window-size=" + std::to_string(width) + "," + std::to_string(height));
  }

  // The browser's own temporary folders go inside its profile's folder, which goes with it.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
  }
  env.push_back("TMPDIR=" + options.data_dir.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int to[2];
  int from[2];
  if (::pipe2(to, O_CLOEXEC) != 0) return std::unexpected("no pipe for the browser");
  if (::pipe2(from, O_CLOEXEC) != 0) {
    ::close(to[0]);
    ::close(to[1]);
    return std::unexpected("no pipe for the browser");
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("the browser could not be started");
  if (pid == 0) {
    // The browser ends with the host, however the host ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // The protocol is read on descriptor 3 and written on 4; nothing of the browser's own
    // output reaches the host's streams.
    const int in = ::fcntl(to[0], F_DUPFD, 10);
    const int out = ::fcntl(from[1], F_DUPFD, 10);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    // The browser raises its display threads above normal where it may (nice -8 as root), beside
    // the switcher's render loop on the same cores: it may not. Neither step needs a privilege
    // the child lacks; where one is refused the browser could not raise them anyway.
    const rlimit no_raise{0, 0};
    (void)::setrlimit(RLIMIT_NICE, &no_raise);
    (void)::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(to[0]);
  ::close(from[1]);
  state->pid = pid;
  state->to_browser = to[1];
  state->from_browser = from[0];
  ::fcntl(state->from_browser, F_SETFL, ::fcntl(state->from_browser, F_GETFL) | O_NONBLOCK);

  State& s = *state;
  auto targets = s.await(s.call("Target.getTargets", json::object(), false));
  if (!targets) return std::unexpected("the browser did not start: " + targets.error());
  std::string target;
  std::vector<std::string> others;
  for (const auto& t : targets->value("targetInfos", json::array())) {
    if (t.value("type", "") != "page") continue;
    if (target.empty() && !s.frame_control) {
      target = t.value("targetId", "");
    } else {
      others.push_back(t.value("targetId", ""));
    }
  }
  if (target.empty()) {
    json params{{"url", "about:blank"}};
    if (s.frame_control) params["enableBeginFrameControl"] = true;
    auto made = s.await(s.call("Target.createTarget", std::move(params), false));
    if (!made) return std::unexpected("the browser made no page: " + made.error());
    target = made->value("targetId", "");
  }
  auto attached =
      s.await(s.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false));
  if (!attached) return std::unexpected("the page could not be reached: " + attached.error());
  s.session = attached->value("sessionId", "");
  // The first page, made without frame control, would only take memory.
  for (const auto& other : others) s.call("Target.closeTarget", {{"targetId", other}}, false);

  const json steps[][2] = {
      {"Emulation.setDefaultBackgroundColorOverride",
       {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}}},
      {"Emulation.setDeviceMetricsOverride", view_metrics(width, height)},
      {"Emulation.setFocusEmulationEnabled", {{"enabled", true}}},
      {"Inspector.enable", json::object()},
      {"Page.enable", json::object()},
      {"Runtime.enable", json::object()},
      {"Runtime.addBinding", {{"name", "qvConsole"}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", kConsoleScript}}},
      {"Runtime.addBinding", {{"name", "qvWake"}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", kWakeScript}}},
      {"Page.startScreencast",
       {{"format", "png"}, {"everyNthFrame", 1}, {"maxWidth", width}, {"maxHeight", height}}},
      // The screencast begins with the blank page's old drawing, made before its background was
      // clear: a picture is taken only once the page has drawn anew.
      {"Runtime.evaluate",
       {{"expression", kDrawnAnew}, {"awaitPromise", true}, {"returnByValue", true}}},
  };
  for (const auto& [method, params] : steps) {
    const auto name = method.get<std::string>();
    if (s.frame_control && (name == "Page.startScreencast" || name == "Runtime.evaluate")) continue;
    auto done = s.await(s.call(method.get<std::string>(), params));
    if (!done) return std::unexpected(method.get<std::string>() + " failed: " + done.error());
  }
  s.older_than_shown =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  s.open = true;
  s.next_begin = Clock::now();
  return WebView(std::move(state));
}

void WebView::load(const std::string& url) {
  if (!state_->open) return;
  state_->load_pending = true;
  state_->still = false;
  state_->region = {};
  state_->page_changes();
  // The browser starts no page for an empty address; the empty page is about:blank.
  state_->navigate_id = state_->call("Page.navigate", {{"url", url.empty() ? "about:blank" : url}});
}

bool WebView::is_loading() const { return state_->open && state_->load_pending; }

void WebView::run_javascript(const std::string& script) {
  if (!state_->open) return;
  state_->page_changes();
  // Scripts run in the order given, so the console is forwarded before the command runs.
  for (const std::string& text : {std::string(kConsoleScript), script}) {
    state_->call("Runtime.evaluate", {{"expression", text}, {"silent", true}});
  }
}

void WebView::pump() {
  // Before the messages that came while it slept, which may ask for a look.
  if (state_->open) state_->skip_passed();
  state_->read_available();
  if (state_->open) {
    state_->begin_due();
    state_->release_due_frame();
    state_->retake();
  }
}

void WebView::wait(std::chrono::milliseconds longest, int also) {
  pollfd p[2] = {{state_->from_browser, POLLIN, 0}, {also, POLLIN, 0}};
  const auto left = state_->from_browser < 0 ? longest : state_->until_due(longest);
  // A descriptor below zero is passed over.
  ::poll(p, 2, static_cast<int>(left.count()));
}

void WebView::close() {
  if (!state_->open) return;
  state_->open = false;
  state_->closing = true;
  state_->pending.reset();
  if (!state_->gone) state_->call("Browser.close", json::object(), false);
}

std::optional<fs::path> find_browser(const fs::path& given) {
  if (!given.empty()) return executable(given) ? std::optional(given) : std::nullopt;
  if (const char* set = std::getenv("QV_HTML_CHROMIUM"); set != nullptr && *set != '\0') {
    return executable(set) ? std::optional<fs::path>(set) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser"}) {
    std::size_t from = 0;
    while (from <= dirs.size()) {
      auto colon = dirs.find(':', from);
      if (colon == std::string_view::npos) colon = dirs.size();
      const fs::path dir(dirs.substr(from, colon - from));
      if (!dir.empty() && executable(dir / name)) return dir / name;
      from = colon + 1;
    }
  }
  return std::nullopt;
}

bool sandbox_runs() {
  // The namespaces the browser's sandbox makes for each page's process.
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET) == 0 ? 0 : 1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> sandbox_missing() {
  if (!sandbox_runs()) return "the page's sandbox (user namespaces) cannot run here";
  if (::geteuid() == 0) return "the browser keeps its sandbox off when run as root";
  return std::nullopt;
}

}  // namespace qv::html
