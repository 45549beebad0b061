/*
 * Owns the script runner and the rules and passes each ScriptHooks call on to one of them or to
 * both. Definitions go out as lists by value, so changing a returned list changes nothing here
 * until it is handed back through replace.
 */
#pragma once
// The script runner and the rules as the window reaches them: triggers for the event watch,
// events and ticks, the production's lists, and the SCRIPT and TRIGGER commands.

#include <memory>

#include "core/services.hpp"
#include "qv/script/rules.hpp"
#include "qv/script/runner.hpp"

namespace qv::ui {

class ScriptService final : public ScriptHooks {
 public:
  ScriptService(script::Scripts scripts, script::Rules rules);

  std::vector<records::Trigger> triggers() const override;
  void fire(const ScriptEvent& event) override;
  void tick() override;
  void opened() override;
  std::vector<records::ScriptDef> scripts() const override { return scripts_.defs(); }
  std::vector<records::RuleDef> rules() const override { return rules_.defs(); }
  void replace(std::vector<records::ScriptDef> scripts,
               std::vector<records::RuleDef> rules) override;
  // Empties the script list only; the rules stay, unlike with replace, which sets both.
  void clear_scripts() override { scripts_.replace_all({}); }
  void set_allow_python(bool on) override { scripts_.set_allow_python(on); }
  std::expected<void, std::string> run(std::string_view name, std::string_view args,
                                       std::shared_ptr<script::ScriptHost> host = {}) override;
  std::expected<void, std::string> stop(const std::optional<std::string>& name) override;
  std::expected<void, std::string> fire_rule(
      std::string_view name, std::shared_ptr<script::ScriptHost> host = {}) override;
  std::expected<void, std::string> enable_rule(std::string_view name, bool on) override;
  void stop_rules() override { rules_.stop_all(); }
  // Points at the member itself, so the pointer is valid only while this object lives; the same
  // goes for script_runner and the two references below.
  const script::Rules* rule_service() const override { return &rules_; }
  const script::Scripts* script_runner() const override { return &scripts_; }

  const script::Scripts& runner() const { return scripts_; }
  const script::Rules& rule_set() const { return rules_; }

 private:
  // Declared before rules_, so it is constructed first and destroyed last.
  script::Scripts scripts_;
  script::Rules rules_;
};

}  // namespace qv::ui
