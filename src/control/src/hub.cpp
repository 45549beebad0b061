/*
 * Runs two threads that feed one sink and share one Shared block. The MIDI thread compares the
 * port lists with the open inputs and outputs at each scan, closes what has gone and opens what is
 * new; from then on messages reach the sink through the input's callback, not through the scan.
 * The gamepad thread waits for events and turns them into values from a button or an axis. set_led
 * remembers values under the same mutex as the scan, so an output that opens later still gets
 * them. State's destructor stops the threads first and closes the ports after.
 */
#include "qv/control/hub.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "qv/platform/log.hpp"

namespace qv::control {

namespace {

const qv::log::Logger& logger() {
  static const auto l = qv::log::target("qv_control");
  return l;
}

struct Shared {
  std::mutex mutex;  // the hub's state; taken before gamepads_mutex, never after
  std::map<std::string, std::unique_ptr<MidiInput>> inputs;     // guarded by mutex
  std::map<std::string, std::unique_ptr<MidiOutput>> outputs;   // guarded by mutex
  // The last value asked per control; entries stay when the device goes, so the lights come back
  // with it.
  std::unordered_map<Control, std::uint8_t, ControlHash> leds;  // guarded by mutex

  std::mutex gamepads_mutex;
  std::vector<std::string> gamepads;  // guarded by gamepads_mutex

  std::atomic<bool> running{true};
  std::mutex wake_mutex;
  std::condition_variable wake;  // ends the scan thread's sleep at the stop

  void set_gamepads(std::vector<std::string> names) {
    std::lock_guard lock(gamepads_mutex);
    gamepads = std::move(names);
  }
};

std::vector<std::string> kept(std::vector<std::string> ports) {
  std::erase_if(ports, [](const std::string& p) { return is_ignored_port(p); });
  return ports;
}

// Controls without an LED message, such as pitch bend and pads, send nothing; a send error is
// dropped.
void send_led(MidiOutput& out, const Control& control, std::uint8_t value) {
  if (auto bytes = led_message(control, value)) (void)out.send(*bytes);
}

// The reference points into the control passed in, so it must not outlive it.
const std::string& device_of(const Control& control) {
  return std::visit([](const auto& c) -> const std::string& { return c.device; }, control);
}

// The ports are listed before the lock is taken but opened and closed under it, so devices and
// set_led can wait on a slow open.
void midi_connect(Shared& shared, MidiPorts& ports, const ControlSink& sink) {
  const auto in_ports = kept(ports.input_ports());
  const auto out_ports = kept(ports.output_ports());
  std::lock_guard lock(shared.mutex);
  std::set<std::string> in_names, out_names;
  for (const auto& p : in_ports) in_names.insert(port_device_name(p));
  for (const auto& p : out_ports) out_names.insert(port_device_name(p));
  for (auto it = shared.inputs.begin(); it != shared.inputs.end();) {
    if (in_names.contains(it->first)) {
      ++it;
      continue;
    }
    // The name is logged before the erase, which destroys the key it is read from.
    logger()->info("MIDI device gone device={}", it->first);
    it = shared.inputs.erase(it);
  }
  std::erase_if(shared.outputs, [&](const auto& e) { return !out_names.contains(e.first); });
  for (const auto& port : in_ports) {
    auto device = port_device_name(port);
    // Ports that shorten to the same name count as one device: of "Pads 20:0" and "Pads 20:1" the
    // first that opens is kept.
    if (shared.inputs.contains(device)) continue;
    // The callback holds its own copies of the name and the sink, so moving device into the map
    // below does not touch them. It runs without the hub's mutex.
    auto opened = ports.open_input(port, "in", [device, sink](std::span<const std::uint8_t> m) {
      if (auto event = decode_midi(device, m)) sink(std::move(*event));
    });
    // A device that fails to open is not entered in the map, so the next scan tries it again.
    if (!opened) {
      logger()->warn("MIDI: can't open: {} device={}", opened.error(), device);
      continue;
    }
    logger()->info("MIDI device connected device={}", device);
    shared.inputs.emplace(std::move(device), std::move(*opened));
  }
  for (const auto& port : out_ports) {
    auto device = port_device_name(port);
    if (shared.outputs.contains(device)) continue;
    auto opened = ports.open_output(port, "out");
    if (!opened) {
      logger()->warn("MIDI: can't open the lights: {} device={}", opened.error(), device);
      continue;
    }
    // The mutex is held from here until the output is in the map, so a set_led meanwhile waits and
    // then finds the output; no value falls in between.
    for (const auto& [control, value] : shared.leds)
      if (device_of(control) == device) send_led(**opened, control, value);
    shared.outputs.emplace(std::move(device), std::move(*opened));
  }
}

void scan_midi(const std::shared_ptr<Shared>& shared, const HubOptions& options,
               const ControlSink& sink) {
  // Made and used on this thread only. The opened inputs and outputs live in Shared and outlive
  // this object, which goes when the loop ends.
  auto ports = options.midi ? options.midi() : rtmidi_ports();
  while (shared->running.load()) {
    if (ports) midi_connect(*shared, *ports, sink);
    std::unique_lock lock(shared->wake_mutex);
    // The predicate ends the wait as soon as the stop is signalled, and a spurious wake-up does
    // not start an early scan.
    shared->wake.wait_for(lock, options.scan_interval, [&] { return !shared->running.load(); });
  }
}

// Sends an analog event unless it is within 0.004 of the last one sent for that input.
void thinned(std::map<std::pair<std::string, std::string>, float>& last, ControlEvent event,
             const ControlSink& sink) {
  const auto& pad = std::get<records::control::Pad>(event.control);
  auto [it, fresh] = last.try_emplace({pad.device, pad.input}, event.value);
  // The comparison is with the last value sent, not the last seen, so slow movement adds up: after
  // 0.500, 0.503 is dropped but 0.505 is sent.
  if (!fresh && std::fabs(it->second - event.value) < 0.004f) return;
  it->second = event.value;
  sink(std::move(event));
}

void poll_gamepads(const std::shared_ptr<Shared>& shared, const GamepadOpener& opener,
                   const ControlSink& sink) {
  auto facility = opener ? opener() : open_sdl_gamepads();
  if (!facility) {
    logger()->warn("gamepads unavailable: {}", facility.error());
    return;
  }
  auto& pads = **facility;
  shared->set_gamepads(pads.names());
  std::map<std::pair<std::string, std::string>, float> last;
  using Kind = GamepadEvent::Kind;
  auto is_trigger2 = [](const std::string& n) {
    return n == "LeftTrigger2" || n == "RightTrigger2";
  };
  while (shared->running.load()) {
    // The timeout bounds how long a stop waits for this thread when no gamepad event comes.
    auto event = pads.wait(std::chrono::milliseconds(200));
    if (!event) continue;
    auto& e = *event;
    switch (e.kind) {
      case Kind::ButtonPressed:
      case Kind::ButtonReleased: {
        // The analog triggers report through ButtonChanged below; passing their press and release
        // as well would give two controls' worth of events for one pull.
        if (is_trigger2(e.input)) break;
        if (e.input.empty() && (e.code == "KEY(312)" || e.code == "KEY(313)")) break;
        // An input without a name is known by its raw code, with a prefix that keeps buttons and
        // axes apart.
        auto input = e.input.empty() ? "button " + e.code : e.input;
        sink({records::control::Pad{e.device, std::move(input), false},
              e.kind == Kind::ButtonPressed ? 1.0f : 0.0f});
        break;
      }
      case Kind::ButtonChanged:
        if (!is_trigger2(e.input)) break;
        thinned(last,
                {records::control::Pad{e.device, e.input, true}, std::clamp(e.value, 0.0f, 1.0f)},
                sink);
        break;
      case Kind::AxisChanged: {
        auto input = e.input.empty() ? "axis " + e.code : e.input;
        // Maps -1 to 1 onto 0 to 1, so a stick at rest (0) gives 0.5.
        thinned(last,
                {records::control::Pad{e.device, std::move(input), true}, (e.value + 1.0f) / 2.0f},
                sink);
        break;
      }
      case Kind::Connected:
      case Kind::Disconnected:
        // The whole list is read again instead of adding or removing one name, so it can't drift
        // from the facility's.
        shared->set_gamepads(pads.names());
        logger()->info("gamepad {} device={}", e.kind == Kind::Connected ? "connected" : "gone",
                       e.device);
        break;
      default:
        break;
    }
  }
}

}  // namespace

struct Hub::State {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::vector<std::thread> threads;

