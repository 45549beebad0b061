// The sound routing: matrix and bus-button messages, the bus list's edits, and the bus setup
// and bus settings dialogs' models.
#include "panels/audio/audio_buses.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/output_entry.hpp"
#include "core/panel_context.hpp"
#include "panels/audio/audio_mixer.hpp"
#include "panels/audio/audio_state.hpp"
#include "qv/common/overloaded.hpp"

namespace qv::ui::audio_buses {

namespace {

namespace ac = common::audio_command;
using common::bus_kind::MixMinus;
using common::bus_kind::Sends;

// The engine state is read again right after the command, so whatever runs next in the same update
// sees the state after the change and not the one from before.
void send(const PanelContext& ctx, common::AudioCommand cmd) {
  ctx.engine.command(common::make_audio(std::move(cmd)));
  ctx.engine_state = ctx.engine.state();
}

bool listed(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::ranges::find(ids, id) != ids.end();
}

// The pointer leads into the mixer view passed in and holds only as long as that view. Null means
// either no mixer or no strip for this input.
const audio::StripView* find_strip(const std::optional<audio::AudioView>& mixer, std::uint64_t id) {
  if (!mixer) return nullptr;
  for (const auto& s : mixer->strips)
    if (s.id == id) return &s;
  return nullptr;
}

// "{position}  {name}", the position in the input list; the name alone once the input is gone.
std::string strip_label(const std::vector<InputEntry>& inputs, const audio::StripView& s) {
  // Positions are shown from 1, so the input at index 0 reads "1  name".
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i].shared->id() == s.id) return fmt::format("{}  {}", i + 1, s.name);
  return s.name;
}

common::BusDef new_bus(std::string name, common::BusKind kind) {
  common::BusDef b;
  b.name = std::move(name);
  b.kind = std::move(kind);
  return b;
}

// Steps that edit the list: false when the edit was refused and nothing is to be sent.
bool edit(const PanelContext& ctx, std::vector<common::BusDef>& list, const AuxMsg& msg) {
  // The length is taken before the edit and serves as the cap for adding and the bound for the
  // other edits. An index past the end changes nothing but still returns true, so the list is sent
  // unchanged.
  const std::size_t n = list.size();
  return std::visit(common::Overloaded{
                        [&](const aux_msg::AddAux&) {
                          if (n >= kMaxBuses) {
                            ctx.status = fmt::format("at most {} buses", kMaxBuses);
                            return false;
                          }
                          // The number counts buses of both kinds: with one mix-minus in the list,
                          // the new bus is called "Aux 2".
                          list.push_back(new_bus(fmt::format("Aux {}", n + 1), Sends{}));
                          return true;
                        },
                        [&](const aux_msg::AddMixMinus&) {
                          if (n >= kMaxBuses) {
                            ctx.status = fmt::format("at most {} buses", kMaxBuses);
                            return false;
                          }
                          list.push_back(new_bus(fmt::format("Mix-minus {}", n + 1), MixMinus{}));
                          return true;
                        },
                        [&](const aux_msg::Rename& m) {
                          if (m.bus < n) list[m.bus].name = m.name;
                          return true;
                        },
                        [&](const aux_msg::SetKind& m) {
                          // The kind is replaced by a fresh value, so exclude and include lists
                          // built up earlier don't survive the change.
                          if (m.bus < n)
                            list[m.bus].kind = m.mix_minus ? common::BusKind{MixMinus{}}
                                                           : common::BusKind{Sends{}};
                          return true;
                        },
                        [&](const aux_msg::ToggleExclude& m) {
                          if (m.bus >= n) return true;
                          // Only a mix-minus bus has an exclude list; for a bus of the other kind
                          // the toggle does nothing. The include list isn't touched here.
                          if (auto* mm = std::get_if<MixMinus>(&list[m.bus].kind)) {
                            auto at = std::ranges::find(mm->exclude, m.input);
                            if (at != mm->exclude.end())
                              mm->exclude.erase(at);
                            else
                              mm->exclude.push_back(m.input);
                          }
                          return true;
                        },
                        [&](const auto&) { return false; },
                    },
                    msg);
}

void remove_bus(const PanelContext& ctx, std::size_t index) {
  send(ctx, ac::RemoveBus{index});
  for (const auto& listed : ctx.outputs.list()) {
    auto* o = ctx.outputs.find(listed.id);
    auto* aux = std::get_if<common::mix_bus::Aux>(&o->config.audio);
    // Outputs that don't take an aux bus hold no bus number, so removing a bus doesn't concern
    // them.
    if (!aux) continue;
    if (aux->number == index)
      o->config.audio = common::mix_bus::Master{};
    else if (aux->number > index)
      --aux->number;
  }
  if (ctx.modal == Modal::BusSettings && ctx.modal_input == index) ctx.modal.reset();
}

}  // namespace

