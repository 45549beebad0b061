#include "gpu/cpu/staging.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::engine::gpu {

namespace {
// A waiting producer looks at its running flag at least this often.
constexpr auto kSlotWait = std::chrono::milliseconds(50);
// A waiting producer finding every slot held this long takes the oldest unclaimed one.
constexpr auto kStealAfter = std::chrono::milliseconds(200);
}  // namespace

namespace {
// Whether the `bytes` bytes at `p` are all zero; a row with any other byte ends the look at its
// first 64 bytes that hold one.
bool all_zero(const std::uint8_t* p, std::size_t bytes) {
  std::size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < 64; k += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i + k, 8);
      any |= word;
    }
    if (any != 0) return false;
  }
  for (; i < bytes; ++i)
    if (p[i] != 0) return false;
  return true;
}
}  // namespace

std::expected<void, std::string> convert_frame_rows(const common::SourceFrame& frame,
                                                    unsigned factor, std::uint32_t first,
                                                    std::uint32_t end, std::byte* out,
                                                    std::size_t stride) {
  const bool rgb =
      frame.format == common::PixelFormat::Rgba8 || frame.format == common::PixelFormat::Bgra8;
  const common::Planes* planes = frame.planes();
  if (!rgb || planes == nullptr || size_problem(frame) || plane_problem(frame))
    return convert_reduced_rows_on_cpu(frame, factor, first, end, out, stride);
  const unsigned f = factor >= 4 ? 4 : factor >= 2 ? 2 : 1;
  const auto plane = planes->plane(0);
  const std::size_t row_bytes = std::size_t{frame.width} * 4;
  // A row of the picture reads only the frame's rows of its block.
  const auto clear = [&](std::uint32_t y) {
    const std::uint32_t y1 = std::min<std::uint32_t>(frame.height, (y + 1) * f);
    for (std::uint32_t r = y * f; r < y1; ++r)
      if (!all_zero(plane.data() + std::size_t{r} * frame.strides[0], row_bytes)) return false;
    return true;
  };
  const std::size_t texel_bytes = half_rgba_row_bytes(reduced_size(frame.width, f));
  std::uint32_t y = first;
  while (y < end) {
    const bool zero = clear(y);
    std::uint32_t run = y + 1;
    while (run < end && clear(run) == zero) ++run;
    std::byte* rows = out + std::size_t{y - first} * stride;
    if (zero) {
      for (std::uint32_t r = y; r < run; ++r)
        std::memset(rows + std::size_t{r - y} * stride, 0, texel_bytes);
    } else if (auto r = convert_reduced_rows_on_cpu(frame, f, y, run, rows, stride); !r) {
      return r;
    }
    y = run;
  }
  return {};
}

namespace {
#if defined(__x86_64__)
// Whole 64-byte lines, two stores a line.
__attribute__((target("avx"))) std::size_t stream_lines_avx(std::byte* to, const std::byte* from,
                                                            std::size_t bytes) {
  std::size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i), a);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
  }
  return i;
}
#endif

// Bytes on around the cache where the target allows: another thread reads the staged rows, later.
void stream_copy(std::byte* to, const std::byte* from, std::size_t bytes) {
  std::size_t i = 0;
#if defined(__x86_64__)
  const auto at = reinterpret_cast<std::uintptr_t>(to);
  if (at % 32 == 0 && cpu_has_avx2())
    i = stream_lines_avx(to, from, bytes);
  else if (at % 16 == 0)
    for (; i + 16 <= bytes; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
#endif
  std::memcpy(to + i, from + i, bytes - i);
}
}  // namespace

std::expected<void, std::string> convert_frame_with_copy(const common::SourceFrame& frame,
                                                         std::byte* out, std::size_t stride,
                                                         unsigned factor, std::byte* copy,
                                                         std::size_t copy_stride) {
  const std::uint32_t w = frame.width, h = frame.height;
  if (w == 0 || h == 0) return convert_frame_rows(frame, 1, 0, h, out, stride);
  const std::size_t bytes = half_rgba_row_bytes(w);
  const std::size_t row_bytes = (bytes + 63) / 64 * 64;
  // Two rows half a line past a 64-byte boundary: the row loops store into the cache there, and
  // 32-byte stores split no line.
  thread_local std::vector<std::byte> cached;
  cached.resize(2 * row_bytes + 128);
  const auto base = reinterpret_cast<std::uintptr_t>(cached.data());
  std::byte* const a = cached.data() + (96 - base % 64) % 64;
  std::byte* const b = a + row_bytes;
  std::uint32_t y = 0;  // the next row to go into `out`
  // Row r into `into`; into `out` too when it is the next one there.
  const auto row_into = [&](std::uint32_t r, std::byte* into) -> std::expected<void, std::string> {
    if (r > y)
      if (auto e = convert_frame_rows(frame, 1, y, r, out + std::size_t{y} * stride, stride); !e)
        return e;
    y = std::max(y, r);
    if (auto e = convert_frame_rows(frame, 1, r, r + 1, into, row_bytes); !e) return e;
    if (r == y) {
      stream_copy(out + std::size_t{r} * stride, into, bytes);
      ++y;
    }
    return {};
  };
  for (std::uint32_t j = 0; j < reduced_size(h, factor); ++j) {
    const std::uint32_t r0 = std::min(j * factor + factor / 2 - 1, h - 1);
    const std::uint32_t r1 = std::min(j * factor + factor / 2, h - 1);
    if (auto e = row_into(r0, a); !e) return e;
    if (r1 != r0)
      if (auto e = row_into(r1, b); !e) return e;
    reduce_half_row(reinterpret_cast<const std::uint16_t*>(a),
                    reinterpret_cast<const std::uint16_t*>(r1 != r0 ? b : a), w, factor,
                    reinterpret_cast<std::uint16_t*>(copy + std::size_t{j} * copy_stride));
  }
  if (y < h)
    if (auto e = convert_frame_rows(frame, 1, y, h, out + std::size_t{y} * stride, stride); !e)
      return e;
#if defined(__x86_64__)
  _mm_sfence();
#endif
  return {};
}

