/*
 * Controls the audio mixer from other threads. start launches a thread that runs a Mixer on an
 * AudioShared, and the remaining methods change or copy parts of that same state, each part under
 * its own mutex. Commands go through apply, which refuses non-finite values before it touches any
 * setting. Where locks nest, the order is settings_mutex, then strips_mutex, then a mutex inside a
 * strip; new code has to keep to it to avoid deadlock.
 */
#include "qv/audio/engine.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <type_traits>

#include "audio_log.hpp"
#include "qv/audio/dsp.hpp"
#include "qv/platform/thread.hpp"
#include "shared.hpp"

namespace qv::audio {

namespace {

bool finite_float(float v) { return std::isfinite(v); }

// Returns a shared pointer, so the strip stays alive for the caller even if it is removed from the
// list once the lock is gone. An unknown id gives null.
std::shared_ptr<InputStrip> find_strip(const AudioShared& s, std::uint64_t id) {
  std::shared_lock lock(s.strips_mutex);
  for (const auto& [sid, strip] : s.strips) {
    if (sid == id) return strip;
  }
  return nullptr;
}

// Whether every float the command carries is finite: one NaN reaching a strip would make the
// master NaN and stick in the filter memories.
bool command_is_finite(const AudioCommand& cmd) {
  namespace ac = common::audio_command;
  return std::visit(
      [](const auto& c) -> bool {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ac::Gain> || std::is_same_v<T, ac::MasterGain> ||
                      std::is_same_v<T, ac::AuxGain>) {
          return finite_float(c.db);
        } else if constexpr (std::is_same_v<T, ac::Monitor>) {
          return finite_float(c.db);
        } else if constexpr (std::is_same_v<T, ac::Pan>) {
          return finite_float(c.pan);
        } else if constexpr (std::is_same_v<T, ac::Delay>) {
          return finite_float(c.ms);
        } else if constexpr (std::is_same_v<T, ac::Send>) {
          return finite_float(c.level);
        } else if constexpr (std::is_same_v<T, ac::Dsp> || std::is_same_v<T, ac::MasterDsp>) {
          return dsp::is_finite(c.dsp);
        } else if constexpr (std::is_same_v<T, ac::Buses>) {
          return std::all_of(c.buses.begin(), c.buses.end(),
                             [](const BusDef& b) { return finite_float(b.gain_db); });
        } else {
          // Command types not named above land here and pass, so a new command that carries a
          // float needs its own branch.
          return true;
        }
      },
      cmd.variant());
}

// The lower bound is the level at which db_to_gain returns exactly 0; the upper one is a gain of
// about 3.98. std::clamp hands NaN back unchanged, so callers rely on the finite check made
// earlier in apply.
float clamp_db(float db) { return std::clamp(db, -96.0f, 12.0f); }

// Buses are addressed by position, so erasing one shifts those after it, and each stored aux
// number has to follow. Removing aux 1 turns a monitor on aux 3 into aux 2, moves each strip's
// send 2 to slot 1, and renumbers the bus taps the same way. An aux past the end changes nothing.
void remove_bus(AudioShared& s, std::size_t aux) {
  std::lock_guard settings(s.settings_mutex);
  auto& buses = s.settings.buses;
  if (aux >= buses.size()) return;
  buses.erase(buses.begin() + static_cast<std::ptrdiff_t>(aux));
  if (auto* a = std::get_if<common::mix_bus::Aux>(&s.settings.monitor)) {
    if (a->number == aux) {
      // The monitored bus is gone, so monitoring falls back to the master.
      s.settings.monitor = common::mix_bus::Master{};
    } else if (a->number > aux) {
      --a->number;
    }
  }
  {
    std::shared_lock strips(s.strips_mutex);
    for (const auto& [id, strip] : s.strips) {
      std::lock_guard lock(strip->settings_mutex);
      auto& sends = strip->settings.sends;
      if (aux < kMaxBuses) {
        // The target starts before the source, so this overlapping move is well defined. For the
        // last slot the source range is empty and only the clearing below takes effect.
        std::move(sends.begin() + static_cast<std::ptrdiff_t>(aux) + 1, sends.end(),
                  sends.begin() + static_cast<std::ptrdiff_t>(aux));
        // Without this the last slot would keep its old level as a duplicate, and a bus added
        // there later would start with it.
        sends.back() = 0.0f;
      }
    }
  }
  std::lock_guard taps(s.bus_taps_mutex);
  for (auto& [bus, tx] : s.bus_taps) {
    if (auto* a = std::get_if<common::mix_bus::Aux>(&bus)) {
      if (a->number == aux) {
        a->number = std::numeric_limits<std::uint64_t>::max();  // names no bus: silence
      } else if (a->number > aux && a->number != std::numeric_limits<std::uint64_t>::max()) {
        // Taps already marked with the maximum are kept out of this branch, because one decrement
        // would destroy the marker.
        --a->number;
      }
    }
  }
}

// Entries that are not finite are left out (they read as level 0).
common::LevelMap finite_levels(common::LevelMap levels) {
  std::erase_if(levels, [](const auto& kv) { return !std::isfinite(kv.second); });
  return levels;
}

}  // namespace

