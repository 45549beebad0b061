/*
 * Applies one message at a time to the tab's state and passes on to the camera controller what
 * concerns the camera. update() visits the message with Update, whose handlers either edit the
 * form, which reaches the controller only on Apply, or go through send(), which aims at the
 * selected input. Three pieces of state link the messages: `moving` pairs a hold with its Release,
 * `storing` changes what the next Preset does, and `slot` is what naming and shot making act on.
 */
#include "panels/ptz/ptz_update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/cameras.hpp"
#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/panel_context.hpp"
#include "qv/api/api.hpp"
#include "qv/common/text.hpp"

namespace qv::ui::ptz_ui {

namespace pm = ptz_msg;
using records::Protocol;

namespace {

// Drops everything but the digits instead of refusing the text, so a pasted "52 381" becomes
// "52381".
std::string digits_of(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

// The selected input while the GUI's copy still holds it.
const InputEntry* selected_input(const PtzState& panel, const PanelContext& context) {
  if (!panel.selected) return nullptr;
  return find_input(context.inputs, *panel.selected);
}

std::optional<records::PtzConfig> config_of(const PanelContext& context, std::uint64_t input) {
  if (!context.cameras) return std::nullopt;
  return context.cameras->config(input);
}

void apply(const PtzForm& form, const PanelContext& context, const InputEntry& input) {
  // An NDI camera is reached through its input and needs no host; for the others a host of only
  // spaces counts as missing.
  if (form.protocol != Protocol::Ndi && common::trim(form.host).empty()) {
    context.status = "PTZ: the camera's address is missing";
    return;
  }
  if (!context.cameras) return;
  const auto id = input.shared->id();
  auto config = config_from_form(form);
  // config_from_form() leaves the presets empty, so without this copy each Apply would wipe the
  // ones already stored.
  if (auto old = context.cameras->config(id)) config.presets = std::move(old->presets);
  // Stays empty for the network protocols, and for NDI when the engine gives no handle.
  std::optional<api::PtzLink> link;
  if (config.protocol == Protocol::Ndi)
    if (auto e = context.engine.handle()) link = api::ndi_ptz_link(*e, id);
  if (auto r = context.cameras->configure(id, std::move(config), std::move(link)); !r)
    context.status = fmt::format("PTZ: {}", r.error());
  else
    context.status.reset();
}

// Adds an input with the spec "shot:<uid>:<slot>", built from the input's uid and not from the id
// used elsewhere here. An input without a configuration is passed over silently, while an empty
// slot is reported, since a shot needs a stored preset to recall.
void make_shot(const PtzState& panel, const PanelContext& context, const InputEntry& input) {
  const auto config = config_of(context, input.shared->id());
  if (!config) return;
  const auto slot = panel.slot;
  if (!preset_of(config, slot)) {
    context.status = fmt::format("PTZ: store preset {} first", slot);
    return;
  }
  (void)context.add_input(fmt::format("shot:{}:{}", input.shared->uid(), slot));
}

// Needs a handler for each alternative of PtzMsg, or std::visit won't compile. The handlers take
// their message by non-const reference so that they can move the text out of it.
struct Update {
  PtzState& panel;
  const PanelContext& context;

  // Replaces the whole form, so edits not yet applied to the previous camera are dropped. Slot,
  // speed and store mode carry over.
  void operator()(pm::Select& m) {
    panel.selected = m.input;
    panel.form = form_from_config(config_of(context, m.input));
    const auto* input = find_input(context.inputs, m.input);
    // An empty host under a network protocol means no address is stored, so an NDI input starts
    // with NDI chosen.
    if (panel.form.protocol != Protocol::Ndi && panel.form.host.empty() && input &&
        is_ndi_input(input->shared->spec()))
      panel.form.protocol = Protocol::Ndi;
  }
  void operator()(pm::SetProtocol& m) {
    if (selected_input(panel, context)) panel.form.protocol = m.protocol;
  }
  void operator()(pm::SetHost& m) {
    if (selected_input(panel, context)) panel.form.host = std::move(m.text);
  }
  void operator()(pm::SetPort& m) {
    if (selected_input(panel, context)) panel.form.port = digits_of(m.text);
  }
  void operator()(pm::SetAddress& m) {
    if (selected_input(panel, context)) panel.form.address = digits_of(m.text);
  }
  void operator()(pm::SetUser& m) {
    if (selected_input(panel, context)) panel.form.user = std::move(m.text);
  }
  void operator()(pm::SetPassword& m) {
    if (selected_input(panel, context)) panel.form.password = std::move(m.text);
  }
  void operator()(pm::ToggleInvertPan&) {
    if (selected_input(panel, context)) panel.form.invert_pan = !panel.form.invert_pan;
  }
  void operator()(pm::ToggleInvertTilt&) {
    if (selected_input(panel, context)) panel.form.invert_tilt = !panel.form.invert_tilt;
  }
  void operator()(pm::SetMaxSpeed& m) {
    if (selected_input(panel, context)) panel.form.max_speed = m.value;
  }
  void operator()(pm::Apply&) {
    if (const auto* input = selected_input(panel, context)) apply(panel.form, context, *input);
  }
  void operator()(pm::Remove&) {
    // Clears the configuration by passing none, then resets the form to the defaults an
    // unconfigured input gets.
    const auto* input = selected_input(panel, context);
    if (!input) return;
    if (context.cameras)
      (void)context.cameras->configure(input->shared->id(), std::nullopt, std::nullopt);
    panel.form = form_from_config(std::nullopt);
  }
  void operator()(pm::Move& m) {
    panel.moving = true;
    // Speed scales the direction: pan -1 at speed 0.4 sends -0.4. The top speed from the form
    // isn't applied here.
    send(panel, context, api::ptz_op::Move{m.pan * panel.speed, m.tilt * panel.speed});
  }
  void operator()(pm::Zoom& m) {
    panel.moving = true;
    // Zoom never goes slower than 0.3: a speed of 0.1 sends 0.3, a speed of 0.8 sends 0.8.
    send(panel, context, api::ptz_op::Zoom{m.direction * std::max(panel.speed, 0.3f)});
  }
  void operator()(pm::Focus& m) {
    panel.moving = true;
    send(panel, context, api::ptz_op::Focus{m.direction * 0.5f});
  }
  void operator()(pm::Release&) {
    // Reads and clears the flag in one step, so a Release without a hold before it, or a second
    // one, sends nothing.
    if (!std::exchange(panel.moving, false)) return;
    send(panel, context, api::ptz_op::Stop{});
    // The flag doesn't tell which kind of hold began, so focus is halted as well as pan, tilt and
    // zoom.
    send(panel, context, api::ptz_op::Focus{0.0f});
  }
  void operator()(pm::AutoFocus&) { send(panel, context, api::ptz_op::AutoFocus{}); }
  void operator()(pm::Home&) { send(panel, context, api::ptz_op::Home{}); }
  void operator()(pm::Preset& m) {
    panel.slot = m.slot;
    // The unsigned cast needs a value of 0 or more; a negative slot is sent as 0.
    const auto slot = static_cast<std::uint32_t>(std::max(m.slot, 0));
    if (panel.storing)
      send(panel, context, api::ptz_op::Store{slot});
    else
      send(panel, context, api::ptz_op::Recall{slot});
    // Store mode lasts for one press, whether or not the store succeeded, so the next press
    // recalls.
    panel.storing = false;
  }
  void operator()(pm::SetStoring& m) { panel.storing = m.on; }
  void operator()(pm::SetPresetName& m) {
    const auto* input = selected_input(panel, context);
    if (!input || !context.cameras || panel.slot < 0) return;
    const auto id = input->shared->id();
    if (!context.cameras->config(id)) return;
    context.cameras->set_preset_name(id, static_cast<std::uint32_t>(panel.slot), std::move(m.text));
  }
  void operator()(pm::MakeShot&) {
    if (const auto* input = selected_input(panel, context)) make_shot(panel, context, *input);
  }
  void operator()(pm::SetSpeed& m) { panel.speed = m.value; }
};

}  // namespace

void send(const PtzState& panel, const PanelContext& context, const api::PtzOp& command) {
  const auto* input = selected_input(panel, context);
  if (!input) return;
  if (!context.cameras) return;
  if (auto r = context.cameras->execute(input->shared->id(), command); !r) {
    context.status = fmt::format("PTZ: {}", r.error());
    return;
  }
  // Clears only this tab's own text; a message left by another part of the program stays.
  if (context.status && context.status->size() > 2 && context.status->starts_with("PTZ"))
    context.status.reset();
}

// The message is a copy owned here, which is why the handlers may take it apart.
void update(PtzState& panel, const PanelContext& context, PtzMsg message) {
  std::visit(Update{panel, context}, message);
}

}  // namespace qv::ui::ptz_ui
