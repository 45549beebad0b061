#pragma once
// The triggers editor (Production Settings → Triggers) and the SCRIPTS dialog, drawn from
// rules_ui::view and scripts_ui::view every frame. Lists are built again only when what they
// hold changes shape (rows, the open editor, its actions, the input list); texts, colours and
// choices are brought up to date in place, and a focused field keeps what is being typed.
// GUI thread.

#include <memory>

#include "panels/window/qt/panels.hpp"

namespace qv::ui::shell {

std::unique_ptr<Panel> make_triggers_page(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_scripts_dialog(const PostMessage& post, QWidget* parent);

}  // namespace qv::ui::shell
