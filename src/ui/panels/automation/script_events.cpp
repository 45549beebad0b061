// The refresh's look at the switcher events scripts and rules wait for, found by comparing what the
// refresh sees with what it saw last.
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "panels/automation/automation_state.hpp"
#include "panels/automation/scripts_ui.hpp"
#include "qv/common/overloaded.hpp"

namespace qv::ui {

namespace {

std::optional<std::string> uid_of(const std::vector<InputEntry>& inputs, std::uint64_t id) {
  if (const auto* e = find_input(inputs, id)) return e->shared->uid();
  return std::nullopt;
}

// The uids of the inputs whose clip state is "ENDED" in the API's state object.
std::optional<std::set<std::string>> ended_clips(const std::string& state) {
  auto json = nlohmann::json::parse(state, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  std::set<std::string> ended;
  auto inputs = json.find("inputs");
  if (inputs == json.end() || !inputs->is_array()) return ended;
  for (const auto& input : *inputs) {
    if (!input.is_object()) continue;
    auto clip = input.find("clip");
    auto id = input.find("id");
    if (clip == input.end() || !clip->is_object() || id == input.end() || !id->is_string())
      continue;
    auto st = clip->find("state");
    if (st != clip->end() && st->is_string() && st->get<std::string>() == "ENDED")
      ended.insert(id->get<std::string>());
  }
  return ended;
}

}  // namespace

void scripts_ui::events_step(AutomationState& automation, const PanelContext& ctx) {
  if (!ctx.services.scripts) return;
  auto& hooks = *ctx.services.scripts;
  const auto triggers = hooks.triggers();
  // Finished jobs are collected on every refresh, so a script run by hand in a production
  // without triggers does not show as running for ever; only the watch waits for a trigger.
  if (triggers.empty()) return hooks.tick();

  auto& w = automation.event_watch;
  std::vector<ScriptEvent> events;
  // Programme and preview.
  std::set<std::uint64_t> programme, preview;
  for (auto id : ctx.engine.tally().first) programme.insert(id);
  if (const auto* in = std::get_if<common::bus_source::Input>(&ctx.engine_state.preview))
    preview.insert(in->id);
  for (auto id : programme)
    if (!w.programme.contains(id)) events.push_back({"program", uid_of(ctx.inputs, id)});
  for (auto id : w.programme)
    if (!programme.contains(id)) events.push_back({"program_out", uid_of(ctx.inputs, id)});
  for (auto id : preview)
    if (!w.preview.contains(id)) events.push_back({"preview", uid_of(ctx.inputs, id)});
  w.programme = std::move(programme);
  w.preview = std::move(preview);
  // On air and recording: only changes after the first look.
  const bool air = ctx.on_air;
  if (w.on_air && *w.on_air != air) events.push_back({.kind = "on_air", .on = air});
  w.on_air = air;
  // REC ALL is the production's recording.
  const bool recording = ctx.recording;
  if (w.recording && *w.recording != recording)
    events.push_back({.kind = "recording", .on = recording});
  w.recording = recording;
  // Supers, by number 1 to 10.
  std::vector<bool> flags;
  for (const auto& k : ctx.engine_state.supers) flags.push_back(k.on_air);
  if (w.supers.size() == flags.size())
    for (std::size_t i = 0; i < flags.size(); ++i)
      if (flags[i] != w.supers[i])
        events.push_back(
            {.kind = flags[i] ? "super_on" : "super_off", .index = std::uint64_t(i + 1)});
  w.supers = std::move(flags);
  // Clip ends, read from the API's state object at most every 200 ms, and only for a trigger
  // that waits for one.
  const bool clip_trigger = std::any_of(triggers.begin(), triggers.end(), [](const auto& t) {
    return std::holds_alternative<records::trigger::ClipEnd>(t);
  });
  const auto t = ctx.now ? ctx.now() : std::chrono::steady_clock::now();
  if (clip_trigger && t - w.clip_end_checked_at >= std::chrono::milliseconds(200)) {
    w.clip_end_checked_at = t;
    if (auto state = ctx.services.api ? ctx.services.api->state_for_ui() : std::nullopt) {
      if (auto ended = ended_clips(*state)) {
        for (const auto& uid : *ended)
          if (!w.ended_clips.contains(uid)) events.push_back({"clip_end", uid});
        w.ended_clips = std::move(*ended);
      }
    }
  }
  for (const auto& e : events) hooks.fire(e);
  hooks.tick();
}

}  // namespace qv::ui
