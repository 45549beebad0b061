#pragma once
// The control API's ON AIR and pre-fade-listening requests, carried out on the GUI thread.

#include <cstdint>

#include "qv/api/command.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::panel_actions {

// The ON AIR light by hand; in Auto mode it follows the tally and nothing changes.
void on_air(App& app, api::Switch state);
// On, off or the opposite of whether the input is on pre-fade listening now.
void pfl(App& app, std::uint64_t input, api::Switch state);

}  // namespace qv::ui::panel_actions
