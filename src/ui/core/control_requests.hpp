#pragma once
// The window's side of the control language's output, bus, take, record and graphics requests:
// what OUTPUT …, BUS n REMOVE, BUTTON, FADE, MORPH, RECORD and a graphic's data do to the App.
//
// GUI thread, inside App::update. Failures go to the status line.

#include "qv/api/command.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::control_requests {

namespace ar = api::app_request;

// Before NEW, which asks nothing: unsaved changes are written to discarded.tzlproj in the
// state folder, so nothing is lost.
void keep_discarded(App& app);
// OUTPUT [source] spec: parsed, added and started; "output {spec}: {error}" when it can't be.
void add_output(App& app, const ar::AddOutput& request);
// OUTPUT START|STOP|REMOVE|ROUTE|AUTO|AUDIO id; an id no output has: "no output {id}".
void start_output(App& app, const ar::StartOutput& request);
void stop_output(App& app, const ar::StopOutput& request);
void remove_output(App& app, const ar::RemoveOutput& request);
void route_output(App& app, const ar::RouteOutput& request);
void auto_start_output(App& app, const ar::AutoStartOutput& request);
// Sets the sound the output takes when it next starts; a running output keeps its own.
void output_audio(App& app, const ar::OutputAudio& request);
// Removes aux bus `index`: outputs on it fall back to master, those on later buses move down,
// and that bus's editor closes.
void remove_bus(App& app, const ar::RemoveBus& request);
// BUTTON n as a click on take button n.
void take_button(App& app, const ar::TakeButton& request);
// FADE and MORPH: the App's durations, nothing while a transition runs or the T-bar is off rest.
void fade(App& app);
void morph(App& app);
// RECORD start|stop|toggle: REC ALL started or stopped; start while recording does nothing.
void record(App& app, const ar::Record& request);
// CONTROL in "update {…}" after the page took it: the App's copy of the graphic's data follows.
// An OGraf input's data takes the members; an HTML template's fields take them by exact name
// (a new name joins as a field added by hand). Anything else, or fields that are no JSON
// object, changes nothing.
void graphic_data(App& app, const ar::GraphicData& request);

}  // namespace qv::ui::control_requests
