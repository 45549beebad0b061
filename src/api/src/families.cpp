// The family executors: buses, composite layers and vertical stacks, multiviews, PTZ. Each
// reads a whole list, changes a copy and hands the list back; of two edits at once the one
// written last wins.
#include <algorithm>
#include <cmath>

#include "qv/api/names.hpp"
#include "qv/common/overloaded.hpp"
#include "record.hpp"

namespace qv::api::detail {

namespace {

using Void = std::expected<void, std::string>;

// Audio edits travel as switcher commands, wrapped in a shared pointer to const so that the
// command can be passed around without copying its lists.
void audio(const engine::Engine& engine, common::AudioCommand command) {
  engine.switcher().command(
      common::command::Audio{std::make_shared<const common::AudioCommand>(std::move(command))});
}

// The error for an index out of range. n is the number the user sees, counted from one: index 2
// with two buses gives "bus 3: there are 2", and index 1 with one gives "bus 2: there is 1".
std::string there(std::string_view what, std::size_t n, std::size_t count) {
  return fmt::format("{} {}: there {} {}", what, n, count == 1 ? "is" : "are", count);
}

// A snapshot of the inputs in lineup order, in the form mix_minus_label needs to turn input IDs
// into a readable bus name.
std::vector<InputEntry> entries(const engine::Engine& engine) {
  std::vector<InputEntry> out;
  for (const auto& in : engine.lineup().inputs())
    out.push_back(InputEntry{in->id(), in->uid(), in->name(), in->spec(), std::nullopt});
  return out;
}

// Removes each occurrence of the ID, and does nothing when it isn't in the list.
void erase_all(std::vector<std::uint64_t>& list, std::uint64_t id) {
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

}  // namespace

// ---- buses ----------------------------------------------------------------------------------

Void set_aux_buses(const engine::Engine& engine, const BusCommand& command) {
  namespace bc = bus_command;
  // The working copy. Handlers change it and call apply; those that return an error leave the
  // engine's buses untouched.
  auto buses = audio_view(engine).buses;
  const auto count = buses.size();
  // Turns a zero-based index into a pointer into the working copy. A push_back could invalidate
  // it, so the adding handlers don't use it.
  auto bus_at = [&](std::size_t index) -> std::expected<common::BusDef*, std::string> {
    if (index >= count) return std::unexpected(there("bus", index + 1, count));
    return &buses[index];
  };
  // Sends the whole list, not just the changed bus.
  auto apply = [&] {
    audio(engine, common::audio_command::Buses{buses});
    return Void{};
  };
  // Checked before anything is added, so a refused add leaves the list as it was.
  auto full = [&]() -> Void {
    if (count >= common::max_buses)
      return std::unexpected(fmt::format("at most {} buses", common::max_buses));
    return {};
  };
  return std::visit(
      common::Overloaded{
          [&](const bc::AddAux& c) -> Void {
            if (auto f = full(); !f) return f;
            // count was taken before the push, so with two buses the default name is "Aux 3". The
            // number counts buses of all kinds, not only aux ones.
            buses.push_back(common::BusDef{c.name.value_or(fmt::format("Aux {}", count + 1)),
                                           common::bus_kind::Sends{}, 0.0f, false});
            return apply();
          },
          [&](const bc::AddMixMinus& c) -> Void {
            if (auto f = full(); !f) return f;
            buses.push_back(
                common::BusDef{c.name.value_or(mix_minus_label(c.inputs, entries(engine))),
                               common::bus_kind::MixMinus{c.inputs, {}}, 0.0f, false});
            return apply();
          },
          [&](const bc::Gain& c) -> Void {
            // The gain is held to -96 to 12 dB: a request for 20 becomes 12.
            auto b = bus_at(c.index);
            if (!b) return std::unexpected(b.error());
            (*b)->gain_db = std::clamp(c.db, -96.0f, 12.0f);
            return apply();
          },
          [&](const bc::Mute& c) -> Void {
            // Without an explicit value the command toggles the mute.
            auto b = bus_at(c.index);
            if (!b) return std::unexpected(b.error());
            (*b)->mute = c.mute.value_or(!(*b)->mute);
            return apply();
          },
          [&](const bc::Name& c) -> Void {
            auto b = bus_at(c.index);
            if (!b) return std::unexpected(b.error());
            (*b)->name = c.name;
            return apply();
          },
          [&](const bc::Exclude& c) -> Void {
            auto b = bus_at(c.index);
            if (!b) return std::unexpected(b.error());
            // Only a mix-minus has an exclude list; get_if gives null for the other kinds.
            auto* mm = std::get_if<common::bus_kind::MixMinus>(&(*b)->kind);
            if (!mm) return std::unexpected(fmt::format("bus {} isn't a mix-minus", c.index + 1));
            // Replaces the list as a whole instead of adding to it. The include list stays as it
            // is.
            mm->exclude = c.inputs;
            return apply();
          },
          [&](const bc::SendLevel& c) -> Void {
            // The bus is looked up only to check the index, as the level goes out as its own
            // command and not through the bus list. The finite test comes before the clamp because
            // std::clamp would let a NaN through; a level that isn't finite becomes 0.
            if (auto b = bus_at(c.index); !b) return std::unexpected(b.error());
            // The level as given (the parser has turned decibels into 0..1 already).
            const float level = std::isfinite(c.level) ? std::clamp(c.level, 0.0f, 1.0f) : 0.0f;
            audio(engine, common::audio_command::Send{c.input, c.index, level});
            return {};
          },
          [&](const bc::Send& c) -> Void {
            auto b = bus_at(c.index);
            if (!b) return std::unexpected(b.error());
            auto* mm = std::get_if<common::bus_kind::MixMinus>(&(*b)->kind);
            // On the other kinds of bus, on and off are simply full level and zero, so an earlier
            // level in between is not remembered.
            if (!mm) {
              audio(engine, common::audio_command::Send{c.input, c.index, c.on ? 1.0f : 0.0f});
              return {};
            }
            // A mix-minus follows the master: a strip routed to master is in unless excluded, one
            // that isn't is out unless included. The strip's routing therefore decides which list
            // has to record the wish. An input without a strip counts as routed to master.
            bool to_master = true;
            for (const auto& strip : audio_view(engine).strips)
              if (strip.id == c.input) to_master = strip.settings.master;
            // Clearing both lists first keeps the ID from appearing twice or in both. Often that
            // is all it takes: switching on a strip that goes to master just drops its exclusion,
            // while switching it off then adds one.
            erase_all(mm->exclude, c.input);
            erase_all(mm->include, c.input);
            if (to_master && !c.on) mm->exclude.push_back(c.input);
            if (!to_master && c.on) mm->include.push_back(c.input);
            return apply();
          },
          [&](const bc::SendMaster& c) -> Void {
            // Concerns the strip's own routing to master, so there is no bus index to check.
            audio(engine, common::audio_command::ToMaster{c.input, c.on});
            return {};
          },
      },
      command);
}

// ---- composite layers -----------------------------------------------------------------------

Void set_composite_layer(const engine::Engine& engine, std::uint64_t id,
                         const LayerCommand& command) {
  namespace lc = layer_command;
  auto settings = engine.settings();
  // Having a layer list is what makes an input a composite, both here and in the nesting check
  // below.
  auto layers = settings.layers(id);
  if (!layers) return std::unexpected(std::string("that input isn't a composite"));
  const auto count = layers->size();
  // Refuses a source that is itself a composite, the composite being edited included, so layers
  // can't form a loop. Sources that carry no input ID pass.
  auto nested = [&](const common::BusSource& source) -> Void {
    const auto in = common::input_id(source);
    if (in && settings.layers(*in))
      return std::unexpected(std::string("a composite can't be a layer of a composite"));
    return {};
  };
  // Gives a pointer into the working copy. The message counts from one: index 2 of a single layer
  // gives "layer 3: the composite has 1 layer".
  auto layer_at = [&](std::size_t index) -> std::expected<common::CompositeLayer*, std::string> {
    if (index >= count)
      return std::unexpected(fmt::format("layer {}: the composite has {} layer{}", index + 1, count,
                                         count == 1 ? "" : "s"));
    return &(*layers)[index];
  };
  Void r =
      std::visit(common::Overloaded{
                     [&](const lc::Source& c) -> Void {
                       // The source is checked before the index, so when both are wrong the
                       // nesting error is the one reported.
                       if (auto n = nested(c.source); !n) return n;
                       auto l = layer_at(c.index);
                       if (!l) return std::unexpected(l.error());
                       (*l)->source = c.source;
                       return {};
                     },
                     [&](const lc::Opacity& c) -> Void {
                       auto l = layer_at(c.index);
                       if (!l) return std::unexpected(l.error());
                       (*l)->opacity = std::clamp(c.opacity, 0.0f, 1.0f);
                       return {};
                     },
                     [&](const lc::Pip& c) -> Void {
                       auto l = layer_at(c.index);
                       if (!l) return std::unexpected(l.error());
                       (*l)->transform = c.transform;
                       return {};
                     },
                     [&](const lc::Position& c) -> Void {
                       // Moves the layer and keeps its scale unless a new one is given. The floor
                       // of 0.01 keeps a scale of zero or less from making the layer vanish or
                       // flip; x and y are taken as they come.
                       auto l = layer_at(c.index);
                       if (!l) return std::unexpected(l.error());
                       (*l)->transform.x = c.x;
                       (*l)->transform.y = c.y;
                       if (c.scale) (*l)->transform.scale = std::max(*c.scale, 0.01f);
                       return {};
                     },
                     [&](const lc::Crop& c) -> Void {
                       auto l = layer_at(c.index);
                       if (!l) return std::unexpected(l.error());
                       // With each side held to 0.49, two opposite sides take at most 0.98, so a
                       // sliver of the picture remains.
                       for (std::size_t i = 0; i < 4; ++i)
                         (*l)->transform.crop[i] = std::clamp(c.crop[i], 0.0f, 0.49f);
                       return {};
                     },
                     [&](const lc::Remove& c) -> Void {
                       if (auto l = layer_at(c.index); !l) return std::unexpected(l.error());
                       // The layers after this one move down by one index, which matters to a
                       // caller that removes several in a row.
                       layers->erase(layers->begin() + static_cast<std::ptrdiff_t>(c.index));
                       return {};
                     },
                     [&](const lc::Add& c) -> Void {
                       if (auto n = nested(c.source); !n) return n;
                       // The new layer goes to the end of the list with a default transform and
                       // full opacity.
                       layers->push_back(common::CompositeLayer{c.source, {}, 1.0f, std::nullopt});
                       return {};
                     },
                     [&](const lc::Clear&) -> Void {
                       layers->clear();
                       return {};
                     },
                 },
                 command);
  // Nothing has reached the engine yet, so returning here drops the working copy and leaves the
  // composite unchanged.
  if (!r) return r;
  settings.set_layers(id, std::move(*layers));
  return {};
}

// Builds a portrait companion for a composite: its layers, ordered from left to right, become
// equal bands from top to bottom in a new composite, which is then linked as the vertical partner.
// Returns the new input's ID. The source composite's own layers aren't changed.
std::expected<std::uint64_t, std::string> stack_vertical(const ApiService& service,
                                                         const engine::Engine& engine,
                                                         std::uint64_t id) {
  auto settings = engine.settings();
  const auto layers = settings.layers(id);
  if (!layers) return std::unexpected(std::string("that input isn't a composite"));
  const auto in = find_input(engine, id);
  const std::string name = in ? in->name() : std::string();
  // Black layers would only waste a band, so they are dropped before the bands are counted. The
  // empty check that follows also keeps the divisions by n below from dividing by zero.
  std::vector<common::CompositeLayer> kept;
  for (const auto& l : *layers)
    if (!std::holds_alternative<common::bus_source::Black>(l.source)) kept.push_back(l);
  if (kept.empty()) return std::unexpected(std::string("the composite has no layers to stack"));
  // The sort is stable, so layers with the same x keep their layer order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    // The total order of floats: NaNs sort after every number.
    const float x = a.transform.x, y = b.transform.x;
    // A plain less-than isn't a strict weak order once NaNs are present, and sorting with it would
    // be undefined. Two NaNs compare as equal here.
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return x < y;
  });
  const auto n = static_cast<float>(kept.size());
  const auto& format = engine.config().format;
  const float w = static_cast<float>(format.width), h = static_cast<float>(format.height);
  // The portrait frame is h wide and w high, so a band is h by w/n. A picture filling the band's
  // height shows n*h*h/(w*w) of its width, and the rest is cut equally from both sides. At
  // 1920x1080, two layers show about 0.633 and crop 0.184 on each side; four give a negative
  // value, which becomes 0. The upper limit of 0.45 keeps at least a tenth of the width.
  const float crop = std::clamp((1.0f - n * h * h / (w * w)) / 2.0f, 0.0f, 0.45f);
  std::vector<common::CompositeLayer> stacked;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Source, chroma and opacity carry over; position, scale and crop are set anew, as the old
    // ones belonged to the landscape layout.
    common::CompositeLayer l;
    l.source = kept[i].source;
    l.chroma = kept[i].chroma;
    l.opacity = kept[i].opacity;
    l.transform.x = 0.5f;
    // The centre of band i as a share of the height: two layers sit at 0.25 and 0.75.
    l.transform.y = (static_cast<float>(i) + 0.5f) / n;
    l.transform.scale = 1.0f;
    l.transform.crop = {crop, 0.0f, crop, 0.0f};
    stacked.push_back(l);
  }
  // Made only after the layers are worked out, so the refusals above leave no new input behind.
  auto made = service.add_input("composite:portrait");
  if (!made) return std::unexpected(made.error());
  engine.lineup().rename_input(*made, fmt::format("{} (vertical)", name));
  settings.set_layers(*made, std::move(stacked));
  // The link comes last, when the new composite already has its name and layers. No x is passed,
  // as the partner is a whole input.
  if (auto linked = service.set_vertical(id, vertical_partner::Input{*made}, std::nullopt); !linked)
    return std::unexpected(linked.error());
  return *made;
}

