#pragma once
// One small RGBA picture per recorded input for the REPLAY tab, all at the same moment: the frame
// a chosen channel shows, or each angle's newest frame while that channel is live. The
// "replay-previews" thread starts at the first request, works while requests keep coming (at
// most 25 passes a second, decoding only when an angle's frame changes) and, a second after the
// last one, releases its decoders and idles; the pictures stay.
//
// Threads: the GUI requests and reads the list; the preview thread works. It holds the channel
// mutex, the stores' read lock and the pictures mutex one at a time and none while decoding.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/common/frame.hpp"
#include "qv/replay/channel.hpp"

namespace qv::replay {

inline constexpr std::uint32_t kPreviewWidth = 384;

struct PreviewPicture {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // width × height × 4, RGBA, A 255
  std::uint64_t input = 0;
  std::uint64_t frame = 0;  // the stored frame number shown
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A picture at most 384 pixels wide from a decoded Uyvy or Nv12 CPU frame (nearest sampling,
// BT.709 limited range); none for another layout or a plane shorter than a sample needs.
std::optional<PreviewPicture> preview_picture(const common::SourceFrame& frame, std::uint64_t input,
                                              std::uint64_t stored);

class PreviewService {
 public:
  static std::shared_ptr<PreviewService> create(std::shared_ptr<Shared> shared, std::uint32_t width,
                                                std::uint32_t height);

  // Follow that side and renew the request; the first one starts the thread (its start error
  // is returned once; later requests then do nothing).
  std::expected<void, std::string> request(Side side);
  // The last holder stops the thread and waits for its pass under way.
  ~PreviewService();
  PreviewService(const PreviewService&) = delete;
  PreviewService& operator=(const PreviewService&) = delete;
  // A copy of the list; the pixel bytes are shared.
  std::vector<PreviewPicture> pictures() const;

  // Whether the thread runs, how many decoders it holds, and the frames it decoded.
  bool started() const { return started_.load(); }
  std::size_t decoders() const { return decoders_.load(); }
  std::uint64_t decoded() const { return decoded_.load(); }
  std::uint64_t passes() const { return passes_.load(); }

 private:
  PreviewService(std::shared_ptr<Shared> shared, std::uint32_t width, std::uint32_t height)
      : shared_(std::move(shared)), width_(width), height_(height) {}
  void run();
  // Sleeps `time` or until the service goes; false once it goes.
  bool rest(std::chrono::steady_clock::duration time);

  std::shared_ptr<Shared> shared_;
  std::uint32_t width_, height_;
  std::atomic<std::uint8_t> side_{0};
  mutable std::mutex request_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_request_;  // guarded
  mutable std::mutex pictures_mutex_;
  std::vector<PreviewPicture> pictures_;  // guarded by pictures_mutex_
  std::atomic<bool> started_{false};
  std::atomic<std::size_t> decoders_{0};
  std::atomic<std::uint64_t> decoded_{0};
  std::atomic<std::uint64_t> passes_{0};
  std::mutex stop_mutex_;
  std::condition_variable stop_wake_;
  bool stopping_ = false;  // guarded by stop_mutex_
  std::thread thread_;
};

}  // namespace qv::replay
