#pragma once
// MIDI as the hub sees it: what a message means, what an LED value sends, which ports it opens
// under which device name, and the small port interface it works through (RtMidi here; tests
// hand in their own).

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/control/bindings.hpp"

namespace qv::control {

// Note On/Off, Control Change and Pitch Bend of the device; anything else (aftertouch, program
// change, pressure, system messages, short messages) gives nothing.
std::optional<ControlEvent> decode_midi(std::string_view device,
                                        std::span<const std::uint8_t> bytes);
// Note On or Control Change carrying the value (at most 127); nothing for other controls.
std::optional<std::array<std::uint8_t, 3>> led_message(const Control& control, std::uint8_t value);
// The through port and the switcher's own ports are never opened.
bool is_ignored_port(std::string_view port);
// The port name without a trailing " <client>:<port>" number pair ("Pads 20:0" → "Pads").
std::string port_device_name(std::string_view port);

// An open input: closed when destroyed. Its callback runs on the MIDI service's thread.
class MidiInput {
 public:
  virtual ~MidiInput() = default;
};

class MidiOutput {
 public:
  virtual ~MidiOutput() = default;
  virtual std::expected<void, std::string> send(std::span<const std::uint8_t> bytes) = 0;
};

using MidiCallback = std::function<void(std::span<const std::uint8_t>)>;

// Port access. Called from the hub's scanning thread only.
class MidiPorts {
 public:
  virtual ~MidiPorts() = default;
  virtual std::vector<std::string> input_ports() = 0;
  virtual std::vector<std::string> output_ports() = 0;
  virtual std::expected<std::unique_ptr<MidiInput>, std::string> open_input(
      const std::string& port, const std::string& connection, MidiCallback callback) = 0;
  virtual std::expected<std::unique_ptr<MidiOutput>, std::string> open_output(
      const std::string& port, const std::string& connection) = 0;
};

// RtMidi on the ALSA sequencer, or on JACK where the sequencer cannot be opened. Its clients are
// named "Varek Switcher", so the switcher never opens its own ports.
std::unique_ptr<MidiPorts> rtmidi_ports();

}  // namespace qv::control
