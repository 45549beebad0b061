// The hub on SDL's own game controllers, with a virtual controller the test attaches: names,
// values, analog triggers, sticks with up positive, and hot-plug.
#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>

#include "qv/control/hub.hpp"
#include "qv/platform/log.hpp"
#include "support/fakes.hpp"

namespace qv::control {
namespace {

namespace c = records::control;
using Clock = std::chrono::steady_clock;

// Waits (20 s at most, as a safety net) until the condition holds.
template <class F>
bool eventually(F f) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // The condition is tested before the clock, so it runs at least once and a condition that
  // already holds returns without sleeping.
  while (!f())
    if (Clock::now() > deadline)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return true;
}

class SdlGamepad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hint has to be in place before SDL initialises, otherwise SDL may install its own
    // handlers for interrupt and terminate signals.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER); }

  // A virtual game controller with every standard button and axis; its joystick handle.
  SDL_Joystick* attach(const char* name) {
    // Value-initialised so that the callbacks and masks not set below are null or zero.
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // The counts cover the whole controller enumerations, which lets the test pass
    // `SDL_CONTROLLER_*` values directly as raw button and axis indexes.
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = name;
    // Kept in the fixture because detaching takes this device index, not the joystick handle. A
    // negative index means failure, and the null result lets the caller report `SDL_GetError()`.
    index_ = SDL_JoystickAttachVirtualEx(&d);
    if (index_ < 0) return nullptr;
    return SDL_JoystickOpen(index_);
  }
  int index_ = -1;
};

TEST_F(SdlGamepad, VirtualControllerReachesTheSinkAsPadControls) {
  // The sink and the log capture are declared before the hub, so the hub is destroyed first and
  // its callback never outlives the sink it points into.
  test::Sink sink;
  qv::log::Capture logs;
  HubOptions o;
  o.midi = [] { return std::unique_ptr<MidiPorts>(); };  // no MIDI here
  auto hub = Hub::start(sink.sink(), std::move(o));

  // Attached only after the hub has started, so the controller must be found by hot-plug and not
  // by a first scan.
  SDL_Joystick* joystick = attach("Pad 1");
  ASSERT_NE(joystick, nullptr) << SDL_GetError();
  ASSERT_TRUE(eventually([&] { return logs.contains("gamepad connected device=Pad 1"); }));
  ASSERT_TRUE(eventually([&] { return !hub.devices().empty(); }));
  EXPECT_EQ(hub.devices(), (std::vector<SurfaceDevice>{{"Pad 1", "Gamepad", false}}));

  // Keeps arrival order. `std::get` throws if an event is not a pad control, so a stray MIDI event
  // would fail the test.
  auto events_of = [&](const std::string& input) {
    std::vector<ControlEvent> out;
    for (const auto& e : sink.events())
      if (std::get<c::Pad>(e.control).input == input) out.push_back(e);
    return out;
  };
  // `n` counts all events of that input since the start, not new ones; that is why the release
  // below waits for 2.
  auto settle_on = [&](const std::string& input, std::size_t n) {
    return eventually([&] { return events_of(input).size() >= n; });
  };

  // SDL picks up virtual states when it next updates. Waiting for the press before setting the
  // release keeps the two from collapsing into no change at all.
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  ASSERT_TRUE(settle_on("South", 1));
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
  ASSERT_TRUE(settle_on("South", 2));
  EXPECT_EQ(events_of("South"),
            (std::vector<ControlEvent>{{c::Pad{"Pad 1", "South", false}, 1.0f},
                                       {c::Pad{"Pad 1", "South", false}, 0.0f}}));

  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  ASSERT_TRUE(settle_on("LeftTrigger2", 1));
  EXPECT_EQ(events_of("LeftTrigger2").back(),
            (ControlEvent{c::Pad{"Pad 1", "LeftTrigger2", true}, 1.0f}));

  // Up is positive: SDL's −32768 (up) is 1, its 32767 (down) is 0.
  struct Case {
    Sint16 raw;
    float value;
  };
  // Zero must give 0.5 to within float rounding. One linear scale over all 65535 steps would give
  // 32767 / 65535, about 0.49999, and fail.
  const std::vector<Case> cases = {{-32768, 1.0f}, {0, 0.5f}, {32767, 0.0f}};
  // Starts from what has already arrived, so an earlier event is not counted for the first case;
  // `++n` then demands at least one more event per step.
  std::size_t n = events_of("LeftStickY").size();
  for (const auto& k : cases) {
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, k.raw);
    ASSERT_TRUE(settle_on("LeftStickY", ++n)) << k.raw;
    EXPECT_FLOAT_EQ(events_of("LeftStickY").back().value, k.value) << k.raw;
  }
  // The horizontal axis is not inverted: full left, -32768, is 0.
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  ASSERT_TRUE(settle_on("LeftStickX", 1));
  EXPECT_FLOAT_EQ(events_of("LeftStickX").back().value, 0.0f);
  for (const auto& e : sink.events())
    EXPECT_EQ(std::get<c::Pad>(e.control).axis, std::get<c::Pad>(e.control).input != "South");

  SDL_JoystickClose(joystick);
  ASSERT_EQ(SDL_JoystickDetachVirtual(index_), 0) << SDL_GetError();
  ASSERT_TRUE(eventually([&] { return logs.contains("gamepad gone device=Pad 1"); }));
  // Checked without waiting, so the hub must have emptied its device list by the time it logs the
  // departure.
  EXPECT_TRUE(hub.devices().empty());
}

}  // namespace
}  // namespace qv::control
