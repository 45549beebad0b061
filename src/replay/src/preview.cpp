/*
 * Makes small RGBA pictures of the recorded inputs on a background thread that works while
 * somebody keeps asking. request() notes the side and the time and starts the thread at its first
 * call; run() then passes over the stores, decodes one wanted frame per input and shrinks it with
 * preview_picture(). The finished list replaces the old one under pictures_mutex_, so pictures()
 * hands out one complete pass.
 */
#include "qv/replay/preview.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include "qv/common/time.hpp"
#include "qv/platform/thread.hpp"
#include "qv/replay/decoder.hpp"

namespace qv::replay {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::uint8_t channel(float v) {
  return static_cast<std::uint8_t>(std::clamp<long>(std::lround(v), 0, 255));
}

}  // namespace

// Takes one source pixel per output pixel, without filtering, and converts it to RGBA. Returns
// nothing for a frame without planes, for formats other than UYVY and NV12, and when a sampled
// position lies beyond its plane.
std::optional<PreviewPicture> preview_picture(const common::SourceFrame& frame, std::uint64_t input,
                                              std::uint64_t stored) {
  const auto* planes = frame.planes();
  if (!planes) return std::nullopt;
  const bool uyvy = frame.format == common::PixelFormat::Uyvy;
  if (!uyvy && frame.format != common::PixelFormat::Nv12) return std::nullopt;
  const std::uint64_t w = std::max<std::uint32_t>(frame.width, 1);
  const std::uint64_t h = std::max<std::uint32_t>(frame.height, 1);
  const std::uint64_t pw = std::min<std::uint64_t>(w, kPreviewWidth);
  // Narrow sources aren't enlarged. The height follows the aspect ratio: 1920x1080 at a width of
  // 320 gives 1080 * 320 / 1920 = 180. The minimum of 1 keeps very wide sources from giving an
  // empty picture.
  const std::uint64_t ph = std::max<std::uint64_t>(h * pw / w, 1);
  auto p0 = planes->plane(0), p1 = planes->plane(1);
  const std::uint64_t s0 = frame.strides[0], s1 = frame.strides[1];
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(pw * ph * 4);
  auto* out = pixels->data();
  for (std::uint64_t y = 0; y < ph; ++y) {
    const std::uint64_t sy = y * h / ph;
    for (std::uint64_t x = 0; x < pw; ++x) {
      const std::uint64_t sx = x * w / pw;
      std::uint8_t Y, U, V;
      if (uyvy) {
        // Two pixels share the four bytes U Y V Y. For sx = 5 the group starts at 10 / 4 * 4 = 8,
        // and the odd column takes its luma from byte 11.
        const std::uint64_t at = sy * s0 + (2 * sx / 4) * 4;
        if (at + 4 > p0.size()) return std::nullopt;
        U = p0[at];
        V = p0[at + 2];
        Y = sx % 2 ? p0[at + 3] : p0[at + 1];
      } else {
        const std::uint64_t ya = sy * s0 + sx;
        const std::uint64_t ca = (sy / 2) * s1 + (sx & ~std::uint64_t{1});
        if (ya >= p0.size() || ca + 2 > p1.size()) return std::nullopt;
        Y = p0[ya];
        U = p1[ca];
        V = p1[ca + 1];
      }
      // BT.709 video range to full range: luma is stretched by 255/219 and chroma by 255/224, so Y
      // = 16 gives 0 and Y = 235 gives 255.
      const float yy = (static_cast<float>(Y) - 16.0f) * 1.1643835f;
      const float cb = (static_cast<float>(U) - 128.0f) * 1.1383928f;
      const float cr = (static_cast<float>(V) - 128.0f) * 1.1383928f;
      out[0] = channel(yy + 1.5748f * cr);
      out[1] = channel(yy - 0.1873f * cb - 0.4681f * cr);
      out[2] = channel(yy + 1.8556f * cb);
      out[3] = 255;
      out += 4;
    }
  }
  return PreviewPicture{std::move(pixels), input, stored, static_cast<std::uint32_t>(pw),
                        static_cast<std::uint32_t>(ph)};
}

std::shared_ptr<PreviewService> PreviewService::create(std::shared_ptr<Shared> shared,
                                                       std::uint32_t width, std::uint32_t height) {
  return std::shared_ptr<PreviewService>(new PreviewService(std::move(shared), width, height));
}

