#include "qv/audio/meter.hpp"

#include <algorithm>
#include <cmath>

namespace qv::audio {

namespace {

// ITU-R BS.1770 K-weighting at 48 kHz: the pre-filter (high shelf) and the RLB high-pass.
constexpr double kPreB0 = 1.53512485958697, kPreB1 = -2.69169618940638,
                 kPreB2 = 1.19839281085285, kPreA1 = -1.69065929318241,
                 kPreA2 = 0.73248077421585;
constexpr double kRlbB0 = 1.0, kRlbB1 = -2.0, kRlbB2 = 1.0, kRlbA1 = -1.99004745483398,
                 kRlbA2 = 0.99007225036621;

constexpr std::uint64_t kMomentaryFrames = 19'200;
constexpr std::uint64_t kShortTermFrames = 144'000;

// Left and right in one vector: both channels share the coefficients.
typedef double Pair __attribute__((vector_size(16)));

float loudness(double energy, std::uint64_t frames) {
  if (!(energy > 0) || frames == 0) return kMinusInfinity;
  const double l = -0.691 + 10.0 * std::log10(energy / static_cast<double>(frames));
  if (l < -70.0) return kMinusInfinity;
  return static_cast<float>(l);
}

}  // namespace

LoudnessMeter::LoudnessMeter(std::uint64_t block_frames)
    : block_frames_(block_frames),
      max_entries_((kShortTermFrames + std::max<std::uint64_t>(block_frames, 1) - 1) /
                   std::max<std::uint64_t>(block_frames, 1)) {}

void LoudnessMeter::process(std::span<const float> block) {
  const std::size_t n = block.size() / 2;
  float pl = 0, pr = 0;
  Pair z0{left_[0], right_[0]}, z1{left_[1], right_[1]}, z2{left_[2], right_[2]},
      z3{left_[3], right_[3]};
  Pair energy{0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const float l = block[2 * i], r = block[2 * i + 1];
    const Pair x{l, r};
    const Pair v = kPreB0 * x + z0;
    z0 = kPreB1 * x - kPreA1 * v + z1;
    z1 = kPreB2 * x - kPreA2 * v;
    const Pair y = kRlbB0 * v + z2;
    z2 = kRlbB1 * v - kRlbA1 * y + z3;
    z3 = kRlbB2 * v - kRlbA2 * y;
    energy += y * y;
    pl = std::max(pl, std::fabs(l));
    pr = std::max(pr, std::fabs(r));
  }
  left_ = {z0[0], z1[0], z2[0], z3[0]};
  right_ = {z0[1], z1[1], z2[1], z3[1]};
  const double total = energy[0] + energy[1];
  if (n > 0) {
    const float fall = static_cast<float>(n) * 24.0f / 48'000.0f;
    const std::array<float, 2> p{pl, pr};
    for (std::size_t c = 0; c < 2; ++c) {
      const float now = p[c] > 1e-6f ? 20.0f * std::log10(p[c]) : kMinusInfinity;
      peak_db_[c] = std::max(now, peak_db_[c] - fall);
    }
  }
  history_.push_back({total, n});
  while (history_.size() > max_entries_) history_.pop_front();
}

std::pair<double, std::uint64_t> LoudnessMeter::window(std::uint64_t frames) const {
  double energy = 0;
  std::uint64_t count = 0;
  for (auto it = history_.rbegin(); it != history_.rend() && count < frames; ++it) {
    energy += it->energy;
    count += it->frames;
  }
  return {energy, count};
}

Meter LoudnessMeter::reading() const {
  Meter m;
  m.peak_db = peak_db_;
  const auto [em, fm] = window(kMomentaryFrames);
  const auto [es, fs] = window(kShortTermFrames);
  m.momentary_lufs = loudness(em, fm);
  m.short_term_lufs = loudness(es, fs);
  return m;
}

}  // namespace qv::audio
