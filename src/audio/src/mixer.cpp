// The mixing loop: pacing on the clock, one block at a time through every strip, the buses,
// the sub-mixes and the master, then taps, outputs and the published view.
//
// Strips are processed sixteen at a time in the lanes of a StripBank (chain, meters, fader); what
// comes before (their sound in, the input taps) and after (PFL, sub-mixes, the sums into the
// master and the buses) goes strip by strip in the list's order, so every sum adds its strips
// in the same order as one strip at a time would.
//
// Faults stay where they happen: a strip whose stage throws leaves the mix with its error shown
// in the view until its source changes; a failing output is closed; a failing block is logged
// and the loop goes on with the next one.
#include <pthread.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "audio_log.hpp"
#include "qv/audio/dsp.hpp"
#include "qv/audio/engine.hpp"
#include "qv/audio/strip_input.hpp"
#include "qv/platform/thread.hpp"
#include "shared.hpp"
#include "strip_bank.hpp"

namespace qv::audio {

namespace {

using common::MediaTime;

constexpr MediaTime kPublishEvery = 33'000'000;
constexpr MediaTime kDrainAhead = 200'000'000;
constexpr std::size_t kLanes = StripBank::kLanes;

struct StripState {
  StripInput input;
  std::size_t bank = 0, lane = 0;  // where its chain and meters live
  float gr_db = 0.0f;
  float delay_us = std::numeric_limits<float>::quiet_NaN();
  float gain = 0.0f;
  float follow = 0.0f;
  bool has_audio = false;
  // The source record the strip runs on; a new one (replace_source) gives a failed strip
  // another try.
  std::weak_ptr<const InputStrip> record;
  std::optional<std::string> error;  // set while the strip is out of the mix after a fault
};

// One strip's part in this block.
struct Job {
  StripSettings settings;
  StripState* state = nullptr;
  bool mixed = false;         // its sound reached the lanes and goes into the mixes
  bool pre = false;           // its sound before the fader is needed (PFL, a sub-mix)
  const float* in = nullptr;  // its sound for the block: in its input's line or in_buffers
};

void add(std::span<float> to, std::span<const float> from) {
  for (std::size_t i = 0; i < to.size(); ++i) to[i] += from[i];
}

MediaTime stamp_of(MediaTime t, MediaTime latency) { return t >= latency ? t - latency : 0; }

template <class Key>
void send_all(std::vector<std::pair<Key, AudioTapTx>>& taps, const auto& block_for) {
  for (auto it = taps.begin(); it != taps.end();) {
    auto block = block_for(it->first);
    if (!block) {
      ++it;
      continue;
    }
    if (it->second.try_send(*block) == SendResult::Gone) {
      it = taps.erase(it);
    } else {
      ++it;
    }
  }
}

std::string name_of(const InputStrip& strip) {
  std::lock_guard lock(strip.name_mutex);
  return strip.name;
}

// Pushing into an output that throws closes that output; mixing goes on without it.
template <class Push>
void push_output(std::optional<AudioMonitor>& out, const char* which, Push&& push) {
  if (!out) return;
  try {
    push(*out);
  } catch (const std::exception& e) {
    logger()->error("sound output failed; closed output={} error={}", which, e.what());
    out.reset();
  }
}

// A thread that closes a replaced output; joined once it has finished or when the loop ends.
struct Closer {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

}  // namespace

struct Mixer::State {
  std::shared_ptr<AudioShared> shared;
  AudioConfig config;
  std::uint64_t n = 240;
  MediaTime epoch = 0;
  MediaTime latency = 40'000'000;

