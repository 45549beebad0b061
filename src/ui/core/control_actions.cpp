/*
 * Carries out what the control API asks of the GUI by changing the App and calling the panels' own
 * functions. run visits the request variant and sends each kind to the module that owns the work:
 * files, outputs, scripts, replay delay, clocks, lights or prompter. Most branches return nothing
 * and leave their effect in the App; a few pass back the text their panel function returns.
 * Loading a prompter script is the exception, since it finishes later and answers through a reply
 * it takes from the App. toggle_tab is separate and only edits the list of hidden tabs.
 */
#include "core/control_actions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/app.hpp"
#include "core/app_services.hpp"
#include "core/control_requests.hpp"
#include "core/panel_actions.hpp"
#include "panels/clocks/clocks_ui.hpp"
#include "panels/clocks/lights_ui.hpp"
#include "panels/multiview/mv_editor.hpp"
#include "panels/prompter/prompter_ui.hpp"
#include "panels/replay/delay_actions.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui::control_actions {

namespace ar = api::app_request;

void toggle_tab(App& app, std::size_t tab) {
  // Only tabs 3 to 6 can be hidden. The range is tested before the cast, so 2 or 7 changes nothing
  // and never becomes a Tab value.
  if (tab < 3 || tab > 6) return;
  const auto t = static_cast<Tab>(tab);
  auto& hidden = app.hidden_tabs;
  // A tab is hidden exactly when it is in this list. Erasing through the iterator ends its use,
  // and the return keeps the tab from being added straight back.
  if (const auto it = std::ranges::find(hidden, t); it != hidden.end()) {
    hidden.erase(it);
    return;
  }
  hidden.push_back(t);
  // The tab on show must not be a hidden one, so hiding it moves the window to Inputs. That tab is
  // a fixed fallback; showing a tab again does not select it.
  if (app.tab == t) app.tab = Tab::Inputs;
}

