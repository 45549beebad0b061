/*
 * Models the key controls and runs the colour pick. The view finds which key the page edits, reads
 * it from the input or its layer, and builds chips and sliders that each carry a ready message
 * with a complete key, or none for off. Changes made with them go out as messages, while the
 * dropper acts on the engine itself. A pick runs Start, Move, Pick and shares one state in the
 * panel; for an input's own key that state also holds the key taken off the engine, so whatever
 * ends the pick must put a key back.
 */
#include "panels/inputs/key_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "panels/inputs/layer_editor.hpp"
#include "qv/platform/unicode.hpp"

namespace qv::ui::key_ui {

namespace {

using common::ChromaKey;
using common::KeyMode;

bool is_colour(const ChromaKey& k) { return k.mode == KeyMode::Chroma; }

// Red exactly zero (of either sign) and green and blue exactly the preset's.
bool shows_preset(const ChromaKey& k, const std::array<float, 3>& preset) {
  return k.color[0] == 0.0f && k.color[1] == preset[1] && k.color[2] == preset[2];
}

// A colour key of `colour`, keeping the current key's values when it is a colour key.
ChromaKey colour_key(const std::optional<ChromaKey>& current, const std::array<float, 3>& colour) {
  // Only a colour key's values carry over. A brightness key uses the same fields as threshold and
  // softness, which would make no sense as similarity and smoothness, so it starts from the
  // defaults, as does a key that was off.
  ChromaKey k;
  if (current && is_colour(*current)) {
    k = *current;
  } else {
    k.similarity = 0.12f;
    k.smoothness = 0.08f;
    k.spill = 0.6f;
  }
  k.mode = KeyMode::Chroma;
  k.color = colour;
  return k;
}

ChromaKey brightness_key() {
  ChromaKey k;
  k.mode = KeyMode::LumaDark;
  k.similarity = 0.1f;
  k.smoothness = 0.1f;
  k.spill = 0.0f;
  return k;
}

Slider slider(const KeyTarget& target, const ChromaKey& shown, std::string label, float min,
              float max, float step, float value, std::string text, float ChromaKey::*field) {
  Slider s{std::move(label), min, max, step, value, std::move(text), {}};
  // The target and key are captured by value, so the callback doesn't depend on the panel model's
  // lifetime. It replaces one field and sends the rest as they were when the row was built.
  s.on_value = [target, shown, field](float v) {
    auto next = shown;
    next.*field = v;
    return send(target, next);
  };
  return s;
}

std::string percent(float v) { return fmt::format("{:.0f} %", v * 100); }

}  // namespace

// The mode is tested before the colour, as a brightness key may still hold a preset's colour. The
// presets match exactly: green with red at 0.01 is Custom.
Shows classify(const std::optional<ChromaKey>& key) {
  if (!key) return Shows::Off;
  if (!is_colour(*key)) return Shows::Brightness;
  if (shows_preset(*key, kGreen)) return Shows::Green;
  if (shows_preset(*key, kBlue)) return Shows::Blue;
  return Shows::Custom;
}

std::string hex_colour(const std::array<float, 3>& colour) {
  std::string out = "#";
  for (const float c : colour) {
    // NaN is replaced before the clamp, which would let it through to an undefined conversion to
    // int. The preset green gives 0, 177 and 64, so "#00B140".
    const double v = std::isnan(c) ? 0.0 : std::round(static_cast<double>(c) * 255.0);
    out += fmt::format("{:02X}", static_cast<int>(std::clamp(v, 0.0, 255.0)));
  }
  return out;
}

// The target's type alone picks the message. An empty key travels the same way and means off. The
// key can be moved in each branch because only one of them runs.
Message send(const KeyTarget& target, std::optional<ChromaKey> key) {
  return std::visit(
      [&](const auto& t) -> Message {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, InputKey>)
          return msg::SetInputKey{t.input, std::move(key)};
        else if constexpr (std::is_same_v<T, LayerKey>)
          return msg::Layers{layer_msg::SetLayerKey{t.input, t.layer, std::move(key)}};
        else
          return msg::Engine{common::command::SuperChroma{t.slot, std::move(key)}};
      },
      target);
}

