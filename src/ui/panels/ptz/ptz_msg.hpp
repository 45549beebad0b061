#pragma once
// What the PTZ tab sends, and the tab's state in the App: the camera picked, the set-up form
// being edited for it, the preset slot, the speed, store mode and whether a hold is moving.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qv/common/switcher.hpp"
#include "qv/records/ptz.hpp"

namespace qv::ui {

// The editable copy of one camera's set-up; the texts are as typed.
struct PtzForm {
  std::string host;
  std::string port;  // digits only; empty: the protocol's port
  std::string address;
  std::string user;
  std::string password;
  float max_speed = 0.0f;
  bool invert_pan = false;
  bool invert_tilt = false;
  records::Protocol protocol = records::Protocol::ViscaUdp;
  bool operator==(const PtzForm&) const = default;
};

namespace ptz_ui {

namespace ptz_msg {
struct Select {
  std::uint64_t input = 0;
  bool operator==(const Select&) const = default;
};
struct SetProtocol {
  records::Protocol protocol = records::Protocol::ViscaUdp;
  bool operator==(const SetProtocol&) const = default;
};
struct SetHost {
  std::string text;
  bool operator==(const SetHost&) const = default;
};
struct SetPort {
  std::string text;
  bool operator==(const SetPort&) const = default;
};
struct SetAddress {
  std::string text;
  bool operator==(const SetAddress&) const = default;
};
struct SetUser {
  std::string text;
  bool operator==(const SetUser&) const = default;
};
struct SetPassword {
  std::string text;
  bool operator==(const SetPassword&) const = default;
};
struct ToggleInvertPan {
  bool operator==(const ToggleInvertPan&) const = default;
};
struct ToggleInvertTilt {
  bool operator==(const ToggleInvertTilt&) const = default;
};
struct SetMaxSpeed {
  float value = 1.0f;
  bool operator==(const SetMaxSpeed&) const = default;
};
struct Apply {
  bool operator==(const Apply&) const = default;
};
struct Remove {
  bool operator==(const Remove&) const = default;
};
// Each axis -1, 0 or 1.
struct Move {
  float pan = 0.0f;
  float tilt = 0.0f;
  bool operator==(const Move&) const = default;
};
// 1 towards tele, -1 towards wide.
struct Zoom {
  float direction = 0.0f;
  bool operator==(const Zoom&) const = default;
};
// 1 towards far, -1 towards near.
struct Focus {
  float direction = 0.0f;
  bool operator==(const Focus&) const = default;
};
struct Release {
  bool operator==(const Release&) const = default;
};
struct AutoFocus {
  bool operator==(const AutoFocus&) const = default;
};
struct Home {
  bool operator==(const Home&) const = default;
};
struct Preset {
  std::int32_t slot = 1;
  bool operator==(const Preset&) const = default;
};
struct SetStoring {
  bool on = false;
  bool operator==(const SetStoring&) const = default;
};
struct SetPresetName {
  std::string text;
  bool operator==(const SetPresetName&) const = default;
};
struct MakeShot {
  bool operator==(const MakeShot&) const = default;
};
struct SetSpeed {
  float value = 0.5f;
  bool operator==(const SetSpeed&) const = default;
};
}  // namespace ptz_msg

using PtzMsg =
    std::variant<ptz_msg::Select, ptz_msg::SetProtocol, ptz_msg::SetHost, ptz_msg::SetPort,
                 ptz_msg::SetAddress, ptz_msg::SetUser, ptz_msg::SetPassword,
                 ptz_msg::ToggleInvertPan, ptz_msg::ToggleInvertTilt, ptz_msg::SetMaxSpeed,
                 ptz_msg::Apply, ptz_msg::Remove, ptz_msg::Move, ptz_msg::Zoom, ptz_msg::Focus,
                 ptz_msg::Release, ptz_msg::AutoFocus, ptz_msg::Home, ptz_msg::Preset,
                 ptz_msg::SetStoring, ptz_msg::SetPresetName, ptz_msg::MakeShot, ptz_msg::SetSpeed>;

}  // namespace ptz_ui
}  // namespace qv::ui
