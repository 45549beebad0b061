// The MIXES tab's and the Vertical page's models, and what their messages do.
#include "panels/inputs/vertical_ui.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "panels/inputs/input_lists.hpp"
#include "qv/api/api.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui::vertical_ui {

namespace {

namespace mm = mixes_msg;
namespace bs = common::bus_source;
using input_dialog::Button;
using input_dialog::Item;
using input_dialog::ItemKind;

// Folds a null port and a port without a handle into one empty result, so callers have a single
// test to make.
std::optional<engine::Engine> engine_of(const EnginePort* engine) {
  return engine ? engine->handle() : std::nullopt;
}

// Matches by prefix for plain delays but by the whole text for the delayed mix, so "mix" and
// "mix:vertical" are not delays.
bool is_delay(const std::string& spec) { return spec.starts_with("delay") || spec == "mix:delay"; }

std::string name_of(const Reads& r, std::uint64_t id) {
  const auto* e = find_input(r.inputs, id);
  return e ? e->shared->name() : std::string();
}

constexpr widgets::TextStyle kText{12, widgets::Font::Default, std::nullopt, false};
constexpr widgets::TextStyle kMutedText{12, widgets::Font::Default, kMuted, false};

Item text_item(std::string text, const widgets::TextStyle& style) {
  Item i;
  i.kind = ItemKind::Caption;
  i.text = std::move(text);
  i.style = style;
  return i;
}

// One button for each choice, in the order given. The one equal to the current source is marked,
// and each carries a command addressed to this mix rather than to the main switcher.
std::vector<Button> source_row(const std::vector<common::BusSource>& choices,
                               const common::BusSource& current,
                               const std::vector<std::uint64_t>& ids, const Rgba& accent,
                               std::uint64_t mix, bool program) {
  std::vector<Button> out;
  for (const auto& c : choices) {
    common::Command command = program ? common::Command(common::command::Program{c})
                                      : common::Command(common::command::Preview{c});
    out.push_back({mixes::source_label(c, ids), c == current, accent,
                   msg::Mixes{mm::SubMixCommand{std::move(command), mix}}});
  }
  return out;
}

}  // namespace

// Without an engine the defaults stand: no canvas, no partner and a reframe of 0.5. The settings
// flag tells a stored 0.5 from that default, which treatment needs for its wording.
Facts facts(const Reads& r, std::uint64_t id) {
  Facts f;
  const auto e = engine_of(r.engine);
  if (!e) return f;
  const auto settings = e->settings();
  f.canvas = settings.canvas_size(id);
  if (const auto v = settings.vertical(id)) {
    f.settings = true;
    f.partner = v->partner;
    f.reframe = v->x;
  }
  return f;
}

// A portrait composite gets only text, since it needs no vertical version itself. Any other input
// gets the version choice, and the slider when a slice of it would be shown.
std::vector<Item> input_page(const Reads& r, std::uint64_t id) {
  std::vector<Item> items;
  Item heading;
  heading.kind = ItemKind::Header;
  heading.text = "Vertical";
  items.push_back(std::move(heading));
  const auto f = facts(r, id);
  // Strictly narrower than tall, so a square canvas falls through to the choice below.
  if (f.canvas && f.canvas->first < f.canvas->second) {
    items.push_back(
        text_item("This composite is portrait (9:16): vertical mixes show it as it is.", kText));
    std::vector<std::string> of;
    for (const auto& e : r.inputs) {
      const auto other = e.shared->id();
      // Nothing is stored on the portrait side about who uses it, so each other input is asked for
      // its partner.
      if (other != id && facts(r, other).partner == std::optional(id))
        of.push_back(e.shared->name());
    }
    if (!of.empty())
      items.push_back(text_item(
          fmt::format("It's the vertical version of {}.", fmt::join(of, ", ")), kMutedText));
    return items;
  }
  Item pick;
  pick.kind = ItemKind::Row;
  pick.label = "Vertical version";
  pick.field_width = 260;
  pick.options.push_back("None: a 9:16 slice of this");
  // Option 0 means no partner, so option k stands for ids[k - 1]. The two lists must grow together
  // in the loop below or a choice would name the wrong input.
  pick.chosen = 0;
  std::vector<std::uint64_t> ids;
  for (const auto& e : r.inputs) {
    const auto other = e.shared->id();
    const auto spec = e.shared->spec();
    if (other == id || spec == "mix" || is_delay(spec)) continue;
    ids.push_back(other);
    pick.options.push_back(e.shared->name());
    // The id has just been pushed, so the size of ids is already this option's number: the first
    // input offered is option 1.
    if (f.partner == std::optional(other)) pick.chosen = ids.size();
  }
  // Holds its own copy of ids because the callback runs after this function has returned. A number
  // past the list gives a message that does nothing.
  pick.on_choice = [id, ids](std::size_t k) -> Message {
    if (k > ids.size()) return msg::Nothing{};
    std::optional<std::uint64_t> partner;
    if (k > 0) partner = ids[k - 1];
    return msg::Mixes{mm::SetVerticalVersion{id, partner}};
  };
  items.push_back(std::move(pick));
  // A partner or a canvas of its own means that no slice is cut, so there is nothing to reframe.
  if (!f.partner && !f.canvas) {
    Item s;
    s.kind = ItemKind::Slider;
    s.label = "Reframe";
    s.min = 0;
    s.max = 1;
    s.step = 0.01f;
    s.value = f.reframe;
    // Only the text is clamped here: 0.25 reads "25% across" and 1.2 would read "100% across".
    s.value_text = fmt::format("{:.0f}% across", double(std::clamp(f.reframe, 0.0f, 1.0f)) * 100);
    s.on_value = [id](float x) -> Message { return msg::Mixes{mm::SetReframe{id, x}}; };
    items.push_back(std::move(s));
  }
  return items;
}

