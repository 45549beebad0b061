// The hub on stand-in MIDI ports and a stand-in gamepad facility: which ports open under which
// device names, hot-plug, messages to the sink, LEDs sent on change and replayed when an output
// opens, the device list, the gamepad rules, and the stop.
#include "qv/control/hub.hpp"

#include <gtest/gtest.h>

#include "qv/platform/log.hpp"
#include "qv/test_support/threads.hpp"
#include "support/fakes.hpp"

namespace qv::control {
namespace {

namespace c = records::control;
using test::MidiWorld;
using test::PadWorld;
using Bytes = std::vector<std::uint8_t>;
using Kind = GamepadEvent::Kind;

// Runs a real Hub against fake MIDI ports and gamepads whose state the test holds in two shared
// worlds. Rig's options give the hub factories for the fakes; a test then changes a world or posts
// an event, waits with settle or drained, and checks the sink, the bytes sent, the device list or
// the log. The wait matters because the hub works on threads of its own, and a check made too
// early could miss its work.
struct Rig {
  std::shared_ptr<MidiWorld> midi = std::make_shared<MidiWorld>();
  std::shared_ptr<PadWorld> pads = std::make_shared<PadWorld>();
  test::Sink sink;
  std::string pad_error;  // when set, the gamepad facility cannot open

  HubOptions options() {
    HubOptions o;
    // The factory holds its own shared_ptr, so the world lives as long as the hub can still use
    // it.
    o.midi = [w = midi]() -> std::unique_ptr<MidiPorts> {
      return std::make_unique<test::FakePorts>(w);
    };
    // pad_error is copied when options() runs, so a test must set it before that call.
    o.gamepads = [w = pads,
                  e = pad_error]() -> std::expected<std::unique_ptr<GamepadFacility>, std::string> {
      if (!e.empty()) return std::unexpected(e);
      return std::make_unique<test::FakePads>(w);
    };
    // Short, so that waiting for scans costs the tests little time.
    o.scan_interval = std::chrono::milliseconds(2);
    return o;
  }
  void plug_in(std::string port) {
    // Tests edit the port lists while the hub is running, hence the world's mutex here and in the
    // three methods below.
    std::lock_guard lock(midi->mutex);
    midi->ins.push_back(std::move(port));
  }
  void plug_out(std::string port) {
    std::lock_guard lock(midi->mutex);
    midi->outs.push_back(std::move(port));
  }
  void unplug_out(const std::string& port) {
    std::lock_guard lock(midi->mutex);
    std::erase(midi->outs, port);
  }
  void unplug_in(const std::string& port) {
    std::lock_guard lock(midi->mutex);
    std::erase(midi->ins, port);
  }
};

TEST(Hub, OpensOneInputPerDeviceNameAndPassesIgnoredPorts) {
  Rig rig;
  // A trailing number pair such as 20:0 is not part of the device name, but a lone 20 is: these
  // give Pads and Pads 20. Both Keys ports give the same name, so only the first is opened.
  for (const auto* p : {"Midi Through:Midi Through Port-0 14:0", "Varek Switcher:in 130:0",
                        "Pads 20:0", "Pads 20", "Keys 24:0", "Keys 28:0"})
    rig.plug_in(p);
  auto hub = Hub::start(rig.sink.sink(), rig.options());
  ASSERT_TRUE(rig.midi->settle());
  // Waiting once more lets the list below also show that a port already open is not opened again.
  ASSERT_TRUE(rig.midi->settle());
  {
    std::lock_guard lock(rig.midi->mutex);
    EXPECT_EQ(rig.midi->opened_ins,
              (std::vector<std::string>{"Pads 20:0", "Pads 20", "Keys 24:0"}));
  }
  // The list is in name order, not the order of opening: Keys was opened last and comes first.
  EXPECT_EQ(hub.devices(),
            (std::vector<SurfaceDevice>{
                {"Keys", "MIDI", false}, {"Pads", "MIDI", false}, {"Pads 20", "MIDI", false}}));
  // 0x9F is a Note On whose low four bits, 15, mean channel 16; 0x24 is note 36, and velocity 127
  // becomes 1.0.
  rig.midi->message("Pads 20:0", {0x9F, 0x24, 0x7F});
  // A MIDI timing clock, which makes no event; so three messages give a count of two.
  rig.midi->message("Pads 20:0", {0xF8});
  rig.midi->message("Pads 20", {0xB0, 7, 0});
  ASSERT_TRUE(rig.sink.wait_count(2));
  EXPECT_EQ(rig.sink.events(), (std::vector<ControlEvent>{{c::Note{"Pads", 16, 36}, 1.0f},
                                                          {c::Cc{"Pads 20", 1, 7}, 0.0f}}));
}

TEST(Hub, HotPlugOpensClosesAndRetriesAFailingInputEveryScan) {
  Rig rig;
  rig.plug_in("Pads 20:0");
  {
    std::lock_guard lock(rig.midi->mutex);
    rig.midi->refuse["Bad 21:0"] = "device busy";
  }
  rig.plug_in("Bad 21:0");
  qv::log::Capture logs;
  auto hub = Hub::start(rig.sink.sink(), rig.options());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.midi->settle());
  // A lower bound, as scans keep running at their own pace; a successful connection, by contrast,
  // is logged exactly once.
  EXPECT_GE(logs.count("MIDI: can't open: device busy device=Bad"), 3u) << "once a scan";
  EXPECT_EQ(logs.count("MIDI device connected device=Pads"), 1u);
  EXPECT_EQ(hub.devices(), (std::vector<SurfaceDevice>{{"Pads", "MIDI", false}}));