MixClock MixClock::media() {
  return MixClock{[] { return common::time::media_now(); },
                  [](common::MediaTime t) {
                    // An ordinary sleep; the loop tolerates waking a little late.
                    const auto at = common::time::timeline().instant_for(t);
                    // A time that has already passed makes this return at once, so a late caller
                    // is not delayed further.
                    std::this_thread::sleep_until(at);
                  }};
}

// Owns the mixer thread and the state it shares with the engine. Destroying it stops and joins the
// thread, since destroying a joinable std::thread would terminate the process.
struct AudioEngine::Core {
  std::shared_ptr<AudioShared> shared;
  std::mutex thread_mutex;
  std::optional<std::thread> thread;  // guarded by thread_mutex

  ~Core() { stop(); }

  // Can be called repeatedly, and on an engine without a thread: the swap leaves the optional
  // empty, so just one caller gets the thread to join.
  void stop() {
    shared->running.store(false);
    std::optional<std::thread> t;
    {
      std::lock_guard lock(thread_mutex);
      t.swap(thread);
    }
    // Joined outside thread_mutex, so is_running does not block while the mixer finishes.
    if (t && t->joinable()) t->join();
  }
};

std::expected<AudioEngine, std::string> AudioEngine::start(const common::FrameGrid& grid,
                                                           const AudioConfig& config,
                                                           MixClock clock) {
  auto core = std::make_shared<Core>();
  core->shared = std::make_shared<AudioShared>();
  auto shared = core->shared;
  // Set before the launch, so is_running is true as soon as start returns, and a thread that ends
  // at once cannot have its own false overwritten.
  shared->thread_alive.store(true);
  const common::TimingMode mode = common::time::timing();
  try {
    // The thread captures the shared state, not core. Holding core would keep its destructor,
    // which does the join, from running while the thread lives.
    core->thread.emplace([shared, grid, config, clock = std::move(clock), mode] {
      platform::name_this_thread("qv-audio");
      try {
        // Built on the new thread, so a failure in the constructor is logged here and shows up as
        // is_running turning false; start has no part in reporting it. An exception leaving the
        // thread function would terminate the process.
        Mixer mixer(shared, grid, config, mode);
        mixer.run(clock);
      } catch (const std::exception& e) {
        logger()->error("audio engine stopped error={}", e.what());
      } catch (...) {
        logger()->error("audio engine stopped");
      }
      shared->thread_alive.store(false);
    });
  } catch (const std::system_error& e) {
    // std::thread throws system_error when no thread can be created. The lambda never ran, so the
    // flag is cleared here instead.
    shared->thread_alive.store(false);
    return std::unexpected(std::string(e.what()));
  }
  return AudioEngine(std::move(core));
}

// Gives an engine with the same state but no mixer thread: settings can be changed and read, while
// is_running stays false.
AudioEngine AudioEngine::detached() {
  auto core = std::make_shared<Core>();
  core->shared = std::make_shared<AudioShared>();
  return AudioEngine(std::move(core));
}

const std::shared_ptr<AudioShared>& AudioEngine::shared() const { return core_->shared; }

void AudioEngine::stop() const { core_->stop(); }

