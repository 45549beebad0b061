/*
 * Carries out control API actions on the App and names them in command words. The run function
 * visits the action variant: file actions go to the App's file service, script, trigger and replay
 * actions to app_services, and whatever has no handler of its own gets a text saying it isn't
 * available. That text is built with command_words, which looks the action up by its position in
 * the variant. The file service pointer must be set before any action is run, because it is
 * dereferenced before the visit.
 */
#include "qv/ui/control_actions.hpp"

#include <fmt/format.h>

#include "qv/common/overloaded.hpp"
#include "qv/ui/app.hpp"
#include "qv/ui/app_services.hpp"

namespace qv::ui::control_actions {

namespace ar = api::app_request;

std::string command_words(const api::GuiAction& action) {
  // Indexed by the action's position in the variant, so the order here must follow the order of
  // the alternatives.
  static constexpr const char* words[] = {
      "NEW",         "OPEN",          "SAVE",         "OUTPUT",      "OUTPUT START",
      "OUTPUT STOP", "OUTPUT REMOVE", "OUTPUT ROUTE", "OUTPUT AUTO", "MULTIVIEW REMOVE",
      "BUS REMOVE",  "OUTPUT AUDIO",  "BUTTON",       "FADE",        "MORPH",
      "SCRIPT RUN",  "SCRIPT STOP",   "TRIGGER FIRE", "TRIGGER",     "REPLAY",
      "DELAY DUMP",  "DELAY CANCEL",  "DELAY",        "DELAY COVER", "ONAIR",
      "RECORD",      "CLOCK",         "LIGHT",        "PFL",         "PROMPT",
      "PROMPT LOAD", "CONTROL"};
  // Catches an alternative added or removed without its words, but not two entries in the wrong
  // order.
  static_assert(std::size(words) == std::variant_size_v<api::GuiAction>);
  // Triggers and delays are worded by their on flag, so these two checks come before the table
  // lookup.
  if (const auto* t = std::get_if<ar::EnableTrigger>(&action))
    return t->on ? "TRIGGER ON" : "TRIGGER OFF";
  if (const auto* d = std::get_if<ar::Delay>(&action)) return d->on ? "DELAY ON" : "DELAY OFF";
  return words[action.index()];
}

// An empty result means the action had a handler, not that it succeeded: a SAVE without any path
// also returns nothing and reports through app.status instead.
std::optional<std::string> run(App& app, const api::GuiAction& action) {
  auto& files = *app.services.files;
  return std::visit(
      common::Overloaded{
          [&](const ar::New&) -> std::optional<std::string> {
            // The API's NEW asks nothing about unsaved changes.
            files.close_or_ask(app, {CloseIntent::New, {}});
            return std::nullopt;
          },
          [&](const ar::Open& o) -> std::optional<std::string> {
            files.open(app, o.path);
            return std::nullopt;
          },
          [&](const ar::Save& s) -> std::optional<std::string> {
            // A path in the request wins over the production's current one.
            const auto path = s.path ? s.path : app.production_path;
            if (!path)
              app.status = "control API: SAVE needs a path (production not saved yet)";
            else
              (void)files.save(app, *path);
            return std::nullopt;
          },
          // The page has the fields already; the graphics panels keep their own copy once
          // they exist.
          [&](const ar::GraphicData&) -> std::optional<std::string> { return std::nullopt; },
          [&](const ar::RunScript& r) -> std::optional<std::string> {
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
          [&](const auto&) -> std::optional<std::string> {
            // Overload resolution prefers the exact handlers above, so this generic one takes only
            // the rest. A Delay with on set gives "DELAY ON isn't available in this switcher yet".
            // A new alternative compiles without a handler and lands here.
            return fmt::format("{} isn't available in this switcher yet", command_words(action));
          },
      },
      action);
}

}  // namespace qv::ui::control_actions
