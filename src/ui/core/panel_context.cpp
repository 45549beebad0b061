/*
 * Joins the panels to the App. The view classes hold a pointer to the App and forward each call to
 * its fields, its services or another panel's functions. The reads functions pick out of a const
 * App what one panel needs to draw or decide. App::panel_context gathers references, views and
 * callbacks for a handler that changes things; work done on other threads or in dialogs comes back
 * as a Message. The views, and the callbacks that capture the App, must not outlive it.
 */
#include "core/panel_context.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/file_actions.hpp"
#include "core/file_reads.hpp"
#include "core/message.hpp"
#include "panels/access/access_ui.hpp"
#include "panels/clocks/clock_strip.hpp"
#include "panels/inputs/input_dialog.hpp"
#include "panels/nmos/nmos_ui.hpp"
#include "panels/outputs/recorder.hpp"
#include "panels/outputs/recorder_setup.hpp"
#include "panels/outputs/router.hpp"
#include "panels/ptz/ptz_ui.hpp"
#include "panels/take/take_editor.hpp"
#include "panels/window/shortcut.hpp"
#include "qv/api/text.hpp"

namespace qv::ui {

records::SwitcherConfig& WorkstationSettings::config() const { return app_->config; }

void WorkstationSettings::save() const { app_->save_settings("switcher settings: "); }

void WorkstationSettings::save(std::string_view prefix) const { app_->save_settings(prefix); }

const std::vector<OutputEntry>& OutputsView::list() const { return app_->outputs; }

// The pointer is into the App's own vector, so it holds only until an output is added or removed;
// look the id up again after that.
OutputEntry* OutputsView::find(std::uint64_t id) const {
  const auto it = std::ranges::find_if(app_->outputs, [id](const auto& o) { return o.id == id; });
  return it == app_->outputs.end() ? nullptr : &*it;
}

void OutputsView::start(std::uint64_t id) const {
  // Builds a new panel context for the call, so the router sees the App as it is now and not as it
  // was when this view was made.
  router::start_output(app_->outputs_slice(), app_->panel_context(), id);
}

void OutputsView::stop(std::uint64_t id) const {
  router::stop_output(app_->outputs_slice(), app_->panel_context(), id);
}

bool FileDialogsView::available() const { return app_->services.dialogs != nullptr; }

void FileDialogsView::start(FileAction action, const files::Values& values) const {
  files::start({app_->sender, app_->services.dialogs, app_->services.workers}, action, values);
}

void FileReadsView::run(std::function<Message()> work) const {
  // Two steps: the outer closure runs the work and touches no App, and the closure it returns
  // hands the result to App::update. Keep anything that needs the App in the second one.
  file_reads::run(*app_, [work = std::move(work)]() -> file_reads::Apply {
    // Held by pointer, so copying the returned closure does not copy the message. The message is
    // moved out when applied, so the closure is good for one call.
    auto done = std::make_shared<Message>(work());
    return [done](App& app) { app.update(std::move(*done)); };
  });
}

bool SavedProductionView::unchanged() const {
  // Without a saved text there is nothing to compare with, and a dirty production is changed
  // already; both answer false before the snapshot is made.
  if (!app_->saved_text || app_->dirty) return false;
  // Compares whole snapshots, so a change that never set dirty is still found. When no snapshot
  // can be had the answer is false.
  const auto now = app_->services.files->snapshot_text(*app_);
  return now && *now == *app_->saved_text;
}

void SavedProductionView::take_as_saved() const {
  // Replaces only the text to compare with and leaves dirty as it is. When there is no snapshot
  // the earlier text stays.
  if (auto now = app_->services.files->snapshot_text(*app_)) app_->saved_text = std::move(*now);
}

void FileDialogsView::open(FileRequest request,
                           std::function<Message(std::optional<std::string>)> answer) const {
  // Held weakly, so an open dialog does not keep the channel alive. The callback captures no App,
  // which may be gone by the time a path is chosen.
  std::weak_ptr<Sender> sender = app_->sender;
  app_->services.dialogs->open(
      std::move(request), [sender, answer = std::move(answer)](std::optional<std::string> path) {
        // When the channel is gone the path is dropped and answer is not called.
        if (auto to = sender.lock()) to->post(answer(std::move(path)));
      });
}

std::expected<void, std::string> FileDialogsView::setup_virtual_camera() const {
  return files::setup_virtual_camera(
      {app_->sender, app_->services.dialogs, app_->services.workers});
}

input_dialog::Reads input_dialog::reads(const App& app) {
  return {.panel = app.inputs_panel,
          .inputs = app.inputs,
          .engine = app.engine.get(),
          .mixer = app.mixer};
}

access_ui::Reads access_ui::reads(const App& app) {
  // The optional parts become pointers into the App, null when absent; they hold only until that
  // optional is reset or refilled.
  return {.panel = app.access_panel,
          .access = app.access ? &*app.access : nullptr,
          .api = app.api_config ? &*app.api_config : nullptr,
          .nmos_address = app.nmos.node ? &app.nmos.node->address : nullptr,
          .inputs = app.inputs,
          .outputs = app.outputs};
}

ptz_ui::Reads ptz_ui::reads(const App& app) {
  // The cameras and the engine are passed as plain pointers that own nothing; the App's services
  // and the App keep them.
  return {.panel = app.ptz,
          .inputs = app.inputs,
          .cameras = app.services.ptz.get(),
          .engine = app.engine.get()};
}

take::EditorReads take::editor_reads(const App& app) {
  // The command context is a callback and is built only when called, from the App as it is then.
  // It captures the App by reference, so these reads must not outlive it.
  return {.modal = app.modal,
          .modal_input = app.modal_input,
          .panel = app.take_panel,
          .rate = show::house_format(app).rate,
          .inputs = app.inputs,
          .command_context = [&app] { return app.command_context(); }};
}

recorder_ui::Reads recorder_ui::reads(const App& app) {
  // REC ALL counts as running for as long as rec_run holds a value.
  return {.settings = app.carried.recorder,
          .production_path = app.production_path,
          .inputs = app.inputs,
          .running = app.outputs_panel.rec_run.has_value()};
}

clocks_ui::ClockReads clock_strip::clock_reads(const App& app) {
  return clocks_ui::reads(app.show_settings.clocks, clocks_ui::mono_now(app.now), app.engine_state,
                          app.inputs, app.engine.get());
}

clock_strip::Reads clock_strip::reads(const App& app) {
  // The clock part comes from clock_reads above, so the strip and other callers of it get their
  // clocks from the same App fields.
  return {.config = app.config,
          .on_air = app.on_air(),
          .show = app.show_settings,
          .clocks = app.clocks,
          .lit = {app.show_settings.lights, app.clocks, app.mixer, app.outputs,
                  app.outputs_panel.rec_run.has_value()},
          .clock = clock_reads(app)};
}

shell::KeyReads shell::key_reads(const App& app) {
  // Menus, drags and the dialog are reduced to whether they are open, so the key handling learns
  // that one is in the way but not which input or dialog it concerns.
  return {.inputs = app.inputs,
          .strip_drag = app.inputs_panel.strip_drag.has_value(),
          .drag = app.inputs_panel.drag.has_value(),
          .menu_open = app.open_menu.has_value(),
          .take_button_menu = app.take_panel.take_button_menu.has_value(),
          .tile_menu = app.inputs_panel.tile_menu.has_value(),
          .modal = app.modal.has_value(),
          .tab = app.tab};
}

router::Outputs App::outputs_slice() { return {outputs, next_output_id, outputs_panel}; }

router::Reads App::outputs_reads() const {
  // Finishing is an atomic-style load taken once here, so one drawing pass works with one value.
  return {.outputs = outputs,
          .inputs = inputs,
          .categories = inputs_panel.input_categories,
          .mixer = mixer,
          .engine = *engine,
          .rec = recorder_ui::rec_view(outputs_panel, carried.recorder, inputs, now()),
          .finishing = outputs_panel.finishing->load()};
}

PanelContext App::panel_context() {
  // Designated initialisers must follow the order in which PanelContext declares its fields. The
  // house format, on air and recording are worked out here and do not follow later changes, while
  // the reference fields do. Recording is true for the production recording, for REC ALL or for
  // both.
  return {.engine = *engine,
          .sender = *sender,
          .sender_handle = sender,
          .status = status,
          .house = show::house_format(*this),
          .inputs = inputs,
          .show = show_settings,
          .production_path = production_path,
          .add_input = [this](const std::string& spec) { return add_input(spec); },
          .cameras = services.ptz.get(),
          .engine_state = engine_state,
          .now = now,
          .unix_ms = unix_ms,
          .on_air = on_air(),
          .on_air_manual = on_air_manual,
          .recording = outputs_panel.production_recording || outputs_panel.rec_run.has_value(),
          .workstation = WorkstationSettings(*this),
          .outputs = OutputsView(*this),
          .file_dialogs = FileDialogsView(*this),
          .reads = FileReadsView(*this),
          .saved = SavedProductionView(*this),
          .services = services,
          .modal = modal,
          .tab = tab,
          .modal_input = modal_input,
          .mixer = mixer,
          .screen_names = screen_names,
          .shell_commands = shell_commands,
          .access = access ? &*access : nullptr,
          .api = api ? &*api : nullptr,
          .command_context = [this] { return command_context(); },
          .opened_ahead = opened_ahead,
          .update = [this](Message m) { update(std::move(m)); },
          .refresh = [this] { refresh(); },
          .reload_inputs =
              [this] {
                // The new list is built aside and moved in at the end, so the App keeps its old
                // list if reading an input throws.
                std::vector<InputEntry> fresh;
                for (auto& input : engine->inputs()) {
                  // Taken before the push, because the braces below move the pointer out first and
                  // the input could not be asked through it afterwards.
                  auto info = input->info();
                  fresh.push_back({std::move(input), std::move(info)});
                }
                // Replaces the contents of the vector the context refers to: the context sees the
                // new list, but entries or iterators a handler kept from the old one are no longer
                // valid.
                inputs = std::move(fresh);
              },
          .restart_in_format =
              [this] {
                // The house format is read when this is called, so a change made after the context
                // was built counts. Without production files nothing happens.
                if (services.files)
                  services.files->restart_in_format(*this, show::house_format(*this));
              }};
}

}  // namespace qv::ui
