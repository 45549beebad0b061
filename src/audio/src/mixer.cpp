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

  // A block's stages, in the order mix_block runs them.
  Block take_copies(std::uint64_t k, MediaTime t);
  void clear_sums(const Block& b);
  void strips_into_lanes(const Block& b);
  void run_banks(const Block& b);
  void feed_pre_fader(const Block& b);
  void sum_mixes(const Block& b);
  void finish_master_and_buses(const Block& b);
  void feed_taps(const Block& b);
  void feed_sinks(const Block& b);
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

// What one block works from: its times and a copy of everything the control side may change
// while it runs, each taken under its own lock.
struct Mixer::Block {
  std::uint64_t k = 0;
  MediaTime t = 0, stamp = 0;
  std::size_t values = 0;  // samples of a stereo block
  StripList strips;
  std::shared_ptr<const common::LevelMap> follow_levels;
  bool follow_enabled = false;
  std::set<std::uint64_t> pfl;
  MixSettings settings;
  std::shared_ptr<const StripProbe> probe;
  std::shared_ptr<const LevelSets> sub_mixes;
};

void Mixer::mix_block(std::uint64_t k, MediaTime now) {
  auto& s = *s_;
  Block b = s.take_copies(k, block_time(k));
  s.clear_sums(b);
  s.strips_into_lanes(b);
  s.run_banks(b);
  s.feed_pre_fader(b);
  s.sum_mixes(b);
  s.finish_master_and_buses(b);
  s.feed_taps(b);
  s.feed_sinks(b);
  if (now >= s.next_publish) s.publish(b.strips, b.settings, now);
}

Mixer::Block Mixer::State::take_copies(std::uint64_t k, MediaTime t) {
  auto& sh = *shared;
  Block b;
  b.k = k;
  b.t = t;
  b.stamp = stamp_of(t, latency);
  b.values = 2 * n;
  {
    std::shared_lock lock(sh.strips_mutex);
    b.strips = sh.strips;
  }
  for (auto it = states.begin(); it != states.end();) {
    const auto id = it->first;
    auto next = std::next(it);
    if (std::none_of(b.strips.begin(), b.strips.end(),
                     [&](const auto& e) { return e.first == id; })) {
      drop_state(it);
    }
    it = next;
  }
  // Every strip's sound for the block is asked for at once, while the rest is copied: it has
  // usually waited out of cache since it came.
  for (const auto& [id, strip] : b.strips) {
    if (auto it = states.find(id); it != states.end()) it->second.input.prefetch(n);
  }
  {
    std::lock_guard lock(sh.follow_mutex);
    b.follow_levels = sh.follow_levels;
  }
  b.follow_enabled = sh.follow_enabled.load();
  {
    std::lock_guard lock(sh.pfl_mutex);
    b.pfl = sh.pfl;
  }
  if (!b.pfl.empty()) pfl_buffer.assign(b.values, 0.0f);
  {
    std::lock_guard lock(sh.delays_mutex);
    video_delays = sh.video_delays;
  }
  {
    std::lock_guard lock(sh.settings_mutex);
    b.settings = sh.settings;
  }
  {
    std::lock_guard lock(sh.probe_mutex);
    b.probe = sh.strip_probe;
  }
  {
    std::lock_guard lock(sh.sub_mixes_mutex);
    b.sub_mixes = sh.sub_mixes;
  }
  return b;
}

