#pragma once
// Production Settings tabs 1 "Clocks" and 2 "Indicators" over clock_pages' models: their segment
// and light rows are rebuilt when the count changes and otherwise only synced; a focused field
// keeps what the operator is typing. GUI thread.

#include <memory>

#include "panels/window/qt/panels.hpp"

namespace qv::ui::shell {

std::unique_ptr<Panel> make_clocks_page(const PostMessage& post, QWidget* parent);
std::unique_ptr<Panel> make_indicators_page(const PostMessage& post, QWidget* parent);

}  // namespace qv::ui::shell