PreviewService::~PreviewService() {
  {
    // Setting the flag under the mutex keeps rest() from missing the wake-up between testing it
    // and going to sleep. The join must come before the members go, since the thread uses them.
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Returns false once the service is stopping, even in the middle of a wait. A zero time makes it a
// plain test of the flag, as the thread's loop uses it.
bool PreviewService::rest(std::chrono::steady_clock::duration time) {
  std::unique_lock lock(stop_mutex_);
  return !stop_wake_.wait_for(lock, time, [&] { return stopping_; });
}

std::expected<void, std::string> PreviewService::request(Side side) {
  side_.store(static_cast<std::uint8_t>(index_of(side)));
  {
    std::lock_guard lock(request_mutex_);
    last_request_ = Clock::now();
  }
  if (started_.exchange(true)) return {};
  // The thread holds no reference: the service's last holder ends it.
  auto t = platform::start_thread("replay-previews", [this] {
    while (rest(std::chrono::steady_clock::duration::zero())) run();
  });
  if (!t) return std::unexpected(t.error());
  thread_ = std::move(*t);
  return {};
}

std::vector<PreviewPicture> PreviewService::pictures() const {
  std::lock_guard lock(pictures_mutex_);
  return pictures_;
}

// One pass; the decoders live in the thread's own map between passes.
void PreviewService::run() {
  thread_local std::map<std::uint64_t, Decoder> decoders;
  const auto start = Clock::now();
  std::optional<Clock::time_point> last;
  {
    std::lock_guard lock(request_mutex_);
    last = last_request_;
  }
  // After a second without a request the decoders are freed, while the pictures of the last pass
  // stay. The short rest bounds how late a new request is noticed.
  if (!last || start - *last > 1s) {
    decoders.clear();
    decoders_.store(0);
    rest(200ms);
    return;
  }
  const auto side = static_cast<Side>(side_.load());
  bool live = true;
  std::uint64_t frame = 0;
  {
    auto& slot = shared_->channels[index_of(side)];
    std::lock_guard lock(slot.mutex);
    live = slot.channel.live;
    frame = slot.channel.frame;
  }
  const auto stores = shared_->stores_copy();
  const auto current = pictures();
  std::vector<PreviewPicture> next;
  for (const auto& store : stores) {
    const auto id = store.input_id();
    const PreviewPicture* old = nullptr;
    for (const auto& p : current)
      if (p.input == id) old = &p;
    // Carries the previous picture over, so an input doesn't vanish from the list when a pass has
    // nothing new or fails.
    auto keep = [&] {
      if (old) next.push_back(*old);
    };
    // A live side shows the newest frame of each store; otherwise all stores are asked for the
    // channel's frame, so the angles match in time.
    const auto wanted = live ? store.newest_frame() : std::optional<std::uint64_t>(frame);
    if (!wanted) {
      keep();
      continue;
    }
    auto stored = store.read_frame(*wanted);
    if (!stored || (old && old->frame == stored->frame)) {
      keep();
      continue;
    }
    auto it = decoders.try_emplace(id, width_, height_).first;
    const auto number = stored->frame;
    auto decoded = it->second.decode(store.codec(), std::move(stored->bytes),
                                     common::time::media_now(), number);
    if (!decoded) {
      keep();
      continue;
    }
    decoded_.fetch_add(1);
    if (auto picture = preview_picture(*decoded, id, number))
      next.push_back(std::move(*picture));
    else
      keep();
  }
  for (auto it = decoders.begin(); it != decoders.end();) {
    const bool recorded = std::any_of(stores.begin(), stores.end(),
                                      [&](const Store& s) { return s.input_id() == it->first; });
    it = recorded ? std::next(it) : decoders.erase(it);
  }
  decoders_.store(decoders.size());
  {
    std::lock_guard lock(pictures_mutex_);
    pictures_ = std::move(next);
  }
  passes_.fetch_add(1);
  const auto spent = Clock::now() - start;
  // Holds the rate to at most 25 passes a second: a pass of 15 ms rests for 25 ms, one of 40 ms or
  // more goes straight on.
  if (spent < 40ms) rest(40ms - spent);
}

}  // namespace qv::replay
