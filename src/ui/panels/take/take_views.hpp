#pragma once
// The take-button editor's view of the App, built each time it shows.

#include <optional>

#include "panels/take/take_editor.hpp"

namespace qv::ui::take {

struct EditorView {
  EditorReads reads;                   // the stinger preview draws from the panel and the rate
  std::optional<ButtonEditor> editor;  // none: no button to edit
};
EditorView editor_view(const App& app);

}  // namespace qv::ui::take
