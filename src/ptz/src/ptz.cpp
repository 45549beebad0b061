/*
 * Keeps one worker thread per configured camera input, so that a control call only queues a
 * command and never waits for the network. `configure` builds the transport and starts the worker,
 * and `execute` checks and scales a command under the controller's mutex before pushing it. The
 * worker drains its queue, thins out what has piled up, sends the rest and records each outcome in
 * a status box that `status` reads. Replacing or removing a camera retires its worker, which first
 * sends what is still queued. Retired threads are joined by `configure` or `clear`, outside the
 * mutex.
 */
#include "qv/ptz/ptz.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <thread>
#include <utility>
#include <variant>

#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"
#include "qv/ptz/onvif.hpp"
#include "qv/ptz/visca.hpp"

namespace qv::ptz {
namespace {

constexpr std::string_view no_camera = "that input has no PTZ camera set up";
constexpr std::string_view onvif_focus =
    "focus isn't available over ONVIF: use the camera's own control";

log::Logger logger() {
  static const auto l = log::target("qv_ptz");
  return l;
}

// An unbounded queue with many senders and one receiver. The receiver ends when every sender
// is gone and nothing is left.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Command> items;   // guarded by mutex
  bool senders_gone = false;   // guarded by mutex
  // Set in the same locked section that finds the queue empty, so no command can slip in after the
  // worker has decided to end.
  bool receiver_gone = false;  // guarded by mutex
};

// The sending end; dropping it tells the worker to finish.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Queue> q) : q_(std::move(q)) {}
  // A copy's destructor would set senders_gone while the other Sender was still in use.
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    {
      // The worker tests its wait condition under this mutex; setting the flag under it too means
      // the wake-up can't fall between that test and the sleep.
      std::lock_guard l(q_->mutex);
      q_->senders_gone = true;
    }
    q_->ready.notify_all();
  }
  bool push(Command c) {
    {
      std::lock_guard l(q_->mutex);
      // False means the worker has ended and the command was dropped.
      if (q_->receiver_gone) return false;
      q_->items.push_back(std::move(c));
    }
    q_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<Queue> q_;
};

// Shared by a worker and the controller. It has its own mutex, which the worker doesn't hold while
// sending, so reading the status never waits for a slow camera.
struct StatusBox {
  mutable std::mutex mutex;
  PtzStatus status;  // guarded by mutex
};

using Transport = std::variant<ViscaTransport, OnvifSession, NdiPtzHook>;

std::expected<void, std::string> send_over(Transport& transport, const Command& command) {
  return std::visit(common::Overloaded{
                        [&](ViscaTransport& t) { return visca_send(t, command); },
                        [&](OnvifSession& s) { return s.execute(command); },
                        [&](NdiPtzHook& hook) -> std::expected<void, std::string> {
                          // Stop's "zoom 0" goes only after its pan-tilt stop went.
                          for (const auto& text : ndi_texts(command))
                            if (auto r = hook(text); !r) return r;
                          return {};
                        },
                    },
                    transport);
}

// Relies on Move, Zoom and Focus being the first three alternatives of Command; reordering that
// variant would change what merge drops.
bool continuous(const Command& c) { return c.index() <= 2; }

// Only the newest Move, Zoom and Focus of a pile-up go out; the rest keep their order.
std::vector<Command> merge(std::vector<Command> batch) {
  // Move A, Zoom, Store, Move B becomes Zoom, Store, Move B: the survivor keeps its own place.
  // Move then Stop keeps both, since only a later command of the same kind supersedes. The inner
  // scan looks forward only, so entries already moved out aren't read again.
  std::vector<Command> kept;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    bool superseded = false;
    if (continuous(batch[i]))
      for (std::size_t j = i + 1; j < batch.size() && !superseded; ++j)
        superseded = batch[j].index() == batch[i].index();
    if (!superseded) kept.push_back(std::move(batch[i]));
  }
  return kept;
}

