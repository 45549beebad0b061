#pragma once
// What the control API hands the window to carry out (productions, outputs, buttons, lights and
// the rest the GUI owns), run on the GUI thread inside App::update.

#include <cstddef>
#include <optional>
#include <string>

#include "qv/api/command.hpp"

namespace qv::ui {

struct App;

namespace control_actions {

// Runs one action: none when it is done or its failure went to the status line, else the text
// to answer with. NEW, OPEN and SAVE run the production commands; every other action goes to
// the panel or service that carries it out.
std::optional<std::string> run(App& app, const api::GuiAction& action);

// Hides the optional tab (3 REPLAY to 6 PROMPTER) or shows it again; a hidden tab that was
// open gives way to SOURCES. Other numbers do nothing.
void toggle_tab(App& app, std::size_t tab);

}  // namespace control_actions
}  // namespace qv::ui
