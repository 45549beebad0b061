#pragma once
// The prompter tab's view of the App, built each time the tab shows: the script and its run,
// the production's prompter settings and the inputs (the preview shows the first prompter).

#include <vector>

#include "qv/common/prompter.hpp"

namespace qv::ui {
struct App;
struct InputEntry;
struct PrompterState;
}  // namespace qv::ui

namespace qv::ui::prompter_ui {

struct PanelView {
  const PrompterState& prompter;
  const common::PrompterSettings& settings;
  const std::vector<InputEntry>& inputs;
};
PanelView panel_view(const App& app);

}  // namespace qv::ui::prompter_ui
