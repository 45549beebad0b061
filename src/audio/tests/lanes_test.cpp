// The strips' processing in lanes against the chain, fader and meter written one strip at a
// time (support/reference_chain): long runs with random settings, random sound and strips that
// come, go and move, compared sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "chain_lanes.hpp"
#include "kweight.hpp"
#include "qv/audio/dsp.hpp"
#include "qv/audio/engine.hpp"
#include "strip_bank.hpp"
#include "support/reference_chain.hpp"
#include "support/units.hpp"

namespace {

using namespace std::chrono_literals;
using qv::common::AudioChunk;
using qv::common::AudioQueue;
using qv::common::BusDef;
using qv::common::Dsp;
using qv::common::MediaTime;
namespace ac = qv::common::audio_command;
namespace bk = qv::common::bus_kind;
namespace mb = qv::common::mix_bus;
namespace ref = qv::audio::reference;

using qv::audio::testing::kMs;
using qv::audio::testing::kPi;
constexpr MediaTime kLanesEpoch = 50'000 * kMs;
// Sound may differ from the one-strip chain by float rounding only (it is expected to be equal).
constexpr float kSampleBound = 1e-6f;

struct Random {
  std::mt19937 rng;
  explicit Random(unsigned seed) : rng(seed) {}
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  float log_uniform(float lo, float hi) { return std::exp(uniform(std::log(lo), std::log(hi))); }
};

// Any settings the mixer accepts, out-of-range values included (they are brought into range
// inside the computation).
Dsp random_dsp(Random& r) {
  Dsp d;
  if (r.chance(0.5)) d.hpf = r.chance(0.1) ? 5.0f : r.log_uniform(10, 2000);
  if (r.chance(0.4)) d.lpf = r.chance(0.1) ? 30000.0f : r.log_uniform(500, 23520);
  for (auto& b : d.eq) {
    b.on = r.chance(0.5);
    b.kind = static_cast<qv::common::BandKind>(r.pick(3));
    b.freq = r.log_uniform(8, 24000);
    b.gain_db = r.uniform(-18, 18);
    b.q = r.chance(0.1) ? 0.0f : r.uniform(0.05f, 8);
  }
  d.gate = {r.chance(0.5),    r.uniform(-80, -10), r.uniform(-80, 80),
            r.uniform(0, 20), r.uniform(-10, 200), r.uniform(0, 400)};
  d.comp = {r.chance(0.5),     r.uniform(-50, 0), r.uniform(0.5f, 20), r.uniform(0, 80),
            r.uniform(0, 800), r.uniform(-3, 12), r.uniform(-6, 12)};
  d.limiter = {r.chance(0.5), r.uniform(-20, 3), r.uniform(0, 300)};
  return d;
}

// Sound of one source: stretches of tone, noise, clicks and silence at levels from -100 dBFS
// to +6 dBFS, so every gate, compressor and limiter opens, closes and clips.
class Source {
 public:
  explicit Source(unsigned seed) : r_(seed) { next_stretch(); }

  void fill(std::span<float> out) {
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
      if (left_-- == 0) next_stretch();
      float l = 0, rr = 0;
      switch (kind_) {
        case 0:
          l = amp_ * float(std::sin(phase_));
          rr = amp_ * float(std::sin(phase_ * 1.01));
          phase_ += step_;
          break;
        case 1:
          l = amp_ * r_.uniform(-1, 1);
          rr = amp_ * r_.uniform(-1, 1);
          break;
        case 2:
          l = rr = (left_ % 997 == 0) ? amp_ : 0.0f;
          break;
        default:
          break;
      }
      out[2 * i] = l;
      out[2 * i + 1] = rr;
    }
  }

 private:
  void next_stretch() {
    kind_ = r_.pick(4);
    left_ = static_cast<std::uint64_t>(r_.uniform(200, 30000));
    amp_ = r_.log_uniform(1e-5f, 2.0f);
    step_ = 2 * kPi * r_.log_uniform(20, 16000) / 48000;
  }
  Random r_;
  int kind_ = 0;
  std::uint64_t left_ = 0;
  float amp_ = 0;
  double phase_ = 0, step_ = 0;
};

