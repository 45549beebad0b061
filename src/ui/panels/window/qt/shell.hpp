#pragma once
// The window shell on QApplication: the frameless main window, the 50 ms turn (quit flag,
// screens, idle refresh, shell commands), the frame cycle and the quit sequence.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/args.hpp"
#include "core/message.hpp"
#include "qv/engine/engine.hpp"
#include "qv/records/labs_settings.hpp"

namespace qv::ui {
struct App;
class ExitWatchdog;
}  // namespace qv::ui

namespace qv::ui::shell {

struct WindowAttributes {
  int width = 1680, height = 1000;
  bool maximised = false;
  std::optional<std::pair<int, int>> position;
  bool show = true;  // false: the window stays hidden, so no frame is drawn (tests)
};

struct ShellSetup {
  WindowAttributes window;
  engine::EngineConfig engine;
  BootArgs boot;
  std::shared_ptr<RestartRequest> restart;
  std::shared_ptr<std::atomic<bool>> quit;  // set by SIGINT, SIGTERM and the session's end
  std::filesystem::path config_dir;
  // Armed by the quit; the caller disarms it once everything has stopped.
  std::shared_ptr<ExitWatchdog> exit_watchdog;
  // Tests: called with the sender just before the boot (nothing it posts may reach the App), and
  // with the App and the number of frames drawn so far at the end of every 50 ms turn.
  std::function<void(Sender&)> before_boot;
  std::function<void(App&, std::uint64_t)> on_turn;
};

// Runs the window shell until the main window closes; the error that stopped start-up, if any.
// GUI thread (the process's first thread).
std::optional<std::string> run(ShellSetup setup);

}  // namespace qv::ui::shell
