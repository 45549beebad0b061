// MIDI decoding, LED messages and port names, as tables.
#include "qv/control/midi.hpp"

#include <gtest/gtest.h>

namespace qv::control {
namespace {

namespace c = records::control;
using Bytes = std::vector<std::uint8_t>;

// Each row pairs raw bytes with the event `decode_midi` must return, or `nullopt` when the message
// has to be ignored.
TEST(Midi, Decoding) {
  struct Case {
    Bytes bytes;
    std::optional<ControlEvent> event;
  };
  // The low nibble of the first byte is the channel counted from zero, so 0x9F gives channel 16. A
  // release is always 0.0: velocity 99 on 0x80 is disregarded and may even be missing, while a
  // 0x90 without its velocity is rejected. Bend data comes low seven bits first: 0x00, 0x40 is 64
  // * 128 = 8192 out of 16383.
  const std::vector<Case> cases = {
      {{0x90, 36, 0}, ControlEvent{c::Note{"Pads", 1, 36}, 0.0f}},
      {{0x80, 36, 99}, ControlEvent{c::Note{"Pads", 1, 36}, 0.0f}},
      {{0x80, 36}, ControlEvent{c::Note{"Pads", 1, 36}, 0.0f}},
      {{0x90, 36}, std::nullopt},
      {{0x9F, 0x24, 0x7F}, ControlEvent{c::Note{"Pads", 16, 36}, 1.0f}},
      {{0x93, 60, 64}, ControlEvent{c::Note{"Pads", 4, 60}, 64.0f / 127.0f}},
      {{0xB0, 7, 127}, ControlEvent{c::Cc{"Pads", 1, 7}, 1.0f}},
      {{0xB2, 7}, std::nullopt},
      {{0xE0, 0x00, 0x40}, ControlEvent{c::PitchBend{"Pads", 1}, 8192.0f / 16383.0f}},
      {{0xE5, 0x7F, 0x7F}, ControlEvent{c::PitchBend{"Pads", 6}, 1.0f}},
      {{0xA0, 36, 10}, std::nullopt},  // polyphonic aftertouch
      {{0xC0, 5}, std::nullopt},       // program change
      {{0xD0, 40}, std::nullopt},      // channel pressure
      {{0xF8}, std::nullopt},          // clock
      {{0xFE}, std::nullopt},          // active sensing
      {{0xF0, 0x7E, 0x00, 0xF7}, std::nullopt},
      {{0x24, 0x7F}, std::nullopt},  // running status is not followed
      {{}, std::nullopt},
  };
  for (const auto& k : cases) {
    // The conditional promotes the byte to int, so a failure prints a number, not a character; -1
    // marks the empty message.
    EXPECT_EQ(decode_midi("Pads", k.bytes), k.event)
        << "first byte " << (k.bytes.empty() ? -1 : k.bytes[0]);
  }
  // The centre position lands just above half, 8192 / 16383 or about 0.50003, because the 14-bit
  // range has no exact middle.
  EXPECT_GT(decode_midi("Pads", Bytes{0xE0, 0x00, 0x40})->value, 0.5f);
}

TEST(Midi, LedMessages) {
  struct Case {
    Control control;
    std::uint8_t value;
    std::optional<std::array<std::uint8_t, 3>> bytes;
  };
  // Values above 127 are capped, so 200 is sent as 127. Channel 17 wraps round to the status byte
  // of channel 1, 0x90. Pitch bends and gamepad controls have no message to light, hence
  // `nullopt`.
  const std::vector<Case> cases = {
      {c::Note{"Pads", 1, 36}, 127, {{0x90, 36, 127}}},
      {c::Note{"Pads", 16, 36}, 200, {{0x9F, 36, 127}}},
      {c::Cc{"Pads", 16, 7}, 5, {{0xBF, 7, 5}}},
      {c::Cc{"Pads", 0, 7}, 5, {{0xB0, 7, 5}}},  // channel 0 counts as 1
      {c::Note{"Pads", 17, 1}, 0, {{0x90, 1, 0}}},
      {c::PitchBend{"Pads", 1}, 5, std::nullopt},
      {c::Pad{"Pad 1", "South", false}, 5, std::nullopt},
  };
  for (const auto& k : cases)
    EXPECT_EQ(led_message(k.control, k.value), k.bytes) << label(k.control);
}

TEST(Midi, PortNames) {
  struct Case {
    std::string port;
    bool ignored;
    std::string device;
  };
  // Only a trailing space, digits, colon, digits is cut off as an address: "Pads 1:2:3", "Pads :0"
  // and "Pads 1:" keep theirs. The ignore check is case-sensitive and does not match a name found
  // in the middle of the port.
  const std::vector<Case> cases = {
      {"Midi Through Port-0", true, "Midi Through Port-0"},
      {"Midi Through:Midi Through Port-0 14:0", true, "Midi Through:Midi Through Port-0"},
      {"Varek Switcher:in 130:0", true, "Varek Switcher:in"},
      {"varek switcher:in 130:0", false, "varek switcher:in"},
      {" My Varek Switcher", false, "My Varek Switcher"},
      {"Pads 20:0", false, "Pads"},
      {"  Pads  20:0  ", false, "Pads"},
      {"Pads 20", false, "Pads 20"},
      {"Pads 1:2:3", false, "Pads 1:2:3"},
      {"Pads :0", false, "Pads :0"},
      {"Pads 1:", false, "Pads 1:"},
      {"Pads:Pads MIDI 1 20:0", false, "Pads:Pads MIDI 1"},
      {"Pads", false, "Pads"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(is_ignored_port(k.port), k.ignored) << k.port;
    EXPECT_EQ(port_device_name(k.port), k.device) << k.port;
  }
}

}  // namespace
}  // namespace qv::control
