#include "qv/audio/meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kweight.hpp"

namespace qv::audio {

namespace {

constexpr std::uint64_t kMomentaryFrames = 19'200;
constexpr std::uint64_t kShortTermFrames = 144'000;

float loudness(double energy, std::uint64_t frames) {
  if (!(energy > 0) || frames == 0) return kMinusInfinity;
  const double l = -0.691 + 10.0 * std::log10(energy / static_cast<double>(frames));
  if (l < -70.0) return kMinusInfinity;
  return static_cast<float>(l);
}

}  // namespace

LoudnessHistory::LoudnessHistory(std::uint64_t block_frames) {
  const std::uint64_t n = std::max<std::uint64_t>(block_frames, 1);
  const std::size_t entries = (kShortTermFrames + n - 1) / n;
  energy_.assign(entries, 0.0);
  frames_.assign(entries, 0);
}

void LoudnessHistory::add(double energy, std::uint64_t frames, float peak_left, float peak_right) {
  if (frames > 0) {
    const float fall = static_cast<float>(frames) * 24.0f / 48'000.0f;
    const std::array<float, 2> p{peak_left, peak_right};
    for (std::size_t c = 0; c < 2; ++c) {
      const float now = p[c] > 1e-6f ? 20.0f * std::log10(p[c]) : kMinusInfinity;
      peak_db_[c] = std::max(now, peak_db_[c] - fall);
    }
  }
  if (count_ == 0) same_size_ = frames;
  if (frames != same_size_) same_size_ = 0;
  energy_[next_] = energy;
  frames_[next_] = frames;
  next_ = next_ + 1 == energy_.size() ? 0 : next_ + 1;
  count_ = std::min(count_ + 1, energy_.size());
}

std::size_t LoudnessHistory::newest(std::uint64_t frames) const {
  if (same_size_ > 0) {
    // Every block the same size (a mixer's): the count needs no walk.
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(count_, (frames + same_size_ - 1) / same_size_));
  }
  std::size_t n = 0;
  std::uint64_t count = 0;
  std::size_t slot = next_;
  while (n < count_ && count < frames) {
    slot = slot == 0 ? frames_.size() - 1 : slot - 1;
    count += frames_[slot];
    ++n;
  }
  return n;
}

std::uint64_t LoudnessHistory::frame_sum(std::size_t from, std::size_t to) const {
  if (same_size_ > 0) return to > from ? (to - from) * same_size_ : 0;
  std::uint64_t sum = 0;
  for_slots(from, to, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) sum += frames_[i];
  });
  return sum;
}

double LoudnessHistory::energy_sum(std::size_t from, std::size_t to) const {
  // Four running sums side by side: the readings are taken for hundreds of meters at once,
  // and one sum's chain of additions would wait on itself at every block.
  double s[4] = {0, 0, 0, 0};
  for_slots(from, to, [&](std::size_t lo, std::size_t hi) {
    std::size_t i = lo;
    for (; i + 4 <= hi; i += 4) {
      for (std::size_t k = 0; k < 4; ++k) s[k] += energy_[i + k];
    }
    for (; i < hi; ++i) s[0] += energy_[i];
  });
  return (s[0] + s[1]) + (s[2] + s[3]);
}

std::pair<double, std::uint64_t> LoudnessHistory::window(std::uint64_t frames) const {
  const std::size_t n = newest(frames);
  return {energy_sum(0, n), frame_sum(0, n)};
}

Meter LoudnessHistory::reading() const {
  // The momentary window is the newest part of the short-term one.
  Meter m;
  m.peak_db = peak_db_;
  const std::size_t nm = newest(kMomentaryFrames), ns = newest(kShortTermFrames);
  const double momentary = energy_sum(0, nm);
  m.momentary_lufs = loudness(momentary, frame_sum(0, nm));
  m.short_term_lufs = loudness(momentary + energy_sum(nm, ns), frame_sum(0, ns));
  return m;
}

LoudnessMeter::LoudnessMeter(std::uint64_t block_frames) : history_(block_frames) {}

void LoudnessMeter::process(std::span<const float> block) {
  KWeighting<2> k;
  std::memcpy(k.z, z_, sizeof z_);
  double energy[2];
  float peak[2];
  const std::size_t n = block.size() / 2;
  kweight(k, block.data(), n, energy, peak);
  std::memcpy(z_, k.z, sizeof z_);
  history_.add(energy[0] + energy[1], n, peak[0], peak[1]);
}

void LoudnessMeter::process_all(std::span<LoudnessMeter* const> meters,
                                std::span<const float* const> blocks, std::size_t frames) {
  // Sixteen stereo signals to a pass, their frames side by side as the 32 channels of one
  // K-weighting: one signal's filters alone wait on their own recurrence at every frame.
  constexpr std::size_t kSignals = 16;
  thread_local std::vector<float> side;
  side.resize(2 * kSignals * frames);
  for (std::size_t first = 0; first < meters.size(); first += kSignals) {
    const std::size_t count = std::min(kSignals, meters.size() - first);
    KWeighting<2 * kSignals> k;
    for (std::size_t m = 0; m < count; ++m) {
      for (std::size_t z = 0; z < 4; ++z) {
        k.z[z][2 * m] = meters[first + m]->z_[z][0];
        k.z[z][2 * m + 1] = meters[first + m]->z_[z][1];
      }
    }
    if (count < kSignals) std::fill(side.begin(), side.end(), 0.0f);
    for (std::size_t m = 0; m < count; ++m) {
      const float* from = blocks[first + m];
      float* to = side.data() + 2 * m;
      for (std::size_t i = 0; i < frames; ++i) {
        to[2 * kSignals * i] = from[2 * i];
        to[2 * kSignals * i + 1] = from[2 * i + 1];
      }
    }
    alignas(64) double energy[2 * kSignals];
    alignas(64) float peak[2 * kSignals];
    kweight(k, side.data(), frames, energy, peak);
    for (std::size_t m = 0; m < count; ++m) {
      LoudnessMeter& meter = *meters[first + m];
      for (std::size_t z = 0; z < 4; ++z) {
        meter.z_[z][0] = k.z[z][2 * m];
        meter.z_[z][1] = k.z[z][2 * m + 1];
      }
      meter.history_.add(energy[2 * m] + energy[2 * m + 1], frames, peak[2 * m], peak[2 * m + 1]);
    }
  }
}

}  // namespace qv::audio
