#include "core/panel_context.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/file_actions.hpp"
#include "panels/outputs/router.hpp"

namespace qv::ui {

records::SwitcherConfig& WorkstationSettings::config() const { return app_->config; }

void WorkstationSettings::save() const { app_->save_settings("switcher settings: "); }

const std::vector<OutputEntry>& OutputsView::list() const { return app_->outputs; }

OutputEntry* OutputsView::find(std::uint64_t id) const {
  const auto it = std::ranges::find_if(app_->outputs, [id](const auto& o) { return o.id == id; });
  return it == app_->outputs.end() ? nullptr : &*it;
}

void OutputsView::start(std::uint64_t id) const { router::start_output(*app_, id); }

void OutputsView::stop(std::uint64_t id) const { router::stop_output(*app_, id); }

bool FileDialogsView::available() const { return app_->services.dialogs != nullptr; }

void FileDialogsView::start(FileAction action, const files::Values& values) const {
  files::start({app_->sender, app_->services.dialogs, app_->services.workers}, action, values);
}

PanelContext App::panel_context() {
  return {.engine = *engine,
          .sender = *sender,
          .status = status,
          .house = show::house_format(*this),
          .inputs = inputs,
          .show = show_settings,
          .add_input = [this](const std::string& spec) { return add_input(spec); },
          .cameras = services.ptz.get(),
          .engine_state = engine_state,
          .now = now,
          .on_air = on_air(),
          .recording = outputs_panel.production_recording || outputs_panel.rec_run.has_value(),
          .workstation = WorkstationSettings(*this),
          .outputs = OutputsView(*this),
          .file_dialogs = FileDialogsView(*this),
          .modal = modal,
          .modal_input = modal_input,
          .mixer = mixer,
          .shell_commands = shell_commands,
          .access = access ? &*access : nullptr,
          .refresh = [this] { refresh(); },
          .restart_in_format =
              [this] {
                if (services.files)
                  services.files->restart_in_format(*this, show::house_format(*this));
              }};
}

}  // namespace qv::ui
