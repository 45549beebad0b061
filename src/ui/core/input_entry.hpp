#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/common/switcher.hpp"
#include "qv/engine/input.hpp"

namespace qv::ui {

// One input as the GUI shows it: the engine's record and its published info of this tick.
struct InputEntry {
  engine::InputPtr shared;
  engine::InputInfo info;
};

// The input of that id in the GUI's copy; none once it is gone.
const InputEntry* find_input(const std::vector<InputEntry>& inputs, std::uint64_t id);
// "BLACK", "BARS", an input's name, or "#" and the id of an input that is gone.
std::string source_display_name(const std::vector<InputEntry>& inputs,
                                const common::BusSource& source);

}  // namespace qv::ui