std::size_t UploadRing::copy_stride(unsigned factor) const {
  return half_rgba_row_bytes(reduced_size(width_, factor));
}

std::shared_ptr<UploadRing> UploadRing::create(std::uint32_t width, std::uint32_t height,
                                               unsigned slots, bool copies) {
  std::shared_ptr<UploadRing> ring(new UploadRing());
  ring->width_ = width;
  ring->height_ = height;
  ring->stride_ = half_rgba_row_bytes(width);
  ring->slot_bytes_ = ring->stride_ * height;
  ring->slots_.assign(slots + 1, Slot{});
  // Written by producers while uploads read other slots: a slot goes back to the producers only
  // once its upload has copied it. Aligned for the conversions' streamed stores.
  const std::size_t bytes = (ring->slot_bytes_ * ring->slots_.size() + 63) / 64 * 64;
  ring->memory_.reset(
      static_cast<std::byte*>(std::aligned_alloc(64, std::max<std::size_t>(bytes, 64))));
  if (!ring->memory_) throw std::bad_alloc();
  if (copies) {
    // Room for the larger copy, by 2.
    ring->copy_bytes_ = (ring->copy_stride(2) * reduced_size(height, 2) + 63) / 64 * 64;
    ring->copies_.reset(static_cast<std::byte*>(std::aligned_alloc(
        64, std::max<std::size_t>(ring->copy_bytes_ * ring->slots_.size(), 64))));
    if (!ring->copies_) throw std::bad_alloc();
  }
  return ring;
}

std::optional<std::size_t> UploadRing::oldest_unclaimed_locked() const {
  std::optional<std::size_t> pick;
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].busy && !slots_[i].claimed && (!pick || slots_[i].stamp < slots_[*pick].stamp))
      pick = i;
  return pick;
}

UploadRing::Lease UploadRing::lend_locked(std::size_t i, bool claimed) {
  slots_[i] = Slot{true, claimed, ++stamps_, {}};
  return Lease{static_cast<unsigned>(i), slots_[i].stamp};
}

std::optional<UploadRing::Lease> UploadRing::acquire(const std::atomic<bool>* running) {
  Painted held;
  return acquire(running, held);
}

void UploadRing::set_painted(const Lease& lease, Painted painted) {
  std::lock_guard lock(mutex_);
  if (lease.slot >= slots_.size()) return;
  Slot& s = slots_[lease.slot];
  if (s.stamp == lease.stamp) s.painted = std::move(painted);
}

std::optional<UploadRing::Lease> UploadRing::acquire(const std::atomic<bool>* running,
                                                     Painted& held) {
  std::unique_lock lock(mutex_);
  const auto since = std::chrono::steady_clock::now();
  const auto lend = [&](std::size_t i) {
    held = std::move(slots_[i].painted);
    return lend_locked(i, false);
  };
  for (;;) {
    for (std::size_t i = 0; i + 1 < slots_.size(); ++i)
      if (!slots_[i].busy) return lend(i);
    // A frame more in the queue than the producer slots hold (the loop a little late) would take
    // the slot of the one the next pick shows, which the loop would then convert within its tick:
    // the render thread's slot while it is free, since that frame would be converted into it.
    if (!slots_.back().busy) return lend(slots_.size() - 1);
    // A live producer's newer frame makes an older one useless. A waiting producer's frames are
    // all shown in turn: the loop frees a slot as it moves on, unless it stopped taking them.
    if (running == nullptr || std::chrono::steady_clock::now() - since >= kStealAfter)
      if (const auto i = oldest_unclaimed_locked()) return lend(*i);
    if (running == nullptr || !running->load(std::memory_order_acquire)) return std::nullopt;
    freed_.wait_for(lock, kSlotWait);
  }
}

