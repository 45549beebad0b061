// Input creation, source change and vertical pairing, and the ID maps the reports and JSON
// bodies use.
#include <charconv>
#include <nlohmann/json.hpp>

#include "qv/api/command_json.hpp"
#include "qv/api/names.hpp"
#include "qv/common/text.hpp"
#include "qv/records/production.hpp"
#include "record.hpp"

namespace qv::api {

namespace {

using detail::find_input;
using detail::lower_ascii;
using detail::no_input;

// Channel A for "replay" and "replay:a", B for "replay:b", ignoring case and the spaces around.
std::optional<ReplaySide> replay_channel(std::string_view spec) {
  // Trimming and lowering come first, so " Replay:B " gives B as readily as "replay:b".
  const auto s = lower_ascii(common::trim(spec));
  if (s == "replay" || s == "replay:a") return ReplaySide::A;
  if (s == "replay:b") return ReplaySide::B;
  // Other text, "replay:c" included, is no replay channel, so add_input goes on to hand it to the
  // source opener.
  return std::nullopt;
}

// An unsigned 32-bit decimal number, one optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // With this scan done, from_chars can fail only on overflow: "+7" gives 7, "++7" stops here at
  // the second sign, and "4294967296" is refused below.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// "shot:" + camera + ":" + preset, split at the last ":" so a camera named with a colon works.
struct ShotSpec {
  std::string camera;
  std::string preset;
};
// Expects trimmed text, as the lower-case prefix must come first. "shot:cam:1:3" gives camera
// "cam:1" and preset "3", while "shot:3" has no second colon and gives nothing. The preset stays
// text here; callers check it with parse_u32.
std::optional<ShotSpec> split_shot(std::string_view spec) {
  if (!spec.starts_with("shot:")) return std::nullopt;
  const auto rest = spec.substr(5);
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return ShotSpec{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

std::vector<std::string> names_of(const std::vector<engine::InputPtr>& inputs) {
  std::vector<std::string> names;
  for (const auto& in : inputs) names.push_back(in->name());
  return names;
}

// Records the spec an input was made from; add_input, set_input_source and ptz_camera later read
// it back to tell what kind of input it is. Does nothing if the id is no longer found.
void set_spec(const engine::Engine& engine, std::uint64_t id, std::string spec) {
  if (auto in = find_input(engine, id)) in->set_spec(std::move(spec));
}

}  // namespace

// A prefix test, so "composite:portrait" and "mix:vertical" count too. set_input_source uses it on
// both the present spec and the new one.
bool spec_is_built_in(std::string_view spec) {
  const auto s = common::trim(spec);
  return s.starts_with("composite") || s.starts_with("mix") || s.starts_with("delay") ||
         s.starts_with("shot:") || replay_channel(s).has_value();
}

bool is_source_spec(std::string_view spec) {
  if (spec.starts_with("mix") || spec.starts_with("delay") || spec.starts_with("shot:"))
    return false;
  return !replay_channel(spec).has_value();
}

// Tries the built-in forms in turn, each returning on its own, and leaves what remains to the
// source opener. Gives the new input's id, or a message for the user.
std::expected<std::uint64_t, std::string> ApiService::add_input(std::string_view spec) const {
  auto engine = api_->strong();
  if (!engine) return std::unexpected(std::string(engine_stopped));
  const auto trimmed = common::trim(spec);
  const auto lowered = lower_ascii(trimmed);
  const auto& format = engine->config().format;
  // Width and height swapped for the vertical forms: a 1920 by 1080 format gives 1080 by 1920.
  const std::pair<std::uint32_t, std::uint32_t> rotated{format.height, format.width};
  // One list serves the limit, the numbering, the camera search and the opener's position, so it
  // must be read before the new input is added.
  const auto inputs = engine->lineup().inputs();
  if (inputs.size() >= records::max_inputs) return std::unexpected(records::too_many_inputs_text());
  auto settings = engine->settings();

  // Counts specs rather than reading names: with one "composite" and one "composite:portrait"
  // present, the next number is 3. Shots are composites too but carry a "shot:" spec, so they
  // don't count.
  auto composite_number = [&] {
    std::size_t n = 1;
    for (const auto& in : inputs)
      if (in->spec().starts_with("composite")) ++n;
    return n;
  };

  if (lowered == "composite")
    return settings.add_composite(fmt::format("Composite {}", composite_number()), std::nullopt);
  if (lowered == "composite:portrait") {
    const auto id =
        settings.add_composite(fmt::format("Composite {} (vertical)", composite_number()), rotated);
    set_spec(*engine, id, "composite:portrait");
    return id;
  }
  if (lowered == "mix:vertical")
    return settings.add_sub_mix(vertical_mix_name(names_of(inputs)), "mix:vertical", rotated, true);
  if (lowered == "mix")
    return settings.add_sub_mix(next_mix_name(names_of(inputs)), "mix", std::nullopt, false);

  // Tests the trimmed text, not the lowered one, because the camera part is compared with uids in
  // exact case.
  if (trimmed.starts_with("shot:")) {
    const auto shot = split_shot(trimmed);
    if (!shot) return std::unexpected(std::string("shot:<camera>:<preset number>"));
    const auto preset = parse_u32(shot->preset);
    if (!preset) return std::unexpected(fmt::format("shot: bad preset number {}", shot->preset));
    engine::InputPtr camera;
    // The uid is tried over all inputs before any name, so an input that happens to be named like
    // another's uid can't take its place.
    for (const auto& in : inputs)
      if (in->uid() == shot->camera) {
        camera = in;
        break;
      }
    if (!camera)
      for (const auto& in : inputs)
        if (lower_ascii(in->name()) == lower_ascii(shot->camera)) {
          camera = in;
          break;
        }
    // An absent camera is no error: the composite is made without layers and keeps the camera text
    // as given, so ptz_camera can resolve it once an input with that uid exists.
    if (!camera) {
      const auto id = settings.add_composite(fmt::format("Shot {}", *preset), std::nullopt);
      set_spec(*engine, id, fmt::format("shot:{}:{}", shot->camera, *preset));
      return id;
    }
    // Stands unless the camera has a PTZ configuration with a preset in this slot, whose name then
    // replaces it.
    std::string label = fmt::format("Preset {}", *preset);
    if (const auto& ptz = api_->services.ptz)
      if (auto config = ptz->config(camera->id()))
        for (const auto& p : config->presets)
          if (p.slot == *preset) {
            label = p.name;
            break;
          }
    const auto id =
        settings.add_composite(fmt::format("{} \u00b7 {}", camera->name(), label), std::nullopt);
    // Stores the uid even when the camera was asked for by name, since ptz_camera matches uids
    // only. The preset is written from the parsed number, so "+3" becomes "3".
    set_spec(*engine, id, fmt::format("shot:{}:{}", camera->uid(), *preset));
    settings.set_layers(id, {common::CompositeLayer{common::bus_source::Input{camera->id()},
                                                    common::Transform{}, 1.0f, std::nullopt}});
    return id;
  }

  if (const auto side = replay_channel(trimmed)) {
    const std::string name = *side == ReplaySide::A ? "Replay A" : "Replay B";
    // One input per side: "replay" and "replay:a" both mean A and exclude each other. Inputs of
    // other kinds give an empty optional, which never equals a set side.
    for (const auto& in : inputs)
      if (replay_channel(in->spec()) == side)
        return std::unexpected(fmt::format("there is already a {} input", name));
    // The replay service may be unset or may return no store; both end in the same message.
    auto store = api_->services.replay ? api_->services.replay() : nullptr;
    if (!store) return std::unexpected(std::string("replay isn't available"));
    auto source = store->player_source(*side, name);
    if (!source) return std::unexpected(source.error());
    auto id = engine->lineup().add_input(std::move(*source));
    if (!id) return std::unexpected(id.error());
    set_spec(*engine, *id, *side == ReplaySide::A ? "replay" : "replay:b");
    return *id;
  }

  if (!api_->services.open_source) return std::unexpected(std::string("no source opener"));
  // The second argument is the new input's position, here the count so far; set_input_source
  // passes the index of the input it changes.
  auto source = api_->services.open_source(spec, inputs.size());
  if (!source) return std::unexpected(source.error());
  auto id = engine->lineup().add_input(std::move(*source));
  if (!id) return std::unexpected(id.error());
  if (auto in = find_input(*engine, *id)) {
    in->set_spec(std::string(spec));
    // A new file clip starts with play on take set and looping off.
    if (in->is_file_clip()) engine->lineup().play_clip(*id, true, false);
  }
  return *id;
}

// Everything that can be refused is checked, and the new source opened, before the lineup is
// touched, so a source that fails to open leaves the input as it was.
std::expected<void, std::string> ApiService::set_input_source(std::uint64_t id,
                                                              std::string_view spec) const {
  const auto trimmed = std::string(common::trim(spec));
  if (trimmed.empty()) return std::unexpected(std::string("the new source is empty"));
  auto engine = api_->strong();
  if (!engine) return std::unexpected(std::string(engine_stopped));
  const auto inputs = engine->lineup().inputs();
  std::size_t position = 0;
  engine::InputPtr input;
  for (; position < inputs.size(); ++position)
    if (inputs[position]->id() == id) {
      input = inputs[position];
      break;
    }
  if (!input) return std::unexpected(no_input(id));
  // Both directions are barred: a mix can't be turned into a camera here, nor a camera into a mix
  // by the next check.
  if (spec_is_built_in(input->spec()))
    return std::unexpected(
        fmt::format("{} is built in the switcher: it has no source to change", input->name()));
  if (spec_is_built_in(trimmed))
    return std::unexpected(
        fmt::format("{} is built in the switcher: add it with + ADD INPUT", trimmed));
  // Must be read before the swap, while the input still describes its old source.
  const bool was_clip = input->is_file_clip();
  const bool play_on_take = input->play_on_take(), looping = input->looping();
  if (!api_->services.open_source) return std::unexpected(std::string("no source opener"));
  auto source = api_->services.open_source(trimmed, position);
  if (!source) return std::unexpected(fmt::format("can't open {}: {}", trimmed, source.error()));
  if (auto r = engine->lineup().set_input_source(id, std::move(*source), trimmed); !r)
    return std::unexpected(r.error());
  // Clip to clip keeps the operator's two playback settings; a clip replacing something else gets
  // the same defaults as in add_input.
  if (auto now = find_input(*engine, id); now && now->is_file_clip()) {
    if (was_clip)
      engine->lineup().play_clip(id, play_on_take, looping);
    else
      engine->lineup().play_clip(id, true, false);
  }
  return {};
}

std::expected<void, std::string> ApiService::set_vertical(std::uint64_t id, VerticalPartner partner,
                                                          std::optional<float> x) const {
  auto engine = api_->strong();
  if (!engine) return std::unexpected(std::string(engine_stopped));
  auto settings = engine->settings();
  // Starts from the stored pairing, so a call can change the partner or x alone and keep the
  // other.
  auto v = settings.vertical(id).value_or(engine::Vertical{});
  if (std::holds_alternative<vertical_partner::None>(partner)) {
    v.partner.reset();
  } else if (const auto* p = std::get_if<vertical_partner::Input>(&partner)) {
    if (!find_input(*engine, p->id)) return std::unexpected(no_input(p->id));
    v.partner = p->id;
  }
  if (x) v.x = std::clamp(*x, 0.0f, 1.0f);
  // No partner and a centred x leave nothing worth storing, so the entry is removed. With x at
  // 0.25 it stays even without a partner.
  if (!v.partner && v.x == 0.5f)
    settings.set_vertical(id, std::nullopt);
  else
    settings.set_vertical(id, v);
  return {};
}

// Follows a shot input back to its camera's id and preset number. Empty when the input isn't a
// shot, the preset doesn't parse, or no present input has the stored uid.
std::optional<std::pair<std::uint64_t, std::uint32_t>> ApiService::ptz_camera(
    std::uint64_t id) const {
  auto engine = api_->strong();
  if (!engine) return std::nullopt;
  const auto in = find_input(*engine, id);
  if (!in) return std::nullopt;
  const auto shot = split_shot(in->spec());
  if (!shot) return std::nullopt;
  const auto preset = parse_u32(shot->preset);
  if (!preset) return std::nullopt;
  for (const auto& other : engine->lineup().inputs())
    if (other->uid() == shot->camera) return std::pair{other->id(), *preset};
  return std::nullopt;
}

std::expected<std::unordered_map<std::uint64_t, std::string>, std::string> ApiService::id_text_map()
    const {
  auto engine = api_->strong();
  if (!engine) return std::unexpected(std::string(engine_stopped));
  std::unordered_map<std::uint64_t, std::string> map;
  for (const auto& in : engine->lineup().inputs()) map.emplace(in->id(), in->uid());
  return map;
}

// Turns the map round to uid to id, resolves the body's input ids with it, and only then reads the
// command. The body is taken by value, so the caller's copy stays unchanged.
std::expected<common::Command, std::string> ApiService::command_from_json(json::Value body) const {
  auto ids = id_text_map();
  if (!ids) return std::unexpected(ids.error());
  std::unordered_map<std::string, std::uint64_t> by_text;
  for (const auto& [id, text] : *ids) by_text.emplace(text, id);
  if (auto r = resolve_input_ids(body, by_text); !r) return std::unexpected(r.error());
  return command_from_value(body);
}

}  // namespace qv::api