float max_difference(std::span<const float> a, std::span<const float> b) {
  float worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const float d = std::fabs(a[i] - b[i]);
    if (!(d <= worst)) worst = d;  // a NaN on one side counts as the worst
  }
  return worst;
}

void expect_meter_near(const qv::audio::Meter& got, const qv::audio::Meter& want,
                       const std::string& what) {
  auto near = [&](float a, float b, const char* field) {
    if (std::isinf(b)) {
      EXPECT_EQ(a, b) << what << ' ' << field;
    } else {
      EXPECT_NEAR(a, b, 1e-4) << what << ' ' << field;
    }
  };
  near(got.peak_db[0], want.peak_db[0], "left peak");
  near(got.peak_db[1], want.peak_db[1], "right peak");
  near(got.momentary_lufs, want.momentary_lufs, "momentary");
  near(got.short_term_lufs, want.short_term_lufs, "short-term");
}

TEST(StripChain, MatchesTheOneStripChainOverALongRandomRun) {
  // Several independent strips, each with settings that change every so often, blocks of the
  // mixer's size with now and then another size.
  Random r(7);
  float worst = 0;
  for (int strip = 0; strip < 24; ++strip) {
    qv::audio::StripDsp lanes;
    ref::StripDsp one;
    Source src(100 + strip);
    Dsp d = random_dsp(r);
    for (int k = 0; k < 600; ++k) {
      if (r.chance(0.04)) d = random_dsp(r);
      if (r.chance(0.02)) d.limiter.on = !d.limiter.on;  // the limiter's reset path
      const std::size_t frames = r.chance(0.05) ? std::size_t(r.pick(300)) : 240;
      std::vector<float> a(2 * frames);
      src.fill(a);
      auto b = a;
      lanes.update(d, a);
      one.update(d, b);
      const float diff = max_difference(a, b);
      worst = std::max(worst, diff);
      ASSERT_LE(diff, kSampleBound) << "strip " << strip << " block " << k;
      ASSERT_NEAR(lanes.block_gr_db(), one.block_gr_db(), 1e-5) << strip << ' ' << k;
      ASSERT_EQ(lanes.gate_gain(), one.gate_gain()) << strip << ' ' << k;
      ASSERT_EQ(lanes.comp_gr_db(), one.comp_gr_db()) << strip << ' ' << k;
      ASSERT_EQ(lanes.limiter_gain(), one.limiter_gain()) << strip << ' ' << k;
    }
  }
  RecordProperty("max_abs_difference", std::to_string(worst));
}

using qv::audio::lanes::Isa;

// The instruction sets the kernels are built for that this machine runs.
std::vector<Isa> machine_sets() {
  std::vector<Isa> out;
  for (Isa isa : {Isa::Baseline, Isa::Avx2, Isa::Avx512}) {
    if (qv::audio::lanes::runs(isa)) out.push_back(isa);
  }
  return out;
}