  std::vector<float> master_buffer, scratch_buffer, pfl_buffer;
  std::vector<float>
      monitor_buffer;  // the monitor's gained copy, kept so a block allocates nothing
  std::vector<std::vector<float>> bus_buffers;
  std::vector<LoudnessMeter> bus_meter_states;
  std::vector<float> bus_gains;
  std::unordered_map<std::uint64_t, std::vector<float>> sub_mix_buffers;
  std::map<std::pair<std::uint64_t, std::uint64_t>, float> sub_mix_gains;
  StripDsp master_dsp_state;
  LoudnessMeter master_meter_state;
  std::vector<LoudnessMeter*> metered;  // the master's and the buses' meters, this block
  std::vector<const float*> metered_blocks;
  float master_gain = 1.0f;
  float master_gr_hold = 0.0f;
  std::optional<AudioMonitor> monitor_output, master_output;
  MediaTime next_publish = 0;
  std::unordered_map<std::uint64_t, StripState> states;
  std::vector<std::unique_ptr<StripBank>> banks;
  std::vector<common::AudioChunk> drained;  // reused
  // Per strip of the block, in list order; the buffers are reused from block to block.
  std::vector<Job> jobs;
  std::vector<std::vector<float>> in_buffers, pre_buffers, post_buffers;
  std::vector<float> silence;  // a block of it, for the lanes no strip's sound goes into
  MixSums sums;
  std::vector<std::array<StripBank::Lane, kLanes>> bank_lanes;
  std::vector<std::array<std::size_t, kLanes>> bank_jobs;  // lane -> index in jobs
  std::shared_ptr<const DelayMap> video_delays;            // this block's copy
  std::vector<Closer> closers;
  bool block_failing = false, taps_failing = false;

  State(std::shared_ptr<AudioShared> s, const AudioConfig& c)
      : shared(std::move(s)),
        config(c),
        n(std::max<std::uint32_t>(c.block_frames, 1)),
        master_meter_state(n) {}

  ~State() {
    // Master first, then monitor; then the closers of replaced outputs.
    master_output.reset();
    monitor_output.reset();
    for (auto& c : closers) c.thread.join();
  }