// The camera's worker: owns the transport, so a slow camera holds nobody else up.
void run_worker(std::uint64_t input, Transport transport, std::shared_ptr<Queue> q,
                std::shared_ptr<StatusBox> box) {
  for (;;) {
    std::vector<Command> batch;
    {
      std::unique_lock l(q->mutex);
      // senders_gone also wakes the worker, but it ends only once the queue is empty, so commands
      // queued before the Sender went are still sent.
      q->ready.wait(l, [&] { return !q->items.empty() || q->senders_gone; });
      if (q->items.empty()) {
        q->receiver_gone = true;
        break;
      }
      // The whole queue is taken at once and the lock released before sending. Commands pushed
      // during a slow send form the next batch, where merge can thin them.
      batch.assign(std::make_move_iterator(q->items.begin()),
                   std::make_move_iterator(q->items.end()));
      q->items.clear();
    }
    for (const auto& command : merge(std::move(batch))) {
      const auto start = std::chrono::steady_clock::now();
      const auto result = send_over(transport, command);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      {
        std::lock_guard l(box->mutex);
        auto& s = box->status;
        // Counts attempts, failed ones included. A failed command isn't retried; the loop goes on
        // to the next one.
        ++s.sent;
        if (!result) {
          // Only the first failure of a run is logged as a warning; the error stays set until a
          // send succeeds, while later failures just update its text.
          if (!s.error)
            logger()->warn("PTZ: {} input={} cmd={}", result.error(), input, text_form(command));
          s.connected = false;
          s.error = result.error();
        } else {
          s.connected = true;
          s.error.reset();
        }
      }
      logger()->trace("PTZ sent input={} cmd={} ms={}", input, text_form(command), ms);
    }
  }
  // The transport (and its connection) goes with this scope.
}

float clamp_unit(float v) { return std::clamp(v, -1.0f, 1.0f); }

// Values within 0.1 of centre become 0 and the rest is stretched to start from 0, so there is no
// jump at the edge: 0.55 gives (0.55 - 0.1) / 0.9 = 0.5, and -1 stays -1. Nothing is clamped here;
// execute does that.
float dead_zone(float v) {
  if (std::isnan(v)) return v;
  if (std::fabs(v) < 0.1f) return 0.0f;
  const float sign = std::signbit(v) ? -1.0f : 1.0f;
  return (v - 0.1f * sign) / 0.9f;
}

void sort_presets(std::vector<Preset>& presets) {
  std::stable_sort(presets.begin(), presets.end(),
                   [](const Preset& a, const Preset& b) { return a.slot < b.slot; });
}

// Compares the settings a transport is built from. Presets, speed limit and inversion are left out
// because they can change without a new connection. A port of 0 equals the protocol's usual port
// written out.
bool same_key(const PtzConfig& a, const PtzConfig& b) {
  return a.protocol == b.protocol && a.host == b.host && effective_port(a) == effective_port(b) &&
         a.address == b.address && a.user == b.user && a.password == b.password;
}

}  // namespace

struct Ptz::Camera {
  PtzConfig config;
  std::unique_ptr<Sender> sender;
  std::shared_ptr<StatusBox> status;
  // Pan and tilt as last requested, before clamping, scaling and inversion. move_input feeds them
  // back through execute, so storing adjusted values would apply the speed factor and inversion
  // twice.
  float last_pan = 0.0f;
  float last_tilt = 0.0f;
  std::thread worker;
  std::shared_ptr<std::atomic<bool>> worker_done;
};

struct Ptz::Finishing {
  std::thread worker;
  std::shared_ptr<std::atomic<bool>> done;
};

// The camera's sender goes, so its worker ends once its queue is sent; the worker joins the
// controller's finishing ones. Those that have ended are taken out to be joined.
void Ptz::retire(Camera camera, std::vector<std::thread>& ended) {
  camera.sender.reset();
  finishing_.push_back({std::move(camera.worker), std::move(camera.worker_done)});
  std::erase_if(finishing_, [&](Finishing& f) {
    // The flag is set after run_worker has returned, so joining such a thread takes hardly any
    // time. Workers still sending stay listed for a later retire or clear.
    if (!f.done->load()) return false;
    ended.push_back(std::move(f.worker));
    return true;
  });
}

std::shared_ptr<Ptz> Ptz::global() {
  // Never destroyed: workers may still finish their queues while the process ends.
  static const auto* controller = new std::shared_ptr<Ptz>(std::make_shared<Ptz>());
  return *controller;
}

Ptz::Ptz(platform::ThreadStarter starter) : starter_(std::move(starter)) {}

// Every worker must be joined before the members go, because destroying a std::thread that is
// still joinable terminates the process.
Ptz::~Ptz() { clear(); }

std::expected<void, std::string> Ptz::configure(std::uint64_t input,
                                                std::optional<PtzConfig> config,
                                                std::optional<NdiPtzHook> hook) {
  std::vector<std::thread> ended;
  auto r = configure_locked(input, std::move(config), std::move(hook), ended);
  for (auto& t : ended) t.join();
  return r;
}

