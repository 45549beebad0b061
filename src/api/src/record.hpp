#pragma once
// The service record behind ApiService, and the helpers the executor's translation units share.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "qv/api/api.hpp"
#include "qv/api/snap.hpp"
#include "qv/audio/engine.hpp"
#include "shared.hpp"

namespace qv::api {

class Api {
 public:
  engine::WeakEngine engine;
  GuiHook gui_hook;
  ApiServices services;

  mutable std::shared_mutex context_mutex;
  ApiContext context;         // guarded by context_mutex
  ApiContext steady_context;  // guarded by context_mutex: `context` without its ticking figures

  mutable std::mutex access_mutex;
  std::shared_ptr<access::Access> access;  // guarded by access_mutex; set once

  // The snapshots' captures; released with the handle's last clone.
  std::shared_ptr<snap::SnapCache> snapshots = std::make_shared<snap::SnapCache>();

  mutable std::mutex waiting_mutex;
  std::optional<std::string> production_waiting;  // guarded by waiting_mutex

  mutable std::mutex clock_mutex;
  WaitClock wait_clock;  // guarded by clock_mutex

  std::optional<engine::Engine> strong() const { return engine.lock(); }

  // Counts the changes made through the service (commands run, a new context, the production's
  // wait): a shared document made before the last one is stale.
  mutable std::atomic<std::uint64_t> changes{0};
  void changed() const { changes.fetch_add(1, std::memory_order_acq_rel); }

  // The last STATE or TALLY document, handed to every reader until something changes, or for
  // one production tick at most (what changes inside the engine shows from the next tick).
  // Half a tick on, its renewal is asked of the background, so that readers who keep coming
  // find the next one made rather than wait for it.
  struct Shared {
    mutable std::mutex mutex;  // the fields below
    std::shared_ptr<const SharedDocument> doc;
    std::uint64_t changes = 0;
    std::chrono::steady_clock::time_point at;
    std::chrono::steady_clock::duration valid_for{};
    bool renewing = false;  // a renewal asked and not yet made
    std::chrono::steady_clock::time_point renew_asked;
    mutable std::mutex build;  // one builder at a time; the others take its document
  };
  Shared shared_state, shared_tally;

  // Where documents are renewed: the control runtime's pool while it runs (`owner` names the
  // runtime that set it). None: a reader past the tick makes the next document itself.
  using Background = std::function<void(std::function<void()>)>;
  void set_background(const void* owner, Background post) {
    std::lock_guard lock(background_mutex_);
    background_owner_ = owner;
    background_ = std::move(post);
  }
  void clear_background(const void* owner) {
    std::lock_guard lock(background_mutex_);
    if (background_owner_ != owner) return;
    background_owner_ = nullptr;
    background_ = nullptr;
  }
  // False when there is no background to run the job.
  bool in_background(std::function<void()> job) const {
    std::lock_guard lock(background_mutex_);
    if (!background_) return false;
    background_(std::move(job));
    return true;
  }

 private:
  mutable std::mutex background_mutex_;
  const void* background_owner_ = nullptr;  // background_mutex_
  Background background_;                   // background_mutex_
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