// A bank's sixteen strips with settings of their own, with every build of the kernels the
// machine runs: each lane must be its strip alone.
TEST(StripLanes, EachLaneIsItsStripAloneWithEveryBuild) {
  constexpr std::size_t kL = 16;
  Random r(21);
  for (Isa isa : machine_sets()) {
    const int width = static_cast<int>(isa);
    qv::audio::DspLanes<kL> lanes;
    std::vector<ref::StripDsp> one(kL);
    std::vector<Source> sources;
    for (std::size_t j = 0; j < kL; ++j) sources.emplace_back(unsigned(300 + j));
    std::vector<Dsp> settings(kL);
    for (auto& d : settings) d = random_dsp(r);
    std::vector<float> block(2 * 240 * kL);
    for (int k = 0; k < 300; ++k) {
      std::array<const Dsp*, kL> use{};
      std::vector<std::vector<float>> alone(kL, std::vector<float>(480));
      for (std::size_t j = 0; j < kL; ++j) {
        if (r.chance(0.05)) settings[j] = random_dsp(r);
        sources[j].fill(alone[j]);
        for (std::size_t v = 0; v < 480; ++v) block[v * kL + j] = alone[j][v];
        use[j] = (j == 5 && k % 7 == 0) ? nullptr : &settings[j];  // an idle lane now and then
        if (use[j]) one[j].update(settings[j], alone[j]);
      }
      lanes.prepare(use.data());
      qv::audio::run_chain(lanes, block.data(), 240, isa);
      for (std::size_t j = 0; j < kL; ++j) {
        for (std::size_t v = 0; v < 480; ++v) {
          ASSERT_LE(std::fabs(block[v * kL + j] - alone[j][v]), kSampleBound)
              << "build " << width << " block " << k << " lane " << j << " value " << v;
        }
        if (!use[j]) continue;
        ASSERT_NEAR(lanes.block_gr_db(j), one[j].block_gr_db(), 1e-5) << width << ' ' << j;
        ASSERT_EQ(lanes.comp_gr_db(j), one[j].comp_gr_db()) << width << ' ' << j;
      }
    }
  }
}

TEST(KWeighting, EveryBuildMatchesTheOneStripMeter) {
  constexpr std::size_t kL = 16;
  for (Isa isa : machine_sets()) {
    qv::audio::KWeighting<2 * kL> k;
    std::vector<ref::LoudnessMeter> one(kL, ref::LoudnessMeter(240));
    std::vector<qv::audio::LoudnessHistory> got(kL, qv::audio::LoudnessHistory(240));
    std::vector<Source> sources;
    for (unsigned j = 0; j < kL; ++j) sources.emplace_back(700 + j);
    std::vector<float> block(480 * kL), alone(480);
    for (int n = 0; n < 400; ++n) {
      for (std::size_t j = 0; j < kL; ++j) {
        sources[j].fill(alone);
        for (std::size_t v = 0; v < 480; ++v) block[v * kL + j] = alone[v];
        one[j].process(alone);
      }
      double energy[2 * kL];
      float peak[2 * kL];
      qv::audio::kweight(k, block.data(), 240, energy, peak, isa);
      for (std::size_t j = 0; j < kL; ++j) {
        got[j].add(energy[j] + energy[kL + j], 240, peak[j], peak[kL + j]);
      }
    }
    for (std::size_t j = 0; j < kL; ++j) {
      expect_meter_near(got[j].reading(), one[j].reading(),
                        "build " + std::to_string(int(isa)) + " lane " + std::to_string(j));
    }
  }
}

// One signal's fader, two frames to a vector with a frame left over or not, held or moving,
// panned or not: each product as the fader written frame by frame gives it.
TEST(Fader, OneSignalMatchesTheFrameByFrameFader) {
  struct Case {
    std::size_t frames;
    float from, to, pan;
  };
  const Case cases[] = {{240, 0.5f, 0.5f, 0.0f}, {241, 0.5f, 0.5f, -0.3f},
                        {240, 0.0f, 1.0f, 0.7f}, {241, 1.0f, 0.25f, -1.0f},
                        {1, 0.3f, 0.9f, 0.2f},   {0, 1.0f, 0.0f, 0.0f}};
  Random r(3);
  for (const auto& c : cases) {
    std::vector<float> got(2 * c.frames);
    for (float& v : got) v = r.uniform(-1, 1);
    auto want = got;
    qv::audio::ramp(got, c.from, c.to, c.pan);
    ref::ramp(want, c.from, c.to, c.pan);
    for (std::size_t v = 0; v < got.size(); ++v) {
      ASSERT_EQ(got[v], want[v]) << c.frames << " frames, " << c.from << " to " << c.to << ", pan "
                                 << c.pan << ", value " << v;
    }
  }
}