bool AudioEngine::is_running() const {
  std::lock_guard lock(core_->thread_mutex);
  // Both parts are needed: stop empties the optional, whereas a mixer that ended by itself leaves
  // the thread object in place and clears just the flag.
  return core_->thread.has_value() && core_->shared->thread_alive.load();
}

void AudioEngine::add_strip(std::uint64_t input, std::string name,
                            std::shared_ptr<common::AudioQueue> queue) const {
  // The strip is built before the list is locked, which keeps the exclusive lock short. Ids should
  // be unique: lookups by id take the first match, while remove_strip erases every match.
  auto strip = std::make_shared<InputStrip>(std::move(queue), std::move(name), StripSettings{});
  auto& s = *core_->shared;
  std::unique_lock lock(s.strips_mutex);
  s.strips.emplace_back(input, std::move(strip));
}

void AudioEngine::move_strip(std::uint64_t input, std::size_t index) const {
  auto& s = *core_->shared;
  std::unique_lock lock(s.strips_mutex);
  auto it = std::find_if(s.strips.begin(), s.strips.end(),
                         [&](const auto& e) { return e.first == input; });
  if (it == s.strips.end()) return;
  auto entry = std::move(*it);
  s.strips.erase(it);
  // The index counts positions after the entry has been taken out. With A, B, C, D, moving A to 2
  // gives B, C, A, D. A larger index than the list allows puts the strip last.
  const std::size_t at = std::min(index, s.strips.size());
  s.strips.insert(s.strips.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

void AudioEngine::remove_strip(std::uint64_t input) const {
  auto& s = *core_->shared;
  std::unique_lock lock(s.strips_mutex);
  std::erase_if(s.strips, [&](const auto& e) { return e.first == input; });
}

void AudioEngine::rename_strip(std::uint64_t input, std::string name) const {
  auto& s = *core_->shared;
  // A shared lock is enough, because the list itself does not change and the name has its own
  // mutex.
  std::shared_lock lock(s.strips_mutex);
  for (const auto& [id, strip] : s.strips) {
    if (id != input) continue;
    std::lock_guard name_lock(strip->name_mutex);
    strip->name = std::move(name);
    return;
  }
}

// Puts a new InputStrip in the same list position under the same id, carrying over just the name
// and settings. Other state starts as the constructor leaves it, and whoever still holds the old
// strip pointer keeps the old strip. The exclusive lock is needed because the pointer in the list
// is replaced.
void AudioEngine::replace_source(std::uint64_t input,
                                 std::shared_ptr<common::AudioQueue> queue) const {
  auto& s = *core_->shared;
  std::unique_lock lock(s.strips_mutex);
  for (auto& [id, strip] : s.strips) {
    if (id != input) continue;
    std::string name;
    {
      std::lock_guard l(strip->name_mutex);
      name = strip->name;
    }
    StripSettings settings;
    {
      std::lock_guard l(strip->settings_mutex);
      settings = strip->settings;
    }
    strip = std::make_shared<InputStrip>(std::move(queue), std::move(name), std::move(settings));
    return;
  }
}

void AudioEngine::apply(const AudioCommand& cmd) const {
  namespace ac = common::audio_command;
  auto& s = *core_->shared;
  // Has to come before the clamps, which would let NaN through. One bad value refuses the whole
  // command, so a bus list is never half applied.
  if (!command_is_finite(cmd)) {
    logger()->warn("audio command refused: a value is not a finite number command={}",
                   common::debug_text(cmd));
    return;
  }
  // Runs change on the strip's settings under that strip's own mutex, so other strips are not held
  // up. A command for an input that no longer exists is dropped silently.
  auto with_strip = [&](std::uint64_t input, auto&& change) {
    auto strip = find_strip(s, input);  // the list lock is released here
    if (!strip) return;
    std::lock_guard lock(strip->settings_mutex);
    change(strip->settings);
  };
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ac::Gain>) {
          with_strip(c.input, [&](StripSettings& st) { st.gain_db = clamp_db(c.db); });
        } else if constexpr (std::is_same_v<T, ac::Mute>) {
          with_strip(c.input, [&](StripSettings& st) { st.mute = c.mute; });
        } else if constexpr (std::is_same_v<T, ac::Pan>) {
          with_strip(c.input, [&](StripSettings& st) { st.pan = std::clamp(c.pan, -1.0f, 1.0f); });
        } else if constexpr (std::is_same_v<T, ac::FollowVideo>) {
          with_strip(c.input, [&](StripSettings& st) { st.follow_video = c.on; });
        } else if constexpr (std::is_same_v<T, ac::Mic>) {
          with_strip(c.input, [&](StripSettings& st) { st.mic = c.on; });
        } else if constexpr (std::is_same_v<T, ac::Delay>) {
          with_strip(c.input,
                     [&](StripSettings& st) { st.delay_ms = std::clamp(c.ms, -500.0f, 2000.0f); });
        } else if constexpr (std::is_same_v<T, ac::Send>) {
          // The limit is the slot count, not the number of existing buses, so a send level can be
          // set before its bus is added.
          if (c.aux < kMaxBuses) {
            with_strip(c.input, [&](StripSettings& st) {
              st.sends[c.aux] = std::clamp(c.level, 0.0f, 1.0f);
            });
          }
        } else if constexpr (std::is_same_v<T, ac::ToMaster>) {
          with_strip(c.input, [&](StripSettings& st) { st.master = c.on; });
        } else if constexpr (std::is_same_v<T, ac::Dsp>) {
          with_strip(c.input, [&](StripSettings& st) { st.dsp = c.dsp; });
        } else if constexpr (std::is_same_v<T, ac::MasterGain>) {
          std::lock_guard lock(s.settings_mutex);
          s.settings.master_db = clamp_db(c.db);
        } else if constexpr (std::is_same_v<T, ac::AuxGain>) {
          std::lock_guard lock(s.settings_mutex);
          // An aux number beyond the current buses is ignored, since a command may arrive after
          // its bus was removed.
          if (c.aux < s.settings.buses.size()) s.settings.buses[c.aux].gain_db = clamp_db(c.db);
        } else if constexpr (std::is_same_v<T, ac::AuxMute>) {
          std::lock_guard lock(s.settings_mutex);
          if (c.aux < s.settings.buses.size()) s.settings.buses[c.aux].mute = c.mute;
        } else if constexpr (std::is_same_v<T, ac::Buses>) {
          std::lock_guard lock(s.settings_mutex);
          // Replaces the whole list and drops entries beyond kMaxBuses. Unlike remove_bus, it
          // leaves sends, monitor and taps with their present numbers.
          s.settings.buses.assign(
              c.buses.begin(),
              c.buses.begin() + static_cast<std::ptrdiff_t>(std::min(c.buses.size(), kMaxBuses)));
        } else if constexpr (std::is_same_v<T, ac::RemoveBus>) {
          // Called without a lock, because remove_bus takes settings_mutex itself.
          remove_bus(s, c.aux);
        } else if constexpr (std::is_same_v<T, ac::Monitor>) {
          std::lock_guard lock(s.settings_mutex);
          // The three values change under one lock, so a reader holding it cannot see the new bus
          // with the old level or mute.
          s.settings.monitor = c.bus;
          s.settings.monitor_db = clamp_db(c.db);
          s.settings.monitor_mute = c.mute;
        } else if constexpr (std::is_same_v<T, ac::MasterDsp>) {
          std::lock_guard lock(s.settings_mutex);
          s.settings.master_dsp = c.dsp;
        }
      },
      cmd.variant());
}