  StripState& state_for(std::uint64_t id, const std::shared_ptr<InputStrip>& strip);
  void drop_state(std::unordered_map<std::uint64_t, StripState>::iterator it);
  void strip_in(std::uint64_t id, const InputStrip& strip, Job& job, std::span<float> scratch,
                MediaTime t, MediaTime stamp);
  void fail(std::uint64_t id, const InputStrip& strip, StripState* state, const char* what);
  void close_later(AudioMonitor old, const char* name);
  void take_request(std::mutex& m, SinkRequest& request, std::optional<AudioMonitor>& output,
                    const char* closer);
  void publish(const StripList& strips, const MixSettings& copy, MediaTime now);
};

Mixer::Mixer(std::shared_ptr<AudioShared> shared, const common::FrameGrid& grid,
             const AudioConfig& config, common::TimingMode mode)
    : s_(std::make_unique<State>(std::move(shared), config)) {
  auto& s = *s_;
  s.latency = static_cast<MediaTime>(std::max<std::int64_t>(config.latency.count(), 0));
  s.monitor_output = audio::open_output(config.monitor_sink);
  s.master_output = audio::open_output(config.master_sink);
  s.epoch = grid.epoch;
  const MediaTime period = s.n * 1'000'000'000ull / 48'000;
  if (mode == common::TimingMode::Aligned && period > 0) s.epoch -= s.epoch % period;
  s.master_buffer.assign(2 * s.n, 0.0f);
  s.scratch_buffer.assign(2 * s.n, 0.0f);
  s.silence.assign(2 * s.n, 0.0f);
}

Mixer::~Mixer() = default;

MediaTime Mixer::block_time(std::uint64_t k) const {
  const common::u128 off = static_cast<common::u128>(k) * s_->n * 1'000'000'000u / 48'000u;
  return s_->epoch + static_cast<MediaTime>(off);
}

void Mixer::run(const MixClock& clock) {
  auto& s = *s_;
  // Filter tails fading into silence would otherwise run on denormal numbers, many times
  // slower, for tens of milliseconds after every strip goes quiet.
#if defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | 0x8040);  // flush to zero, denormals are zero
#endif
  const MediaTime now0 = clock.now();
  const MediaTime ahead = now0 + s.latency;
  std::uint64_t k =
      ahead > s.epoch
          ? static_cast<std::uint64_t>(static_cast<common::u128>(ahead - s.epoch) * 48'000u /
                                       (static_cast<common::u128>(s.n) * 1'000'000'000u))
          : 0;
  ++k;
  s.next_publish = now0;
  while (s.shared->running.load()) {
    const MediaTime t = block_time(k);
    const MediaTime w = t >= s.latency ? t - s.latency : t;
    MediaTime now = clock.now();
    if (now < w) {
      clock.sleep_until(w);
      now = clock.now();
    } else if (now > t) {
      const auto skip =
          static_cast<std::uint64_t>(static_cast<common::u128>(now - w) * 48'000u /
                                     (static_cast<common::u128>(s.n) * 1'000'000'000u));
      logger()->warn("audio engine behind; skipping blocks skip={}", skip);
      k += std::max<std::uint64_t>(skip, 1);
      continue;
    }
    try {
      mix_block(k, now);
      s.block_failing = false;
    } catch (const std::exception& e) {
      // Whatever a stage did not contain itself: this block is lost, the next one is mixed.
      if (!s.block_failing) logger()->error("audio block failed block={} error={}", k, e.what());
      s.block_failing = true;
    }
    ++k;
  }
  // Master first, then monitor.
  s.master_output.reset();
  s.monitor_output.reset();
}

void Mixer::State::close_later(AudioMonitor old, const char* name) {
  std::erase_if(closers, [](Closer& c) {
    if (!c.done->load()) return false;
    c.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto box = std::make_shared<AudioMonitor>(std::move(old));
  auto thread = platform::start_thread(name, [box, done] {
    box->close();
    done->store(true);
  });
  if (thread) {
    closers.push_back({std::move(*thread), done});
  } else {
    // No thread to spare: closing here costs this loop at most the 500 ms drain.
    logger()->error("can't start {}: {}", name, thread.error());
    box->close();
  }
}

void Mixer::State::take_request(std::mutex& m, SinkRequest& request,
                                std::optional<AudioMonitor>& output, const char* closer) {
  std::lock_guard lock(m);
  if (!request) return;
  SinkRequest taken;
  taken.swap(request);
  if (output) {
    // Closing waits for the pipeline to drain; never on the mixing thread.
    AudioMonitor old = std::move(*output);
    output.reset();
    close_later(std::move(old), closer);
  }
  output = audio::open_output(*taken);
}

StripState& Mixer::State::state_for(std::uint64_t id, const std::shared_ptr<InputStrip>& strip) {
  const auto [it, fresh] = states.try_emplace(id);
  StripState& st = it->second;
  if (!fresh) return st;
  try {
    int lane = -1;
    for (std::size_t b = 0; b < banks.size() && lane < 0; ++b) {
      lane = banks[b]->take();
      st.bank = b;
    }
    if (lane < 0) {
      banks.push_back(std::make_unique<StripBank>(n));
      st.bank = banks.size() - 1;
      lane = banks.back()->take();
    }
    st.lane = static_cast<std::size_t>(lane);
  } catch (...) {
    states.erase(it);
    throw;
  }
  st.record = strip;
  return st;
}

void Mixer::State::drop_state(std::unordered_map<std::uint64_t, StripState>::iterator it) {
  banks[it->second.bank]->release(it->second.lane);
  states.erase(it);
}

void Mixer::State::fail(std::uint64_t id, const InputStrip& strip, StripState* state,
                        const char* what) {
  std::string name;
  try {
    name = name_of(strip);
  } catch (...) {
  }
  logger()->error(
      "audio strip failed; out of the mix until its source changes input={} name={} "
      "error={}",
      id, name, what);
  if (state) state->error = what;
}

// A strip's sound for the block: its settings, its delay, the chunks due from its queue, the
// block read (in place where it can be, else into scratch) for its lane, its input taps. Throws
// what a stage throws.
void Mixer::State::strip_in(std::uint64_t id, const InputStrip& strip, Job& job,
                            std::span<float> scratch, MediaTime t, MediaTime stamp) {
  auto& sh = *shared;
  StripState& state = *job.state;
  const auto dv = video_delays->find(id);
  const common::Duration v = dv != video_delays->end() ? dv->second : config.video_delay;
  const auto& st = job.settings;
  const float d_us =
      st.delay_ms * 1000.0f + static_cast<float>(static_cast<double>(latency + v.count()) / 1000.0);
  if (std::isnan(state.delay_us) || std::fabs(d_us - state.delay_us) > 2000.0f) {
    state.input.set_reseek();
  }
  state.delay_us = d_us;
  const auto d_ns = static_cast<std::int64_t>(static_cast<double>(d_us) * 1000.0);
  const MediaTime read_time =
      d_ns >= 0 ? (t > MediaTime(d_ns) ? t - MediaTime(d_ns) : 0) : t + MediaTime(-d_ns);

  drained.clear();
  strip.queue->take_due(read_time + kDrainAhead, drained);
  for (auto& chunk : drained) {
    state.has_audio = true;
    state.input.feed(std::move(chunk));
  }
  const auto into = state.input.read_view(read_time, scratch);
  job.in = into.data();

  std::lock_guard lock(sh.input_taps_mutex);
  std::optional<AudioBlock> block;
  send_all(sh.input_taps, [&](std::uint64_t tap_id) -> const std::optional<AudioBlock>& {
    static const std::optional<AudioBlock> none;
    if (tap_id != id) return none;
    if (!block) {
      block = AudioBlock{std::make_shared<const std::vector<float>>(into.begin(), into.end()), t,
                         stamp};
    }
    return block;
  });
}

void Mixer::State::publish(const StripList& strips, const MixSettings& copy, MediaTime now) {
  next_publish = now + kPublishEvery;
  {
    std::lock_guard lock(shared->view_mutex);
    auto& v = shared->view;
    v.strips.clear();
    for (const auto& [id, strip] : strips) {
      StripView sv;
      {
        std::lock_guard l(strip->name_mutex);
        sv.name = strip->name;
      }
      {
        std::lock_guard l(strip->settings_mutex);
        sv.settings = strip->settings;
      }
      sv.id = id;
      if (auto it = states.find(id); it != states.end()) {
        const auto& st = it->second;
        sv.meter = banks[st.bank]->meter(st.lane);
        sv.input_meter = banks[st.bank]->input_meter(st.lane);
        sv.follow = st.follow;
        sv.gr_db = st.gr_db;
        sv.has_audio = st.has_audio;
        sv.error = st.error.value_or("");
      }
      v.strips.push_back(std::move(sv));
    }
    for (auto& [id, st] : states) st.gr_db = 0.0f;
    v.master_meter = master_meter_state.reading();
    v.master_dsp = copy.master_dsp;
    v.master_gr_db = master_gr_hold;
    v.master_db = copy.master_db;
    v.bus_meters.clear();
    for (const auto& m : bus_meter_states) v.bus_meters.push_back(m.reading());
    v.buses = copy.buses;
    v.monitor = copy.monitor;
    v.monitor_db = copy.monitor_db;
    v.monitor_mute = copy.monitor_mute;
  }
  master_gr_hold = 0.0f;
}

void Mixer::mix_block(std::uint64_t k, MediaTime now) {
  auto& s = *s_;
  auto& sh = *s.shared;
  const std::size_t values = 2 * s.n;
  const MediaTime t = block_time(k);
  const MediaTime stamp = stamp_of(t, s.latency);

  // 1. Copies, one lock at a time.
  StripList strips;
  {
    std::shared_lock lock(sh.strips_mutex);
    strips = sh.strips;
  }
  for (auto it = s.states.begin(); it != s.states.end();) {
    const auto id = it->first;
    auto next = std::next(it);
    if (std::none_of(strips.begin(), strips.end(), [&](const auto& e) { return e.first == id; })) {
      s.drop_state(it);
    }
    it = next;
  }
  // Every strip's sound for the block is asked for at once, while the rest is copied: it has
  // usually waited out of cache since it came.
  for (const auto& [id, strip] : strips) {
    if (auto it = s.states.find(id); it != s.states.end()) it->second.input.prefetch(s.n);
  }
  std::shared_ptr<const common::LevelMap> follow_levels;
  {
    std::lock_guard lock(sh.follow_mutex);
    follow_levels = sh.follow_levels;
  }
  const bool follow_enabled = sh.follow_enabled.load();
  std::set<std::uint64_t> pfl;
  {
    std::lock_guard lock(sh.pfl_mutex);
    pfl = sh.pfl;
  }
  if (!pfl.empty()) s.pfl_buffer.assign(values, 0.0f);
  {
    std::lock_guard lock(sh.delays_mutex);
    s.video_delays = sh.video_delays;
  }
  MixSettings copy;
  {
    std::lock_guard lock(sh.settings_mutex);
    copy = sh.settings;
  }
  std::shared_ptr<const StripProbe> probe;
  {
    std::lock_guard lock(sh.probe_mutex);
    probe = sh.strip_probe;
  }

  // 2, 3. Bus state follows positions.
  const std::size_t nb = copy.buses.size();
  s.bus_buffers.resize(nb);
  for (auto& b : s.bus_buffers) b.assign(values, 0.0f);
  while (s.bus_meter_states.size() > nb) s.bus_meter_states.pop_back();
  while (s.bus_meter_states.size() < nb) s.bus_meter_states.emplace_back(s.n);
  s.bus_gains.resize(nb, 1.0f);
  std::fill(s.master_buffer.begin(), s.master_buffer.end(), 0.0f);

  // 4. Sub-mixes.
  std::shared_ptr<const LevelSets> sub_mixes;
  {
    std::lock_guard lock(sh.sub_mixes_mutex);
    sub_mixes = sh.sub_mixes;
  }
  auto listed = [&](std::uint64_t id) {
    return std::any_of(sub_mixes->begin(), sub_mixes->end(),
                       [&](const auto& e) { return e.first == id; });
  };
  std::erase_if(s.sub_mix_buffers, [&](const auto& kv) { return !listed(kv.first); });
  std::erase_if(s.sub_mix_gains, [&](const auto& kv) {
    return !listed(kv.first.first) ||
           std::none_of(strips.begin(), strips.end(),
                        [&](const auto& e) { return e.first == kv.first.second; });
  });
  for (const auto& [id, levels] : *sub_mixes) s.sub_mix_buffers[id].assign(values, 0.0f);

  // 5. Strips. First each strip's sound into its lane, in list order.
  const std::size_t count = strips.size();
  s.jobs.resize(count);
  if (s.in_buffers.size() < count) s.in_buffers.resize(count);
  if (s.pre_buffers.size() < count) s.pre_buffers.resize(count);
  if (s.post_buffers.size() < count) s.post_buffers.resize(count);
  const float follow_step = static_cast<float>(s.n) / 960.0f;
  for (std::size_t x = 0; x < count; ++x) {
    const auto& [id, strip] = strips[x];
    Job& job = s.jobs[x];
    job.state = nullptr;
    job.mixed = job.pre = false;
    job.in = nullptr;
    try {
      {
        std::lock_guard lock(strip->settings_mutex);
        job.settings = strip->settings;
      }
      StripState& state = s.state_for(id, strip);
      job.state = &state;
      if (state.error && state.record.lock() != strip) {
        logger()->info("audio strip back in the mix input={} name={}", id, name_of(*strip));
        state.error.reset();
      }
      state.record = strip;
      if (state.error) {
        // Out of the mix: its sound is let go so that its source never waits for room.
        s.drained.clear();
        strip->queue->take_due(~MediaTime{0}, s.drained);
        continue;
      }
      if (probe && *probe) (*probe)(id);
      s.in_buffers[x].resize(values);
      s.strip_in(id, *strip, job, s.in_buffers[x], t, stamp);
      job.mixed = true;
    } catch (const std::exception& e) {
      s.fail(id, *strip, job.state, e.what());
      continue;
    }
    const auto& st = job.settings;
    StripState& state = *job.state;
    float target = 1.0f;
    if (follow_enabled && st.follow_video) {
      const auto f = follow_levels->find(id);
      target = f != follow_levels->end() ? f->second : 0.0f;
    }
    if (state.follow < target) {
      state.follow = std::min(target, state.follow + follow_step);
    } else if (state.follow > target) {
      state.follow = std::max(target, state.follow - follow_step);
    }
    job.pre = pfl.contains(id);
    const float fader = st.mute ? 0.0f : db_to_gain(st.gain_db);
    for (const auto& [mix_id, levels] : *sub_mixes) {
      if (job.pre) break;
      const auto lv = levels.find(id);
      const float g = fader * (lv != levels.end() ? lv->second : 0.0f);
      const auto pg = s.sub_mix_gains.find(std::pair{mix_id, id});
      job.pre = g != 0.0f || (pg != s.sub_mix_gains.end() && pg->second != 0.0f);
    }
  }

  // Then a bank of strips at a time: chain, meter, fader, meter.
  auto& work = s.bank_lanes;
  auto& at = s.bank_jobs;
  work.assign(s.banks.size(), {});
  at.assign(s.banks.size(), {});
  for (std::size_t x = 0; x < count; ++x) {
    Job& job = s.jobs[x];
    if (!job.mixed) continue;
    const auto& st = job.settings;
    StripState& state = *job.state;
    auto& lane = work[state.bank][state.lane];
    lane.dsp = &st.dsp;
    lane.from_gain = state.gain;
    lane.to_gain = st.mute ? 0.0f : state.follow * db_to_gain(st.gain_db);
    lane.pan = st.pan;
    state.gain = lane.to_gain;
    at[state.bank][state.lane] = x;
  }
  for (std::size_t b = 0; b < s.banks.size(); ++b) {
    StripBank& bank = *s.banks[b];
    if (bank.idle()) continue;
    std::array<const float*, kLanes> in;
    for (std::size_t j = 0; j < kLanes; ++j) {
      in[j] = work[b][j].dsp ? s.jobs[at[b][j]].in : s.silence.data();
    }
    bank.fill_lanes(in);
    bank.pre_fader(work[b]);
    std::array<float*, kLanes> pre{}, post{};
    for (std::size_t j = 0; j < kLanes; ++j) {
      if (!work[b][j].dsp) continue;
      const std::size_t x = at[b][j];
      Job& job = s.jobs[x];
      job.state->gr_db = std::max(job.state->gr_db, bank.block_gr_db(j));
      if (job.pre) {
        s.pre_buffers[x].resize(values);
        pre[j] = s.pre_buffers[x].data();
      }
      s.post_buffers[x].resize(values);
      post[j] = s.post_buffers[x].data();
    }
    if (std::any_of(pre.begin(), pre.end(), [](float* p) { return p != nullptr; })) {
      bank.copy_lanes(pre);
    }
    bank.post_fader(work[b]);
    bank.copy_lanes(post);
  }

  // Then, in list order again, what takes the sound before the fader: PFL and the sub-mixes.
  std::span<float> scratch(s.scratch_buffer);
  for (std::size_t x = 0; x < count; ++x) {
    const auto& [id, strip] = strips[x];
    Job& job = s.jobs[x];
    if (!job.mixed || !job.pre) continue;
    const auto& st = job.settings;
    const std::span<const float> pre(s.pre_buffers[x]);
    try {
      if (pfl.contains(id)) add(s.pfl_buffer, pre);
      const float fader = st.mute ? 0.0f : db_to_gain(st.gain_db);
      for (const auto& [mix_id, levels] : *sub_mixes) {
        const auto lv = levels.find(id);
        const float g = fader * (lv != levels.end() ? lv->second : 0.0f);
        const auto key = std::pair{mix_id, id};
        const auto pg = s.sub_mix_gains.find(key);
        const float p = pg != s.sub_mix_gains.end() ? pg->second : 0.0f;
        if (g == 0.0f && p == 0.0f) continue;
        std::copy(pre.begin(), pre.end(), scratch.begin());
        ramp(scratch, p, g, st.pan);
        s.sub_mix_gains[key] = g;
        add(s.sub_mix_buffers[mix_id], scratch);
      }
    } catch (const std::exception& e) {
      s.fail(id, *strip, job.state, e.what());
      job.mixed = false;
    }
  }

  // The master and the buses, each summing its strips in list order.
  s.sums.clear();
  auto sum = [&](std::span<float> into, const auto& feeds) {
    s.sums.mix(into.data());
    for (std::size_t x = 0; x < count; ++x) {
      if (s.jobs[x].mixed && feeds(x)) s.sums.feed(s.post_buffers[x].data());
    }
  };
  sum(s.master_buffer, [&](std::size_t x) { return s.jobs[x].settings.master; });
  for (std::size_t i = 0; i < nb; ++i) {
    const auto& kind = copy.buses[i].kind;
    if (std::holds_alternative<common::bus_kind::Sends>(kind)) {
      sum(s.bus_buffers[i],
          [&](std::size_t x) { return i < kMaxBuses && s.jobs[x].settings.sends[i] > 0.0f; });
    } else {
      const auto& mm = std::get<common::bus_kind::MixMinus>(kind);
      auto has = [&](const std::vector<std::uint64_t>& l, std::uint64_t id) {
        return std::find(l.begin(), l.end(), id) != l.end();
      };
      sum(s.bus_buffers[i], [&](std::size_t x) {
        const auto id = strips[x].first;
        return (s.jobs[x].settings.master && !has(mm.exclude, id)) || has(mm.include, id);
      });
    }
  }
  s.sums.run(values);

  // 6. Master.
  std::span<float> master(s.master_buffer);
  const float master_target = db_to_gain(copy.master_db);
  ramp(master, s.master_gain, master_target, 0.0f);
  s.master_gain = master_target;
  s.master_dsp_state.update(copy.master_dsp, master);
  s.master_gr_hold = std::max(s.master_gr_hold, s.master_dsp_state.block_gr_db());
  s.metered.assign(1, &s.master_meter_state);
  s.metered_blocks.assign(1, s.master_buffer.data());

  // 7. Buses.
  for (std::size_t i = 0; i < nb; ++i) {
    const float g = copy.buses[i].mute ? 0.0f : db_to_gain(copy.buses[i].gain_db);
    ramp(s.bus_buffers[i], s.bus_gains[i], g, 0.0f);
    s.bus_gains[i] = g;
    s.metered.push_back(&s.bus_meter_states[i]);
    s.metered_blocks.push_back(s.bus_buffers[i].data());
  }
  LoudnessMeter::process_all(s.metered, s.metered_blocks, s.n);

  // 8. Bus taps.
  try {
    std::lock_guard lock(sh.bus_taps_mutex);
    if (!sh.bus_taps.empty()) {
      const auto master_block = std::optional<AudioBlock>(
          AudioBlock{std::make_shared<const std::vector<float>>(s.master_buffer), t, stamp});
      std::optional<AudioBlock> scratch_block;
      send_all(sh.bus_taps, [&](const MixBus& bus) -> const std::optional<AudioBlock>& {
        if (std::holds_alternative<common::mix_bus::Master>(bus)) return master_block;
        const std::vector<float>* src = nullptr;
        if (const auto* a = std::get_if<common::mix_bus::Aux>(&bus)) {
          if (a->number < nb) src = &s.bus_buffers[a->number];
        } else if (const auto* m = std::get_if<common::mix_bus::Mix>(&bus)) {
          if (auto f = s.sub_mix_buffers.find(m->id); f != s.sub_mix_buffers.end()) {
            src = &f->second;
          }
        }
        scratch_block = AudioBlock{src ? std::make_shared<const std::vector<float>>(*src)
                                       : std::make_shared<const std::vector<float>>(values, 0.0f),
                                   t, stamp};
        return scratch_block;
      });
    }
    s.taps_failing = false;
  } catch (const std::exception& e) {
    // The taps miss this block; the mix and the outputs go on.
    if (!s.taps_failing) logger()->error("audio taps failed block={} error={}", k, e.what());
    s.taps_failing = true;
  }

  // 9, 10. Sink changes.
  s.take_request(sh.monitor_request_mutex, sh.monitor_request, s.monitor_output,
                 "qv-monitor-close");
  s.take_request(sh.master_request_mutex, sh.master_request, s.master_output, "qv-master-close");

  // 11. Master output.
  push_output(s.master_output, "master", [&](AudioMonitor& m) { m.push(s.master_buffer, t); });

  // 12. Monitor output.
  push_output(s.monitor_output, "monitor", [&](AudioMonitor& m) {
    const std::vector<float>* src = &s.master_buffer;
    if (!pfl.empty()) {
      src = &s.pfl_buffer;
    } else if (const auto* a = std::get_if<common::mix_bus::Aux>(&copy.monitor)) {
      if (a->number < s.bus_buffers.size()) src = &s.bus_buffers[a->number];
    } else if (const auto* mx = std::get_if<common::mix_bus::Mix>(&copy.monitor)) {
      if (auto f = s.sub_mix_buffers.find(mx->id); f != s.sub_mix_buffers.end()) src = &f->second;
    }
    const float g = copy.monitor_mute ? 0.0f : db_to_gain(copy.monitor_db);
    s.monitor_buffer.assign(src->begin(), src->end());
    for (float& x : s.monitor_buffer) x *= g;
    m.push(s.monitor_buffer, t);
  });

  // 13. Publication.
  if (now >= s.next_publish) s.publish(strips, copy, now);
}

}  // namespace qv::audio