std::optional<UploadRing::Lease> UploadRing::acquire_any() {
  std::lock_guard lock(mutex_);
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    const auto i = slots_.size() - 1 - k;
    if (!slots_[i].busy) return lend_locked(i, true);
  }
  // Frames waiting in the queue hold the rest: the oldest gives its slot up, and is converted
  // again should a pick still take it.
  if (const auto i = oldest_unclaimed_locked()) return lend_locked(*i, true);
  return std::nullopt;
}

unsigned UploadRing::busy() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.busy; }));
}

bool UploadRing::claim(const Lease& lease) {
  std::lock_guard lock(mutex_);
  if (lease.slot >= slots_.size()) return false;
  Slot& s = slots_[lease.slot];
  if (!s.busy || s.stamp != lease.stamp) return false;
  s.claimed = true;
  return true;
}

void UploadRing::release(const Lease& lease) {
  {
    std::lock_guard lock(mutex_);
    if (lease.slot >= slots_.size()) return;
    Slot& s = slots_[lease.slot];
    if (s.stamp != lease.stamp) return;  // taken by a newer frame
    s = Slot{false, false, s.stamp, std::move(s.painted)};
  }
  freed_.notify_all();
}

namespace {
using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Rows of the picture [first, end), in the frame's pixel rows, with a margin each side for what
// a converted row reads of its neighbours (chroma rows, a reduction's block), merged.
Spans merged_rows(const Spans& a, const Spans& b, std::uint32_t height, unsigned factor) {
  const std::uint32_t margin = 4 + 2 * factor;
  Spans all;
  all.reserve(a.size() + b.size());
  for (const auto* list : {&a, &b})
    for (const auto& [y0, y1] : *list) {
      if (y1 <= y0) continue;
      all.emplace_back(y0 > margin ? y0 - margin : 0, std::min(height, y1 + margin));
    }
  std::sort(all.begin(), all.end());
  Spans out;
  for (const auto& r : all) {
    if (!out.empty() && r.first <= out.back().second)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

// The rows of `frame` that differ from the slot's picture (painted over the same base, the rows
// `before` painted), converted into the slot, and its copy's rows that read them.
bool repaint_rows(const common::SourceFrame& frame, const Spans& before, unsigned factor,
                  const UploadRing& ring, unsigned slot, unsigned copy) {
  const Spans rows = merged_rows(before, frame.base->rows, frame.height, factor);
  std::byte* out = ring.data(slot);
  const std::size_t stride = ring.stride();
  const std::uint32_t h = ring.height();
  for (const auto& [y0, y1] : rows) {
    // In the picture's rows, which a reduction makes fewer.
    const std::uint32_t r0 = y0 / factor, r1 = std::min(h, (y1 + factor - 1) / factor);
    if (r1 <= r0) continue;
    if (!convert_frame_rows(frame, factor, r0, r1, out + std::size_t{r0} * stride, stride))
      return false;
  }
  if (copy != 0) {
    // A copy's row is two rows of the picture reduced across, as convert_frame_with_copy has it.
    const std::uint32_t w = frame.width;
    std::byte* copies = ring.copy_data(slot);
    const std::size_t copy_stride = ring.copy_stride(copy);
    const auto in_rows = [&](std::uint32_t y) {
      return std::any_of(rows.begin(), rows.end(),
                         [y](const auto& r) { return y >= r.first && y < r.second; });
    };
    for (std::uint32_t j = 0; j < reduced_size(h, copy); ++j) {
      const std::uint32_t a = std::min(j * copy + copy / 2 - 1, h - 1);
      const std::uint32_t b = std::min(j * copy + copy / 2, h - 1);
      if (!in_rows(a) && !in_rows(b)) continue;
      reduce_half_row(reinterpret_cast<const std::uint16_t*>(out + std::size_t{a} * stride),
                      reinterpret_cast<const std::uint16_t*>(out + std::size_t{b} * stride), w,
                      copy,
                      reinterpret_cast<std::uint16_t*>(copies + std::size_t{j} * copy_stride));
    }
  }
#if defined(__x86_64__)
  _mm_sfence();
#endif
  return true;
}
}  // namespace

namespace {
// Where each of `out` samples of an axis of `in` samples: the two (clamped to the edge) and the
// second's weight in 256ths.
struct AxisTaps {
  std::vector<std::uint32_t> a, b;
  std::vector<std::uint16_t> w;
  AxisTaps(std::uint32_t in, std::uint32_t out) : a(out), b(out), w(out) {
    const double ratio = static_cast<double>(in) / out;
    const auto last = static_cast<std::int64_t>(in) - 1;
    for (std::uint32_t k = 0; k < out; ++k) {
      const double s = (k + 0.5) * ratio - 0.5;
      const double f = std::floor(s);
      const auto i = static_cast<std::int64_t>(f);
      a[k] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, last));
      b[k] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(i + 1, 0, last));
      w[k] = static_cast<std::uint16_t>(std::lround((s - f) * 256.0));
    }
  }
};

