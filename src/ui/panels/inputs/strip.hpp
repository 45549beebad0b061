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

struct InputEntry;
struct InputsState;
struct PanelContext;

namespace inputs {

// Every input of the App's list as the category rules read it.
std::vector<main_view::CategoryInput> category_inputs(const std::vector<InputEntry>& inputs);
// The tab actually shown (never Unset).
main_view::SettledTab current_tab(const InputsState& panel, const std::vector<InputEntry>& inputs);
// Whether the input belongs to the tab.
bool in_tab(const InputsState& panel, std::uint64_t id, main_view::SettledTab tab);
// Positions in `inputs` of the tab's tiles (delay inputs are never tiles).
std::vector<std::size_t> tiles(const InputsState& panel, const std::vector<InputEntry>& inputs,
                               main_view::SettledTab tab);
// The category the shown tab stands for; none for UNCATEGORISED or an index out of range.
std::optional<std::string> current_category(const InputsState& panel,
                                            const std::vector<InputEntry>& inputs);

// Appends "Category N", the first N from count + 1 that no entry holds; the new count.
std::size_t add_category(InputsState& panel);
void rename_category(InputsState& panel, std::size_t index, const std::string& name);
// Its inputs become uncategorised and the selected tab follows the list.
void remove_category(InputsState& panel, const PanelContext& context, std::size_t index);
// `fresh`: inputs just added, which had no number of their own yet and so move from none.
void set_category(InputsState& panel, const PanelContext& context, std::uint64_t id,
                  std::optional<std::string> category,
                  const std::vector<std::uint64_t>& fresh = {});
// Stable-sorts the engine's order by category position (uncategorised last), then refreshes.
void group_by_category(InputsState& panel, const PanelContext& context,
                       const std::vector<std::uint64_t>& fresh = {});

void drag_start(InputsState& panel, const std::vector<InputEntry>& inputs, std::uint64_t id);
void drag_over(InputsState& panel, const std::vector<InputEntry>& inputs, float x);
void drag_end(InputsState& panel, const PanelContext& context);

void update(InputsState& panel, const PanelContext& context, StripMsg message);

}  // namespace inputs
}  // namespace qv::ui

namespace qv::ui {
// "Cameras", "Outside Sources", "Players", "Replays", "CG".
std::vector<std::string> default_categories();
}  // namespace qv::ui
