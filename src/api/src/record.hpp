#pragma once
// The service record behind ApiService, and the helpers the executor's translation units share.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "qv/api/api.hpp"
#include "qv/api/snap.hpp"
#include "qv/audio/engine.hpp"

namespace qv::api {

class Api {
 public:
  engine::WeakEngine engine;
  GuiHook gui_hook;
  ApiServices services;

  mutable std::shared_mutex context_mutex;
  ApiContext context;  // guarded by context_mutex

  mutable std::mutex access_mutex;
  std::shared_ptr<access::Access> access;  // guarded by access_mutex; set once

  // The snapshots' captures; released with the handle's last clone.
  std::shared_ptr<snap::SnapCache> snapshots = std::make_shared<snap::SnapCache>();

  mutable std::mutex waiting_mutex;
  std::optional<std::string> production_waiting;  // guarded by waiting_mutex

  mutable std::mutex clock_mutex;
  WaitClock wait_clock;  // guarded by clock_mutex

  std::optional<engine::Engine> strong() const { return engine.lock(); }
};

inline const char* const engine_stopped = "engine has stopped";

namespace detail {

// The live input with that id in a fresh snapshot, or none.
engine::InputPtr find_input(const engine::Engine& engine, std::uint64_t id);
std::string no_input(std::uint64_t id);

// The real mixer behind the engine's mixer interface, when it is one (a fake has none).
const audio::AudioEngine* mixer_of(const engine::Engine& engine);
// The mixer's view; empty when the engine runs without the real mixer.
audio::AudioView audio_view(const engine::Engine& engine);

// The GUI hand-off: post, and wait up to 15 s for the answer unless on the GUI thread.
Result hand_to_gui(const Api& api, GuiAction action);

// The family executors.
std::expected<void, std::string> set_aux_buses(const engine::Engine& engine,
                                               const BusCommand& command);
std::expected<void, std::string> set_composite_layer(const engine::Engine& engine, std::uint64_t id,
                                                     const LayerCommand& command);
std::expected<std::uint64_t, std::string> stack_vertical(const ApiService& service,
                                                         const engine::Engine& engine,
                                                         std::uint64_t id);
std::expected<void, std::string> set_multiview(const engine::Engine& engine,
                                               const MultiviewCommand& command);
std::expected<void, std::string> ptz(const ApiService& service, const engine::Engine& engine,
                                     std::uint64_t id, const PtzCommand& command);

std::string lower_ascii(std::string_view text);

}  // namespace detail
}  // namespace qv::api
