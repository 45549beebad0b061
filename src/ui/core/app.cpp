#include "core/app.hpp"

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
#include "core/app_services.hpp"
#include "core/control_actions.hpp"
#include "core/file_reads.hpp"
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

namespace qv::ui {

namespace {

log::Logger logger() { return log::target("switcher"); }

std::string not_a_png(std::string_view e) { return "not a PNG: " + std::string(e); }
std::string not_an_svg(std::string_view e) { return "not a usable SVG: " + std::string(e); }

std::string trim(std::string_view s) {
  auto sp = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Reads the logo far enough to know it is the kind it claims to be: an SVG when its extension is
// "svg" in any case or its text begins with "<", else a PNG.
std::expected<void, std::string> logo_signature(const std::filesystem::path& path) {
  // A FIFO or a device is refused unread, like a file too big to be a logo.
  auto text = read_whole_file(path, std::size_t(16) << 20);
  if (!text)
    return std::unexpected(fmt::format("could not read {}: {}", path.string(), text.error()));
  const auto head = text->substr(0, 512);
  auto ext = path.extension().string();
  ext = common::ascii_lower(ext);
  auto first = head.find_first_not_of(" \t\r\n");
  bool svg = ext == ".svg" || (first != std::string::npos && head[first] == '<');
  if (svg) {
    if (head.find("<svg") == std::string::npos && head.find("<?xml") == std::string::npos)
      return std::unexpected(not_an_svg("no <svg> element"));
    return {};
  }
  static constexpr unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (head.size() < 8 || std::memcmp(head.data(), png, 8) != 0)
    return std::unexpected(not_a_png("the file has no PNG signature"));
  return {};
}

// Whether the logo can be drawn: decoded by the shell's decoder when there is one.
std::expected<void, std::string> check_logo(const App& app, const std::filesystem::path& path) {
  if (app.services.check_logo) return app.services.check_logo(path);
  return logo_signature(path);
}

// The user guide's address.
constexpr std::string_view kUserGuide = "https://varek.tv/switcher/guide";

// Whether a link may be opened: an http(s) address or an existing local file or folder.
bool openable(const std::string& target) {
  if (target.starts_with("http://") || target.starts_with("https://"))
    return target.find_first_of(" \r\n\t") == std::string::npos;
  std::error_code ec;
  // A folder opens in the file browser (the REC ALL bar's FOLDER).
  return !target.empty() && target.front() == '/' &&
         (std::filesystem::is_regular_file(target, ec) ||
          std::filesystem::is_directory(target, ec));
}

}  // namespace

Tab tab_from_env(const char* qv_tab, const char* qv_show_audio) {
  std::string_view t = qv_tab ? qv_tab : "";
  if (t == "audio") return Tab::Audio;
  if (t == "outputs") return Tab::Outputs;
  if (t == "replay") return Tab::Replay;
  if (qv_show_audio) return Tab::Audio;
  return Tab::Inputs;
}

App App::make(AppDeps deps) {
  App app;
  app.engine = std::move(deps.engine);
  app.sender = std::move(deps.sender);
  app.services = std::move(deps.services);
  app.now = std::move(deps.now);
  app.run_syscheck = std::move(deps.syscheck);
  app.watchdog_delay = deps.watchdog_delay;
  app.watchdog_exit = std::move(deps.watchdog_exit);
  app.config_file = records::ConfigFile(deps.config_dir);
  // The update check comes with the productions' issue; the device scan starts in the shell.
  app.engine_state = app.engine->state();
  app.config = app.config_file.load();
  app.update_opt_out->store(app.config.no_update_check);
  app.access = access::Access::load(deps.config_dir);
  sources::WhipAdmission admission = [access = *app.access, guest = app.whip_guest](
                                         std::string_view peer, std::string_view authorization) {
    auto who = access::admit_whip(access, peer, authorization);
    if (!who) return false;
    // The guest links step touches only the guest that is sending.
    if (const auto* g = std::get_if<access::caller::Guest>(&who->caller))
      guest->set(g->name);
    else
      guest->set(std::nullopt);
    return true;
  };
  app.engine->set_whip_admission(admission);
  if (auto handle = app.engine->handle()) {
    // Its actions for the window arrive as messages; one the ended loop drops takes its reply
    // sender with it, which the waiting command reads as the switcher closing.
    api::GuiHook hook = [sender = app.sender](api::GuiAction action,
                                              std::optional<api::ReplySender> reply) {
      ReplySlot slot;
      if (reply) slot = std::make_shared<api::ReplySender>(std::move(*reply));
      if (sender) (void)sender->post(msg::ControlApiAction{std::move(slot), std::move(action)});
    };
    api::ApiServices api_services;
    app.opened_ahead =
        std::make_shared<file_reads::OpenedAhead>(source_opener(admission, handle->zero_copy()));
    api_services.open_source = file_reads::OpenedAhead::opener(app.opened_ahead);
    app_services::start_before_api(app, *handle, api_services);
    app.api = api::ApiService::make(*handle, std::move(hook), std::move(api_services));
    if (!app.services.api) app.services.api = control_api(*app.api);
  }
  app_services::start_after_api(app, deps);
  // The default buses, "Aux 1" and "Aux 2".
  app.engine->command(common::make_audio(
      common::AudioCommand{common::audio_command::Buses{common::BusDef::default_aux()}}));
  if (common::time::timing() == common::TimingMode::Aligned) {
    auto probe = deps.clock_probe ? std::move(deps.clock_probe)
                                  : clock_ref::Probe([] { return misc_ui::ptp_status(); });
    app.clock_ref = clock_ref::start(std::move(probe));
  } else {
    app.clock_ref = std::make_shared<clock_ref::Cell>();
  }
  app.syscheck = app.run_syscheck ? app.run_syscheck() : SystemCheck{};
  app.pending_notice = app.config_file.take_notice();
  app.tab = tab_from_env(std::getenv("QV_TAB"), std::getenv("QV_SHOW_AUDIO"));
  app.inputs_panel.categories = default_categories();
  app.show_engine_stats = std::getenv("QV_ENGINE_STATS") != nullptr;
  app.take_panel.take_buttons = records::TakeButton::default_list();
  app.take_panel.tbar_button = records::TakeButton::default_fade();
  if (auto path = app.config_file.logo_path(app.config); path && check_logo(app, *path))
    app.logo = *path;
  const auto t = app.now();
  app.dirty_checked_at = t;
  app.autosaved_at = t;
  app.on_air_checked_at = t;
  app.access_panel.guests_touched_at = t;
  app.services.files->start_session(app);
  return app;
}

void App::command(const common::Command& cmd) {
  engine->command(cmd);
  engine_state = engine->state();
}

void App::take(const common::Transition& transition) {
  if (engine_state.auto_running || engine_state.position > 0.0f) return;
  engine->command(common::command::SetTransition{transition});
  engine->command(common::command::Auto{});
  engine_state = engine->state();
}

const InputEntry* find_input(const std::vector<InputEntry>& inputs, std::uint64_t id) {
  for (const auto& e : inputs)
    if (e.shared->id() == id) return &e;
  return nullptr;
}

const InputEntry* App::find_input(std::uint64_t id) const { return ui::find_input(inputs, id); }

std::expected<std::uint64_t, std::string> App::add_input(const std::string& spec) {
  auto id = api ? api->add_input(spec) : engine->add_input(spec);
  if (!id) {
    logger()->error("could not add input: {} spec={:?}", id.error(), spec);
    status = fmt::format("{}: {}", spec, id.error());
    return id;
  }
  status.reset();
  return id;
}

std::string App::source_display_name(const common::BusSource& source) const {
  return std::visit(common::Overloaded{
                        [](const common::bus_source::Black&) { return std::string("BLACK"); },
                        [](const common::bus_source::Bars&) { return std::string("BARS"); },
                        [&](const common::bus_source::Input& i) {
                          if (const auto* e = find_input(i.id)) return e->shared->name();
                          return fmt::format("#{}", i.id);
                        },
                    },
                    source);
}

void App::save_settings(std::string_view prefix) {
  if (auto saved = config_file.save(config); !saved)
    status = fmt::format("{}{}", prefix, saved.error());
}

void App::write_first_settings() {
  if (config.welcomed) return;
  config.welcomed = true;
  save_settings();
  if (!modal) {
    first_run = true;
    modal = Modal::Welcome;
  } else if (pending_notice) {
    status = std::exchange(pending_notice, std::nullopt);
  }
}

void App::request_restart(std::vector<std::string> extra) {
  std::vector<std::string> args = api_args;
  args.insert(args.end(), std::make_move_iterator(extra.begin()),
              std::make_move_iterator(extra.end()));
  if (services.restart) services.restart->set(std::move(args));
  modal.reset();
  shell_commands.push_back(shell_command::Quit{});
}

bool App::on_air() const {
  return config.on_air == records::OnAirMode::Auto ? on_air_auto : on_air_manual;
}

std::string App::window_title() const {
  std::string stem = production_path ? std::filesystem::path(*production_path).stem().string()
                                     : std::string("Untitled production");
  return stem + (dirty ? " *" : "") + " — Switcher";
}

void App::send_window_title() {
  auto title = window_title();
  if (sent_title && sent_title->first == title && sent_title->second == dirty) return;
  shell_commands.push_back(shell_command::SetTitle{title});
  shell_commands.push_back(shell_command::SetEdited{dirty});
  sent_title = {std::move(title), dirty};
}

// ---- update ----

namespace {

struct Update {
  App& app;

