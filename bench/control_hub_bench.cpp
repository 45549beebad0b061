// The hub's hot paths: a MIDI message from the port's callback to the sink, and set_led with an
// unchanged value (called every tick for every binding with feedback).
#include <benchmark/benchmark.h>

#include <atomic>

#include "qv/control/hub.hpp"
#include "support/fakes.hpp"

namespace {

using namespace qv::control;

// The MIDI factory captures the shared pointer by value, so the fake world lives as long as any
// copy of these options. The gamepad factory returns an error, leaving MIDI as the only input.
HubOptions fake_options(std::shared_ptr<test::MidiWorld> world) {
  HubOptions o;
  o.midi = [world]() -> std::unique_ptr<MidiPorts> {
    return std::make_unique<test::FakePorts>(world);
  };
  o.gamepads = [] {
    return std::expected<std::unique_ptr<GamepadFacility>, std::string>(
        std::unexpected(std::string("none")));
  };
  o.scan_interval = std::chrono::milliseconds(1000);
  return o;
}

void BM_MidiMessageToSink(benchmark::State& state) {
  auto world = std::make_shared<test::MidiWorld>();
  world->ins = {"Pads 20:0"};
  // Declared before the hub, so it is destroyed after it: the sink holds a reference to this
  // counter.
  std::atomic<std::uint64_t> seen{0};
  auto hub = Hub::start([&seen](ControlEvent e) { seen.fetch_add(e.value > 0.5f ? 1 : 2); },
                        fake_options(world));
  world->settle();
  MidiCallback callback;
  {
    // The callback is copied out under the lock, which keeps the mutex out of the timed loop. The
    // lookup throws if the port is not open, hence the settle first.
    std::lock_guard lock(world->mutex);
    callback = world->open_ins.at("Pads 20:0");
  }
  // A note-on for channel 16, note 36, at the full velocity of 127.
  const std::uint8_t note[3] = {0x9F, 0x24, 0x7F};
  for (auto _ : state) callback(note);
  benchmark::DoNotOptimize(seen.load());
}
BENCHMARK(BM_MidiMessageToSink);

void BM_SetLedUnchanged(benchmark::State& state) {
  auto world = std::make_shared<test::MidiWorld>();
  world->ins = {"Pads 20:0"};
  world->outs = {"Pads 20:1"};
  auto hub = Hub::start([](ControlEvent) {}, fake_options(world));
  world->settle();
  // The argument sets how many notes have a value before timing starts: 128 covers notes 0 to 127,
  // the whole MIDI range.
  const auto bindings = static_cast<int>(state.range(0));
  for (int i = 0; i < bindings; ++i)
    hub.set_led(qv::records::control::Note{"Pads", 1, static_cast<std::uint8_t>(i % 128)}, 127);
  const Control control = qv::records::control::Note{"Pads", 1, 36};
  for (auto _ : state) hub.set_led(control, 127);
}
BENCHMARK(BM_SetLedUnchanged)->Arg(1)->Arg(128);

}  // namespace
