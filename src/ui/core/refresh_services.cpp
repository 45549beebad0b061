// Refresh steps that serve outside parties: the disk watch's folders, the replay export folder,
// guest links in use and the lights of MIDI control surfaces.
#include <fmt/format.h>

#include <algorithm>

#include "core/app.hpp"
#include "panels/outputs/recorder.hpp"
#include "panels/replay/delay_ui.hpp"
#include "qv/api/text.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/outputs/output.hpp"
#include "qv/platform/fs.hpp"

namespace qv::ui {

namespace {

// Asks each input for its names and keys and copies the engine state, so control_feedback builds
// it only when a binding names an input.
api::ParseContext parse_context(const App& app) {
  api::ParseContext context;
  context.switcher = app.engine_state;
  for (const auto& e : app.inputs)
    context.inputs.push_back(
        {e.shared->id(), e.shared->uid(), e.shared->name(), e.shared->spec(), e.shared->key()});
  return context;
}

bool has(const std::vector<std::uint64_t>& list, std::uint64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Only notes and controllers count as MIDI here; feedback for other kinds of control is not sent.
bool midi(const records::Control& c) {
  return std::holds_alternative<records::control::Note>(c) ||
         std::holds_alternative<records::control::Cc>(c);
}

}  // namespace

// Lists the folders being written to, by the record outputs and by REC ALL. Two outputs recording
// to one folder list it twice.
std::vector<std::string> App::recording_folders() const {
  std::vector<std::string> folders;
  for (const auto& o : outputs) {
    if (!o.running || !o.pipeline) continue;
    const auto state = o.pipeline->status();
    // Only a pipeline that is starting or running counts; one in another state is skipped even
    // though its entry still says running.
    if (!std::holds_alternative<outputs::output_state::Starting>(state) &&
        !std::holds_alternative<outputs::output_state::Running>(state))
      continue;
    // The path the pipeline really writes to (a "~/" expanded, a clash renamed).
    const auto* rec = std::get_if<records::output_kind::Record>(&o.pipeline->config().kind);
    if (!rec) continue;
    const auto folder = rec->path.parent_path();
    // A bare file name such as "show.mov" has an empty parent path, which stands for the current
    // folder and is listed as ".".
    folders.push_back(folder.empty() ? std::string(".") : folder.string());
  }
  if (outputs_panel.rec_run) folders.push_back(outputs_panel.rec_run->dir.string());
  return folders;
}

void App::replay_export_folder() {
  if (!services.replay) return;
  // The recorder's own folder wins over the user's videos folder. With the base "/rec" and an
  // empty production name, the exports go to "/rec/Recording/Replay exports".
  const auto base = carried.recorder.folder ? *carried.recorder.folder : platform::fs::videos_dir();
  const auto name = common::trim(show_settings.name);
  const std::string label = name.empty() ? std::string("Recording") : file_safe_name(name);
  const auto want = base / label / "Replay exports";
  // Compared as paths, so "a//b" and "a/b" are one folder.
  if (services.replay->export_folder() != want) services.replay->set_export_folder(want);
}

void App::touch_guests() {
  const auto t = now();
  // At most one round a minute: 59 seconds after the last one this returns, at 60 it goes on.
  if (t - access_panel.guests_touched_at < std::chrono::seconds(60)) return;
  // Set before looking for a live guest, so a round that finds none also waits the full minute for
  // the next.
  access_panel.guests_touched_at = t;
  const bool live = std::any_of(inputs.begin(), inputs.end(), [](const InputEntry& e) {
    return e.shared->spec().starts_with("whip:") &&
           e.info.status.kind == engine::InputStatus::Kind::Live;
  });
  if (!live || !access) return;
  // Only the guest whose key let the sender in; another guest's link is left to expire.
  if (auto name = whip_guest->get()) access->touch_guest(*name);
}

void App::control_feedback() {
  if (!services.control_hub) return;
  // The production's bindings replace the workstation's and are not merged with them, even when
  // the production's list is empty.
  const auto& bindings =
      automation.production_control ? *automation.production_control : config.control.bindings;
  const bool any = std::any_of(bindings.begin(), bindings.end(), [](const records::Binding& b) {
    return b.feedback && midi(b.control);
  });
  // Leaves before the engine and the replay are asked anything when no light would be set.
  if (!any) return;
  const auto [programme, preview] = engine->tally();
  // Without a replay service both keep their default values, and the replay conditions below read
  // those.
  PlayerStatus a, b;
  if (services.replay) {
    a = services.replay->player_status(0);
    b = services.replay->player_status(1);
  }
  const bool covering = delay_ui::covering(replay, *engine);
  // A running auto transition counts while its position is still 0, so the light does not wait for
  // the first movement.
  const bool transitioning = engine_state.position > 0.0f || engine_state.auto_running;
  const bool ftb = engine_state.ftb > 0.0f;
  std::optional<api::ParseContext> context;
  // The parse context is built at the first reference and shared by the later ones in this call. A
  // reference that matches no input gives none, and the conditions below then send the off value.
  auto resolve = [&](const std::string& ref) -> std::optional<std::uint64_t> {
    if (!context) context = parse_context(*this);
    auto id = api::text::find_input(*context, ref);
    return id ? std::optional(*id) : std::nullopt;
  };
  for (const auto& binding : bindings) {
    if (!binding.feedback || !midi(binding.control)) continue;
    const auto& f = *binding.feedback;
    namespace c = records::condition;
    const std::uint8_t value = std::visit(
        common::Overloaded{
            [&](const c::Tally& t) {
              auto id = resolve(t.input);
              if (!id) return f.off;
              // Programme is tested first, so an input on both programme and preview shows the on
              // value.
              if (has(programme, *id)) return f.on;
              return has(preview, *id) ? f.preview : f.off;
            },
            [&](const c::Program& p) {
              auto id = resolve(p.input);
              return id && has(programme, *id) ? f.on : f.off;
            },
            [&](const c::Preview& p) {
              auto id = resolve(p.input);
              return id && has(preview, *id) ? f.on : f.off;
            },
            [&](const c::Super& s) {
              // Supers are numbered from 1 and 0 is taken as 1, so both read supers[0]. With four
              // supers, number 5 gives off instead of reading past the end.
              const auto n = std::max<std::uint64_t>(s.number, 1);
              if (n > engine_state.supers.size()) return f.off;
              return engine_state.supers[n - 1].mix > 0.0f ? f.on : f.off;
            },
            [&](const c::Ftb&) { return ftb ? f.on : f.off; },
            [&](const c::Transitioning&) { return transitioning ? f.on : f.off; },
            [&](const c::ReplayPlaying&) { return a.playing || b.playing ? f.on : f.off; },
            [&](const c::ReplayLive&) { return a.live && a.angles > 0 ? f.on : f.off; },
            [&](const c::DelayCovering&) { return covering ? f.on : f.off; },
        },
        f.when);
    // Sent for every matching binding at each call, whether or not the value has changed.
    services.control_hub->send_feedback(binding.control, value);
  }
}

// Tells each input its tally only when it differs from what the input was last told. A new input
// has no entry yet, so it is told its state even when it is on neither bus.
void App::tally_to_inputs() {
  const auto [programme, preview] = engine->tally();
  std::map<std::uint64_t, std::uint8_t> now_told;
  for (const auto& e : inputs) {
    const auto id = e.shared->id();
    // 1 is programme, 2 preview and 0 neither; programme wins for an input on both. An input going
    // from 2 to 1 is sent "tally true false".
    const std::uint8_t state = has(programme, id) ? 1 : has(preview, id) ? 2 : 0;
    now_told[id] = state;
    auto was = inputs_panel.input_tally.find(id);
    if (was != inputs_panel.input_tally.end() && was->second == state) continue;
    // Inputs without a hook answer that they take no commands; that is dropped.
    (void)e.shared->send_control(fmt::format("tally {} {}", state == 1, state == 2));
  }
  // Replacing the whole map forgets inputs that are gone, so it does not grow, and an id that
  // comes back is told its state again.
  inputs_panel.input_tally = std::move(now_told);
}

}  // namespace qv::ui
