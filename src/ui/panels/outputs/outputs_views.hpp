#pragma once
// The outputs tab's view of the App, built each time the tab shows.

#include "panels/outputs/router.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::router {

Panel panel_view(const App& app);

}  // namespace qv::ui::router
