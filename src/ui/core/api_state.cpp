/*
 * Copies the App into one status value for the readers of the control API. build goes through the
 * App part by part and shapes the values as JSON, with small helpers that turn optional,
 * non-finite and enum values into null or fixed words. Where a script or rule runner is absent, a
 * default status stands in, so the entries keep the same keys. Positions shown to readers count
 * from 1, while the lists behind them count from 0.
 */
#include "core/api_state.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/services.hpp"
#include "core/show.hpp"
#include "panels/clocks/clock_strip.hpp"
#include "panels/clocks/clocks_ui.hpp"
#include "panels/clocks/lights_ui.hpp"
#include "panels/outputs/recorder.hpp"
#include "qv/common/clocks.hpp"
#include "qv/common/format.hpp"
#include "qv/common/time.hpp"
#include "qv/outputs/output.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/script/rules.hpp"
#include "qv/script/runner.hpp"

namespace qv::ui::api_state {

namespace {

using nj = nlohmann::json;

// JSON has no NaN or infinity, so a reader finds null where there is no finite number.
nj number(double v) { return std::isfinite(v) ? nj(v) : nj(nullptr); }

// Both tables are indexed by the enum value of a light's source or colour, so they must keep the
// order of those enums, and a value added there needs an entry here.
constexpr std::string_view kSources[] = {"miclive", "recording", "streaming", "manual", "api"};
constexpr std::string_view kColours[] = {"red", "amber", "green", "blue"};

// Any value other than the two named cases reads as "off", a newly added one included.
std::string show_source(common::ShowSource s) {
  switch (s) {
    case common::ShowSource::OnAir:
      return "on_air";
    case common::ShowSource::Recording:
      return "recording";
    default:
      return "off";
  }
}

nj time_text(const std::optional<std::uint32_t>& seconds) {
  if (!seconds) return nullptr;
  // 45000 gives h 12, m 30 and s 0, shown as "12:30"; 45005 gives "12:30:05". Seconds appear only
  // when they are not zero.
  const auto h = *seconds / 3600, m = *seconds / 60 % 60, s = *seconds % 60;
  return s ? fmt::format("{:02}:{:02}:{:02}", h, m, s) : fmt::format("{:02}:{:02}", h, m);
}

}  // namespace

// The order of the tests decides: a pipeline's own state wins over an open window, and both win
// over a stored error, which therefore shows only when neither is there.
std::string output_status(const OutputEntry& o) {
  if (o.pipeline) return outputs::to_string(o.pipeline->status());
  if (o.window) return "Running";
  if (o.error) return fmt::format("Error({})", *o.error);
  return "Ready";
}

// An error that is not known, or not finite, is null, never 0, which would read as a perfect
// match.
json::Value reference(const ClockStatus& status) {
  nj r{{"label", std::string(status.label())},
       {"source", std::string(to_string(status.source))},
       {"locked", status.locked()},
       {"synced", status.synced},
       {"error_us", status.error_us ? number(*status.error_us) : nj(nullptr)},
       {"detail", status.detail}};
  return json::Value(std::move(r));
}

UiState build(const App& app) {
  UiState s;
  const auto format = show::house_format(app);
  s.timecode =
      common::Timecode::time_of_day(common::time::media_now(), format.rate.num, format.rate.den)
          .to_string();
  // With no clock reference, or one that holds no status, s.reference keeps its default.
  if (app.clock_ref)
    if (auto status = app.clock_ref->get()) s.reference = reference(*status);

  // Scripts and rules as their runners hold them, with each one's run state; hooks without a
  // runner (a test's) keep only the lists.
  const auto* hooks = app.services.scripts.get();
  const auto* runner = hooks ? hooks->script_runner() : nullptr;
  const auto* rules = hooks ? hooks->rule_service() : nullptr;
  const auto error_text = [](const std::optional<std::string>& e) {
    return e ? nj(*e) : nj(nullptr);
  };
  // A file's code held for the operator's yes is still the production's: listed, not running.
  auto listed_scripts = hooks ? hooks->scripts() : app.carried.scripts;
  // This adds to a copy, so the App's own lists stay as they are; held scripts follow the others.
  listed_scripts.insert(listed_scripts.end(), app.carried.held_scripts.begin(),
                        app.carried.held_scripts.end());
  auto listed_rules = hooks ? hooks->rules() : app.carried.triggers;
  listed_rules.insert(listed_rules.end(), app.carried.held_triggers.begin(),
                      app.carried.held_triggers.end());
  for (const auto& script : listed_scripts) {
    // Status is looked up by name, for held scripts too.
    const auto st = runner ? runner->status(script.name) : script::ScriptStatus{};
    // "triggers" is true only for an enabled script that has at least one trigger.
    s.scripts.emplace_back(nj{{"name", script.name},
                              {"running", st.running},
                              {"error", error_text(st.last_error)},
                              {"triggers", script.enabled && !script.triggers.empty()}});
  }
  // Gathered once before the loop, for describe to word each rule's condition with the inputs'
  // present names.
  std::vector<records::InputName> names;
  for (const auto& e : app.inputs) names.push_back({e.shared->uid(), e.shared->name()});
  for (const auto& rule : listed_rules) {
    const auto st = rules ? rules->status(rule.name) : script::RuleStatus{};
    s.triggers.emplace_back(nj{{"name", rule.name},
                               {"enabled", rule.enabled},
                               {"when", records::describe(rule.when, names)},
                               {"actions", rule.actions.size()},
                               {"running", st.running},
                               {"fired", st.fired},
                               {"error", error_text(st.error)}});
  }

  const auto& clocks = app.show_settings.clocks;
  nj segments = nj::array();
  // One clock reading serves all segments, so their elapsed times belong to the same moment.
  const double mono = clocks_ui::mono_now(app.now);
  for (std::size_t i = 0; i < clocks.segments.size(); ++i) {
    const auto& seg = clocks.segments[i];
    // There may be fewer watches than segments; a segment without one shows as not running, at
    // 0.0.
    const auto* watch =
        i < app.clocks.segment_watches.size() ? &app.clocks.segment_watches[i] : nullptr;
    // Each inner pair begins with a string, which makes nlohmann build an object here and not an
    // array. An elapsed time of 12.34 becomes round(123.4) / 10 = 12.3.
    segments.push_back({{"n", i + 1},
                        {"name", seg.name},
                        {"planned", seg.planned ? nj(*seg.planned) : nj(nullptr)},
                        {"running", watch && watch->running},
                        // Tenths: a reader polling STATE sees one value per tenth, not noise.
                        {"elapsed", watch ? std::round(watch->elapsed(mono) * 10) / 10 : 0.0}});
  }
  // Indexed by a line's level, so the words must keep that enum's order.
  static constexpr const char* kLevels[] = {"Idle", "Normal", "Warn", "Alert", "Over"};
  nj lines = nj::array();
  for (const auto& line : clocks_ui::tick(app.clocks, clock_strip::clock_reads(app)))
    lines.push_back(
        {{"label", line.label}, {"value", line.value}, {"level", kLevels[int(line.level)]}});
  s.clocks = json::Value(nj{{"settings",
                             {{"air", time_text(clocks.air)},
                              {"off_air", time_text(clocks.off_air)},
                              {"show", show_source(clocks.show)},
                              {"clips", clocks.clips}}},
                            {"lines", std::move(lines)},
                            {"segments", std::move(segments)}});

  // Read once, so the ON AIR light and s.on_air below cannot disagree.
  const bool on_air = app.on_air();
  s.lights.emplace_back(nj{{"n", 1}, {"label", "ON AIR"}, {"on", on_air}, {"source", "on_air"}});
  const auto& lights = app.show_settings.lights;
  // Number 1 is the ON AIR light added above, so the production's own lights start at 2: index 0
  // is shown as 2.
  for (std::size_t i = 0; i < lights.size(); ++i)
    s.lights.emplace_back(nj{{"n", i + 2},
                             {"label", lights[i].label},
                             {"on", lights_ui::is_lit({lights, app.clocks, app.mixer, app.outputs,
                                                       app.outputs_panel.rec_run.has_value()},
                                                      i)},
                             {"source", std::string(kSources[std::size_t(lights[i].source)])},
                             {"colour", std::string(kColours[std::size_t(lights[i].colour)])}});

  const auto& prompter = app.show_settings.prompter;
  const auto sections = common::PrompterSettings::sections(prompter.script);
  // The script may have become shorter since the prompter reached its section: with section index
  // 5 and three sections left, this gives 2, shown as 3. It relies on sections() returning at
  // least one entry, since size() - 1 is unsigned.
  const auto current = std::min(app.prompter.run.section, sections.size() - 1);
  nj titles = nj::array();
  for (const auto& sec : sections) titles.push_back(sec.title);
  std::size_t views = 0;
  // The comparison adds 1 for each input whose spec begins with "prompter:", else 0.
  for (const auto& e : app.inputs) views += e.shared->spec().starts_with("prompter:");
  // Any speed other than zero counts as running, a negative one too. "speed" is the present speed,
  // "run_speed" the one in the production's settings.
  s.prompter = json::Value(nj{{"running", app.prompter.run.speed != 0.0},
                              {"speed", number(app.prompter.run.speed)},
                              {"run_speed", number(prompter.run_speed)},
                              {"size", prompter.size},
                              {"stop_at_sections", prompter.stop_at_sections},
                              {"section", current + 1},
                              {"section_title", sections[current].title},
                              {"sections", std::move(titles)},
                              {"file", prompter.file ? nj(prompter.file->string()) : nj(nullptr)},
                              {"views", views}});

  s.production = app.production_path;
  // App::refresh compares the production with its saved text after building this state, and at
  // most once a second, so a fresh edit shows here in a later refresh.
  s.edited = app.dirty;
  s.on_air = on_air;
  // REC ALL is the production's recording.
  if (app.outputs_panel.rec_run) {
    // The folder and file names come from the run itself, the time and drop count from this view.
    // Seconds are 0 while the view has no elapsed time; without a run, s.recording keeps its
    // default.
    const auto rec =
        recorder_ui::rec_view(app.outputs_panel, app.carried.recorder, app.inputs, app.now());
    nj files = nj::array();
    for (const auto& f : app.outputs_panel.rec_run->files) files.push_back(f.path.string());
    s.recording = json::Value(nj{{"dir", app.outputs_panel.rec_run->dir.string()},
                                 {"files", std::move(files)},
                                 {"seconds", rec.elapsed ? rec.elapsed->count() : 0},
                                 {"dropped", rec.dropped}});
  }

  for (const auto& o : app.outputs) {
    api::OutputStatus status;
    status.id = o.id;
    status.name = o.name;
    status.auto_start = o.auto_start;
    // Every Viewer reads this: stream keys, passphrases, tokens and passwords never leave.
    status.config = outputs::output_config::redacted(o.config);
    // Filled for a Whep output alone, and from o.config, not the redacted copy, so this field
    // holds the token itself.
    if (const auto* whep = std::get_if<records::output_kind::Whep>(&o.config.kind))
      status.viewer_token = whep->token;
    status.status = output_status(o);
    if (o.pipeline) {
      // Both numbers come from one reading of the counters. An output without a pipeline keeps the
      // defaults.
      const auto counters = o.pipeline->counters();
      status.frames = counters.frames;
      status.dropped = counters.dropped;
    }
    s.outputs.push_back(std::move(status));
  }
  return s;
}

}  // namespace qv::ui::api_state
