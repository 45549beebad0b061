#include "strip_bank.hpp"

#include <algorithm>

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

StripBank::StripBank(std::size_t block_frames)
    : frames_(block_frames),
      data_(2 * kLanes * block_frames, 0.0f),
      input_meter_(kLanes, LoudnessHistory(block_frames)),
      meter_(kLanes, LoudnessHistory(block_frames)) {}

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
  for (std::size_t j = 0; j < kLanes; ++j) {
    if (taken_[j]) out[j].add(energy[j] + energy[kLanes + j], frames_, peak[j], peak[kLanes + j]);
  }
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
  meter_lanes(output_k_, meter_);
}

}  // namespace qv::audio
