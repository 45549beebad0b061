// A real MIDI round trip through RtMidi: the test opens ports of its own (on the ALSA sequencer
// where the kernel offers one, else on a JACK server it starts with the dummy driver), the hub
// finds them, a Note On reaches the sink and an LED value reaches the test's port, also while a
// JACK client overruns its cycles.
#include <RtMidi.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "qv/control/hub.hpp"
#include "qv/platform/process.hpp"
#include "support/fakes.hpp"

namespace qv::control {
namespace {

namespace c = records::control;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool alsa_sequencer() {
  try {
    RtMidiIn probe(RtMidi::LINUX_ALSA, "probe");
    return true;
  } catch (const RtMidiError&) {
    return false;
  }
}

// The test's JACK server, ended with SIGTERM so that it removes its shared memory.
struct JackServer {
  explicit JackServer(platform::Child c) : child(std::move(c)) {}
  platform::Child child;
  ~JackServer() {
    child.kill(SIGTERM);
    child.wait();
  }
};

bool ci() {
  const char* v = std::getenv("CI");
  return v && std::string_view(v) == "true";
}

// The LED messages the test's port receives.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<unsigned char>> messages;
  static void callback(double, std::vector<unsigned char>* m, void* self) {
    auto* r = static_cast<Received*>(self);
    std::lock_guard lock(r->mutex);
    r->messages.push_back(*m);
    r->cv.notify_all();
  }
  bool wait_for(const std::vector<unsigned char>& m) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return std::ranges::find(messages, m) != messages.end(); });
  }
};

// A client that overruns its cycles, as on a loaded machine, until the lights' port is connected:
// meanwhile the server goes on running cycles on the graph it had, without a new connection.
struct Laggard {
  jack_client_t* client = nullptr;
  std::atomic<bool> lagging{true};
  std::atomic<int> xruns{0};  // cycles the server reported as overrun, named when the test fails
  ~Laggard() {
    if (client) jack_client_close(client);
  }
  bool start() {
    jack_set_process_callback(
        client,
        [](jack_nframes_t, void* self) {
          // Two periods of 256 frames at 48 kHz.
          if (static_cast<Laggard*>(self)->lagging.load()) std::this_thread::sleep_for(12ms);
          return 0;
        },
        this);
    jack_set_port_connect_callback(
        client,
        [](jack_port_id_t, jack_port_id_t to, int connected, void* self) {
          auto& l = *static_cast<Laggard*>(self);
          const jack_port_t* port = jack_port_by_id(l.client, to);
          if (connected && port && std::string_view(jack_port_name(port)) == "Lamps:leds")
            l.lagging = false;
        },
        this);
    jack_set_xrun_callback(
        client,
        [](void* self) {
          static_cast<Laggard*>(self)->xruns.fetch_add(1);
          return 0;
        },
        this);
    return jack_activate(client) == 0;
  }
};

TEST(MidiRoundTrip, NoteOnReachesTheSinkAndAnLedReachesTheSurface) {
  std::optional<JackServer> jackd;
  RtMidi::Api api = RtMidi::LINUX_ALSA;
  if (!alsa_sequencer()) {
    api = RtMidi::UNIX_JACK;
    const std::string server = "qvtest" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    // Real-time scheduling, as JACK is meant to run: a cycle whose clients have not all finished
    // is cut short after the client timeout, and the MIDI events still in it are lost, so
    // clients starved by other work would lose what the test checks. Where the system refuses
    // real-time priority the server runs without it.
    platform::Command cmd{"jackd",
                          {"--realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"}};
    cmd.in = cmd.out = cmd.err = platform::Command::Stdio::Null;
    auto started = platform::start_child(cmd, true);
    if (!started) {
      if (ci()) FAIL() << "no ALSA sequencer and no jackd: " << started.error();
      GTEST_SKIP() << "no ALSA sequencer here and jackd cannot start (" << started.error()
                   << "); the stand-in port tables still run";
    }
    jackd.emplace(std::move(*started));
  }

  const auto deadline = Clock::now() + 20s;
  Laggard laggard;
  if (jackd) {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    for (;;) {  // until the server answers
      jack_status_t status;
      if ((laggard.client = jack_client_open("Laggard", JackNoStartServer, &status))) break;
      ASSERT_LT(Clock::now(), deadline) << "the JACK server did not come up";
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(laggard.start());
  }

  // The surface: a source port the hub reads and a destination port it lights.
  // A loaded JACK server can refuse a new client for a moment: asked again until the deadline.
  Received received;
  std::unique_ptr<RtMidiOut> keys;
  std::unique_ptr<RtMidiIn> lamps;
  for (;;) {
    try {
      keys = std::make_unique<RtMidiOut>(api, "Pads");
      keys->openVirtualPort("keys");
      lamps = std::make_unique<RtMidiIn>(api, "Lamps");
      lamps->setCallback(&Received::callback, &received);
      lamps->openVirtualPort("leds");
      break;
    } catch (const RtMidiError& e) {
      lamps.reset();
      keys.reset();
      ASSERT_LT(Clock::now(), deadline) << "the test's ports never opened: " << e.getMessage();
      std::this_thread::sleep_for(20ms);
    }
  }

  test::Sink sink;
  HubOptions o;
  o.gamepads = [] {
    return std::expected<std::unique_ptr<GamepadFacility>, std::string>(
        std::unexpected(std::string("not in this test")));
  };
  o.scan_interval = 20ms;
  auto hub = Hub::start(sink.sink(), std::move(o));
  hub.set_led(c::Note{"Lamps:leds", 1, 36}, 127);  // sent once the output opens

  auto listed = [&] {
    for (const auto& d : hub.devices())
      if (d.name == "Pads:keys") return true;
    return false;
  };
  while (!listed()) {
    ASSERT_LT(Clock::now(), deadline) << "the hub never opened the test's port";
    std::this_thread::sleep_for(10ms);
  }
  std::vector<unsigned char> note{0x90, 36, 127};
  keys->sendMessage(&note);
  ASSERT_TRUE(sink.wait_count(1));
  EXPECT_EQ(sink.events().front(), (ControlEvent{c::Note{"Pads:keys", 1, 36}, 1.0f}));
  EXPECT_TRUE(received.wait_for({0x90, 36, 127}))
      << "the LED value reached the surface (JACK counted " << laggard.xruns.load() << " overruns)";
}

}  // namespace
}  // namespace qv::control
