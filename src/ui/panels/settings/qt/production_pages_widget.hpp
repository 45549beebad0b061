#pragma once
// Production Settings tabs 3 "Categories", 4 "DSK / Supers" and 5 "Audio" over production_pages'
// models: the category rows are rebuilt when their number changes and otherwise only synced; a
// focused name field keeps what the operator is typing. GUI thread.

#include <memory>

#include "panels/window/qt/panels.hpp"

namespace qv::ui::shell {

std::unique_ptr<Panel> make_categories_page(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_supers_page(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_audio_page(const PostMessage& post, QWidget* parent);

}  // namespace qv::ui::shell
