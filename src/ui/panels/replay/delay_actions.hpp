#pragma once
// The control API's DELAY words: the same settings and dumps as the window's.

#include "qv/api/command.hpp"

namespace qv::records {
struct SavedDelay;
}
namespace qv::ui {
struct PanelContext;
struct ReplayState;
}  // namespace qv::ui

namespace qv::ui::delay_actions {

// DELAY DUMP [seconds|ALL].
void dump(ReplayState& replay, const PanelContext& ctx, const api::app_request::DelayDump& request);
// DELAY CANCEL.
void cancel(ReplayState& replay, const PanelContext& ctx);
// DELAY ON [seconds] / DELAY OFF; the length is held to 1 … 120 s. `settings`: the
// production's delay settings.
void set(ReplayState& replay, records::SavedDelay& settings, const PanelContext& ctx,
         const api::app_request::Delay& request);
// DELAY COVER SILENT | AUDIO in | CLIP in.
void cover(ReplayState& replay, records::SavedDelay& settings, const PanelContext& ctx,
           const api::app_request::DelayCover& request);

}  // namespace qv::ui::delay_actions