  {
    std::lock_guard lock(rig.midi->mutex);
    rig.midi->refuse.clear();
  }
  rig.unplug_in("Pads 20:0");
  ASSERT_TRUE(rig.midi->settle());
  EXPECT_EQ(logs.count("MIDI device gone device=Pads"), 1u);
  EXPECT_EQ(logs.count("MIDI device connected device=Bad"), 1u);
  EXPECT_EQ(hub.devices(), (std::vector<SurfaceDevice>{{"Bad", "MIDI", false}}));
  // Declared after hub, so it is released before the hub's destructor stops the threads that use
  // this mutex.
  std::lock_guard lock(rig.midi->mutex);
  EXPECT_FALSE(rig.midi->open_ins.contains("Pads 20:0")) << "the gone device's port is closed";
}

TEST(Hub, LedsAreSentOnChangeAndReplayedWhenAnOutputOpens) {
  Rig rig;
  rig.plug_in("Pads 20:0");
  rig.plug_in("Keys 24:0");
  // This port belongs to a device called Keys Out, not Keys, which is why Keys is listed without
  // an output further down.
  rig.plug_out("Keys Out 24:1");
  auto hub = Hub::start(rig.sink.sink(), rig.options());
  ASSERT_TRUE(rig.midi->settle());

  // The value is kept although nothing can be sent yet, and 200 goes out later as 127, the highest
  // value a MIDI data byte holds.
  hub.set_led(c::Note{"Pads", 16, 36}, 200);  // the device's output is not there yet
  hub.set_led(c::PitchBend{"Pads", 1}, 9);    // never sent
  EXPECT_TRUE(rig.midi->sent_copy().empty());
  rig.plug_out("Pads 20:1");
  ASSERT_TRUE(rig.midi->settle());
  using Sent = std::vector<std::pair<std::string, Bytes>>;
  EXPECT_EQ(rig.midi->sent_copy(), (Sent{{"Pads 20:1", {0x9F, 36, 127}}}));

  // The stored value is compared after limiting, so a second 200 equals the 127 already sent.
  hub.set_led(c::Note{"Pads", 16, 36}, 200);  // unchanged: nothing
  hub.set_led(c::Cc{"Pads", 16, 7}, 5);
  hub.set_led(c::Cc{"Pads", 16, 7}, 5);
  // There is no settle before this check: set_led must have sent the message by the time it
  // returns.
  EXPECT_EQ(rig.midi->sent_copy(),
            (Sent{{"Pads 20:1", {0x9F, 36, 127}}, {"Pads 20:1", {0xBF, 7, 5}}}));
  EXPECT_EQ(hub.devices(),
            (std::vector<SurfaceDevice>{{"Keys", "MIDI", false}, {"Pads", "MIDI", true}}));

  // Unplugged and plugged back: every stored value of the device goes out again.
  rig.unplug_out("Pads 20:1");
  ASSERT_TRUE(rig.midi->settle());
  EXPECT_EQ(hub.devices()[1], (SurfaceDevice{"Pads", "MIDI", false}));
  // Replaces the stored 127, so the replay must carry 0 for this note.
  hub.set_led(c::Note{"Pads", 16, 36}, 0);  // stored while away
  rig.plug_out("Pads 20:1");
  ASSERT_TRUE(rig.midi->settle());
  auto sent = rig.midi->sent_copy();
  ASSERT_EQ(sent.size(), 4u);
  // The first two messages are from before the unplugging. The replay has no promised order, so
  // its two messages are sorted; the note's 0x9F comes before the controller's 0xBF.
  std::sort(sent.begin() + 2, sent.end());
  EXPECT_EQ(sent[2].second, (Bytes{0x9F, 36, 0}));
  EXPECT_EQ(sent[3].second, (Bytes{0xBF, 7, 5}));
}

TEST(Hub, StopClosesEveryPort) {
  Rig rig;
  rig.plug_in("Pads 20:0");
  rig.plug_out("Pads 20:1");
  {
    // The inner block ends the hub's life, and its destructor is the stop under test. The lock
    // below is declared later and so is released first, leaving the mutex free for the hub's
    // threads.
    auto hub = Hub::start(rig.sink.sink(), rig.options());
    ASSERT_TRUE(rig.midi->settle());
    std::lock_guard lock(rig.midi->mutex);
    EXPECT_EQ(rig.midi->open_ins.size(), 1u);
    EXPECT_EQ(rig.midi->open_outs.size(), 1u);
  }
  std::lock_guard lock(rig.midi->mutex);
  EXPECT_TRUE(rig.midi->open_ins.empty());
  EXPECT_TRUE(rig.midi->open_outs.empty());
}

TEST(Hub, ThreadsAreNamedAndARefusedThreadIsLeftOut) {
  Rig rig;
  rig.plug_in("Pads 20:0");
  std::vector<std::string> names;
  auto o = rig.options();
  o.start_thread = [&names](std::string name, platform::ThreadBody body) {
    // Recorded before the refusal, so the list shows that the gamepad thread was asked for too;
    // copied, because name is moved from below.
    names.push_back(name);
    if (name == "qv-gamepad")
      return std::expected<std::thread, std::string>(std::unexpected(std::string("refused")));
    return platform::start_thread(std::move(name), std::move(body));
  };
  auto hub = Hub::start(rig.sink.sink(), std::move(o));
  ASSERT_TRUE(rig.midi->settle());
  EXPECT_EQ(names, (std::vector<std::string>{"qv-midi", "qv-gamepad"}));
  // The MIDI device is still listed: losing the gamepad thread does not stop the rest of the hub.
  EXPECT_EQ(hub.devices().size(), 1u);
}

// Takes value before code, the reverse of the order in GamepadEvent, because most cases need no
// code.
GamepadEvent pad(Kind kind, std::string input, float value = 0, std::string code = "") {
  return {kind, "Pad 1", std::move(input), std::move(code), value};
}

TEST(Hub, GamepadEventsBecomeControls) {
  struct Case {
    GamepadEvent event;
    std::optional<ControlEvent> sent;
  };
  const auto button = [](std::string input, float v) {
    return ControlEvent{c::Pad{"Pad 1", std::move(input), false}, v};
  };
  const auto axis = [](std::string input, float v) {
    return ControlEvent{c::Pad{"Pad 1", std::move(input), true}, v};
  };
  // Stick and unnamed axis values are mapped from -1 to 1 onto 0 to 1, so 0.2 becomes 0.6;
  // triggers keep their value, limited to 1. Triggers count only through ButtonChanged and other
  // buttons only through press and release, so one movement is not sent twice. No analog input is
  // sent in two rows, so thinning cannot hide a case.
  const std::vector<Case> cases = {
      {pad(Kind::ButtonPressed, "South"), button("South", 1)},
      {pad(Kind::ButtonRepeated, "South"), std::nullopt},
      {pad(Kind::ButtonReleased, "South"), button("South", 0)},
      {pad(Kind::ButtonPressed, "LeftTrigger2"), std::nullopt},
      {pad(Kind::ButtonChanged, "LeftTrigger2", 0.5f), axis("LeftTrigger2", 0.5f)},
      {pad(Kind::ButtonChanged, "RightTrigger2", 1.5f), axis("RightTrigger2", 1.0f)},
      {pad(Kind::ButtonReleased, "RightTrigger2"), std::nullopt},
      {pad(Kind::ButtonChanged, "South", 0.7f), std::nullopt},
      {pad(Kind::ButtonPressed, "", 0, "KEY(312)"), std::nullopt},
      {pad(Kind::ButtonPressed, "", 0, "KEY(313)"), std::nullopt},
      {pad(Kind::ButtonPressed, "", 0, "misc1"), button("button misc1", 1)},
      {pad(Kind::AxisChanged, "LeftStickX", -1), axis("LeftStickX", 0)},
      {pad(Kind::AxisChanged, "LeftStickY", 0), axis("LeftStickY", 0.5f)},
      {pad(Kind::AxisChanged, "RightStickY", 1), axis("RightStickY", 1)},
      {pad(Kind::AxisChanged, "", 0.2f, "7"), axis("axis 7", 0.6f)},
      {pad(Kind::Other, "South"), std::nullopt},
  };
  Rig rig;
  auto hub = Hub::start(rig.sink.sink(), rig.options());
  // One hub serves all the cases, so the sink's count grows from row to row.
  std::size_t expected = 0;
  for (const auto& k : cases) {
    rig.pads->post(k.event);
    // Waiting after each event is what lets an unchanged count prove that the event was dropped.
    ASSERT_TRUE(rig.pads->drained());
    if (k.sent) ++expected;
    const auto events = rig.sink.events();
    // Stops at the first mismatch, since the counts of all later rows would be off as well.
    ASSERT_EQ(events.size(), expected) << k.event.input << " " << k.event.code;
    if (k.sent) {
      EXPECT_EQ(events.back(), *k.sent) << k.event.input;
    }
  }
}

TEST(Hub, AnalogValuesAreThinnedFromTheLastValueSent) {
  Rig rig;
  auto hub = Hub::start(rig.sink.sink(), rig.options());
  // Stick values as reported (−1 to 1); the hub's are (v + 1) / 2, so 0.008 reported is 0.004.
  const std::vector<float> wavering = {0.0f, 0.007f, -0.007f, 0.005f, 0.0f};
  for (float v : wavering) rig.pads->post(pad(Kind::AxisChanged, "LeftStickX", v));
  ASSERT_TRUE(rig.pads->drained());
  EXPECT_EQ(rig.sink.events().size(), 1u) << "wavering below 0.004 gives nothing";

  // A slow drift by 0.001 a step gives one event each 0.004 moved (from the last one sent).
  for (int i = 1; i <= 40; ++i)
    rig.pads->post(pad(Kind::AxisChanged, "LeftStickX", static_cast<float>(i) * 0.002f));
  ASSERT_TRUE(rig.pads->drained());
  const auto events = rig.sink.events();
  // The drift covers 0.04 on the hub's scale, ten steps of 0.004; float rounding can push a step
  // to the next reading, so nine also pass.
  EXPECT_GE(events.size(), 1u + 9u);
  EXPECT_LE(events.size(), 1u + 10u);
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_GE(events[i].value - events[i - 1].value, 0.004f - 1e-6f);
  // Each input keeps its own last value; buttons are never thinned.
  rig.pads->post(pad(Kind::AxisChanged, "LeftStickY", 0.0f));
  rig.pads->post(pad(Kind::ButtonPressed, "South"));
  rig.pads->post(pad(Kind::ButtonPressed, "South"));
  ASSERT_TRUE(rig.pads->drained());
  // Three more: the first value of LeftStickY, sent although it is 0.5 like the first of
  // LeftStickX, and both presses.
  EXPECT_EQ(rig.sink.events().size(), events.size() + 3);
}

TEST(Hub, GamepadsJoinTheDeviceListAfterMidi) {
  Rig rig;
  rig.plug_in("Pads 20:0");
  {
    std::lock_guard lock(rig.pads->mutex);
    rig.pads->names = {"Pad 1"};
  }
  qv::log::Capture logs;
  auto hub = Hub::start(rig.sink.sink(), rig.options());
  ASSERT_TRUE(rig.midi->settle());
  ASSERT_TRUE(rig.pads->drained());
  EXPECT_EQ(hub.devices(),
            (std::vector<SurfaceDevice>{{"Pads", "MIDI", false}, {"Pad 1", "Gamepad", false}}));
  {
    std::lock_guard lock(rig.pads->mutex);
    // Changed before the event is posted, so that a hub asking for the names on hearing it finds
    // the new list.
    rig.pads->names = {"Pad 1", "Another"};
  }
  rig.pads->post({Kind::Connected, "Another", "", "", 0});
  ASSERT_TRUE(rig.pads->drained());
  EXPECT_EQ(logs.count("gamepad connected device=Another"), 1u);
  EXPECT_EQ(hub.devices().size(), 3u);
  {
    std::lock_guard lock(rig.pads->mutex);
    rig.pads->names = {"Another"};
  }
  rig.pads->post({Kind::Disconnected, "Pad 1", "", "", 0});
  ASSERT_TRUE(rig.pads->drained());
  EXPECT_EQ(logs.count("gamepad gone device=Pad 1"), 1u);
  // Gamepads follow the MIDI devices, so the one left is at the back.
  EXPECT_EQ(hub.devices().back(), (SurfaceDevice{"Another", "Gamepad", false}));
}

TEST(Hub, MidiWorksWhenGamepadsAreUnavailable) {
  Rig rig;
  rig.pad_error = "no joystick support";
  rig.plug_in("Pads 20:0");
  // Made before the hub and outside its block, so it still holds what the gamepad thread logs
  // until the hub is gone.
  qv::log::Capture logs;
  {
    auto hub = Hub::start(rig.sink.sink(), rig.options());
    ASSERT_TRUE(rig.midi->settle());
    EXPECT_EQ(hub.devices(), (std::vector<SurfaceDevice>{{"Pads", "MIDI", false}}));
    // A MIDI message still reaches the sink although the gamepad facility failed to open.
    rig.midi->message("Pads 20:0", {0x90, 1, 127});
    ASSERT_TRUE(rig.sink.wait_count(1));
  }
  // The gamepad thread logs on its own time; the hub has joined it here.
  EXPECT_EQ(logs.count("gamepads unavailable: no joystick support"), 1u);
}

}  // namespace
}  // namespace qv::control
