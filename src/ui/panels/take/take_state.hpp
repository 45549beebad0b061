#pragma once
// The take controls' state in the App, one member of it: the take buttons, the T-bar and the
// take-button editor. GUI thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "panels/take/stinger.hpp"
#include "qv/records/take.hpp"

namespace qv::ui {

struct TakeState {
  std::vector<records::TakeButton> take_buttons;
  records::TakeButton tbar_button;
  std::uint32_t mix_frames = 25;
  std::uint32_t morph_frames = 25;
  std::optional<std::size_t> take_button_menu;
  std::optional<records::TakeButton> button_edit;
  bool tbar_moving = false;
  bool tbar_flipped = false;
  // The stinger clip editor while a stinger button is edited, and whether it must open a newly
  // chosen clip (and fit the transition to it).
  std::optional<take::StingerEditor> stinger;
  bool stinger_reload = false;
};

}  // namespace qv::ui
