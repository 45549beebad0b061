/*
 * Stands in for the picture and sound source of outputs with synthetic data. Each capture gets its
 * own thread that paints numbered frames into a small queue, and recv() takes them out at the
 * consumer's pace. The frame number is drawn as black and white cells along the top of the
 * picture, so read_counter() can recover it from a grayscale copy after the picture has been
 * through a pipeline. Sound comes from one tone thread per subscription, stamped on the media
 * clock. The host's shared state sits behind one mutex, apart from each feed's own.
 */
#include "qv/outputs/test_host.hpp"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "qv/common/time.hpp"

namespace qv::outputs {

namespace {

// The painted counter holds the low 16 bits of the frame number, so frame 65536 reads back as 0.
constexpr int kBits = 16;

// paint_pattern() and read_counter() must agree on this height: 135 rows for 1080. Heights below
// 16 get the minimum of 2 rows.
std::uint32_t band_height(std::uint32_t height) { return std::max<std::uint32_t>(height / 8, 2); }

// A bounded queue of 4 frames, dropping new frames when full like the engine's captures.
class TestFeed final : public PictureFeed {
 public:
  TestFeed(CaptureRequest request, common::FrameRate rate)
      : request_(request), rate_(rate), thread_([this] { run(); }) {}
  ~TestFeed() override {
    {
      // Setting the flag under the mutex keeps a waiter from missing it between testing its
      // condition and going to sleep.
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Frames still queued are handed out even after a stop; nullopt means the limit passed or the
  // feed stopped with nothing left.
  std::optional<CapturedFrame> recv(std::chrono::nanoseconds limit) override {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, limit, [&] { return !queue_.empty() || stop_; })) return std::nullopt;
    if (queue_.empty()) return std::nullopt;
    auto item = std::move(queue_.front());
    queue_.pop_front();
    CapturedFrame f;
    f.bytes = std::span<const std::uint8_t>(item.bytes->data(), item.bytes->size());
    f.media_time = item.media_time;
    f.frame = item.frame;
    // The span points into this buffer, so the pixels stay valid only while the frame's hold, or a
    // copy of it, lives.
    f.hold = item.bytes;
    return f;
  }
  std::uint64_t dropped() const override { return dropped_.load(); }
  // The pattern doesn't depend on the source, so it is merely recorded. run() reads the size and
  // format without the lock, so those must not change once the thread runs.
  void set_source(const OutputSource& source) override {
    std::lock_guard lock(m_);
    request_.source = source;
  }
  std::chrono::nanoseconds max_hand_over() const {
    return std::chrono::nanoseconds(max_hand_over_.load());
  }

 private:
  struct Item {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    common::MediaTime media_time;
    std::uint64_t frame;
  };

  void run() {
    // Bytes per picture: 1920x1080 gives 8,294,400 for BGRA, 4,147,200 for UYVY and 3,110,400 for
    // NV12 with its half-size chroma plane.
    std::size_t size = static_cast<std::size_t>(request_.width) * request_.height;
    size = request_.format == CaptureFormat::Bgra   ? size * 4
           : request_.format == CaptureFormat::Uyvy ? size * 2
                                                    : size * 3 / 2;
    auto grid = common::FrameGrid{common::time::media_now(), rate_};
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0;; ++n) {
      // Due times are counted from the start rather than from the previous frame, so delays don't
      // add up; a late thread paints without waiting until it has caught up.
      auto due = start + grid.duration_of(n);
      {
        std::unique_lock lock(m_);
        if (cv_.wait_until(lock, due, [&] { return stop_; })) return;
      }
      auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
      paint_pattern(*bytes, request_.width, request_.height, request_.format,
                    static_cast<std::uint32_t>(n));
      // Timed from here, the measure covers taking the lock, queueing and waking, but not
      // painting.
      auto t0 = std::chrono::steady_clock::now();
      {
        std::lock_guard lock(m_);
        // A dropped frame still uses up its number, so the consumer sees a gap in both the counter
        // and the media times.
        if (queue_.size() >= 4)
          dropped_.fetch_add(1);
        else
          queue_.push_back({std::move(bytes), grid.time_of(n), n});
      }
      cv_.notify_all();
      auto took = (std::chrono::steady_clock::now() - t0).count();
      auto prev = max_hand_over_.load();
      // A failed exchange reloads prev, so the loop ends once the stored maximum is at least as
      // large as this one.
      while (took > prev && !max_hand_over_.compare_exchange_weak(prev, took)) {
      }
    }
  }

