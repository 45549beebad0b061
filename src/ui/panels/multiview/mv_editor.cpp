/*
 * Turns editor messages into changes of the engine's multiview list and builds the dialog's model
 * from that list. update edits its own copy and hands it to write; view later reads the list again
 * and gives each chip the message that a click sends back to update. The state holds positions,
 * not multiviews, so both pass the edited position through edited_index, and remove has to
 * renumber outputs and windows after an erase. Positions count from 0, while a window's number
 * counts from 1.
 */
#include "panels/multiview/mv_editor.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/engine_port.hpp"
#include "core/message.hpp"
#include "core/output_entry.hpp"
#include "core/panel_context.hpp"
#include "panels/multiview/multiview_state.hpp"
#include "panels/multiview/mv_layouts.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/outputs/output.hpp"
#include "qv/records/config.hpp"

namespace qv::ui {

namespace os = common::output_source;
using common::MvSource;

std::string misc_ui::kind_label(const MvSource& source, std::span<const InputEntry> inputs) {
  return std::visit(common::Overloaded{
                        [](const MvSource::Program&) { return std::string("PROGRAM"); },
                        [](const MvSource::Preview&) { return std::string("PREVIEW"); },
                        [](const MvSource::Auto&) { return std::string("AUTO"); },
                        [](const MvSource::Empty&) { return std::string("EMPTY"); },
                        [](const MvSource::Clocks&) { return std::string("CLOCKS"); },
                        [&](const MvSource::Input& in) {
                          // The number shown is the input's place in the list, not its id, so it
                          // changes when inputs are reordered: id 7 in second place, named CAM,
                          // reads "2 CAM".
                          for (std::size_t i = 0; i < inputs.size(); ++i)
                            if (inputs[i].shared->id() == in.id)
                              return fmt::format("{} {}", i + 1, inputs[i].shared->name());
                          return std::string("(removed input)");
                        },
                    },
                    source.value);
}

namespace mv_editor {

namespace m = mv_editor_msg;

namespace {

// View::layout is an index into this array, and layout_order hands out the same array, so labels
// and choice stay in step.
constexpr common::MvLayout kLayouts[] = {common::MvLayout::TwoPlusEight,
                                         common::MvLayout::OnePlusFive, common::MvLayout::Grid2,
                                         common::MvLayout::Grid3, common::MvLayout::Grid4};

// Replaces the engine's whole list, so callers pass every multiview, not just the changed one.
// Without an engine handle it does nothing.
void write(const PanelContext& ctx, std::vector<common::Multiview> list) {
  if (auto e = ctx.engine.handle()) e->display().set_multiview(std::move(list));
}

// Writes the source into the output and whatever shows it, so it switches at once.
void repoint(OutputEntry& e, common::OutputSource source) {
  // The config is set first because the pipeline and the window both take the source from there;
  // the argument is moved from by then.
  e.config.source = std::move(source);
  if (e.pipeline) e.pipeline->set_source(e.config.source);
  if (e.window) e.window->set(e.config.source);
}

// Drops every window filed under the id of multiview `index`'s window and asks the shell to
// close it; false when that multiview has none.
bool close_window_of(MultiviewState& state, const PanelContext& ctx, std::uint64_t index) {
  const auto it = std::find_if(state.windows.begin(), state.windows.end(),
                               [&](const MultiviewWindow& w) { return w.number == index + 1; });
  if (it == state.windows.end()) return false;
  // The id is copied out before the erase, which invalidates the iterator; the close command still
  // needs it.
  const std::uint64_t id = it->id;
  std::erase_if(state.windows, [id](const MultiviewWindow& w) { return w.id == id; });
  ctx.shell_commands.push_back(shell_command::CloseOutputWindow{id});
  return true;
}

Chip source_chip(std::string label, const MvSource& current, MvSource source, Rgba accent) {
  // Compares only which alternative is held, which suits the kinds without an id passed here. Two
  // different inputs would count as equal, so view compares input ids itself.
  const bool selected = current.value.index() == source.value.index();
  return {std::move(label), selected, accent, msg::MvEditor{m::Assign{std::move(source)}}};
}

}  // namespace

std::span<const common::MvLayout> layout_order() { return kLayouts; }

std::optional<std::size_t> cell_at(common::MvLayout layout, double x, double y) {
  const auto rects = common::layout_cells(layout);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const auto& r = rects[i];
    // Half-open ranges give a shared edge to one cell: where two cells meet at x = 0.5, that point
    // belongs to the right one.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i;
  }
  return std::nullopt;
}

std::vector<common::Multiview> multiviews(const EnginePort& engine) {
  if (auto e = engine.handle()) return e->display().multiviews();
  return {};
}

std::size_t edited_index(const MultiviewState& state, std::size_t count) {
  // An edit position of 5 with three multiviews gives 2. The test for zero keeps count - 1 from
  // wrapping to a huge value.
  return count == 0 ? 0 : std::min<std::size_t>(state.edit, count - 1);
}

void open_dialog(MultiviewState& state, const PanelContext& ctx) {
  ctx.modal = Modal::MultiviewEditor;
  state.cell.reset();
}

void open_window(MultiviewState& state, const PanelContext& ctx, std::uint64_t index) {
  for (const auto& w : state.windows)
    if (w.number == index + 1) return;
  const auto list = multiviews(ctx.engine);
  if (index >= list.size()) return;
  // The counter only grows, so closing a window and opening it again gives a new id instead of
  // reusing one the shell was told to close.
  const std::uint64_t id = kFirstWindowId + state.window_counter++;
  // The state and the shell command get this same cell, and remove later re-points the window
  // through the state's one.
  auto source = engine::SourceCell::make(os::Multiview{index});
  state.windows.push_back({index + 1, id, source});
  ctx.shell_commands.push_back(shell_command::OpenOutputWindow{
      fmt::format("{} — Switcher", list[index].name), std::nullopt, source, id});
}

void toggle_window(MultiviewState& state, const PanelContext& ctx, std::uint64_t index) {
  if (!close_window_of(state, ctx, index)) open_window(state, ctx, index);
}

void remove(MultiviewState& state, const PanelContext& ctx, std::uint64_t index) {
  auto list = multiviews(ctx.engine);
  if (index >= list.size() || list.size() < 2) return;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  write(ctx, std::move(list));
  // All sources are gathered before any output is changed, so the renumbering is worked out once,
  // from the old positions.
  std::vector<std::pair<std::uint64_t, common::OutputSource>> sources;
  for (const auto& e : ctx.outputs.list()) sources.emplace_back(e.id, e.config.source);
  for (auto& [id, source] : repoint_outputs(sources, index))
    if (auto* e = ctx.outputs.find(id)) repoint(*e, std::move(source));
  // This must come before the renumbering below, or the next window would already carry the
  // removed number and could be closed instead. Removing index 1 with windows 1, 2 and 3 open
  // closes 2, then turns 3 into 2, showing index 1.
  close_window_of(state, ctx, index);
  // Later windows move down with their multiviews; their titles stay as opened.
  for (auto& w : state.windows) {
    if (w.number <= index + 1) continue;
    --w.number;
    // The number was above index + 1 before the decrement, so it is still at least 1 and the
    // source index can't wrap.
    w.source.set(os::Multiview{w.number - 1});
  }
}

std::vector<std::pair<std::uint64_t, common::OutputSource>> repoint_outputs(
    std::span<const std::pair<std::uint64_t, common::OutputSource>> outputs,
    std::uint64_t removed) {
  std::vector<std::pair<std::uint64_t, common::OutputSource>> out;
  for (const auto& [id, source] : outputs) {
    const auto* mv = std::get_if<os::Multiview>(&source);
    // With 2 removed, outputs on 0 and 1 are left out, one on 2 goes to 0 and one on 3 goes to 2.
    // A number that gets past this test without equalling removed is at least 1, so subtracting 1
    // can't wrap.
    if (!mv || mv->number < removed) continue;
    out.emplace_back(id, os::Multiview{mv->number == removed ? 0 : mv->number - 1});
  }
  return out;
}

void update(MultiviewState& state, const PanelContext& ctx, const MvEditorMsg& message) {
  auto list = multiviews(ctx.engine);
  const std::size_t at = edited_index(state, list.size());
  // Points into list, so a change made through it reaches the engine only once list is written. It
  // is null when there are no multiviews, and the branches that edit one return on that.
  common::Multiview* edited = list.empty() ? nullptr : &list[at];
  std::visit(common::Overloaded{
                 [&](const m::Select& s) {
                   // Stored without a range check; edited_index clamps it when it is read.
                   state.edit = static_cast<std::size_t>(s.index);
                   state.cell.reset();
                 },
                 [&](const m::Add&) {
                   // Taken before the append, n is also the new entry's index: with two multiviews
                   // the new one is "Multiview 3" at index 2.
                   const std::size_t n = list.size();
                   common::Multiview mv;
                   mv.name = fmt::format("Multiview {}", n + 1);
                   mv.layout = common::MvLayout::TwoPlusEight;
                   mv.cells = common::Multiview::with_layout(mv.layout);
                   mv.meters = true;
                   list.push_back(std::move(mv));
                   write(ctx, std::move(list));
                   state.edit = n;
                   state.cell.reset();
                 },
                 [&](const m::Remove&) {
                   remove(state, ctx, at);
                   // Editing moves to the multiview before the removed one, or stays at 0. When
                   // remove refuses because only one is left, at is already 0, so the choice
                   // doesn't shift.
                   state.edit = at == 0 ? 0 : at - 1;
                   state.cell.reset();
                 },
                 [&](const m::Rename& r) {
                   if (!edited) return;
                   edited->name = r.text;
                   write(ctx, std::move(list));
                 },
                 [&](const m::SetLayout& l) {
                   if (!edited) return;
                   edited->set_layout(l.layout);
                   write(ctx, std::move(list));
                   // The pick survives a layout change only if the new layout has that cell: index
                   // 5 needs at least six cells.
                   if (state.cell && *state.cell >= common::cell_count(l.layout))
                     state.cell.reset();
                 },
                 [&](const m::SetMeters& s) {
                   if (!edited) return;
                   edited->meters = s.on;
                   write(ctx, std::move(list));
                 },
                 [&](const m::PickCell& p) {
                   if (p.cell)
                     state.cell = static_cast<std::size_t>(*p.cell);
                   else
                     state.cell.reset();
                 },
                 [&](const m::Assign& a) {
                   if (!state.cell || !edited) return;
                   const std::size_t i = *state.cell;
                   // An index beyond the stored cells writes nothing, yet the pick still moves on
                   // below.
                   if (i < edited->cells.size()) {
                     edited->cells[i] = a.source;
                     write(ctx, std::move(list));
                   }
                   // The list was moved away by write, so the cell count comes from a new read.
                   // With ten cells, a pick of 9 wraps to 0; the minimum of 1 keeps the remainder
                   // from dividing by zero.
                   const auto fresh = multiviews(ctx.engine);
                   const std::size_t k =
                       fresh.empty()
                           ? 1
                           : std::max<std::size_t>(
                                 fresh[edited_index(state, fresh.size())].cells.size(), 1);
                   state.cell = (i + 1) % k;
                 },
                 [&](const m::LayoutName& l) { state.layout_name = l.text; },
                 [&](const m::SaveLayout&) {
                   if (!edited) return;
                   std::string name(common::trim(state.layout_name));
                   // A blank or all-space name field falls back to the multiview's own name.
                   if (name.empty()) name = edited->name;
                   records::SavedMvLayout saved{name, edited->layout,
                                                layout_cells(edited->cells, ctx.inputs)};
                   records::save_layout(ctx.workstation.config().mv_layouts, std::move(saved));
                   ctx.workstation.save("could not save the layout: ");
                   // The field takes the name really used, so view can match it to the saved entry
                   // and offer DELETE.
                   state.layout_name = name;
                 },
                 [&](const m::LoadLayout& l) {
                   const auto& layouts = ctx.workstation.config().mv_layouts;
                   const auto it = std::find_if(layouts.begin(), layouts.end(),
                                                [&](const auto& s) { return s.name == l.name; });
                   // An unknown name leaves the multiview, the name field and the pick as they
                   // were.
                   if (it == layouts.end() || !edited) return;
                   edited->layout = it->layout;
                   edited->cells = cells_from_layout(it->cells, ctx.inputs);
                   edited->set_layout(it->layout);
                   write(ctx, std::move(list));
                   state.layout_name = l.name;
                   state.cell.reset();
                 },
                 [&](const m::DeleteLayout& d) {
                   // The name field isn't cleared, so the same name can be saved again; view drops
                   // the DELETE chip once no saved layout matches it.
                   records::delete_layout(ctx.workstation.config().mv_layouts, d.name);
                   ctx.workstation.save("could not save: ");
                 },
             },
             message);
}

View view(const Reads& r) {
  using namespace widgets;
  View v;
  auto list = multiviews(r.engine);
  // Gives the dialog one multiview to draw when the engine reports none. It exists only in this
  // copy and is not written back.
  if (list.empty()) list.push_back(common::Multiview::make_default());
  v.edited = edited_index(r.state, list.size());
  const auto& mv = list[v.edited];
  for (std::size_t i = 0; i < list.size(); ++i)
    v.multiviews.push_back({fmt::format("MV{} · {}", i + 1, list[i].name), i == v.edited, AMBER,
                            msg::MvEditor{m::Select{i}}});
  v.multiviews.push_back({"+ ADD", false, GREEN, msg::MvEditor{m::Add{}}});
  v.name = mv.name;
  for (std::size_t i = 0; i < std::size(kLayouts); ++i) {
    v.layouts.emplace_back(common::to_string(kLayouts[i]));
    if (kLayouts[i] == mv.layout) v.layout = i;
  }
  // The message carries the opposite of the state shown, so a click toggles the meters.
  v.meters = {"AUDIO METERS", mv.meters, GREEN, msg::MvEditor{m::SetMeters{!mv.meters}}};
  // The same limit as in remove, so the chip isn't offered where the removal would be refused.
  if (list.size() >= 2)
    v.remove = Chip{"REMOVE THIS MULTIVIEW", false, RED, msg::MvEditor{m::Remove{}}};
  v.cell_layout = mv.layout;
  v.cells = common::layout_cells(mv.layout);
  v.picked = r.state.cell;
  // The list may have changed since the pick, so the index is checked against the current cells;
  // out of range, there is no panel.
  if (r.state.cell && *r.state.cell < mv.cells.size()) {
    const std::size_t i = *r.state.cell;
    const MvSource& current = mv.cells[i];
    CellPanel panel;
    panel.title = fmt::format("CELL {}", i + 1);
    panel.buses = {source_chip("PROGRAM", current, MvSource::Program{}, RED),
                   source_chip("PREVIEW", current, MvSource::Preview{}, GREEN)};
    panel.kinds = {source_chip("AUTO", current, MvSource::Auto{}, BUTTON_IDLE),
                   source_chip("EMPTY", current, MvSource::Empty{}, BUTTON_IDLE),
                   source_chip("CLOCKS", current, MvSource::Clocks{}, AMBER)};
    // Null when the cell shows something other than an input, and then no input button is marked.
    const auto* shown = std::get_if<MvSource::Input>(&current.value);
    for (const auto& in : r.inputs) {
      const std::uint64_t id = in.shared->id();
      panel.inputs.push_back({misc_ui::kind_label(MvSource::Input{id}, r.inputs),
                              shown && shown->id == id,
                              msg::MvEditor{m::Assign{MvSource::Input{id}}}});
    }
    v.cell = std::move(panel);
  }
  v.layout_name = r.state.layout_name;
  v.save = {"SAVE", false, GREEN, msg::MvEditor{m::SaveLayout{}}};
  for (std::size_t i = 0; i < r.layouts.size(); ++i) {
    const auto& name = r.layouts[i].name;
    v.saved.push_back(name);
    // The first saved layout with the field's exact name wins; without a match nothing is chosen
    // and DELETE is not offered.
    if (!v.saved_chosen && name == r.state.layout_name) v.saved_chosen = i;
  }
  if (v.saved_chosen)
    v.delete_layout =
        Chip{"DELETE", false, RED, msg::MvEditor{m::DeleteLayout{r.state.layout_name}}};
  return v;
}

}  // namespace mv_editor
}  // namespace qv::ui
