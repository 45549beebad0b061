/*
 * Turns the tab's state, the input list and the camera controller's answers into plain values for
 * a widget to draw, with the message a button sends already stored in it. view() builds the camera
 * list first and stops there unless the selected input is still found; otherwise it fetches the
 * configuration once and gives it to both the control card and the set-up form, so the two agree.
 * form_from_config() and config_from_form() convert between a stored configuration and the text
 * being edited, the second replacing unusable numbers with defaults.
 */
#include "panels/ptz/ptz_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/cameras.hpp"
#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "qv/api/api.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"

namespace qv::ui::ptz_ui {

namespace pm = ptz_msg;
using records::Protocol;

namespace {

Message tab_msg(PtzMsg m) { return msg::Ptz{std::move(m)}; }

Chip chip(std::string label, bool lit, Rgba accent, Message message) {
  return {std::move(label), lit, accent, std::move(message)};
}

// A decimal number from 0 to `top`; none when empty, unreadable or past `top`.
std::optional<std::uint32_t> read_number(std::string_view text, std::uint32_t top) {
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it can't use, so the end check is what turns "80a"
  // away. A minus sign or a number too large for 32 bits shows up in ec instead.
  if (ec != std::errc{} || end != text.data() + text.size() || v > top) return std::nullopt;
  return v;
}

// Rounds to the nearest whole percent: 0.346 becomes "35%".
std::string percent(float v) { return fmt::format("{}%", static_cast<int>(std::lround(v * 100))); }

// The selected input while the GUI's copy still holds it.
const InputEntry* selected_input(const Reads& r) {
  if (!r.panel.selected) return nullptr;
  return find_input(r.inputs, *r.panel.selected);
}

std::optional<records::PtzConfig> config_of(const Reads& r, std::uint64_t input) {
  if (!r.cameras) return std::nullopt;
  return r.cameras->config(input);
}

bool is_visca(Protocol p) {
  return p == Protocol::ViscaUdp || p == Protocol::ViscaTcp || p == Protocol::ViscaRawUdp;
}

// Lists the plain inputs only, but the count comes from the controller and covers whatever it
// reports as set up. Without a controller the count is 0 and each input keeps the hollow mark.
CameraList camera_list(const Reads& r) {
  CameraList list;
  const auto& ptz = r.cameras;
  list.count = fmt::format("{} set up", ptz ? ptz->camera_inputs().size() : 0);
  for (const auto& e : r.inputs) {
    if (!is_plain_input(e.shared->spec())) continue;
    const auto id = e.shared->id();
    // Hollow: no configuration; warning sign: the last known status holds an error; filled:
    // configured with no error reported, which includes a camera that has no status yet.
    std::string_view mark = "○ ";
    if (ptz && ptz->config(id)) {
      const auto status = ptz->status(id);
      mark = status && status->error ? "⚠ " : "● ";
    }
    list.cameras.push_back(chip(fmt::format("{}{}", mark, e.shared->name()), r.panel.selected == id,
                                kBlue, tab_msg(pm::Select{id})));
    // Pushed together with its chip, so ids[i] is the input behind cameras[i]; the widget compares
    // the ids to decide when to rebuild its buttons.
    list.ids.push_back(id);
  }
  return list;
}

Header header(const Reads& r, const InputEntry& input,
              const std::optional<records::PtzConfig>& config) {
  Header h;
  h.name = input.shared->name();
  const auto id = input.shared->id();
  const auto status = r.cameras ? r.cameras->status(id) : std::nullopt;
  // The order of these tests sets the priority: an error hides everything but a missing
  // configuration, and CONNECTED needs at least one command sent as well as ok. A camera that
  // hasn't been spoken to yet falls through to its protocol and address.
  if (!config) {
    h.status = "NO CAMERA SET UP";
  } else if (status && status->error) {
    h.status = "ERROR · " + *status->error;
    h.status_colour = kRed;
  } else if (status && status->sent > 0 && status->ok) {
    h.status = "CONNECTED";
    h.status_colour = kGreen;
  } else if (config->protocol == Protocol::Ndi) {
    h.status = fmt::format("{} · the NDI source", records::display_name(config->protocol));
  } else {
    // A stored port of 0 stands for the protocol's usual port, so the text shows the port that
    // applies and not 0.
    const auto port = config->port ? config->port : records::usual_port(config->protocol);
    h.status =
        fmt::format("{} · {}:{}", records::display_name(config->protocol), config->host, port);
  }
  if (r.engine) {
    const auto programme = r.engine->tally().first;
    if (std::find(programme.begin(), programme.end(), id) != programme.end()) h.badge = "ON AIR";
  }
  return h;
}

Controls controls(const Reads& r, const InputEntry& input,
                  const std::optional<records::PtzConfig>& config) {
  const auto& panel = r.panel;
  Controls c;
  c.header = header(r, input, config);
  // Split by position: 0 to 7 are the arrows, 8 and 9 zoom, 10 and 11 focus. Reordering
  // hold_buttons() without changing these indices would put the wrong motion behind a label.
  const auto holds = hold_buttons();
  std::copy(holds.begin(), holds.begin() + 8, c.arrows.begin());
  c.home = chip("HOME", false, kNeutral, tab_msg(pm::Home{}));
  c.zoom = {holds[8], holds[9]};
  c.focus = {holds[10], holds[11]};
  c.auto_focus = chip("AUTO FOCUS", false, kNeutral, tab_msg(pm::AutoFocus{}));
  c.speed = std::clamp(panel.speed, 0.1f, 1.0f);
  c.speed_text = percent(panel.speed);
  for (std::int32_t n = 1; n <= kSlots; ++n) {
    // An empty slot shows just its number and is never lit, even when it is the current slot. Slot
    // 3 holding "Stage" reads "3 · Stage".
    const auto* p = preset_of(config, n);
    auto label = p ? fmt::format("{} · {}", n, common::trim(p->name)) : fmt::format("{}", n);
    c.presets[std::size_t(n - 1)] = chip(std::move(label), p && n == panel.slot,
                                         panel.storing ? kRed : kBlue, tab_msg(pm::Preset{n}));
  }
  // Carries the opposite of the present mode, so the same button both enters and leaves store
  // mode.
  c.store = chip(panel.storing ? "STORING: PICK A SLOT" : "STORE…", panel.storing, kRed,
                 tab_msg(pm::SetStoring{!panel.storing}));
  c.slot_text = fmt::format("Preset {}", panel.slot);
  if (const auto* p = preset_of(config, panel.slot)) c.preset_name = p->name;
  c.shot = chip("+ SHOT", false, kGreen, tab_msg(pm::MakeShot{}));
  if (!config) c.set_up_first = "Set the camera up on the right first.";
  return c;
}

// Fills in the rows the chosen protocol needs and sets a flag for each group, so the widget
// decides nothing about protocols itself. `configured` changes only the wording of the apply
// button and whether REMOVE does anything.
SetUp set_up(const PtzForm& form, bool configured) {
  SetUp s;
  s.protocol = form.protocol;
  s.network = form.protocol != Protocol::Ndi;
  s.host = form.host;
  s.port = form.port;
  if (s.network) s.port_placeholder = fmt::format("{}", records::usual_port(form.protocol));
  s.login = form.protocol == Protocol::Onvif;
  if (s.login) {
    s.user = form.user;
    s.password = form.password;
  }
  s.visca = is_visca(form.protocol);
  s.address = form.address;
  if (form.protocol == Protocol::Ndi)
    s.ndi_note =
        "Commands go through this input's NDI connection (the source must be an NDI PTZ camera).";
  s.invert_pan = chip("INVERT PAN", form.invert_pan, kAmber, tab_msg(pm::ToggleInvertPan{}));
  s.invert_tilt = chip("INVERT TILT", form.invert_tilt, kAmber, tab_msg(pm::ToggleInvertTilt{}));
  s.max_speed = std::clamp(form.max_speed, 0.1f, 1.0f);
  s.max_speed_text = percent(form.max_speed);
  s.apply = chip(configured ? "APPLY" : "SET UP CAMERA", false, kGreen, tab_msg(pm::Apply{}));
  // Without a configuration there is nothing to remove, so the button stays in place but sends
  // Nothing.
  s.remove =
      chip("REMOVE", false, kNeutral, configured ? tab_msg(pm::Remove{}) : Message{msg::Nothing{}});
  s.help = std::string(help_text(form.protocol));
  return s;
}

}  // namespace

// The result points into `config`, so it is valid only while that configuration lives and its
// presets stay unchanged.
const records::Preset* preset_of(const std::optional<records::PtzConfig>& config,
                                 std::int32_t slot) {
  // Negative slots must be turned away before the cast below, which would make -1 into 4294967295.
  if (!config || slot < 0) return nullptr;
  for (const auto& p : config->presets)
    if (p.slot == static_cast<std::uint32_t>(slot)) return &p;
  return nullptr;
}

// The order is relied on by controls() and by the widget that lays the buttons out in a grid.
std::array<Hold, 12> hold_buttons() {
  // Each pair is pan then tilt: right and up are positive, so "↙" is {-1, -1}.
  static constexpr std::array<std::pair<const char*, std::array<float, 2>>, 8> kArrows = {{
      {"↖", {-1, 1}},
      {"↑", {0, 1}},
      {"↗", {1, 1}},
      {"←", {-1, 0}},
      {"→", {1, 0}},
      {"↙", {-1, -1}},
      {"↓", {0, -1}},
      {"↘", {1, -1}},
  }};
  std::array<Hold, 12> out;
  for (std::size_t i = 0; i < kArrows.size(); ++i)
    out[i] = {kArrows[i].first, 64.0f,
              tab_msg(pm::Move{kArrows[i].second[0], kArrows[i].second[1]})};
  out[8] = {"IN +", 80.0f, tab_msg(pm::Zoom{1})};
  out[9] = {"OUT −", 80.0f, tab_msg(pm::Zoom{-1})};
  out[10] = {"NEAR", 80.0f, tab_msg(pm::Focus{-1})};
  out[11] = {"FAR", 80.0f, tab_msg(pm::Focus{1})};
  return out;
}

std::string_view help_text(Protocol protocol) {
  switch (protocol) {
    case Protocol::ViscaUdp:
      return "Sony and most others: VISCA over IP, UDP 52381.";
    case Protocol::ViscaTcp:
      return "PTZOptics, Lumens, BirdDog and others: raw VISCA, TCP 5678.";
    case Protocol::ViscaRawUdp:
      return "Raw VISCA over UDP (often 1259).";
    case Protocol::Onvif:
      return "ONVIF Profile S cameras. Focus isn't available over ONVIF.";
    case Protocol::Ndi:
      // Leaves the switch for the shared return below, which also gives the function a result for
      // a value outside the enum.
      break;
  }
  return "NDI PTZ cameras (BirdDog, PTZOptics, Panasonic, OBSBOT…).";
}

// An unconfigured input gets address 1 and full speed explicitly, because a fresh PtzForm has an
// empty address and a top speed of 0.
PtzForm form_from_config(const std::optional<records::PtzConfig>& config) {
  PtzForm f;
  if (!config) {
    f.address = "1";
    f.max_speed = 1.0f;
    return f;
  }
  f.host = config->host;
  // Port 0 becomes empty text, which lets the placeholder show the protocol's usual port;
  // config_from_form() turns empty text back into 0.
  f.port = config->port ? fmt::format("{}", config->port) : std::string();
  f.address = fmt::format("{}", config->address);
  f.user = config->user;
  f.password = config->password;
  f.max_speed = config->max_speed;
  f.invert_pan = config->invert_pan;
  f.invert_tilt = config->invert_tilt;
  f.protocol = config->protocol;
  return f;
}

records::PtzConfig config_from_form(const PtzForm& form) {
  records::PtzConfig c;
  c.protocol = form.protocol;
  c.host = std::string(common::trim(form.host));
  // Empty or out-of-range text falls back to 0, the protocol's usual port: "70000" is past 65535
  // and so is stored as 0.
  c.port = static_cast<std::uint16_t>(read_number(form.port, 65535).value_or(0));
  // Keeps the address in 1 to 7. "9" reads as 9 and clamps to 7, while "300" is past 255, counts
  // as unreadable and becomes 1.
  c.address = static_cast<std::uint8_t>(
      std::clamp(read_number(form.address, 255).value_or(1), std::uint32_t{1}, std::uint32_t{7}));
  c.user = std::string(common::trim(form.user));
  c.password = form.password;
  c.invert_pan = form.invert_pan;
  c.invert_tilt = form.invert_tilt;
  c.max_speed = std::clamp(form.max_speed, 0.1f, 1.0f);
  return c;
}

bool is_ndi_input(std::string_view spec) { return spec.starts_with("ndi"); }

View panel_view(const App& app) { return view(reads(app)); }

View view(const Reads& r) {
  View v;
  v.list = camera_list(r);
  const auto* input = selected_input(r);
  // Leaves both cards empty together; the widget shows them only when both are present.
  if (!input) return v;
  const auto config = config_of(r, input->shared->id());
  v.controls = controls(r, *input, config);
  v.set_up = set_up(r.panel.form, config.has_value());
  return v;
}

}  // namespace qv::ui::ptz_ui

