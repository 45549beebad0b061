#pragma once
// The clocks panels' views of the App, built each time they show.

#include <filesystem>
#include <optional>

#include "panels/clocks/clock_strip.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::clock_strip {

// The Production panel beside the monitors: what it reads, the logo file and the time of day.
struct StripView {
  Reads reads;
  const std::optional<std::filesystem::path>& logo;  // none: the built-in logo
  double day_seconds = 0;
};
StripView strip_view(const App& app);

}  // namespace qv::ui::clock_strip