// The taps of each byte of an output row (texel bytes a sample): the two samples of `mixed` it
// reads and their weights, which sum to 256. The vector rows compute what the portable row does,
// in whole numbers: their bytes are the same.
struct RowTaps {
  std::vector<std::int32_t> a, b;
  std::vector<std::uint32_t> w;  // a's weight, and b's in the high half
  // Sixteen bytes a block, read by permutes from the 64 samples at `base` (none where they span
  // more): the blocks' pairs of indices, as the weights pair them.
  std::vector<std::uint32_t> base;
  std::vector<std::uint16_t> pairs;
  // Four bytes a group, shuffled out of the eight samples at `base4` (none where they span
  // more): gathers are slow on some processors, and scales up to about 1.7 (1080 to 720) keep
  // every group within eight.
  std::vector<std::uint32_t> base4;
  std::vector<std::uint8_t> shuffle4;
  RowTaps(const AxisTaps& across, unsigned texel) {
    const std::size_t n = across.a.size() * texel;
    a.resize(n);
    b.resize(n);
    w.resize(n);
    for (std::size_t x = 0; x < across.a.size(); ++x)
      for (unsigned c = 0; c < texel; ++c) {
        const std::size_t j = x * texel + c;
        a[j] = static_cast<std::int32_t>(across.a[x] * texel + c);
        b[j] = static_cast<std::int32_t>(across.b[x] * texel + c);
        w[j] = (256u - across.w[x]) | std::uint32_t{across.w[x]} << 16;
      }
    base.resize(n / 16);
    pairs.resize(n / 16 * 32);
    for (std::size_t k = 0; k < n / 16; ++k) {
      const auto first = static_cast<std::uint32_t>(a[k * 16]);
      const auto last = static_cast<std::uint32_t>(std::max(a[k * 16 + 15], b[k * 16 + 15]));
      base[k] = last - first < 64 ? first : kNoWindow;
      for (std::size_t j = 0; j < 16 && base[k] != kNoWindow; ++j) {
        pairs[k * 32 + 2 * j] = static_cast<std::uint16_t>(a[k * 16 + j] - first);
        pairs[k * 32 + 2 * j + 1] = static_cast<std::uint16_t>(b[k * 16 + j] - first);
      }
    }
    base4.resize(n / 4);
    shuffle4.resize(n / 4 * 16);
    for (std::size_t g = 0; g < n / 4; ++g) {
      const auto first = static_cast<std::uint32_t>(a[g * 4]);
      std::uint32_t last = first;
      for (std::size_t j = 0; j < 4; ++j)
        last = std::max({last, static_cast<std::uint32_t>(a[g * 4 + j]),
                         static_cast<std::uint32_t>(b[g * 4 + j])});
      base4[g] = last - first < 8 ? first : kNoWindow;
      for (std::size_t j = 0; j < 4 && base4[g] != kNoWindow; ++j) {
        const auto ia = static_cast<std::uint8_t>(2 * (a[g * 4 + j] - first));
        const auto ib = static_cast<std::uint8_t>(2 * (b[g * 4 + j] - first));
        std::uint8_t* c = shuffle4.data() + g * 16 + j * 4;
        c[0] = ia;
        c[1] = static_cast<std::uint8_t>(ia + 1);
        c[2] = ib;
        c[3] = static_cast<std::uint8_t>(ib + 1);
      }
    }
  }
  static constexpr std::uint32_t kNoWindow = ~0u;
};

#if defined(__x86_64__)
// The two rows' weighted sum, exact in 16 bits (255 x 256 at most); the samples done.
__attribute__((target("avx2"))) std::size_t mix_rows_avx2(const std::uint8_t* ra,
                                                          const std::uint8_t* rb, unsigned wa,
                                                          unsigned wb, std::size_t n,
                                                          std::uint16_t* mixed) {
  const __m256i va = _mm256_set1_epi16(static_cast<short>(wa));
  const __m256i vb = _mm256_set1_epi16(static_cast<short>(wb));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + i)));
    const __m256i b =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(mixed + i),
                        _mm256_add_epi16(_mm256_mullo_epi16(a, va), _mm256_mullo_epi16(b, vb)));
  }
  return i;
}

#pragma GCC diagnostic push
// GCC 12's own AVX-512 headers trip this warning.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw"))) std::size_t mix_rows_avx512(const std::uint8_t* ra,
                                                                        const std::uint8_t* rb,
                                                                        unsigned wa, unsigned wb,
                                                                        std::size_t n,
                                                                        std::uint16_t* mixed) {
  const __m512i va = _mm512_set1_epi16(static_cast<short>(wa));
  const __m512i vb = _mm512_set1_epi16(static_cast<short>(wb));
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i a =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + i)));
    const __m512i b =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + i)));
    _mm512_storeu_si512(mixed + i,
                        _mm512_add_epi16(_mm512_mullo_epi16(a, va), _mm512_mullo_epi16(b, vb)));
  }
  return i;
}

// The madd below is signed: the samples (up to 65280) go in less 32768, which takes 32768 x 256
// off each sum, as the weights sum to 256; the bias gives it back with the rounding.
constexpr int kAcrossBias = 32768 * 256 + 32768;