std::string treatment(const Reads& r, std::uint64_t id) {
  const auto f = facts(r, id);
  if (f.partner) return fmt::format("→ {}", name_of(r, *f.partner));
  if (!f.settings) return f.canvas ? "portrait" : "reframed, centred";
  return fmt::format("reframed at {:.0f}%", double(f.reframe) * 100);
}

// The first pass numbers all inputs and looks for mixes, and the later ones build the cards. The
// ids keep the order of the inputs, since a button's number is a position in that list.
View view(const Reads& r) {
  View v;
  const auto e = engine_of(r.engine);
  std::vector<std::uint64_t> ids;
  bool any = false;
  for (const auto& in : r.inputs) {
    ids.push_back(in.shared->id());
    const auto spec = in.shared->spec();
    any = any || spec == "mix" || spec == "mix:vertical";
  }
  v.empty = !any;
  if (!any) return v;
  for (const auto& in : r.inputs) {
    if (in.shared->spec() != "mix:vertical") continue;
    VerticalCard card{in.shared->id(), in.shared->name(), {}};
    for (const auto& other : r.inputs) {
      const auto spec = other.shared->spec();
      // The prefix test drops sub-mixes, vertical mixes and delays alike, so a card lists neither
      // itself nor another mix.
      if (spec.starts_with("mix") || spec.starts_with("delay")) continue;
      card.rows.push_back({other.shared->name(), treatment(r, other.shared->id())});
    }
    v.verticals.push_back(std::move(card));
  }
  auto choices = mixes::source_choices(r.inputs);
  // Bars go in second place, which relies on source_choices returning at least one entry, with
  // black in front.
  choices.insert(choices.begin() + 1, bs::Bars{});
  for (const auto& in : r.inputs) {
    if (in.shared->spec() != "mix" || !e) continue;
    const auto id = in.shared->id();
    const auto mix = e->settings().sub_mix(id);
    // An input can be listed while the engine has no sub-mix state for it; it then gets no card in
    // this view.
    if (!mix) continue;
    const auto& s = mix->state;
    SubMixCard card;
    card.id = id;
    card.name = in.shared->name();
    // Shows the input on the mix's preview bus, or an empty box when that source is no input. The
    // program monitor below takes the mix's own id instead, so it shows the mix's output.
    card.preview = mixes::mini_monitor(common::input_id(s.preview), "PREVIEW",
                                       mixes::kPreviewCaption, {200.0f, 112.5f});
    card.program = mixes::mini_monitor(id, "PROGRAM", mixes::kProgramCaption, {200.0f, 112.5f});
    card.program_row = source_row(choices, s.program, ids, input_dialog::kRed, id, true);
    card.preview_row = source_row(choices, s.preview, ids, input_dialog::kGreen, id, false);
    // At least 1, so a stored length of 0 is not sent back when the kind changes. The label on the
    // card still shows the stored number.
    const auto frames = std::max<std::uint32_t>(s.transition.frames, 1);
    // Choosing MIX or WIPE keeps the length and replaces only the kind. The captures by reference
    // are fine because the lambda is called within this pass and the message holds copies.
    const auto set = [&](common::TransitionKind kind) -> Message {
      return msg::Mixes{mm::SubMixCommand{
          common::command::SetTransition{common::Transition{std::move(kind), frames}}, id}};
    };
    common::transition_kind::Wipe wipe;
    wipe.pattern = common::WipePattern::Horizontal;
    wipe.softness = 0.02f;
    card.transition = {
        {"CUT", false, input_dialog::kRed,
         msg::Mixes{mm::SubMixCommand{common::command::Cut{}, id}}},
        {"AUTO", s.position > 0, input_dialog::kRed,
         msg::Mixes{mm::SubMixCommand{common::command::Auto{}, id}}},
        {"MIX", std::holds_alternative<common::transition_kind::Mix>(s.transition.kind), kNeutral,
         set(common::transition_kind::Mix{})},
        {"WIPE", std::holds_alternative<common::transition_kind::Wipe>(s.transition.kind), kNeutral,
         set(wipe)},
    };
    card.frames = fmt::format("{} f", s.transition.frames);
    v.mixes.push_back(std::move(card));
  }
  return v;
}

