#pragma once
// The virtual-set messages: the add-source dialog's Virtual set page (0 to 6) and a built set's
// shots and camera (7 to 13). vset_ui::update applies them on the GUI thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "qv/common/video.hpp"

namespace qv::ui {

namespace vset_msg {
// None: the operator's own pictures.
struct ChooseSet {
  std::optional<std::string> folder;
};
struct PickBackground {};
struct PickForeground {};
struct BackgroundPicked {
  std::optional<std::filesystem::path> path;
};
struct ForegroundPicked {
  std::optional<std::filesystem::path> path;
};
struct TogglePresenter {
  std::uint64_t input = 0;
};
struct KeyPresenters {
  bool on = true;
};
struct TakeShot {
  std::uint64_t input = 0;
  std::size_t index = 0;
};
struct SetCamera {
  std::uint64_t input = 0;
  common::Camera camera;
};
struct AddShot {
  std::uint64_t input = 0;
};
struct StoreShot {
  std::uint64_t input = 0;
  std::size_t index = 0;
};
struct RemoveShot {
  std::uint64_t input = 0;
  std::size_t index = 0;
};
struct RenameShot {
  std::string name;
  std::uint64_t input = 0;
  std::size_t index = 0;
};
struct SetMoveTime {
  std::uint64_t input = 0;
  float seconds = 0;
};
}  // namespace vset_msg

using VsetMsg =
    std::variant<vset_msg::ChooseSet, vset_msg::PickBackground, vset_msg::PickForeground,
                 vset_msg::BackgroundPicked, vset_msg::ForegroundPicked, vset_msg::TogglePresenter,
                 vset_msg::KeyPresenters, vset_msg::TakeShot, vset_msg::SetCamera,
                 vset_msg::AddShot, vset_msg::StoreShot, vset_msg::RemoveShot, vset_msg::RenameShot,
                 vset_msg::SetMoveTime>;

}  // namespace qv::ui
