#pragma once
// PTZ control settings of a camera input: protocol, address, login, move scaling and named
// presets. The ONVIF password never stays readable in a production file (see production.hpp and
// secrets.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/json/codec.hpp"

namespace qv::records {

enum class Protocol { ViscaUdp, ViscaTcp, ViscaRawUdp, Onvif, Ndi };

// "VISCA over IP (Sony, UDP)", "VISCA over TCP", "VISCA over UDP (raw)", "ONVIF", "NDI".
std::string_view display_name(Protocol p);
// The protocol's usual port where `port` is 0: 52381, 5678, 1259, 80; 0 for NDI.
std::uint16_t usual_port(Protocol p);
// The name the file writes: "ViscaUdp", "ViscaTcp", "ViscaRawUdp", "Onvif", "Ndi".
std::string_view saved_name(Protocol p);

struct Preset {
  std::uint32_t slot = 0;
  std::string name;
  friend bool operator==(const Preset&, const Preset&) = default;
};

struct PtzConfig {
  Protocol protocol = Protocol::ViscaUdp;
  std::string host;
  std::uint16_t port = 0;
  std::uint8_t address = 1;
  std::string user;
  std::string password;
  bool invert_pan = false;
  bool invert_tilt = false;
  float max_speed = 1.0f;
  std::vector<Preset> presets;
  friend bool operator==(const PtzConfig&, const PtzConfig&) = default;
};

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::Protocol);
QV_JSON_TABLE_CODEC(records::Preset);
QV_JSON_TABLE_CODEC(records::PtzConfig);
}  // namespace qv::json