TEST(BankRows, EveryBuildTurnsLanesIntoRowsAndBack) {
  for (Isa isa : machine_sets()) {
    for (std::size_t values : {480u, 482u, 14u}) {
      std::vector<float> data(values * 16);
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = float(i);
      std::vector<std::vector<float>> rows(16, std::vector<float>(values, -1.0f));
      std::array<float*, 16> out{};
      for (std::size_t j = 0; j < 16; ++j) out[j] = j == 3 ? nullptr : rows[j].data();
      qv::audio::bank_rows(data.data(), values, out.data(), isa);
      for (std::size_t j = 0; j < 16; ++j) {
        for (std::size_t v = 0; v < values; ++v) {
          ASSERT_EQ(rows[j][v], j == 3 ? -1.0f : data[v * 16 + j])
              << "build " << int(isa) << " lane " << j << " value " << v;
        }
      }
      // And back: the rows into a bank's block.
      std::array<const float*, 16> in{};
      for (std::size_t j = 0; j < 16; ++j) in[j] = rows[j].data();
      std::vector<float> back(values * 16);
      qv::audio::rows_bank(in.data(), values, back.data(), isa);
      for (std::size_t v = 0; v < values; ++v) {
        for (std::size_t j = 0; j < 16; ++j) {
          ASSERT_EQ(back[v * 16 + j], rows[j][v]) << "build " << int(isa) << " value " << v;
        }
      }
    }
  }
}

// Mixes that share their feeds take one sum; each must still be its own start plus its own
// feeds in order, whatever the others are.
TEST(MixSums, EachMixIsItsStartPlusItsFeedsInOrder) {
  constexpr std::size_t kValues = 482;  // whole stretches and a tail
  Random r(5);
  std::vector<std::vector<float>> strips(5, std::vector<float>(kValues));
  for (auto& s : strips) {
    for (float& v : s) v = r.uniform(-1, 1);
  }
  struct Mix {
    const char* what;
    std::vector<int> feeds;
    float start;  // every value of the mix before the sums
  };
  const std::vector<Mix> mixes = {
      {"master", {0, 1, 2, 3, 4}, 0.0f},
      {"same feeds as master", {0, 1, 2, 3, 4}, 0.0f},
      {"same feeds, another start", {0, 1, 2, 3, 4}, 0.25f},
      {"same strips, another order", {4, 3, 2, 1, 0}, 0.0f},
      {"fewer strips", {0, 1, 2, 3}, 0.0f},
      {"no feeds", {}, 0.0f},
      {"no feeds again", {}, 0.0f},
      {"same feeds as the one with another start", {0, 1, 2, 3, 4}, 0.25f},
  };
  std::vector<std::vector<float>> into;
  qv::audio::MixSums sums;
  for (int round = 0; round < 2; ++round) {  // the second reuses the first's lists
    into.assign(mixes.size(), {});
    sums.clear();
    for (std::size_t m = 0; m < mixes.size(); ++m) {
      into[m].assign(kValues, mixes[m].start);
      sums.mix(into[m].data());
      for (int f : mixes[m].feeds) sums.feed(strips[std::size_t(f)].data());
    }
    sums.run(kValues);
    for (std::size_t m = 0; m < mixes.size(); ++m) {
      for (std::size_t v = 0; v < kValues; ++v) {
        float want = mixes[m].start;
        for (int f : mixes[m].feeds) want += strips[std::size_t(f)][v];
        ASSERT_EQ(into[m][v], want) << mixes[m].what << " round " << round << " value " << v;
      }
    }
  }
}

TEST(LoudnessMeter, MatchesTheOneStripMeter) {
  qv::audio::LoudnessMeter m(240);
  ref::LoudnessMeter one(240);
  Source src(3);
  std::vector<float> b(480);
  for (int k = 0; k < 1500; ++k) {
    src.fill(b);
    m.process(b);
    one.process(b);
    if (k % 97 == 0) expect_meter_near(m.reading(), one.reading(), "block " + std::to_string(k));
  }
}