  // Sends a control line to an input's hook; a refusal goes to the status line.
  void send(const InputEntry& e, std::string_view line) {
    if (auto r = e.shared->send_control(line); !r)
      app.status = fmt::format("{}: {}", e.shared->name(), r.error());
  }

  void operator()(msg::Engine& m) { app.command(m.command); }
  void operator()(msg::CutToInput& m) {
    app.engine->command(common::command::Preview{common::bus_source::Input{m.id}});
    if (const auto* e = app.find_input(m.id);
        e && e->shared->has_control() && !e->info.desc.starts_with("HTML"))
      (void)e->shared->send_control("restart");
    app.engine->command(common::command::Cut{});
    app.engine_state = app.engine->state();
  }
  void operator()(msg::TakeMix&) {
    app.take({common::transition_kind::Mix{}, app.take_panel.mix_frames});
  }
  void operator()(msg::TakeMorph&) {
    app.take({common::transition_kind::Merge{}, app.take_panel.morph_frames});
  }
  void operator()(msg::TBarMoved& m) { app.tbar_moved(m.position); }
  void operator()(msg::RunTakeButton& m) { app.run_take_button(m.index); }
  void operator()(msg::SetTakeFrames& m) { app.set_take_frames(m.which, m.frames); }
  void operator()(msg::ResetTakeButton& m) { app.reset_take_button(m.index); }
  void operator()(msg::TakeAction& m) { app.set_take_action(m.kind); }
  void operator()(msg::TransitionStyle& m) { app.set_transition_style(m.style); }
  void operator()(msg::SetTransition& m) { app.set_transition(m.transition); }
  void operator()(msg::TakePreset& m) {
    if (!app.take_panel.button_edit) return;
    app.take_panel.button_edit->label = std::move(m.label);
    app.take_panel.button_edit->action = records::take_action::Commands{std::move(m.text)};
  }
  void operator()(msg::Stinger& m) {
    take::stinger_update(app.take_panel, app.panel_context(), m.msg);
  }
  void operator()(msg::Router& m) { router::update(app, m.msg); }
  void operator()(msg::Recorder& m) { recorder_ui::update(app, m.msg); }
  void operator()(msg::MvEditor& m) { mv_editor::update(app, m.msg); }
  void operator()(msg::ToggleMvWindow& m) { mv_editor::toggle_window(app, m.index); }
  void operator()(msg::SetPfl& m) { audio_mixer::set_pfl(app, m.id, m.on); }
  void operator()(msg::Clocks& m) { clocks_ui::update(app.clocks, app.panel_context(), m.msg); }
  void operator()(msg::Lights& m) { lights_ui::update(app.clocks, app.panel_context(), m.msg); }
  void operator()(msg::AudioSetup& m) { audio_buses::aux_update(app, m.msg); }
  void operator()(msg::Buses& m) { audio_buses::update(app, m.msg); }
  void operator()(msg::Aux& m) { audio_buses::aux_update(app, m.msg); }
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
    if (app.modal != Modal::InputSettings) return;
    auto name = trim(app.inputs_panel.input_name_text);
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
    const double p = std::clamp(std::isnan(m.position) ? 0.0 : double(m.position), 0.0, 1.0);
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
    if (parsed.is_discarded()) {
      app.status = fmt::format("{}: not JSON", e->shared->name());
      return;
    }
    inputs::send_json(app, m.id, "update ", json::Value(std::move(parsed)));
  }
  void operator()(msg::SetFrameSyncDelay& m) {
    if (const auto* e = app.find_input(m.id)) {
      const double ms = std::max(0.0, std::isnan(m.ms) ? 0.0 : double(m.ms));
      e->shared->set_sync_delay(std::chrono::duration_cast<common::Duration>(
          std::chrono::duration<double, std::milli>(ms)));
    }
  }
  void operator()(msg::SetInputKey& m) { app.engine->set_input_key(m.id, m.key); }
  void operator()(msg::CopyToClipboard& m) {
    app.shell_commands.push_back(shell_command::CopyToClipboard{std::move(m.text)});
  }
  void operator()(msg::SetTab& m) { app.tab = m.tab; }
  void operator()(msg::ToggleEngineStats&) { app.show_engine_stats = !app.show_engine_stats; }
  void operator()(msg::ToggleOnAir&) {
    if (app.config.on_air == records::OnAirMode::Manual) app.on_air_manual = !app.on_air_manual;
  }
  void operator()(msg::SetOnAirMode& m) {
    app.config.on_air = m.mode;
    app.save_settings();
  }
  void operator()(msg::Nothing&) {}
  void operator()(msg::Idle&) {}
  void operator()(msg::OpenModal& m) {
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
    app.update(msg::OpenModal{Modal::InputSettings, m.id});
    app.inputs_panel.input_dialog_page =
        input_dialog::stored_pages(app.inputs_panel.input_dialog_page, m.page);
  }
  void operator()(msg::CloseModal&) {
    if (app.modal == Modal::Recovery || app.modal == Modal::Agreement) return;
    if (app.modal == Modal::OpenedScripts) app.carried.opened_waiting.clear();
    if (app.modal == Modal::InputSettings) app.inputs_panel.source_edit.reset();
    app.modal.reset();
    app.pending_close.reset();
    app.first_run = false;
    app.dialog_note.reset();
  }
  void operator()(msg::SetInputDialogPage& m) {
    app.inputs_panel.input_dialog_page =
        input_dialog::stored_pages(app.inputs_panel.input_dialog_page, m.page);
  }
  void operator()(msg::OpenMenu& m) {
    app.open_menu = m.menu;
    app.recent_submenu_open = app.tabs_submenu_open = false;
    app.menu_hover.reset();
    app.menu_anchor.reset();
  }
  void operator()(msg::HoverMenuTitle& m) {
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
    if (!m.item) {
      app.menu_hover.reset();
      return;
    }
    app.menu_hover = {{*m.item, {m.x, m.y}}};
    app.recent_submenu_open = false;
    app.menu_anchor.reset();
    if (*m.item != 14) app.tabs_submenu_open = false;
  }
  void operator()(msg::SetMenuAnchor& m) { app.menu_anchor = {{m.x, m.y}}; }
  void operator()(msg::Menu& m);
  void operator()(msg::TitleBar& m) {
    app.open_menu.reset();
    switch (m.action) {
      case 0:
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
    if (std::sqrt(dx * dx + dy * dy) > 4.0) {
      app.title_drag.reset();
      app.shell_commands.push_back(shell_command::DragWindow{});
    }
  }
  void operator()(msg::ShowTileMenu& m) {
    // Without an input the menu closes; a menu left open for none would swallow every key.
    if (!m.input) return app.inputs_panel.tile_menu.reset();
    app.inputs_panel.tile_menu = {{m.input, app.cursor_pos}};
  }
  void operator()(msg::ShowTakeButtonMenu& m) { app.take_panel.take_button_menu = m.index; }
  void operator()(msg::EditTakeButton& m) {
    app.take_panel.take_button_menu.reset();
    if (m.index == 9 || m.index < app.take_panel.take_buttons.size()) {
      app.take_panel.button_edit =
          m.index == 9 ? app.take_panel.tbar_button : app.take_panel.take_buttons[m.index];
      app.modal = Modal::TakeEditor;
      app.modal_input = m.index;
    }
    app.sync_stinger_editor();
  }
  void operator()(msg::SetTakeButtonLabel& m) {
    if (app.take_panel.button_edit) app.take_panel.button_edit->label = std::move(m.text);
  }
  void operator()(msg::SetTakeButtonCommands& m) {
    if (app.take_panel.button_edit)
      app.take_panel.button_edit->action = records::take_action::Commands{std::move(m.text)};
  }
  void operator()(msg::SaveTakeButton& m) {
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
    inputs::tile_action(app, m.id,
                        {static_cast<inputs::InputActionKind>(m.action), m.value, m.shot});
  }
  void operator()(msg::DelayDump& m) {
    delay_ui::dump(app, m.seconds.has_value(), m.seconds.value_or(0.0f));
  }
  void operator()(msg::DelayCancel&) { delay_ui::end_dump(app); }
  void operator()(msg::DelayDumps& m) {
    delay_ui::update(app, delay_ui::change::Dumps{std::move(m.text)});
  }
  void operator()(msg::DelayDumpAll& m) { delay_ui::update(app, delay_ui::change::DumpAll{m.on}); }
  void operator()(msg::AddInput& m) {
    if (auto added = app.add_input(m.spec); !added)
      app.status = fmt::format("{}: {}", m.spec, added.error());
  }
  void operator()(msg::OpenFileChosen& m) {
    if (m.path) app.services.files->open(app, *m.path);
  }
  void operator()(msg::SaveFileChosen& m) {
    if (!m.path) {
      app.after_save.reset();
      return;
    }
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
    if (auto path = std::exchange(app.restart_path, std::nullopt))
      app.request_restart({std::move(*path)});
  }
  void operator()(msg::ControlApiAction& m) {
    auto old = std::exchange(app.status, std::nullopt);
    app.control_reply = m.reply;
    auto answer = control_actions::run(app, m.action);
    // A request that reads a file first answers once the read is done.
    if (m.reply && !std::exchange(app.control_reply, nullptr)) {
      app.status = std::move(old);
      return;
    }
    app.control_reply.reset();
    if (!answer) answer = app.status;
    if (!answer)
      app.status = std::move(old);
    else
      logger()->warn("control API: {}", *answer);
    if (!m.reply) return;
    if (answer)
      m.reply->error(std::move(*answer));
    else
      m.reply->done();
  }
  void operator()(msg::AgreementAnswer& m) {
    if (!m.accepted) {
      app.shell_commands.push_back(shell_command::Quit{});
      return;
    }
    app.config.eula_accepted = std::string(misc_ui::eula_version());
    app.save_settings();
    app.modal.reset();
    app.write_first_settings();
  }
  void operator()(msg::SetCheckForUpdates& m) {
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
      hardware_ui::rescan(app, false);
  }
  void operator()(msg::OpenSwitcherSettings& m) {
    app.update(msg::SetSwitcherSettingsPage{m.page});
    app.modal = Modal::SwitcherSettings;
  }
  void operator()(msg::ProductionTab& m) { settings::set_production_tab(app, m.tab); }
  void operator()(msg::ProductionName& m) { settings::set_production_name(app, std::move(m.text)); }
  void operator()(msg::ProductionFormat& m) { settings::set_production_format(app, m.format); }
  void operator()(msg::Replay& m) { settings::replay_update(app, std::move(m.msg)); }
  void operator()(msg::AllowPython& m) { settings::allow_python(app, m.on); }
  void operator()(msg::Nmos& m) {
    nmos_ui::update(app.nmos, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::Hardware& m) { hardware_ui::update(app, std::move(m.msg)); }
  void operator()(msg::Access& m) {
    access_ui::update(app.access_panel, app.panel_context(), std::move(m.msg));
  }
  void operator()(msg::FileActionDone& m) {
    if (m.action == FileAction::PickReplayFolder) settings::replay_folder_picked(app, m.path);
    // The panels that asked for the other answers take them once their views are in.
    if (m.action == FileAction::SetupVirtualCamera)
      router::update(app, router::router_msg::Form{router::form_msg::VcamSetUpDone{m.error}});
    if (m.action == FileAction::ImportScripts)
      scripts_ui::update(app, scripts_msg::ImportFiles{m.paths});
    if (m.action == FileAction::ExportScript)
      scripts_ui::update(app, scripts_msg::ExportTo{m.path});
    if (m.action == FileAction::ExportScriptsBundle)
      scripts_ui::update(app, scripts_msg::ExportAllTo{m.path});
    if (m.action == FileAction::PickVsetPicture) vset_picked(m);
    if (m.action == FileAction::OpenPrompterScript)
      prompter_ui::update(app, prompter_msg::Opened{m.path});
    if (m.action == FileAction::SavePrompterScript)
      prompter_ui::update(app, prompter_msg::SaveTo{m.path});
    if (m.action == FileAction::ExportControlProfile)
      control_ui::update(app, control_msg::Exported{scope_of(m), m.path});
    if (m.action == FileAction::ImportControlProfile)
      control_ui::update(app, control_msg::Imported{scope_of(m), m.path});
  }
  static MapScope scope_of(const msg::FileActionDone& m) {
    return m.production ? MapScope::Production : MapScope::Workstation;
  }
  void operator()(msg::LogoChosen& m) {
    if (!m.path) return;
    // Read and decoded off this thread; taken once it proves to be a picture.
    file_reads::run(app, [check = app.services.check_logo, path = *m.path]() -> file_reads::Apply {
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
  void operator()(msg::AddSource& m) { add_source::update(app, std::move(m.msg)); }
  void operator()(msg::Source& m) { source_ui::update(app, std::move(m.msg)); }
  void operator()(msg::Vset& m) { vset_ui::update(app, std::move(m.msg)); }
  void operator()(msg::Layers& m) { composite_ui::update(app, m.msg); }
  void operator()(msg::KeyOn& m) { app.inputs_panel.key_on = m.target; }
  void operator()(msg::Dropper& m) { key_ui::dropper(app, m.msg); }
  void vset_picked(const msg::FileActionDone& m) {
    std::optional<std::filesystem::path> path;
    if (m.path) path = *m.path;
    if (m.foreground)
      vset_ui::update(app, vset_msg::ForegroundPicked{std::move(path)});
    else
      vset_ui::update(app, vset_msg::BackgroundPicked{std::move(path)});
  }
  void operator()(msg::OpenLink& m) { open_link(m.target); }
  void operator()(msg::OpenedScriptsAnswer& m) {
    if (app.modal == Modal::OpenedScripts) app.modal.reset();
    if (std::exchange(app.carried.opened_waiting, {}).empty()) return;
    if (!m.run || !app.services.scripts) return;
    show::run_held_code(app);
    app.services.scripts->opened(app);
  }
  void operator()(msg::ControlSurfaceMoved& m) {
    control_ui::update(app, control_msg::Moved{m.control, m.value});
  }
  void operator()(msg::ControlUi& m) { control_ui::update(app, std::move(m.msg)); }
  void operator()(msg::Rules& m) { rules_ui::update(app, std::move(m.msg)); }
  void operator()(msg::Scripts& m) { scripts_ui::update(app, std::move(m.msg)); }
  void operator()(msg::ReplayTab& m) { replay_ui::update(app, std::move(m.msg)); }
  void operator()(msg::Ptz& m) { ptz_ui::update(app.ptz, app.panel_context(), std::move(m.msg)); }
  void operator()(msg::Fx& m) { fx_ui::update(app, m.msg); }
  void operator()(msg::Prompter& m) { prompter_ui::update(app, std::move(m.msg)); }
  void operator()(msg::FileRead& m) {
    if (app.reads_running > 0) --app.reads_running;
    if (m.apply) m.apply(app);
  }
  void operator()(msg::Template& m) { template_ui::update(app, std::move(m.msg)); }
  void operator()(msg::Graphic& m) { ograf_ui::update(app, std::move(m.msg)); }
  void operator()(msg::Mixes& m) { vertical_ui::update(app, std::move(m.msg)); }

  void open_link(const std::string& target) {
    if (!openable(target)) {
      log::target("switcher")
          ->warn("not opening {:?}: only web addresses and local files open", target);
      return;
    }
    licenses::open(target, app.services.workers, app.services.opener);
  }
};

void Update::operator()(msg::Menu& m) {
  if (m.action != MenuAction::ToggleTab) app.open_menu.reset();
  auto& files = *app.services.files;
  switch (m.action) {
    case MenuAction::New:
      files.on_close_request(app, {CloseIntent::New, {}});
      break;
    case MenuAction::Open:
      files.on_close_request(app, {CloseIntent::Open, {}});
      break;
    case MenuAction::OpenRecent:
      if (m.arg < app.recent.size())
        files.on_close_request(app, {CloseIntent::OpenFile, app.recent[m.arg]});
      break;
    case MenuAction::Save:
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
      mv_editor::open_dialog(app);
      break;
    case MenuAction::SwitcherSettings:
      app.modal = Modal::SwitcherSettings;
      break;
    case MenuAction::Quit:
      files.on_close_request(app, {CloseIntent::Quit, {}});
      break;
    case MenuAction::MultiviewWindow:
      // The menu's rows number the multiviews from 1.
      if (m.arg >= 1) mv_editor::toggle_window(app, m.arg - 1);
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
      if (m.arg_byte <= 6) app.tab = static_cast<Tab>(m.arg_byte);
      break;
    case MenuAction::ToggleTab:
      control_actions::toggle_tab(app, m.arg_byte);
      break;
    case MenuAction::Shortcuts:
      app.modal = Modal::Shortcuts;
      break;
    case MenuAction::UserGuide:
      open_link(std::string(kUserGuide));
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

void App::update(Message message) { std::visit(Update{*this}, message); }

// ---- refresh ----

void App::refresh() {
  const auto t = now();
  // 1. Window title.
  send_window_title();
  // 2. The stinger clip editor follows the button being edited.
  sync_stinger_editor();
  // 3. Engine statistics.
  engine_stats = engine->stats();
  // 4. Engine health.
  engine_ok = engine->is_running();
  // 5. Input list, in engine order.
  {
    auto list = engine->inputs();
    std::vector<InputEntry> fresh;
    fresh.reserve(list.size());
    for (auto& p : list) {
      auto info = p->info();
      fresh.push_back({std::move(p), std::move(info)});
    }
    inputs = std::move(fresh);
  }
  // 6. Switcher state.
  engine_state = engine->state();
  // 7. Disk watch of the folders being recorded to.
  disk_watch::check(outputs_panel.disk_watch, recording_folders(), now());
  // 8. T-bar direction: a move that ended by other means flips the bar.
  if (take_panel.tbar_moving && !engine_state.auto_running && !(engine_state.position > 0.0f)) {
    take_panel.tbar_moving = false;
    take_panel.tbar_flipped = !take_panel.tbar_flipped;
  }
  // 9. Production clocks. 10. The mixer's settings.
  clocks_ui::start_stop(clocks, panel_context());
  take::copy_mixer_settings(*this);
  // 11. Agreement dialog, once no other dialog is open.
  if (show_agreement && !modal) {
    show_agreement = false;
    modal = Modal::Agreement;
  }
  // 12. Replay export folder.
  replay_export_folder();
  // 13. Replay recorders follow renames and removals.
  app_services::replay_recorders(*this);
  // 14. Angle previews while the REPLAY tab shows.
  app_services::replay_previews(*this);
  // 15. Cameras of removed inputs, 16. the camera following the preview.
  app_services::release_cameras(*this);
  app_services::camera_follow(*this);
  // 17-18. Graphics inputs read once.
  ograf_step();
  html_templates_step();
  // 19. Switcher events, script and rule ticks.
  script_events();
  // 20. Guest links in use.
  touch_guests();
  // 21. NMOS senders.
  nmos_ui::sender_list(*this);
  // 22. Control-surface feedback.
  control_feedback();
  // 23. Prompter messages from prompter pages.
  prompter_messages();
  // 24. Prompter script editor.
  prompter_editor_step();
  // 25. Prompter pages.
  prompter_pages_step();
  // 26. Audio options: both are sent when either changed.
  {
    std::pair<bool, bool> options{show_settings.audio.follow_video, show_settings.audio.ftb_audio};
    if (audio.applied_audio_options != options) {
      engine->set_follow_video(options.first);
      engine->set_ftb_fades_sound(options.second);
      audio.applied_audio_options = options;
    }
  }
  // 27. Developer colour-pick test, once, more than 5 s after the first refresh.
  if (!test_drop) test_drop.emplace(std::getenv("QV_TEST_DROP"), t);
  if (auto text = test_drop->take(t)) run_test_drop(*text);
  // 28. Key restore, unless the dialog of that input is still open; a dropper ends the same way.
  if (inputs_panel.key_restore &&
      !(modal == Modal::InputSettings && inputs_panel.key_restore->input == modal_input)) {
    auto r = *std::exchange(inputs_panel.key_restore, std::nullopt);
    if (r.had_key) engine->set_input_key(r.input, r.key);
  }
  if (inputs_panel.dropper && !(modal == Modal::InputSettings &&
                                key_ui::input_of(inputs_panel.dropper->target) == modal_input))
    key_ui::end_dropper(*this);
  // 29. Tally to inputs.
  tally_to_inputs();
  // 30. On-air from the outputs' tally.
  if (config.on_air == records::OnAirMode::Auto &&
      t - on_air_checked_at >= std::chrono::milliseconds(250)) {
    on_air_checked_at = t;
    on_air_auto = false;
    for (const auto& o : outputs) {
      if (o.running && o.programme_tally && o.programme_tally() == 1) {
        on_air_auto = true;
        break;
      }
    }
  }
  // 31. Control API state.
  if (services.api) {
    services.api->set_context(api_state::build(*this));
  }
  // 32. Dirty check every second, auto-save every five.
  if (t - dirty_checked_at >= std::chrono::seconds(1)) {
    dirty_checked_at = t;
    if (auto text = services.files->snapshot_text(*this)) {
      if (!saved_text) saved_text = *text;
      const bool now_dirty = *text != *saved_text;
      if (now_dirty != dirty) {
        dirty = now_dirty;
        send_window_title();
      }
    }
    if (t - autosaved_at >= std::chrono::seconds(5) && !recovery_waiting) {
      autosaved_at = t;
      services.files->autosave(*this);
    }
  }
}

void App::run_test_drop(std::string_view text) {
  std::vector<double> numbers;
  while (true) {
    const auto colon = text.find(':');
    const auto piece = text.substr(0, colon);
    double v = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec == std::errc{} && p == piece.data() + piece.size() && !piece.empty() && std::isfinite(v))
      numbers.push_back(v);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (numbers.size() < 3) return;
  const double position = std::floor(numbers[0]);
  if (position < 1 || position > double(inputs.size())) return;
  const auto id = inputs[std::size_t(position) - 1].shared->id();
  // The input dialog's colour pick: start (the key is kept to restore), pick, accept.
  modal = Modal::InputSettings;
  modal_input = id;
  const auto before = inputs[std::size_t(position) - 1].shared->key();
  inputs_panel.key_restore = KeyRestore{id, before, true};
  if (auto colour = engine->sample_colour(id, numbers[1], numbers[2])) {
    auto key = before.value_or(common::ChromaKey{});
    key.color = *colour;
    engine->set_input_key(id, key);
  }
  inputs_panel.key_restore.reset();
  std::string printed = "None";
  if (const auto* entry = find_input(id)) {
    if (auto k = entry->shared->key()) printed = text_forms::chroma_key(*k);
  }
  log::target("switcher::key_ui")->info("test dropper key={}", printed);
}

// ---- shutdown ----

void App::shutdown(std::optional<records::WindowPlace> placement, bool asked) {
  // The watchdog comes first, so nothing below can hold the process up past its delay.
  start_exit_watchdog(watchdog_delay, watchdog_exit);
  // A colour pick under way gives its input's key back before anything is saved.
  key_ui::end_dropper(*this);
  if (asked)
    services.files->end_session(*this);
  else
    services.files->end_session_unasked(*this);
  if (config.window_start == records::WindowStart::Remember && placement) {
    config.last_window = *placement;
    save_settings();
  }
  delay_ui::stop(*this);
  // REC ALL, the production's recording: its files are closed before the process ends.
  recorder_ui::stop_and_wait(*this);
  // Scripts, rules and replay.
  app_services::shutdown(*this);
}

}  // namespace qv::ui