std::vector<common::BusDef> bus_list(const audio::AudioEngine& mixer) {
  return mixer.settings_view().buses;
}

// The engine's own mixer is asked first and the view is only the fallback. Edits send the whole
// list back, so starting from an older copy would undo a change made since.
std::vector<common::BusDef> current_buses(const EnginePort* engine,
                                          const std::optional<audio::AudioView>& mixer) {
  if (auto m = audio_mixer::mixer_of(engine)) return bus_list(*m);
  return mixer ? mixer->buses : std::vector<common::BusDef>{};
}

void update(const PanelContext& ctx, const BusesMsg& msg) {
  std::visit(common::Overloaded{
                 [&](const buses_msg::ToMaster& m) {
                   send(ctx, ac::ToMaster{m.input, m.on});
                 },
                 [&](const buses_msg::Send& m) {
                   send(ctx, ac::Send{m.input, m.bus, m.level});
                 },
                 [&](const buses_msg::MixMinus& m) {
                   // An input without a strip counts as on master.
                   const auto* strip = find_strip(ctx.mixer, m.input);
                   const bool master = !strip || strip->settings.master;
                   auto list = current_buses(&ctx.engine, ctx.mixer);
                   if (m.bus < list.size())
                     if (auto* mm = std::get_if<MixMinus>(&list[m.bus].kind)) {
                       // The input is taken out of both lists first, so it can't be entered twice
                       // or remain in the list that applied before its master switch changed.
                       std::erase(mm->exclude, m.input);
                       std::erase(mm->include, m.input);
                       // Only departures from the default are stored. An input on master is in by
                       // default, so leaving it out adds it to exclude; one off master is out by
                       // default, so taking it in adds it to include. Switching input 7, on
                       // master, out gives exclude {7}, and switching it back leaves both lists
                       // empty.
                       if (master && !m.in) mm->exclude.push_back(m.input);
                       if (!master && m.in) mm->include.push_back(m.input);
                     }
                   send(ctx, ac::Buses{std::move(list)});
                 },
             },
             msg);
}

void aux_update(const PanelContext& ctx, const AuxMsg& msg) {
  // The two switches are kept in the show and need no command to the mixer. Remove has its own
  // path because outputs must be renumbered with it; the messages that remain edit the bus list as
  // a whole.
  if (const auto* m = std::get_if<aux_msg::AudioFollowsVideo>(&msg)) {
    ctx.show.audio.follow_video = m->on;
    return;
  }
  if (const auto* m = std::get_if<aux_msg::FtbFadesSound>(&msg)) {
    ctx.show.audio.ftb_audio = m->on;
    return;
  }
  if (const auto* m = std::get_if<aux_msg::Remove>(&msg)) {
    remove_bus(ctx, m->bus);
    return;
  }
  auto list = current_buses(&ctx.engine, ctx.mixer);
  if (edit(ctx, list, msg)) send(ctx, ac::Buses{std::move(list)});
}

// Must agree with the on state that bus_cell shows. For a mix-minus bus, being on the include list
// is enough, even when the input is off master or excluded.
bool on_bus(const common::StripSettings& strip, std::uint64_t input, const common::BusDef& bus,
            std::size_t index) {
  if (const auto* mm = std::get_if<MixMinus>(&bus.kind))
    return (strip.master && !listed(mm->exclude, input)) || listed(mm->include, input);
  // The index is checked before the send level is read, so a bus past kMaxBuses counts as off
  // instead of reading outside the levels.
  return index < kMaxBuses && strip.sends[index] > 0.0f;
}

Cell master_cell(const audio::StripView& s) {
  const bool on = s.settings.master;
  // The message carries the opposite of the state shown, so a click on the cell toggles it.
  return {on ? "ON" : "—", on, kGreen, msg::Buses{buses_msg::ToMaster{s.id, !on}}};
}

Cell bus_cell(const audio::StripView& s, const common::BusDef& bus, std::size_t index) {
  const bool master = s.settings.master;
  if (const auto* mm = std::get_if<MixMinus>(&bus.kind)) {
    Cell c;
    c.colour = kBlue;
    if (master && !listed(mm->exclude, s.id)) {
      c.label = "IN";
      c.on = true;
    } else if (listed(mm->include, s.id)) {
      // "(+)" marks an input that is on this bus through the include list alone, without being on
      // master.
      c.label = master ? "IN" : "IN (+)";
      c.on = true;
    } else {
      c.label = master ? "OUT" : "—";
    }
    c.message = msg::Buses{buses_msg::MixMinus{s.id, index, !c.on}};
    return c;
  }
  const bool on = index < kMaxBuses && s.settings.sends[index] > 0.0f;
  // A level above zero counts as on. The button sends only 0 or 1, so a send at 0.4 goes to 0 on
  // the first click and to 1 on the second.
  return {on ? "ON" : "—", on, kAmber, msg::Buses{buses_msg::Send{s.id, index, on ? 0.0f : 1.0f}}};
}