// Eight bytes' sums, each pair of samples gathered.
__attribute__((target("avx2"), always_inline)) inline __m256i across8_avx2(
    const std::uint16_t* mixed, const RowTaps& t, std::size_t j) {
  const std::uint32_t lo = t.base4[j / 4], hi = t.base4[j / 4 + 1];
  if (lo != RowTaps::kNoWindow && hi != RowTaps::kNoWindow) {
    const __m256i window = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mixed + lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(mixed + hi)), 1);
    const __m256i pair = _mm256_shuffle_epi8(
        window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.shuffle4.data() + j * 4)));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.w.data() + j));
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_xor_si256(pair, flip), w),
                                              _mm256_set1_epi32(kAcrossBias)),
                             16);
  }
  const auto* m = reinterpret_cast<const int*>(mixed);
  const __m256i ia = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.a.data() + j));
  const __m256i ib = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.b.data() + j));
  const __m256i pair =
      _mm256_or_si256(_mm256_and_si256(_mm256_i32gather_epi32(m, ia, 2), _mm256_set1_epi32(0xFFFF)),
                      _mm256_slli_epi32(_mm256_i32gather_epi32(m, ib, 2), 16));
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.w.data() + j));
  const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_xor_si256(pair, flip), w),
                                            _mm256_set1_epi32(kAcrossBias)),
                           16);
}

// Sixteen bytes a step; from byte k to the bytes done.
__attribute__((target("avx2"))) std::size_t across_avx2(const std::uint16_t* mixed,
                                                        const RowTaps& t, std::size_t k,
                                                        std::size_t n, std::uint8_t* out) {
  for (; k + 16 <= n; k += 16) {
    const __m256i words = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(across8_avx2(mixed, t, k), across8_avx2(mixed, t, k + 8)), 0xD8);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + k),
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
  }
  return k;
}

// Sixteen bytes a step, the pairs permuted out of the 64 samples of the block's window; a block
// without one is gathered. Reads up to 63 samples past a block's first.
__attribute__((target("avx512f,avx512bw"))) std::size_t across_avx512(const std::uint16_t* mixed,
                                                                      const RowTaps& t,
                                                                      std::size_t n,
                                                                      std::uint8_t* out) {
  const __m512i flip = _mm512_set1_epi16(static_cast<short>(0x8000));
  const __m512i bias = _mm512_set1_epi32(kAcrossBias);
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const std::uint32_t base = t.base[k / 16];
    if (base == RowTaps::kNoWindow) {
      across_avx2(mixed, t, k, k + 16, out);
      continue;
    }
    const __m512i lo = _mm512_loadu_si512(mixed + base);
    const __m512i hi = _mm512_loadu_si512(mixed + base + 32);
    const __m512i pair =
        _mm512_permutex2var_epi16(lo, _mm512_loadu_si512(t.pairs.data() + k * 2), hi);
    const __m512i w = _mm512_loadu_si512(t.w.data() + k);
    const __m512i sum = _mm512_srli_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(_mm512_xor_si512(pair, flip), w), bias), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm512_cvtepi32_epi8(sum));
  }
  return k;
}
#pragma GCC diagnostic pop
#else
std::size_t mix_rows_avx2(const std::uint8_t*, const std::uint8_t*, unsigned, unsigned, std::size_t,
                          std::uint16_t*) {
  return 0;
}
std::size_t mix_rows_avx512(const std::uint8_t*, const std::uint8_t*, unsigned, unsigned,
                            std::size_t, std::uint16_t*) {
  return 0;
}
std::size_t across_avx2(const std::uint16_t*, const RowTaps&, std::size_t k, std::size_t,
                        std::uint8_t*) {
  return k;
}
std::size_t across_avx512(const std::uint16_t*, const RowTaps&, std::size_t, std::uint8_t*) {
  return 0;
}
#endif

