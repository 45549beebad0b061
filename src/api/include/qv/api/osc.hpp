#pragma once
// The words of an OSC message's arguments, for the control language's line builder.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::api::net {

// An argument that gives no word (blob, time tag, character, colour, MIDI, array, nil,
// infinitum); the type tag is kept only for logs.
struct OscOther {
  char tag = 'N';
  friend bool operator==(const OscOther&, const OscOther&) = default;
};

// One decoded OSC argument: i, h, f, d, s, T/F, or one that gives no word.
using OscArg = std::variant<std::int32_t, std::int64_t, float, double, std::string, bool, OscOther>;

// Each argument's word in order: integers in decimal, floats in the shortest plain decimal that
// reads back to the same value ("2", "0.1", "-0", "NaN", "inf"), strings unchanged, true/false
// as "on"/"off"; other arguments are skipped. Never fails.
std::vector<std::string> osc_words(std::vector<OscArg> args);

// The shortest plain decimal (never an exponent) that reads back to the same value; a whole
// value has no decimal point; "-0", "NaN", "inf", "-inf" as such.
std::string plain_decimal(double v);
std::string plain_decimal(float v);

// One OSC 1.0 message and a packet: a message, or a bundle of packets (its time tag unused).
struct OscMessage {
  std::string address;
  std::vector<OscArg> args;
};
struct OscPacket {
  std::vector<OscMessage> messages;  // depth first through nested bundles
};

// Decodes one datagram; the error says what was wrong ("not an OSC address", …).
std::expected<OscPacket, std::string> decode_osc(std::string_view bytes);

// One command line per message, in order: the address and its arguments' words.
std::vector<std::string> packet_lines(const OscPacket& packet);

}  // namespace qv::api::net
