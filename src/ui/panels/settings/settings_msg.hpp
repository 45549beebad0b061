#pragma once
// What the two settings dialogs' own controls yield besides the plain switches App::update
// handles inline: the Production Settings tabs and General tab, the Replay page and the Scripts
// page of the Switcher Settings.

#include <cstdint>
#include <string>
#include <variant>

#include "qv/common/format.hpp"
#include "qv/records/labs_settings.hpp"

namespace qv::ui {

// The pages of Switcher Settings and the tabs of Production Settings, in their sidebars' order;
// the pages' factories switch over them without a default.
enum class SwitcherPage : std::uint8_t {
  General,
  Gpu,
  SoundCard,
  Replay,
  ControlSurfaces,
  Scripts,
  Access,
  Nmos,
  Labs,
};
inline constexpr SwitcherPage kSwitcherPages[] = {SwitcherPage::General,
                                                  SwitcherPage::Gpu,
                                                  SwitcherPage::SoundCard,
                                                  SwitcherPage::Replay,
                                                  SwitcherPage::ControlSurfaces,
                                                  SwitcherPage::Scripts,
                                                  SwitcherPage::Access,
                                                  SwitcherPage::Nmos,
                                                  SwitcherPage::Labs};
enum class ProductionPage : std::uint8_t {
  General,
  Clocks,
  Indicators,
  Categories,
  Supers,
  Audio,
  Delay,
  Triggers,
  ControlSurfaces,
};
inline constexpr ProductionPage kProductionPages[] = {
    ProductionPage::General,    ProductionPage::Clocks,   ProductionPage::Indicators,
    ProductionPage::Categories, ProductionPage::Supers,   ProductionPage::Audio,
    ProductionPage::Delay,      ProductionPage::Triggers, ProductionPage::ControlSurfaces};

}  // namespace qv::ui

namespace qv::ui::settings {

namespace replay_msg {
// The folder field as typed.
struct FolderText {
  std::string text;
};
struct BrowseFolder {};
struct BufferMinutes {
  std::uint32_t minutes = 30;
};
struct Codec {
  records::ReplayCodec codec = records::ReplayCodec::Vmx;
};
struct Quality {
  records::ReplayQuality quality = records::ReplayQuality::Standard;
};
}  // namespace replay_msg
using ReplayMsg = std::variant<replay_msg::FolderText, replay_msg::BrowseFolder,
                               replay_msg::BufferMinutes, replay_msg::Codec, replay_msg::Quality>;

}  // namespace qv::ui::settings