// One plane of `texel` bytes a sample, w x h at `from`, scaled to ow x oh at `to`.
void scale_plane(const std::uint8_t* from, std::size_t from_stride, std::uint32_t w,
                 std::uint32_t h, unsigned texel, std::uint8_t* to, std::size_t to_stride,
                 std::uint32_t ow, std::uint32_t oh, CpuRows rows) {
  const AxisTaps across(w, ow), down(h, oh);
  const std::size_t row = std::size_t{w} * texel, out_row = std::size_t{ow} * texel;
  const bool avx512 = rows == CpuRows::Fastest && cpu_has_avx512bw() && cpu_has_avx2();
  const bool avx2 = rows == CpuRows::Fastest && cpu_has_avx2();
  std::optional<RowTaps> taps;
  if (avx2) taps.emplace(across, texel);
  thread_local std::vector<std::uint16_t> mixed;
  // The vector rows read past the row: a gather's second sample, a window's 64.
  mixed.assign(row + 64, 0);
  for (std::uint32_t y = 0; y < oh; ++y) {
    const std::uint8_t* ra = from + std::size_t{down.a[y]} * from_stride;
    const std::uint8_t* rb = from + std::size_t{down.b[y]} * from_stride;
    const unsigned wb = down.w[y], wa = 256 - wb;
    std::size_t i = avx512 ? mix_rows_avx512(ra, rb, wa, wb, row, mixed.data())
                    : avx2 ? mix_rows_avx2(ra, rb, wa, wb, row, mixed.data())
                           : 0;
    for (; i < row; ++i) mixed[i] = static_cast<std::uint16_t>(ra[i] * wa + rb[i] * wb);
    std::uint8_t* out = to + std::size_t{y} * to_stride;
    std::size_t done = avx512 ? across_avx512(mixed.data(), *taps, out_row, out)
                       : avx2 ? across_avx2(mixed.data(), *taps, 0, out_row, out)
                              : 0;
    for (std::uint32_t x = static_cast<std::uint32_t>(done / texel); x < ow; ++x) {
      const std::uint32_t xb = across.w[x], xa = 256 - xb;
      const std::uint16_t* pa = mixed.data() + std::size_t{across.a[x]} * texel;
      const std::uint16_t* pb = mixed.data() + std::size_t{across.b[x]} * texel;
      for (unsigned c = 0; c < texel; ++c)
        if (std::size_t{x} * texel + c >= done)
          out[std::size_t{x} * texel + c] =
              static_cast<std::uint8_t>((pa[c] * xa + pb[c] * xb + 32768u) >> 16);
    }
  }
}
}  // namespace

bool scales_to_house(const common::SourceFrame& frame, std::uint32_t width, std::uint32_t height) {
  using common::PixelFormat;
  // Premultiplied, a clear texel's colour counts for nothing beside an opaque one's.
  const bool rgb = (frame.format == PixelFormat::Rgba8 || frame.format == PixelFormat::Bgra8) &&
                   frame.premultiplied;
  const bool yuv = frame.format == PixelFormat::Nv12 || frame.format == PixelFormat::I420;
  return (yuv || rgb) && width != 0 && height != 0 && width % 2 == 0 && height % 2 == 0 &&
         frame.width > width && frame.height > height &&
         std::uint64_t{frame.width} * height == std::uint64_t{frame.height} * width;
}

std::optional<common::SourceFrame> scale_to_house(const common::SourceFrame& frame,
                                                  std::uint32_t width, std::uint32_t height,
                                                  CpuRows rows) {
  using common::PixelFormat;
  const bool nv12 = frame.format == PixelFormat::Nv12;
  const bool rgb = frame.format == PixelFormat::Rgba8 || frame.format == PixelFormat::Bgra8;
  if (!scales_to_house(frame, width, height)) return std::nullopt;
  const common::Planes* planes = frame.planes();
  if (planes == nullptr || size_problem(frame) || plane_problem(frame)) return std::nullopt;
  const std::uint32_t cw = (frame.width + 1) / 2, ch = (frame.height + 1) / 2;
  const std::uint32_t ocw = width / 2, och = height / 2;
  const auto stride_of = [](std::size_t bytes) {
    return static_cast<std::uint32_t>((bytes + 63) / 64 * 64);
  };
  common::SourceFrame out;
  out.source_time = frame.source_time;
  out.media_time = frame.media_time;
  out.sequence = frame.sequence;
  out.width = width;
  out.height = height;
  out.colour = frame.colour;
  out.premultiplied = frame.premultiplied;
  out.format = frame.format;
  std::array<std::vector<std::uint8_t>, 3> bytes;
  if (rgb) {
    out.strides = {stride_of(std::size_t{width} * 4), 0, 0};
    bytes[0].resize(std::size_t{out.strides[0]} * height);
    scale_plane(planes->plane(0).data(), frame.strides[0], frame.width, frame.height, 4,
                bytes[0].data(), out.strides[0], width, height, rows);
    out.pixels = std::make_shared<const common::OwnedPlanes>(std::move(bytes));
    return out;
  }
  out.strides = {stride_of(width), stride_of(nv12 ? 2u * ocw : ocw), nv12 ? 0u : stride_of(ocw)};
  bytes[0].resize(std::size_t{out.strides[0]} * height);
  scale_plane(planes->plane(0).data(), frame.strides[0], frame.width, frame.height, 1,
              bytes[0].data(), out.strides[0], width, height, rows);
  for (unsigned p = 1; p < (nv12 ? 2u : 3u); ++p) {
    bytes[p].resize(std::size_t{out.strides[p]} * och);
    scale_plane(planes->plane(p).data(), frame.strides[p], cw, ch, nv12 ? 2 : 1, bytes[p].data(),
                out.strides[p], ocw, och, rows);
  }
  out.pixels = std::make_shared<const common::OwnedPlanes>(std::move(bytes));
  return out;
}

