#pragma once
// The production clocks' messages: the Production Settings "Clocks" page's edits and the clock
// strip's stopwatch buttons.

#include <cstddef>
#include <string>
#include <variant>

#include "qv/api/command.hpp"
#include "qv/common/clocks.hpp"

namespace qv::ui::clocks_msg {
struct AirTime {
  std::string text;
};
struct OffAirTime {
  std::string text;
};
struct Show {
  common::ShowSource source = common::ShowSource::Off;
};
struct ClipRemaining {
  bool on = false;
};
struct AddSegment {};
struct RemoveSegment {
  std::size_t index = 0;
};
struct RenameSegment {
  std::size_t index = 0;
  std::string text;
};
struct SegmentLength {
  std::size_t index = 0;
  std::string text;
};
struct Command {
  api::ClockCommand command;
};
}  // namespace qv::ui::clocks_msg

namespace qv::ui {
using ClocksMsg =
    std::variant<clocks_msg::AirTime, clocks_msg::OffAirTime, clocks_msg::Show,
                 clocks_msg::ClipRemaining, clocks_msg::AddSegment, clocks_msg::RemoveSegment,
                 clocks_msg::RenameSegment, clocks_msg::SegmentLength, clocks_msg::Command>;
}  // namespace qv::ui
