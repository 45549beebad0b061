#pragma once
// Level and loudness metering after ITU-R BS.1770: held sample peaks per channel and the
// momentary (400 ms) and short-term (3 s) loudness of a stereo signal. One meter per metered
// signal, driven by the qv-audio thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <span>

namespace qv::audio {

inline constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// A reading; minus infinity means silence or no reading.
struct Meter {
  std::array<float, 2> peak_db{kMinusInfinity, kMinusInfinity};
  float momentary_lufs = kMinusInfinity;
  float short_term_lufs = kMinusInfinity;

  friend bool operator==(const Meter&, const Meter&) = default;
};

class LoudnessMeter {
 public:
  // A meter for blocks of `block_frames` stereo frames (the mixer's block size).
  explicit LoudnessMeter(std::uint64_t block_frames);

  // One block of interleaved stereo frames.
  void process(std::span<const float> block);
  Meter reading() const;

  // The K-weighted energy sum and frame count over the newest blocks until `frames` are
  // covered (all of the history when it is shorter).
  std::pair<double, std::uint64_t> window(std::uint64_t frames) const;

 private:
  struct Section {
    double b0, b1, b2, a1, a2;
  };
  struct History {
    double energy;
    std::uint64_t frames;
  };

  std::deque<History> history_;
  // Memories (z1, z2) of the pre-filter and the RLB high-pass, per channel.
  std::array<double, 4> left_{};
  std::array<double, 4> right_{};
  std::array<float, 2> peak_db_{kMinusInfinity, kMinusInfinity};
  std::uint64_t block_frames_;
  std::size_t max_entries_;
};

}  // namespace qv::audio