// The buses follow their positions in the settings; the sub-mixes their list.
void Mixer::State::clear_sums(const Block& b) {
  const std::size_t nb = b.settings.buses.size();
  bus_buffers.resize(nb);
  for (auto& buf : bus_buffers) buf.assign(b.values, 0.0f);
  while (bus_meter_states.size() > nb) bus_meter_states.pop_back();
  while (bus_meter_states.size() < nb) bus_meter_states.emplace_back(n);
  bus_gains.resize(nb, 1.0f);
  std::fill(master_buffer.begin(), master_buffer.end(), 0.0f);

  const auto& sub_mixes = *b.sub_mixes;
  auto listed = [&](std::uint64_t id) {
    return std::any_of(sub_mixes.begin(), sub_mixes.end(),
                       [&](const auto& e) { return e.first == id; });
  };
  std::erase_if(sub_mix_buffers, [&](const auto& kv) { return !listed(kv.first); });
  std::erase_if(sub_mix_gains, [&](const auto& kv) {
    return !listed(kv.first.first) ||
           std::none_of(b.strips.begin(), b.strips.end(),
                        [&](const auto& e) { return e.first == kv.first.second; });
  });
  for (const auto& [id, levels] : sub_mixes) sub_mix_buffers[id].assign(b.values, 0.0f);
}

// Each strip's sound into its lane, in list order, with its follow level and whether its sound
// before the fader is needed.
void Mixer::State::strips_into_lanes(const Block& b) {
  const std::size_t count = b.strips.size();
  jobs.resize(count);
  if (in_buffers.size() < count) in_buffers.resize(count);
  if (pre_buffers.size() < count) pre_buffers.resize(count);
  if (post_buffers.size() < count) post_buffers.resize(count);
  const float follow_step = static_cast<float>(n) / 960.0f;
  for (std::size_t x = 0; x < count; ++x) {
    const auto& [id, strip] = b.strips[x];
    Job& job = jobs[x];
    job.state = nullptr;
    job.mixed = job.pre = false;
    job.in = nullptr;
    try {
      {
        std::lock_guard lock(strip->settings_mutex);
        job.settings = strip->settings;
      }
      StripState& state = state_for(id, strip);
      job.state = &state;
      if (state.error && state.record.lock() != strip) {
        logger()->info("audio strip back in the mix input={} name={}", id, name_of(*strip));
        state.error.reset();
      }
      state.record = strip;
      if (state.error) {
        // Out of the mix: its sound is let go so that its source never waits for room.
        drained.clear();
        strip->queue->take_due(~MediaTime{0}, drained);
        continue;
      }
      if (b.probe && *b.probe) (*b.probe)(id);
      in_buffers[x].resize(b.values);
      strip_in(id, *strip, job, in_buffers[x], b.t, b.stamp);
      job.mixed = true;
    } catch (const std::exception& e) {
      fail(id, *strip, job.state, e.what());
      continue;
    }
    const auto& st = job.settings;
    StripState& state = *job.state;
    float target = 1.0f;
    if (b.follow_enabled && st.follow_video) {
      const auto f = b.follow_levels->find(id);
      target = f != b.follow_levels->end() ? f->second : 0.0f;
    }
    if (state.follow < target) {
      state.follow = std::min(target, state.follow + follow_step);
    } else if (state.follow > target) {
      state.follow = std::max(target, state.follow - follow_step);
    }
    job.pre = b.pfl.contains(id);
    const float fader = st.mute ? 0.0f : db_to_gain(st.gain_db);
    for (const auto& [mix_id, levels] : *b.sub_mixes) {
      if (job.pre) break;
      const auto lv = levels.find(id);
      const float g = fader * (lv != levels.end() ? lv->second : 0.0f);
      const auto pg = sub_mix_gains.find(std::pair{mix_id, id});
      job.pre = g != 0.0f || (pg != sub_mix_gains.end() && pg->second != 0.0f);
    }
  }
}

