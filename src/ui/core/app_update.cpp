/*
 * Changes the App in answer to messages. A Message is a variant of variants: App::update opens the
 * outer one, then lets an Update object holding the App pick the handler for the inner one.
 * Handlers set App state themselves, command the engine, queue work for the shell in
 * shell_commands, or pass the message on to a panel's function with that panel's state and a
 * panel_context. Errors mostly end in app.status, which ControlApiAction also reads to answer a
 * remote caller. Some handlers send a second message through app.update to reuse its steps.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/api_state.hpp"
#include "core/app.hpp"
#include "core/app_services.hpp"
#include "core/control_actions.hpp"
#include "core/file_reads.hpp"
#include "core/logo_check.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "core/session.hpp"
#include "core/watchers.hpp"
#include "panels/access/access_ui.hpp"
#include "panels/audio/audio_buses.hpp"
#include "panels/audio/audio_mixer.hpp"
#include "panels/audio/fx_ui.hpp"
#include "panels/automation/control_ui.hpp"
#include "panels/automation/rules_ui.hpp"
#include "panels/automation/scripts_ui.hpp"
#include "panels/clocks/clocks_ui.hpp"
#include "panels/clocks/lights_ui.hpp"
#include "panels/inputs/add_source.hpp"
#include "panels/inputs/graphics.hpp"
#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/key_texts.hpp"
#include "panels/inputs/key_ui.hpp"
#include "panels/inputs/layer_editor.hpp"
#include "panels/inputs/strip.hpp"
#include "panels/inputs/tile_actions.hpp"
#include "panels/inputs/vertical_ui.hpp"
#include "panels/inputs/vset_ui.hpp"
#include "panels/multiview/mv_editor.hpp"
#include "panels/nmos/nmos_ui.hpp"
#include "panels/outputs/recorder.hpp"
#include "panels/outputs/router.hpp"
#include "panels/prompter/prompter_ui.hpp"
#include "panels/ptz/ptz_ui.hpp"
#include "panels/replay/delay_ui.hpp"
#include "panels/replay/replay_tab.hpp"
#include "panels/settings/hardware_ui.hpp"
#include "panels/settings/settings_model.hpp"
#include "panels/take/take.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/access/whip.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/common/dsp.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/common/time.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/opener.hpp"

// App::update: the one visitor of every Message, in a file of its own (it instantiates a handler
// call for each panel's each message).

namespace qv::ui {

namespace {

log::Logger logger() { return log::target("switcher"); }

std::string trim(std::string_view s) {
  // isspace is undefined for negative values, which a plain char holds for the bytes of non-ASCII
  // text, hence the cast.
  auto sp = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Help → User guide's argument byte that hands the guide to the desktop's viewer instead.
constexpr std::uint8_t kGuideOnDesktop = 1;

// Whether a link may be opened: an http(s) address or an existing local file or folder.
bool openable(const std::string& target) {
  // A web address is judged by its form alone: a space, tab or line break anywhere in it makes it
  // refused.
  if (target.starts_with("http://") || target.starts_with("https://"))
    return target.find_first_of(" \r\n\t") == std::string::npos;
  // With an error code the file checks answer false on a failure instead of throwing. A local path
  // must be absolute: "notes.txt" is refused, "/tmp/notes.txt" passes if it exists.
  std::error_code ec;
  // A folder opens in the file browser (the REC ALL bar's FOLDER).
  return !target.empty() && target.front() == '/' &&
         (std::filesystem::is_regular_file(target, ec) ||
          std::filesystem::is_directory(target, ec));
}

}  // namespace

namespace {

// Made afresh for each message, so nothing can be kept in it between two of them; lasting state
// belongs in the App. Handlers take the message by mutable reference and may move its contents
// out. Visiting needs a handler for every message type, so adding a type without one doesn't
// compile.
struct Update {
  App& app;

  // Sends a control line to an input's hook; a refusal goes to the status line.
  void send(const InputEntry& e, std::string_view line) {
    if (auto r = e.shared->send_control(line); !r)
      app.status = fmt::format("{}: {}", e.shared->name(), r.error());
  }

  void operator()(msg::Engine& m) { app.command(m.command); }
  void operator()(msg::CutToInput& m) {
    // A cut takes what is on preview, so the input has to be put there first.
    app.engine->command(common::command::Preview{common::bus_source::Input{m.id}});
    // Restarted before the cut, so that the input starts from its beginning as it goes on air.
    // Inputs described as HTML are left running, and a refusal is ignored because the cut goes
    // ahead regardless.
    if (const auto* e = app.find_input(m.id);
        e && e->shared->has_control() && !e->info.desc.starts_with("HTML"))
      (void)e->shared->send_control("restart");
    app.engine->command(common::command::Cut{});
    // Read back at once, so code that looks at engine_state after this message already sees the
    // cut.
    app.engine_state = app.engine->state();
  }
  void operator()(msg::TakeMix&) {
    app.take({common::transition_kind::Mix{}, app.take_panel.mix_frames});
  }
  void operator()(msg::TakeMorph&) {
    app.take({common::transition_kind::Merge{}, app.take_panel.morph_frames});
  }
  void operator()(msg::TBarMoved& m) {
    take::tbar_moved(app.take_panel, app.panel_context(), m.position);
  }
  void operator()(msg::RunTakeButton& m) {
    take::run_take_button(app.take_panel, app.panel_context(), m.index);
  }
  void operator()(msg::SetTakeFrames& m) {
    take::set_take_frames(app.take_panel, app.panel_context(), m.which, m.frames);
  }
  void operator()(msg::ResetTakeButton& m) { take::reset_take_button(app.take_panel, m.index); }
  void operator()(msg::TakeAction& m) { take::set_take_action(app.take_panel, m.kind); }
  void operator()(msg::TransitionStyle& m) {
    take::set_transition_style(app.take_panel, app.panel_context(), m.style);
  }
  void operator()(msg::SetTransition& m) {
    take::set_transition(app.take_panel, app.panel_context(), m.transition);
  }
  void operator()(msg::TakePreset& m) {
    // Fills the draft of the open take editor. The button itself changes when SaveTakeButton
    // stores the draft, and without a draft the preset is dropped.
    if (!app.take_panel.button_edit) return;
    app.take_panel.button_edit->label = std::move(m.label);
    app.take_panel.button_edit->action = records::take_action::Commands{std::move(m.text)};
  }
  void operator()(msg::Stinger& m) {
    take::stinger_update(app.take_panel, app.panel_context(), m.msg);
  }
  void operator()(msg::Router& m) {
    router::update(app.outputs_slice(), app.panel_context(), m.msg);
  }
  void operator()(msg::Recorder& m) {
    recorder_ui::update(app.outputs_panel, app.carried.recorder, app.panel_context(), m.msg);
  }
  void operator()(msg::MvEditor& m) {
    mv_editor::update(app.multiview, app.panel_context(), m.msg);
  }
  void operator()(msg::ToggleMvWindow& m) {
    mv_editor::toggle_window(app.multiview, app.panel_context(), m.index);
  }
  void operator()(msg::SetPfl& m) { audio_mixer::set_pfl(app.engine.get(), m.id, m.on); }
  void operator()(msg::Clocks& m) { clocks_ui::update(app.clocks, app.panel_context(), m.msg); }
  void operator()(msg::Lights& m) { lights_ui::update(app.clocks, app.panel_context(), m.msg); }
  // Handled by the same function as msg::Aux below, so a change to aux_update affects both.
  void operator()(msg::AudioSetup& m) { audio_buses::aux_update(app.panel_context(), m.msg); }
  void operator()(msg::Buses& m) { audio_buses::update(app.panel_context(), m.msg); }
  void operator()(msg::Aux& m) { audio_buses::aux_update(app.panel_context(), m.msg); }
  void operator()(msg::BusSetupPage& m) { app.audio.buses_page = m.buses; }
  void operator()(msg::RemoveInput& m) { app.engine->remove_inputs(m.id); }
  void operator()(msg::ConfirmRemoveInput& m) {
    app.modal.reset();
    app.engine->remove_inputs(m.id);
  }
  void operator()(msg::SetInputNameText& m) {
    app.inputs_panel.input_name_text = std::move(m.text);
  }
  void operator()(msg::ApplyInputName&) {
    // modal_input names an input just while this dialog is open; under another dialog it may be
    // something else, such as a take button's index.
    if (app.modal != Modal::InputSettings) return;
    // Trimmed before the checks, so length and emptiness are judged on the name that would be
    // stored. An empty name leaves the old one in place.
    auto name = trim(app.inputs_panel.input_name_text);
    if (auto refused = records::name_too_long(name)) {
      app.status = std::move(*refused);
      return;
    }
    if (!name.empty()) app.engine->rename_input(app.modal_input, name);
  }
  void operator()(msg::SendInputControl& m) {
    if (const auto* e = app.find_input(m.id)) send(*e, m.word);
  }
  void operator()(msg::ScrubClip& m) {
    const auto* e = app.find_input(m.id);
    if (!e) return;
    auto range = app.engine->clip_range(m.id);
    if (!range) return;
    // The position is a fraction of the clip's range. Clamping would let a NaN through, so it is
    // turned into 0 first.
    const double p = std::clamp(std::isnan(m.position) ? 0.0 : double(m.position), 0.0, 1.0);
    // For a range of 10 to 30 seconds, position 0.25 gives 10 + 20 * 0.25 = 15, sent as "seek
    // 15.000".
    const double seconds = range->first + (range->second - range->first) * p;
    send(*e, fmt::format("seek {:.3f}", seconds));
  }
  void operator()(msg::SetTemplateJson& m) {
    app.inputs_panel.template_json_text = std::move(m.text);
  }
  void operator()(msg::SendTemplateJson& m) {
    const auto* e = app.find_input(m.id);
    if (!e) return;
    // The hook reads one line per command: the typed text goes out as compact JSON.
    auto parsed = nlohmann::json::parse(trim(app.inputs_panel.template_json_text), nullptr, false);
    // Parsing runs with exceptions off, so bad text comes back as a discarded value. It is
    // reported and nothing is sent.
    if (parsed.is_discarded()) {
      app.status = fmt::format("{}: not JSON", e->shared->name());
      return;
    }
    inputs::send_json(app.panel_context(), m.id, "update ", json::Value(std::move(parsed)));
  }
  void operator()(msg::SetFrameSyncDelay& m) {
    if (const auto* e = app.find_input(m.id)) {
      // Negative and NaN delays both become 0. The value is in milliseconds and is converted to
      // the engine's duration type below.
      const double ms = std::max(0.0, std::isnan(m.ms) ? 0.0 : double(m.ms));
      e->shared->set_sync_delay(std::chrono::duration_cast<common::Duration>(
          std::chrono::duration<double, std::milli>(ms)));
    }
  }
  void operator()(msg::SetInputKey& m) { app.engine->set_input_key(m.id, m.key); }
  void operator()(msg::CopyToClipboard& m) {
    // Window and desktop work is queued here as a command for the shell to carry out, as it is for
    // minimising, dragging and quitting.
    app.shell_commands.push_back(shell_command::CopyToClipboard{std::move(m.text)});
  }
  void operator()(msg::SetTab& m) { app.tab = m.tab; }
  void operator()(msg::ToggleEngineStats&) { app.show_engine_stats = !app.show_engine_stats; }
  void operator()(msg::ToggleOnAir&) {
    // In the other modes the manual flag isn't touched, so a click there has no hidden effect on a
    // later switch to Manual.
    if (app.config.on_air == records::OnAirMode::Manual) app.on_air_manual = !app.on_air_manual;
  }
  void operator()(msg::SetOnAirMode& m) {
    app.config.on_air = m.mode;
    app.save_settings();
  }
  void operator()(msg::Nothing&) {}
  void operator()(msg::Idle&) {}
  void operator()(msg::OpenModal& m) {
    // The dialog's fields are shared by all inputs, so the name is filled in afresh, and the
    // chosen layer and key target of the input shown before are cleared.
    if (m.kind == Modal::InputSettings) {
      if (const auto* e = app.find_input(m.arg))
        app.inputs_panel.input_name_text = e->shared->name();
      app.inputs_panel.composite_layer.reset();
      app.inputs_panel.key_on = {};
    }
    app.modal = m.kind;
    app.modal_input = m.arg;
  }
  void operator()(msg::OpenInputSettings& m) {
    // Opened through OpenModal for its resets, after which the asked-for page is merged into the
    // stored pages.
    app.update(msg::OpenModal{Modal::InputSettings, m.id});
    app.inputs_panel.input_dialog_page =
        input_dialog::stored_pages(app.inputs_panel.input_dialog_page, m.page);
  }
  void operator()(msg::CloseModal&) {
    // These two dialogs need an answer, so a plain close is ignored. RecoverAutosave,
    // DiscardAutosave and AgreementAnswer deal with them.
    if (app.modal == Modal::Recovery || app.modal == Modal::Agreement) return;
    // Closing counts as not running the opened scripts: with the list empty, a later
    // OpenedScriptsAnswer returns before it runs anything.
    if (app.modal == Modal::OpenedScripts) app.carried.opened_waiting.clear();
    if (app.modal == Modal::InputSettings) app.inputs_panel.source_edit.reset();
    // The take button's menu waits under its duration dialog, and goes with it: left open it
    // would swallow the next take's keys.
    if (app.modal == Modal::Duration) app.take_panel.take_button_menu.reset();
    app.modal.reset();
    // Closing the dialog also calls off the close that was waiting for it, so a later
    // ProceedPendingClose finds nothing to do.
    app.pending_close.reset();
    app.first_run = false;
    app.dialog_note.reset();
  }
  void operator()(msg::SetInputDialogPage& m) {
    app.inputs_panel.input_dialog_page =
        input_dialog::stored_pages(app.inputs_panel.input_dialog_page, m.page);
  }
  void operator()(msg::OpenMenu& m) {
    // An empty menu closes the open one. Either way submenus, hover and anchor start afresh, so
    // nothing of the last menu shows in the next.
    app.open_menu = m.menu;
    app.recent_submenu_open = app.tabs_submenu_open = false;
    app.menu_hover.reset();
    app.menu_anchor.reset();
  }
  void operator()(msg::HoverMenuTitle& m) {
    // Moving along the titles switches menus just while one is open; with none open, hovering does
    // nothing.
    if (app.open_menu && *app.open_menu != m.menu) {
      app.open_menu = m.menu;
      app.recent_submenu_open = app.tabs_submenu_open = false;
    }
  }
  void operator()(msg::SetRecentSubmenu& m) {
    app.recent_submenu_open = m.open;
    if (m.open) app.menu_hover.reset();
    if (!m.open) app.menu_anchor.reset();
  }
  void operator()(msg::SetTabsSubmenu& m) {
    app.tabs_submenu_open = m.open;
    if (m.open) app.menu_hover.reset();
  }
  void operator()(msg::HoverMenuItem& m) {
    // Leaving the items clears the highlight but keeps the submenus, so the pointer can cross into
    // one without closing it.
    if (!m.item) {
      app.menu_hover.reset();
      return;
    }
    app.menu_hover = {{*m.item, {m.x, m.y}}};
    app.recent_submenu_open = false;
    app.menu_anchor.reset();
    // Item 14 is the one that leaves the tabs submenu as it is; hovering another closes it.
    if (*m.item != 14) app.tabs_submenu_open = false;
  }
  void operator()(msg::SetMenuAnchor& m) { app.menu_anchor = {{m.x, m.y}}; }
  void operator()(msg::Menu& m);
  void operator()(msg::TitleBar& m) {
    app.open_menu.reset();
    switch (m.action) {
      case 0:
        // A press just notes where it began. TitleBarMoved turns it into a window drag, and the
        // release in action 1 forgets it.
        app.title_drag = app.cursor_pos;
        break;
      case 1:
        app.title_drag.reset();
        break;
      case 2:
        app.shell_commands.push_back(shell_command::Minimize{});
        break;
      case 3:
        app.shell_commands.push_back(shell_command::ToggleMaximize{});
        break;
      case 4:
        // Quitting goes through the same close request as the menu's Quit, so the file service
        // decides what happens to the open production first.
        app.services.files->on_close_request(app, {CloseIntent::Quit, {}});
        break;
      default:
        break;
    }
  }
  void operator()(msg::TitleBarMoved& m) {
    app.cursor_pos = {m.x, m.y};
    if (!app.title_drag) return;
    const double dx = m.x - app.title_drag->first, dy = m.y - app.title_drag->second;
    // A small wobble during a click mustn't move the window. From (100, 10) to (103, 12) is about
    // 3.6 and is ignored; to (104, 13) is 5 and starts the drag. The start point is cleared first,
    // so one press asks for one drag.
    if (std::sqrt(dx * dx + dy * dy) > 4.0) {
      app.title_drag.reset();
      app.shell_commands.push_back(shell_command::DragWindow{});
    }
  }
  void operator()(msg::ShowTileMenu& m) {
    // Without an input the menu closes; a menu left open for none would swallow every key.
    if (!m.input) return app.inputs_panel.tile_menu.reset();
    // Placed at the last cursor position the App recorded, which TitleBarMoved updates.
    app.inputs_panel.tile_menu = {{m.input, app.cursor_pos}};
  }
  void operator()(msg::ShowTakeButtonMenu& m) { app.take_panel.take_button_menu = m.index; }
  void operator()(msg::EditTakeButton& m) {
    app.take_panel.take_button_menu.reset();
    // Index 9 stands for the T-bar's button, kept apart from the list; other indexes must lie
    // inside take_buttons. The editor works on a copy, so the live button is unchanged until
    // SaveTakeButton.
    if (m.index == 9 || m.index < app.take_panel.take_buttons.size()) {
      app.take_panel.button_edit =
          m.index == 9 ? app.take_panel.tbar_button : app.take_panel.take_buttons[m.index];
      app.modal = Modal::TakeEditor;
      app.modal_input = m.index;
    }
    take::sync_stinger_editor(app.take_panel, app.panel_context());
  }
  void operator()(msg::SetTakeButtonLabel& m) {
    if (app.take_panel.button_edit) app.take_panel.button_edit->label = std::move(m.text);
  }
  void operator()(msg::SetTakeButtonCommands& m) {
    if (app.take_panel.button_edit)
      app.take_panel.button_edit->action = records::take_action::Commands{std::move(m.text)};
  }
  void operator()(msg::SaveTakeButton& m) {
    // The draft is taken out whatever happens next, so a bad index drops the edit and the dialog
    // still closes.
    auto edit = std::exchange(app.take_panel.button_edit, std::nullopt);
    if (edit && (m.index == 9 || m.index < app.take_panel.take_buttons.size())) {
      edit->label = trim(edit->label);
      (m.index == 9 ? app.take_panel.tbar_button : app.take_panel.take_buttons[m.index]) =
          std::move(*edit);
    }
    app.modal.reset();
  }
  void operator()(msg::EndDrag&) { app.inputs_panel.drag.reset(); }
  void operator()(msg::InputMenuAction& m) {
    inputs::tile_action(app.inputs_panel, app.panel_context(), app.take_panel.mix_frames, m.id,
                        {static_cast<inputs::InputActionKind>(m.action), m.value, m.shot});
  }
  void operator()(msg::DelayDump& m) {
    // The flag says whether a length was given. Without one, 0 is passed just to fill the
    // argument.
    delay_ui::dump(app.replay, app.panel_context(), m.seconds.has_value(),
                   m.seconds.value_or(0.0f));
  }
  void operator()(msg::DelayCancel&) { delay_ui::end_dump(app.replay, app.panel_context()); }
  void operator()(msg::DelayDumps& m) {
    delay_ui::update(app.replay, app.carried.delay, app.panel_context(),
                     delay_ui::change::Dumps{std::move(m.text)});
  }
  void operator()(msg::DelayDumpAll& m) {
    delay_ui::update(app.replay, app.carried.delay, app.panel_context(),
                     delay_ui::change::DumpAll{m.on});
  }
  void operator()(msg::AddInput& m) {
    if (auto added = app.add_input(m.spec); !added)
      app.status = fmt::format("{}: {}", m.spec, added.error());
  }
  void operator()(msg::OpenFileChosen& m) {
    if (m.path) app.services.files->open(app, *m.path);
  }
  void operator()(msg::SaveFileChosen& m) {
    // A cancelled picker also drops the close that was waiting for the save; otherwise a later,
    // unrelated save would carry it out.
    if (!m.path) {
      app.after_save.reset();
      return;
    }
    // The waiting close goes on only after a save that worked. The exchange empties after_save
    // before close_or_ask runs, so that call can set a new one.
    if (app.services.files->save(app, *m.path) && app.after_save)
      app.services.files->close_or_ask(app, *std::exchange(app.after_save, std::nullopt));
  }
  void operator()(msg::UnsavedAnswer& m) { app.services.files->on_modal_answer(app, m.answer); }
  void operator()(msg::ProceedPendingClose&) {
    if (app.pending_close)
      app.services.files->close_or_ask(app, *std::exchange(app.pending_close, std::nullopt));
  }
  void operator()(msg::RecoverAutosave& m) { app.services.files->recover_autosave(app, m.restart); }
  void operator()(msg::DiscardAutosave&) { app.services.files->discard_autosave(app); }
  void operator()(msg::RestartInFormat& m) { app.services.files->restart_in_format(app, m.format); }
  void operator()(msg::RestartToOpen&) {
    // Taken out as it is used, so a second message doesn't ask for a second restart.
    if (auto path = std::exchange(app.restart_path, std::nullopt))
      app.request_restart({std::move(*path)});
  }
  void operator()(msg::ControlApiAction& m) {
    // The status line is emptied so that a text found there after the action must come from the
    // action itself. The old text is put back if nothing went wrong.
    auto old = std::exchange(app.status, std::nullopt);
    app.control_reply = m.reply;
    auto answer = control_actions::run(app, m.action);
    // A request that reads a file first answers once the read is done.
    if (m.reply && !std::exchange(app.control_reply, nullptr)) {
      // The action took the reply out of control_reply and will answer by itself later, so neither
      // a result nor a warning is given now.
      app.status = std::move(old);
      return;
    }
    app.control_reply.reset();
    // Two ways to fail: the action returns an error, or a handler it ran left one in the status
    // line. The returned one wins.
    if (!answer) answer = app.status;
    if (!answer)
      app.status = std::move(old);
    else
      logger()->warn("control API: {}", *answer);
    // Nobody waits for an answer when there is no reply; an error has still been logged above.
    if (!m.reply) return;
    if (answer)
      m.reply->error(std::move(*answer));
    else
      m.reply->done();
  }
  void operator()(msg::AgreementAnswer& m) {
    // Declining leaves the settings as they were and quits the program.
    if (!m.accepted) {
      app.shell_commands.push_back(shell_command::Quit{});
      return;
    }
    // Stores which version of the agreement was accepted, not just that one was.
    app.config.eula_accepted = std::string(misc_ui::eula_version());
    app.save_settings();
    app.modal.reset();
    app.write_first_settings();
  }
  void operator()(msg::SetCheckForUpdates& m) {
    // The setting is kept the other way round: turning checks on stores false here and in the
    // shared opt-out flag, which takes the change at once without waiting for the settings file.
    app.config.no_update_check = !m.on;
    app.update_opt_out->store(!m.on);
    app.save_settings();
  }
  void operator()(msg::SetFaderLayout& m) {
    app.config.fader_layout = m.layout ? records::FaderLayout::Page : records::FaderLayout::Rail;
    app.save_settings("could not save switcher settings: ");
  }
  void operator()(msg::SetWorkstationName& m) {
    app.config.workstation = std::move(m.text);
    app.save_settings();
  }
  void operator()(msg::SetWindowStart& m) {
    app.config.window_start =
        m.start ? records::WindowStart::Remember : records::WindowStart::Maximised;
    app.save_settings();
  }
  void operator()(msg::SetSwitcherSettingsPage& m) {
    app.settings.switcher_page = m.page;
    // The GPU and Sound card pages list the machine's hardware the first time they show.
    if (m.page == SwitcherPage::Gpu || m.page == SwitcherPage::SoundCard)
      hardware_ui::rescan(app.settings, false);
  }
  void operator()(msg::OpenSwitcherSettings& m) {
    // Sent as its own message, so opening straight at the GPU or Sound card page also lists the
    // hardware.
    app.update(msg::SetSwitcherSettingsPage{m.page});
    app.modal = Modal::SwitcherSettings;
  }
  void operator()(msg::ProductionTab& m) { settings::set_production_tab(app.settings, m.tab); }
  void operator()(msg::ProductionName& m) {
    settings::set_production_name(app.panel_context(), std::move(m.text));
  }
  void operator()(msg::ProductionFormat& m) {
    settings::set_production_format(app.panel_context(), m.format);
  }
  void operator()(msg::Replay& m) {
    settings::replay_update(app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::AllowPython& m) { settings::allow_python(app.panel_context(), m.on); }
  void operator()(msg::Nmos& m) {
    nmos_ui::update(app.nmos, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Hardware& m) {
    hardware_ui::update(app.settings, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Access& m) {
    access_ui::update(app.access_panel, app.panel_context(), std::move(m.msg));
  }
  // One message brings the result of several file actions, and the action says who asked. It holds
  // a single value, so one branch at most runs, and a new action needs a branch of its own here.
  void operator()(msg::FileActionDone& m) {
    if (m.action == FileAction::PickReplayFolder)
      settings::replay_folder_picked(app.panel_context(), m.path);
    // The panels that asked for the other answers take them once their views are in.
    if (m.action == FileAction::SetupVirtualCamera)
      router::update(app.outputs_slice(), app.panel_context(),
                     router::router_msg::Form{router::form_msg::VcamSetUpDone{m.error}});
    if (m.action == FileAction::ImportScripts)
      scripts_ui::update(app.automation.scripts, app.panel_context(),
                         scripts_msg::ImportFiles{m.paths});
    if (m.action == FileAction::ExportScript)
      scripts_ui::update(app.automation.scripts, app.panel_context(),
                         scripts_msg::ExportTo{m.path});
    if (m.action == FileAction::ExportScriptsBundle)
      scripts_ui::update(app.automation.scripts, app.panel_context(),
                         scripts_msg::ExportAllTo{m.path});
    if (m.action == FileAction::PickVsetPicture) vset_picked(m);
    if (m.action == FileAction::OpenPrompterScript)
      prompter_ui::update(app.prompter, app.panel_context(), prompter_msg::Opened{m.path});
    if (m.action == FileAction::SavePrompterScript)
      prompter_ui::update(app.prompter, app.panel_context(), prompter_msg::SaveTo{m.path});
    if (m.action == FileAction::ExportControlProfile)
      control_ui::update(app.automation, app.panel_context(),
                         control_msg::Exported{scope_of(m), m.path});
    if (m.action == FileAction::ImportControlProfile)
      control_ui::update(app.automation, app.panel_context(),
                         control_msg::Imported{scope_of(m), m.path});
  }
  static MapScope scope_of(const msg::FileActionDone& m) {
    return m.production ? MapScope::Production : MapScope::Workstation;
  }
  void operator()(msg::LogoChosen& m) {
    // A cancelled picker keeps the logo there is.
    if (!m.path) return;
    // Read and decoded off this thread; taken once it proves to be a picture.
    file_reads::run(app, [check = app.services.check_logo, path = *m.path]() -> file_reads::Apply {
      // Uses the check that the services supply, or else the file's signature. This part works on
      // copies and touches no App state; the returned function does, once it is handed the App.
      auto ok = std::make_shared<std::expected<void, std::string>>(check ? check(path)
                                                                         : logo_signature(path));
      return [path, ok](App& app) {
        if (!*ok) {
          app.status = fmt::format("workstation logo: {}", ok->error());
          return;
        }
        take_logo(app, path);
      };
    });
  }
  // Static because it runs after the handler's Update object is gone, so it mustn't rely on that
  // object. If the copy fails, the old logo and settings stay.
  static void take_logo(App& app, const std::filesystem::path& path) {
    auto copied = app.config_file.set_logo(app.config, path);
    if (!copied) {
      app.status = fmt::format("workstation logo: {}", copied.error());
      return;
    }
    app.logo = *copied;
    app.save_settings();
    app.status.reset();
  }
  void operator()(msg::RemoveLogo&) {
    // Only a copy the switcher made is deleted; one that cannot be is left behind.
    if (auto copy = app.config_file.logo_path(app.config);
        copy && app.config.logo->starts_with("workstation-logo.")) {
      // A failed delete is ignored rather than thrown, and the settings forget the logo all the
      // same.
      std::error_code ec;
      std::filesystem::remove(*copy, ec);
    }
    app.config.logo.reset();
    app.logo.reset();
    app.save_settings();
  }
  void operator()(msg::RerunSystemCheck&) {
    if (app.run_syscheck) app.syscheck = app.run_syscheck();
  }
  void operator()(msg::UpdateCheckResult& m) { app.update_releases = std::move(m.releases); }
  void operator()(msg::DevicesScanned& m) { app.inputs_panel.devices = std::move(m.devices); }
  void operator()(msg::Strip& m) {
    inputs::update(app.inputs_panel, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::AddSource& m) {
    add_source::update(app.inputs_panel, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Source& m) {
    source_ui::update(app.inputs_panel, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Vset& m) {
    vset_ui::update(app.inputs_panel, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Layers& m) {
    composite_ui::update(app.inputs_panel, app.panel_context(), m.msg);
  }
  void operator()(msg::KeyOn& m) { app.inputs_panel.key_on = m.target; }
  void operator()(msg::Dropper& m) {
    key_ui::dropper(app.inputs_panel, app.panel_context(), m.msg);
  }
  // A cancelled pick is passed on as an empty path, so the panel hears of it too. The message's
  // flag tells the foreground picture from the background.
  void vset_picked(const msg::FileActionDone& m) {
    std::optional<std::filesystem::path> path;
    if (m.path) path = *m.path;
    if (m.foreground)
      vset_ui::update(app.inputs_panel, app.panel_context(),
                      vset_msg::ForegroundPicked{std::move(path)});
    else
      vset_ui::update(app.inputs_panel, app.panel_context(),
                      vset_msg::BackgroundPicked{std::move(path)});
  }
  void operator()(msg::OpenLink& m) { open_link(m.target); }
  void operator()(msg::OpenedScriptsAnswer& m) {
    if (app.modal == Modal::OpenedScripts) app.modal.reset();
    // The waiting list is emptied by the first answer, whatever it is, so a second one can't run
    // the held code again.
    if (std::exchange(app.carried.opened_waiting, {}).empty()) return;
    if (!m.run || !app.services.scripts) return;
    // The code held back when the production was opened runs first; the script service is told of
    // the opening after that.
    show::run_held_code(app);
    app.services.scripts->opened();
  }
  void operator()(msg::ControlSurfaceMoved& m) {
    control_ui::update(app.automation, app.panel_context(), control_msg::Moved{m.control, m.value});
  }
  void operator()(msg::ControlUi& m) {
    control_ui::update(app.automation, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Rules& m) {
    rules_ui::update(app.automation.rules, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Scripts& m) {
    scripts_ui::update(app.automation.scripts, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::ReplayTab& m) {
    replay_ui::update(app.replay, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Ptz& m) { ptz_ui::update(app.ptz, app.panel_context(), std::move(m.msg)); }
  void operator()(msg::Fx& m) { fx_ui::update(app.panel_context(), m.msg); }
  void operator()(msg::Prompter& m) {
    prompter_ui::update(app.prompter, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::FileRead& m) {
    // The test keeps the count from going below zero. It drops before the result is applied, so
    // the applied step already sees this read as finished.
    if (app.reads_running > 0) --app.reads_running;
    if (m.apply) m.apply(app);
  }
  void operator()(msg::Template& m) {
    template_ui::update(app.inputs_panel, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Graphic& m) {
    ograf_ui::update(app.inputs_panel, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Mixes& m) { vertical_ui::update(app.panel_context(), std::move(m.msg)); }

  void open_link(const std::string& target) {
    // Checked before anything is handed to the desktop. A refused target is logged with its text
    // and nothing else happens.
    if (!openable(target)) {
      log::target("switcher")
          ->warn("not opening {:?}: only web addresses and local files open", target);
      return;
    }
    licenses::open(target, app.services.workers, app.services.opener);
  }

  // The guide is a file installed with the program, so it opens without a network; the
  // program's own viewer shows it, the desktop's on request.
  void show_user_guide(bool on_desktop) {
    const auto guide = misc_ui::user_guide();
    if (!guide) {
      app.status =
          "User guide not found: it is installed with the program in "
          "share/doc/varek-switcher/user-guide.md.";
      logger()->warn("user guide: not found beside the program or in its sources");
      return;
    }
    // The program's own viewer is a dialog, so showing the guide there needs no outside program
    // and can't fail at this point.
    if (!on_desktop) {
      logger()->info("user guide: showing file={}", guide->string());
      app.modal = Modal::UserGuide;
      return;
    }
    const auto text = guide->string();
    // An opener supplied by the services takes the place of the desktop's shell. If opening fails,
    // the status line points to the built-in view.
    auto opened = app.services.opener ? app.services.opener(text)
                                      : platform::open_with_shell(text, app.services.workers);
    if (!opened) {
      app.status = fmt::format(
          "Couldn't open the user guide with the desktop ({}); Help → User guide shows it here.",
          opened.error());
      logger()->warn("user guide: the desktop's viewer failed: {} file={}", opened.error(), text);
    }
  }
};

void Update::operator()(msg::Menu& m) {
  // Toggling a tab leaves the menu open, so several can be switched in a row. Other actions close
  // it before they run, ahead of any dialog they open.
  if (m.action != MenuAction::ToggleTab) app.open_menu.reset();
  auto& files = *app.services.files;
  switch (m.action) {
    case MenuAction::New:
      // New, Open, Open Recent and Quit all replace or leave the current production. Each sends
      // the file service a close request with what should follow, instead of doing it here.
      files.on_close_request(app, {CloseIntent::New, {}});
      break;
    case MenuAction::Open:
      files.on_close_request(app, {CloseIntent::Open, {}});
      break;
    case MenuAction::OpenRecent:
      // The row number is checked against the list as it is now; one past its end does nothing.
      if (m.arg < app.recent.size())
        files.on_close_request(app, {CloseIntent::OpenFile, app.recent[m.arg]});
      break;
    case MenuAction::Save:
      // With a known path it saves there and stops. A production without one falls through to Save
      // As, which asks for a file.
      if (app.production_path) {
        (void)files.save(app, *app.production_path);
        break;
      }
      [[fallthrough]];
    case MenuAction::SaveAs:
      files.pick_file(app, PickerMode::Save);
      break;
    case MenuAction::ProductionSettings:
      app.modal = Modal::ProductionSettings;
      break;
    case MenuAction::MultiviewEditor:
      mv_editor::open_dialog(app.multiview, app.panel_context());
      break;
    case MenuAction::SwitcherSettings:
      app.modal = Modal::SwitcherSettings;
      break;
    case MenuAction::Quit:
      files.on_close_request(app, {CloseIntent::Quit, {}});
      break;
    case MenuAction::MultiviewWindow:
      // The menu's rows number the multiviews from 1.
      if (m.arg >= 1) mv_editor::toggle_window(app.multiview, app.panel_context(), m.arg - 1);
      break;
    case MenuAction::EngineStats:
      app.show_engine_stats = !app.show_engine_stats;
      break;
    case MenuAction::SafeAreas:
      app.config.safe_areas = !app.config.safe_areas;
      app.save_settings();
      break;
    case MenuAction::VerticalSafe:
      app.config.vertical_safe = !app.config.vertical_safe;
      app.save_settings();
      break;
    case MenuAction::ShowTab:
      // Values 0 to 6 are cast to a tab; a larger one is ignored, so app.tab isn't set to a number
      // outside that range.
      if (m.arg_byte <= 6) app.tab = static_cast<Tab>(m.arg_byte);
      break;
    case MenuAction::ToggleTab:
      control_actions::toggle_tab(app, m.arg_byte);
      break;
    case MenuAction::Shortcuts:
      app.modal = Modal::Shortcuts;
      break;
    case MenuAction::UserGuide:
      show_user_guide(m.arg_byte == kGuideOnDesktop);
      break;
    case MenuAction::SystemCheck:
      app.modal = Modal::SystemCheck;
      break;
    case MenuAction::Scripts:
      app.modal = Modal::Scripts;
      break;
    case MenuAction::About:
      app.modal = Modal::About;
      break;
    case MenuAction::Notices:
      app.modal = Modal::Notices;
      break;
  }
}

}  // namespace

// The message is taken by value, so this call owns it and handlers can move strings and paths out
// without a copy. Handlers that call update again pass a new message of their own.
void App::update(Message message) {
  std::visit([this](auto& envelope) { std::visit(Update{*this}, envelope); }, message);
}

}  // namespace qv::ui