ChromaPanel chroma_panel(const std::optional<ChromaKey>& key, const KeyTarget& target,
                         std::optional<Message> dropper, bool active) {
  ChromaPanel p;
  p.shows = classify(key);
  p.modes.push_back({"OFF", p.shows == Shows::Off, kAmberAccent, send(target, std::nullopt)});
  // GREEN and BLUE change the colour and keep an existing colour key's slider values, so switching
  // between them loses no adjustment.
  p.modes.push_back(
      {"GREEN", p.shows == Shows::Green, kGreenAccent, send(target, colour_key(key, kGreen))});
  p.modes.push_back(
      {"BLUE", p.shows == Shows::Blue, kBlueAccent, send(target, colour_key(key, kBlue))});
  const bool brightness = p.shows == Shows::Brightness;
  // On a brightness key LUMA sends that same key back, so pressing it again doesn't reset
  // threshold, softness or direction.
  p.modes.push_back(
      {"LUMA", brightness, kLumaAccent, send(target, brightness ? *key : brightness_key())});
  if (dropper && !std::holds_alternative<SuperKey>(target))
    p.modes.push_back({active ? "CLICK THE PICTURE\u2026" : "DROPPER", active, kAmberAccent,
                       std::move(*dropper)});
  // Custom is never the answer for an empty key, so the key can be dereferenced here, ahead of the
  // check for none.
  if (p.shows == Shows::Custom) {
    p.swatch = key->color;
    p.colour_text = hex_colour(key->color);
  }
  if (!key) return p;
  const auto& k = *key;
  if (is_colour(k)) {
    p.sliders.push_back(slider(target, k, "Similarity", 0, 0.4f, 0.005f, k.similarity,
                               fmt::format("{:.3f}", k.similarity), &ChromaKey::similarity));
    p.sliders.push_back(slider(target, k, "Smoothness", 0, 0.3f, 0.005f, k.smoothness,
                               fmt::format("{:.3f}", k.smoothness), &ChromaKey::smoothness));
    p.sliders.push_back(slider(target, k, "Spill reduction", 0, 1, 0.01f, k.spill, percent(k.spill),
                               &ChromaKey::spill));
    p.help = kColourHelp;
    return p;
  }
  // Both chips send the current key with just the mode changed, so threshold and softness survive
  // the switch between dark and bright.
  auto dark = k, bright = k;
  dark.mode = KeyMode::LumaDark;
  bright.mode = KeyMode::LumaBright;
  p.keys_out = std::array<Chip, 2>{
      Chip{"DARK", k.mode == KeyMode::LumaDark, kAmberAccent, send(target, dark)},
      Chip{"BRIGHT", k.mode == KeyMode::LumaBright, kAmberAccent, send(target, bright)}};
  // Brightness keys reuse the colour key's fields: similarity is the threshold and smoothness the
  // softness. A similarity of 0.1 reads "10 %".
  p.sliders.push_back(slider(target, k, "Threshold", 0, 1, 0.005f, k.similarity,
                             percent(k.similarity), &ChromaKey::similarity));
  p.sliders.push_back(slider(target, k, "Softness", 0, 0.5f, 0.005f, k.smoothness,
                             percent(k.smoothness), &ChromaKey::smoothness));
  p.help = kBrightnessHelp;
  return p;
}

namespace {

bool same_target(const DropperTarget& a, const DropperTarget& b) { return a == b; }

std::string source_name(const std::vector<InputEntry>& inputs, const common::BusSource& source) {
  if (const auto* in = std::get_if<common::bus_source::Input>(&source)) {
    const auto* e = find_input(inputs, in->id);
    return e ? platform::unicode_upper(e->shared->name()) : std::string("?");
  }
  return source_display_name(inputs, source);  // BLACK, BARS
}

}  // namespace

// Lists the keys that can be edited, settles which one is shown, then builds the panel and the
// picture for that one. The panel state is only read, so a stale choice is worked around here and
// not corrected.
KeyPage view(const InputsState& panel, const std::vector<InputEntry>& inputs,
             const EnginePort& engine, std::uint64_t id, bool composite) {
  KeyPage page;
  const auto* entry = find_input(inputs, id);
  const auto layers = inputs::editable_layers(engine, id);
  const common::BusSource self = common::bus_source::Input{id};
  if (!composite) page.choices.push_back({"THIS INPUT · EVERYWHERE", KeyOn{}, false, {}});
  for (std::size_t i = 0; i < layers.size(); ++i) {
    // A layer showing the input itself is left out, but the others keep their place in the full
    // list: when the first layer is the input itself, the second is still "LAYER 2" with index 1,
    // which is what the layer messages need.
    if (layers[i].source == self) continue;
    page.choices.push_back(
        {fmt::format("LAYER {} · {}", i + 1, source_name(inputs, layers[i].source)),
         KeyOn{true, i},
         false,
         {}});
  }
  // Happens for a composite with no layer to key; the code below needs at least one choice.
  if (page.choices.empty()) return page;

  // When the remembered choice isn't on offer, for instance because its layer was removed, the
  // first choice is shown.
  const auto shown_at = [&]() -> std::size_t {
    for (std::size_t k = 0; k < page.choices.size(); ++k)
      if (page.choices[k].target == panel.key_on) return k;
    return 0;
  }();
  for (std::size_t k = 0; k < page.choices.size(); ++k) {
    auto& c = page.choices[k];
    c.selected = k == shown_at;
    c.message = msg::KeyOn{c.target};
  }
  const KeyOn shown = page.choices[shown_at].target;
  page.help = shown.layer ? kLayerHelp : kInputHelp;

  std::optional<ChromaKey> key;
  DropperTarget target = InputKey{id};
  if (shown.layer) {
    target = LayerKey{id, shown.index};
    if (shown.index < layers.size()) key = layers[shown.index].chroma;
  } else if (entry) {
    key = entry->shared->key();
  }
  // The pick belongs to one target, so while it runs for another layer or input this page's
  // DROPPER chip isn't lit.
  const bool active = panel.dropper && same_target(panel.dropper->target, target);
  const KeyTarget panel_target =
      shown.layer ? KeyTarget(LayerKey{id, shown.index}) : KeyTarget(InputKey{id});
  page.panel =
      chroma_panel(key, panel_target, Message(msg::Dropper{dropper_msg::Start{target}}), active);

  // While a layer's colour is picked the picture is the layer's source, the same input the pick
  // samples. A layer of black or bars has no input to show, so there is no picture and dropping
  // stays false. Otherwise the page's own input is pictured, and only when the shown key is on.
  if (active && shown.layer) {
    if (shown.index < layers.size())
      if (const auto* in = std::get_if<common::bus_source::Input>(&layers[shown.index].source))
        page.picture = in->id;
  } else if (active || key) {
    page.picture = id;
  }
  page.dropping = active && page.picture.has_value();
  return page;
}

