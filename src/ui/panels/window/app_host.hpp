#pragma once
// The App as the window shell holds it. The shell boots it, hands it messages and the window's
// facts, and takes from it only what it acts on: the shell commands, the file picker, the
// message of a key. The App's fields stay behind this door; the window's widgets see only the
// views built from it. GUI thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/message.hpp"
#include "core/services.hpp"
#include "core/shell_command.hpp"
#include "panels/window/shortcut.hpp"
#include "qv/records/labs_settings.hpp"

namespace qv::ui {
struct App;
class ExitWatchdog;
}  // namespace qv::ui
namespace qv::ui::update_ui {
class Check;
}

namespace qv::ui::shell {

// What the shell makes for the App: the engine's port, the queue its messages come through, the
// settings folder and the services (files, dialogs, outputs) over the window and the engine.
struct HostDeps {
  std::shared_ptr<EnginePort> engine;
  std::shared_ptr<MessageQueue> queue;
  std::filesystem::path config_dir;
  Services services;
  std::shared_ptr<ExitWatchdog> exit_watchdog;
};

class AppHost {
 public:
  AppHost();
  ~AppHost();
  AppHost(const AppHost&) = delete;
  AppHost& operator=(const AppHost&) = delete;

  explicit operator bool() const { return app_ != nullptr; }
  // The App itself, for the window's view and the tests' turn hook (booted only).
  App& app() { return *app_; }

  // Boots the App over `deps` with the real control-surface hub; then the prompter pages'
  // messages, the device scan and the update check start beside it, posting to the queue.
  void boot(const BootArgs& args, HostDeps deps);
  void reset();

  void update(Message message);
  void refresh();
  void set_window_size(float width, float height);
  void set_screen_names(const std::vector<std::string>& names);
  void set_restart_path(std::string path);
  void output_window_closed(std::uint64_t id);
  void shutdown(const records::WindowPlace& place, bool asked);
  // Asked like Quit: the production service decides whether a question comes first.
  void close_request();

  // The file picker the App asks for, once.
  std::optional<PickerMode> take_picker();
  // The oldest shell command not yet taken.
  std::optional<ShellCommand> take_shell_command();
  void drop_shell_commands();
  // The message a key (or the left button's release) stands for now, if any.
  std::optional<Message> shortcut(const KeyEvent& event) const;

 private:
  std::unique_ptr<App> app_;
  std::unique_ptr<update_ui::Check> update_check_;  // ends before the App
};

}  // namespace qv::ui::shell
