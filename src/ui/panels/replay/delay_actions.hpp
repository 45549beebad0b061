#pragma once
// The control API's DELAY words on the App: the same settings and dumps as the window's.

#include "qv/api/command.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::delay_actions {

// DELAY DUMP [seconds|ALL].
void dump(App& app, const api::app_request::DelayDump& request);
// DELAY CANCEL.
void cancel(App& app);
// DELAY ON [seconds] / DELAY OFF; the length is held to 1 … 120 s.
void set(App& app, const api::app_request::Delay& request);
// DELAY COVER SILENT | AUDIO in | CLIP in.
void cover(App& app, const api::app_request::DelayCover& request);

}  // namespace qv::ui::delay_actions
