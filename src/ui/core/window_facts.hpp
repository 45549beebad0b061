#pragma once
// What the main window's areas read of the App, taken once per frame: the facts their view models
// (panels/window/main_view.hpp) are drawn from. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panels/window/main_view.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::main_view {

TakeFacts take_facts(const App& app);
std::vector<BusInput> bus_inputs(const App& app);
StatusFacts status_facts(const App& app);
std::vector<StripInput> strip_inputs(const App& app);
std::vector<std::pair<std::uint64_t, std::string>> input_names(const App& app);
// The statistics panel's facts; `tod` is the caller's (the time of day at the house rate).
StatsFacts stats_facts(const App& app, std::string tod);
MenuFacts menu_facts(const App& app);
// The input menu's facts for an input of the App's list; none when it is gone.
std::optional<InputMenuFacts> input_menu_facts(const App& app, std::uint64_t id);
AudioLevels audio_levels(const App& app);

}  // namespace qv::ui::main_view
