// Snapshots: the capture cache and the JPEG encoder (libturbojpeg stays in this file).
#include "qv/api/snap.hpp"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <algorithm>

namespace qv::api::snap {

namespace {
// The longest one snapshot waits for a picture before it fails.
constexpr auto frame_wait = std::chrono::milliseconds(500);
}

SnapCache::SnapCache(SteadyClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

SnapCache::~SnapCache() = default;

void SnapCache::set_clock(SteadyClock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

// Moves idle entries into the caller's list instead of destroying them here, and returns how many
// left the cache. The caller must hold the mutex.
std::size_t SnapCache::evict_locked(std::vector<Entry>& gone) {
  const auto now = clock_();
  const auto before = entries_.size();
  auto idle = [&](const Entry& e) { return now - e.used >= idle_limit; };
  for (auto& e : entries_)
    if (idle(e)) gone.push_back(std::move(e));
  // Moving an entry out left its frames pointer null, which is how the emptied ones are
  // recognised.
  std::erase_if(entries_, [](const Entry& e) { return !e.frames; });
  return before - entries_.size();
}

std::size_t SnapCache::evict() {
  std::vector<Entry> gone;  // released after the lock
  std::lock_guard lock(mutex_);
  return evict_locked(gone);
}

// Finds the open capture for exactly this source, size and format, or opens one. The opener runs
// under the mutex, so two requests for the same key can't both open it. The list of removed
// entries is declared before the lock, so they are released after the mutex is.
std::expected<std::shared_ptr<engine::CaptureRx>, std::string> SnapCache::entry(
    const engine::CaptureRequest& key, const Opener& open) {
  std::vector<Entry> gone;
  std::lock_guard lock(mutex_);
  evict_locked(gone);
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (it == entries_.end()) {
    // Opened before room is made, so a failed opening costs no existing entry beyond the idle
    // ones.
    auto rx = open(key);
    if (!rx) return std::unexpected(rx.error());
    ++opened_;
    // Every open capture costs a readback per frame: the one used longest ago makes room.
    if (entries_.size() >= max_open) {
      auto oldest =
          std::min_element(entries_.begin(), entries_.end(),
                           [](const Entry& a, const Entry& b) { return a.used < b.used; });
      gone.push_back(std::move(*oldest));
      entries_.erase(oldest);
    }
    entries_.push_back({key, std::make_shared<engine::CaptureRx>(std::move(*rx)), {}});
    it = std::prev(entries_.end());
  }
  // Marks a found entry and a new one alike as just used, which both the idle limit and the choice
  // of the oldest depend on.
  it->used = clock_();
  return it->frames;
}

std::size_t SnapCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t SnapCache::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// Fits the requested width to 64 to 1920 and derives the height from the source's proportions,
// both rounded down to even numbers. A request for 641 from 1920x1080 gives 640x360.
std::pair<std::uint32_t, std::uint32_t> picture_size(std::uint32_t requested, std::uint32_t width,
                                                     std::uint32_t height) {
  std::uint32_t w = std::clamp<std::uint32_t>(requested, 64, 1920) & ~1u;
  // Multiplied in 64 bits so that a large height can't overflow, and a zero width divides by one.
  // The height is then held to 32 to 3840: 1080x1920 at width 1920 gives 3413, rounded to 3412.
  const std::uint64_t h64 = static_cast<std::uint64_t>(height) * w / (width == 0 ? 1 : width);
  std::uint32_t h = h64 < 32 ? 32 : std::min<std::uint64_t>(h64 & ~std::uint64_t{1}, 3840);
  return {w, h};
}

// Swaps the colour order and drops the fourth byte of each pixel; a tail shorter than four bytes
// is ignored.
std::vector<std::uint8_t> rgb_from_bgra(std::span<const std::uint8_t> bgra) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(bgra.size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= bgra.size(); i += 4) {
    rgb.push_back(bgra[i + 2]);
    rgb.push_back(bgra[i + 1]);
    rgb.push_back(bgra[i]);
  }
  return rgb;
}

// Refuses an empty picture or a buffer shorter than width x height x 3, since the library reads
// that many bytes without knowing the buffer's length.
std::expected<std::string, std::string> encode_jpeg(std::span<const std::uint8_t> rgb,
                                                    std::uint32_t width, std::uint32_t height,
                                                    int quality) {
  if (static_cast<std::uint64_t>(width) * height * 3 > rgb.size() || width == 0 || height == 0)
    return std::unexpected(
        fmt::format("{} bytes are no {}x{} RGB picture", rgb.size(), width, height));
  tjhandle handle = tjInitCompress();
  if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  // Left null with size zero so that the library allocates the output itself; tjFree must release
  // it.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int r =
      tjCompress2(handle, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height),
                  TJPF_RGB, &out, &size, TJSAMP_420, quality, 0);
  std::expected<std::string, std::string> result;
  // The error text and the bytes are copied into the result before the buffer and the handle are
  // released.
  if (r != 0)
    result = std::unexpected(std::string(tjGetErrorStr2(handle)));
  else
    result = std::string(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  tjDestroy(handle);
  return result;
}

std::expected<std::string, std::string> capture_jpeg(
    SnapCache& cache, const SnapCache::Opener& open, common::OutputSource source,
    std::uint32_t requested, std::uint32_t source_width, std::uint32_t source_height) {
  const auto [w, h] = picture_size(requested, source_width, source_height);
  const engine::CaptureRequest key{std::move(source), w, h, engine::CaptureFormat::Bgra};
  auto frames = cache.entry(key, open);
  if (!frames) return std::unexpected(frames.error());
  // Nothing older than the request: what waits already is dropped.
  while ((*frames)->try_recv()) {
  }
  // Waits for the next picture after the queue was emptied, at most frame_wait.
  auto frame = (*frames)->recv_timeout(frame_wait);
  if (!frame) return std::unexpected(std::string("no picture from the engine"));
  const auto rgb = rgb_from_bgra(frame->data());
  return encode_jpeg(rgb, frame->request.width, frame->request.height);
}

}  // namespace qv::api::snap