Message BusRow::rename(std::string text) const {
  return msg::Aux{aux_msg::Rename{std::move(text), index}};
}

float preferred_width(std::size_t buses) {
  // The label column and a cell for master and each bus; then the frame's sections column and
  // margins around its page (376 px at both screen sizes), with a little room.
  const float matrix = float(kLabelWidth) + float(kCellWidth + 4) * static_cast<float>(buses + 1);
  // The matrix width is clamped before the 400 px for the frame are added, so the result always
  // lies between 960 and 2000.
  return std::clamp(matrix, 560.0f, 1600.0f) + 400.0f;
}

View view(const Reads& reads) {
  View v;
  v.buses_page = reads.panel.buses_page;
  v.tabs = {{"Routing", !reads.panel.buses_page, msg::BusSetupPage{false}},
            {"Buses", reads.panel.buses_page, msg::BusSetupPage{true}}};
  // Without a mixer an empty view is used, so the routing page still gets its MASTER column and
  // the text for no strips. It is static because the reference below may keep pointing at it.
  static const audio::AudioView kNone{};
  const auto& mixer = reads.mixer ? *reads.mixer : kNone;
  v.preferred_width = preferred_width(mixer.buses.size());
  if (!reads.panel.buses_page) {
    v.columns.push_back({"MASTER", "programme", kRed});
    for (const auto& b : mixer.buses)
      v.columns.push_back(
          {b.name, std::holds_alternative<MixMinus>(b.kind) ? "mix-minus" : "selected", kAmber});
    for (const auto& s : mixer.strips) {
      MatrixRow row;
      row.input = s.id;
      row.label = strip_label(reads.inputs, s);
      row.master = master_cell(s);
      // The bus's place in the list is also its index in a strip's sends, so columns and cells
      // have to be built in the same order.
      for (std::size_t i = 0; i < mixer.buses.size(); ++i)
        row.buses.push_back(bus_cell(s, mixer.buses[i], i));
      v.rows.push_back(std::move(row));
    }
    if (v.rows.empty()) v.empty = std::string(kNoStrips);
    return v;
  }
  // This page edits the list, so it shows the one current_buses returns, the same one an edit
  // starts from. The routing page above takes buses and strips together from the mixer view.
  const auto list = current_buses(reads.engine, reads.mixer);
  for (std::size_t i = 0; i < list.size(); ++i) {
    BusRow r;
    r.index = i;
    r.number = fmt::format("{}", i + 1);
    r.name = list[i].name;
    r.sends = !std::holds_alternative<MixMinus>(list[i].kind);
    r.selected_inputs = msg::Aux{aux_msg::SetKind{i, false}};
    r.mix_minus = msg::Aux{aux_msg::SetKind{i, true}};
    r.settings = msg::OpenModal{Modal::BusSettings, i};
    r.remove = msg::Aux{aux_msg::Remove{i}};
    v.bus_rows.push_back(std::move(r));
  }
  v.note = fmt::format(
      "Up to {}. Removing a bus moves outputs on later buses along with them; outputs on the "
      "removed one go silent.",
      kMaxBuses);
  return v;
}

BusSettingsView bus_settings(const Reads& reads, std::size_t index) {
  BusSettingsView v;
  v.index = index;
  const auto list = current_buses(reads.engine, reads.mixer);
  // The index was fixed when the dialog opened, and the list may have become shorter since. The
  // view then carries only the removed mark and a plain title.
  if (index >= list.size()) {
    v.removed = true;
    v.title = "Bus";
    return v;
  }
  const auto& bus = list[index];
  v.name = bus.name;
  v.title = fmt::format("Bus {} · {}", index + 1, bus.name);
  const auto* mm = std::get_if<MixMinus>(&bus.kind);
  v.sends = !mm;
  v.selected_inputs = msg::Aux{aux_msg::SetKind{index, false}};
  v.mix_minus = msg::Aux{aux_msg::SetKind{index, true}};
  v.remove = msg::Aux{aux_msg::Remove{index}};
  // The input list exists only for a mix-minus bus, and its rows come from the mixer's strips, so
  // without a mixer it stays empty.
  if (mm && reads.mixer)
    for (const auto& s : reads.mixer->strips)
      v.inputs.push_back({s.id, strip_label(reads.inputs, s), listed(mm->exclude, s.id),
                          msg::Aux{aux_msg::ToggleExclude{index, s.id}}});
  return v;
}

}  // namespace qv::ui::audio_buses