void AudioEngine::set_follow_levels(common::LevelMap levels) const {
  auto next = std::make_shared<const common::LevelMap>(finite_levels(std::move(levels)));
  auto& s = *core_->shared;
  std::lock_guard lock(s.follow_mutex);
  // The map is built before locking, so the mutex covers just a pointer swap. next is declared
  // before the lock and therefore destroyed after it, so the old map is released with the mutex
  // already free. Anyone who copied the old pointer keeps an unchanged map.
  s.follow_levels.swap(next);
}

void AudioEngine::set_video_delays(DelayMap delays) const {
  auto next = std::make_shared<const DelayMap>(std::move(delays));
  auto& s = *core_->shared;
  std::lock_guard lock(s.delays_mutex);
  s.video_delays.swap(next);
}

void AudioEngine::set_sub_mix_levels(LevelSets sets) const {
  // Filters each set separately, so a bad level costs one entry rather than its whole set.
  for (auto& [id, levels] : sets) levels = finite_levels(std::move(levels));
  auto next = std::make_shared<const LevelSets>(std::move(sets));
  auto& s = *core_->shared;
  std::lock_guard lock(s.sub_mixes_mutex);
  s.sub_mixes.swap(next);
}

FrameSnapshot AudioEngine::frame_snapshot() const {
  auto& s = *core_->shared;
  FrameSnapshot out;
  std::lock_guard lock(s.view_mutex);
  for (const auto& strip : s.view.strips) {
    // Inputs without audio are left out entirely, so a missing id is distinct from one that is
    // present with a low peak.
    if (!strip.has_audio) continue;
    out.inputs[strip.id] = {strip.input_meter.peak_db[0], strip.input_meter.peak_db[1]};
  }
  out.master = {s.view.master_meter.peak_db[0], s.view.master_meter.peak_db[1]};
  return out;
}