std::optional<std::string> run(App& app, const api::GuiAction& action) {
  // Dereferenced for every action, including those that never use it, so app.services.files must
  // be set before any request is run.
  auto& files = *app.services.files;
  // std::visit needs the same return type from every branch, which is why each lambda spells it
  // out: a bare nullopt would otherwise deduce nullopt_t.
  return std::visit(
      common::Overloaded{
          [&](const ar::New&) -> std::optional<std::string> {
            // The API's NEW asks nothing about unsaved changes, so they are kept aside first.
            control_requests::keep_discarded(app);
            files.close_or_ask(app, {CloseIntent::New, {}});
            return std::nullopt;
          },
          [&](const ar::Open& o) -> std::optional<std::string> {
            files.open(app, o.path);
            return std::nullopt;
          },
          [&](const ar::Save& s) -> std::optional<std::string> {
            // A path in the request wins over the production's own. With neither, as for a new
            // production saved without a path, nothing is written and only the status line says
            // so; the caller still gets nullopt.
            const auto path = s.path ? s.path : app.production_path;
            if (!path)
              app.status = "control API: SAVE needs a path (production not saved yet)";
            else
              (void)files.save(app, *path);
            return std::nullopt;
          },
          [&](const ar::GraphicData& g) -> std::optional<std::string> {
            control_requests::graphic_data(app, g);
            return std::nullopt;
          },
          [&](const ar::RunScript& r) -> std::optional<std::string> {
            // Script, trigger and replay requests are passed on whole, so checks on their names or
            // values belong in app_services rather than here.
            app_services::run_script(app, r);
            return std::nullopt;
          },
          [&](const ar::StopScript& r) -> std::optional<std::string> {
            app_services::stop_script(app, r);
            return std::nullopt;
          },
          [&](const ar::FireTrigger& r) -> std::optional<std::string> {
            app_services::fire_trigger(app, r);
            return std::nullopt;
          },
          [&](const ar::EnableTrigger& r) -> std::optional<std::string> {
            app_services::enable_trigger(app, r);
            return std::nullopt;
          },
          [&](const ar::Replay& r) -> std::optional<std::string> {
            app_services::replay(app, r);
            return std::nullopt;
          },
          [&](const ar::DelayDump& d) -> std::optional<std::string> {
            // Dumping and cancelling work on the replay state alone, while setting the delay or
            // its cover below also receives app.carried.delay. A new delay request has to choose
            // between the two forms.
            delay_actions::dump(app.replay, app.panel_context(), d);
            return std::nullopt;
          },
          [&](const ar::DelayCancel&) -> std::optional<std::string> {
            delay_actions::cancel(app.replay, app.panel_context());
            return std::nullopt;
          },
          [&](const ar::Delay& d) -> std::optional<std::string> {
            delay_actions::set(app.replay, app.carried.delay, app.panel_context(), d);
            return std::nullopt;
          },
          [&](const ar::DelayCover& d) -> std::optional<std::string> {
            delay_actions::cover(app.replay, app.carried.delay, app.panel_context(), d);
            return std::nullopt;
          },
          [&](const ar::AddOutput& r) -> std::optional<std::string> {
            // The output requests, from adding to audio, go through control_requests with the
            // whole App, because nullopt is returned here whatever they do: an outcome has to be
            // shown by the callee.
            control_requests::add_output(app, r);
            return std::nullopt;
          },
          [&](const ar::StartOutput& r) -> std::optional<std::string> {
            control_requests::start_output(app, r);
            return std::nullopt;
          },
          [&](const ar::StopOutput& r) -> std::optional<std::string> {
            control_requests::stop_output(app, r);
            return std::nullopt;
          },
          [&](const ar::RemoveOutput& r) -> std::optional<std::string> {
            control_requests::remove_output(app, r);
            return std::nullopt;
          },
          [&](const ar::RouteOutput& r) -> std::optional<std::string> {
            control_requests::route_output(app, r);
            return std::nullopt;
          },
          [&](const ar::AutoStartOutput& r) -> std::optional<std::string> {
            control_requests::auto_start_output(app, r);
            return std::nullopt;
          },
          [&](const ar::OutputAudio& r) -> std::optional<std::string> {
            control_requests::output_audio(app, r);
            return std::nullopt;
          },
          [&](const ar::RemoveMultiview& r) -> std::optional<std::string> {
            // The multiview is named by its index in the request, passed on without a range check
            // here.
            mv_editor::remove(app.multiview, app.panel_context(), r.index);
            return std::nullopt;
          },
          [&](const ar::RemoveBus& r) -> std::optional<std::string> {
            control_requests::remove_bus(app, r);
            return std::nullopt;
          },
          [&](const ar::TakeButton& r) -> std::optional<std::string> {
            control_requests::take_button(app, r);
            return std::nullopt;
          },
          [&](const ar::Fade&) -> std::optional<std::string> {
            control_requests::fade(app);
            return std::nullopt;
          },
          [&](const ar::Morph&) -> std::optional<std::string> {
            control_requests::morph(app);
            return std::nullopt;
          },
          [&](const ar::Record& r) -> std::optional<std::string> {
            control_requests::record(app, r);
            return std::nullopt;
          },
          [&](const ar::OnAir& r) -> std::optional<std::string> {
            // Goes through panel_actions with the requested state rather than writing any App
            // field in this branch.
            panel_actions::on_air(app, r.state);
            return std::nullopt;
          },
          [&](const ar::Pfl& r) -> std::optional<std::string> {
            panel_actions::pfl(app, r.input, r.state);
            return std::nullopt;
          },
          [&](const ar::Light& r) -> std::optional<std::string> {
            // The panel's own result is returned unchanged, as in the clock and prompt branches
            // below, so wording for the caller is decided there.
            return lights_ui::light(app.clocks, app.panel_context(), r.name, r.state);
          },
          [&](const ar::Clock& r) -> std::optional<std::string> {
            return clocks_ui::set(app.clocks, app.panel_context(), r.command);
          },
          [&](const ar::Prompt& r) -> std::optional<std::string> {
            return prompter_ui::command(app.prompter, app.panel_context(), r.command);
          },
          [&](const ar::PromptLoad& r) -> std::optional<std::string> {
            // Read off this thread; the request is answered once the script is in.
            prompter_ui::load(
                app.panel_context(), r.path,
                [reply = std::exchange(app.control_reply, nullptr)](
                    PrompterState&, const PanelContext& ctx, std::optional<std::string> error) {
                  // Runs when the load has ended, after run has returned. It therefore uses the
                  // context it is handed and captures only the reply, not the app or the request,
                  // which may no longer be valid.
                  if (error) {
                    ctx.status = "Prompter: " + *error;
                    qv::log::target("switcher")->warn("control API: {}", *ctx.status);
                  }
                  // The reply was moved out of app.control_reply when the load was started,
                  // leaving null there, so this callback alone can answer it. It is null when no
                  // one is waiting; the status and log above are still written.
                  if (!reply) return;
                  if (error)
                    reply->error("Prompter: " + *error);
                  else
                    reply->done();
                });
            // Says nothing about the load, whose outcome is not known yet. Returning text here as
            // well would give the request a second answer.
            return std::nullopt;
          },
          [&](const auto& other) -> std::optional<std::string> {
            // The condition depends on the type of other, so it is checked only if this branch is
            // instantiated. An exact branch beats the generic one, so that happens just for a kind
            // without its own lambda, and the build then stops.
            static_assert(
                sizeof(other) == 0,
                "every request kind has its own branch above: a new one needs its own branch");
            // Never runs; it only gives the generic branch a body that matches its declared return
            // type.
            return std::nullopt;
          },
      },
      action);
}

}  // namespace qv::ui::control_actions