  CaptureRequest request_;
  common::FrameRate rate_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool stop_ = false;
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::int64_t> max_hand_over_{0};
  // Declared last so that the mutex, queue and flags exist before the thread starts using them.
  std::thread thread_;
};

// Sends 5 ms blocks of a 1 kHz tone into a tap until the consumer goes.
class ToneSender {
 public:
  explicit ToneSender(common::AudioTapTx tx) : tx_(std::move(tx)), thread_([this] { run(); }) {}
  // Nothing wakes the sleeping thread, so the join can last until the current block's time comes.
  ~ToneSender() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    auto epoch = common::time::media_now();
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t k = 0; !stop_; ++k) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(5000 * k));
      // 240 stereo frames at 48 kHz make 5 ms, interleaved as 480 floats.
      auto samples = std::make_shared<std::vector<float>>(480);
      for (int i = 0; i < 240; ++i) {
        // Time runs on from the block number, so the sine continues without a jump between blocks.
        double t = static_cast<double>(k * 240 + static_cast<std::uint64_t>(i)) / 48000.0;
        float v = static_cast<float>(0.25 * std::sin(2 * M_PI * 1000.0 * t));
        (*samples)[2 * i] = v;
        (*samples)[2 * i + 1] = v;
      }
      common::AudioBlock block;
      block.samples = samples;
      block.stamp = epoch + k * 5'000'000ull;
      block.time = block.stamp;
      // Any other result is ignored: the block isn't retried, and the next one keeps its own place
      // in time.
      if (tx_.try_send(block) == common::SendResult::Gone) return;
    }
  }
  common::AudioTapTx tx_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

struct TestPatternHost::State {
  mutable std::mutex m;
  std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> canvases;
  std::optional<CaptureRequest> last;
  // Weak, so that the host doesn't keep a feed's thread running after its output has let go.
  std::vector<std::weak_ptr<TestFeed>> feeds;
  std::vector<std::unique_ptr<ToneSender>> tones;
  std::chrono::nanoseconds max_hand_over{0};
};

TestPatternHost::TestPatternHost(common::VideoFormat house)
    : house_(house), state_(std::make_shared<State>()) {}
TestPatternHost::~TestPatternHost() = default;

std::optional<std::pair<std::uint32_t, std::uint32_t>> TestPatternHost::canvas_size(
    std::uint64_t input) const {
  std::lock_guard lock(state_->m);
  auto it = state_->canvases.find(input);
  if (it == state_->canvases.end()) return std::nullopt;
  return it->second;
}

void TestPatternHost::set_canvas(std::uint64_t input, std::pair<std::uint32_t, std::uint32_t> s) {
  std::lock_guard lock(state_->m);
  state_->canvases[input] = s;
}

std::optional<CaptureRequest> TestPatternHost::last_request() const {
  std::lock_guard lock(state_->m);
  return state_->last;
}

std::chrono::nanoseconds TestPatternHost::max_hand_over() const {
  std::lock_guard lock(state_->m);
  auto worst = state_->max_hand_over;
  for (auto& w : state_->feeds)
    if (auto f = w.lock()) worst = std::max(worst, f->max_hand_over());
  return worst;
}

