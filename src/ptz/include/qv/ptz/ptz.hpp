#pragma once
// The PTZ controller: one camera per input id, each with its settings, a command queue, a worker
// thread "ptz-<input id>" that alone talks to the camera, and the camera's last known state.
//
// Callers (the GUI, the production loader, the control API, control surfaces) use it from their
// own threads and never wait for the network: every operation takes the controller's one mutex
// for its duration and at most queues a command. Lock order: the controller's mutex, then a
// camera's status mutex; a worker takes only its status mutex.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv/platform/thread.hpp"
#include "qv/ptz/command.hpp"
#include "qv/records/ptz.hpp"

namespace qv::ptz {

using records::Preset;
using records::Protocol;
using records::PtzConfig;

// Sends one text of the NDI source's `ptz` grammar through the camera's input (made by the
// control layer from the engine and the input id). Runs on the camera's worker thread.
using NdiPtzHook = std::function<std::expected<void, std::string>(std::string_view text)>;

struct PtzStatus {
  std::optional<std::string> error;  // the last failure; none after a success
  std::uint64_t sent = 0;            // commands handed to the transport, failed or not
  bool connected = false;            // the last command succeeded
  friend bool operator==(const PtzStatus&, const PtzStatus&) = default;
};

class Ptz {
 public:
  // The process's controller, made on first use and kept until the process ends.
  static std::shared_ptr<Ptz> global();

  // A controller of its own (tests; the shell uses global()). Workers start through `starter`.
  explicit Ptz(platform::ThreadStarter starter = platform::start_thread);
  // Drops every camera and waits for their workers to finish what they have queued.
  ~Ptz();
  Ptz(const Ptz&) = delete;
  Ptz& operator=(const Ptz&) = delete;

  // Sets up, replaces or removes (no config) the input's camera. The same connection key
  // (protocol, host, effective port, address, user, password) keeps the worker and its
  // connection; another starts a new worker and lets the old one finish its queue. An NDI
  // camera needs the hook: "NDI PTZ is for NDI inputs".
  std::expected<void, std::string> configure(std::uint64_t input, std::optional<PtzConfig> config,
                                             std::optional<NdiPtzHook> hook = std::nullopt);
  // Adjusts the command to the camera (speed limit, inverted axes, preset naming) and queues
  // it. Success means queued; what the camera said shows in status().
  std::expected<void, std::string> execute(std::uint64_t input, const Command& command);
  // A joystick move: each given axis goes through the dead zone, a missing one keeps the
  // camera's last speed on it.
  std::expected<void, std::string> move_input(std::uint64_t input, std::optional<float> pan,
                                              std::optional<float> tilt);
  // Stop when the last move left the camera moving; nothing otherwise.
  void stop_if_moving(std::uint64_t input);
  // Names a slot's preset (the camera is not contacted); a blank name removes it.
  void set_preset_name(std::uint64_t input, std::uint32_t slot, std::string name);

  std::optional<PtzConfig> config(std::uint64_t input) const;
  std::vector<std::uint64_t> cameras() const;  // ascending
  std::optional<PtzStatus> status(std::uint64_t input) const;
  // Drops every camera; returns once their workers have sent what they had queued.
  void clear();

 private:
  struct Camera;
  struct Finishing;
  std::expected<void, std::string> configure_locked(std::uint64_t input,
                                                    std::optional<PtzConfig> config,
                                                    std::optional<NdiPtzHook> hook,
                                                    std::vector<std::thread>& ended);
  void retire(Camera camera, std::vector<std::thread>& ended);
  platform::ThreadStarter starter_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Camera> cameras_;  // guarded by mutex_
  // Workers of replaced and removed cameras, finishing their queues; joined by clear().
  std::vector<Finishing> finishing_;  // guarded by mutex_
};

// The first preset of that slot.
std::optional<Preset> find_preset(const PtzConfig& config, std::uint32_t slot);
// "visca", "visca-ip", "sony", "tcp", "visca-tcp", "udp", "visca-udp", "onvif", "ndi" in any
// ASCII case, untrimmed.
std::optional<Protocol> parse_protocol(std::string_view word);
// The port a camera is reached at: its own, else the protocol's usual one.
std::uint16_t effective_port(const PtzConfig& config);

}  // namespace qv::ptz