std::uint64_t input_of(const DropperTarget& target) {
  return std::visit([](const auto& t) { return t.input; }, target);
}

// Does nothing when no pick runs. Only a pick for an input's own key has something saved, as a
// layer's key stays on during its pick.
void end_dropper(InputsState& panel, EnginePort& engine) {
  if (!panel.dropper) return;
  const auto d = *std::exchange(panel.dropper, std::nullopt);
  if (d.saved) engine.set_input_key(input_of(d.target), d.saved);
}

// During a pick the input itself reports no key, so saving what it reports would lose the key for
// good. The target must match, since other inputs keep theirs.
std::optional<ChromaKey> key_to_save(const InputsState& panel, const engine::InputShared& input) {
  if (panel.dropper && panel.dropper->saved &&
      panel.dropper->target == DropperTarget(InputKey{input.id()}))
    return panel.dropper->saved;
  return input.key();
}

void dropper(InputsState& panel, const PanelContext& ctx, const DropperMsg& message) {
  if (const auto* start = std::get_if<dropper_msg::Start>(&message)) {
    // A pick under way is ended before the new one starts, which returns its key to its input.
    // Without this the new state would overwrite the only copy of it.
    if (panel.dropper) {
      const bool same = same_target(panel.dropper->target, start->target);
      end_dropper(panel, ctx.engine);
      // The armed dropper's own button cancels it.
      if (same) return;
    }
    DropperState d{start->target, 0, 0, std::nullopt};
    // An input's own key is switched off for the pick, so the backdrop it removes is visible
    // again. With no key there is nothing to save or to restore.
    if (const auto* own = std::get_if<InputKey>(&start->target)) {
      if (const auto* e = find_input(ctx.inputs, own->input)) {
        if (auto key = e->shared->key()) {
          d.saved = key;
          ctx.engine.set_input_key(own->input, std::nullopt);
        }
      }
    }
    panel.dropper = d;
    return;
  }
  if (const auto* move = std::get_if<dropper_msg::Move>(&message)) {
    if (panel.dropper) {
      panel.dropper->x = move->x;
      panel.dropper->y = move->y;
    }
    return;
  }
  if (!panel.dropper) return;
  // The state is taken out first, so the pick is over on each path below, failed or not. From here
  // the copy holds the only record of the saved key.
  const auto d = *std::exchange(panel.dropper, std::nullopt);
  const auto input = input_of(d.target);
  // A layer is sampled from its source input, not from the input that contains it. It stays empty
  // when the layer is gone or shows no input, which ends as a failed read.
  std::optional<std::uint64_t> sampled;
  const auto* layer = std::get_if<LayerKey>(&d.target);
  if (!layer) {
    sampled = input;
  } else {
    const auto layers = inputs::editable_layers(ctx.engine, input);
    if (layer->layer < layers.size())
      if (const auto* in = std::get_if<common::bus_source::Input>(&layers[layer->layer].source))
        sampled = in->id;
  }
  std::optional<std::array<float, 3>> colour;
  // Before its first picture an input is drawn black: that is no colour to key.
  const auto* source = sampled ? find_input(ctx.inputs, *sampled) : nullptr;
  // The pointer is in units of the 384 x 216 picture and sampled as fractions: 192, 54 becomes
  // 0.5, 0.25.
  if (source && source->shared->info().picture)
    colour = ctx.engine.sample_colour(*sampled, d.x / kPictureWidth, d.y / kPictureHeight);
  if (!colour) {
    // A failed pick must leave the input as it was before the pick began.
    if (d.saved) ctx.engine.set_input_key(input, d.saved);
    ctx.status = "Dropper: couldn't read the picture";
    return;
  }
  if (!layer) {
    // The saved key is the base, as the engine's copy is off: its similarity, smoothness and spill
    // stay and only the colour changes.
    ctx.engine.set_input_key(input, colour_key(d.saved, *colour));
    return;
  }
  // Read again after sampling, so the list stored below is based on the layers as they are now.
  // Only this layer's key is replaced.
  auto layers = inputs::editable_layers(ctx.engine, input);
  // The layer went while the picture was read: nothing to key.
  if (layer->layer >= layers.size()) return;
  layers[layer->layer].chroma = colour_key(layers[layer->layer].chroma, *colour);
  composite_ui::store_layers(ctx.engine, input, std::move(layers));
}

}  // namespace qv::ui::key_ui