void InputStage::prepare(common::SourceFrame& frame, const std::atomic<bool>* running) {
  // Whatever goes wrong here (a frame whose memory cannot be read) is left to the render thread,
  // which meets the same frame and contains the fault; the producer goes on.
  try {
    // Scaled whether or not it is staged: a frame the loop converts itself is of the house size
    // too, and the input's picture keeps one size.
    const auto house = house_.load(std::memory_order_relaxed);
    std::uint64_t from = 0;
    const auto* planes = std::get_if<common::SourceFrame::PlanesPtr>(&frame.pixels);
    if (house != 0 && planes != nullptr && *planes != nullptr) {
      const auto w = static_cast<std::uint32_t>(house >> 32), h = static_cast<std::uint32_t>(house);
      Scaled& last = scaled_;
      // A frame sent again in the same planes (a still), or a graphic's of the same bytes, keeps
      // its scaled planes: it stays one picture, staged once.
      const auto same = [&] {
        if (last.source.lock() == *planes) return true;
        if (!last.bytes || last.stride != frame.strides[0] || last.format != frame.format)
          return false;
        const auto a = (*planes)->plane(0), b = last.bytes->plane(0);
        const std::size_t row = std::size_t{frame.width} * 4;
        for (std::uint32_t y = 0; y < frame.height; ++y) {
          const std::size_t at = std::size_t{y} * frame.strides[0];
          if (std::memcmp(a.data() + at, b.data() + at, row) != 0) return false;
        }
        return true;
      };
      if (last.frame && last.frame->width == w && last.frame->height == h &&
          last.from == (std::uint64_t{frame.width} << 32 | frame.height) && same()) {
        auto again = *last.frame;
        again.source_time = frame.source_time;
        again.media_time = frame.media_time;
        again.sequence = frame.sequence;
        from = last.from;
        frame = std::move(again);
      } else if (auto scaled = scale_to_house(frame, w, h)) {
        from = std::uint64_t{frame.width} << 32 | frame.height;
        const bool rgb = frame.format == common::PixelFormat::Rgba8 ||
                         frame.format == common::PixelFormat::Bgra8;
        last =
            Scaled{*planes, rgb ? *planes : nullptr, frame.strides[0], frame.format, scaled, from};
        scaled_count_.fetch_add(1, std::memory_order_relaxed);
        frame = std::move(*scaled);
      } else {
        last = Scaled{};
      }
    }
    scaled_from_.store(from, std::memory_order_relaxed);
    stage(frame, running);
  } catch (...) {
    frame.prepared.reset();
  }
}

