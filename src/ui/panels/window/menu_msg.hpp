#pragma once
// The menu bar's actions, which msg::Menu carries.

#include <cstdint>

namespace qv::ui {

// What a row of the menu bar's drop-downs (or its shortcut) asks for. App::update switches over
// them without a default, so an action nothing carries out fails to compile.
enum class MenuAction : std::uint8_t {
  New,
  Open,
  OpenRecent,  // the recent production `arg`
  Save,
  SaveAs,
  ProductionSettings,
  MultiviewEditor,
  SwitcherSettings,
  Quit,
  MultiviewWindow,  // opens or closes the window of multiview `arg` (from 1)
  EngineStats,
  SafeAreas,
  VerticalSafe,
  ShowTab,    // opens tab `arg_byte`
  ToggleTab,  // shows or hides the optional tab `arg_byte`
  Shortcuts,
  UserGuide,
  SystemCheck,
  Scripts,
  About,
  Notices,
};
inline constexpr MenuAction kMenuActions[] = {MenuAction::New,
                                              MenuAction::Open,
                                              MenuAction::OpenRecent,
                                              MenuAction::Save,
                                              MenuAction::SaveAs,
                                              MenuAction::ProductionSettings,
                                              MenuAction::MultiviewEditor,
                                              MenuAction::SwitcherSettings,
                                              MenuAction::Quit,
                                              MenuAction::MultiviewWindow,
                                              MenuAction::EngineStats,
                                              MenuAction::SafeAreas,
                                              MenuAction::VerticalSafe,
                                              MenuAction::ShowTab,
                                              MenuAction::ToggleTab,
                                              MenuAction::Shortcuts,
                                              MenuAction::UserGuide,
                                              MenuAction::SystemCheck,
                                              MenuAction::Scripts,
                                              MenuAction::About,
                                              MenuAction::Notices};

}  // namespace qv::ui
