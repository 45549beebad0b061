// Gamepads through SDL2's game controllers. SDL reports the analog triggers as axes from 0 to
// 32767 and the sticks with down positive; the hub wants triggers as changing buttons and up
// positive.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "qv/control/hub.hpp"

namespace qv::control {

namespace {

// Names face buttons by position, so A is "South" whatever is printed on the pad. Buttons outside
// the list give an empty name; wait() still passes on their SDL code.
std::string button_name(SDL_GameControllerButton b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A:
      return "South";
    case SDL_CONTROLLER_BUTTON_B:
      return "East";
    case SDL_CONTROLLER_BUTTON_X:
      return "West";
    case SDL_CONTROLLER_BUTTON_Y:
      return "North";
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      // The shoulder buttons take the plain trigger names; the analog triggers arrive as axes and
      // are called "LeftTrigger2" and "RightTrigger2" in wait().
      return "LeftTrigger";
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      return "RightTrigger";
    case SDL_CONTROLLER_BUTTON_BACK:
      return "Select";
    case SDL_CONTROLLER_BUTTON_START:
      return "Start";
    case SDL_CONTROLLER_BUTTON_GUIDE:
      return "Mode";
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
      return "LeftThumb";
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
      return "RightThumb";
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return "DPadUp";
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return "DPadDown";
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return "DPadLeft";
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return "DPadRight";
    default:
      return "";
  }
}

// Sint16 reaches one step further down than up: -32768 / 32767 is just below -1, so the result is
// clamped to keep the range -1 to 1.
float axis_value(Sint16 raw) { return std::max(-1.0f, static_cast<float>(raw) / 32767.0f); }

class SdlGamepads final : public GamepadFacility {
 public:
  // Needs the game controller subsystem running already, as open_sdl_gamepads() arranges. These
  // controllers are opened but not yet put in announced_.
  SdlGamepads() {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) open(i);
  }
  // Handles are closed while the subsystem still runs; the quit then balances the init in
  // open_sdl_gamepads().
  ~SdlGamepads() override {
    for (auto& [_, gc] : open_) SDL_GameControllerClose(gc);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  std::vector<std::string> names() override {
    std::vector<std::string> out;
    for (auto& [_, gc] : open_) out.push_back(name_of(gc));
    return out;
  }

  // nullopt means that the time ran out. An SDL event of no interest, or one from a controller
  // that is not open, ends the wait early with a default GamepadEvent.
  std::optional<GamepadEvent> wait(std::chrono::milliseconds timeout) override {
    SDL_Event e;
    if (!next_event(e, timeout)) return std::nullopt;
    GamepadEvent out;
    switch (e.type) {
      case SDL_CONTROLLERDEVICEADDED: {
        // A controller present when the facility opened is open already; its queued arrival
        // still announces it, once.
        const auto id = SDL_JoystickGetDeviceInstanceID(e.cdevice.which);
        // For an arrival `which` is a device index, while the other events carry the instance id
        // that keys open_.
        if (!open_.contains(id) && !open(e.cdevice.which)) return out;
        if (!announced_.insert(id).second) return out;
        out.kind = GamepadEvent::Kind::Connected;
        out.device = name_of(open_.at(id));
        return out;
      }
      case SDL_CONTROLLERDEVICEREMOVED: {
        auto it = open_.find(e.cdevice.which);
        if (it == open_.end()) return out;
        out.kind = GamepadEvent::Kind::Disconnected;
        // The name is read before the close, and the id is dropped from announced_ before the
        // erase, since both come through the iterator.
        out.device = name_of(it->second);
        SDL_GameControllerClose(it->second);
        announced_.erase(it->first);
        open_.erase(it);
        return out;
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: {
        auto it = open_.find(e.cbutton.which);
        if (it == open_.end()) return out;
        const auto b = static_cast<SDL_GameControllerButton>(e.cbutton.button);
        out.kind = e.type == SDL_CONTROLLERBUTTONDOWN ? GamepadEvent::Kind::ButtonPressed
                                                      : GamepadEvent::Kind::ButtonReleased;
        out.device = name_of(it->second);
        out.input = button_name(b);
        const char* code = SDL_GameControllerGetStringForButton(b);
        // A button SDL has no string for is reported by its number.
        out.code = code ? code : std::to_string(e.cbutton.button);
        return out;
      }
      case SDL_CONTROLLERAXISMOTION: {
        auto it = open_.find(e.caxis.which);
        if (it == open_.end()) return out;
        out.device = name_of(it->second);
        const float v = axis_value(e.caxis.value);
        // SDL's axes by the hub's names; the sticks' Y turned so that up is positive, the
        // triggers reported as changing buttons.
        struct Axis {
          const char* input;
          float sign;
          GamepadEvent::Kind kind;
        };
        using K = GamepadEvent::Kind;
        // The table below is indexed by SDL's axis number, so its rows must keep SDL's order; this
        // pins two of them at compile time.
        static_assert(SDL_CONTROLLER_AXIS_LEFTY == 1 && SDL_CONTROLLER_AXIS_TRIGGERRIGHT == 5);
        static constexpr Axis axes[SDL_CONTROLLER_AXIS_MAX] = {
            {"LeftStickX", 1, K::AxisChanged},     {"LeftStickY", -1, K::AxisChanged},
            {"RightStickX", 1, K::AxisChanged},    {"RightStickY", -1, K::AxisChanged},
            {"LeftTrigger2", 1, K::ButtonChanged}, {"RightTrigger2", 1, K::ButtonChanged},
        };
        out.kind = K::AxisChanged;
        out.value = v;
        // An axis number beyond the table keeps its unturned value and an empty input name, with
        // the number as its code.
        if (e.caxis.axis < SDL_CONTROLLER_AXIS_MAX) {
          const auto& axis = axes[e.caxis.axis];
          out.kind = axis.kind;
          out.input = axis.input;
          // A left stick pushed fully up reads -32768, which becomes -1 and then 1 here; a trigger
          // at 16384 stays about 0.5.
          out.value = axis.sign * v;
        } else {
          out.code = std::to_string(e.caxis.axis);
        }
        return out;
      }
      default:
        return out;
    }
  }

 private:
  static std::string name_of(SDL_GameController* gc) {
    const char* n = SDL_GameControllerName(gc);
    return n ? n : "";
  }
  // Takes a device index, which can change as controllers come and go, and files the handle under
  // its instance id, which stays the same while connected.
  bool open(int index) {
    if (!SDL_IsGameController(index)) return false;
    auto* gc = SDL_GameControllerOpen(index);
    if (!gc) return false;
    open_.emplace(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc)), gc);
    return true;
  }
  // Without a window SDL waits by looking every millisecond. With no controller open only an
  // arrival can come, and it may wait a twentieth of a second; an open one's events keep SDL's.
  bool next_event(SDL_Event& e, std::chrono::milliseconds timeout) {
    if (!open_.empty()) return SDL_WaitEventTimeout(&e, static_cast<int>(timeout.count())) != 0;
    constexpr auto kIdleLook = std::chrono::milliseconds(50);
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Looking before checking the clock means a zero timeout still polls once, and an event that
      // came during the last sleep is still found.
      if (SDL_PollEvent(&e)) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      // The last sleep is cut to the time left: a 120 ms timeout sleeps about 50, 50 and 20 ms.
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(kIdleLook, until - now));
    }
  }

  // Owns the handles: each is closed on removal or in the destructor.
  std::map<SDL_JoystickID, SDL_GameController*> open_;
  // Ids whose Connected event has gone out.
  std::set<SDL_JoystickID> announced_;
};

}  // namespace

std::expected<std::unique_ptr<GamepadFacility>, std::string> open_sdl_gamepads() {
  // The program handles its own signals; no window gives focus, so events come regardless.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Both hints are set before the subsystem starts, because SDL decides on its signal handlers
  // while initialising.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
    return std::unexpected(std::string(SDL_GetError()));
  return std::make_unique<SdlGamepads>();
}

}  // namespace qv::control