// ---- multiviews -----------------------------------------------------------------------------

Void set_multiview(const engine::Engine& engine, const MultiviewCommand& command) {
  namespace mc = multiview_command;
  auto display = engine.display();
  auto list = display.multiviews();
  const auto count = list.size();
  // Points into the working copy, which must not grow while the pointer is in use.
  auto at = [&](std::size_t index) -> std::expected<common::Multiview*, std::string> {
    if (index >= count) return std::unexpected(there("multiview", index + 1, count));
    return &list[index];
  };
  Void r = std::visit(common::Overloaded{
                          [&](const mc::Add& c) -> Void {
                            common::Multiview mv;
                            mv.name = c.name.value_or(fmt::format("Multiview {}", count + 1));
                            mv.layout = common::MvLayout::TwoPlusEight;
                            // The cells come from the layout, so their number matches it; the cell
                            // command below relies on that for its range check.
                            mv.cells = common::Multiview::with_layout(mv.layout);
                            mv.meters = true;
                            list.push_back(std::move(mv));
                            return {};
                          },
                          [&](const mc::Name& c) -> Void {
                            auto m = at(c.index);
                            if (!m) return std::unexpected(m.error());
                            (*m)->name = c.name;
                            return {};
                          },
                          [&](const mc::Layout& c) -> Void {
                            auto m = at(c.index);
                            if (!m) return std::unexpected(m.error());
                            (*m)->set_layout(c.layout);
                            return {};
                          },
                          [&](const mc::Cell& c) -> Void {
                            auto m = at(c.index);
                            if (!m) return std::unexpected(m.error());
                            // The valid range depends on this multiview's layout, so it can be
                            // checked only after the multiview is found. With ten cells, index 10
                            // gives "cell 11: the layout has 10".
                            if (c.cell >= (*m)->cells.size())
                              return std::unexpected(fmt::format("cell {}: the layout has {}",
                                                                 c.cell + 1, (*m)->cells.size()));
                            (*m)->cells[c.cell] = c.source;
                            return {};
                          },
                          [&](const mc::Meters& c) -> Void {
                            auto m = at(c.index);
                            if (!m) return std::unexpected(m.error());
                            (*m)->meters = c.on;
                            return {};
                          },
                      },
                      command);
  // A refused edit ends here, before the list is written back.
  if (!r) return r;
  display.set_multiview(std::move(list));
  return {};
}

