#pragma once
// The window's: its tabs, dialogs, menus and title bar, the file choices and the closing, restarts,
// the agreement, the system check and the update check. A Message carries one of these in
// `msg::WindowMessage`.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/modal_kinds.hpp"
#include "core/window_kinds.hpp"
#include "panels/window/menu_msg.hpp"
#include "qv/common/video.hpp"
#include "qv/records/config.hpp"
#include "qv/records/release.hpp"

namespace qv::ui {

namespace msg {

struct SetTab {
  Tab tab = Tab::Inputs;
};
struct ToggleEngineStats {};
struct ToggleOnAir {};
struct SetOnAirMode {
  records::OnAirMode mode = records::OnAirMode::Manual;
};
struct OpenModal {
  Modal kind{};  // every sender names its kind
  std::uint64_t arg = 0;
};
struct CloseModal {};
struct OpenMenu {
  std::optional<std::uint8_t> menu;
};
struct HoverMenuTitle {
  std::uint8_t menu = 0;
};
struct SetRecentSubmenu {
  bool open = false;
};
struct SetTabsSubmenu {
  bool open = false;
};
struct HoverMenuItem {
  std::optional<std::uint8_t> item;
  float x = 0, y = 0;
};
struct SetMenuAnchor {
  float x = 0, y = 0;
};
struct Menu {
  MenuAction action = MenuAction::New;
  std::uint8_t arg_byte = 0;
  std::uint64_t arg = 0;
};
// 0 press on the drag area, 1 release, 2 minimise, 3 maximise or restore, 4 close.
struct TitleBar {
  std::uint8_t action = 0;
};
struct TitleBarMoved {
  float x = 0, y = 0;
};
struct EndDrag {};
struct OpenFileChosen {
  std::optional<std::string> path;
};
struct SaveFileChosen {
  std::optional<std::string> path;
};
struct UnsavedAnswer {
  UnsavedAnswerKind answer = UnsavedAnswerKind::Cancel;
};
struct ProceedPendingClose {};
struct RecoverAutosave {
  bool restart = false;
};
struct DiscardAutosave {};
struct RestartInFormat {
  common::VideoFormat format;
};
struct RestartToOpen {};
struct AgreementAnswer {
  bool accepted = false;
};
struct RerunSystemCheck {};
struct UpdateCheckResult {
  std::vector<records::Release> releases;
};

using WindowMessage =
    std::variant<SetTab, ToggleEngineStats, ToggleOnAir, SetOnAirMode, OpenModal, CloseModal,
                 OpenMenu, HoverMenuTitle, SetRecentSubmenu, SetTabsSubmenu, HoverMenuItem,
                 SetMenuAnchor, Menu, TitleBar, TitleBarMoved, EndDrag, OpenFileChosen,
                 SaveFileChosen, UnsavedAnswer, ProceedPendingClose, RecoverAutosave,
                 DiscardAutosave, RestartInFormat, RestartToOpen, AgreementAnswer, RerunSystemCheck,
                 UpdateCheckResult>;

}  // namespace msg

}  // namespace qv::ui
