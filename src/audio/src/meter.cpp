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
  energy_[next_] = energy;
  frames_[next_] = frames;
  next_ = next_ + 1 == energy_.size() ? 0 : next_ + 1;
  count_ = std::min(count_ + 1, energy_.size());
}

std::size_t LoudnessHistory::at(std::size_t newest) const {
  const std::size_t size = energy_.size();
  return (next_ + size - 1 - newest) % size;
}

double LoudnessHistory::energy_sum(std::size_t from, std::size_t to) const {
  // Four running sums side by side: the readings are taken for hundreds of meters at once,
  // and one sum's chain of additions would wait on itself at every block.
  double s[4] = {0, 0, 0, 0};
  std::size_t i = from;
  for (; i + 4 <= to; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) s[k] += energy_[at(i + k)];
  }
  for (; i < to; ++i) s[0] += energy_[at(i)];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

std::pair<double, std::uint64_t> LoudnessHistory::window(std::uint64_t frames) const {
  std::size_t n = 0;
  std::uint64_t count = 0;
  while (n < count_ && count < frames) count += frames_[at(n++)];
  return {energy_sum(0, n), count};
}

Meter LoudnessHistory::reading() const {
  // The momentary window is the newest part of the short-term one.
  Meter m;
  m.peak_db = peak_db_;
  std::size_t n = 0;
  std::uint64_t count = 0;
  while (n < count_ && count < kMomentaryFrames) count += frames_[at(n++)];
  const double momentary = energy_sum(0, n);
  m.momentary_lufs = loudness(momentary, count);
  const std::size_t from = n;
  while (n < count_ && count < kShortTermFrames) count += frames_[at(n++)];
  m.short_term_lufs = loudness(momentary + energy_sum(from, n), count);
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
