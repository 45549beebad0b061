/*
 * Keeps the input strip's categories, chosen tab and tile drag, and puts the engine's inputs in
 * the order of their categories. update passes each StripMsg to the code that changes InputsState.
 * Categories are a list of names, and a filed input's id maps to such a name, so renaming or
 * removing a category must change both. Filing an input or removing a category runs
 * group_by_category, which reorders the engine's inputs and refreshes the context. A drag lives in
 * strip_drag from drag_start to drag_end; moves and hovers without one do nothing.
 */
#include "panels/inputs/strip.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/panel_context.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/records/production.hpp"

namespace qv::ui::inputs {

namespace mv = main_view;

// Keeps the order of inputs, which lets drag_start use the indexes from tiles on the same list.
std::vector<mv::CategoryInput> category_inputs(const std::vector<InputEntry>& inputs) {
  std::vector<mv::CategoryInput> out;
  out.reserve(inputs.size());
  for (const auto& e : inputs) out.push_back({e.shared->id(), e.shared->spec()});
  return out;
}

mv::SettledTab current_tab(const InputsState& panel, const std::vector<InputEntry>& inputs) {
  return mv::settle(panel.strip_tab, panel.categories, category_inputs(inputs),
                    panel.input_categories);
}

bool in_tab(const InputsState& panel, std::uint64_t id, mv::SettledTab tab) {
  return mv::in_tab(panel.input_categories, panel.categories, id, tab);
}

std::vector<std::size_t> tiles(const InputsState& panel, const std::vector<InputEntry>& inputs,
                               mv::SettledTab tab) {
  return mv::tab_inputs(category_inputs(inputs), panel.categories, panel.input_categories, tab);
}

std::optional<std::string> current_category(const InputsState& panel,
                                            const std::vector<InputEntry>& inputs) {
  const auto tab = current_tab(panel, inputs);
  if (tab.kind == mv::TabKind::Category && tab.index < panel.categories.size())
    return panel.categories[tab.index];
  return std::nullopt;
}

// Starts at the new count and goes up until the name is free: with "Category 3" and "News" it
// tries 3, then takes "Category 4". Returns the new number of categories, so the new one's index
// is one less.
std::size_t add_category(InputsState& panel) {
  std::size_t n = panel.categories.size() + 1;
  for (std::size_t i = 0; i < panel.categories.size();) {
    if (panel.categories[i] == fmt::format("Category {}", n)) {
      ++n;
      i = 0;  // a clash sends the search back to the first entry
    } else {
      ++i;
    }
  }
  panel.categories.push_back(fmt::format("Category {}", n));
  return panel.categories.size();
}

void rename_category(InputsState& panel, std::size_t index, const std::string& name) {
  if (index >= panel.categories.size()) return;
  const std::string old = panel.categories[index];
  for (auto& [id, category] : panel.input_categories)
    if (category == old) category = name;
  panel.categories[index] = name;
}

void remove_category(InputsState& panel, const PanelContext& context, std::size_t index) {
  if (index >= panel.categories.size()) return;
  // Copied before the erase, as the inputs filed under this name are looked up after it.
  const std::string name = panel.categories[index];
  panel.categories.erase(panel.categories.begin() + static_cast<std::ptrdiff_t>(index));
  std::erase_if(panel.input_categories, [&](const auto& e) { return e.second == name; });
  group_by_category(panel, context);
  // Tab indexes after the removed one move down: with index 1 removed, a chosen 3 becomes 2. If
  // the removed tab was the chosen one, the choice goes back to its default.
  if (panel.strip_tab.kind == StripTab::Kind::Category) {
    if (panel.strip_tab.index == index)
      panel.strip_tab = {};
    else if (panel.strip_tab.index > index)
      --panel.strip_tab.index;
  }
}

// No category takes the input out of the map. fresh lists ids whose new number is not announced.
void set_category(InputsState& panel, const PanelContext& context, std::uint64_t id,
                  std::optional<std::string> category, const std::vector<std::uint64_t>& fresh) {
  if (category)
    panel.input_categories[id] = std::move(*category);
  else
    panel.input_categories.erase(id);
  group_by_category(panel, context, fresh);
}

// Sorts the inputs by their category's position in the list; those without one, or with a name not
// in the list, come last. The sort is stable, so inputs of the same category keep their order.
// With A, B, C and only C filed, the order becomes C, A, B and the status names all three.
void group_by_category(InputsState& panel, const PanelContext& context,
                       const std::vector<std::uint64_t>& fresh) {
  std::vector<std::uint64_t> order;
  for (const auto& p : context.engine.inputs()) order.push_back(p->id());
  const auto key = [&](std::uint64_t id) {
    const auto it = panel.input_categories.find(id);
    if (it == panel.input_categories.end()) return panel.categories.size();
    const auto pos = std::ranges::find(panel.categories, it->second);
    return static_cast<std::size_t>(pos - panel.categories.begin());
  };
  auto sorted = order;
  std::ranges::stable_sort(sorted, {}, key);
  // The digit keys take inputs by their number: the operator sees every number that changes.
  std::vector<std::string> moved;
  std::size_t changed = 0;
  for (std::size_t p = 0; p < sorted.size(); ++p) {
    if (sorted[p] == order[p] || std::ranges::find(fresh, sorted[p]) != fresh.end()) continue;
    const auto was = static_cast<std::size_t>(std::ranges::find(order, sorted[p]) - order.begin());
    // Names at most four: six changes give four names and "2 more".
    if (++changed > 4) continue;
    for (const auto& in : context.engine.inputs())
      if (in->id() == sorted[p])
        moved.push_back(fmt::format("{} {} → {}", in->name(), was + 1, p + 1));
  }
  if (changed > 4) moved.push_back(fmt::format("{} more", changed - 4));
  if (!moved.empty()) context.status = fmt::format("Inputs renumbered: {}", fmt::join(moved, ", "));
  // Moves one input at a time and repeats each move in order, so that it keeps step with the
  // engine's list for the next comparison. Going from A, B, C to C, A, B takes one call, as moving
  // C to 0 puts the others right.
  for (std::size_t p = 0; p < sorted.size(); ++p) {
    if (sorted[p] == order[p]) continue;
    const auto at = std::ranges::find(order, sorted[p]);
    context.engine.reorder_inputs(sorted[p], p);
    const auto id = *at;
    order.erase(at);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(p), id);
  }
  context.refresh();
}

