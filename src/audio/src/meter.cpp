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

LoudnessHistory::LoudnessHistory(std::uint64_t block_frames)
    : max_entries_((kShortTermFrames + std::max<std::uint64_t>(block_frames, 1) - 1) /
                   std::max<std::uint64_t>(block_frames, 1)) {}

void LoudnessHistory::add(double energy, std::uint64_t frames, float peak_left, float peak_right) {
  if (frames > 0) {
    const float fall = static_cast<float>(frames) * 24.0f / 48'000.0f;
    const std::array<float, 2> p{peak_left, peak_right};
    for (std::size_t c = 0; c < 2; ++c) {
      const float now = p[c] > 1e-6f ? 20.0f * std::log10(p[c]) : kMinusInfinity;
      peak_db_[c] = std::max(now, peak_db_[c] - fall);
    }
  }
  blocks_.push_back({energy, frames});
  while (blocks_.size() > max_entries_) blocks_.pop_front();
}

std::pair<double, std::uint64_t> LoudnessHistory::window(std::uint64_t frames) const {
  double energy = 0;
  std::uint64_t count = 0;
  for (auto it = blocks_.rbegin(); it != blocks_.rend() && count < frames; ++it) {
    energy += it->energy;
    count += it->frames;
  }
  return {energy, count};
}

Meter LoudnessHistory::reading() const {
  // One walk from the newest block back serves both windows: the momentary sum is where the
  // short-term one stands after 400 ms.
  Meter m;
  m.peak_db = peak_db_;
  double energy = 0;
  std::uint64_t count = 0;
  auto it = blocks_.rbegin();
  for (; it != blocks_.rend() && count < kMomentaryFrames; ++it) {
    energy += it->energy;
    count += it->frames;
  }
  m.momentary_lufs = loudness(energy, count);
  for (; it != blocks_.rend() && count < kShortTermFrames; ++it) {
    energy += it->energy;
    count += it->frames;
  }
  m.short_term_lufs = loudness(energy, count);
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

}  // namespace qv::audio
