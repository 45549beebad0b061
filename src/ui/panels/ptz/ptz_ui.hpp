#pragma once
// The PTZ tab as plain values: the camera list, the control card (header, pad, lens column,
// speed, presets, shots) and the set-up form. view() reads the tab, the inputs and the camera
// controller once per frame and changes nothing; update() applies the tab's messages.
//
// GUI thread. Every controller call takes the controller's lock once.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/message.hpp"
#include "panels/kit/button_looks.hpp"
#include "panels/ptz/ptz_msg.hpp"
#include "panels/ptz/ptz_update.hpp"
#include "qv/api/services.hpp"
#include "qv/records/ptz.hpp"

namespace qv::ui {

struct App;
class Cameras;
class EnginePort;
struct InputEntry;

namespace ptz_ui {

inline constexpr Rgba kGrey{0.56f, 0.56f, 0.60f, 1.0f};
inline constexpr Rgba kRed{0.88f, 0.14f, 0.14f, 1.0f};
inline constexpr Rgba kGreen{0.20f, 0.75f, 0.32f, 1.0f};
inline constexpr Rgba kBlue{0.15f, 0.45f, 0.85f, 1.0f};
inline constexpr Rgba kAmber{0.95f, 0.65f, 0.15f, 1.0f};
inline constexpr Rgba kNeutral{0.20f, 0.20f, 0.24f, 1.0f};

inline constexpr std::int32_t kSlots = 16;

// A toggle button: its label, lit flag, accent and what a press sends.
struct Chip {
  std::string label;
  bool lit = false;
  Rgba accent = kNeutral;
  Message message = msg::Nothing{};
};

// A button that sends `press` when pressed and Release when released or left.
struct Hold {
  std::string label;
  float width = 64.0f;
  Message press = msg::Nothing{};
};

struct CameraList {
  std::string count;  // "{} set up"
  std::vector<Chip> cameras;
  std::vector<std::uint64_t> ids;  // the input of each camera button
};

struct Header {
  std::string name;
  std::string status;
  Rgba status_colour = kGrey;
  std::string badge;  // "ON AIR" or empty
};

struct Controls {
  Header header;
  // ↖ ↑ ↗ ← → ↙ ↓ ↘
  std::array<Hold, 8> arrows;
  Chip home;
  std::array<Hold, 2> zoom;   // IN +, OUT −
  std::array<Hold, 2> focus;  // NEAR, FAR
  Chip auto_focus;
  float speed = 0.5f;  // clamped to 0.1 .. 1.0
  std::string speed_text;
  std::array<Chip, kSlots> presets;
  Chip store;
  std::string slot_text;    // "Preset {}"
  std::string preset_name;  // the current slot's name, or empty
  Chip shot;
  std::optional<std::string> set_up_first;  // only without a configuration
};

struct SetUp {
  records::Protocol protocol = records::Protocol::ViscaUdp;
  // Address and Port rows (not NDI): the values and the port's placeholder.
  bool network = true;
  std::string host;
  std::string port;
  std::string port_placeholder;
  // User and Password rows (ONVIF).
  bool login = false;
  std::string user;
  std::string password;
  // VISCA address row (the three VISCA protocols).
  bool visca = false;
  std::string address;
  std::optional<std::string> ndi_note;
  Chip invert_pan;
  Chip invert_tilt;
  float max_speed = 1.0f;  // clamped to 0.1 .. 1.0
  std::string max_speed_text;
  Chip apply;
  Chip remove;
  std::string help;
};

struct View {
  CameraList list;
  // Both present while a listed input is selected; else the "Pick a camera input" card shows.
  std::optional<Controls> controls;
  std::optional<SetUp> set_up;
};

inline constexpr std::string_view kHint = "Pick an input, set up its camera on the right.";
inline constexpr std::string_view kPickCamera = "Pick a camera input on the left.";
inline constexpr std::string_view kShotNote =
    "A shot is the camera as an input of its own: putting it on preview recalls its preset "
    "(never while the camera is on air).";

// What the tab reads: its own state, the inputs, the camera controller and the engine's tally.
struct Reads {
  const PtzState& panel;
  const std::vector<InputEntry>& inputs;
  Cameras* cameras = nullptr;          // none: no camera controller runs
  const EnginePort* engine = nullptr;  // none: no engine
};
// The App's, as the tab reads them.
Reads reads(const App& app);

View view(const Reads& r);
// The tab's view of the App now.
View panel_view(const App& app);

// The eight arrows, IN +, OUT −, NEAR and FAR, in the view's order; they never change.
std::array<Hold, 12> hold_buttons();

// The protocol's help text under the form.
std::string_view help_text(records::Protocol protocol);
inline constexpr std::array<records::Protocol, 5> kProtocols = {
    records::Protocol::ViscaUdp, records::Protocol::ViscaTcp, records::Protocol::ViscaRawUdp,
    records::Protocol::Onvif, records::Protocol::Ndi};

}  // namespace ptz_ui
}  // namespace qv::ui

namespace qv::ui {

// Whether the input `id` of (id, spec) pairs exists and its spec begins with "ndi".
bool is_ndi_input(const std::vector<std::pair<std::uint64_t, std::string>>& inputs,
                  std::uint64_t id);

}  // namespace qv::ui

namespace qv::ui {

namespace ptz_ui {
// Whether the PTZ tab may offer an input whose source spec is `spec` as a camera.
bool is_plain_input(std::string_view spec);
}  // namespace ptz_ui

}  // namespace qv::ui
