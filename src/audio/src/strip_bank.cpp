/*
 * Adds up a block's mixes and runs sixteen strips in parallel lanes through chain, fader and
 * meters. For the mixes, each destination is named and followed by its feeds, then one run sums
 * them, and clear starts the next block. For the strips, a lane is taken once, and every block is
 * filled in, passed through pre_fader and then post_fader. That order matters: the meter after the
 * fader can be derived from energies, peaks and filter memories that pre_fader left for the same
 * block.
 */
#include "strip_bank.hpp"

#include <algorithm>
#include <cstring>

namespace qv::audio {

void MixSums::clear() {
  into_.clear();
  first_.clear();
  from_.clear();
}

void MixSums::mix(float* into) {
  into_.push_back(into);
  first_.push_back(from_.size());
}

void MixSums::feed(const float* from) { from_.push_back(from); }

// A mix's feeds end where the next one's begin, and the last mix takes the rest: with two feeds
// and then three, first_ is {0, 2} and the ends are 2 and 5.
std::size_t MixSums::feeds_end(std::size_t m) const {
  return m + 1 < first_.size() ? first_[m + 1] : from_.size();
}

// Finds duplicate mixes before summing anything, as the comparison needs the buffers' starting
// contents. Feeds {A,B}, {A,B}, {A} over equal starts give source_ {0, 0, 2}: two sums and one
// copy.
void MixSums::run(std::size_t values) {
  const std::size_t mixes = into_.size();
  run_into_.clear();
  run_first_.clear();
  run_from_.clear();
  source_.assign(mixes, 0);
  for (std::size_t m = 0; m < mixes; ++m) {
    const auto* begin = from_.data() + first_[m];
    const auto* end = from_.data() + feeds_end(m);
    source_[m] = m;
    for (std::size_t e = 0; e < m; ++e) {
      // A mix that is itself a copy is skipped, since its original has already been compared.
      if (source_[e] != e) continue;
      const auto* other = from_.data() + first_[e];
      // Feeds must match in order too, because float addition depends on it. A missed match costs
      // just a second sum.
      if (feeds_end(e) - first_[e] == static_cast<std::size_t>(end - begin) &&
          std::equal(begin, end, other) &&
          std::memcmp(into_[m], into_[e], values * sizeof(float)) == 0) {
        source_[m] = e;
        break;
      }
    }
    if (source_[m] != m) continue;
    run_into_.push_back(into_[m]);
    run_first_.push_back(run_from_.size());
    run_from_.insert(run_from_.end(), begin, end);
  }
  sum_mixes(run_into_, run_first_, run_from_, values);
  // Copies come after the sums; source_ always names a summed mix, so one pass is enough.
  for (std::size_t m = 0; m < mixes; ++m) {
    if (source_[m] != m) std::memcpy(into_[m], into_[source_[m]], values * sizeof(float));
  }
}

StripBank::StripBank(std::size_t block_frames)
    : frames_(block_frames),
      data_(2 * kLanes * block_frames, 0.0f),
      input_meter_(kLanes, LoudnessHistory(block_frames)),
      meter_(kLanes, LoudnessHistory(block_frames)) {}

// release only clears the flag, so what the previous strip left in the chain, filters and meters
// is wiped here. Left and right of lane j are channels j and kLanes + j.
int StripBank::take() {
  for (std::size_t j = 0; j < kLanes; ++j) {
    if (taken_[j]) continue;
    taken_[j] = true;
    dsp_.reset(j);
    for (auto* k : {&input_k_, &output_k_}) {
      k->clear(j);
      k->clear(kLanes + j);
    }
    input_meter_[j] = LoudnessHistory(frames_);
    meter_[j] = LoudnessHistory(frames_);
    still_[j] = 0;
    return static_cast<int>(j);
  }
  return -1;
}

bool StripBank::idle() const {
  return std::none_of(taken_.begin(), taken_.end(), [](bool t) { return t; });
}

void StripBank::meter_lanes(KWeighting<2 * kLanes>& k, std::vector<LoudnessHistory>& out) {
  alignas(64) double energy[2 * kLanes];
  alignas(64) float peak[2 * kLanes];
  kweight(k, data_.data(), frames_, energy, peak);
  // Kept for meter_scaled, which scales these values instead of filtering again.
  if (&k == &input_k_) {
    std::copy(energy, energy + 2 * kLanes, input_energy_);
    std::copy(peak, peak + 2 * kLanes, input_peak_);
  }
  for (std::size_t j = 0; j < kLanes; ++j) {
    if (taken_[j]) out[j].add(energy[j] + energy[kLanes + j], frames_, peak[j], peak[kLanes + j]);
  }
}

bool StripBank::meter_scaled(const float* scale) {
  // The K-weighting is linear: a channel scaled by s for good gives s² times the energy, and its
  // filters hold s times the memories. "For good" is long enough for what the filters remember
  // of an earlier gain to fall below a double's precision (the high-pass's poles at 0.995:
  // 0.995^9600 ≈ 1e-21).
  const auto still = static_cast<std::uint32_t>((9600 + frames_ - 1) / frames_);
  // One moving lane sends all of them to the full filters, which run for the whole bank. This is
  // settled before anything is written, so a false return leaves no meter counted twice.
  for (std::size_t j = 0; j < kLanes; ++j) {
    if (taken_[j] && still_[j] < still) return false;
  }
  for (std::size_t j = 0; j < kLanes; ++j) {
    if (!taken_[j]) continue;
    float peak[2];
    double energy[2];
    for (std::size_t c = 0; c < 2; ++c) {
      const std::size_t ch = c * kLanes + j;
      const float s = scale[ch];
      // |x·s| rounds to |x|·s for s ≥ 0, so the peak is exact.
      peak[c] = input_peak_[ch] * s;
      energy[c] = input_energy_[ch] * (static_cast<double>(s) * s);
      // The filter memories are kept up to date so that meter_lanes can resume without a jump once
      // a fader moves. At s = 0.5 they and the peak halve, and the energy falls to a quarter.
      for (std::size_t m = 0; m < 4; ++m) output_k_.z[m][ch] = s * input_k_.z[m][ch];
    }
    meter_[j].add(energy[0] + energy[1], frames_, peak[0], peak[1]);
  }
  return true;
}

void StripBank::pre_fader(const std::array<Lane, kLanes>& lanes) {
  std::array<const common::Dsp*, kLanes> settings;
  for (std::size_t j = 0; j < kLanes; ++j) settings[j] = lanes[j].dsp;
  dsp_.prepare(settings.data());
  run_chain(dsp_, data_.data(), frames_);
  meter_lanes(input_k_, input_meter_);
}

void StripBank::post_fader(const std::array<Lane, kLanes>& lanes) {
  alignas(64) float from[kLanes], to[kLanes], pan[kLanes];
  for (std::size_t j = 0; j < kLanes; ++j) {
    from[j] = lanes[j].from_gain;
    to[j] = lanes[j].to_gain;
    pan[j] = lanes[j].pan;
  }
  ramp_bank(data_.data(), frames_, from, to, pan);
  // Each channel's gain through the fader as the ramp applies it: g·min(1 ∓ pan, 1).
  alignas(64) float scale[2 * kLanes];
  for (std::size_t j = 0; j < kLanes; ++j) {
    // With g = 0.8 and pan = 0.5, left gets 0.4 and right stays at 0.8.
    scale[j] = to[j] * std::min(1.0f - pan[j], 1.0f);
    scale[kLanes + j] = to[j] * std::min(1.0f + pan[j], 1.0f);
    // A block counts as still only if its gain did not ramp and both channels end at last block's
    // gains.
    const bool held = from[j] == to[j] && scale[j] == last_scale_[j] &&
                      scale[kLanes + j] == last_scale_[kLanes + j];
    // The count stops at its maximum; wrapping to 0 would make a still lane look as if it had just
    // moved.
    still_[j] = held ? still_[j] + (still_[j] < ~std::uint32_t{0}) : 0;
    last_scale_[j] = scale[j];
    last_scale_[kLanes + j] = scale[kLanes + j];
  }
  if (!meter_scaled(scale)) meter_lanes(output_k_, meter_);
}

}  // namespace qv::audio
