#pragma once
// The multiview editor's view of the App, built each time it shows.

#include <utility>

#include "panels/multiview/mv_editor.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::mv_editor {

struct DialogView {
  View editor;
  std::pair<double, double> picture;  // the house format's size: the preview's shape
};
DialogView dialog_view(const App& app);

}  // namespace qv::ui::mv_editor
