/*
 * Makes test pictures and sound on a worker thread, without any device. start() launches
 * generate(), which wakes for each frame on a time grid and pushes that frame's tone, then its
 * picture. A picture is a fixed background plus the rectangles overlay_rects() lists for the frame
 * number. Used pictures come back through PicturePool; restore() wipes their old rectangles before
 * overlay() paints the new ones, so painting and wiping must both go by overlay_rects(). The
 * shared running_ flag ends the thread, and stop() joins it.
 */
#include "qv/sources/synthetic.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "qv/common/format.hpp"
#include "qv/common/frame.hpp"
#include "qv/common/time.hpp"
#include "qv/platform/process.hpp"
#include "qv/platform/thread.hpp"

namespace qv::sources {
namespace synthetic {
namespace {

using common::PixelRect;
using common::Rgb;

constexpr std::uint64_t kSampleRate = 48000;
constexpr std::uint64_t kNs = 1'000'000'000;

bool is_rgb(common::PixelFormat f) {
  return f == common::PixelFormat::Rgba8 || f == common::PixelFormat::Bgra8;
}

std::uint32_t colour_desc(const SyntheticConfig& c) {
  common::ColourDesc d;
  if (is_rgb(c.format)) {
    d.range = common::ColourRange::Full;
    d.matrix = common::ColourMatrix::Bt709;
  } else {
    d.range = common::ColourRange::Limited;
    d.matrix = c.height > 576 ? common::ColourMatrix::Bt709 : common::ColourMatrix::Bt601;
  }
  return d.packed();
}

void fill(common::CpuImage& image, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
          const Rgb& colour) {
  // Clip to the picture; zero or negative sizes draw nothing.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(x + w, image.width);
  const std::int64_t y1 = std::min<std::int64_t>(y + h, image.height);
  if (x1 <= x0 || y1 <= y0) return;
  image.fill_rect(
      PixelRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)},
      colour);
}

// ⌈k × den × 10^9 / num⌉ ns: frame k's time from the grid's start.
std::uint64_t frame_ns(const common::FrameRate& r, std::uint64_t k) {
  // The product needs 128 bits: with den 1001 it passes 64 bits after about 18.4 million frames,
  // three and a half days at 59.94 fps. At 30000/1001, frame 1 is rounded up to 33 366 667 ns.
  const auto n = static_cast<unsigned __int128>(k) * r.den * kNs;
  return static_cast<std::uint64_t>((n + r.num - 1) / r.num);
}

// Rounds down to a sample index. A frame's sound runs from its own index to the next frame's, so
// none is lost or doubled: at 30000/1001 the indices 0, 1601 and 3203 give frames of 1601 and 1602
// samples.
std::uint64_t sample_at(const common::FrameRate& r, std::uint64_t k) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(frame_ns(r, k)) * kSampleRate /
                                    kNs);
}

// Frames in two seconds, the time the moving box needs to cross the picture: 25 fps gives 50 and
// 30000/1001 gives 60. At least 1, since it is used as a divisor.
std::uint64_t two_seconds(const common::FrameRate& r) {
  const double u = std::round(2.0 * r.num / r.den);
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(u), 1);
}

}  // namespace

