#pragma once
// The input strip's categories, tabs and tile drags as App operations: membership is by
// category name, and the engine's input order is kept grouped by category. GUI thread, inside
// App::update.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panels/inputs/sources_ui.hpp"
#include "panels/window/main_view.hpp"

namespace qv::ui {

struct App;

namespace inputs {

// Every input of the App's list as the category rules read it.
std::vector<main_view::CategoryInput> category_inputs(const App& app);
// The tab actually shown (never Unset).
main_view::SettledTab current_tab(const App& app);
// Whether the input belongs to the tab.
bool in_tab(const App& app, std::uint64_t id, main_view::SettledTab tab);
// Positions in `app.inputs` of the tab's tiles (delay inputs are never tiles).
std::vector<std::size_t> tiles(const App& app, main_view::SettledTab tab);
// The category the shown tab stands for; none for UNCATEGORISED or an index out of range.
std::optional<std::string> current_category(const App& app);

// Appends "Category N", the first N from count + 1 that no entry holds; the new count.
std::size_t add_category(App& app);
void rename_category(App& app, std::size_t index, const std::string& name);
// Its inputs become uncategorised and the selected tab follows the list.
void remove_category(App& app, std::size_t index);
void set_category(App& app, std::uint64_t id, std::optional<std::string> category);
// Stable-sorts the engine's order by category position (uncategorised last), then refreshes.
void group_by_category(App& app);

void drag_start(App& app, std::uint64_t id);
void drag_over(App& app, float x);
void drag_end(App& app);

void update(App& app, StripMsg message);

}  // namespace inputs
}  // namespace qv::ui

namespace qv::ui {
// "Cameras", "Outside Sources", "Players", "Replays", "CG".
std::vector<std::string> default_categories();
}  // namespace qv::ui
