/*
 * Builds the take-button editor's model from the App's reads and returns both together.
 */
#include "panels/take/take_views.hpp"

#include "core/app.hpp"

namespace qv::ui::take {

EditorView editor_view(const App& app) {
  auto reads = editor_reads(app);
  auto editor = button_editor_view(reads);
  return {std::move(reads), std::move(editor)};
}

}  // namespace qv::ui::take