common::CpuImage background(const SyntheticConfig& c) {
  auto image = common::SourceFrame::blank(c.width, c.height, c.format, colour_desc(c));
  const std::int64_t w = c.width, h = c.height;
  switch (c.mode) {
    case SyntheticMode::Pattern:
      fill(image, 0, 0, w, h, {0.12f, 0.12f, 0.14f});
      fill(image, 0, 0, w, h / 8, c.colour);
      for (int i = 0; i < 8; ++i) {
        const float g = static_cast<float>(i) / 7.0f;
        fill(image, i * w / 8, 7 * h / 8, w / 8 + 1, h / 8 + 1, {g, g, g});
      }
      break;
    case SyntheticMode::LowerThird:
      fill(image, w / 10, 3 * h / 4, 6 * w / 10, h / 9, c.colour);
      fill(image, w / 10, 3 * h / 4 + h / 9, 4 * w / 10, h / 22, {0.95f, 0.95f, 0.95f});
      break;
    case SyntheticMode::Bars: {
      static constexpr Rgb kBars[8] = {{1, 1, 1},     {0.75f, 0.75f, 0}, {0, 0.75f, 0.75f},
                                       {0, 0.75f, 0}, {0.75f, 0, 0.75f}, {0.75f, 0, 0},
                                       {0, 0, 0.75f}, {0, 0, 0}};
      // Bars start on even columns so that two of them never share a chroma sample: at width 1366
      // the third would start at 341 and is moved to 340.
      auto start = [&](int i) { return (i * w / 8) & ~std::int64_t{1}; };
      for (int i = 0; i < 8; ++i) {
        const auto x0 = start(i);
        const auto x1 = i == 7 ? w : start(i + 1);
        fill(image, x0, 0, x1 - x0, h, kBars[i]);
      }
      break;
    }
  }
  return image;
}

// Interleaved stereo with the same value in both channels. The phase comes from the sample's index
// since the grid's start, not from the frame, so the sine runs on across frame borders without a
// click. LowerThird has no sound and returns an empty vector.
std::vector<float> tone_for_frame(const SyntheticConfig& c, std::uint64_t n) {
  if (c.mode == SyntheticMode::LowerThird) return {};
  const auto s0 = sample_at(c.rate, n), s1 = sample_at(c.rate, n + 1);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(s1 - s0) * 2);
  const double w = 2.0 * M_PI * c.tone_hz / static_cast<double>(kSampleRate);
  for (auto i = s0; i < s1; ++i) {
    double v;
    if (c.mode == SyntheticMode::Bars) {
      v = std::sin(w * static_cast<double>(i)) * 0.125892541;
    } else {
      // A 100 ms beep at the start of every second.
      v = (i % kSampleRate) < kSampleRate / 10 ? std::sin(w * static_cast<double>(i)) * 0.125 : 0.0;
    }
    out.push_back(static_cast<float>(v));
    out.push_back(static_cast<float>(v));
  }
  return out;
}

namespace {

// A rectangle of a frame's moving parts, in pixels.
struct Patch {
  std::int64_t x, y, w, h;
  Rgb colour;
};

}  // namespace

// The rectangles frame n paints over the background, with their colours.
void overlay_rects(const SyntheticConfig& c, std::uint64_t n, std::vector<Patch>& out) {
  out.clear();
  const std::int64_t w = c.width, h = c.height;
  const auto u = two_seconds(c.rate);
  switch (c.mode) {
    case SyntheticMode::Pattern: {
      const auto t = frame_ns(c.rate, n);
      // Shown on frames that start in the first 100 ms of a second, the same span as the beep in
      // tone_for_frame(), so flash and beep coincide.
      if (t % kNs < kNs / 10) out.push_back({17 * w / 20, h / 5, w / 10, h / 10, {1, 1, 1}});
      std::int64_t box = (w / 12) & ~std::int64_t{1};
      if (w / 12 < 3) box = 2;
      const std::int64_t travel = w - box;
      // A triangle wave: pos climbs to u and falls back. At 25 fps u is 50, so frames 30 and 70
      // both give 30; at width 1920 the box is 160 wide, travel is 1760 and x is 1056.
      const auto p = n % (2 * u);
      const auto pos = static_cast<std::int64_t>(p < u ? p : 2 * u - p);
      const std::int64_t x = (pos * travel / static_cast<std::int64_t>(u)) & ~std::int64_t{1};
      out.push_back({x, 3 * h / 8, box, h / 4, {1, 1, 1}});
      // Whole seconds since the grid's start, shown as one to ten blocks: at 50 fps frame 600
      // gives 12, so j runs from 0 to 2 and three blocks appear.
      const auto s = n * c.rate.den / c.rate.num;
      for (std::uint64_t j = 0; j <= s % 10; ++j)
        out.push_back(
            {w / 40 + static_cast<std::int64_t>(j) * w / 24, h / 5, w / 30, h / 20, c.colour});
      break;
    }
    case SyntheticMode::LowerThird: {
      // About half a second in whole frames: at 25 fps u / 4 is 12, so the square is shown for 12
      // frames and hidden for 12. The floor of 1 avoids a division by zero at very low rates.
      const auto blink = std::max<std::uint64_t>(u / 4, 1);
      if ((n / blink) % 2 == 0)
        out.push_back({64 * w / 100, 3 * h / 4 + h / 36, h / 18, h / 18, {1, 1, 1}});
      break;
    }
    case SyntheticMode::Bars:
      break;
  }
}