AudioView AudioEngine::snapshot() const {
  auto& s = *core_->shared;
  std::lock_guard lock(s.view_mutex);
  // The copy is complete before the lock is released, so strips and master come from the same
  // view.
  return s.view;
}

// Reads the live settings instead of the stored view, so an applied command shows up at once, even
// without a mixer thread. Fields not copied here, such as the meters, keep their defaults.
AudioView AudioEngine::settings_view() const {
  auto& s = *core_->shared;
  AudioView v;
  std::lock_guard settings(s.settings_mutex);
  {
    std::shared_lock strips(s.strips_mutex);
    for (const auto& [id, strip] : s.strips) {
      StripView sv;
      sv.id = id;
      {
        std::lock_guard l(strip->name_mutex);
        sv.name = strip->name;
      }
      {
        std::lock_guard l(strip->settings_mutex);
        sv.settings = strip->settings;
      }
      v.strips.push_back(std::move(sv));
    }
  }
  v.buses = s.settings.buses;
  v.master_dsp = s.settings.master_dsp;
  v.master_db = s.settings.master_db;
  v.monitor = s.settings.monitor;
  v.monitor_db = s.settings.monitor_db;
  v.monitor_mute = s.settings.monitor_mute;
  return v;
}

// Repeating the same call has no further effect, and the id is not checked against the strip list.
void AudioEngine::set_pfl(std::uint64_t input, bool on) const {
  auto& s = *core_->shared;
  std::lock_guard lock(s.pfl_mutex);
  if (on) {
    s.pfl.insert(input);
  } else {
    s.pfl.erase(input);
  }
}

std::set<std::uint64_t> AudioEngine::pfl_set() const {
  auto& s = *core_->shared;
  std::lock_guard lock(s.pfl_mutex);
  return s.pfl;
}

void AudioEngine::set_follow_enabled(bool on) const { core_->shared->follow_enabled.store(on); }

void AudioEngine::set_monitor_sink(std::optional<std::string> sink) const {
  auto& s = *core_->shared;
  std::lock_guard lock(s.monitor_request_mutex);
  // The outer optional marks a pending request, so an empty sink still counts as one. A newer
  // request replaces an earlier one that is still waiting.
  s.monitor_request.emplace(std::move(sink));
}

void AudioEngine::set_master_sink(std::optional<std::string> sink) const {
  auto& s = *core_->shared;
  std::lock_guard lock(s.master_request_mutex);
  s.master_request.emplace(std::move(sink));
}

AudioTapRx AudioEngine::subscribe(std::uint64_t input) const {
  auto [tx, rx] = make_tap();
  auto& s = *core_->shared;
  std::lock_guard lock(s.input_taps_mutex);
  s.input_taps.emplace_back(input, std::move(tx));
  // Names from a structured binding are not moved implicitly on return, so the move is spelled
  // out.
  return std::move(rx);
}

AudioTapRx AudioEngine::subscribe_keyed(MixBus bus) const {
  auto [tx, rx] = make_tap();
  auto& s = *core_->shared;
  std::lock_guard lock(s.bus_taps_mutex);
  // remove_bus renumbers the aux number stored here, so the tap stays with its bus when an earlier
  // one is removed.
  s.bus_taps.emplace_back(std::move(bus), std::move(tx));
  return std::move(rx);
}

}  // namespace qv::audio
