// The MIDI ports through RtMidi. RtMidi reports through an error callback once one is set (else
// it throws or prints), so every object gets one that keeps the last text.
#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

#include "qv/control/midi.hpp"
#include "qv/platform/log.hpp"

namespace qv::control {

namespace {

constexpr const char* client_name = "Varek Switcher";

void keep_error(RtMidiError::Type, const std::string& text, void* into) {
  *static_cast<std::string*>(into) = text;
}

void quiet(const char*) {}
// alsa-lib prints to stderr when the sequencer device is missing; RtMidi reports it anyway.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// Whether the JACK server the clients would reach has its socket up. Opening a JACK client
// without a server still opens libjack's metadata store under /dev/shm, and a lock left there by a
// process killed mid-open makes every later open wait forever; so JACK is asked only with a server.
bool jack_server_up() {
  const char* env = std::getenv("JACK_DEFAULT_SERVER");
  const std::string server = env && *env ? env : "default";
  const std::string path = "/dev/shm/jack_" + server + "_" + std::to_string(::getuid()) + "_0";
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// JACK takes a connection into its graph some cycles after the call that made it returns, and a
// message sent in the cycle it first shows up in can still be lost on a loaded machine. A port
// counts as opened once the connection is seen in the graph and two cycles have run since, as a
// client of the switcher's own counts them.
class JackGraph {
 public:
  JackGraph() {
    if (!jack_server_up()) return;
    jack_status_t status;
    client_ = jack_client_open(client_name, JackNoStartServer, &status);
    if (!client_) return;
    jack_set_process_callback(
        client_,
        [](jack_nframes_t, void* cycles) {
          static_cast<std::atomic<std::uint64_t>*>(cycles)->fetch_add(1, std::memory_order_relaxed);
          return 0;
        },
        &cycles_);
    counting_ = jack_activate(client_) == 0;
  }
  ~JackGraph() {
    if (client_) jack_client_close(client_);
  }
  JackGraph(const JackGraph&) = delete;
  JackGraph& operator=(const JackGraph&) = delete;

  // Whether `port` gets connected to a port of the switcher's named `own` within the limit.
  bool connected(const std::string& port, const std::string& own) const {
    if (!client_) return false;
    constexpr auto kLimit = std::chrono::seconds(10);
    const auto until = std::chrono::steady_clock::now() + kLimit;
    std::optional<std::uint64_t> seen_at;
    for (;;) {
      if (!seen_at && linked(port, own)) seen_at = cycles_.load();
      if (seen_at && (!counting_ || cycles_.load() >= *seen_at + 2)) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  bool linked(const std::string& port, const std::string& own) const {
    jack_port_t* p = jack_port_by_name(client_, port.c_str());
    if (!p) return false;
    const char** names = jack_port_get_all_connections(client_, p);
    if (!names) return false;
    bool found = false;
    for (const char** n = names; *n && !found; ++n) {
      const std::string_view name(*n);
      found = name.starts_with(client_name) && name.ends_with(":" + own);
    }
    jack_free(names);
    return found;
  }

  jack_client_t* client_ = nullptr;
  std::atomic<std::uint64_t> cycles_{0};  // process cycles our client has run
  bool counting_ = false;
};

class RtInput final : public MidiInput {
 public:
  RtInput(std::unique_ptr<RtMidiIn> in, std::unique_ptr<MidiCallback> callback)
      : callback_(std::move(callback)), in_(std::move(in)) {}
  ~RtInput() override {
    in_->cancelCallback();
    in_->closePort();
  }

 private:
  std::unique_ptr<MidiCallback> callback_;
  std::unique_ptr<RtMidiIn> in_;
};

class RtOutput final : public MidiOutput {
 public:
  explicit RtOutput(std::unique_ptr<RtMidiOut> out, std::unique_ptr<std::string> error)
      : error_(std::move(error)), out_(std::move(out)) {}
  ~RtOutput() override { out_->closePort(); }
  std::expected<void, std::string> send(std::span<const std::uint8_t> bytes) override {
    error_->clear();
    out_->sendMessage(bytes.data(), bytes.size());
    if (!error_->empty()) return std::unexpected(*error_);
    return {};
  }

 private:
  std::unique_ptr<std::string> error_;
  std::unique_ptr<RtMidiOut> out_;
};

template <class Port>
std::optional<unsigned> find_port(Port& port, const std::string& name) {
  const unsigned n = port.getPortCount();
  for (unsigned i = 0; i < n; ++i)
    if (port.getPortName(i) == name) return i;
  return std::nullopt;
}

template <class Port>
std::vector<std::string> names(Port* port) {
  std::vector<std::string> out;
  if (!port) return out;
  const unsigned n = port->getPortCount();
  for (unsigned i = 0; i < n; ++i) out.push_back(port->getPortName(i));
  return out;
}

// A fresh client of the kind with its error text kept, and the index of the named port.
template <class Port>
struct Opening {
  std::unique_ptr<Port> port;
  std::unique_ptr<std::string> error = std::make_unique<std::string>();
  unsigned index = 0;

  static std::expected<Opening, std::string> find(RtMidi::Api api, const std::string& name) {
    Opening o{std::make_unique<Port>(api, client_name)};
    o.port->setErrorCallback(keep_error, o.error.get());
    const auto index = find_port(*o.port, name);
    if (!index) return std::unexpected("no port " + name);
    o.index = *index;
    return o;
  }
  std::expected<void, std::string> open(const std::string& connection) {
    port->openPort(index, connection);
    if (!port->isPortOpen()) return std::unexpected(error->empty() ? "not opened" : *error);
    return {};
  }
};

class RtPorts final : public MidiPorts {
 public:
  RtPorts() {
    // libjack prints to stderr whenever no server runs; the scan asks every second.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    snd_lib_error_set_handler(quiet_alsa);
    try {
      make_listers(RtMidi::LINUX_ALSA);
      qv::log::target("qv_control")->info("MIDI through the ALSA sequencer");
      return;
    } catch (const RtMidiError& e) {
      lister_in_.reset();
      lister_out_.reset();
      qv::log::target("qv_control")->info("MIDI through JACK ({})", e.getMessage());
    }
    reach_jack();
  }

  std::vector<std::string> input_ports() override {
    reach_jack();
    return names(lister_in_.get());
  }
  std::vector<std::string> output_ports() override {
    reach_jack();
    return names(lister_out_.get());
  }

  std::expected<std::unique_ptr<MidiInput>, std::string> open_input(
      const std::string& port, const std::string& connection, MidiCallback callback) override {
    if (!lister_in_) return std::unexpected("no port " + port);
    try {
      auto o = Opening<RtMidiIn>::find(api_, port);
      if (!o) return std::unexpected(o.error());
      // Nothing held back: system exclusive, clock and sensing reach the decoder, which drops them.
      o->port->ignoreTypes(false, false, false);
      auto held = std::make_unique<MidiCallback>(std::move(callback));
      o->port->setCallback(
          [](double, std::vector<unsigned char>* message, void* user) {
            if (message) (*static_cast<MidiCallback*>(user))(*message);
          },
          held.get());
      if (auto opened = o->open(connection); !opened) return std::unexpected(opened.error());
      if (auto live = wait_live(port, connection); !live) return std::unexpected(live.error());
      return std::make_unique<RtInput>(std::move(o->port), std::move(held));
    } catch (const RtMidiError& e) {
      return std::unexpected(e.getMessage());
    }
  }

  std::expected<std::unique_ptr<MidiOutput>, std::string> open_output(
      const std::string& port, const std::string& connection) override {
    if (!lister_out_) return std::unexpected("no port " + port);
    try {
      auto o = Opening<RtMidiOut>::find(api_, port);
      if (!o) return std::unexpected(o.error());
      if (auto opened = o->open(connection); !opened) return std::unexpected(opened.error());
      if (auto live = wait_live(port, connection); !live) return std::unexpected(live.error());
      return std::make_unique<RtOutput>(std::move(o->port), std::move(o->error));
    } catch (const RtMidiError& e) {
      return std::unexpected(e.getMessage());
    }
  }

 private:
  // The sequencer connects at once; JACK later (the port is dropped and tried on the next scan).
  std::expected<void, std::string> wait_live(const std::string& port,
                                             const std::string& connection) {
    if (api_ != RtMidi::UNIX_JACK) return {};
    if (!graph_) graph_ = std::make_unique<JackGraph>();
    if (graph_->connected(port, connection)) return {};
    graph_.reset();
    return std::unexpected("the connection to " + port + " did not come up");
  }

  void make_listers(RtMidi::Api api) {
    lister_in_ = std::make_unique<RtMidiIn>(api, client_name);
    lister_out_ = std::make_unique<RtMidiOut>(api, client_name);
    lister_in_->setErrorCallback(keep_error, &error_);
    lister_out_->setErrorCallback(keep_error, &error_);
    api_ = api;
  }
  // The JACK listers are made once a server is up, and kept: RtMidi's clients then stay connected.
  void reach_jack() {
    if (lister_in_ || !jack_server_up()) return;
    try {
      make_listers(RtMidi::UNIX_JACK);
    } catch (const RtMidiError&) {
      lister_in_.reset();
      lister_out_.reset();
    }
  }

  RtMidi::Api api_ = RtMidi::UNIX_JACK;
  std::string error_;
  std::unique_ptr<RtMidiIn> lister_in_;
  std::unique_ptr<RtMidiOut> lister_out_;
  std::unique_ptr<JackGraph> graph_;
};

}  // namespace

std::unique_ptr<MidiPorts> rtmidi_ports() { return std::make_unique<RtPorts>(); }

}  // namespace qv::control