void overlay(const SyntheticConfig& c, common::CpuImage& image, std::uint64_t n) {
  std::vector<Patch> patches;
  overlay_rects(c, n, patches);
  for (const auto& r : patches) fill(image, r.x, r.y, r.w, r.h, r.colour);
}

// Copies a patch's area back from the background. Both images must have the same size, format and
// strides, as one offset serves both.
void restore(const common::CpuImage& background, common::CpuImage& image, const Patch& r) {
  // Widened to whole chroma samples: a patch paints every sample it touches.
  const std::int64_t x0 = std::max<std::int64_t>(r.x, 0) & ~std::int64_t{1};
  const std::int64_t y0 = std::max<std::int64_t>(r.y, 0) & ~std::int64_t{1};
  // The end is rounded up, then clipped: x 5 with width 2 covers columns 4 to 7, so both pixels of
  // each touched chroma pair are put back.
  const std::int64_t x1 = std::min<std::int64_t>((r.x + r.w + 1) & ~std::int64_t{1}, image.width);
  const std::int64_t y1 = std::min<std::int64_t>((r.y + r.h + 1) & ~std::int64_t{1}, image.height);
  if (x1 <= x0 || y1 <= y0) return;
  const auto copy = [&](std::size_t plane, std::int64_t row0, std::int64_t row1, std::int64_t byte0,
                        std::int64_t byte1) {
    const std::size_t stride = image.strides[plane];
    for (auto y = row0; y < row1; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(byte0);
      std::memcpy(image.planes[plane].data() + at, background.planes[plane].data() + at,
                  static_cast<std::size_t>(byte1 - byte0));
    }
  };
  switch (image.format) {
    case common::PixelFormat::Rgba8:
    case common::PixelFormat::Bgra8:
      copy(0, y0, y1, 4 * x0, 4 * x1);
      break;
    case common::PixelFormat::Uyvy:
    case common::PixelFormat::Yuy2:
      copy(0, y0, y1, 2 * x0, 2 * x1);
      break;
    case common::PixelFormat::Nv12:
      copy(0, y0, y1, x0, x1);
      // Interleaved chroma has half the columns at two bytes each, so it takes the luma's byte
      // range. Rows are halved, with the end rounded up so that an odd last row keeps its chroma.
      copy(1, y0 / 2, (y1 + 1) / 2, x0, x1);
      break;
    case common::PixelFormat::I420:
      copy(0, y0, y1, x0, x1);
      copy(1, y0 / 2, (y1 + 1) / 2, x0 / 2, (x1 + 1) / 2);
      copy(2, y0 / 2, (y1 + 1) / 2, x0 / 2, (x1 + 1) / 2);
      break;
  }
}

}  // namespace synthetic

namespace {

// Pictures the engine has let go of, with the frame each shows: a frame is made from one by
// painting the background back over the last frame's moving parts, not by copying the whole
// background (a 1080p frame is 3 MB a frame a camera).
class PicturePool : public std::enable_shared_from_this<PicturePool> {
 public:
  struct Picture {
    std::array<std::vector<std::uint8_t>, 3> planes;
    // The frame number whose moving parts are painted in planes; generate() needs it to know which
    // rectangles to wipe.
    std::uint64_t shows = 0;
  };

