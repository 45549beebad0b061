#pragma once
// Marked replay events, the highlight reel and exports as REPLAY actions: mark out and LAST make
// events, CUE and PLAY load them, the reel is edited and played, exports are asked for and
// cancelled. The other replay actions are replay_ui::act's.
//
// GUI thread; each step takes one of the replay store's locks at a time.

#include <optional>
#include <string>

#include "qv/api/command.hpp"
#include "qv/common/format.hpp"
#include "qv/replay/replay.hpp"

namespace qv::ui::replay_events {

// Carries out an event, reel or export action on `side`; the error text, if any. `rate` is the
// replay grid's frame rate (LAST's seconds become frames on it).
std::optional<std::string> act(const replay::Replay& replay, replay::Side side,
                               const api::ReplayAction& action, common::FrameRate rate);

}  // namespace qv::ui::replay_events
