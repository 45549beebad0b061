#pragma once
// The replay desk's and the delay page's views of the App, built each time they show.

#include "panels/replay/delay_page.hpp"
#include "panels/replay/replay_tab.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::replay_ui {

Tab panel_view(const App& app);
SourcesDialog sources_view(const App& app);

}  // namespace qv::ui::replay_ui

namespace qv::ui::delay_page {

View panel_view(const App& app);

}  // namespace qv::ui::delay_page