  // Its planes go back to the pool when the last holder lets go.
  class Planes final : public common::Planes {
   public:
    Planes(std::shared_ptr<PicturePool> pool, Picture picture)
        : pool_(std::move(pool)), picture_(std::move(picture)) {}
    // Runs on whichever thread drops the last reference, hence the pool's mutex. pool_ keeps the
    // pool alive even when generate() has already returned.
    ~Planes() override { pool_->give_back(std::move(picture_)); }
    std::span<const std::uint8_t> plane(std::size_t i) const override {
      if (i >= picture_.planes.size()) return {};
      return picture_.planes[i];
    }

   private:
    std::shared_ptr<PicturePool> pool_;
    Picture picture_;
  };

  std::optional<Picture> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return std::nullopt;
    auto p = std::move(free_.back());
    free_.pop_back();
    return p;
  }
  void give_back(Picture p) {
    std::lock_guard lock(mutex_);
    // More than a queue's worth lying idle is memory for nothing.
    if (free_.size() < 8) free_.push_back(std::move(p));
  }

 private:
  std::mutex mutex_;
  std::vector<Picture> free_;
};

void generate(SyntheticConfig config, std::shared_ptr<common::FrameQueue> frames,
              std::shared_ptr<common::AudioQueue> audio, std::shared_ptr<SharedState> state,
              std::shared_ptr<std::atomic<bool>> running) {
  const auto background = synthetic::background(config);
  const auto grid = common::FrameGrid::aligned_epoch(config.rate.num, config.rate.den);
  // Bars never change: every frame sends the same planes, so the picture is converted once.
  std::optional<common::SourceFrame> bars;
  if (config.mode == SyntheticMode::Bars) bars = common::SourceFrame::from_cpu(background, 0, 0);
  auto pool = std::make_shared<PicturePool>();
  std::vector<synthetic::Patch> patches;
  common::CpuImage shape = background;  // its planes left empty: the frames' layout
  for (auto& plane : shape.planes) plane = {};
  // Every frame is the background with its moving parts painted over: which rows they cover
  // tells a frame's picture from another's.
  static std::atomic<std::uint64_t> bases{0};
  // One counter for the whole process, so two generators never share an id, and a restarted one
  // gets a new one. Only uniqueness matters, so relaxed order is enough.
  const std::uint64_t base_id = bases.fetch_add(1, std::memory_order_relaxed) + 1;
  // Overwrites patches, so it may be called only when the loop is done with them. Ranges aren't
  // merged: in Pattern the blocks that count the seconds all add the same rows.
  const auto base_of = [&](std::uint64_t n) {
    auto base = std::make_shared<common::FrameBase>();
    base->id = base_id;
    synthetic::overlay_rects(config, n, patches);
    for (const auto& r : patches) {
      // Whole chroma rows, as restore() paints them back.
      const std::int64_t y0 = std::max<std::int64_t>(r.y, 0) & ~std::int64_t{1};
      const std::int64_t y1 = std::min<std::int64_t>((r.y + r.h + 1) & ~std::int64_t{1},
                                                     static_cast<std::int64_t>(config.height));
      if (y1 > y0 && r.w > 0)
        base->rows.emplace_back(static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(y1));
    }
    return std::shared_ptr<const common::FrameBase>(std::move(base));
  };
  if (bars) bars->base = base_of(0);
  state->set({engine::SourceState::Kind::Running, {}});
  for (std::uint64_t n = 0;; ++n) {
    if (!running->load(std::memory_order_acquire)) return;
    const auto t = grid.time_of(n);
    // The test keeps the unsigned subtraction from wrapping when the grid's time is under 2 ms.
    const auto wake = t < 2'000'000 ? t : t - 2'000'000;
    // 2 ms early by design: no spinning for the last half millisecond, eight cameras at 50 fps
    // would spin a fifth of a core.
    common::time::sleep_until(wake, std::chrono::microseconds(0));
    auto sound = synthetic::tone_for_frame(config, n);
    if (!sound.empty() && audio) audio->push(common::AudioChunk{std::move(sound), t});
    if (!frames) continue;
    if (bars) {
      auto frame = *bars;
      frame.media_time = t;
      frame.sequence = n;
      frames->push(std::move(frame));
      continue;
    }
    PicturePool::Picture picture;
    // The order matters: first the rectangles of the frame this picture last showed are wiped,
    // then those of frame n are painted. If it showed frame 7 and n is 10, frame 7's box is put
    // back to background before frame 10's is drawn.
    if (auto used = pool->take()) {
      common::CpuImage image = shape;
      image.planes = std::move(used->planes);
      synthetic::overlay_rects(config, used->shows, patches);
      for (const auto& r : patches) synthetic::restore(background, image, r);
      synthetic::overlay(config, image, n);
      picture.planes = std::move(image.planes);
    } else {
      auto image = background;
      synthetic::overlay(config, image, n);
      picture.planes = std::move(image.planes);
    }
    picture.shows = n;
    // shape's planes are empty; the real ones are attached below as pixels, wrapped so that they
    // return to the pool after use.
    auto frame = common::SourceFrame::from_cpu(shape, t, n);
    frame.base = base_of(n);
    frame.pixels = common::SourceFrame::PlanesPtr(
        std::make_shared<PicturePool::Planes>(pool, std::move(picture)));
    frames->push(std::move(frame));
  }
}

