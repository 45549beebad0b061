#pragma once
// Level and loudness metering after ITU-R BS.1770: held sample peaks per channel and the
// momentary (400 ms) and short-term (3 s) loudness of a stereo signal. One meter per metered
// signal, driven by the qv-audio thread only.

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace qv::audio {

inline constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// A reading; minus infinity means silence or no reading.
struct Meter {
  std::array<float, 2> peak_db{kMinusInfinity, kMinusInfinity};
  float momentary_lufs = kMinusInfinity;
  float short_term_lufs = kMinusInfinity;

  friend bool operator==(const Meter&, const Meter&) = default;
};

// What a meter keeps of the blocks it has measured: the held peaks and the K-weighted energy
// of the last 3 s, block by block.
class LoudnessHistory {
 public:
  explicit LoudnessHistory(std::uint64_t block_frames);

  // One block of `frames` frames: its K-weighted energy (both channels) and raw peaks.
  void add(double energy, std::uint64_t frames, float peak_left, float peak_right);
  Meter reading() const;

  // The energy sum and frame count over the newest blocks until `frames` are covered (all of
  // the history when it is shorter).
  std::pair<double, std::uint64_t> window(std::uint64_t frames) const;

 private:
  // How many of the newest blocks it takes to cover `frames` (all there are when fewer).
  std::size_t newest(std::uint64_t frames) const;
  // The sums over the newest blocks from the `from`-th to before the `to`-th.
  double energy_sum(std::size_t from, std::size_t to) const;
  std::uint64_t frame_sum(std::size_t from, std::size_t to) const;
  // Blocks in a window of `frames` once the history is full, when every block has the same size.
  std::size_t window_blocks(std::uint64_t frames) const;
  // The running sums of the windows walked afresh.
  void exact_sums();
  // Calls f(lo, hi) for the (one or two) runs of slots that hold those blocks.
  template <class F>
  void for_slots(std::size_t from, std::size_t to, F&& f) const {
    if (from >= to) return;
    const std::size_t size = energy_.size();
    // Newest-but-k sits in slot next_ - 1 - k (wrapping), so the blocks are the slots from
    // next_ - to up to next_ - from.
    const std::size_t lo = (next_ + size - to) % size, hi = (next_ + size - from) % size;
    if (lo < hi) return f(lo, hi);
    f(lo, size);
    if (hi > 0) f(std::size_t{0}, hi);
  }

  // The last 3 s of blocks in a ring: one slot per block, `next_` the slot the next one takes.
  std::vector<double> energy_;
  std::vector<std::uint64_t> frames_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  std::uint64_t same_size_ = 0;  // the frames of every block so far when all alike, else 0
  // While the blocks are all alike: the energy of the newest momentary and short-term windows,
  // kept as blocks come and go.
  double momentary_ = 0, short_term_ = 0;
  std::array<float, 2> peak_db_{kMinusInfinity, kMinusInfinity};
};

class LoudnessMeter {
 public:
  // A meter for blocks of `block_frames` stereo frames (the mixer's block size).
  explicit LoudnessMeter(std::uint64_t block_frames);

  // One block of interleaved stereo frames.
  void process(std::span<const float> block);
  // One block of `frames` frames for each meter, meters[m] measuring blocks[m]: the same
  // readings as one process() each, with the meters' filters run side by side.
  static void process_all(std::span<LoudnessMeter* const> meters,
                          std::span<const float* const> blocks, std::size_t frames);
  Meter reading() const { return history_.reading(); }

  std::pair<double, std::uint64_t> window(std::uint64_t frames) const {
    return history_.window(frames);
  }

 private:
  LoudnessHistory history_;
  // Memories (z1, z2) of the pre-filter and the RLB high-pass, per channel.
  alignas(16) double z_[4][2] = {};
};

}  // namespace qv::audio