std::expected<void, std::string> Ptz::configure_locked(std::uint64_t input,
                                                       std::optional<PtzConfig> config,
                                                       std::optional<NdiPtzHook> hook,
                                                       std::vector<std::thread>& ended) {
  std::lock_guard l(mutex_);
  auto it = cameras_.find(input);
  // No config means remove the camera; an input that has none is not an error.
  if (!config) {
    if (it != cameras_.end()) {
      retire(std::move(it->second), ended);
      cameras_.erase(it);
    }
    return {};
  }
  // The worker, its connection and the remembered pan and tilt carry on; only the stored settings
  // are replaced.
  if (it != cameras_.end() && same_key(it->second.config, *config)) {
    it->second.config = std::move(*config);
    return {};
  }
  const auto port = effective_port(*config);
  auto transport = [&]() -> std::expected<Transport, std::string> {
    switch (config->protocol) {
      case Protocol::Onvif:
        return Transport(std::in_place_type<OnvifSession>, config->host, port, config->user,
                         config->password);
      case Protocol::Ndi:
        if (!hook || !*hook) return std::unexpected(std::string("NDI PTZ is for NDI inputs"));
        return Transport(std::in_place_type<NdiPtzHook>, std::move(*hook));
      case Protocol::ViscaUdp:
      case Protocol::ViscaTcp:
      case Protocol::ViscaRawUdp:
        break;
    }
    return Transport(std::in_place_type<ViscaTransport>, config->protocol,
                     fmt::format("{}:{}", config->host, port), config->address);
  }();
  // Nothing has changed yet, here or when the thread fails to start below, so an existing camera
  // keeps working with its old settings.
  if (!transport) return std::unexpected(transport.error());

  auto queue = std::make_shared<Queue>();
  auto box = std::make_shared<StatusBox>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The lambda is mutable so that the transport can be moved into run_worker. `done` is shared
  // with the Camera, as either may outlive the other.
  auto thread = starter_(fmt::format("ptz-{}", input),
                         [input, t = std::move(*transport), queue, box, done]() mutable {
                           run_worker(input, std::move(t), std::move(queue), std::move(box));
                           done->store(true);
                         });
  if (!thread) return std::unexpected(thread.error());

  Camera camera{std::move(*config),
                std::make_unique<Sender>(queue),
                std::move(box),
                0.0f,
                0.0f,
                std::move(*thread),
                std::move(done)};
  if (it != cameras_.end()) {
    // The old worker finishes its queue and ends.
    retire(std::exchange(it->second, std::move(camera)), ended);
  } else {
    cameras_.emplace(input, std::move(camera));
  }
  return {};
}

std::expected<void, std::string> Ptz::execute(std::uint64_t input, const Command& command) {
  std::lock_guard l(mutex_);
  auto it = cameras_.find(input);
  if (it == cameras_.end()) return std::unexpected(std::string(no_camera));
  auto& cam = it->second;
  if (cam.config.protocol == Protocol::Onvif) {
    if (const auto* f = std::get_if<Focus>(&command)) {
      // Stopping focus succeeds without queueing anything, so only a request to actually drive the
      // focus reports the error.
      if (f->speed == 0.0f) return {};
      return std::unexpected(std::string(onvif_focus));
    }
    if (std::holds_alternative<AutoFocus>(command))
      return std::unexpected(std::string(onvif_focus));
  }
  Command adjusted = command;
  std::visit(common::Overloaded{
                 [&](Move& m) {
                   cam.last_pan = m.pan;
                   cam.last_tilt = m.tilt;
                   // The limit is held to 0.05 to 1, so a setting of 0 still leaves some movement.
                   // With max_speed 0.5, a pan of 2.0 is clamped to 1.0 and sent as 0.5, or as
                   // -0.5 when pan is inverted.
                   const float factor = std::min(std::max(cam.config.max_speed, 0.05f), 1.0f);
                   m.pan = factor * clamp_unit(m.pan);
                   m.tilt = factor * clamp_unit(m.tilt);
                   if (cam.config.invert_pan) m.pan = -m.pan;
                   if (cam.config.invert_tilt) m.tilt = -m.tilt;
                 },
                 [&](Zoom& z) { z.speed = clamp_unit(z.speed); },
                 [&](Focus& f) { f.speed = clamp_unit(f.speed); },
                 [&](Stop&) { cam.last_pan = cam.last_tilt = 0.0f; },
                 [&](Home&) { cam.last_pan = cam.last_tilt = 0.0f; },
                 [&](Recall&) { cam.last_pan = cam.last_tilt = 0.0f; },
                 [&](Store& s) {
                   // A slot stored for the first time gets a default name such as "Preset 3"; a
                   // name already given is kept.
                   if (!find_preset(cam.config, s.slot)) {
                     cam.config.presets.push_back({s.slot, fmt::format("Preset {}", s.slot)});
                     sort_presets(cam.config.presets);
                   }
                 },
                 [](AutoFocus&) {},
             },
             adjusted);
  if (!cam.sender->push(std::move(adjusted)))
    return std::unexpected(std::string("the camera's connection has stopped"));
  return {};
}

