/*
 * Puts the script runner and the rules behind one set of calls: an event or a tick goes to the
 * scripts first and then to the rules, while a named command goes to the one it concerns. The
 * refresh's event watch asks triggers() first, fires the events it found and then ticks. The
 * bodies of run, stop, fire_rule and enable_rule on ScriptHooks itself refuse with an error, so a
 * hooks object that doesn't override them still gives its caller an answer.
 */
#include "panels/automation/script_service.hpp"

#include <fmt/format.h>

#include "qv/common/text.hpp"

namespace qv::ui {

namespace {
std::unexpected<std::string> refused() {
  return std::unexpected(std::string("scripts aren't running in this switcher"));
}
}  // namespace

std::expected<void, std::string> ScriptHooks::run(std::string_view, std::string_view,
                                                  std::shared_ptr<script::ScriptHost>) {
  return refused();
}
std::expected<void, std::string> ScriptHooks::stop(const std::optional<std::string>&) {
  return refused();
}
std::expected<void, std::string> ScriptHooks::fire_rule(std::string_view,
                                                        std::shared_ptr<script::ScriptHost>) {
  return refused();
}
std::expected<void, std::string> ScriptHooks::enable_rule(std::string_view, bool) {
  return refused();
}

ScriptService::ScriptService(script::Scripts scripts, script::Rules rules)
    : scripts_(std::move(scripts)), rules_(std::move(rules)) {}

// Disabled scripts and rules add nothing, and equal triggers are kept as often as they occur. An
// empty result makes the event watch skip its comparisons and only tick.
std::vector<records::Trigger> ScriptService::triggers() const {
  std::vector<records::Trigger> out;
  for (const auto& s : scripts_.defs())
    if (s.enabled) out.insert(out.end(), s.triggers.begin(), s.triggers.end());
  for (const auto& r : rules_.defs())
    if (r.enabled) out.push_back(r.when);
  return out;
}

void ScriptService::fire(const ScriptEvent& event) {
  scripts_.fire(event);
  rules_.on_event(event);
}

void ScriptService::tick() {
  scripts_.tick();
  rules_.tick();
}

void ScriptService::opened() { fire(ScriptEvent{.kind = "opened"}); }

void ScriptService::replace(std::vector<records::ScriptDef> scripts,
                            std::vector<records::RuleDef> rules) {
  scripts_.replace_all(std::move(scripts));
  rules_.replace_all(std::move(rules));
}

std::expected<void, std::string> ScriptService::run(std::string_view name, std::string_view args,
                                                    std::shared_ptr<script::ScriptHost> host) {
  return scripts_.run(name, ScriptEvent::manual(args), std::move(host));
}

std::expected<void, std::string> ScriptService::stop(const std::optional<std::string>& name) {
  // No name means all scripts. A given name is matched ignoring ASCII case and passed on in the
  // definition's own spelling, so "intro" stops "Intro".
  if (!name) {
    scripts_.stop_all();
    return {};
  }
  for (const auto& s : scripts_.defs())
    if (common::ascii_iequal(s.name, *name)) {
      scripts_.stop(s.name);
      return {};
    }
  return std::unexpected(fmt::format("no script {}", *name));
}

std::expected<void, std::string> ScriptService::fire_rule(
    std::string_view name, std::shared_ptr<script::ScriptHost> host) {
  return rules_.fire(name, std::move(host));
}

std::expected<void, std::string> ScriptService::enable_rule(std::string_view name, bool on) {
  // The flag is changed in a copy of the list, which then goes back whole through put; an unknown
  // name hands nothing back.
  auto defs = rules_.defs();
  for (auto& r : defs)
    if (common::ascii_iequal(r.name, name)) {
      r.enabled = on;
      rules_.put(std::move(defs));
      return {};
    }
  return std::unexpected(fmt::format("no trigger {}", name));
}

}  // namespace qv::ui