// A bank of strips at a time: chain, meter, fader, meter.
void Mixer::State::run_banks(const Block& b) {
  const std::size_t count = b.strips.size();
  auto& work = bank_lanes;
  auto& at = bank_jobs;
  work.assign(banks.size(), {});
  at.assign(banks.size(), {});
  for (std::size_t x = 0; x < count; ++x) {
    Job& job = jobs[x];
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
  for (std::size_t bi = 0; bi < banks.size(); ++bi) {
    StripBank& bank = *banks[bi];
    if (bank.idle()) continue;
    std::array<const float*, kLanes> in;
    for (std::size_t j = 0; j < kLanes; ++j) {
      in[j] = work[bi][j].dsp ? jobs[at[bi][j]].in : silence.data();
    }
    bank.fill_lanes(in);
    bank.pre_fader(work[bi]);
    std::array<float*, kLanes> pre{}, post{};
    for (std::size_t j = 0; j < kLanes; ++j) {
      if (!work[bi][j].dsp) continue;
      const std::size_t x = at[bi][j];
      Job& job = jobs[x];
      job.state->gr_db = std::max(job.state->gr_db, bank.block_gr_db(j));
      if (job.pre) {
        pre_buffers[x].resize(b.values);
        pre[j] = pre_buffers[x].data();
      }
      post_buffers[x].resize(b.values);
      post[j] = post_buffers[x].data();
    }
    if (std::any_of(pre.begin(), pre.end(), [](float* p) { return p != nullptr; })) {
      bank.copy_lanes(pre);
    }
    bank.post_fader(work[bi]);
    bank.copy_lanes(post);
  }
}

// In list order again, what takes the sound before the fader: PFL and the sub-mixes.
void Mixer::State::feed_pre_fader(const Block& b) {
  std::span<float> scratch(scratch_buffer);
  for (std::size_t x = 0; x < b.strips.size(); ++x) {
    const auto& [id, strip] = b.strips[x];
    Job& job = jobs[x];
    if (!job.mixed || !job.pre) continue;
    const auto& st = job.settings;
    const std::span<const float> pre(pre_buffers[x]);
    try {
      if (b.pfl.contains(id)) add(pfl_buffer, pre);
      const float fader = st.mute ? 0.0f : db_to_gain(st.gain_db);
      for (const auto& [mix_id, levels] : *b.sub_mixes) {
        const auto lv = levels.find(id);
        const float g = fader * (lv != levels.end() ? lv->second : 0.0f);
        const auto key = std::pair{mix_id, id};
        const auto pg = sub_mix_gains.find(key);
        const float p = pg != sub_mix_gains.end() ? pg->second : 0.0f;
        if (g == 0.0f && p == 0.0f) continue;
        std::copy(pre.begin(), pre.end(), scratch.begin());
        ramp(scratch, p, g, st.pan);
        sub_mix_gains[key] = g;
        add(sub_mix_buffers[mix_id], scratch);
      }
    } catch (const std::exception& e) {
      fail(id, *strip, job.state, e.what());
      job.mixed = false;
    }
  }
}

// The master and the buses, each summing its strips in list order.
void Mixer::State::sum_mixes(const Block& b) {
  const std::size_t count = b.strips.size();
  sums.clear();
  auto sum = [&](std::span<float> into, const auto& feeds) {
    sums.mix(into.data());
    for (std::size_t x = 0; x < count; ++x) {
      if (jobs[x].mixed && feeds(x)) sums.feed(post_buffers[x].data());
    }
  };
  sum(master_buffer, [&](std::size_t x) { return jobs[x].settings.master; });
  const auto& buses = b.settings.buses;
  for (std::size_t i = 0; i < buses.size(); ++i) {
    const auto& kind = buses[i].kind;
    if (std::holds_alternative<common::bus_kind::Sends>(kind)) {
      sum(bus_buffers[i],
          [&](std::size_t x) { return i < kMaxBuses && jobs[x].settings.sends[i] > 0.0f; });
    } else {
      const auto& mm = std::get<common::bus_kind::MixMinus>(kind);
      auto has = [&](const std::vector<std::uint64_t>& l, std::uint64_t id) {
        return std::find(l.begin(), l.end(), id) != l.end();
      };
      sum(bus_buffers[i], [&](std::size_t x) {
        const auto id = b.strips[x].first;
        return (jobs[x].settings.master && !has(mm.exclude, id)) || has(mm.include, id);
      });
    }
  }
  sums.run(b.values);
}

// The master's fader and chain, the buses' faders, and all their meters at once.
void Mixer::State::finish_master_and_buses(const Block& b) {
  const auto& copy = b.settings;
  std::span<float> master(master_buffer);
  const float master_target = db_to_gain(copy.master_db);
  ramp(master, master_gain, master_target, 0.0f);
  master_gain = master_target;
  master_dsp_state.update(copy.master_dsp, master);
  master_gr_hold = std::max(master_gr_hold, master_dsp_state.block_gr_db());
  metered.assign(1, &master_meter_state);
  metered_blocks.assign(1, master_buffer.data());
  for (std::size_t i = 0; i < copy.buses.size(); ++i) {
    const float g = copy.buses[i].mute ? 0.0f : db_to_gain(copy.buses[i].gain_db);
    ramp(bus_buffers[i], bus_gains[i], g, 0.0f);
    bus_gains[i] = g;
    metered.push_back(&bus_meter_states[i]);
    metered_blocks.push_back(bus_buffers[i].data());
  }
  LoudnessMeter::process_all(metered, metered_blocks, n);
}

void Mixer::State::feed_taps(const Block& b) {
  auto& sh = *shared;
  const std::size_t nb = b.settings.buses.size();
  try {
    std::lock_guard lock(sh.bus_taps_mutex);
    if (!sh.bus_taps.empty()) {
      const auto master_block = std::optional<AudioBlock>(
          AudioBlock{std::make_shared<const std::vector<float>>(master_buffer), b.t, b.stamp});
      std::optional<AudioBlock> scratch_block;
      send_all(sh.bus_taps, [&](const MixBus& bus) -> const std::optional<AudioBlock>& {
        if (std::holds_alternative<common::mix_bus::Master>(bus)) return master_block;
        const std::vector<float>* src = nullptr;
        if (const auto* a = std::get_if<common::mix_bus::Aux>(&bus)) {
          if (a->number < nb) src = &bus_buffers[a->number];
        } else if (const auto* m = std::get_if<common::mix_bus::Mix>(&bus)) {
          if (auto f = sub_mix_buffers.find(m->id); f != sub_mix_buffers.end()) {
            src = &f->second;
          }
        }
        scratch_block = AudioBlock{src ? std::make_shared<const std::vector<float>>(*src)
                                       : std::make_shared<const std::vector<float>>(b.values, 0.0f),
                                   b.t, b.stamp};
        return scratch_block;
      });
    }
    taps_failing = false;
  } catch (const std::exception& e) {
    // The taps miss this block; the mix and the outputs go on.
    if (!taps_failing) logger()->error("audio taps failed block={} error={}", b.k, e.what());
    taps_failing = true;
  }
}

// The sinks: a requested change first, then the master and the monitor (PFL, a bus or a sub-mix
// in place of the master when chosen).
void Mixer::State::feed_sinks(const Block& b) {
  auto& sh = *shared;
  const auto& copy = b.settings;
  take_request(sh.monitor_request_mutex, sh.monitor_request, monitor_output, "qv-monitor-close");
  take_request(sh.master_request_mutex, sh.master_request, master_output, "qv-master-close");
  push_output(master_output, "master", [&](AudioMonitor& m) { m.push(master_buffer, b.t); });
  push_output(monitor_output, "monitor", [&](AudioMonitor& m) {
    const std::vector<float>* src = &master_buffer;
    if (!b.pfl.empty()) {
      src = &pfl_buffer;
    } else if (const auto* a = std::get_if<common::mix_bus::Aux>(&copy.monitor)) {
      if (a->number < bus_buffers.size()) src = &bus_buffers[a->number];
    } else if (const auto* mx = std::get_if<common::mix_bus::Mix>(&copy.monitor)) {
      if (auto f = sub_mix_buffers.find(mx->id); f != sub_mix_buffers.end()) src = &f->second;
    }
    const float g = copy.monitor_mute ? 0.0f : db_to_gain(copy.monitor_db);
    monitor_buffer.assign(src->begin(), src->end());
    for (float& x : monitor_buffer) x *= g;
    m.push(monitor_buffer, b.t);
  });
}

}  // namespace qv::audio
