/*
 * Holds the booted App and the update check, and passes the shell's calls on to the App. boot()
 * fills both pointers and reset() empties them; the forwarding methods dereference app_ untested,
 * so they may run only between the two. Messages and window facts go in, while a picker request or
 * shell commands wait in the App until the shell takes them.
 */
#include "panels/window/app_host.hpp"

#include <utility>

#include "core/app.hpp"
#include "core/boot.hpp"
#include "core/watchers.hpp"
#include "panels/prompter/prompter_ui.hpp"
#include "panels/window/update_ui.hpp"
#include "qv/sources/devices.hpp"

namespace qv::ui::shell {

AppHost::AppHost() = default;
AppHost::~AppHost() { reset(); }

void AppHost::boot(const BootArgs& args, HostDeps deps) {
  // Kept as a separate handle because the App, the device scan and the update check all post to
  // this same queue.
  const std::shared_ptr<Sender> sender = deps.queue;
  AppDeps app_deps;
  app_deps.engine = std::move(deps.engine);
  app_deps.sender = sender;
  app_deps.config_dir = std::move(deps.config_dir);
  app_deps.services = std::move(deps.services);
  app_deps.control_hub = control::HubOptions{};
  app_deps.exit_watchdog = std::move(deps.exit_watchdog);
  app_ = std::make_unique<App>(shell::boot(args, std::move(app_deps)));
  // A page handler already supplied in the services is kept; the default needs the App's inputs,
  // so it can only be made once the App exists.
  if (!app_->services.pages) app_->services.pages = prompter_ui::host_page_messages(app_->inputs);
  start_device_scan(app_->services.workers, sender,
                    [] { return sources::devices::list_sources(); });
  update_check_ = update_ui::start(sender, update_ui::options_from_env(app_->update_opt_out));
}

void AppHost::reset() {
  // The check goes first, so it never outlives the App. Repeating reset() is harmless, as both
  // pointers are then null.
  update_check_.reset();
  app_.reset();
}

void AppHost::update(Message message) { app_->update(std::move(message)); }

void AppHost::refresh() { app_->refresh(); }

void AppHost::set_window_size(float width, float height) { app_->window_size = {width, height}; }

void AppHost::set_screen_names(const std::vector<std::string>& names) {
  app_->screen_names = names;
}

void AppHost::set_restart_path(std::string path) { app_->restart_path = std::move(path); }

void AppHost::output_window_closed(std::uint64_t id) { app_->output_window_closed(id); }

void AppHost::shutdown(const records::WindowPlace& place, bool asked) {
  app_->shutdown(place, asked);
}

void AppHost::close_request() {
  app_->services.files->on_close_request(*app_, {CloseIntent::Quit, {}});
}

std::optional<PickerMode> AppHost::take_picker() {
  // Reading also clears the request, so a second call returns nothing until the App asks again.
  return std::exchange(app_->picker, std::nullopt);
}

std::optional<ShellCommand> AppHost::take_shell_command() {
  if (app_->shell_commands.empty()) return std::nullopt;
  // Moved out before pop_front() destroys the element; commands leave in queue order, one per
  // call.
  auto cmd = std::move(app_->shell_commands.front());
  app_->shell_commands.pop_front();
  return cmd;
}

void AppHost::drop_shell_commands() { app_->shell_commands.clear(); }

std::optional<Message> AppHost::shortcut(const KeyEvent& event) const {
  return key_shortcut(key_reads(*app_), event);
}

}  // namespace qv::ui::shell