// Many meters at once (the master's and the buses') read as each one alone: more than one pass
// of them, and a last pass only partly full.
TEST(LoudnessMeter, ManyAtOnceReadAsEachAlone) {
  constexpr std::size_t kMeters = 21;
  std::vector<qv::audio::LoudnessMeter> many(kMeters, qv::audio::LoudnessMeter(240));
  std::vector<qv::audio::LoudnessMeter> alone(kMeters, qv::audio::LoudnessMeter(240));
  std::vector<Source> sources;
  for (unsigned m = 0; m < kMeters; ++m) sources.emplace_back(900 + m);
  // Some meters read meter 0's sound (the same buffer or a copy of it) for all or part of the
  // run: alike blocks with alike pasts read as one, alike blocks with other pasts do not.
  struct Shared {
    std::size_t meter;
    int from, to;  // blocks [from, to) take meter 0's sound
    bool same_buffer;
  };
  const std::vector<Shared> shared = {
      {17, 0, 300, false}, {18, 0, 300, true}, {19, 100, 300, false}, {20, 0, 150, false}};
  std::vector<std::vector<float>> blocks(kMeters, std::vector<float>(480));
  std::vector<qv::audio::LoudnessMeter*> meters;
  std::vector<const float*> data(kMeters);
  for (std::size_t m = 0; m < kMeters; ++m) meters.push_back(&many[m]);
  for (int k = 0; k < 300; ++k) {
    for (std::size_t m = 0; m < kMeters; ++m) {
      sources[m].fill(blocks[m]);
      data[m] = blocks[m].data();
    }
    for (const auto& s : shared) {
      if (k < s.from || k >= s.to) continue;
      blocks[s.meter] = blocks[0];
      if (s.same_buffer) data[s.meter] = blocks[0].data();
    }
    for (std::size_t m = 0; m < kMeters; ++m) alone[m].process(blocks[m]);
    qv::audio::LoudnessMeter::process_all(meters, data, 240);
    if (k % 37 != 0 && k != 101 && k != 151) continue;
    for (std::size_t m = 0; m < kMeters; ++m) {
      ASSERT_EQ(many[m].reading(), alone[m].reading()) << "block " << k << " meter " << m;
    }
  }
}

// The meter after the fader reads what the fader gives, whatever the fader does: held for long
// stretches, ramping, panned anew, muted, held again.
TEST(StripBank, MeterAfterTheFaderFollowsHeldAndMovingFaders) {
  constexpr std::size_t kL = qv::audio::StripBank::kLanes;
  struct Plan {
    int every;  // blocks between fader moves (0: never)
    float pan;
    bool pan_moves, mutes;
  };
  // Moves fall on multiples of 50 blocks, so every lane holds still together in between.
  const std::vector<Plan> plans = {
      {0, 0.0f, false, false},   {0, -0.4f, false, false}, {100, 0.3f, false, false},
      {100, 0.0f, true, false},  {200, 0.0f, false, true}, {150, 1.0f, false, false},
      {300, -1.0f, true, false}, {150, 0.5f, false, true},
  };
  qv::audio::StripBank bank(240);
  for (std::size_t j = 0; j < plans.size(); ++j) ASSERT_EQ(bank.take(), int(j));
  std::vector<ref::LoudnessMeter> one(plans.size(), ref::LoudnessMeter(240));
  std::vector<Source> sources;
  for (unsigned j = 0; j < kL; ++j) sources.emplace_back(40 + j);
  std::vector<std::vector<float>> in(kL, std::vector<float>(480)), out = in;
  Dsp none;
  Random r{5};
  std::array<qv::audio::StripBank::Lane, kL> lanes{};
  std::vector<float> gain(plans.size(), 0.5f);
  for (int k = 0; k < 900; ++k) {
    std::array<const float*, kL> from{};
    std::array<float*, kL> to{};
    for (std::size_t j = 0; j < kL; ++j) {
      sources[j].fill(in[j]);
      from[j] = in[j].data();
      to[j] = out[j].data();
    }
    for (std::size_t j = 0; j < plans.size(); ++j) {
      const Plan& p = plans[j];
      auto& lane = lanes[j];
      lane.dsp = &none;
      lane.from_gain = lane.to_gain;
      lane.pan = p.pan;
      if (p.every > 0 && k % p.every == 0) {
        gain[j] = p.mutes && (k / p.every) % 2 ? 0.0f : r.uniform(0.05f, 2.0f);
        if (p.pan_moves) lane.pan = r.uniform(-1, 1);
      }
      lane.to_gain = k == 0 ? 0.5f : gain[j];
    }
    bank.fill_lanes(from);
    bank.pre_fader(lanes);
    bank.post_fader(lanes);
    bank.copy_lanes(to);
    for (std::size_t j = 0; j < plans.size(); ++j) {
      one[j].process(out[j]);
      expect_meter_near(bank.meter(j), one[j].reading(),
                        "block " + std::to_string(k) + " lane " + std::to_string(j));
    }
  }
}

