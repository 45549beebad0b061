#pragma once
// The Control surfaces page of Switcher Settings (the workstation's map) and of Production
// Settings (the production's choice of map): drawn from control_ui::settings_view every frame.
// A card is built again only when what it holds changes shape (its kind, group, lists); texts
// and selections are brought up to date in place, and a focused field keeps what is typed.

#include <memory>

#include "panels/automation/control_ui_msg.hpp"
#include "panels/window/qt/panels.hpp"

namespace qv::ui::shell {

std::unique_ptr<Panel> make_control_surfaces_page(MapScope scope, const PostMessage& post,
                                                  QWidget* parent);

}  // namespace qv::ui::shell
