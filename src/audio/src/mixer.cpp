// The mixing loop: pacing on the clock, one block at a time through every strip, the buses,
// the sub-mixes and the master, then taps, outputs and the published view.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <unordered_map>

#include "qv/audio/dsp.hpp"
#include "qv/audio/engine.hpp"
#include "qv/audio/strip_input.hpp"
#include "qv/platform/log.hpp"
#include "shared.hpp"
#include "qv/platform/thread.hpp"

namespace qv::audio {

namespace {

using common::MediaTime;

auto logger() { return log::target("qv_audio"); }

constexpr MediaTime kPublishEvery = 33'000'000;
constexpr MediaTime kDrainAhead = 200'000'000;

struct StripState {
  explicit StripState(std::uint64_t n) : meter(n), input_meter(n) {}
  StripInput input;
  StripDsp dsp;
  LoudnessMeter meter;
  LoudnessMeter input_meter;
  float gr_db = 0.0f;
  float delay_us = std::numeric_limits<float>::quiet_NaN();
  float gain = 0.0f;
  float follow = 0.0f;
  bool has_audio = false;
};

// Frame i of n is multiplied by p + (g - p)(i + 1)/n, so the block ends exactly at g; pan
// scales left by min(1 - pan, 1) and right by min(1 + pan, 1).
void ramp(std::span<float> b, float p, float g, float pan) {
  const std::size_t n = b.size() / 2;
  const float pl = std::min(1.0f - pan, 1.0f), pr = std::min(1.0f + pan, 1.0f);
  if (p == g) {
    const float l = g * pl, r = g * pr;
    for (std::size_t i = 0; i < n; ++i) b[2 * i] *= l, b[2 * i + 1] *= r;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const float gain = p + (g - p) * static_cast<float>(i + 1) / static_cast<float>(n);
    b[2 * i] *= gain * pl;
    b[2 * i + 1] *= gain * pr;
  }
}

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

}  // namespace

struct Mixer::State {
  std::shared_ptr<AudioShared> shared;
  AudioConfig config;
  std::uint64_t n = 240;
  MediaTime epoch = 0;
  MediaTime latency = 40'000'000;

  std::vector<float> master_buffer, strip_buffer, scratch_buffer, pfl_buffer;
  std::vector<std::vector<float>> bus_buffers;
  std::vector<LoudnessMeter> bus_meter_states;
  std::vector<float> bus_gains;
  std::unordered_map<std::uint64_t, std::vector<float>> sub_mix_buffers;
  std::map<std::pair<std::uint64_t, std::uint64_t>, float> sub_mix_gains;
  StripDsp master_dsp_state;
  LoudnessMeter master_meter_state;
  float master_gain = 1.0f;
  float master_gr_hold = 0.0f;
  std::optional<AudioMonitor> monitor_output, master_output;
  MediaTime next_publish = 0;
  std::unordered_map<std::uint64_t, StripState> states;
  std::vector<common::AudioChunk> drained;  // reused

