/*
 * Each user action in the multiview editor becomes one small value type, and the variant at the
 * end lets a handler take any of them through one type. The dialog's controls wrap such a value in
 * msg::MvEditor and post it rather than changing the view themselves; the outcome comes back with
 * the next synced view.
 */
#pragma once
// What the multiview editor's controls ask of it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qv/common/multiview.hpp"

namespace qv::ui::mv_editor {

namespace mv_editor_msg {
struct Select {
  std::uint64_t index = 0;
};
struct Add {};
struct Remove {};
// The name field posts this on each edit by the user, with the whole text and not just the change.
struct Rename {
  std::string text;
};
struct SetLayout {
  common::MvLayout layout = common::MvLayout::TwoPlusEight;
};
struct SetMeters {
  bool on = false;
};
// Empty when the press hit no cell.
struct PickCell {
  std::optional<std::uint64_t> cell;
};
struct Assign {
  common::MvSource source;
};
struct LayoutName {
  std::string text;
};
struct SaveLayout {};
struct LoadLayout {
  std::string name;
};
struct DeleteLayout {
  std::string name;
};
}  // namespace mv_editor_msg

using MvEditorMsg =
    std::variant<mv_editor_msg::Select, mv_editor_msg::Add, mv_editor_msg::Remove,
                 mv_editor_msg::Rename, mv_editor_msg::SetLayout, mv_editor_msg::SetMeters,
                 mv_editor_msg::PickCell, mv_editor_msg::Assign, mv_editor_msg::LayoutName,
                 mv_editor_msg::SaveLayout, mv_editor_msg::LoadLayout, mv_editor_msg::DeleteLayout>;

}  // namespace qv::ui::mv_editor
