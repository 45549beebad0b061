#include "panels/inputs/strip.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/app.hpp"
#include "core/message.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/records/production.hpp"

namespace qv::ui::inputs {

namespace mv = main_view;

std::vector<mv::CategoryInput> category_inputs(const App& app) {
  std::vector<mv::CategoryInput> out;
  out.reserve(app.inputs.size());
  for (const auto& e : app.inputs) out.push_back({e.shared->id(), e.shared->spec()});
  return out;
}

mv::SettledTab current_tab(const App& app) {
  return mv::settle(app.inputs_panel.strip_tab, app.inputs_panel.categories, category_inputs(app),
                    app.inputs_panel.input_categories);
}

bool in_tab(const App& app, std::uint64_t id, mv::SettledTab tab) {
  return mv::in_tab(app.inputs_panel.input_categories, app.inputs_panel.categories, id, tab);
}

std::vector<std::size_t> tiles(const App& app, mv::SettledTab tab) {
  return mv::tab_inputs(category_inputs(app), app.inputs_panel.categories,
                        app.inputs_panel.input_categories, tab);
}

std::optional<std::string> current_category(const App& app) {
  const auto tab = current_tab(app);
  if (tab.kind == mv::TabKind::Category && tab.index < app.inputs_panel.categories.size())
    return app.inputs_panel.categories[tab.index];
  return std::nullopt;
}

std::size_t add_category(App& app) {
  std::size_t n = app.inputs_panel.categories.size() + 1;
  for (std::size_t i = 0; i < app.inputs_panel.categories.size();) {
    if (app.inputs_panel.categories[i] == fmt::format("Category {}", n)) {
      ++n;
      i = 0;  // a clash sends the search back to the first entry
    } else {
      ++i;
    }
  }
  app.inputs_panel.categories.push_back(fmt::format("Category {}", n));
  return app.inputs_panel.categories.size();
}

void rename_category(App& app, std::size_t index, const std::string& name) {
  if (index >= app.inputs_panel.categories.size()) return;
  const std::string old = app.inputs_panel.categories[index];
  for (auto& [id, category] : app.inputs_panel.input_categories)
    if (category == old) category = name;
  app.inputs_panel.categories[index] = name;
}

void remove_category(App& app, std::size_t index) {
  if (index >= app.inputs_panel.categories.size()) return;
  const std::string name = app.inputs_panel.categories[index];
  app.inputs_panel.categories.erase(app.inputs_panel.categories.begin() +
                                    static_cast<std::ptrdiff_t>(index));
  std::erase_if(app.inputs_panel.input_categories, [&](const auto& e) { return e.second == name; });
  group_by_category(app);
  if (app.inputs_panel.strip_tab.kind == StripTab::Kind::Category) {
    if (app.inputs_panel.strip_tab.index == index)
      app.inputs_panel.strip_tab = {};
    else if (app.inputs_panel.strip_tab.index > index)
      --app.inputs_panel.strip_tab.index;
  }
}

void set_category(App& app, std::uint64_t id, std::optional<std::string> category) {
  if (category)
    app.inputs_panel.input_categories[id] = std::move(*category);
  else
    app.inputs_panel.input_categories.erase(id);
  group_by_category(app);
}

void group_by_category(App& app) {
  std::vector<std::uint64_t> order;
  for (const auto& p : app.engine->inputs()) order.push_back(p->id());
  const auto key = [&](std::uint64_t id) {
    const auto it = app.inputs_panel.input_categories.find(id);
    if (it == app.inputs_panel.input_categories.end()) return app.inputs_panel.categories.size();
    const auto pos = std::ranges::find(app.inputs_panel.categories, it->second);
    return static_cast<std::size_t>(pos - app.inputs_panel.categories.begin());
  };
  auto sorted = order;
  std::ranges::stable_sort(sorted, {}, key);
  for (std::size_t p = 0; p < sorted.size(); ++p) {
    if (sorted[p] == order[p]) continue;
    const auto at = std::ranges::find(order, sorted[p]);
    app.engine->reorder_inputs(sorted[p], p);
    const auto id = *at;
    order.erase(at);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(p), id);
  }
  app.refresh();
}

void drag_start(App& app, std::uint64_t id) {
  const auto shown = tiles(app, current_tab(app));
  for (std::size_t s = 0; s < shown.size(); ++s) {
    if (app.inputs[shown[s]].shared->id() != id) continue;
    app.inputs_panel.strip_drag = StripDrag{false, mv::TabKind::Uncategorised, 0, id, s, s};
    return;
  }
}

void drag_over(App& app, float x) {
  if (!app.inputs_panel.strip_drag) return;
  app.inputs_panel.strip_drag->target = mv::drag_target(x, tiles(app, current_tab(app)).size());
}

void drag_end(App& app) {
  if (!app.inputs_panel.strip_drag) return;
  StripDrag drag = *app.inputs_panel.strip_drag;
  app.inputs_panel.strip_drag.reset();
  // A tab index past the list files the input as uncategorised.
  if (drag.over_tab && drag.tab_kind == mv::TabKind::Category &&
      drag.tab_index >= app.inputs_panel.categories.size())
    drag = {true, mv::TabKind::Uncategorised, 0, drag.id, drag.start, drag.target};
  const auto result = mv::drop_result(drag, category_inputs(app), app.inputs_panel.categories,
                                      app.inputs_panel.input_categories, current_tab(app));
  std::visit(common::Overloaded{
                 [](const mv::drop::Nothing&) {},
                 [&](const mv::drop::Preview& p) {
                   app.engine->command(common::command::Preview{common::bus_source::Input{p.id}});
                   app.engine_state = app.engine->state();
                 },
                 [&](const mv::drop::Move& m) {
                   app.engine->reorder_inputs(m.id, m.index);
                   app.refresh();
                 },
                 [&](const mv::drop::File& f) { set_category(app, f.id, f.category); },
             },
             result);
}

void update(App& app, StripMsg message) {
  std::visit(common::Overloaded{
                 [&](strip_msg::SelectTab& m) { app.inputs_panel.strip_tab = m.tab; },
                 [&](strip_msg::DragHover& m) {
                   if (!app.inputs_panel.strip_drag) return;
                   app.inputs_panel.strip_drag->over_tab = m.over_tab;
                   app.inputs_panel.strip_drag->tab_kind = m.kind;
                   app.inputs_panel.strip_drag->tab_index = m.index;
                 },
                 [&](strip_msg::AddCategory&) { add_category(app); },
                 [&](strip_msg::RenameCategory& m) { rename_category(app, m.index, m.name); },
                 [&](strip_msg::RemoveCategory& m) { remove_category(app, m.index); },
                 [&](strip_msg::SetCategory& m) { set_category(app, m.input, m.category); },
                 [&](strip_msg::DragStart& m) { drag_start(app, m.input); },
                 [&](strip_msg::DragMove& m) { drag_over(app, m.x); },
                 [&](strip_msg::DragEnd&) { drag_end(app); },
             },
             message);
}

}  // namespace qv::ui::inputs

namespace qv::ui {

std::vector<std::string> default_categories() { return records::default_categories(); }

}  // namespace qv::ui
