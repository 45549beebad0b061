#include "qv/audio/meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kweight.hpp"
#include "lanes.hpp"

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
  const std::size_t size = energy_.size();
  if (same_size_ > 0) {
    // The windows' running sums: the block leaving each window out, the new one in.
    const std::size_t momentary = window_blocks(kMomentaryFrames);
    const std::size_t short_term = window_blocks(kShortTermFrames);
    if (count_ >= short_term) short_term_ -= energy_[(next_ + size - short_term) % size];
    if (count_ >= momentary) momentary_ -= energy_[(next_ + size - momentary) % size];
    short_term_ += energy;
    momentary_ += energy;
  }
  energy_[next_] = energy;
  frames_[next_] = frames;
  next_ = next_ + 1 == size ? 0 : next_ + 1;
  count_ = std::min(count_ + 1, size);
  // Once a round, the sums afresh, so rounding never adds up.
  if (next_ == 0 && same_size_ > 0) exact_sums();
}

std::size_t LoudnessHistory::window_blocks(std::uint64_t frames) const {
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(energy_.size(), (frames + same_size_ - 1) / same_size_));
}

void LoudnessHistory::exact_sums() {
  const std::size_t nm = newest(kMomentaryFrames), ns = newest(kShortTermFrames);
  momentary_ = energy_sum(0, nm);
  short_term_ = momentary_ + energy_sum(nm, ns);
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
  // Sixteen running sums side by side, in vectors: the readings are taken for hundreds of
  // meters at once, and a few sums' chains of additions would wait on themselves.
  using D = lanes::Types<4>::D;
  constexpr std::size_t kSums = 16;
  D s[kSums / 4] = {};
  double rest = 0;
  for_slots(from, to, [&](std::size_t lo, std::size_t hi) {
    const double* e = energy_.data();
    std::size_t i = lo;
    for (; i + kSums <= hi; i += kSums) {
      for (std::size_t k = 0; k < kSums / 4; ++k) {
        D v;
        std::memcpy(&v, e + i + 4 * k, sizeof v);
        s[k] += v;
      }
    }
    for (; i < hi; ++i) rest += e[i];
  });
  const D t = (s[0] + s[1]) + (s[2] + s[3]);
  return ((t[0] + t[1]) + (t[2] + t[3])) + rest;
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
  if (same_size_ > 0 && std::isfinite(momentary_) && std::isfinite(short_term_)) {
    // A reading is taken for hundreds of meters at once, 30 times a second, when their
    // histories have long left the cache: the running sums spare walking them.
    m.momentary_lufs = loudness(momentary_, frame_sum(0, nm));
    m.short_term_lufs = loudness(short_term_, frame_sum(0, ns));
    return m;
  }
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
  // A meter whose block and filter memories are those of an earlier one (buses fed alike, a
  // mix-minus leaving nobody out) reads as that one: its filters are not run again.
  thread_local std::vector<std::size_t> source, run;
  source.resize(meters.size());
  run.clear();
  for (std::size_t m = 0; m < meters.size(); ++m) {
    source[m] = m;
    for (std::size_t e : run) {
      if (std::memcmp(meters[e]->z_, meters[m]->z_, sizeof z_) == 0 &&
          std::memcmp(blocks[e], blocks[m], 2 * frames * sizeof(float)) == 0) {
        source[m] = e;
        break;
      }
    }
    if (source[m] == m) run.push_back(m);
  }
  // Sixteen stereo signals to a pass, their frames side by side as the 32 channels of one
  // K-weighting: one signal's filters alone wait on their own recurrence at every frame.
  constexpr std::size_t kSignals = 16;
  thread_local std::vector<float> side;
  side.resize(2 * kSignals * frames);
  // A few signals left over go one at a time: a pass of sixteen costs about as much as four
  // signals alone, and gives the same sums.
  constexpr std::size_t kAlone = 4;
  for (std::size_t first = 0; first < run.size(); first += kSignals) {
    const std::size_t count = std::min(kSignals, run.size() - first);
    if (count <= kAlone) {
      for (std::size_t m = 0; m < count; ++m) {
        const std::size_t at = run[first + m];
        KWeighting<2> k;
        std::memcpy(k.z, meters[at]->z_, sizeof z_);
        double energy[2];
        float peak[2];
        kweight(k, blocks[at], frames, energy, peak);
        for (std::size_t x = at; x < meters.size(); ++x) {
          if (source[x] != at) continue;
          std::memcpy(meters[x]->z_, k.z, sizeof z_);
          meters[x]->history_.add(energy[0] + energy[1], frames, peak[0], peak[1]);
        }
      }
      continue;
    }
    auto meter = [&](std::size_t m) -> LoudnessMeter& { return *meters[run[first + m]]; };
    KWeighting<2 * kSignals> k;
    for (std::size_t m = 0; m < count; ++m) {
      for (std::size_t z = 0; z < 4; ++z) {
        k.z[z][2 * m] = meter(m).z_[z][0];
        k.z[z][2 * m + 1] = meter(m).z_[z][1];
      }
    }
    if (count < kSignals) std::fill(side.begin(), side.end(), 0.0f);
    for (std::size_t m = 0; m < count; ++m) {
      const float* from = blocks[run[first + m]];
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
      const std::size_t at = run[first + m];
      const double e = energy[2 * m] + energy[2 * m + 1];
      const float pl = peak[2 * m], pr = peak[2 * m + 1];
      // This one and every later meter that reads as it.
      for (std::size_t x = at; x < meters.size(); ++x) {
        if (source[x] != at) continue;
        LoudnessMeter& into = *meters[x];
        for (std::size_t z = 0; z < 4; ++z) {
          into.z_[z][0] = k.z[z][2 * m];
          into.z_[z][1] = k.z[z][2 * m + 1];
        }
        into.history_.add(e, frames, pl, pr);
      }
    }
  }
}

}  // namespace qv::audio
