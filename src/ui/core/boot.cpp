/*
 * Builds the App from its dependencies and the parsed command line, in a fixed order: control API,
 * NMOS node, inputs, production, resumed state, outputs, screens, then the recovery dialog. The
 * API listeners start early, so the span between production_opening and production_in_place covers
 * the rest of the boot. add_inputs drives the engine by commands and copies its state back into
 * the App at the end. Failures of the API or of an output are reported and the boot goes on.
 */
#include "core/boot.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "core/app.hpp"
#include "core/dev_switches.hpp"
#include "core/message.hpp"
#include "core/show.hpp"
#include "panels/nmos/nmos_ui.hpp"
#include "panels/window/notices.hpp"
#include "qv/api/runtime.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui {

namespace {}  // namespace

std::optional<Message> recover_answer(const char* value) {
  // A null value is what getenv gives for an unset variable. It yields no answer, as does any
  // unknown word, so the dialog stays up.
  if (!value) return std::nullopt;
  std::string_view v = value;
  if (v == "recover") return msg::RecoverAutosave{false};
  if (v == "restart") return msg::RecoverAutosave{true};
  if (v == "discard") return msg::DiscardAutosave{};
  return std::nullopt;
}

void add_inputs(App& app, const std::vector<std::string>& specs, bool starter) {
  // The result is dropped, so one spec's outcome does not stop the ones after it.
  for (const auto& spec : specs) (void)app.add_input(spec);
  app.refresh();
  namespace bs = common::bus_source;
  // The refresh above comes before this because the ids are read from app.inputs, which may hold
  // fewer entries than specs.
  if (!app.inputs.empty())
    app.engine->command(common::command::Program{bs::Input{app.inputs[0].shared->id()}});
  if (app.inputs.size() >= 2)
    app.engine->command(common::command::Preview{bs::Input{app.inputs[1].shared->id()}});
  if (starter) {
    std::vector<std::uint64_t> graphics, synthetic;
    for (const auto& e : app.inputs) {
      const auto spec = e.shared->spec();
      if (spec.starts_with("html:") || spec.starts_with("ograf:"))
        graphics.push_back(e.shared->id());
      if (spec.starts_with("syn:")) synthetic.push_back(e.shared->id());
    }
    // The position among the graphics picks the super: if three html pages and one ograf title
    // were added, they take supers 0 to 3.
    for (std::size_t i = 0; i < graphics.size(); ++i)
      app.engine->command(common::command::SuperSource{i, bs::Input{graphics[i]}});
    // A null category removes the input's entry, so it ends up without one.
    auto place = [&](std::uint64_t id, const std::string* category) {
      if (category)
        app.inputs_panel.input_categories[id] = *category;
      else
        app.inputs_panel.input_categories.erase(id);
    };
    const std::string* first =
        app.inputs_panel.categories.empty() ? nullptr : &app.inputs_panel.categories.front();
    // Points into the categories list, which must not change while first and cg are in use; place
    // writes only to input_categories. If several names match "CG" in any case, the last one wins.
    const std::string* cg = nullptr;
    for (const auto& c : app.inputs_panel.categories)
      if (common::ascii_iequal(c, "CG")) cg = &c;
    for (auto id : synthetic) place(id, first);
    for (auto id : graphics) place(id, cg);
  }
  app.engine_state = app.engine->state();
}

App shell::boot(const BootArgs& args, AppDeps deps) {
  App app = App::make(std::move(deps));
  app.api_args = args.api_args;
  if (app.config.eula_accepted != misc_ui::eula_version())
    app.show_agreement = true;
  else
    app.write_first_settings();
  if (args.api) {
    app.api_config = args.api;
    app.api_http_port = args.api->http_port;
    if (app.api) {
      api::ApiConfig config;
      config.access = app.access;
      config.http_port = args.api->http_port;
      config.osc_port = args.api->osc_port;
      config.tcp_port = args.api->tcp_port;
      config.bind = args.api->bind;
      // Stopping one short of the end keeps i + 1 in range, so a final --api-origin without a
      // value adds nothing.
      for (std::size_t i = 0; i + 1 < args.api_args.size(); ++i)
        if (args.api_args[i] == "--api-origin")
          config.allowed_origins.push_back(args.api_args[i + 1]);
      // The listeners answer from here on; what changes the show waits for it to land.
      show::production_opening(app);
      if (auto started = api::start(*app.api, std::move(config)))
        app.api_service = std::move(*started);
      else
        log::target("switcher")->error("control API: {}", started.error());
    }
  }
  nmos_ui::start_node(app.nmos, app.panel_context());
  add_inputs(app, args.inputs, args.default_inputs);
  if (args.production) app.services.files->open_at_start(app, *args.production);
  if (args.resume) app.services.files->carry_over(app, *args.resume);
  dev_switches::startup(app, args.resume.has_value());
  // Each failure overwrites the status, so after several the last one is shown.
  for (const auto& out : args.outs)
    if (auto added = app.add_output_from_spec(out); !added)
      app.status = fmt::format("output {}: {}", out, added.error());
  for (const auto& screen : args.screens) {
    if (screen == "window")
      app.add_screen_output("Screen", std::nullopt);
    else
      app.add_screen_output(screen, screen);
  }
  dev_switches::dialog(app);
  if (app.recovery_waiting) {
    // The modal is set before the environment is asked, so without a usable answer the dialog is
    // waiting for the operator.
    app.modal = Modal::Recovery;
    if (auto answer = recover_answer(std::getenv("QV_RECOVER"))) app.update(std::move(*answer));
  }
  // Reached on every path, also when no API was started and production_opening was not called.
  show::production_in_place(app);
  return app;
}

}  // namespace qv::ui
