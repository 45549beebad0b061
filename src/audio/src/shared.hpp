#pragma once
// The mixer's shared state: independently locked parts. Lock order where two are held:
// settings, then strips, then a strip's name lock, then its settings lock; settings, then
// bus_taps; view, then a strip's name lock, then its settings lock.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "qv/audio/engine.hpp"

namespace qv::audio {

struct InputStrip {
  InputStrip(std::shared_ptr<common::AudioQueue> q, std::string n, StripSettings s)
      : queue(std::move(q)), name(std::move(n)), settings(std::move(s)) {}

  const std::shared_ptr<common::AudioQueue> queue;  // fixed for the record's life
  mutable std::mutex name_mutex;
  std::string name;  // guarded by name_mutex
  mutable std::mutex settings_mutex;
  StripSettings settings;  // guarded by settings_mutex
};

using StripList = std::vector<std::pair<std::uint64_t, std::shared_ptr<InputStrip>>>;

using StripProbe = std::function<void(std::uint64_t input)>;

// A pending change of an output's sink: nothing, off (inner none), or a description.
using SinkRequest = std::optional<std::optional<std::string>>;

struct AudioShared {
  mutable std::shared_mutex strips_mutex;
  StripList strips;  // guarded by strips_mutex

  std::mutex bus_taps_mutex;
  std::vector<std::pair<MixBus, AudioTapTx>> bus_taps;  // guarded by bus_taps_mutex

  std::mutex input_taps_mutex;
  std::vector<std::pair<std::uint64_t, AudioTapTx>> input_taps;  // guarded by input_taps_mutex

  // The per-frame hand-overs are immutable once handed over, so the mixer copies a pointer.
  std::mutex sub_mixes_mutex;
  std::shared_ptr<const LevelSets> sub_mixes = std::make_shared<LevelSets>();  // guarded

  std::mutex monitor_request_mutex;
  SinkRequest monitor_request;  // guarded by monitor_request_mutex
  std::mutex master_request_mutex;
  SinkRequest master_request;  // guarded by master_request_mutex

  mutable std::mutex settings_mutex;
  MixSettings settings;  // guarded by settings_mutex

  mutable std::mutex view_mutex;
  AudioView view;  // guarded by view_mutex

  std::mutex follow_mutex;
  std::shared_ptr<const common::LevelMap> follow_levels =
      std::make_shared<common::LevelMap>();  // guarded by follow_mutex

  std::mutex delays_mutex;
  std::shared_ptr<const DelayMap> video_delays = std::make_shared<DelayMap>();  // guarded

  mutable std::mutex pfl_mutex;
  std::set<std::uint64_t> pfl;  // guarded by pfl_mutex

  // A stand-in for a strip's stage that fails, for tests: called on the qv-audio thread as each
  // strip's block begins, with its input id; what it throws takes the path of a failing stage.
  std::mutex probe_mutex;
  std::shared_ptr<const StripProbe> strip_probe;  // guarded by probe_mutex

  std::atomic<bool> running{true};
  std::atomic<bool> follow_enabled{true};
  std::atomic<bool> thread_alive{false};
};

}  // namespace qv::audio
