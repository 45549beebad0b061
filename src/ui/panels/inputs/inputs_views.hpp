#pragma once
// The inputs panels' views of the App, built each time they show: the MIXES tab and the input
// settings dialog.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "panels/inputs/add_source_view.hpp"
#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/key_ui.hpp"
#include "panels/inputs/layer_editor.hpp"
#include "panels/inputs/vertical_ui.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::vertical_ui {

struct TabView {
  View tab;
  std::pair<double, double> house;  // the house format's size, each side at least 1
  // The canvas of each of tab.verticals, in its order (none: not known yet).
  std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> canvases;
};
TabView panel_view(const App& app);

}  // namespace qv::ui::vertical_ui

namespace qv::ui::add_source {

View dialog_view(const App& app);

}  // namespace qv::ui::add_source

namespace qv::ui::input_dialog {

struct DialogView {
  View dialog;
  std::pair<float, float> window_size;             // the frame fits itself into the window
  std::optional<composite_ui::LayersPage> layers;  // on the Layers page only
  std::optional<key_ui::KeyPage> key;              // on the Key page only
};
DialogView dialog_view(const App& app);

}  // namespace qv::ui::input_dialog