  ~State() {
    shared->running.store(false);
    {
      // Notifying under wake_mutex closes the gap between the scan thread's check of running and
      // its sleep; without it the signal could be missed and the stop take a whole scan interval.
      std::lock_guard lock(shared->wake_mutex);
      shared->wake.notify_all();
    }
    // The join comes before the ports are cleared, since a scan still under way could open new
    // ones.
    for (auto& t : threads)
      if (t.joinable()) t.join();
    std::lock_guard lock(shared->mutex);
    shared->inputs.clear();
    shared->outputs.clear();
  }
};

Hub::Hub(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving hands over the State, so a moved-from hub has none and devices or set_led must not be
// called on it. Assigning to a running hub destroys its old State and so stops it first.
Hub::Hub(Hub&&) noexcept = default;
Hub& Hub::operator=(Hub&&) noexcept = default;
Hub::~Hub() = default;

Hub Hub::start(ControlSink sink, HubOptions options) {
  auto state = std::make_unique<State>();
  auto start = options.start_thread ? options.start_thread : platform::start_thread;
  const auto& shared = state->shared;
  // Each thread captures its own shared_ptr to Shared, not the State, so the State can move into
  // the Hub while they run.
  if (auto t = start("qv-midi", [shared, options, sink] { scan_midi(shared, options, sink); }))
    state->threads.push_back(std::move(*t));
  if (auto t = start("qv-gamepad", [shared, opener = options.gamepads, sink] {
        poll_gamepads(shared, opener, sink);
      }))
    state->threads.push_back(std::move(*t));
  return Hub(std::move(state));
}

std::vector<SurfaceDevice> Hub::devices() const {
  std::vector<SurfaceDevice> rows;
  auto& shared = *state_->shared;
  std::lock_guard lock(shared.mutex);
  for (const auto& [name, _] : shared.inputs)
    rows.push_back({name, "MIDI", shared.outputs.contains(name)});
  std::ranges::stable_sort(rows, {}, &SurfaceDevice::name);
  std::lock_guard pads(shared.gamepads_mutex);
  // Added after the sort, so gamepads keep the facility's order behind the MIDI devices.
  for (const auto& name : shared.gamepads) rows.push_back({name, "Gamepad", false});
  return rows;
}

void Hub::set_led(const Control& control, std::uint8_t value) const {
  auto& shared = *state_->shared;
  std::lock_guard lock(shared.mutex);
  // The first request for a control is sent even when it is 0. Asking 127, 127, 0 sends 127 and 0;
  // the repeat returns early.
  auto [it, fresh] = shared.leds.try_emplace(control, value);
  if (!fresh) {
    if (it->second == value) return;
    it->second = value;
  }
  if (auto out = shared.outputs.find(device_of(control)); out != shared.outputs.end())
    send_led(*out->second, control, value);
}

}  // namespace qv::control