// Takes the message by value, so the handlers may change it. Errors from the api end in the status
// line, except for the reframe, whose result is dropped.
void update(const PanelContext& ctx, MixesMsg msg) {
  std::visit(
      common::Overloaded{
          [&](mm::SubMixCommand& m) {
            if (auto e = engine_of(&ctx.engine)) e->settings().sub_mix_command(m.mix, m.command);
          },
          [&](mm::AddMix&) {
            // add_input writes the status line itself, the error or a clean line.
            if (auto r = ctx.add_input("mix"); !r)
              log::target("switcher::vertical_ui")->warn("could not add a sub-mix: {}", r.error());
          },
          [&](mm::AddVertical&) {
            if (auto r = ctx.add_input("mix:vertical"); !r)
              log::target("switcher::vertical_ui")
                  ->warn("could not add a vertical mix: {}", r.error());
          },
          [&](mm::SetVerticalVersion& m) {
            if (!ctx.api) return;
            // No choice is sent as None, which differs from the Keep used by SetReframe: None asks
            // for no partner, Keep leaves the partner out of the change.
            api::VerticalPartner partner = api::vertical_partner::None{};
            if (m.partner) partner = api::vertical_partner::Input{*m.partner};
            if (auto r = ctx.api->set_vertical(m.input, partner, std::nullopt); !r)
              ctx.status = r.error();
          },
          [&](mm::SetReframe& m) {
            // NaN has to be stopped here because std::clamp compares, and every comparison with
            // NaN is false, so it would pass through unchanged.
            if (!ctx.api || std::isnan(m.x)) return;
            (void)ctx.api->set_vertical(m.input, api::vertical_partner::Keep{},
                                        std::clamp(m.x, 0.0f, 1.0f));
          },
          [&](mm::MakeVerticalVersion& m) {
            if (!ctx.api) return;
            auto r = ctx.api->execute(api::ApiCommand{api::api_command::StackVertical{m.input}});
            // Success clears the status line, so an earlier error does not stay beside a finished
            // action.
            if (r)
              ctx.status.reset();
            else
              ctx.status = r.error();
          },
          [&](mm::Remove& m) { ctx.engine.remove_inputs(m.input); },
      },
      msg);
}

}  // namespace qv::ui::vertical_ui

namespace qv::ui {

namespace mixes {

// With ids 7, 3 and 9, input 3 gives "2". An id that is not in the list gives "?". std::get throws
// for any source other than black, bars or an input, so a new kind needs its own line before it.
std::string source_label(const common::BusSource& source, const std::vector<std::uint64_t>& ids) {
  if (std::holds_alternative<common::bus_source::Black>(source)) return "BLK";
  if (std::holds_alternative<common::bus_source::Bars>(source)) return "BARS";
  const auto id = std::get<common::bus_source::Input>(source).id;
  const auto it = std::ranges::find(ids, id);
  return it == ids.end() ? std::string("?") : fmt::format("{}", it - ids.begin() + 1);
}

// Caption size and spacing keep the defaults of the struct, so both monitors of a card look alike
// apart from text and colour.
MiniMonitor mini_monitor(std::optional<std::uint64_t> picture, std::string caption, Rgba colour,
                         std::pair<float, float> size) {
  MiniMonitor m;
  m.picture = picture;
  m.caption = std::move(caption);
  m.caption_colour = colour;
  m.width = size.first;
  m.height = size.second;
  return m;
}

}  // namespace mixes

}  // namespace qv::ui
