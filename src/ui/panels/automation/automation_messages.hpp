#pragma once
// The control surfaces', the triggers' and the scripts'. A Message carries one of these in
// `msg::AutomationMessage`.

#include <variant>

#include "panels/automation/control_ui_msg.hpp"
#include "panels/automation/rules_msg.hpp"
#include "panels/automation/scripts_msg.hpp"
#include "qv/records/control.hpp"

namespace qv::ui {

namespace msg {

struct OpenedScriptsAnswer {
  bool run = false;
};
// One movement of a control-surface control, from 0 to 1.
struct ControlSurfaceMoved {
  records::Control control;
  float value = 0;
};
// Control surfaces: learning, the binding cards, the Control surfaces page, profiles.
struct ControlUi {
  ControlUiMsg msg;
};
// The triggers editor and the SCRIPTS dialog.
struct Rules {
  RulesMsg msg;
};
struct Scripts {
  ScriptsMsg msg;
};

using AutomationMessage =
    std::variant<OpenedScriptsAnswer, ControlSurfaceMoved, ControlUi, Rules, Scripts>;

}  // namespace msg

}  // namespace qv::ui