std::expected<void, std::string> Ptz::move_input(std::uint64_t input, std::optional<float> pan,
                                                 std::optional<float> tilt) {
  Move move;
  {
    std::lock_guard l(mutex_);
    auto it = cameras_.find(input);
    if (it == cameras_.end()) return std::unexpected(std::string(no_camera));
    // An axis that isn't given keeps its last requested value, without a second dead zone. After
    // pan 0.5, a call with only tilt 0.55 moves at pan 0.5 and tilt 0.5.
    move.pan = pan ? dead_zone(*pan) : it->second.last_pan;
    move.tilt = tilt ? dead_zone(*tilt) : it->second.last_tilt;
  }
  // Called after the block above has released mutex_, because execute locks it itself.
  return execute(input, move);
}

void Ptz::stop_if_moving(std::uint64_t input) {
  {
    std::lock_guard l(mutex_);
    auto it = cameras_.find(input);
    if (it == cameras_.end()) return;
    // Judged by requested pan and tilt alone; a running zoom or focus isn't remembered, so it
    // doesn't cause a Stop by itself.
    if (it->second.last_pan == 0.0f && it->second.last_tilt == 0.0f) return;
  }
  (void)execute(input, Stop{});
}

void Ptz::set_preset_name(std::uint64_t input, std::uint32_t slot, std::string name) {
  std::lock_guard l(mutex_);
  auto it = cameras_.find(input);
  if (it == cameras_.end()) return;
  auto& presets = it->second.config.presets;
  // Removes every entry for the slot first, so the new name replaces the old one; a blank name
  // therefore just deletes the preset.
  std::erase_if(presets, [&](const Preset& p) { return p.slot == slot; });
  if (common::trim(name).empty()) return;
  presets.push_back({slot, std::move(name)});
  sort_presets(presets);
}

// Returns a copy, so the caller can read it without the lock. It includes presets added by Store
// and set_preset_name.
std::optional<PtzConfig> Ptz::config(std::uint64_t input) const {
  std::lock_guard l(mutex_);
  auto it = cameras_.find(input);
  if (it == cameras_.end()) return std::nullopt;
  return it->second.config;
}

std::vector<std::uint64_t> Ptz::cameras() const {
  std::lock_guard l(mutex_);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, cam] : cameras_) ids.push_back(id);
  return ids;
}

std::optional<PtzStatus> Ptz::status(std::uint64_t input) const {
  std::lock_guard l(mutex_);
  auto it = cameras_.find(input);
  if (it == cameras_.end()) return std::nullopt;
  // Taken while mutex_ is held. The worker takes only the box's mutex and never mutex_, so the two
  // locks can't deadlock.
  std::lock_guard s(it->second.status->mutex);
  return it->second.status->status;
}

void Ptz::clear() {
  std::vector<Finishing> gone;
  {
    std::lock_guard l(mutex_);
    std::vector<std::thread> ended;
    // retire moves each Camera out but leaves the map's entries in place, so the loop stays valid;
    // the entries go afterwards.
    for (auto& [input, camera] : cameras_) retire(std::move(camera), ended);
    cameras_.clear();
    // The done flag isn't needed any more: all of these threads are joined below, whether they
    // have ended or not.
    for (auto& t : ended) gone.push_back({std::move(t), nullptr});
    std::move(finishing_.begin(), finishing_.end(), std::back_inserter(gone));
    finishing_.clear();
  }
  // Outside the lock: a worker may still be sending its last commands.
  for (auto& f : gone) f.worker.join();
}

std::optional<Preset> find_preset(const PtzConfig& config, std::uint32_t slot) {
  for (const auto& p : config.presets)
    if (p.slot == slot) return p;
  return std::nullopt;
}

// Letter case doesn't matter. "visca-udp" selects the bare-packet form, while "visca", "visca-ip"
// and "sony" select UDP with a header and sequence number.
std::optional<Protocol> parse_protocol(std::string_view word) {
  const std::string w = common::ascii_lower(word);
  if (w == "visca" || w == "visca-ip" || w == "sony") return Protocol::ViscaUdp;
  if (w == "tcp" || w == "visca-tcp") return Protocol::ViscaTcp;
  if (w == "udp" || w == "visca-udp") return Protocol::ViscaRawUdp;
  if (w == "onvif") return Protocol::Onvif;
  if (w == "ndi") return Protocol::Ndi;
  return std::nullopt;
}

// A port of 0 means not set, and the protocol's usual port is used.
std::uint16_t effective_port(const PtzConfig& config) {
  return config.port ? config.port : records::usual_port(config.protocol);
}

}  // namespace qv::ptz
