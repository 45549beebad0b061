// The App's outputs: adding them from a spec or as screens, starting them, and what the shell
// reports of their windows.
#include <fmt/format.h>

#include "core/app.hpp"
#include "panels/multiview/mv_editor.hpp"
#include "panels/outputs/add_output_view.hpp"
#include "panels/outputs/router.hpp"
#include "qv/outputs/output.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui {

namespace {

// The pointer leads into the vector, so it holds only until the vector grows or loses an element.
// An unknown id gives nullptr.
OutputEntry* find_output(std::vector<OutputEntry>& list, std::uint64_t id) {
  for (auto& o : list)
    if (o.id == id) return &o;
  return nullptr;
}

}  // namespace

// A spec that doesn't parse adds nothing. One that parses but fails to start keeps its entry in
// the list, while the caller still gets the start error.
std::expected<void, std::string> App::add_output_from_spec(const std::string& spec) {
  auto config = outputs::output_config::parse(spec, common::output_source::Program{});
  if (!config) return std::unexpected(config.error());
  OutputEntry entry;
  entry.id = ++next_output_id;
  entry.name = outputs::output_config::label(*config);
  if (const auto* screen = std::get_if<records::output_kind::Screen>(&config->kind))
    entry.screen = screen->monitor;
  // Moved last: the name and the screen above are read from the same config.
  entry.config = std::move(*config);
  outputs.push_back(std::move(entry));
  return start_output(outputs.back().id);
}

void App::add_screen_output(std::string name, std::optional<std::string> screen) {
  OutputEntry entry;
  entry.id = ++next_output_id;
  entry.name = std::move(name);
  // A copy, because the next line moves the argument into the config.
  entry.screen = screen;
  entry.config.kind = records::output_kind::Screen{std::move(screen)};
  outputs.push_back(std::move(entry));
  (void)start_output(outputs.back().id);
}

std::expected<void, std::string> App::start_output(std::uint64_t id) {
  auto* o = find_output(outputs, id);
  if (!o) return std::unexpected(fmt::format("no output {}", id));
  // Starting an output that already has a pipeline or a window succeeds and does nothing.
  if (o->pipeline || o->window) return {};
  router::start_output(outputs_slice(), panel_context(), id);
  // The router's start hands nothing back here, so a failure is read from the entry's error field.
  if (o->error) return std::unexpected(*o->error);
  return {};
}

void App::auto_start_outputs() {
  for (auto& o : outputs) {
    if (!o.auto_start || o.running || o.window) continue;
    log::target("switcher")->info("starting output automatically name={}", o.name);
    (void)start_output(o.id);
  }
}

void App::open_multiview_window(std::uint64_t number) {
  // Numbers count from 1 and indexes from 0, so 1 opens index 0. The test keeps 0 from wrapping
  // round in the unsigned subtraction.
  if (number >= 1) mv_editor::open_window(multiview, panel_context(), number - 1);
}

void App::output_window_closed(std::uint64_t id) {
  // The id may belong to a multiview's window or an output's, so both lists are searched.
  std::erase_if(multiview.windows, [id](const auto& w) { return w.id == id; });
  for (auto& o : outputs) {
    if (o.id != id || !o.window) continue;
    o.window.reset();
    o.running = o.on_air = false;
  }
}

router::SetupReads router::setup_reads(const App& app) {
  return {.form = app.outputs_panel.output_form,
          .ingest = app.outputs_panel.ingest,
          .outputs = app.outputs,
          .house = show::house_format(app),
          .api_http_port = app.api_http_port,
          .screen_names = app.screen_names,
          .engine = *app.engine,
          .inputs = app.inputs,
          .mixer = app.mixer};
}

}  // namespace qv::ui
