#pragma once
// Developer start-up switches: environment variables that start the switcher straight into a
// dialog on a page, a dropped-down menu, the add-source dialog on a kind, clips playing, a
// saved file or a restart into another format. Each acts once at boot on the GUI thread, mostly
// through the same messages the window's own controls post; nothing is saved.

#include <functional>
#include <optional>
#include <string>

namespace qv::ui {
struct App;
}

namespace qv::ui::dev_switches {

// A variable's value; none when unset. Tests give their own.
using Env = std::function<std::optional<std::string>(const char* name)>;
Env process_env();

// QV_SAVE, QV_RESTART_FORMAT (unless `carried_over`: the restarted process), QV_INPUT_TAB,
// QV_LOG_DEVICES, QV_PLAY, QV_WIZARD with QV_VSET_ADD, QV_MENU, in this order.
void startup(App& app, bool carried_over, const Env& env = process_env());

// QV_DIALOG (with QV_MV_CELL, QV_OUTKIND or QV_WIZARD_SDP), then QV_INPUT_PAGE, then
// QV_COMP_SEL.
void dialog(App& app, const Env& env = process_env());

}  // namespace qv::ui::dev_switches
