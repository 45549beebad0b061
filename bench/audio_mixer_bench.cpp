// One 240-frame block of the whole mix: 64 strips with every processing stage on, 20 buses fed
// from every strip, the master chain on, meters and publication. The goal is well under 5 % of
// one core per 5 ms block period (250 µs); "period_share" reports the fraction.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "chain_lanes.hpp"
#include "qv/audio/dsp.hpp"
#include "qv/audio/engine.hpp"
#include "qv/test_support/audio.hpp"

namespace {

using namespace std::chrono_literals;
using qv::common::AudioChunk;
using qv::common::AudioQueue;
using qv::common::MediaTime;
namespace ac = qv::common::audio_command;

constexpr MediaTime kSecond = 1'000'000'000;
constexpr MediaTime kEpoch = 100 * kSecond;

qv::common::Dsp every_stage_on() {
  qv::common::Dsp d;
  d.hpf = 80;
  d.lpf = 16000;
  for (auto& b : d.eq) {
    b.on = true;
    b.gain_db = 3;
  }
  d.gate.on = true;
  d.comp.on = true;
  d.comp.threshold_db = -24;
  d.limiter.on = true;
  d.limiter.ceiling_db = -3;
  return d;
}

// A second of two tones a hundredth apart, so the channels differ.
AudioChunk second_of_tone(MediaTime t, double freq, std::uint64_t phase0) {
  namespace ts = qv::test_support;
  return ts::chunk(t, ts::sine(48000, ts::Sine{freq, 0.4}, ts::Sine{freq * 1.01, 0.3}, phase0));
}

void BM_MixBlock(benchmark::State& state) {
  const int strips = static_cast<int>(state.range(0));
  const int buses = static_cast<int>(state.range(1));
  auto engine = qv::audio::AudioEngine::detached();
  std::vector<qv::common::BusDef> defs(static_cast<std::size_t>(buses),
                                       qv::common::BusDef{"bus", qv::common::bus_kind::Sends{}});
  engine.apply(ac::Buses{defs});
  engine.apply(ac::MasterDsp{every_stage_on()});
  std::vector<std::shared_ptr<AudioQueue>> queues;
  for (int i = 0; i < strips; ++i) {
    auto q = AudioQueue::create(3s);
    const auto id = static_cast<std::uint64_t>(i + 1);
    engine.add_strip(id, "strip", q);
    engine.apply(ac::FollowVideo{id, false});
    engine.apply(ac::Dsp{id, every_stage_on()});
    engine.apply(ac::Pan{id, 0.2f});
    for (std::size_t b = 0; b < static_cast<std::size_t>(buses); ++b) {
      engine.apply(ac::Send{id, b, 0.5f});
    }
    queues.push_back(q);
  }
  qv::common::FrameGrid grid;
  grid.epoch = kEpoch;
  qv::audio::AudioConfig config;
  qv::audio::Mixer mixer(engine.shared(), grid, config, qv::common::TimingMode::FreeRun);
  // Sound arrives as sources deliver it, in 10 ms chunks queued 200 ms ahead of the mixer;
  // each strip's second of tone is made once and queued slice by slice.
  std::vector<AudioChunk> tones;
  for (int i = 0; i < strips; ++i) tones.push_back(second_of_tone(0, 200 + 37 * i, 0));
  std::uint64_t queued = 0;  // chunks of 480 frames so far
  auto feed_until = [&](MediaTime t) {
    for (; kEpoch + queued * 10'000'000 <= t; ++queued) {
      const std::size_t at = (queued % 100) * 960;
      for (int i = 0; i < strips; ++i) {
        AudioChunk c;
        c.media_time = kEpoch + queued * 10'000'000;
        const auto& tone = tones[static_cast<std::size_t>(i)].samples;
        c.samples.assign(tone.begin() + static_cast<std::ptrdiff_t>(at),
                         tone.begin() + static_cast<std::ptrdiff_t>(at + 960));
        queues[static_cast<std::size_t>(i)]->push(std::move(c));
      }
    }
  };
  std::uint64_t k = 1;
  feed_until(mixer.block_time(k) + 200'000'000);
  for (auto _ : state) {
    const MediaTime t = mixer.block_time(k);
    if (k % 2 == 0) {
      state.PauseTiming();
      feed_until(t + 200'000'000);
      state.ResumeTiming();
    }
    mixer.mix_block(k, t - 40'000'000);
    ++k;
  }
  state.counters["period_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 200.0,  // block periods of 5 ms
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 64 strips, 20 buses: the target configuration; smaller ones show how the cost scales.
BENCHMARK(BM_MixBlock)->Args({64, 20})->Args({16, 2})->Args({1, 0})->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// One strip's chain on one block, by stage, to see where the block's time goes.
// Every stage (0), or the filters (1), gate (2), compressor (3) or limiter (4) alone.
qv::common::Dsp stages(std::int64_t which) {
  qv::common::Dsp d;
  switch (which) {
    case 0:
      d = every_stage_on();
      break;
    case 1:
      d.hpf = 80;
      d.lpf = 16000;
      for (auto& b : d.eq) b.on = true, b.gain_db = 3;
      break;
    case 2:
      d.gate.on = true;
      break;
    case 3:
      d.comp.on = true;
      d.comp.threshold_db = -24;
      break;
    case 4:
      d.limiter.on = true;
      d.limiter.ceiling_db = -3;
      break;
  }
  return d;
}

void BM_StripChain(benchmark::State& state) {
  const qv::common::Dsp d = stages(state.range(0));
  const auto tone = second_of_tone(0, 220, 0);
  qv::audio::StripDsp dsp;
  std::vector<float> block(480);
  std::size_t at = 0;
  for (auto _ : state) {
    std::copy(tone.samples.begin() + at, tone.samples.begin() + at + 480, block.begin());
    at = (at + 480) % (tone.samples.size() - 480);
    dsp.update(d, block);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_StripChain)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Sixteen strips' chains in one bank's lanes, by instruction set (0 the baseline, 1 AVX2, 2
// AVX-512) and stages (as BM_StripChain).
void BM_BankChain(benchmark::State& state) {
  const auto isa = static_cast<qv::audio::lanes::Isa>(state.range(0));
  if (!qv::audio::lanes::runs(isa)) {
    state.SkipWithError("this machine lacks the instruction set");
    return;
  }
  constexpr std::size_t kL = 16;
  const qv::common::Dsp d = stages(state.range(1));
  std::array<const qv::common::Dsp*, kL> settings;
  settings.fill(&d);
  // A second of each lane's tone, laid out as the bank holds it.
  std::vector<float> sound(96'000 * kL);
  for (std::size_t j = 0; j < kL; ++j) {
    const auto tone = second_of_tone(0, 200 + 37 * double(j), 0);
    for (std::size_t v = 0; v < 96'000; ++v) sound[v * kL + j] = tone.samples[v];
  }
  qv::audio::DspLanes<kL> lanes;
  std::vector<float> block(480 * kL);
  std::size_t at = 0;
  for (auto _ : state) {
    std::copy_n(sound.begin() + static_cast<std::ptrdiff_t>(at * kL), block.size(), block.begin());
    at = (at + 480) % (96'000 - 480);
    lanes.prepare(settings.data());
    qv::audio::run_chain(lanes, block.data(), 240, isa);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_BankChain)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMicrosecond);

void BM_Meter(benchmark::State& state) {
  const auto tone = second_of_tone(0, 220, 0);
  qv::audio::LoudnessMeter m(240);
  std::size_t at = 0;
  for (auto _ : state) {
    m.process(std::span<const float>(tone.samples).subspan(at, 480));
    at = (at + 480) % (tone.samples.size() - 480);
  }
}
BENCHMARK(BM_Meter)->Unit(benchmark::kMicrosecond);

}  // namespace