// The whole mixer driven block by block against a model built from the one-strip chain: each
// strip's sound as its input tap carries it, through the chain, the fader and pan, into the
// master, Sends and mix-minus buses and a sub-mix; the master's chain; the meters.
class MixerAgainstModel : public ::testing::Test {
 protected:
  struct ModelStrip {
    std::uint64_t id;
    qv::common::StripSettings settings;
    ref::StripDsp dsp;
    ref::LoudnessMeter input_meter{240}, meter{240};
    float gain = 0, follow = 0, gr = 0;
    std::shared_ptr<AudioQueue> queue;
    Source source;
    std::uint64_t fed = 0;  // frames queued so far
    qv::audio::AudioTapRx tap;
  };

  qv::audio::AudioEngine engine = qv::audio::AudioEngine::detached();
  Random r{11};
  std::vector<std::unique_ptr<ModelStrip>> strips;  // in the mixer's strip order
  std::vector<BusDef> buses;
  Dsp master_dsp;
  float master_db = 0, master_gain = 1;
  std::vector<float> bus_gains;
  std::map<std::uint64_t, float> sub_levels;  // sub-mix 500's levels
  std::map<std::uint64_t, float> sub_gains;   // previous gain per input
  std::uint64_t next_id = 1;

  void add_strip() {
    const std::uint64_t id = next_id++;
    auto q = AudioQueue::create(3s);
    engine.add_strip(id, "strip " + std::to_string(id), q);
    auto s = std::unique_ptr<ModelStrip>(new ModelStrip{id,
                                                        {},
                                                        {},
                                                        ref::LoudnessMeter(240),
                                                        ref::LoudnessMeter(240),
                                                        0,
                                                        0,
                                                        0,
                                                        q,
                                                        Source(unsigned(1000 + id)),
                                                        0,
                                                        engine.subscribe(id)});
    engine.apply(ac::FollowVideo{id, false});
    s->settings.follow_video = false;
    strips.push_back(std::move(s));
  }

  void randomise(ModelStrip& s) {
    const auto id = s.id;
    auto& st = s.settings;
    st.dsp = random_dsp(r);
    st.gain_db = r.chance(0.1) ? -96.0f : r.uniform(-30, 12);
    st.pan = r.chance(0.2) ? float(r.pick(3) - 1) : r.uniform(-1, 1);
    st.mute = r.chance(0.1);
    st.master = r.chance(0.8);
    for (std::size_t b = 0; b < qv::common::max_buses; ++b) {
      st.sends[b] = r.chance(0.5) ? r.uniform(0.01f, 1) : 0.0f;
    }
    engine.apply(ac::Dsp{id, st.dsp});
    engine.apply(ac::Gain{id, st.gain_db});
    engine.apply(ac::Pan{id, st.pan});
    engine.apply(ac::Mute{id, st.mute});
    engine.apply(ac::ToMaster{id, st.master});
    for (std::size_t b = 0; b < qv::common::max_buses; ++b) {
      engine.apply(ac::Send{id, b, st.sends[b]});
    }
  }

  // Queues sound up to 200 ms past `t` in 10 ms chunks stamped back to back.
  void feed(ModelStrip& s, MediaTime t) {
    while (kLanesEpoch + s.fed * 1'000'000'000ull / 48'000 <= t + 200 * kMs) {
      AudioChunk c;
      c.media_time = kLanesEpoch + s.fed * 1'000'000'000ull / 48'000;
      c.samples.resize(960);
      s.source.fill(c.samples);
      s.queue->push(std::move(c));
      s.fed += 480;
    }
  }

