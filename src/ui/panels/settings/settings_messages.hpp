#pragma once
// Switcher Settings' and Production Settings' pages. A Message carries one of these in
// `msg::SettingsMessage`.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "panels/settings/hardware_msg.hpp"
#include "panels/settings/settings_msg.hpp"
#include "qv/common/video.hpp"

namespace qv::ui {

namespace msg {

struct SetCheckForUpdates {
  bool on = true;
};
struct SetFaderLayout {
  std::uint8_t layout = 0;
};
struct SetWorkstationName {
  std::string text;
};
struct SetWindowStart {
  std::uint8_t start = 0;
};
struct SetSwitcherSettingsPage {
  SwitcherPage page = SwitcherPage::General;
};
struct OpenSwitcherSettings {
  SwitcherPage page = SwitcherPage::General;
};
struct LogoChosen {
  std::optional<std::string> path;
};
struct RemoveLogo {};
// Production Settings: the tab shown, the production's name and house format.
struct ProductionTab {
  ProductionPage tab = ProductionPage::General;
};
struct ProductionName {
  std::string text;
};
struct ProductionFormat {
  common::VideoFormat format;
};
// Switcher Settings: the Replay page and the Scripts page's allowance.
struct Replay {
  settings::ReplayMsg msg;
};
struct AllowPython {
  bool on = false;
};
// The GPU, Sound card and Varek Labs pages of Switcher Settings.
struct Hardware {
  HardwareMsg msg;
};

using SettingsMessage =
    std::variant<SetCheckForUpdates, SetFaderLayout, SetWorkstationName, SetWindowStart,
                 SetSwitcherSettingsPage, OpenSwitcherSettings, LogoChosen, RemoveLogo,
                 ProductionTab, ProductionName, ProductionFormat, Replay, AllowPython, Hardware>;

}  // namespace msg

}  // namespace qv::ui
