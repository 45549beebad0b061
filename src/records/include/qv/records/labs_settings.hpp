#pragma once
// The small records the workstation settings hold: the Labs switches, the NMOS node's settings,
// the main window's last placement and the replay buffer, with their JSON tables.
//
// Plain values; the tables are constant and may be used from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "qv/common/json/codec.hpp"

namespace qv::records {

// Features still being proven; all off unless the user turns them on.
struct Labs {
  bool aligned_timing = false;  // read once at start-up
  bool st2110 = false;          // ST 2110 and the NMOS node
  bool virtual_sets = false;
  bool prompter = false;  // kept and written back; nothing reads it

  friend bool operator==(const Labs&, const Labs&) = default;
};

struct NmosSettings {
  bool enabled = false;
  std::uint16_t port = 7893;
  std::string registry;
  std::uint32_t receivers = 4;
  std::string interface;
  std::string node_id;  // a UUID once the node has started; anything else is replaced then
  std::string listen;   // empty or not an address: every address

  friend bool operator==(const NmosSettings&, const NmosSettings&) = default;
};

struct WindowPlace {
  bool maximised = false;
  double width = 0;                                               // logical pixels
  double height = 0;                                              // logical pixels
  std::optional<std::pair<std::int32_t, std::int32_t>> position;  // physical, may be negative

  // Whether start-up may use it: at least 320 by 240 (a width or height that is not a number
  // does not pass).
  bool usable() const { return width >= 320 && height >= 240; }

  friend bool operator==(const WindowPlace&, const WindowPlace&) = default;
};

enum class ReplayCodec { Vmx, H264 };
enum class ReplayQuality { Standard, High };

// The VMX profile number of a quality: 66 or 99.
int vmx_profile(ReplayQuality quality);

struct ReplaySettings {
  std::optional<std::filesystem::path> dir;  // none: "replay" in the state folder
  std::uint32_t buffer_minutes = 30;         // 0 is kept; the recorder then keeps one minute
  ReplayCodec codec = ReplayCodec::Vmx;
  ReplayQuality quality = ReplayQuality::Standard;

  friend bool operator==(const ReplaySettings&, const ReplaySettings&) = default;
};

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::Labs);
QV_JSON_TABLE_CODEC(records::NmosSettings);
QV_JSON_TABLE_CODEC(records::WindowPlace);
QV_JSON_TABLE_CODEC(records::ReplayCodec);
QV_JSON_TABLE_CODEC(records::ReplayQuality);
QV_JSON_TABLE_CODEC(records::ReplaySettings);

}  // namespace qv::json
