#pragma once
// Replay channels A and B: the play state a "Replay A"/"Replay B" input shows (angle, play head,
// speed, window, live, reel queue), the record the manager shares with the players, the previews
// and the ticker, and the per-frame advance.
//
// Locks: each channel has its own mutex; the recorded inputs' stores a read-write lock; the
// attached flags are atomics. The advance holds the channel's mutex, then the stores' read lock,
// then a store's index lock; nothing takes a channel's mutex while holding the stores' lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv/common/format.hpp"
#include "qv/replay/store.hpp"

namespace qv::replay {

enum class Side : std::uint8_t { A = 0, B = 1 };

inline constexpr std::size_t index_of(Side side) { return static_cast<std::size_t>(side); }

struct ReelItem {
  std::optional<std::uint64_t> angle;
  std::uint64_t event = 0;
  std::uint64_t in = 0;
  std::uint64_t out = 0;
  friend bool operator==(const ReelItem&, const ReelItem&) = default;
};

struct Channel {
  std::optional<std::uint64_t> angle;  // none, or an input no longer recorded: the first one
  std::optional<std::uint64_t> event;
  std::deque<ReelItem> queue;
  double position = 0.0;
  double speed = 1.0;
  std::uint64_t in = 0;
  std::optional<std::uint64_t> out;  // none: up to the newest recorded frame
  std::uint64_t frame = 0;           // the whole frame shown last
  bool live = true;
  bool playing = false;
  bool reel = false;
};

// What one advance gives the player: the store and stored frame to show, and whether its sound
// plays. Empty when nothing is recorded.
struct Cue {
  Store store;
  std::uint64_t frame = 0;
  bool sound = false;
};

// The recorded inputs and both channels, shared by the manager, the players, the previews and
// (weakly) the ticker.
struct Shared {
  mutable std::shared_mutex stores_mutex;
  std::vector<Store> stores;  // guarded by stores_mutex, in the order recording started

  struct Slot {
    mutable std::mutex mutex;
    Channel channel;  // guarded by mutex
  };
  std::array<Slot, 2> channels;
  std::array<std::atomic<bool>, 2> attached{};  // a player advances that side itself
  std::array<std::atomic<std::uint64_t>, 2> ticker_advances{};  // passes the ticker made per side

  // Copies of the store handles, in order.
  std::vector<Store> stores_copy() const;
  // The newest frame held by any recorded input.
  std::optional<std::uint64_t> live_frame() const;
};

// One frame's move of the side's channel. Called once per house frame for each side: by the
// player while attached, else by the ticker.
std::optional<Cue> advance(Shared& shared, Side side);

// The side a source spec names: "replay" and "replay:a" (A), "replay:b" (B), trimmed and in any
// letter case; none for anything else.
std::optional<Side> parse_channel(std::string_view spec);

// The "replay-ticker" thread: advances each side no player is attached to, once per house frame,
// until the record is gone or the handle is released (which joins it, within a frame).
class Ticker {
 public:
  // Errors: the system's when the thread cannot start.
  static std::expected<Ticker, std::string> start(std::weak_ptr<Shared> shared,
                                                  common::FrameGrid grid);
  Ticker(Ticker&&) noexcept = default;
  Ticker& operator=(Ticker&&) noexcept;
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  ~Ticker();

 private:
  Ticker(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  void join();
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace qv::replay
