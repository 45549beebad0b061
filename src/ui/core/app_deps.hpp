#pragma once
// What the App is made from besides its saved files: the engine, the sender and the services,
// as the program (or a test) gives them. Kept apart from the App so that the window shell can
// assemble them without seeing the App.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/services.hpp"
#include "panels/clocks/clock_ref.hpp"
#include "panels/window/syscheck_ui.hpp"
#include "qv/control/hub.hpp"

namespace qv::ui {

class EnginePort;
class Sender;

using Clock = std::chrono::steady_clock;

// What App::make needs besides the engine and the sender.
struct AppDeps {
  std::shared_ptr<EnginePort> engine;
  std::shared_ptr<Sender> sender;
  Services services;
  std::filesystem::path config_dir;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The system check to run at construction and on a re-run.
  std::function<SystemCheck()> syscheck = [] { return syscheck_ui::run(); };
  std::chrono::milliseconds watchdog_delay = std::chrono::seconds(30);
  std::function<void(int)> watchdog_exit;  // none: end the process
  // What the clock reference monitor asks (Aligned timing only); none: the real probe.
  clock_ref::Probe clock_probe;
  // The control-surface hub's ports and gamepads; none: no hub (the program gives the real ones).
  std::optional<control::HubOptions> control_hub;
};

}  // namespace qv::ui
