#pragma once
// The add-source dialog as the modal layer's panel for Modal::AddSource.

#include <memory>

#include "panels/window/qt/panels.hpp"

namespace qv::ui::shell {

class AddSourceDialog;

std::unique_ptr<Panel> make_add_source_panel(const PostMessage& post, QWidget* parent);

}  // namespace qv::ui::shell
