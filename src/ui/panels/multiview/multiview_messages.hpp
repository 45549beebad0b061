#pragma once
// The multiview editor's and its windows'. A Message carries one of these in
// `msg::MultiviewMessage`.

#include <cstdint>
#include <variant>

#include "panels/multiview/mv_editor_msg.hpp"

namespace qv::ui {

namespace msg {

// The multiview editor's controls, and a multiview window opened or closed by multiview index.
struct MvEditor {
  mv_editor::MvEditorMsg msg;
};
struct ToggleMvWindow {
  std::uint64_t index = 0;
};

using MultiviewMessage = std::variant<MvEditor, ToggleMvWindow>;

}  // namespace msg

}  // namespace qv::ui
