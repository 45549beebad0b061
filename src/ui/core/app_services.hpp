#pragma once
// The services App::make starts over a real engine (the replay manager, the camera controller,
// the script runner and rules, the control-surface hub), what the window does with their
// commands, and the refresh steps that keep them in step with the show.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/api/api.hpp"
#include "qv/engine/engine.hpp"
#include "qv/records/control.hpp"

namespace qv::ptz {
class Ptz;
}

namespace qv::ui {

struct App;
struct AppDeps;
class Cameras;

namespace app_services {

// The window's and the control API's cameras on a PTZ controller (the process's own in the
// program, one of their own in tests).
std::shared_ptr<Cameras> cameras(std::shared_ptr<ptz::Ptz> ptz);

// Before the command executor: the replay manager (also made the process's) and the camera
// controller, handed to the executor's services too.
void start_before_api(App& app, const engine::Engine& engine, api::ApiServices& services);
// After it: the script runner (with this machine's Python allowance) and the rules over the
// executor, and the control-surface hub when the deps ask for one.
void start_after_api(App& app, AppDeps& deps);

// SCRIPT RUN, SCRIPT STOP, TRIGGER FIRE, TRIGGER ON|OFF and REPLAY from the control language;
// failures go to the status line.
void run_script(App& app, const api::app_request::RunScript& request);
void stop_script(App& app, const api::app_request::StopScript& request);
void fire_trigger(App& app, const api::app_request::FireTrigger& request);
void enable_trigger(App& app, const api::app_request::EnableTrigger& request);
void replay(App& app, const api::app_request::Replay& request);

// Runs a binding's command text on the GUI thread: lines cut at ";" and line feeds; a line that
// does not parse stops the text with "{label}: {line}: {error}"; a failing command leaves its
// error in the status line and the next line runs.
void run_text(App& app, std::string_view label, std::string_view text);

// The refresh's replay steps: recorders follow renames and removals, angle previews on the REPLAY
// tab, cameras of removed inputs released, a camera following the preview bus.
void replay_recorders(App& app);
void replay_previews(App& app);
void release_cameras(App& app);
void camera_follow(App& app);

// Stops the scripts, the rules' firings and the replay manager at the end of the run.
void shutdown(App& app);

}  // namespace app_services
}  // namespace qv::ui
