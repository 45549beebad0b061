// The App's outputs: adding them from a spec or as screens, starting them, and what the shell
// reports of their windows.
#include <fmt/format.h>

#include "qv/outputs/output.hpp"
#include "qv/outputs/spec.hpp"
#include "qv/platform/log.hpp"
#include "qv/ui/app.hpp"

namespace qv::ui {

namespace {

// The pointer goes into the vector itself, so it holds only until the list grows, shrinks or is
// reassigned. Null means no entry has the id.
OutputEntry* find_output(std::vector<OutputEntry>& list, std::uint64_t id) {
  for (auto& o : list)
    if (o.id == id) return &o;
  return nullptr;
}

// Starts one entry by its kind. A screen output only gets a source cell and a queued shell
// command, which carries the window's work to the shell; any other kind starts a pipeline on the
// output host and can fail. On failure the entry is left unchanged, and start_output records the
// error.
std::expected<void, std::string> start_entry(App& app, OutputEntry& entry) {
  auto* o = &entry;
  if (std::holds_alternative<records::output_kind::Screen>(o->config.kind)) {
    if (o->window) return {};  // already open
    auto cell = engine::SourceCell::make(o->config.source);
    // The entry and the queued command share this cell, and a set window is also the mark of an
    // open screen output, tested above and in output_window_closed.
    o->window = cell;
    o->running = o->on_air = true;
    o->programme_tally = [] { return 2; };
    app.shell_commands.push_back(shell_command::OpenOutputWindow{o->name, o->screen, cell, o->id});
    return {};
  }
  if (!app.services.output_host)
    return std::unexpected(std::string("outputs need the running engine"));
  auto started = outputs::Output::start(*app.services.output_host, o->config);
  if (!started) return std::unexpected(started.error());
  auto pipeline = std::make_shared<outputs::Output>(std::move(*started));
  o->pipeline = pipeline;
  o->running = true;
  // The callback holds its own reference, so the pipeline outlives a reset of the entry's pointer
  // for as long as this callback, or a copy of it, exists.
  o->programme_tally = [pipeline] { return pipeline->tally(); };
  return {};
}

}  // namespace

// A spec that doesn't parse adds nothing. Once parsed, the entry is in the list before it starts,
// so a failed start returns the error but leaves the output listed with that error on it.
std::expected<void, std::string> App::add_output_from_spec(const std::string& spec) {
  auto config = outputs::output_config::parse(spec, common::output_source::Program{});
  if (!config) return std::unexpected(config.error());
  OutputEntry entry;
  entry.id = ++next_output_id;
  entry.name = outputs::output_config::label(*config);
  // The label and the monitor have to be read before config is moved into the entry.
  if (const auto* screen = std::get_if<records::output_kind::Screen>(&config->kind))
    entry.screen = screen->monitor;
  entry.config = std::move(*config);
  outputs.push_back(std::move(entry));
  return start_output(outputs.back().id);
}

void App::add_screen_output(std::string name, std::optional<std::string> screen) {
  OutputEntry entry;
  entry.id = ++next_output_id;
  entry.name = std::move(name);
  // Copied here because the next line moves the same value into the kind.
  entry.screen = screen;
  entry.config.kind = records::output_kind::Screen{std::move(screen)};
  outputs.push_back(std::move(entry));
  (void)start_output(outputs.back().id);
}

// An unknown id is an error, while an output already running counts as success and keeps its
// state. Otherwise the entry's error always reflects this latest attempt.
std::expected<void, std::string> App::start_output(std::uint64_t id) {
  auto* o = find_output(outputs, id);
  if (!o) return std::unexpected(fmt::format("no output {}", id));
  if (o->running) return {};
  o->was_on_air = false;
  auto started = start_entry(*this, *o);
  if (!started)
    o->error = started.error();
  else
    o->error.reset();
  return started;
}

void App::auto_start_outputs() {
  for (auto& o : outputs) {
    if (!o.auto_start || o.running || o.window) continue;
    log::target("switcher")->info("starting output automatically name={}", o.name);
    (void)start_output(o.id);
  }
}

// Multiview numbers count from 1 and their sources from 0, so number 1 shows Multiview{0} under
// the title "Multiview 1". A number already open is left alone.
void App::open_multiview_window(std::uint64_t number) {
  for (const auto& w : mv_windows)
    if (w.number == number) return;
  // Drawn from the same counter as the outputs, so one id can't mean both a multiview and an
  // output when a window closes.
  const auto id = ++next_output_id;
  mv_windows.push_back({number, id});
  shell_commands.push_back(shell_command::OpenOutputWindow{
      fmt::format("Multiview {}", number), std::nullopt,
      engine::SourceCell::make(common::output_source::Multiview{number - 1}), id});
}

void App::output_window_closed(std::uint64_t id) {
  std::erase_if(mv_windows, [id](const auto& w) { return w.id == id; });
  for (auto& o : outputs) {
    // The output stays in the list with its window cleared, so start_output can open it again.
    if (o.id != id || !o.window) continue;
    o.window.reset();
    o.running = o.on_air = false;
  }
}

}  // namespace qv::ui
