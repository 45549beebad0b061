#pragma once
// The MIXES tab's and the Vertical page's messages; vertical_ui::update applies them on the GUI
// thread. The profanity delay's controls have messages of their own.

#include <cstdint>
#include <optional>
#include <variant>

#include "qv/common/switcher.hpp"

namespace qv::ui {

namespace mixes_msg {
// A command for a sub-mix's own switcher, never the main one.
struct SubMixCommand {
  common::Command command;
  std::uint64_t mix = 0;
};
struct AddMix {};
struct AddVertical {};
// None: a 9:16 slice of the input itself.
struct SetVerticalVersion {
  std::uint64_t input = 0;
  std::optional<std::uint64_t> partner;
};
struct SetReframe {
  std::uint64_t input = 0;
  float x = 0.5f;
};
struct MakeVerticalVersion {
  std::uint64_t input = 0;
};
struct Remove {
  std::uint64_t input = 0;
};
}  // namespace mixes_msg

using MixesMsg = std::variant<mixes_msg::SubMixCommand, mixes_msg::AddMix, mixes_msg::AddVertical,
                              mixes_msg::SetVerticalVersion, mixes_msg::SetReframe,
                              mixes_msg::MakeVerticalVersion, mixes_msg::Remove>;

}  // namespace qv::ui