// ---- PTZ ------------------------------------------------------------------------------------

namespace {

// Maps the command's protocol to the one kept in the records, so the two enums needn't share
// values or order. A value outside the enum falls back to ViscaUdp.
records::Protocol protocol_of(PtzProtocol p) {
  switch (p) {
    case PtzProtocol::ViscaUdp:
      return records::Protocol::ViscaUdp;
    case PtzProtocol::ViscaTcp:
      return records::Protocol::ViscaTcp;
    case PtzProtocol::ViscaRawUdp:
      return records::Protocol::ViscaRawUdp;
    case PtzProtocol::Onvif:
      return records::Protocol::Onvif;
    case PtzProtocol::Ndi:
      return records::Protocol::Ndi;
  }
  return records::Protocol::ViscaUdp;
}

}  // namespace

}  // namespace qv::api::detail

namespace qv::api {

// The link of a camera driven through its input's own NDI connection.
PtzLink ndi_ptz_link(const engine::Engine& engine, std::uint64_t id) {
  // The link is kept by the PTZ controller, so it holds the engine weakly and doesn't keep a
  // stopped one alive. The input is looked up by ID on each send, so one removed since then gives
  // an error instead of a stale pointer. The text gets a prefix: "stop" is sent as "ptz stop".
  return [weak = engine::WeakEngine(engine),
          id](std::string_view text) -> std::expected<void, std::string> {
    auto strong = weak.lock();
    if (!strong) return std::unexpected(std::string(engine_stopped));
    auto in = detail::find_input(*strong, id);
    if (!in) return std::unexpected(std::string("the input has gone"));
    return in->send_control(fmt::format("ptz {}", text));
  };
}

}  // namespace qv::api