void InputStage::stage(common::SourceFrame& frame, const std::atomic<bool>* running) {
  const common::MediaTime previous = std::exchange(last_time_, frame.media_time);
  if (!wanted() || frame.planes() == nullptr) return;
  if (previous != 0 && frame.media_time > previous) {
    // The source's own rate: the longest of its last steps, so that a frame sent late, and the
    // next one sent at once, tell nothing of a faster source.
    spacings_[spacings_next_++ % spacings_.size()] = frame.media_time - previous;
    const common::MediaTime step = *std::max_element(spacings_.begin(), spacings_.end());
    // Its successor is in the queue only once staged: as long after its time as a staging takes.
    const common::MediaTime successor = frame.media_time + step;
    const common::MediaTime ready = successor + staging_time();
    const common::MediaTime slack = slack_.load(std::memory_order_relaxed);
    const auto passed_over_at = [&](common::MediaTime pick) {
      return pick != 0 && successor <= pick && ready <= pick + slack;
    };
    const common::MediaTime next = next_pick_.load(std::memory_order_relaxed);
    if (passed_over_at(next)) return;
    if (frame.media_time > next && passed_over_at(after_pick_.load(std::memory_order_relaxed)))
      return;
  }
  const unsigned factor = reduction_.load(std::memory_order_relaxed);
  std::shared_ptr<UploadRing> ring;
  {
    std::lock_guard lock(mutex_);
    ring = factor > 1 ? reduced_ring_ : ring_;
  }
  if (!ring || ring->width() != reduced_size(frame.width, factor) ||
      ring->height() != reduced_size(frame.height, factor))
    return;
  // A frame the converter refuses is left for the render thread, which reports it.
  if (size_problem(frame) || plane_problem(frame)) return;
  if (auto still = still_picture(frame, factor, *ring)) {
    frame.prepared = std::move(still);
    staged_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  UploadRing::Painted held;
  const auto lease = ring->acquire(running, held);
  if (!lease) return;
  auto staged = std::make_shared<StagedPicture>(ring, *lease);
  const auto began = std::chrono::steady_clock::now();
  const unsigned copy = copy_for(factor, *ring, lease->slot);
  if (held.base && frame.base && held.base->id == frame.base->id && held.factor == factor &&
      held.copy == copy) {
    // The slot holds a picture painted over the same base: only the rows either painted differ.
    if (!repaint_rows(frame, held.base->rows, factor, *ring, lease->slot, copy)) return;
  } else if (!paint(frame, factor, *ring, lease->slot, copy)) {
    return;
  }
  staged->copy_factor = copy;
  took_[took_next_++ % took_.size()] = std::chrono::steady_clock::now() - began;
  if (frame.base) ring->set_painted(*lease, {frame.base, factor, copy});
  remember_still(frame, factor, staged);
  frame.prepared = std::move(staged);
  staged_.fetch_add(1, std::memory_order_relaxed);
}

std::shared_ptr<StagedPicture> InputStage::stage_late(
    const common::SourceFrame& frame, unsigned factor,
    const std::shared_ptr<UploadRing>& ring) const {
  if (frame.planes() == nullptr || size_problem(frame) || plane_problem(frame)) return nullptr;
  if (!ring || ring->width() != reduced_size(frame.width, factor) ||
      ring->height() != reduced_size(frame.height, factor))
    return nullptr;
  const auto lease = ring->acquire();
  if (!lease) return nullptr;
  auto staged = std::make_shared<StagedPicture>(ring, *lease);
  const unsigned copy = copy_for(factor, *ring, lease->slot);
  if (!paint(frame, factor, *ring, lease->slot, copy)) return nullptr;
  staged->copy_factor = copy;
  return staged;
}

unsigned InputStage::copy_for(unsigned factor, const UploadRing& ring, unsigned slot) const {
  const unsigned wanted = copy_.load(std::memory_order_relaxed);
  if (factor > 1 || wanted < 2 || ring.copy_data(slot) == nullptr) return 0;
  return wanted >= 4 ? 4 : 2;
}

bool InputStage::paint(const common::SourceFrame& frame, unsigned factor, const UploadRing& ring,
                       unsigned slot, unsigned copy) {
  if (copy != 0)
    return convert_frame_with_copy(frame, ring.data(slot), ring.stride(), copy,
                                   ring.copy_data(slot), ring.copy_stride(copy))
        .has_value();
  return convert_frame_rows(frame, factor, 0, ring.height(), ring.data(slot), ring.stride())
      .has_value();
}

std::shared_ptr<StagedPicture> InputStage::still_picture(const common::SourceFrame& frame,
                                                         unsigned factor,
                                                         const UploadRing& ring) const {
  const auto* planes = std::get_if<common::SourceFrame::PlanesPtr>(&frame.pixels);
  const Still& s = still_;
  if (planes == nullptr || *planes == nullptr || s.factor != factor || s.width != frame.width ||
      s.height != frame.height || s.stride != frame.strides[0] || s.format != frame.format ||
      s.colour != frame.colour.packed() || s.premultiplied != frame.premultiplied)
    return nullptr;
  // Gone once nothing holds it: its slot may hold another picture by now.
  auto picture = s.picture.lock();
  if (!picture || picture->ring.get() != &ring) return nullptr;
  if (*planes != s.seen.lock()) {
    if (!s.planes) return nullptr;
    const auto a = (*planes)->plane(0), b = s.planes->plane(0);
    const std::size_t row = std::size_t{frame.width} * 4;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      const std::size_t at = std::size_t{y} * frame.strides[0];
      if (std::memcmp(a.data() + at, b.data() + at, row) != 0) return nullptr;
    }
  }
  // Should the slot have gone to a newer frame meanwhile, the render thread's claim fails and it
  // converts the frame itself.
  return picture;
}

void InputStage::remember_still(const common::SourceFrame& frame, unsigned factor,
                                const std::shared_ptr<StagedPicture>& picture) {
  const auto* planes = std::get_if<common::SourceFrame::PlanesPtr>(&frame.pixels);
  if (planes == nullptr || *planes == nullptr) {
    still_ = Still{};
    return;
  }
  // Camera pictures change every frame: only graphics are compared. Any source's frame sent
  // again in the same planes (a test signal) is the same picture; the weak hold keeps no
  // camera's buffer from its pool.
  const bool rgb =
      frame.format == common::PixelFormat::Rgba8 || frame.format == common::PixelFormat::Bgra8;
  still_ = Still{rgb ? *planes : nullptr,
                 *planes,
                 frame.width,
                 frame.height,
                 frame.strides[0],
                 frame.format,
                 frame.colour.packed(),
                 frame.premultiplied,
                 factor,
                 picture};
}

unsigned InputStage::slots_held() const {
  std::lock_guard lock(mutex_);
  return (ring_ ? ring_->busy() : 0u) + (reduced_ring_ ? reduced_ring_->busy() : 0u);
}

common::MediaTime InputStage::staging_time() const {
  const auto longest = *std::max_element(took_.begin(), took_.end());
  return static_cast<common::MediaTime>(std::max<std::int64_t>(longest.count(), 0));
}

bool InputStage::drop_full_ring() {
  std::lock_guard lock(mutex_);
  if (!ring_) return false;
  ring_.reset();
  return true;
}

std::shared_ptr<UploadRing> InputStage::ring_for(std::uint32_t width, std::uint32_t height,
                                                 bool reduced) {
  std::lock_guard lock(mutex_);
  auto& ring = reduced ? reduced_ring_ : ring_;
  if (!ring || ring->width() != width || ring->height() != height)
    ring = UploadRing::create(width, height, kSlots, !reduced);
  return ring;
}

}  // namespace qv::engine::gpu
