#include "strip_bank.hpp"

#include <algorithm>

namespace qv::audio {

namespace {

// The fader of the lanes off .. off + W - 1 of L (layout as in DspLanes). A lane whose gain
// does not move gets the same products as a ramp from g to g, so one lane or eight, ramping or
// not, sound alike.
template <std::size_t L, std::size_t W>
QV_LANES_INLINE void ramp_lanes(float* data, std::size_t n, const float* from, const float* to,
                                const float* pan, std::size_t off) {
  using F = typename lanes::Types<W>::F;
  using lanes::load;
  using lanes::store;
  data += off;
  const F p = load<F>(from + off), g = load<F>(to + off), pn = load<F>(pan + off);
  const F one = F{} + 1.0f;
  const F pl = lanes::vmin<F>(one - pn, one), pr = lanes::vmin<F>(one + pn, one);
  bool steady = true;
  for (std::size_t j = off; j < off + W; ++j) steady = steady && from[j] == to[j];
  if (steady) {
    const F l = g * pl, r = g * pr;
    for (std::size_t i = 0; i < n; ++i) {
      float* frame = data + 2 * i * L;
      store<F>(frame, load<F>(frame) * l);
      store<F>(frame + L, load<F>(frame + L) * r);
    }
    return;
  }
  const F d = g - p, count = F{} + static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const F gain = p + d * static_cast<float>(i + 1) / count;
    float* frame = data + 2 * i * L;
    store<F>(frame, load<F>(frame) * (gain * pl));
    store<F>(frame + L, load<F>(frame + L) * (gain * pr));
  }
}

}  // namespace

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

// N vectors of one mix, from float v on, stay in registers while every strip's part of them is
// added: sixteen running sums side by side cover the adder's latency.
template <std::size_t W, std::size_t N>
QV_LANES_INLINE void sum_chunk(float* into, std::span<const float* const> from, std::size_t v) {
  using F = typename lanes::Types<W>::F;
  using lanes::load;
  using lanes::store;
  F acc[N];
  for (std::size_t b = 0; b < N; ++b) acc[b] = load<F>(into + v + b * W);
  for (const float* f : from) {
    for (std::size_t b = 0; b < N; ++b) acc[b] += load<F>(f + v + b * W);
  }
  for (std::size_t b = 0; b < N; ++b) store<F>(into + v + b * W, acc[b]);
}

template <std::size_t W>
QV_LANES_INLINE void MixSums::run_w(std::size_t values) const {
  const std::size_t mixes = into_.size();
  auto feeds = [&](std::size_t m) {
    const std::size_t end = m + 1 < mixes ? first_[m + 1] : from_.size();
    return std::span<const float* const>(from_.data() + first_[m], end - first_[m]);
  };
  // Stretch by stretch, every mix; the strips' stretches stay in the nearest cache meanwhile.
  std::size_t v = 0;
  for (; v + 16 * W <= values; v += 16 * W) {
    for (std::size_t m = 0; m < mixes; ++m) sum_chunk<W, 16>(into_[m], feeds(m), v);
  }
  for (; v + 4 * W <= values; v += 4 * W) {
    for (std::size_t m = 0; m < mixes; ++m) sum_chunk<W, 4>(into_[m], feeds(m), v);
  }
  for (; v + W <= values; v += W) {
    for (std::size_t m = 0; m < mixes; ++m) sum_chunk<W, 1>(into_[m], feeds(m), v);
  }
  for (std::size_t m = 0; m < mixes; ++m) {
    for (std::size_t u = v; u < values; ++u) {
      float acc = into_[m][u];
      for (const float* f : feeds(m)) acc += f[u];
      into_[m][u] = acc;
    }
  }
}

#if defined(QV_LANES_AVX2)
QV_LANES_AVX2 void MixSums::run_avx2(std::size_t values) const { run_w<8>(values); }
#endif