// Slots count the tiles shown in the current tab, not all inputs. An id not shown there starts no
// drag.
void drag_start(InputsState& panel, const std::vector<InputEntry>& inputs, std::uint64_t id) {
  const auto shown = tiles(panel, inputs, current_tab(panel, inputs));
  for (std::size_t s = 0; s < shown.size(); ++s) {
    if (inputs[shown[s]].shared->id() != id) continue;
    panel.strip_drag = StripDrag{false, mv::TabKind::Uncategorised, 0, id, s, s};
    return;
  }
}

void drag_over(InputsState& panel, const std::vector<InputEntry>& inputs, float x) {
  if (!panel.strip_drag) return;
  panel.strip_drag->target =
      mv::drag_target(x, tiles(panel, inputs, current_tab(panel, inputs)).size());
}

void drag_end(InputsState& panel, const PanelContext& context) {
  if (!panel.strip_drag) return;
  StripDrag drag = *panel.strip_drag;
  // The drag ends here whatever the drop turns out to be; the copy serves the rest.
  panel.strip_drag.reset();
  // A tab index past the list files the input as uncategorised.
  if (drag.over_tab && drag.tab_kind == mv::TabKind::Category &&
      drag.tab_index >= panel.categories.size())
    drag = {true, mv::TabKind::Uncategorised, 0, drag.id, drag.start, drag.target};
  const auto result = mv::drop_result(drag, category_inputs(context.inputs), panel.categories,
                                      panel.input_categories, current_tab(panel, context.inputs));
  std::visit(
      common::Overloaded{
          [](const mv::drop::Nothing&) {},
          [&](const mv::drop::Preview& p) {
            context.engine.command(common::command::Preview{common::bus_source::Input{p.id}});
            // Rereads the state so that the context holds the one after the command.
            context.engine_state = context.engine.state();
          },
          [&](const mv::drop::Move& m) {
            context.engine.reorder_inputs(m.id, m.index);
            context.refresh();
          },
          [&](const mv::drop::File& f) { set_category(panel, context, f.id, f.category); },
      },
      result);
}

void update(InputsState& panel, const PanelContext& context, StripMsg message) {
  std::visit(
      common::Overloaded{
          [&](strip_msg::SelectTab& m) { panel.strip_tab = m.tab; },
          [&](strip_msg::DragHover& m) {
            if (!panel.strip_drag) return;
            panel.strip_drag->over_tab = m.over_tab;
            panel.strip_drag->tab_kind = m.kind;
            panel.strip_drag->tab_index = m.index;
          },
          [&](strip_msg::AddCategory&) { add_category(panel); },
          [&](strip_msg::RenameCategory& m) { rename_category(panel, m.index, m.name); },
          [&](strip_msg::RemoveCategory& m) { remove_category(panel, context, m.index); },
          [&](strip_msg::SetCategory& m) { set_category(panel, context, m.input, m.category); },
          [&](strip_msg::DragStart& m) { drag_start(panel, context.inputs, m.input); },
          [&](strip_msg::DragMove& m) { drag_over(panel, context.inputs, m.x); },
          [&](strip_msg::DragEnd&) { drag_end(panel, context); },
      },
      message);
}

}  // namespace qv::ui::inputs

namespace qv::ui {

std::vector<std::string> default_categories() { return records::default_categories(); }

}  // namespace qv::ui
