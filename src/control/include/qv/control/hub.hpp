#pragma once
// The control-surface hub: follows MIDI surfaces (a scan a second on "qv-midi", one input and
// one output per device name) and gamepads ("qv-gamepad"), hands every movement of a control to
// the sink as a ControlEvent, lists the connected devices and lights the surfaces' LEDs.
//
// The owner (the GUI thread) calls devices and set_led; the sink is called from the MIDI
// service's threads and qv-gamepad, must be thread-safe, return quickly and never call back
// into the hub. Destroying the hub stops it; no event reaches the sink afterwards.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/control/bindings.hpp"
#include "qv/control/midi.hpp"
#include "qv/platform/thread.hpp"

namespace qv::control {

struct SurfaceDevice {
  std::string name;
  std::string kind;  // "MIDI" or "Gamepad"
  bool leds = false;
  friend bool operator==(const SurfaceDevice&, const SurfaceDevice&) = default;
};

// One event of the gamepad facility.
struct GamepadEvent {
  enum class Kind {
    ButtonPressed,
    ButtonRepeated,
    ButtonReleased,
    ButtonChanged,
    AxisChanged,
    Connected,
    Disconnected,
    Other
  };
  Kind kind = Kind::Other;
  std::string device;  // the gamepad's name
  std::string input;   // the button or axis name; "" when the facility has no name for it
  std::string code;    // the facility's text for the raw code
  float value = 0;
};

// Gamepads as the hub reads them; used on qv-gamepad only.
class GamepadFacility {
 public:
  virtual ~GamepadFacility() = default;
  virtual std::vector<std::string> names() = 0;
  virtual std::optional<GamepadEvent> wait(std::chrono::milliseconds timeout) = 0;
};

using GamepadOpener = std::function<std::expected<std::unique_ptr<GamepadFacility>, std::string>()>;
// SDL2's game controllers, the names mapped onto the hub's ("South", "LeftStickY" with up
// positive, the analog triggers as LeftTrigger2/RightTrigger2 from 0 to 1).
std::expected<std::unique_ptr<GamepadFacility>, std::string> open_sdl_gamepads();

using ControlSink = std::function<void(ControlEvent)>;

struct HubOptions {
  std::function<std::unique_ptr<MidiPorts>()> midi;  // none: rtmidi_ports, made on qv-midi
  GamepadOpener gamepads;                            // none: open_sdl_gamepads, on qv-gamepad
  std::chrono::milliseconds scan_interval{1000};
  platform::ThreadStarter start_thread;  // none: platform::start_thread
};

class Hub {
 public:
  // Starts qv-midi and qv-gamepad; a thread that cannot start is left out. Never fails.
  static Hub start(ControlSink sink, HubOptions options = {});
  Hub(Hub&&) noexcept;
  Hub& operator=(Hub&&) noexcept;
  ~Hub();

  // MIDI devices with an open input, by name, then the gamepads.
  std::vector<SurfaceDevice> devices() const;
  // Sends the LED value when it differs from the last asked for this control (kept for a
  // device that is not there yet, and sent when its output opens).
  void set_led(const Control& control, std::uint8_t value) const;

  struct State;

 private:
  explicit Hub(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::control
