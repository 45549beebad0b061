#pragma once
// The Access page of Switcher Settings and the "Turn on remote access" dialog, drawn from
// access_ui's page model every frame. Password fields are masked; the once-shown secret is
// drawn from the App's memory only. GUI thread.

#include <memory>

#include "panels/window/qt/panels.hpp"

namespace qv::ui::shell {

std::unique_ptr<Panel> make_access_page(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_access_setup(const PostMessage& post, QWidget* parent);

}  // namespace qv::ui::shell
