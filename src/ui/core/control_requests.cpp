/*
 * Turns control requests into changes to the App. Starting, stopping and routing outputs, take
 * buttons and recording go through the panels' handlers, while flags, sound choices and graphic
 * data are written straight into the App's own entries. A request that names an output by id looks
 * it up first; a miss leaves a message in app.status and changes nothing else. The request
 * functions return nothing, so app.status is how an output's failure gets back to whoever asked.
 */
#include "core/control_requests.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/app.hpp"
#include "core/message.hpp"
#include "core/show.hpp"
#include "panels/outputs/recorder.hpp"
#include "panels/outputs/router.hpp"
#include "panels/take/take.hpp"
#include "qv/common/json/native.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui::control_requests {

namespace {

// Null when no output has the id. The pointer leads into app.outputs, so don't keep it across a
// call that may add or remove outputs.
OutputEntry* find(App& app, std::uint64_t id) {
  for (auto& e : app.outputs)
    if (e.id == id) return &e;
  return nullptr;
}

// The entry, or "no output {id}" in the status line.
OutputEntry* known(App& app, std::uint64_t id) {
  auto* e = find(app, id);
  if (!e) app.status = fmt::format("no output {}", id);
  return e;
}

}  // namespace

void keep_discarded(App& app) {
  auto& files = *app.services.files;
  const auto now = files.snapshot_text(app);
  // Compares the production as text with the text last saved: equal texts, or either one missing,
  // write nothing, so an earlier discarded file stays as it was.
  if (!now || !app.saved_text || *now == *app.saved_text) return;
  const auto target = platform::fs::state_dir() / "discarded.tzlproj";
  auto text = show::snapshot(app).to_json();
  // Both branches need one type, so a failed serialisation is turned into the error of a write.
  // Either failure then ends in the same warning, and the caller carries on regardless.
  auto written =
      text ? platform::fs::write_atomic(target, *text)
           : std::expected<platform::fs::Saved, std::string>(std::unexpected(text.error()));
  if (written)
    qv::log::target("switcher")->info("unsaved production kept path={}", target.string());
  else
    qv::log::target("switcher")->warn("could not keep the unsaved production: {}", written.error());
}

void add_output(App& app, const ar::AddOutput& request) {
  auto added = router::add_output_spec(app.outputs_slice(), app.panel_context(), request.spec,
                                       request.source);
  if (added) return;
  auto text = fmt::format("output {}: {}", request.spec, added.error());
  // The answer goes back over the network and into the log: no stream key or passphrase.
  if (auto config = outputs::output_config::parse(request.spec, request.source))
    text = outputs::scrub(std::move(text), outputs::secrets_of(*config));
  app.status = std::move(text);
}

void start_output(App& app, const ar::StartOutput& request) {
  auto* e = known(app, request.id);
  if (!e) return;
  router::start_output(app.outputs_slice(), app.panel_context(), request.id);
  // Looked up afresh, since the start may have changed the entry or the list. An error on an
  // output that is running all the same isn't reported.
  if (auto* after = find(app, request.id); after && after->error && !after->running)
    app.status = fmt::format("output {}: {}", after->name, *after->error);
}

void stop_output(App& app, const ar::StopOutput& request) {
  if (known(app, request.id))
    router::stop_output(app.outputs_slice(), app.panel_context(), request.id);
}

void remove_output(App& app, const ar::RemoveOutput& request) {
  if (known(app, request.id))
    router::update(app.outputs_slice(), app.panel_context(),
                   router::router_msg::Remove{request.id});
}

void route_output(App& app, const ar::RouteOutput& request) {
  if (known(app, request.id))
    router::update(app.outputs_slice(), app.panel_context(),
                   router::router_msg::SetSource{request.id, request.source});
}

void auto_start_output(App& app, const ar::AutoStartOutput& request) {
  if (auto* e = known(app, request.id)) e->auto_start = request.on;
}

void output_audio(App& app, const ar::OutputAudio& request) {
  if (auto* e = known(app, request.id)) e->config.audio = request.audio;
}

void remove_bus(App& app, const ar::RemoveBus& request) {
  app.engine->command(
      common::make_audio(common::AudioCommand{common::audio_command::RemoveBus{request.index}}));
  // Keeps the outputs' bus numbers in step with the buses left. Removing bus 2 sends an output on
  // 2 to master, turns 3 into 2 and leaves 1 alone. Assigning Master ends the life of what `aux`
  // points to, so it mustn't be read after that.
  for (auto& e : app.outputs) {
    auto* aux = std::get_if<common::mix_bus::Aux>(&e.config.audio);
    if (!aux) continue;
    if (aux->number == request.index)
      e.config.audio = common::mix_bus::Master{};
    else if (aux->number > request.index)
      --aux->number;
  }
  if (app.modal == Modal::BusSettings && app.modal_input == request.index) app.modal.reset();
}

void take_button(App& app, const ar::TakeButton& request) {
  take::run_take_button(app.take_panel, app.panel_context(), request.index);
}

void fade(App& app) { app.take({common::transition_kind::Mix{}, app.take_panel.mix_frames}); }

void morph(App& app) { app.take({common::transition_kind::Merge{}, app.take_panel.morph_frames}); }

void record(App& app, const ar::Record& request) {
  const bool recording = app.outputs_panel.rec_run.has_value();
  // RecAll carries no direction, so a request for the state already in force has to stop here, or
  // it would flip the recording. A toggle passes both tests.
  if (request.state == api::Switch::On && recording) return;
  if (request.state == api::Switch::Off && !recording) return;
  recorder_ui::update(app.outputs_panel, app.carried.recorder, app.panel_context(),
                      recorder_ui::recorder_msg::RecAll{});
}

void graphic_data(App& app, const ar::GraphicData& request) {
  // With exceptions switched off, bad JSON comes back as a discarded value, which must be tested
  // before use.
  auto fields = nlohmann::json::parse(request.fields_json, nullptr, false);
  if (fields.is_discarded() || !fields.is_object()) return;
  if (app.inputs_panel.ograf_graphics.contains(request.input)) {
    // Members are merged one at a time: those the request doesn't name keep their values. Data
    // that isn't an object yet becomes an empty one first.
    auto& data = app.inputs_panel.ograf_data[request.input].native();
    if (!data.is_object()) data = nlohmann::json::object();
    for (const auto& [name, value] : fields.items()) data[name] = value;
    return;
  }
  auto t = app.inputs_panel.html_templates.find(request.input);
  if (t == app.inputs_panel.html_templates.end()) return;
  auto& list = t->second.second;
  // The object's members come in name order.
  for (const auto& [name, value] : fields.items()) {
    // Template fields hold text: a string goes in without its quotes, anything else as its JSON,
    // so 3 becomes "3" and true becomes "true".
    auto text = value.is_string() ? value.get<std::string>() : value.dump();
    auto it = std::ranges::find_if(list, [&](const TemplateField& f) { return f.name == name; });
    if (it != list.end())
      it->value = std::move(text);
    else
      list.push_back({name, name, std::move(text), true});
  }
}

}  // namespace qv::ui::control_requests
