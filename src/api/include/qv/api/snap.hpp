#pragma once
// JPEG snapshots of the engine's pictures for HTTP clients (the web console's monitors).
//
// Each distinct source and size has one engine capture, kept in `SnapCache` while requests keep
// coming: a capture makes the render loop pack and read back its picture every frame, so an
// entry idle for 15 s is closed at the next request, and at most eight are open at once (opening
// another closes the one used longest ago). The cache's mutex is held only to find, open or
// evict entries; waiting for a frame and encoding run without it. Any thread; the waits block.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv/engine/capture.hpp"

namespace qv::api::snap {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class SnapCache {
 public:
  static constexpr std::size_t max_open = 8;
  static constexpr std::chrono::seconds idle_limit{15};
  using Opener =
      std::function<std::expected<engine::CaptureRx, std::string>(const engine::CaptureRequest&)>;

  explicit SnapCache(SteadyClock clock = {});
  ~SnapCache();
  SnapCache(const SnapCache&) = delete;
  SnapCache& operator=(const SnapCache&) = delete;

  // Evicts idle entries, then finds the entry of the request or opens it through `open` (under
  // the lock), marks it used now and hands out a second handle on its frames.
  std::expected<std::shared_ptr<engine::CaptureRx>, std::string> entry(
      const engine::CaptureRequest& key, const Opener& open);
  // Closes every entry whose last use is 15 s or more ago; how many went.
  std::size_t evict();

  std::size_t size() const;
  std::uint64_t opened() const;  // captures opened over the cache's life
  void set_clock(SteadyClock clock);

 private:
  struct Entry {
    engine::CaptureRequest key;
    std::shared_ptr<engine::CaptureRx> frames;
    std::chrono::steady_clock::time_point used;
  };
  std::size_t evict_locked(std::vector<Entry>& gone);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
  std::uint64_t opened_ = 0;    // guarded by mutex_
  SteadyClock clock_;           // guarded by mutex_
};

// The output picture's size for a requested width and the source's size: the width within 64
// to 1920 and even; the height by the aspect, at least 32, else even and at most 3840.
std::pair<std::uint32_t, std::uint32_t> picture_size(std::uint32_t requested, std::uint32_t width,
                                                     std::uint32_t height);

// RGB from BGRA, four bytes at a time (a partial group at the end is dropped).
std::vector<std::uint8_t> rgb_from_bgra(std::span<const std::uint8_t> bgra);

// A baseline JPEG of an RGB picture; the encoder's text on failure.
std::expected<std::string, std::string> encode_jpeg(std::span<const std::uint8_t> rgb,
                                                    std::uint32_t width, std::uint32_t height,
                                                    int quality = 72);

// One picture of the source at the requested width, `open` opening a capture of the engine
// (Engine::pictures().add_capture): through the cache, the frames already
// waiting dropped, then the next one waited for up to 0.5 s ("no picture from the engine").
std::expected<std::string, std::string> capture_jpeg(
    SnapCache& cache, const SnapCache::Opener& open, common::OutputSource source,
    std::uint32_t requested, std::uint32_t source_width, std::uint32_t source_height);

}  // namespace qv::api::snap
