#pragma once
// Sixteen strips side by side, one per lane: the chain, the meter before the fader, the fader with
// its pan and the meter after it, each run once for all sixteen. A strip keeps its lane for its
// life in the mixer, so its running state stays where the lanes find it. The qv-audio thread
// only.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "chain_lanes.hpp"
#include "kweight.hpp"
#include "qv/audio/meter.hpp"

namespace qv::audio {

// The fader over an interleaved stereo block: frame i of n times p + (g − p)(i + 1)/n, so the
// block ends exactly at g; pan scales left by min(1 − pan, 1) and right by min(1 + pan, 1).
void ramp(std::span<float> block, float p, float g, float pan);
// The same for every lane of a bank's block, each with its own gains and pan.
void ramp_bank(float* data, std::size_t frames, const float* from, const float* to,
               const float* pan);
// A bank's block (16 lanes) as one interleaved stereo row per lane: out[j][v] = data[v·16 + j];
// lanes whose out[j] is null are left out.
void bank_rows(const float* data, std::size_t values, float* const* out);
void bank_rows(const float* data, std::size_t values, float* const* out, lanes::Isa isa);
// The other way: data[v·16 + j] = in[j][v].
void rows_bank(const float* const* in, std::size_t values, float* data);
void rows_bank(const float* const* in, std::size_t values, float* data, lanes::Isa isa);
// The mixes' sums (see MixSums).
void sum_mixes(std::span<float* const> into, std::span<const std::size_t> first,
               std::span<const float* const> from, std::size_t values);

// The sums of one block: each mix is a buffer and the strips' blocks that feed it, added in
// turn as one strip at a time would be (into[v] + from[0][v] + from[1][v] + ...). All mixes
// go a stretch of frames at a time, so the strips' blocks are read from the nearest cache.
// A mix with the same feeds and the same start as an earlier one (buses every strip sends
// to, a mix-minus leaving nobody out) is a copy of that one's sum.
class MixSums {
 public:
  void clear();
  // A new mix into `into`; the feeds that follow go into it.
  void mix(float* into);
  void feed(const float* from);
  // Every mix over `values` floats.
  void run(std::size_t values);

 private:
  std::size_t feeds_end(std::size_t m) const;

  std::vector<float*> into_;
  std::vector<std::size_t> first_;  // each mix's first feed in from_
  std::vector<const float*> from_;
  // The mixes summed this block (the others copy one of them), and for each mix the one whose
  // sum it takes.
  std::vector<float*> run_into_;
  std::vector<std::size_t> run_first_;
  std::vector<const float*> run_from_;
  std::vector<std::size_t> source_;
};

class StripBank {
 public:
  static constexpr std::size_t kLanes = 16;

  // What one lane does this block. A lane without settings passes its sound through the chain
  // unchanged.
  struct Lane {
    const common::Dsp* dsp = nullptr;
    float from_gain = 0, to_gain = 0, pan = 0;
  };

  explicit StripBank(std::size_t block_frames);

  // The lanes' block: sample (frame i, channel c) of lane j at data()[(2i + c)·kLanes + j].
  float* data() { return data_.data(); }
  std::size_t frames() const { return frames_; }

  // Takes a free lane for a new strip (fresh chain and meters); -1 when all sixteen are taken.
  int take();
  void release(std::size_t lane) { taken_[lane] = false; }
  bool taken(std::size_t lane) const { return taken_[lane]; }
  bool idle() const;

  // The chain of every lane, then the meter before the fader.
  void pre_fader(const std::array<Lane, kLanes>& lanes);
  // The fader and pan of every lane, then the meter after it.
  void post_fader(const std::array<Lane, kLanes>& lanes);

  // Every lane's block from one interleaved stereo row each, and every lane's into out[j]
  // (null: left out).
  void fill_lanes(const std::array<const float*, kLanes>& in) {
    rows_bank(in.data(), 2 * frames_, data_.data());
  }
  void copy_lanes(const std::array<float*, kLanes>& out) const {
    bank_rows(data_.data(), 2 * frames_, out.data());
  }

  float block_gr_db(std::size_t lane) const { return dsp_.block_gr_db(lane); }
  Meter input_meter(std::size_t lane) const { return input_meter_[lane].reading(); }
  Meter meter(std::size_t lane) const { return meter_[lane].reading(); }

 private:
  void meter_lanes(KWeighting<2 * kLanes>& k, std::vector<LoudnessHistory>& out);
  // The meter after the fader from the one before it, for lanes whose fader and pan have held
  // still long enough (see post_fader); false when some lane needs its own filters.
  bool meter_scaled(const float* scale);

  std::size_t frames_;
  std::vector<float> data_;
  std::array<bool, kLanes> taken_{};
  DspLanes<kLanes> dsp_;
  KWeighting<2 * kLanes> input_k_, output_k_;
  std::vector<LoudnessHistory> input_meter_, meter_;
  // This block's K-weighted energy and peak before the fader, per channel (left lanes, then
  // right).
  alignas(64) double input_energy_[2 * kLanes] = {};
  alignas(64) float input_peak_[2 * kLanes] = {};
  // Each channel's gain through the fader last block, and for how many blocks in a row it has
  // not moved.
  alignas(64) float last_scale_[2 * kLanes] = {};
  std::array<std::uint32_t, kLanes> still_{};
};

}  // namespace qv::audio
