/*
 * Translates between MIDI bytes and controls and decides how port names become device names,
 * without keeping state. Channels count from 1 in a Control and from 0 on the wire; decode_midi
 * and led_message convert in opposite directions and must stay in step, or a light would go to
 * another channel than its button.
 */
#include "qv/control/midi.hpp"

#include <algorithm>

#include "qv/common/text.hpp"

namespace qv::control {

namespace c = records::control;

std::optional<ControlEvent> decode_midi(std::string_view device,
                                        std::span<const std::uint8_t> bytes) {
  // A first byte below 0x80 is data, not a status. As an example, 99 24 7F (hex) is note 36 on
  // channel 10 with value 1.
  if (bytes.empty() || bytes[0] < 0x80) return std::nullopt;
  const auto channel = static_cast<std::uint8_t>((bytes[0] & 0x0F) + 1);
  const std::string name(device);
  switch (bytes[0] >> 4) {
    case 0x8:
      // Two bytes are enough, as the release velocity is not used.
      if (bytes.size() < 2) return std::nullopt;
      return ControlEvent{c::Note{name, channel, bytes[1]}, 0.0f};
    case 0x9:
      if (bytes.size() < 3) return std::nullopt;
      // A Note On with velocity 0 gives value 0, the same as a Note Off.
      return ControlEvent{c::Note{name, channel, bytes[1]}, static_cast<float>(bytes[2]) / 127.0f};
    case 0xB:
      if (bytes.size() < 3) return std::nullopt;
      return ControlEvent{c::Cc{name, channel, bytes[1]}, static_cast<float>(bytes[2]) / 127.0f};
    case 0xE:
      if (bytes.size() < 3) return std::nullopt;
      return ControlEvent{c::PitchBend{name, channel},
                          static_cast<float>(bytes[2] * 128 + bytes[1]) / 16383.0f};
    default:
      return std::nullopt;
  }
}

std::optional<std::array<std::uint8_t, 3>> led_message(const Control& control, std::uint8_t value) {
  const auto v = std::min<std::uint8_t>(value, 127);
  auto status = [](std::uint8_t base, std::uint8_t channel) {
    // The mask keeps the channel out of the message kind: channel 10 on 0x90 gives 0x99, 17 wraps
    // to the first channel, and 0 is sent as the first too.
    return static_cast<std::uint8_t>(base + (channel == 0 ? 0 : (channel - 1) & 0x0F));
  };
  if (const auto* n = std::get_if<c::Note>(&control))
    return {{status(0x90, n->channel), n->note, v}};
  if (const auto* n = std::get_if<c::Cc>(&control)) return {{status(0xB0, n->channel), n->cc, v}};
  return std::nullopt;
}

bool is_ignored_port(std::string_view port) {
  return port.find("Midi Through") != std::string_view::npos || port.starts_with("Varek Switcher");
}

std::string port_device_name(std::string_view port) {
  const auto trimmed = common::trim(port);
  const auto space = trimmed.rfind(' ');
  if (space == std::string_view::npos) return std::string(trimmed);
  // Only a last word of digits, colon, digits is cut: "Pads MIDI 1 20:0" gives "Pads MIDI 1",
  // while "Pads 2" and "Pads 20:" stay whole.
  const auto tail = trimmed.substr(space + 1);
  const auto colon = tail.find(':');
  auto digits = [](std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  if (colon == std::string_view::npos || !digits(tail.substr(0, colon)) ||
      !digits(tail.substr(colon + 1)))
    return std::string(trimmed);
  return std::string(common::trim(trimmed.substr(0, space)));
}

}  // namespace qv::control