void MixSums::run(std::size_t values) const {
#if defined(QV_LANES_AVX2)
  if (lanes::avx2()) return run_avx2(values);
#endif
  run_w<4>(values);
}

void ramp(std::span<float> block, float p, float g, float pan) {
  ramp_lanes<1, 1>(block.data(), block.size() / 2, &p, &g, &pan, 0);
}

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
    clear_lane(j);
    return static_cast<int>(j);
  }
  return -1;
}

bool StripBank::idle() const {
  return std::none_of(taken_.begin(), taken_.end(), [](bool t) { return t; });
}

void StripBank::copy_lane(std::size_t lane, std::span<float> out) const {
  for (std::size_t v = 0; v < 2 * frames_; ++v) out[v] = data_[v * kLanes + lane];
}

void StripBank::clear_lane(std::size_t lane) {
  for (std::size_t v = 0; v < 2 * frames_; ++v) data_[v * kLanes + lane] = 0.0f;
}

// W doubles to a vector.
template <std::size_t W>
QV_LANES_INLINE void StripBank::meter_w(bool input) {
  auto& k = input ? input_k_ : output_k_;
  auto& out = input ? input_meter_ : meter_;
  alignas(64) double energy[2 * kLanes];
  alignas(64) float peak[2 * kLanes];
  k.template run<W>(data_.data(), frames_, energy, peak);
  for (std::size_t j = 0; j < kLanes; ++j) {
    if (taken_[j]) out[j].add(energy[j] + energy[kLanes + j], frames_, peak[j], peak[kLanes + j]);
  }
}

// W floats to a vector.
template <std::size_t W>
QV_LANES_INLINE void StripBank::fader_w(const float* from, const float* to, const float* pan) {
  for (std::size_t off = 0; off < kLanes; off += W) {
    ramp_lanes<kLanes, W>(data_.data(), frames_, from, to, pan, off);
  }
}

// The chain keeps to AVX2 even where AVX-512 is there: g++ 12 builds the AVX-512 form of a
// comparison used twice lane by lane. The meters have no such comparisons.
#if defined(QV_LANES_AVX2)
QV_LANES_AVX2 void StripBank::chain_avx2() { dsp_.run<8>(data_.data(), frames_); }
QV_LANES_AVX2 void StripBank::fader_avx2(const float* from, const float* to, const float* pan) {
  fader_w<8>(from, to, pan);
}
QV_LANES_AVX2 void StripBank::meter_avx2(bool input) { meter_w<4>(input); }
QV_LANES_AVX512 void StripBank::meter_avx512(bool input) { meter_w<8>(input); }
#endif

void StripBank::run_meter(bool input) {
#if defined(QV_LANES_AVX2)
  if (lanes::avx512()) return meter_avx512(input);
  if (lanes::avx2()) return meter_avx2(input);
#endif
  meter_w<2>(input);
}

void StripBank::pre_fader(const std::array<Lane, kLanes>& lanes) {
  std::array<const common::Dsp*, kLanes> settings;
  for (std::size_t j = 0; j < kLanes; ++j) settings[j] = lanes[j].dsp;
  dsp_.prepare(settings.data());
#if defined(QV_LANES_AVX2)
  if (lanes::avx2()) {
    chain_avx2();
  } else
#endif
  {
    dsp_.run<4>(data_.data(), frames_);
  }
  run_meter(true);
}

void StripBank::post_fader(const std::array<Lane, kLanes>& lanes) {
  alignas(64) float from[kLanes], to[kLanes], pan[kLanes];
  for (std::size_t j = 0; j < kLanes; ++j) {
    from[j] = lanes[j].from_gain;
    to[j] = lanes[j].to_gain;
    pan[j] = lanes[j].pan;
  }
#if defined(QV_LANES_AVX2)
  if (lanes::avx2()) {
    fader_avx2(from, to, pan);
  } else
#endif
  {
    fader_w<4>(from, to, pan);
  }
  run_meter(false);
}

}  // namespace qv::audio
