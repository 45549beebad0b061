#include "core/show.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/app.hpp"
#include "core/message.hpp"
#include "panels/clocks/clocks_ui.hpp"
#include "panels/inputs/graphics.hpp"
#include "panels/inputs/key_ui.hpp"
#include "panels/inputs/strip.hpp"
#include "panels/kit/text_form.hpp"
#include "panels/outputs/recorder.hpp"
#include "panels/replay/delay_ui.hpp"
#include "panels/take/take.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/common/labs.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/platform/log.hpp"
#include "qv/records/refs.hpp"

namespace qv::ui::show {

namespace {

log::Logger logger() { return log::target("switcher::show"); }

// The profanity delay's own inputs, which the delay settings make again.
bool is_delay_input(const std::string& spec) {
  return spec.starts_with("delay") || spec == "mix:delay";
}

records::VirtualSet saved_set(const engine::VirtualSet& set) {
  records::VirtualSet out;
  out.move_frames = set.move_frames;
  if (set.current) out.current = *set.current;
  for (const auto& s : set.shots) out.shots.push_back({s.name, s.camera});
  return out;
}

engine::VirtualSet engine_set(const records::VirtualSet& set) {
  engine::VirtualSet out;
  out.move_frames = set.move_frames;
  if (set.current) out.current = static_cast<std::size_t>(*set.current);
  for (const auto& s : set.shots) out.shots.push_back({s.name, s.camera});
  return out;
}

std::optional<audio::AudioView> mixer_view(const std::optional<engine::Engine>& e) {
  if (!e) return std::nullopt;
  auto mixer = std::dynamic_pointer_cast<audio::EngineMixer>(e->audio());
  if (!mixer) return std::nullopt;
  return mixer->mixer().settings_view();
}

// A point in the shortest decimal form that reads back as the same number, "-" when unset.
std::string point_text(const std::optional<double>& v) {
  return v ? fmt::format("{}", *v) : std::string("-");
}

// The saved sync delay back in whole microseconds: halves away from zero, negative and NaN as 0.
std::uint64_t sync_delay_us(float ms) {
  const double us = double(ms) * 1000.0;
  if (!(us > 0.0)) return 0;
  if (us >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::llround(us));
}

void audio(App& app, common::AudioCommand cmd) {
  app.engine->command(common::make_audio(std::move(cmd)));
}

// Stands in for a saved input whose source could not be opened (a missing file, a device that
// is gone, no HTML host): the input keeps its place, its name, its settings and every reference
// to it, shows its error, and is saved back as it was. SOURCE gives it a working source.
class Unopened final : public engine::InputSource {
 public:
  Unopened(std::string name, std::string error)
      : name_(std::move(name)), error_(std::move(error)) {}
  std::string name() const override { return name_; }
  std::string describe() const override { return "not opened: " + error_; }
  common::InputKind kind() const override { return common::InputKind::Synthetic; }
  std::expected<void, std::string> start(std::shared_ptr<common::FrameQueue>,
                                         std::shared_ptr<common::AudioQueue>) override {
    return {};
  }
  void stop() override {}
  engine::SourceState status() const override {
    return {engine::SourceState::Kind::Failed, error_};
  }

