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

namespace qv::ui {

namespace {

log::Logger logger() { return log::target("switcher"); }

std::string not_a_png(std::string_view e) { return "not a PNG: " + std::string(e); }
std::string not_an_svg(std::string_view e) { return "not a usable SVG: " + std::string(e); }

// Whether the logo can be drawn: decoded by the shell's decoder when there is one.
std::expected<void, std::string> check_logo(const App& app, const std::filesystem::path& path) {
  if (app.services.check_logo) return app.services.check_logo(path);
  return logo_signature(path);
}

}  // namespace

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

Tab tab_from_env(const char* qv_tab, const char* qv_show_audio) {
  std::string_view t = qv_tab ? qv_tab : "";
  if (t == "audio") return Tab::Audio;
  if (t == "outputs") return Tab::Outputs;
  if (t == "replay") return Tab::Replay;
  if (qv_show_audio) return Tab::Audio;
  return Tab::Inputs;
}

App::App() = default;
App::~App() = default;
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

App App::make(AppDeps deps) {
  App app;
  app.engine = std::move(deps.engine);
  app.sender = std::move(deps.sender);
  app.services = std::move(deps.services);
  app.now = std::move(deps.now);
  app.run_syscheck = std::move(deps.syscheck);
  app.watchdog_delay = deps.watchdog_delay;
  app.watchdog_exit = std::move(deps.watchdog_exit);
  app.exit_watchdog =
      deps.exit_watchdog ? std::move(deps.exit_watchdog) : std::make_shared<ExitWatchdog>();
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

api::ParseContext App::command_context() const {
  api::ParseContext ctx;
  ctx.switcher = engine_state;
  for (const auto& e : inputs)
    ctx.inputs.push_back(api::InputEntry{e.shared->id(), e.shared->uid(), e.shared->name(),
                                         e.shared->spec(), e.shared->key()});
  if (mixer) {
    for (const auto& strip : mixer->strips) {
      ctx.strip_mutes.emplace(strip.id, strip.settings.mute);
      ctx.strip_chains.emplace(strip.id, strip.settings.dsp);
    }
    for (const auto& bus : mixer->buses) ctx.bus_names.push_back(bus.name);
    ctx.master_chain = mixer->master_dsp;
  }
  ctx.fps = take::frames_per_second(show::house_format(*this).rate);
  ctx.sub_mix_transitions = inputs_panel.sub_mix_transitions;
  return ctx;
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

std::string source_display_name(const std::vector<InputEntry>& inputs,
                                const common::BusSource& source) {
  return std::visit(common::Overloaded{
                        [](const common::bus_source::Black&) { return std::string("BLACK"); },
                        [](const common::bus_source::Bars&) { return std::string("BARS"); },
                        [&](const common::bus_source::Input& i) {
                          if (const auto* e = find_input(inputs, i.id)) return e->shared->name();
                          return fmt::format("#{}", i.id);
                        },
                    },
                    source);
}

std::string App::source_display_name(const common::BusSource& source) const {
  return ui::source_display_name(inputs, source);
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

// ---- refresh ----

void App::refresh() {
  const auto t = now();
  // 1. Window title.
  send_window_title();
  // 2. The stinger clip editor follows the button being edited.
  take::sync_stinger_editor(take_panel, panel_context());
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
  take::copy_mixer_settings(*engine, inputs, mixer, inputs_panel.sub_mix_transitions);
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
  inputs::ograf_step(inputs_panel, panel_context());
  inputs::html_templates_step(inputs_panel, panel_context());
  // 19. Switcher events, script and rule ticks.
  scripts_ui::events_step(automation, panel_context());
  // 20. Guest links in use.
  touch_guests();
  // 21. NMOS senders.
  if (nmos.node) nmos_ui::sender_list(nmos, panel_context());
  // 22. Control-surface feedback.
  control_feedback();
  // 23. Prompter messages from prompter pages.
  prompter_ui::messages_step(prompter, panel_context());
  // 24. Prompter script editor.
  prompter_ui::editor_step(prompter, show_settings);
  // 25. Prompter pages.
  prompter_ui::pages_step(prompter, panel_context());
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
    key_ui::end_dropper(inputs_panel, *engine);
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
  exit_watchdog->arm(watchdog_delay, watchdog_exit);
  // A colour pick under way gives its input's key back before anything is saved.
  key_ui::end_dropper(inputs_panel, *engine);
  if (asked)
    services.files->end_session(*this);
  else
    services.files->end_session_unasked(*this);
  if (config.window_start == records::WindowStart::Remember && placement) {
    config.last_window = *placement;
    save_settings();
  }
  delay_ui::stop(replay, panel_context());
  // REC ALL, the production's recording: its files are closed before the process ends.
  recorder_ui::stop_and_wait(outputs_panel);
  // Scripts, rules and replay.
  app_services::shutdown(*this);
}

}  // namespace qv::ui
