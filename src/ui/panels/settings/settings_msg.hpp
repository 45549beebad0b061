#pragma once
// What the two settings dialogs' own controls yield besides the plain switches App::update
// handles inline: the Production Settings tabs and General tab, the Replay page and the Scripts
// page of the Switcher Settings.

#include <cstdint>
#include <string>
#include <variant>

#include "qv/common/format.hpp"
#include "qv/records/labs_settings.hpp"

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