  static bool has(const std::vector<std::uint64_t>& l, std::uint64_t id) {
    return std::find(l.begin(), l.end(), id) != l.end();
  }
};

TEST_F(MixerAgainstModel, MasterBusesSubMixAndMetersMatch) {
  buses = {BusDef{"a", bk::Sends{}},
           BusDef{"b", bk::Sends{}, -6},
           BusDef{"minus", bk::MixMinus{{2, 9}, {4}}},
           BusDef{"c", bk::Sends{}, 3, true},
           BusDef{"d", bk::Sends{}},
           BusDef{"e", bk::MixMinus{{}, {}}, -3}};
  engine.apply(ac::Buses{buses});
  bus_gains.assign(buses.size(), 1.0f);
  master_dsp = random_dsp(r);
  engine.apply(ac::MasterDsp{master_dsp});
  for (int i = 0; i < 21; ++i) add_strip();  // two full lane groups and a part of one
  for (auto& s : strips) randomise(*s);

  qv::common::FrameGrid grid;
  grid.epoch = kLanesEpoch;
  qv::audio::Mixer mixer(engine.shared(), grid, {}, qv::common::TimingMode::FreeRun);
  std::vector<qv::audio::AudioTapRx> bus_taps;
  for (std::size_t b = 0; b < buses.size(); ++b)
    bus_taps.push_back(engine.subscribe_keyed(mb::Aux{b}));
  auto master_tap = engine.subscribe_keyed(mb::Master{});
  auto sub_tap = engine.subscribe_keyed(mb::Mix{500});

  std::vector<float> master(480), scratch(480), sub(480);
  std::vector<std::vector<float>> bus(buses.size(), std::vector<float>(480));
  ref::StripDsp master_chain;
  ref::LoudnessMeter master_meter(240);
  float worst = 0;
  const std::uint64_t k0 = (kLanesEpoch / kMs) / 5;  // block times from the epoch on
  const int blocks = 1500;
  for (int n = 0; n < blocks; ++n) {
    const std::uint64_t k = n + 1;
    const MediaTime t = mixer.block_time(k);
    (void)k0;
    // Changes between blocks: settings, strips coming, going and moving, the sub-mix levels.
    if (n % 40 == 39) randomise(*strips[std::size_t(r.pick(int(strips.size())))]);
    if (n % 150 == 149) {
      master_dsp = random_dsp(r);
      engine.apply(ac::MasterDsp{master_dsp});
      master_db = r.uniform(-12, 6);
      engine.apply(ac::MasterGain{master_db});
    }
    if (n == 500) {
      engine.remove_strip(strips[5]->id);
      sub_gains.erase(strips[5]->id);
      strips.erase(strips.begin() + 5);
    }
    if (n == 520 || n == 530) {
      add_strip();
      randomise(*strips.back());
    }
    if (n == 700) {
      engine.move_strip(strips[2]->id, 100);
      std::rotate(strips.begin() + 2, strips.begin() + 3, strips.end());
    }
    if (n % 100 == 0) {
      sub_levels.clear();
      for (auto& s : strips) {
        if (r.chance(0.3)) sub_levels[s->id] = r.uniform(0, 1);
      }
      engine.set_sub_mix_levels({{500, {sub_levels.begin(), sub_levels.end()}}});
    }
    for (auto& s : strips) feed(*s, t);

    // Publishing every block, so the view shows this block's meters and reduction.
    mixer.mix_block(k, t + MediaTime(n) * 100 * kMs);

    std::fill(master.begin(), master.end(), 0.0f);
    std::fill(sub.begin(), sub.end(), 0.0f);
    for (auto& b : bus) std::fill(b.begin(), b.end(), 0.0f);
    for (auto& s : strips) {
      auto in = s->tap.try_recv();
      ASSERT_TRUE(in.has_value()) << "block " << n << " strip " << s->id;
      ASSERT_EQ(in->time, t);
      std::vector<float> x = *in->samples;
      const auto& st = s->settings;
      s->dsp.update(st.dsp, x);
      s->gr = s->dsp.block_gr_db();
      s->input_meter.process(x);
      const float fader = st.mute ? 0.0f : qv::audio::db_to_gain(st.gain_db);
      const auto lv = sub_levels.find(s->id);
      const float gs = fader * (lv != sub_levels.end() ? lv->second : 0.0f);
      const float ps = sub_gains.contains(s->id) ? sub_gains[s->id] : 0.0f;
      if (gs != 0.0f || ps != 0.0f) {
        scratch = x;
        ref::ramp(scratch, ps, gs, st.pan);
        sub_gains[s->id] = gs;
        for (std::size_t i = 0; i < 480; ++i) sub[i] += scratch[i];
      }
      s->follow = std::min(1.0f, s->follow + 0.25f);
      const float g = st.mute ? 0.0f : s->follow * qv::audio::db_to_gain(st.gain_db);
      ref::ramp(x, s->gain, g, st.pan);
      s->gain = g;
      s->meter.process(x);
      if (st.master) {
        for (std::size_t i = 0; i < 480; ++i) master[i] += x[i];
      }
      for (std::size_t b = 0; b < buses.size(); ++b) {
        bool feeds = false;
        if (const auto* mm = std::get_if<bk::MixMinus>(&buses[b].kind)) {
          feeds = (st.master && !has(mm->exclude, s->id)) || has(mm->include, s->id);
        } else {
          feeds = st.sends[b] > 0.0f;
        }
        if (feeds) {
          for (std::size_t i = 0; i < 480; ++i) bus[b][i] += x[i];
        }
      }
    }
    const float mg = qv::audio::db_to_gain(master_db);
    ref::ramp(master, master_gain, mg, 0.0f);
    master_gain = mg;
    master_chain.update(master_dsp, master);
    master_meter.process(master);
    for (std::size_t b = 0; b < buses.size(); ++b) {
      const float g = buses[b].mute ? 0.0f : qv::audio::db_to_gain(buses[b].gain_db);
      ref::ramp(bus[b], bus_gains[b], g, 0.0f);
      bus_gains[b] = g;
    }

    auto compare = [&](qv::audio::AudioTapRx& tap, const std::vector<float>& want,
                       const std::string& what) {
      auto got = tap.try_recv();
      ASSERT_TRUE(got.has_value()) << what << " block " << n;
      ASSERT_EQ(got->time, t);
      const float diff = max_difference(*got->samples, want);
      worst = std::max(worst, diff);
      ASSERT_LE(diff, kSampleBound) << what << " block " << n;
    };
    compare(master_tap, master, "master");
    for (std::size_t b = 0; b < buses.size(); ++b)
      compare(bus_taps[b], bus[b], "bus " + std::to_string(b));
    compare(sub_tap, sub, "sub-mix");
    if (HasFatalFailure()) return;

    if (n % 50 == 49 || n == blocks - 1) {
      const auto view = engine.snapshot();
      ASSERT_EQ(view.strips.size(), strips.size());
      for (std::size_t i = 0; i < strips.size(); ++i) {
        const auto& s = *strips[i];
        const auto what = "block " + std::to_string(n) + " strip " + std::to_string(s.id);
        ASSERT_EQ(view.strips[i].id, s.id);
        expect_meter_near(view.strips[i].input_meter, s.input_meter.reading(), what + " input");
        expect_meter_near(view.strips[i].meter, s.meter.reading(), what);
        EXPECT_NEAR(view.strips[i].gr_db, s.gr, 1e-4) << what;
      }
      expect_meter_near(view.master_meter, master_meter.reading(), "master");
      EXPECT_NEAR(view.master_gr_db, master_chain.block_gr_db(), 1e-4);
    }
  }
  RecordProperty("max_abs_difference", std::to_string(worst));
}

}  // namespace