// QV_TEST_SLOW_STOP: whole seconds of delay before a stop (digits, one optional "+").
std::uint64_t slow_stop_seconds() {
  const char* v = std::getenv("QV_TEST_SLOW_STOP");
  if (!v) return 0;
  std::string_view s(v);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return 0;
  return n;
}

}  // namespace

SyntheticSource::SyntheticSource(SyntheticConfig config) : config_(std::move(config)) {
  state_->set({engine::SourceState::Kind::Connecting, {}});
}

SyntheticSource::~SyntheticSource() { stop(); }

std::string SyntheticSource::describe() const {
  return fmt::format("synthetic · {}×{} {} @ {}", config_.width, config_.height,
                     common::to_string(config_.format), config_.rate.to_string());
}

std::expected<void, std::string> SyntheticSource::start(std::shared_ptr<common::FrameQueue> frames,
                                                        std::shared_ptr<common::AudioQueue> audio) {
  std::lock_guard lock(worker_mutex_);
  if (worker_.joinable()) {
    // A second start ends the first generator before the next begins, so one input never has
    // two generators.
    running_->store(false, std::memory_order_release);
    // Joined before the flag is raised again: raised earlier, the old generator could miss the
    // false and run on beside the new one.
    worker_.join();
  }
  running_->store(true, std::memory_order_release);
  auto t =
      platform::start_thread("syn:" + config_.name, [config = config_, frames = std::move(frames),
                                                     audio = std::move(audio), state = state_,
                                                     running = running_]() mutable {
        // Frames are made ahead of the loop's tick: a late wake costs nothing on screen.
        platform::take_bulk_turns();
        generate(std::move(config), std::move(frames), std::move(audio), std::move(state),
                 std::move(running));
      });
  if (!t) return std::unexpected(t.error());
  worker_ = std::move(*t);
  return {};
}

void SyntheticSource::stop() {
  if (const auto secs = slow_stop_seconds())
    std::this_thread::sleep_for(std::chrono::seconds(secs));
  running_->store(false, std::memory_order_release);
  // worker_ is moved out under the lock and joined after its release, so the wait for the last
  // frame doesn't hold the mutex. A second stop() finds nothing to join.
  std::thread t;
  {
    std::lock_guard lock(worker_mutex_);
    t = std::move(worker_);
  }
  if (t.joinable()) t.join();
  // Set after the join, as generate() could otherwise still write Running over Ended.
  state_->set({engine::SourceState::Kind::Ended, {}});
}

}  // namespace qv::sources