std::expected<std::unique_ptr<PictureFeed>, std::string> TestPatternHost::add_capture(
    const CaptureRequest& request) {
  // Refusals come before the feed is created, so last_request() reports accepted captures only. A
  // width of 1922 passes for UYVY but not for NV12, as 1922 % 4 is 2.
  if (request.width < 4 || request.height < 2)
    return std::unexpected(std::string("capture size too small"));
  if (request.format == CaptureFormat::Uyvy && request.width % 2 != 0)
    return std::unexpected(std::string("UYVY capture needs an even width"));
  if (request.format == CaptureFormat::Nv12 && (request.width % 4 != 0 || request.height % 2 != 0))
    return std::unexpected(std::string("NV12 capture needs width % 4 == 0 and even height"));
  // Frames come at the house rate, and the thread starts painting right here.
  auto feed = std::make_shared<TestFeed>(request, house_.rate);
  {
    std::lock_guard lock(state_->m);
    state_->last = request;
    state_->feeds.push_back(feed);
  }
  // The output owns the feed; the host keeps a weak view for max_hand_over().
  struct Owner final : PictureFeed {
    std::shared_ptr<TestFeed> f;
    std::optional<CapturedFrame> recv(std::chrono::nanoseconds l) override { return f->recv(l); }
    std::uint64_t dropped() const override { return f->dropped(); }
    void set_source(const OutputSource& s) override { f->set_source(s); }
  };
  auto owner = std::make_unique<Owner>();
  owner->f = std::move(feed);
  return owner;
}

// The input is ignored: each call starts a separate tone thread, which the host owns until its
// state is destroyed.
common::AudioTapRx TestPatternHost::subscribe(std::uint64_t) {
  auto [tx, rx] = common::make_tap();
  std::lock_guard lock(state_->m);
  state_->tones.push_back(std::make_unique<ToneSender>(std::move(tx)));
  // A structured binding isn't moved implicitly on return, so the move has to be spelled out.
  return std::move(rx);
}

common::AudioTapRx TestPatternHost::subscribe_keyed(const common::MixBus&) { return subscribe(0); }

void paint_pattern(std::span<std::uint8_t> out, std::uint32_t w, std::uint32_t h,
                   CaptureFormat format, std::uint32_t n) {
  auto band = band_height(h);
  auto luma = [&](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
    if (y >= band) return 128;
    // Cells run from the highest bit at the left. At width 1920 each is 120 pixels wide, so n = 5
    // paints x 1560 to 1679 (bit 13) and 1800 to 1919 (bit 15) white.
    auto bit = static_cast<int>(x * kBits / w);
    return (n >> (kBits - 1 - bit)) & 1 ? 235 : 16;
  };
  switch (format) {
    case CaptureFormat::Bgra:
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          auto* p = &out[(static_cast<std::size_t>(y) * w + x) * 4];
          auto l = luma(x, y);
          p[0] = p[1] = p[2] = l;
          p[3] = 255;
        }
      break;
    case CaptureFormat::Uyvy:
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; x += 2) {
          // Four bytes carry two pixels sharing one neutral chroma pair, which is why the width
          // must be even.
          auto* p = &out[(static_cast<std::size_t>(y) * w + x) * 2];
          p[0] = 128;
          p[1] = luma(x, y);
          p[2] = 128;
          p[3] = luma(x + 1, y);
        }
      break;
    case CaptureFormat::Nv12:
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) out[static_cast<std::size_t>(y) * w + x] = luma(x, y);
      std::memset(out.data() + static_cast<std::size_t>(w) * h, 128,
                  static_cast<std::size_t>(w) * h / 2);
      break;
  }
}

// Expects tightly packed rows of w bytes, and returns nullopt for a short buffer or when any cell
// is too gray to tell.
std::optional<std::uint32_t> read_counter(std::span<const std::uint8_t> gray, std::uint32_t w,
                                          std::uint32_t h) {
  if (gray.size() < static_cast<std::size_t>(w) * h) return std::nullopt;
  auto band = band_height(h);
  std::uint32_t n = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    // Samples the middle of each cell, away from edges that scaling or compression may blur: at
    // width 1920, bit 0 is read at x = 60 and bit 13 at x = 1620.
    auto x = static_cast<std::uint32_t>((2 * bit + 1) * w / (2 * kBits));
    auto v = gray[static_cast<std::size_t>(band / 2) * w + x];
    if (v > 80 && v < 170) return std::nullopt;  // neither black nor white
    n = (n << 1) | (v >= 170 ? 1u : 0u);
  }
  return n;
}

}  // namespace qv::outputs