namespace qv::ui {

namespace ptz_ui {

bool is_plain_input(std::string_view spec) {
  // These match as bare prefixes, so anything that begins with one of them is left out, including
  // the "shot:" inputs this tab makes itself.
  for (std::string_view p : {"shot:", "composite", "mix", "delay"})
    if (spec.starts_with(p)) return false;
  // The replay players are made by the switcher too.
  const auto player = common::ascii_lower(common::trim(spec));
  // Compared whole, after trimming and lower-casing: " Replay:A " is left out, but a longer spec
  // that merely starts with "replay" is kept.
  return player != "replay" && player != "replay:a" && player != "replay:b";
}

}  // namespace ptz_ui

}  // namespace qv::ui

namespace qv::ui {

namespace {
// Finds the pair by its id, so an unknown id gives false just as a different spec does.
bool spec_begins(const std::vector<std::pair<std::uint64_t, std::string>>& inputs, std::uint64_t id,
                 std::string_view prefix) {
  const auto it = std::ranges::find(inputs, id, &std::pair<std::uint64_t, std::string>::first);
  return it != inputs.end() && it->second.size() >= 3 && it->second.starts_with(prefix);
}
}  // namespace

bool is_ndi_input(const std::vector<std::pair<std::uint64_t, std::string>>& inputs,
                  std::uint64_t id) {
  return spec_begins(inputs, id, "ndi");
}

}  // namespace qv::ui