namespace qv::api::detail {

// Runs one PTZ command against the camera behind an input. The controller does the work and its
// errors are passed on as they are.
Void ptz(const ApiService& service, const engine::Engine& engine, std::uint64_t id,
         const PtzCommand& command) {
  namespace pc = ptz_command;
  const auto& controller = service.record()->services.ptz;
  if (!controller) return std::unexpected(std::string("PTZ isn't available"));
  // A shot input stands for a preset of another input's camera: the pair holds that input's ID and
  // the preset slot. Commands to a shot therefore drive, name and configure the real camera; for
  // other inputs the target is the input itself.
  const auto shot = service.ptz_camera(id);
  const std::uint64_t target = shot ? shot->first : id;
  auto& ctl = *controller;
  return std::visit(
      common::Overloaded{
          [&](const pc::Move& c) { return ctl.move_input(target, c.pan, c.tilt); },
          [&](const pc::Zoom& c) { return ctl.execute(target, ptz_op::Zoom{c.speed}); },
          [&](const pc::Focus& c) { return ctl.execute(target, ptz_op::Focus{c.speed}); },
          [&](const pc::AutoFocus&) { return ctl.execute(target, ptz_op::AutoFocus{}); },
          [&](const pc::Stop&) { return ctl.execute(target, ptz_op::Stop{}); },
          [&](const pc::Home&) { return ctl.execute(target, ptz_op::Home{}); },
          [&](const pc::Preset& c) -> Void {
            // An explicit slot wins, even on a shot input. Without one, a shot recalls its own
            // preset, and a plain input has nothing to fall back on.
            if (c.slot) return ctl.execute(target, ptz_op::Recall{*c.slot});
            if (shot) return ctl.execute(target, ptz_op::Recall{shot->second});
            return std::unexpected(std::string("PRESET needs a number (or a shot input)"));
          },
          [&](const pc::Store& c) -> Void {
            // The name is set only once the store has succeeded, so a failed store doesn't rename
            // the preset already in that slot.
            if (auto r = ctl.execute(target, ptz_op::Store{c.slot}); !r) return r;
            if (c.name) ctl.set_preset_name(target, c.slot, *c.name);
            return {};
          },
          [&](const pc::Name& c) -> Void {
            // Naming doesn't go through the camera, so a missing setup has to be caught here;
            // set_preset_name gives this code no error to pass on.
            if (!ctl.config(target))
              return std::unexpected(std::string("that input has no PTZ camera set up"));
            ctl.set_preset_name(target, c.slot, c.name);
            return {};
          },
          [&](const pc::Setup& c) -> Void {
            records::PtzConfig config;
            // Starting from the old setup keeps the fields this command doesn't carry. Protocol,
            // host, port, user and password are replaced each time, even by empty values.
            if (auto old = ctl.config(target)) config = *old;
            config.protocol = protocol_of(c.protocol);
            config.host = c.host;
            config.port = c.port;
            config.user = c.user;
            config.password = c.password;
            std::optional<PtzLink> link;
            // Only NDI goes through the input's own connection and needs a link; the other
            // protocols are configured without one.
            if (config.protocol == records::Protocol::Ndi) link = ndi_ptz_link(engine, target);
            return ctl.configure(target, std::move(config), std::move(link));
          },
          [&](const pc::Off&) { return ctl.configure(target, std::nullopt, std::nullopt); },
      },
      command);
}

}  // namespace qv::api::detail