 private:
  std::string name_;
  std::string error_;
};

std::optional<std::uint64_t> add_unopened(const std::optional<engine::Engine>& e,
                                          const records::SavedInput& si, const std::string& error) {
  if (!e) return std::nullopt;
  auto id = e->lineup().add_input(std::make_unique<Unopened>(si.name, error));
  if (!id) return std::nullopt;
  for (const auto& input : e->lineup().inputs())
    if (input->id() == *id) input->set_spec(si.spec);
  logger()->warn("input kept without its source id={} spec={:?} error={}", *id, si.spec, error);
  return *id;
}

}  // namespace

common::VideoFormat house_format(const App& app) {
  if (auto e = app.engine->handle()) return e->config().format;
  return app.show_settings.format;
}

void production_opening(App& app) {
  if (app.api) app.api->set_production_waiting("the production is still opening: try again");
}

void production_in_place(App& app) {
  if (!app.api) return;
  if (app.services.files && !app.services.files->in_place()) return production_opening(app);
  if (app.recovery_waiting)
    app.api->set_production_waiting(
        "the production isn't in place yet: the recovery question in the window waits for an "
        "answer");
  else
    app.api->set_production_waiting(std::nullopt);
}

namespace {

// Which of an output's references name the delay mix (saved as its marker position).
struct DelayRefs {
  bool source = false;
  bool audio = false;
  bool input_audio = false;
};
DelayRefs delay_refs(const records::OutputConfig& c) {
  constexpr auto marker = records::delay_input_position;
  DelayRefs r;
  if (const auto* in = std::get_if<common::output_source::Input>(&c.source))
    r.source = in->input == marker;
  if (const auto* mix = std::get_if<common::mix_bus::Mix>(&c.audio)) r.audio = mix->id == marker;
  r.input_audio = c.input_audio == marker;
  return r;
}

}  // namespace

// ---- snapshot ----

records::Production snapshot(const App& app) {
  records::Production p;
  const auto e = app.engine->handle();
  std::vector<engine::InputPtr> saved;
  for (auto& input : app.engine->inputs())
    if (!is_delay_input(input->spec())) saved.push_back(std::move(input));
  std::vector<std::uint64_t> ids;
  ids.reserve(saved.size());
  for (const auto& i : saved) ids.push_back(i->id());
  const auto view = mixer_view(e);
  const auto recorded =
      app.services.replay ? app.services.replay->recorded_inputs() : std::vector<std::uint64_t>{};

  for (const auto& input : saved) {
    const auto id = input->id();
    records::SavedInput si;
    si.name = input->name();
    si.spec = input->spec();
    if (si.spec.empty()) si.spec = si.name;
    si.sync_delay_ms = static_cast<float>(
        std::chrono::duration_cast<std::chrono::microseconds>(input->sync_delay()).count() /
        1000.0);
    if (view) {
      for (const auto& strip : view->strips)
        if (strip.id == id) si.audio = strip.settings;
    }
    si.uid = input->uid();
    if (e) {
      auto settings = e->settings();
      if (auto layers = settings.layers(id))
        si.layers = std::move(*layers);
      else if (auto over = settings.input_layers(id); over && !over->empty())
        si.layers = std::move(*over);
      if (auto set = settings.virtual_set(id)) si.vset = saved_set(*set);
      if (auto mix = settings.sub_mix(id)) si.mix = mix->state;
      if (auto vertical = settings.vertical(id)) {
        records::SavedVertical v;
        v.x = vertical->x;
        if (vertical->partner) {
          for (const auto& other : saved)
            if (other->id() == *vertical->partner) {
              v.partner = other->uid();
              break;
            }
        }
        si.vertical = v;
      }
    }
    if (input->is_file_clip() && !input->spec().starts_with("stinger:")) {
      si.play_on_take = input->play_on_take();
      si.looping = input->looping();
    }
    if (auto c = app.inputs_panel.input_categories.find(id);
        c != app.inputs_panel.input_categories.end())
      si.category = c->second;
    si.chroma = key_ui::key_to_save(app.inputs_panel, *input);
    if (auto list = input->playlist(); list && !list->first.empty()) {
      records::SavedList l;
      l.current = list->second;
      for (const auto& item : list->first) {
        records::SavedItem saved_item{item.name, std::nullopt, std::nullopt};
        if (item.in_ns != engine::kUnsetTime) saved_item.in = double(item.in_ns) / 1e9;
        if (item.out_ns != engine::kUnsetTime) saved_item.out = double(item.out_ns) / 1e9;
        l.items.push_back(std::move(saved_item));
      }
      const bool only_itself = l.items.size() == 1 && l.items[0].path == input->spec() &&
                               !l.items[0].in && !l.items[0].out;
      if (!only_itself) si.list = std::move(l);
    }
    if (app.services.replay ? std::find(recorded.begin(), recorded.end(), id) != recorded.end()
                            : app.carried.replay.contains(id))
      si.replay = true;
    if (app.services.ptz)
      si.ptz = app.services.ptz->config(id);
    else if (auto it = app.carried.ptz.find(id); it != app.carried.ptz.end())
      si.ptz = it->second;
    si.template_ = inputs::graphics_data(app.inputs_panel, id);
    if (auto k = app.carried.unopened.find(id);
        k != app.carried.unopened.end() && k->second.spec == si.spec) {
      const auto& kept = k->second;
      if (!si.play_on_take && !si.looping) {
        si.play_on_take = kept.play_on_take;
        si.looping = kept.looping;
      }
      if (!si.list) si.list = kept.list;
      if (!si.replay) si.replay = kept.replay;
      if (!si.ptz) si.ptz = kept.ptz;
      if (!si.template_) si.template_ = kept.template_;
    }
    p.inputs.push_back(std::move(si));
  }

  p.switcher = app.engine->state();
  p.format = house_format(app).to_string();
  if (view) {
    p.audio.master_db = view->master_db;
    p.audio.buses = view->buses;
    p.audio.monitor = view->monitor;
    p.audio.monitor_db = view->monitor_db;
    p.audio.monitor_mute = view->monitor_mute;
    p.audio.master_dsp = view->master_dsp;
  } else {
    p.audio.buses = common::BusDef::default_aux();
  }
  for (const auto& w : app.multiview.windows) p.ui.mv_windows.push_back(w.number);
  p.ui.tab = std::string(records::tab_name(static_cast<int>(app.tab)));
  for (auto t : app.hidden_tabs) p.ui.hidden_tabs.emplace_back(records::tab_name(int(t)));
  for (const auto& o : app.outputs)
    p.outputs.push_back({o.name, o.config, o.running, o.auto_start});
  p.buttons = app.take_panel.take_buttons;
  p.tbar_button = app.take_panel.tbar_button;
  p.settings = app.show_settings;
  p.categories = app.inputs_panel.categories;
  p.fade_frames = app.take_panel.mix_frames;
  p.merge_frames = app.take_panel.morph_frames;
  if (e) p.multiviews = e->display().multiviews();
  if (!app.carried.delay.is_default()) p.delay = app.carried.delay;
  if (app.automation.production_control)
    p.control = records::ControlMap{*app.automation.production_control};
  if (!app.carried.recorder.is_default()) p.recorder = app.carried.recorder;
  p.scripts = app.services.scripts ? app.services.scripts->scripts() : app.carried.scripts;
  p.triggers = app.services.scripts ? app.services.scripts->rules() : app.carried.triggers;
  p.scripts.insert(p.scripts.begin(), app.carried.held_scripts.begin(),
                   app.carried.held_scripts.end());
  p.triggers.insert(p.triggers.begin(), app.carried.held_triggers.begin(),
                    app.carried.held_triggers.end());
  const auto* delay = delay_ui::running(app.replay);
  records::production_to_positions(
      p, {ids, delay ? std::optional(delay->mix_input) : std::optional<std::uint64_t>()});
  return p;
}

// ---- reset ----

void defaults(App& app) {
  delay_ui::stop(app.replay, app.panel_context());
  // REC ALL records this show; a new one starts without it.
  recorder_ui::stop(app.outputs_panel, app.panel_context());
  for (const auto& input : app.engine->inputs()) app.engine->remove_inputs(input->id());
  app.modal.reset();
  const auto e = app.engine->handle();
  common::SwitcherState fresh;
  if (e)
    e->switcher().set_state(fresh);
  else
    app.engine_state = fresh;
  for (const auto& o : app.outputs)
    app.shell_commands.push_back(shell_command::CloseOutputWindow{o.id});
  app.outputs.clear();
  for (const auto& w : app.multiview.windows)
    app.shell_commands.push_back(shell_command::CloseOutputWindow{w.id});
  app.multiview.windows.clear();
  app.carried = Carried{};
  // The production's own control map goes with it, and so does a learn for any map.
  app.automation.production_control.reset();
  app.automation.control_learn = learn::Idle{};
  app.automation.clear_armed.reset();
  app.replay.delay_dumps_text.clear();
  app.inputs_panel.pending_graphic_data.clear();
  app.inputs_panel.pending_template_values.clear();
  // Recordings, cameras and scripts go with the show; the rules fire on until another
  // production is opened.
  if (app.services.replay) app.services.replay->clear();
  if (app.services.ptz)
    for (auto id : app.services.ptz->camera_inputs())
      (void)app.services.ptz->configure(id, std::nullopt, std::nullopt);
  if (app.services.scripts) app.services.scripts->clear_scripts();
  app.automation.scripts = ScriptsPanel{.editor_loads = app.automation.scripts.editor_loads + 1};
  app.take_panel.take_buttons = records::TakeButton::default_list();
  app.take_panel.tbar_button = records::TakeButton::default_fade();
  app.take_panel.mix_frames = 25;
  app.take_panel.morph_frames = 25;
  if (e) e->display().set_multiview({});
  audio(app, common::audio_command::Buses{common::BusDef::default_aux()});
  app.inputs_panel.categories = records::default_categories();
  app.inputs_panel.input_categories.clear();
  app.show_settings = records::ProductionSettings{};
  clocks_ui::reset(app.clocks);
  app.show_settings.format = house_format(app);
  app.hidden_tabs.clear();
  app.take_panel.button_edit.reset();
  app.inputs_panel.key_restore.reset();
  key_ui::end_dropper(app.inputs_panel, *app.engine);
  app.inputs.clear();
  app.engine_state = app.engine->state();
}

// ---- apply ----

namespace {

// Every enabled script and rule: what a production opened from a file would run.
std::vector<std::string> code_names(const records::Production& production) {
  std::vector<std::string> names;
  for (const auto& s : production.scripts)
    if (s.enabled) names.push_back(s.name);
  for (const auto& r : production.triggers)
    if (r.enabled) names.push_back(r.name);
  return names;
}

}  // namespace

void run_held_code(App& app) {
  auto scripts = std::exchange(app.carried.held_scripts, {});
  auto triggers = std::exchange(app.carried.held_triggers, {});
  if (app.services.scripts) app.services.scripts->replace(std::move(scripts), std::move(triggers));
}

namespace {

// A production on its way in: what apply has made of it so far.
struct Applying {
  records::Production production;
  Origin origin = Origin::File;
  bool start_outputs = true;
  std::vector<std::optional<std::uint64_t>> made;  // by saved input
  std::vector<std::string> failures;
  std::function<void(App&)> done;
};

void begin(App& app) {
  production_opening(app);
  defaults(app);
}

// A show of a few inputs is made in one go, as it always was.
constexpr std::size_t kFewInputs = 16;

engine::InputPtr engine_input(App& app, std::uint64_t id) {
  for (auto& i : app.engine->inputs())
    if (i->id() == id) return i;
  return nullptr;
}

// The saved input's own settings on the input just made: name, sync delay, ID, clip modes.
void restore_input(App& app, const records::SavedInput& si, std::uint64_t id,
                   const std::optional<engine::Engine>& e) {
  app.engine->rename_input(id, si.name);
  auto input = engine_input(app, id);
  if (!input) return;
  input->set_sync_delay(std::chrono::microseconds(sync_delay_us(si.sync_delay_ms)));
  if (si.uid && !si.uid->empty()) {
    bool taken = false;
    for (const auto& other : app.engine->inputs())
      taken = taken || (other->id() != id && other->uid() == *si.uid);
    if (!taken) input->set_uid(*si.uid);
  }
  if (si.play_on_take || si.looping) {
    const bool play = si.play_on_take != std::optional<bool>(false);
    const bool loop = si.looping == std::optional<bool>(true);
    input->set_play_on_take(play);
    input->set_looping(loop);
    if (e) e->lineup().set_clip_loop(id, loop);
  }
}

// What the window keeps of the input: its category, its key, its graphic's values.
void restore_input_panels(App& app, const records::SavedInput& si, std::uint64_t id) {
  if (si.category) app.inputs_panel.input_categories[id] = *si.category;
  if (si.chroma) app.engine->set_input_key(id, si.chroma);
  if (si.template_) {
    if (inputs::ograf_path(si.spec))
      app.inputs_panel.pending_graphic_data[id] = *si.template_;
    else
      app.inputs_panel.pending_template_values[id] = *si.template_;
  }
}

// Its camera, its replay recording and its clip list; without the camera controller or the
// replay store their settings stay with the input.
void restore_input_services(App& app, Applying& a, const records::SavedInput& si, std::uint64_t id,
                            bool unopened, const std::optional<engine::Engine>& e) {
  if (unopened) {
    // Its camera, recording and clip list wait for a source; the file keeps them.
  } else if (si.ptz && app.services.ptz) {
    std::optional<api::PtzLink> link;
    if (si.ptz->protocol == records::Protocol::Ndi && e) link = api::ndi_ptz_link(*e, id);
    if (auto r = app.services.ptz->configure(id, si.ptz, std::move(link)); !r)
      a.failures.push_back(fmt::format("{} (PTZ camera: {})", si.name, r.error()));
  } else if (si.ptz) {
    app.carried.ptz[id] = *si.ptz;
  }
  if (si.replay == std::optional<bool>(true) && !unopened) {
    if (!app.services.replay)
      app.carried.replay.insert(id);
    else if (auto r = app.services.replay->set_recording(id, si.name, true); !r)
      a.failures.push_back(fmt::format("{} (replay recording: {})", si.name, r.error()));
  }
  if (si.list && e && !unopened) restore_clip_list(app.services.workers, *e, id, *si.list);
}

void restore_input_audio(App& app, const common::StripSettings& s, std::uint64_t id) {
  namespace ac = common::audio_command;
  audio(app, ac::Gain{id, s.gain_db});
  audio(app, ac::Mute{id, s.mute});
  audio(app, ac::Pan{id, s.pan});
  audio(app, ac::FollowVideo{id, s.follow_video});
  audio(app, ac::Mic{id, s.mic});
  audio(app, ac::Delay{id, s.delay_ms});
  audio(app, ac::ToMaster{id, s.master});
  audio(app, ac::Dsp{id, s.dsp});
  for (std::size_t i = 0; i < s.sends.size(); ++i) audio(app, ac::Send{id, i, s.sends[i]});
}

// Makes one saved input with all its settings; none when not even a stand-in could be made.
std::optional<std::uint64_t> add_input(App& app, Applying& a, const records::SavedInput& si,
                                       const std::optional<engine::Engine>& e) {
  auto id = app.add_input(si.spec);
  bool unopened = false;
  if (!id) {
    a.failures.push_back(si.name);
    auto kept = add_unopened(e, si, id.error());
    if (!kept) return std::nullopt;
    id = *kept;
    unopened = true;
    app.carried.unopened[*id] = si;
  }
  restore_input(app, si, *id, e);
  restore_input_panels(app, si, *id);
  restore_input_services(app, a, si, *id, unopened, e);
  restore_input_audio(app, si.audio, *id);
  return *id;
}

// The calling thread's own CPU time.
std::chrono::nanoseconds thread_cpu_now() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Adds the saved inputs not made yet, one at a time; with `until` (the thread's CPU time),
// only those it can by then (kFewInputs at least). Whether they are all made.
bool add_inputs(App& app, Applying& a,
                std::optional<std::chrono::nanoseconds> until = std::nullopt) {
  const auto e = app.engine->handle();
  const std::size_t first = a.made.size();
  for (std::size_t n = first; n < a.production.inputs.size(); ++n) {
    if (until && n >= first + kFewInputs && thread_cpu_now() >= *until) return false;
    a.made.push_back(add_input(app, a, a.production.inputs[n], e));
  }
  return true;
}

using Made = std::vector<std::optional<std::uint64_t>>;

// The composites' layers and the virtual sets, on the inputs made.
void restore_composites(const records::Production& p, const Made& made,
                        std::vector<std::string>& failures,
                        const std::optional<engine::Engine>& e) {
  for (std::size_t i = 0; i < p.inputs.size() && e; ++i) {
    if (!made[i]) continue;
    const auto id = *made[i];
    const auto& si = p.inputs[i];
    auto settings = e->settings();
    if (si.layers) {
      if (settings.layers(id))
        settings.set_layers(id, *si.layers);
      else
        settings.set_input_layers(id, *si.layers);
    }
    if (si.vset) {
      if (common::labs::virtual_sets_on())
        settings.set_virtual_set(id, engine_set(*si.vset));
      else
        failures.push_back(fmt::format(
            "{} (virtual set: opened as a plain composite — virtual sets are off in Varek Labs)",
            si.name));
    }
  }
}

void restore_verticals(App& app, const records::Production& p, const Made& made,
                       const std::optional<engine::Engine>& e) {
  for (std::size_t i = 0; i < p.inputs.size() && e; ++i) {
    const auto& si = p.inputs[i];
    if (!made[i] || !si.vertical) continue;
    engine::Vertical v;
    v.x = si.vertical->x;
    if (si.vertical->partner)
      for (const auto& other : app.engine->inputs())
        if (other->uid() == *si.vertical->partner) {
          v.partner = other->id();
          break;
        }
    e->settings().set_vertical(*made[i], v);
  }
}

void restore_sub_mixes(const records::Production& p, const Made& made,
                       const std::optional<engine::Engine>& e) {
  for (std::size_t i = 0; i < p.inputs.size() && e; ++i) {
    const auto& si = p.inputs[i];
    if (!made[i] || !si.mix) continue;
    if (auto mix = e->settings().sub_mix(*made[i])) {
      mix->state = *si.mix;
      e->settings().restore_sub_mix(*made[i], std::move(*mix));
    }
  }
}

// The show as a whole: its control bindings, recorder, delay, multiviews, buses and master.
// `saved` is the production as read, whose audio names its inputs by position.
void restore_show(App& app, const records::Production& p, const records::Production& saved,
                  const Made& made, const std::optional<engine::Engine>& e) {
  namespace ac = common::audio_command;
  if (p.control)
    app.automation.production_control = p.control->bindings;
  else
    app.automation.production_control.reset();
  app.carried.recorder = p.recorder.value_or(records::RecorderSettings{});
  // The cover input as an id of this run (the file names it by position).
  app.carried.delay = p.delay.value_or(records::SavedDelay::defaults());
  if (e) e->display().set_multiview(p.multiviews);
  if (e)
    e->switcher().set_state(p.switcher);
  else
    for (const auto& cmd : {common::Command(common::command::Program{p.switcher.program}),
                            common::Command(common::command::Preview{p.switcher.preview})})
      app.engine->command(cmd);
  audio(app, ac::MasterGain{p.audio.master_db});
  audio(app, ac::Buses{records::buses_from_saved(saved.audio, made)});
  audio(app, ac::Monitor{p.audio.monitor, p.audio.monitor_db, p.audio.monitor_mute});
  audio(app, ac::MasterDsp{p.audio.master_dsp});
}

// Outputs are made stopped; screens that were showing start with the show, the rest wait for
// the caller's automatic start. The screens to start now.
std::vector<std::uint64_t> restore_outputs(App& app, const records::Production& p) {
  std::vector<std::uint64_t> start_now;
  auto add_output = [&](records::SavedOutput out, bool legacy_screen) {
    OutputEntry entry;
    entry.id = ++app.next_output_id;
    entry.name = std::move(out.name);
    const auto* screen = std::get_if<records::output_kind::Screen>(&out.config.kind);
    if (screen) entry.screen = screen->monitor;
    entry.auto_start = out.auto_start;
    entry.saved_running = out.running;
    entry.was_on_air = out.running && !screen;
    if (screen && (legacy_screen || (out.running && !out.auto_start)))
      start_now.push_back(entry.id);
    entry.config = std::move(out.config);
    app.outputs.push_back(std::move(entry));
  };
  for (auto out : p.outputs) {
    if (auto* srt = std::get_if<records::output_kind::Srt>(&out.config.kind)) {
      auto repaired = outputs::srt_query(srt->uri);
      if (repaired != srt->uri) {
        logger()->info("repaired SRT address old={} new={}", text_form::masked_address(srt->uri),
                       text_form::masked_address(repaired));
        srt->uri = std::move(repaired);
      }
    }
    if (out.name.empty()) out.name = outputs::output_config::label(out.config);
    add_output(std::move(out), false);
  }
  for (const auto& screen : p.screens) {
    records::SavedOutput out;
    out.config.kind = records::output_kind::Screen{screen.monitor};
    out.config.source = screen.source;
    out.name = screen.monitor.value_or("Screen");
    out.running = true;
    add_output(std::move(out), true);
  }
  return start_now;
}

// The take buttons, the transition lengths, the categories and the show's settings.
void restore_take_panel(App& app, const records::Production& p) {
  // Exactly six take buttons: a longer list's set buttons fill the empty slots in order.
  app.take_panel.take_buttons = fit_to_six(p.buttons);
  app.take_panel.take_buttons.resize(6);
  app.take_panel.tbar_button = p.tbar_button;
  if (const auto* t =
          std::get_if<records::take_action::Transition>(&app.take_panel.tbar_button.action);
      t && std::holds_alternative<common::transition_kind::Stinger>(t->transition.kind))
    app.take_panel.tbar_button = records::TakeButton::default_fade();

  app.take_panel.mix_frames = p.fade_frames;
  app.take_panel.morph_frames = p.merge_frames;
  app.inputs_panel.categories = p.categories;
  app.show_settings = p.settings;
  clocks_ui::reset(app.clocks);
}

// The tabs, the screens that start now, the multiview windows and the tab shown.
void restore_window(App& app, const records::Production& p,
                    const std::vector<std::uint64_t>& start_now, bool start_outputs,
                    const std::optional<engine::Engine>& e) {
  app.hidden_tabs.clear();
  for (int t : records::hidden_tabs_from_names(p.ui.hidden_tabs))
    app.hidden_tabs.push_back(static_cast<Tab>(t));
  if (start_outputs)
    for (auto id : start_now) (void)app.start_output(id);
  const std::size_t mv_count = e ? e->display().multiviews().size() : 0;
  for (auto n : p.ui.mv_windows)
    if (n >= 1 && n <= mv_count) app.open_multiview_window(n);
  app.tab = Tab::Inputs;
  if (auto t = records::tab_from_name(p.ui.tab)) {
    auto tab = static_cast<Tab>(*t);
    if (std::find(app.hidden_tabs.begin(), app.hidden_tabs.end(), tab) == app.hidden_tabs.end())
      app.tab = tab;
  }
}

void report_failures(App& app, const std::vector<std::string>& failures) {
  if (failures.empty()) {
    app.status.reset();
  } else {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : ", ") + f;
    app.status = fmt::format("production opened, but these inputs failed: {}", joined);
  }
}

// The scripts and rules; a file may hold anyone's code: none of it runs (events, timers,
// SCRIPT RUN) until the operator says yes. The code that waits for that yes.
std::vector<std::string> restore_code(App& app, const records::Production& p, Origin origin) {
  // The editors' selections name entries of the lists being replaced.
  app.automation.rules = {};
  app.automation.scripts = ScriptsPanel{.editor_loads = app.automation.scripts.editor_loads + 1};
  auto code = origin == Origin::File ? code_names(p) : std::vector<std::string>{};
  if (app.services.scripts && !code.empty()) {
    app.services.scripts->replace({}, {});
    app.carried.held_scripts = p.scripts;
    app.carried.held_triggers = p.triggers;
  } else if (app.services.scripts) {
    app.services.scripts->replace(p.scripts, p.triggers);
  } else {
    app.carried.scripts = p.scripts;
    app.carried.triggers = p.triggers;
  }
  return code;
}

void refresh_inputs(App& app) {
  std::vector<InputEntry> fresh;
  for (auto& input : app.engine->inputs()) {
    auto info = input->info();
    fresh.push_back({std::move(input), std::move(info)});
  }
  app.inputs = std::move(fresh);
  app.engine_state = app.engine->state();
}

// The delay is built from the production's settings once its inputs exist; outputs on the
// delay mix find it again then. `on_delay` goes with the outputs from `first_output` on.
void restore_delay(App& app, const std::vector<DelayRefs>& on_delay, std::uint64_t first_output) {
  delay_ui::apply(app.replay, app.carried.delay, app.panel_context());
  if (const auto* run = delay_ui::running(app.replay))
    for (auto& o : app.outputs) {
      if (o.id < first_output || o.id - first_output >= on_delay.size()) continue;
      const auto& refs = on_delay[o.id - first_output];
      if (refs.source) o.config.source = common::output_source::Input{run->mix_input};
      if (refs.audio) o.config.audio = common::mix_bus::Mix{run->mix_input};
      if (refs.input_audio) o.config.input_audio = run->mix_input;
    }
}

// The rest of the production, once its inputs are made.
void finish(App& app, Applying& a) {
  const auto e = app.engine->handle();
  std::vector<DelayRefs> on_delay;
  for (const auto& o : a.production.outputs) on_delay.push_back(delay_refs(o.config));
  // Every position of the record back to the new ids (older stinger counting included).
  records::Production p = a.production;
  records::production_from_positions(p, {a.made, std::nullopt});

  restore_composites(p, a.made, a.failures, e);
  restore_verticals(app, p, a.made, e);
  restore_sub_mixes(p, a.made, e);
  restore_show(app, p, a.production, a.made, e);
  const auto first_output = app.next_output_id + 1;
  const auto start_now = restore_outputs(app, p);
  restore_take_panel(app, p);
  restore_window(app, p, start_now, a.start_outputs, e);
  report_failures(app, a.failures);
  auto code = restore_code(app, p, a.origin);
  refresh_inputs(app);
  restore_delay(app, on_delay, first_output);
  // The production-opened event; from a file that has code, only once the operator agrees to
  // run that code.
  if (app.services.scripts && !code.empty()) {
    app.carried.opened_waiting = std::move(code);
    app.modal = Modal::OpenedScripts;
  } else if (app.services.scripts) {
    app.services.scripts->opened();
  }
  production_in_place(app);
}

// The time a turn of the message loop gives to making inputs: a show of hundreds took the
// window for over a second in one go. Counted in the window thread's own time: on a loaded
// machine 20 ms by the clock held a few inputs' work, and the many turns, each followed by a frame
// of the whole window, took the opening past the control API's 15 s.
constexpr auto kAddingPerTurn = std::chrono::milliseconds(20);

void go_on(App& app, const std::shared_ptr<Applying>& a) {
  if (app.sender && !add_inputs(app, *a, thread_cpu_now() + kAddingPerTurn)) {
    // Counted as a read, so that whoever waits for the reads waits for the rest too.
    ++app.reads_running;
    if (app.sender->post(msg::FileRead{[a](App& app) { go_on(app, a); }})) return;
    --app.reads_running;
  }
  add_inputs(app, *a);
  finish(app, *a);
  if (a->done) a->done(app);
}

}  // namespace

void apply(App& app, const records::Production& production, Origin origin, bool start_outputs) {
  Applying a{production, origin, start_outputs, {}, {}, {}};
  begin(app);
  add_inputs(app, a);
  finish(app, a);
}

void apply_in_turns(App& app, records::Production production, Origin origin, bool start_outputs,
                    std::function<void(App&)> done) {
  auto a = std::make_shared<Applying>(
      Applying{std::move(production), origin, start_outputs, {}, {}, std::move(done)});
  begin(app);
  go_on(app, a);
}

// ---- clip lists ----

std::vector<std::string> clip_list_commands(const records::SavedList& list) {
  std::vector<std::string> out;
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& item : list.items) paths.push_back(item.path);
  std::string array;
  try {
    array = paths.dump();
  } catch (const nlohmann::json::exception&) {
  }
  out.push_back("load " + array);
  if (list.items.empty()) return out;
  const auto current = std::min<std::uint64_t>(list.current, list.items.size() - 1);
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    const auto& item = list.items[i];
    if (item.in || item.out)
      out.push_back(fmt::format("points {} {} {}", i, point_text(item.in), point_text(item.out)));
  }
  const auto& cur = list.items[current];
  out.push_back(fmt::format("select {} {} {}", current, point_text(cur.in), point_text(cur.out)));
  return out;
}

void restore_clip_list(const platform::Workers& workers, engine::Engine engine, std::uint64_t id,
                       records::SavedList list) {
  auto ran = workers.run("qv-clip-list", [engine = std::move(engine), id, list = std::move(list)] {
    for (const auto& cmd : clip_list_commands(list)) {
      if (auto r = engine.lineup().clip_command(id, cmd); !r) {
        logger()->warn("restoring a clip list: {} id={}", r.error(), id);
        return;
      }
    }
  });
  if (!ran) logger()->warn("restoring a clip list: {} id={}", ran.error(), id);
}

// ---- small pieces ----

std::filesystem::path save_target(const std::filesystem::path& path) {
  const auto name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    auto out = path;
    out += ".tzlproj";
    return out;
  }
  if (name.substr(dot + 1) == "tzlproj") return path;
  auto out = path;
  out.replace_extension("tzlproj");
  return out;
}

}  // namespace qv::ui::show