  State(std::shared_ptr<AudioShared> s, const AudioConfig& c)
      : shared(std::move(s)),
        config(c),
        n(std::max<std::uint32_t>(c.block_frames, 1)),
        master_meter_state(n) {}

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
  s.strip_buffer.assign(2 * s.n, 0.0f);
  s.scratch_buffer.assign(2 * s.n, 0.0f);
}

Mixer::~Mixer() = default;

MediaTime Mixer::block_time(std::uint64_t k) const {
  const common::u128 off = static_cast<common::u128>(k) * s_->n * 1'000'000'000u / 48'000u;
  return s_->epoch + static_cast<MediaTime>(off);
}

void Mixer::run(const MixClock& clock) {
  auto& s = *s_;
  const MediaTime now0 = clock.now();
  const MediaTime ahead = now0 + s.latency;
  std::uint64_t k = ahead > s.epoch ? static_cast<std::uint64_t>(
                                          static_cast<common::u128>(ahead - s.epoch) * 48'000u /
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
      const auto skip = static_cast<std::uint64_t>(static_cast<common::u128>(now - w) * 48'000u /
                                                   (static_cast<common::u128>(s.n) * 1'000'000'000u));
      logger()->warn("audio engine behind; skipping blocks skip={}", skip);
      k += std::max<std::uint64_t>(skip, 1);
      continue;
    }
    mix_block(k, now);
    ++k;
  }
  // Master first, then monitor.
  s.master_output.reset();
  s.monitor_output.reset();
}

void Mixer::State::take_request(std::mutex& m, SinkRequest& request,
                                std::optional<AudioMonitor>& output, const char* closer) {
  std::lock_guard lock(m);
  if (!request) return;
  SinkRequest taken;
  taken.swap(request);
  if (output) {
    // Closing waits for the pipeline to drain; never on the mixing thread.
    std::thread([old = std::move(*output), closer]() mutable {
      platform::name_this_thread(closer);
      old.close();
    }).detach();
    output.reset();
  }
  output = audio::open_output(*taken);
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
        sv.meter = it->second.meter.reading();
        sv.input_meter = it->second.input_meter.reading();
        sv.follow = it->second.follow;
        sv.gr_db = it->second.gr_db;
        sv.has_audio = it->second.has_audio;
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
  std::erase_if(s.states, [&](const auto& kv) {
    return std::none_of(strips.begin(), strips.end(),
                        [&](const auto& e) { return e.first == kv.first; });
  });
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
  std::shared_ptr<const DelayMap> delays;
  {
    std::lock_guard lock(sh.delays_mutex);
    delays = sh.video_delays;
  }
  MixSettings copy;
  {
    std::lock_guard lock(sh.settings_mutex);
    copy = sh.settings;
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

  // 5. Strips.
  std::span<float> strip_buffer(s.strip_buffer);
  std::span<float> scratch(s.scratch_buffer);
  const float follow_step = static_cast<float>(s.n) / 960.0f;
  for (const auto& [id, strip] : strips) {
    StripSettings st;
    {
      std::lock_guard lock(strip->settings_mutex);
      st = strip->settings;
    }
    auto it = s.states.find(id);
    if (it == s.states.end()) it = s.states.try_emplace(id, s.n).first;
    StripState& state = it->second;

    const auto dv = delays->find(id);
    const common::Duration v = dv != delays->end() ? dv->second : s.config.video_delay;
    const float d_us = st.delay_ms * 1000.0f +
                       static_cast<float>(static_cast<double>(s.latency + v.count()) / 1000.0);
    if (std::isnan(state.delay_us) || std::fabs(d_us - state.delay_us) > 2000.0f) {
      state.input.set_reseek();
    }
    state.delay_us = d_us;
    const auto d_ns = static_cast<std::int64_t>(static_cast<double>(d_us) * 1000.0);
    const MediaTime read_time = d_ns >= 0 ? (t > MediaTime(d_ns) ? t - MediaTime(d_ns) : 0)
                                          : t + MediaTime(-d_ns);

    s.drained.clear();
    strip->queue->take_due(read_time + kDrainAhead, s.drained);
    for (auto& chunk : s.drained) {
      state.has_audio = true;
      state.input.feed(std::move(chunk));
    }
    state.input.read(read_time, strip_buffer);

    {
      std::lock_guard lock(sh.input_taps_mutex);
      std::optional<AudioBlock> block;
      send_all(sh.input_taps, [&](std::uint64_t tap_id) -> const std::optional<AudioBlock>& {
        static const std::optional<AudioBlock> none;
        if (tap_id != id) return none;
        if (!block) {
          block = AudioBlock{std::make_shared<const std::vector<float>>(s.strip_buffer), t, stamp};
        }
        return block;
      });
    }

    state.dsp.update(st.dsp, strip_buffer);
    state.gr_db = std::max(state.gr_db, state.dsp.block_gr_db());
    state.input_meter.process(strip_buffer);
    if (pfl.contains(id)) add(s.pfl_buffer, strip_buffer);

    const float fader = st.mute ? 0.0f : db_to_gain(st.gain_db);
    for (const auto& [mix_id, levels] : *sub_mixes) {
      const auto lv = levels.find(id);
      const float g = fader * (lv != levels.end() ? lv->second : 0.0f);
      const auto key = std::pair{mix_id, id};
      const auto pg = s.sub_mix_gains.find(key);
      const float p = pg != s.sub_mix_gains.end() ? pg->second : 0.0f;
      if (g == 0.0f && p == 0.0f) continue;
      std::copy(strip_buffer.begin(), strip_buffer.end(), scratch.begin());
      ramp(scratch, p, g, st.pan);
      s.sub_mix_gains[key] = g;
      add(s.sub_mix_buffers[mix_id], scratch);
    }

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

    const float g = st.mute ? 0.0f : state.follow * db_to_gain(st.gain_db);
    ramp(strip_buffer, state.gain, g, st.pan);
    state.gain = g;
    state.meter.process(strip_buffer);
    if (st.master) add(s.master_buffer, strip_buffer);
    for (std::size_t i = 0; i < nb && i < s.bus_buffers.size(); ++i) {
      const auto& kind = copy.buses[i].kind;
      bool feeds = false;
      if (std::holds_alternative<common::bus_kind::Sends>(kind)) {
        feeds = i < kMaxBuses && st.sends[i] > 0.0f;
      } else {
        const auto& mm = std::get<common::bus_kind::MixMinus>(kind);
        auto has = [&](const std::vector<std::uint64_t>& l) {
          return std::find(l.begin(), l.end(), id) != l.end();
        };
        feeds = (st.master && !has(mm.exclude)) || has(mm.include);
      }
      if (feeds) add(s.bus_buffers[i], strip_buffer);
    }
  }

  // 6. Master.
  std::span<float> master(s.master_buffer);
  const float master_target = db_to_gain(copy.master_db);
  ramp(master, s.master_gain, master_target, 0.0f);
  s.master_gain = master_target;
  s.master_dsp_state.update(copy.master_dsp, master);
  s.master_gr_hold = std::max(s.master_gr_hold, s.master_dsp_state.block_gr_db());
  s.master_meter_state.process(master);

  // 7. Buses.
  for (std::size_t i = 0; i < nb; ++i) {
    const float g = copy.buses[i].mute ? 0.0f : db_to_gain(copy.buses[i].gain_db);
    ramp(s.bus_buffers[i], s.bus_gains[i], g, 0.0f);
    s.bus_gains[i] = g;
    s.bus_meter_states[i].process(s.bus_buffers[i]);
  }

  // 8. Bus taps.
  {
    std::lock_guard lock(sh.bus_taps_mutex);
    if (!sh.bus_taps.empty()) {
      const auto master_block =
          std::optional<AudioBlock>(AudioBlock{std::make_shared<const std::vector<float>>(s.master_buffer), t, stamp});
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
        scratch_block = AudioBlock{
            src ? std::make_shared<const std::vector<float>>(*src)
                : std::make_shared<const std::vector<float>>(values, 0.0f),
            t, stamp};
        return scratch_block;
      });
    }
  }

  // 9, 10. Sink changes.
  s.take_request(sh.monitor_request_mutex, sh.monitor_request, s.monitor_output,
                 "qv-monitor-close");
  s.take_request(sh.master_request_mutex, sh.master_request, s.master_output, "qv-master-close");

  // 11. Master output.
  if (s.master_output) s.master_output->push(s.master_buffer, t);

  // 12. Monitor output.
  if (s.monitor_output) {
    const std::vector<float>* src = &s.master_buffer;
    if (!pfl.empty()) {
      src = &s.pfl_buffer;
    } else if (const auto* a = std::get_if<common::mix_bus::Aux>(&copy.monitor)) {
      if (a->number < s.bus_buffers.size()) src = &s.bus_buffers[a->number];
    } else if (const auto* m = std::get_if<common::mix_bus::Mix>(&copy.monitor)) {
      if (auto f = s.sub_mix_buffers.find(m->id); f != s.sub_mix_buffers.end()) src = &f->second;
    }
    const float g = copy.monitor_mute ? 0.0f : db_to_gain(copy.monitor_db);
    std::vector<float> out(*src);
    for (float& x : out) x *= g;
    s.monitor_output->push(out, t);
  }

  // 13. Publication.
  if (now >= s.next_publish) s.publish(strips, copy, now);
}

}  // namespace qv::audio
