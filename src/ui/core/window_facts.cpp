// What the main window's view models read of the App.
#include "core/window_facts.hpp"

#include "core/app.hpp"
#include "core/engine_port.hpp"
#include "core/show.hpp"
#include "panels/outputs/recorder.hpp"
#include "panels/outputs/router.hpp"

namespace qv::ui::main_view {

TakeFacts take_facts(const App& app) {
  TakeFacts f;
  f.state = app.engine_state;
  f.buttons = app.take_panel.take_buttons;
  f.main = app.take_panel.tbar_button;
  f.fade_frames = app.take_panel.mix_frames;
  f.morph_frames = app.take_panel.morph_frames;
  f.inverted = app.take_panel.tbar_flipped;
  f.active = app.take_panel.tbar_moving;
  f.context.switcher = app.engine_state;
  for (const auto& e : app.inputs)
    f.context.inputs.push_back(
        {e.shared->id(), e.shared->uid(), e.shared->name(), e.shared->spec(), e.shared->key()});
  return f;
}

std::vector<BusInput> bus_inputs(const App& app) {
  std::vector<BusInput> out;
  for (const auto& e : app.inputs) out.push_back({e.shared->id(), e.shared->spec()});
  return out;
}

StatusFacts status_facts(const App& app) {
  StatusFacts f;
  for (const auto& o : app.outputs)
    f.outputs.push_back({o.config.kind, o.running, router::on_air(o), o.window.has_value()});
  f.ftb = app.engine_state.ftb;
  // REC ALL is the production's recording: its files count with the record outputs.
  if (app.outputs_panel.rec_run) f.recorder_files = app.outputs_panel.rec_run->files.size();
  f.render_alive = app.engine && app.engine->is_running();
  f.mixer_alive = app.engine_ok || !f.render_alive;
  f.fps = app.engine_stats.fps;
  f.dropped = app.engine_stats.dropped;
  if (app.engine) {
    const auto rate = show::house_format(app).rate;
    f.rate = {rate.num, rate.den};
  }
  f.disk = app.outputs_panel.disk_watch.estimate;
  f.releases = app.update_releases;
  f.no_update_check = app.config.no_update_check;
  for (const auto& c : app.syscheck.checks)
    if (c.required && !c.ok) ++f.missing;
  f.timing = common::time::timing();
  if (f.timing == common::TimingMode::Aligned) {
    if (app.clock_ref) f.clock = app.clock_ref->get();
    f.slewing = common::time::timeline_status().slew_ppb != 0;
  }
  return f;
}

std::vector<StripInput> strip_inputs(const App& app) {
  std::vector<StripInput> out;
  for (const auto& e : app.inputs) {
    StripInput in;
    in.id = e.shared->id();
    in.name = e.shared->name();
    in.spec = e.shared->spec();
    // The source's own warning ("UPDATE YT-DLP") before the text about its video.
    in.detail = e.info.warning ? e.info.warning : e.info.video;
    in.status = e.info.status.kind;
    in.has_control = e.shared->has_control();
    in.looping = e.shared->looping();
    // From the input itself: asking the engine by id walks its whole list for each input.
    if (app.engine) in.range = clip_range_of(*e.shared);
    if (auto t = e.shared->source_time()) in.position_s = std::chrono::duration<double>(*t).count();
    out.push_back(std::move(in));
  }
  return out;
}

std::vector<std::pair<std::uint64_t, std::string>> input_names(const App& app) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto& e : app.inputs) out.emplace_back(e.shared->id(), e.shared->name());
  return out;
}

StatsFacts stats_facts(const App& app, std::string tod) {
  StatsFacts f;
  f.command_alive = app.engine && app.engine->is_running();
  f.running = app.engine_ok;
  f.stats = app.engine_stats;
  if (app.engine) {
    const auto rate = show::house_format(app).rate;
    f.rate = {rate.num, rate.den};
  }
  if (app.engine)
    if (auto handle = app.engine->handle()) f.zero_copy = handle->zero_copy();
  f.timing = common::time::timing();
  f.tai_offset = common::time::tai_offset().first;
  f.tod = std::move(tod);
  if (app.clock_ref) f.clock = app.clock_ref->get();
  if (const auto t = common::time::timeline_status(); t.valid) f.timeline = t;
  return f;
}

}  // namespace qv::ui::main_view
