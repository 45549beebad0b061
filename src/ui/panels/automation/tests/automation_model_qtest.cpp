// The triggers editor and the SCRIPTS dialog on the real rules service and script runner (real
// Lua 5.4 and python3): numbering and names unique ignoring case, the When and delay fields,
// FIRE and delete, saving, running, import and export, and the views drawn from them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/app.hpp"
#include "panels/automation/rules_ui.hpp"
#include "panels/automation/script_service.hpp"
#include "panels/automation/scripts_ui.hpp"
#include "qv/records/bundle.hpp"
#include "qv/script/rules.hpp"
#include "qv/script/runner.hpp"
#include "qv/test_support/files.hpp"
#include "support/api_road.hpp"
#include "support/app_deps.hpp"
#include "support/fake_engine.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

namespace rm = rules_msg;
namespace sm = scripts_msg;
namespace t = records::trigger;
using namespace std::chrono_literals;
using records::RuleDef;
using records::ScriptDef;

// The views as the dialogs draw them from the App.
rules_ui::TriggersView rules_view(const App& app) {
  // Each call builds a new view from the current state, so a view kept in a variable goes stale
  // with the next message and has to be fetched again.
  return rules_ui::view(app.automation.rules, rules_ui::rules_of(app.services), app.inputs);
}
// The Python switch shown comes from the App's config, not from the runner, so a test that changes
// one by hand must change the other too.
scripts_ui::ScriptsView scripts_view(const App& app) {
  return scripts_ui::view(app.automation.scripts, rules_ui::scripts_of(app.services), app.inputs,
                          app.config.allow_python);
}

// The switcher behind the rules and scripts: keeps each line; "BAD" fails.
class LineHost final : public script::ScriptHost {
 public:
  // Keeps the line before deciding the reply, so wait_for also sees a command that fails. The text
  // is copied because `line` is just a view of the caller's string.
  std::expected<std::string, std::string> run(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    cv_.notify_all();
    if (line == "BAD") return std::unexpected(std::string("no such command"));
    return std::string("OK");
  }
  std::expected<json::Value, std::string> state() override { return json::Value{}; }
  std::expected<json::Value, std::string> tally() override { return json::Value{}; }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Searches all lines kept so far, so one that arrived before the call counts and a repeat of it
  // can't be told apart. Gives up with false after 30 seconds.
  bool wait_for(const std::string& line) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return std::ranges::find(lines_, line) != lines_.end(); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

// Waits, as a safety net only, until `done` holds.
template <typename F>
bool eventually(F&& done) {
  // The condition is tested before the clock, so one that already holds returns at once without
  // sleeping. The steady clock keeps the limit right when the system time is changed.
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!done())
    if (std::chrono::steady_clock::now() > limit)
      return false;
    else
      std::this_thread::sleep_for(2ms);
  return true;
}

// Runs the App's real message handling against a live runner and rules service, with LineHost in
// place of the switcher. Tests set up definitions directly through `scripts` and `rules`, act
// through send(), then check the definitions, the panel state and the views. Script and trigger
// actions run on their own, so their results must be waited for with eventually, ran, logged or
// wait_for.
class Automation : public ::testing::Test, public testing::AppFixture {
 protected:
  // The service is made from this fixture's own runner and rules, so what a test puts into them is
  // what the dialogs work on, and what a message changes shows up here.
  void SetUp() override { app.services.scripts = std::make_shared<ScriptService>(scripts, rules); }
  void send(RulesMsg m) { app.update(msg::Rules{std::move(m)}); }
  // An import reads its files outside the update call, so its result isn't there when update
  // returns. Settling here lets a test check the outcome right after sending.
  void send(ScriptsMsg m) {
    app.update(msg::Scripts{std::move(m)});
    EXPECT_TRUE(settle()) << "an import's read did not end";
  }
  // Returns a copy taken now; at() throws for a trigger that isn't there instead of reading past
  // the end.
  RuleDef def(std::size_t i) const { return rules.defs().at(i); }
  std::vector<std::string> rule_names() const {
    std::vector<std::string> out;
    for (const auto& d : rules.defs()) out.push_back(d.name);
    return out;
  }
  std::vector<std::string> script_names() const {
    std::vector<std::string> out;
    for (const auto& d : scripts.defs()) out.push_back(d.name);
    return out;
  }
  // Goes straight to the runner, past the dialog: no name check is made and neither the selection
  // nor the editor changes.
  void put_script(std::string name, std::string source, records::Lang lang = records::Lang::Lua) {
    ScriptDef d;
    d.name = name;
    d.source = std::move(source);
    d.lang = lang;
    scripts.put(name, std::move(d));
  }
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // before its path is returned. Binary mode keeps line ends as given.
  std::string write(const std::string& name, const std::string& text) {
    const auto path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Waits until the script has run once and ended.
  bool ran(const std::string& name, std::uint64_t runs = 1) {
    // The count and the running flag come from one status snapshot. `runs` is a total, so waiting
    // for a second run needs 2; with 1 the earlier run would satisfy it at once.
    return eventually([&] {
      auto s = scripts.status(name);
      return s.runs >= runs && !s.running;
    });
  }
  // Compares the whole message, for any script, with each line the log still holds, including
  // those from before the call.
  bool logged(const std::string& text) {
    return eventually([&] {
      for (const auto& l : scripts.log())
        if (l.text == text) return true;
      return false;
    });
  }

  // The order of these three members matters: they are built from top to bottom, the runner needs
  // the host, and the rules need the host and the runner's log. They are destroyed in reverse.
  std::shared_ptr<LineHost> host = std::make_shared<LineHost>();
  script::Scripts scripts = script::Scripts::start(host);
  script::Rules rules = script::Rules::start(host, scripts.shared_log());
};

// ---- triggers ----

TEST_F(Automation, NewTriggerNumbersPastNamesInAnyCaseAndWaitsForTheFirstInput) {
  // A put replaces the whole list. The new number isn't the lowest free one: Trigger 1, 2 and 3
  // are unused here, yet the new trigger becomes 6, past 4 and 5.
  rules.put({RuleDef{"Trigger 4"}, RuleDef{"Trigger 5"}, RuleDef{"X"}});
  send(rm::New{});
  EXPECT_EQ(rule_names().back(), "Trigger 6");
  EXPECT_EQ(app.automation.rules.selected, 3u) << "the editor opens on the new trigger";
  EXPECT_EQ(app.automation.rules.name_text, "Trigger 6");
  EXPECT_EQ(def(3).actions, (std::vector<records::rule::Action>{{"SUPER 1 ON", 0}}));
  EXPECT_EQ(def(3).when, records::Trigger{t::Opened{}}) << "no inputs";

  // "trigger 2" is the name FIRE would find for "Trigger 2": the number goes past it.
  rules.put({RuleDef{"trigger 2"}});
  ASSERT_TRUE(engine->add_input("delay:main"));
  ASSERT_TRUE(engine->add_input("syn:bars"));
  // The App's input list follows the engine on a refresh; without it the new trigger would still
  // see no inputs.
  app.refresh();
  send(rm::New{});
  EXPECT_EQ(rule_names(), (std::vector<std::string>{"trigger 2", "Trigger 3"}));
  const auto uid = app.inputs.at(1).shared->uid();
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(def(1).when, records::Trigger{t::Program{uid}}) << "the delay input is skipped";
  // The panel keeps the uid together with the name to show, while the trigger itself stores the
  // uid.
  EXPECT_EQ(app.automation.rules.picked_input, (InputChoice{uid, app.inputs.at(1).shared->name()}));
}

TEST_F(Automation, RenameKeepsTheLastGoodNameAndRefusesAnotherTriggersNameInAnyCase) {
  rules.put({RuleDef{"A"}, RuleDef{"Stinger out"}});
  send(rm::Select{0});
  send(rm::Rename{"  Opener  "});
  EXPECT_EQ(def(0).name, "Opener");
  EXPECT_EQ(app.automation.rules.name_text, "  Opener  ") << "the field keeps what was typed";
  EXPECT_FALSE(app.automation.rules.name_error);
  struct Case {
    std::string typed;
    std::optional<std::string> error;
    std::string stored;
  };
  // The cases run in sequence on one trigger, so a refusal must leave "Opener" from the rename
  // above. "OPENER" is accepted because a trigger's own name in another case doesn't count as
  // taken.
  for (const Case& c : {Case{"", "needs a name", "Opener"}, Case{"   ", "needs a name", "Opener"},
                        Case{"STINGER OUT", "another trigger has that name", "Opener"},
                        Case{"OPENER", std::nullopt, "OPENER"}}) {
    send(rm::Rename{c.typed});
    EXPECT_EQ(app.automation.rules.name_error, c.error) << c.typed;
    EXPECT_EQ(def(0).name, c.stored) << c.typed;
  }
  EXPECT_EQ(def(1).name, "Stinger out");
}

TEST_F(Automation, WhenFieldsAcceptOrRefuseAndARefusalKeepsTheEvent) {
  rules.put({RuleDef{"T"}});
  send(rm::Select{0});
  send(rm::SetKind{WhenKind::Every});
  EXPECT_EQ(app.automation.rules.when_text, "30");
  EXPECT_EQ(def(0).when, records::Trigger{t::Every{30}}) << "stored at once";
  struct Case {
    WhenKind kind;
    std::string text;
    std::optional<records::Trigger> made;  // none: refused
    std::string refusal;
  };
  // Covers both sides of each limit: 0.05 seconds is refused and 0.1 taken, supers 0 and 11 are
  // out and 3 is in. A leading "+" and outer spaces are accepted, trailing letters as in "3a" are
  // not, and kinds without a field ignore the text.
  const std::vector<Case> cases = {
      {WhenKind::Every, "0.05", {}, "seconds, e.g. 30"},
      {WhenKind::Every, "0.1", t::Every{0.1}, ""},
      {WhenKind::Every, "1e2", t::Every{100}, ""},
      {WhenKind::Every, "often", {}, "seconds, e.g. 30"},
      {WhenKind::SuperOn, "+3", t::SuperOn{3}, ""},
      {WhenKind::SuperOn, "0", {}, "a super number, 1–10"},
      {WhenKind::SuperOn, "11", {}, "a super number, 1–10"},
      {WhenKind::SuperOff, "-1", {}, "a super number, 1–10"},
      {WhenKind::SuperOff, "3a", {}, "a super number, 1–10"},
      {WhenKind::At, "18:30", t::At{"18:30"}, ""},
      {WhenKind::At, " 18:30:00 ", t::At{"18:30:00"}, ""},
      {WhenKind::At, "24:00", {}, "a time, e.g. 18:30 or 18:30:00"},
      {WhenKind::At, "18h30", {}, "a time, e.g. 18:30 or 18:30:00"},
      {WhenKind::OnAirOff, "ignored", t::OnAir{false}, ""},
      {WhenKind::RecordingStarts, "", t::Recording{true}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Read anew for each case because accepted ones change the event: "often" has to leave the 100
    // seconds that "1e2" stored just before it.
    const auto before = def(0).when;
    // Set directly on the panel, since a SetKind message may store a starting value at once and so
    // change the event before the text under test arrives.
    app.automation.rules.kind = c.kind;  // the kind chosen earlier
    send(rm::SetWhenText{c.text});
    if (c.made) {
      EXPECT_FALSE(app.automation.rules.when_error);
      EXPECT_EQ(def(0).when, *c.made);
    } else {
      EXPECT_EQ(app.automation.rules.when_error, c.refusal);
      EXPECT_EQ(def(0).when, before);
      ASSERT_TRUE(rules_view(app).editor);
      // The view puts its own words before the panel's bare refusal, so the operator sees that the
      // old event still applies.
      EXPECT_EQ(rules_view(app).editor->when_error, "Not changed yet: " + c.refusal);
    }
  }
  // Programme with no input picked is refused; picking one stores it.
  send(rm::SetKind{WhenKind::Program});
  EXPECT_EQ(app.automation.rules.when_error, "pick the input");
  EXPECT_EQ(app.automation.rules.when_text, "");
  send(rm::PickInput{{"u-7", "Camera 7"}});
  EXPECT_EQ(def(0).when, records::Trigger{t::Program{"u-7"}});
  // At starts from the local time of day.
  const auto before = rules_ui::local_hh_mm();
  send(rm::SetKind{WhenKind::At});
  const auto after = rules_ui::local_hh_mm();
  EXPECT_TRUE(app.automation.rules.when_text == before || app.automation.rules.when_text == after);
  EXPECT_EQ(def(0).when, records::Trigger{t::At{app.automation.rules.when_text}});
}

TEST_F(Automation, DelaysKeepTheirDigitsUpToAnHourAndActionsAreChecked) {
  rules.put({RuleDef{"T", true, t::Opened{}, {{"CUT", 0}, {"AUTO", 0}}}});
  send(rm::Select{0});
  struct Case {
    std::string typed;
    std::uint32_t stored;
  };
  // The digits are taken out and the rest is ignored, so "1,500" gives 1500 and "2 s" gives 2.
  // 5000000 is cut to 3600000 ms, one hour, but 99999999999 doesn't fit 32 bits and gives 0. Each
  // case overwrites the one before, so a 0 here was really stored.
  for (const Case& c : {Case{"1,500", 1500}, Case{"abc", 0}, Case{"", 0}, Case{"5000000", 3600000},
                        Case{"99999999999", 0}, Case{"2 s", 2}}) {
    send(rm::SetDelay{1, c.typed});
    EXPECT_EQ(def(0).actions[1].delay_ms, c.stored) << c.typed;
  }
  send(rm::SetDelay{1, "250"});
  ASSERT_EQ(rules_view(app).editor->actions[1].delay, "250");
  EXPECT_EQ(rules_view(app).editor->actions[0].delay, "") << "0 shows as the empty field";

  send(rm::MoveActionUp{0});
  EXPECT_EQ(def(0).actions[0].command, "CUT") << "the first action stays first";
  // The delay travels with its command: AUTO takes its 250 ms along to the first place.
  send(rm::MoveActionUp{1});
  EXPECT_EQ(def(0).actions[0].command, "AUTO");
  EXPECT_EQ(def(0).actions[0].delay_ms, 250u);
  send(rm::SetCommand{1, "NOSUCHWORD now"});
  // One entry for each action, in the same order, with an empty one for a line that parses. The
  // size is asserted first because the entries are indexed below.
  ASSERT_EQ(app.automation.rules.action_errors.size(), 2u);
  EXPECT_FALSE(app.automation.rules.action_errors[0]);
  EXPECT_TRUE(app.automation.rules.action_errors[1]) << "a line that does not parse is shown";
  EXPECT_EQ(def(0).actions[1].command, "NOSUCHWORD now") << "and stored as typed";
  send(rm::AddAction{rules_ui::quick_actions().back()});
  EXPECT_EQ(rules_ui::quick_actions().size(), 23u);
  EXPECT_EQ(def(0).actions.back().command, "") << "Any command adds an empty line";
  EXPECT_EQ(app.automation.rules.action_errors.size(), 3u);
  // Each removal moves the later actions up, so removing place 0 three times empties the list of
  // three.
  for (int i = 0; i < 3; ++i) send(rm::RemoveAction{0});
  EXPECT_TRUE(def(0).actions.empty());
  EXPECT_EQ(rules_view(app).editor->actions.size(), 0u);
}

TEST_F(Automation, FireRunsADisabledTriggerAndRefusesWhileItsActionsRun) {
  // The trigger is switched off, which doesn't stop a FIRE by hand. LATER is due after ten
  // minutes, far beyond the 30 second waits, so the trigger is still running for the second FIRE.
  rules.put({RuleDef{"Sting", false, t::Opened{}, {{"FIRST", 0}, {"LATER", 600000}}}});
  // A marker text: had the successful FIRE written to the status line, it would be gone.
  app.status = "earlier";
  send(rm::Fire{0});
  ASSERT_TRUE(host->wait_for("FIRST"));
  EXPECT_EQ(app.status, "earlier") << "a FIRE that starts says nothing";
  auto v = rules_view(app);
  EXPECT_EQ(v.rows[0].name, "▶ Sting");
  EXPECT_TRUE(v.rows[0].running);
  EXPECT_EQ(v.rows[0].toggle, "OFF");
  EXPECT_TRUE(v.rows[0].dim);
  send(rm::Fire{0});
  EXPECT_EQ(app.status, "Trigger: Sting is still running its actions");
  send(rm::Fire{5});  // a list that changed under the click: nothing
  send(rm::Delete{0});
  EXPECT_TRUE(rules.defs().empty());
  EXPECT_FALSE(rules.status("Sting").running) << "deleting it stops its actions";
}

TEST_F(Automation, DeletingOneTriggerKeepsTheOthersRunningAndCounting) {
  // L2 and G2 are due after ten minutes, so Long and Gone are both in the middle of their actions
  // when one is deleted. Counted has a single immediate action and finishes.
  rules.put({RuleDef{"Long", true, t::Opened{}, {{"L1", 0}, {"L2", 600000}}},
             RuleDef{"Counted", true, t::Opened{}, {{"C1", 0}}},
             RuleDef{"Gone", true, t::Opened{}, {{"G1", 0}, {"G2", 600000}}}});
  send(rm::Fire{1});
  ASSERT_TRUE(host->wait_for("C1"));
  // Counted must have ended before the delete, so that its count of 1 is settled and any later
  // change would be the delete's doing.
  ASSERT_TRUE(eventually([&] { return !rules.status("Counted").running; }));
  send(rm::Fire{0});
  send(rm::Fire{2});
  ASSERT_TRUE(host->wait_for("G1"));
  send(rm::Select{2});
  send(rm::Delete{2});
  EXPECT_FALSE(app.automation.rules.selected) << "the editor closes";
  EXPECT_EQ(rule_names(), (std::vector<std::string>{"Long", "Counted"}));
  EXPECT_FALSE(rules.status("Gone").running);
  // These two checks would catch a delete that rebuilt the whole list from nothing: Long would
  // lose its pending action and Counted would go back to 0.
  EXPECT_TRUE(rules.status("Long").running) << "the other trigger's pending action waits on";
  EXPECT_EQ(rules.status("Counted").fired, 1u);
  const auto v = rules_view(app);
  EXPECT_EQ(v.rows[1].summary, "When the production opens → 1 action · fired 1×");
  send(rm::Delete{0});
}

TEST_F(Automation, TriggerRowsSummariseAndShowTheEditorsFields) {
  ASSERT_TRUE(engine->add_input("syn:bars"));
  app.refresh();
  const auto uid = app.inputs.at(0).shared->uid();
  const auto name = app.inputs.at(0).shared->name();
  // One trigger of each sort: Cam names an input that exists, Timer has no actions, and Broken
  // names a missing input and starts with the command LineHost refuses.
  rules.put({RuleDef{"Cam", true, t::Program{uid}, {{"CUT", 0}}},
             RuleDef{"Timer", true, t::Every{30}, {}},
             RuleDef{"Broken", true, t::Program{"gone-uid"}, {{"BAD", 0}, {"CUT", 0}}}});
  send(rm::Fire{2});
  ASSERT_TRUE(eventually([&] { return rules.status("Broken").error.has_value(); }));
  // A FIRE is refused while the trigger still runs, so each round waits for the count to rise and
  // then for the run to end before firing again.
  for (int i = 0; i < 3; ++i) {
    send(rm::Fire{0});
    ASSERT_TRUE(eventually([&] { return rules.status("Cam").fired == std::uint64_t(i + 1); }));
    ASSERT_TRUE(eventually([&] { return !rules.status("Cam").running; }));
  }
  auto v = rules_view(app);
  ASSERT_EQ(v.rows.size(), 3u);
  EXPECT_EQ(v.rows[0].summary, "When " + name + " goes to programme → 1 action · fired 3×");
  // The count of firings is left out while it is zero, and "actions" is plural for 0 but not for
  // 1.
  EXPECT_EQ(v.rows[1].summary, "When every 30 s → 0 actions");
  EXPECT_EQ(v.rows[2].name, "⚠ Broken");
  ASSERT_TRUE(v.rows[2].last_error);
  // Actions are numbered from 1 in the message, so the first of the list is "action 1".
  EXPECT_TRUE(v.rows[2].last_error->starts_with("Last time: action 1 (BAD): "))
      << *v.rows[2].last_error;
  // No input has this uid, so there is no name to show and the uid itself stands in the summary.
  EXPECT_TRUE(v.rows[2].summary.starts_with("When gone-uid ")) << v.rows[2].summary;

  send(rm::Select{2});
  v = rules_view(app);
  ASSERT_TRUE(v.editor);
  EXPECT_EQ(v.editor->field, rules_ui::WhenField::Input);
  EXPECT_EQ(v.editor->inputs.missing, "gone-uid") << "the stored uid until another is picked";
  EXPECT_FALSE(v.editor->inputs.shown);
  send(rm::SetKind{WhenKind::Every});
  EXPECT_EQ(rules_view(app).editor->placeholder, "seconds");
  send(rm::SetKind{WhenKind::OnAirOn});
  EXPECT_EQ(rules_view(app).editor->field, rules_ui::WhenField::None);
  // Trigger 2 is still selected from above, so selecting it again clears the selection.
  send(rm::Select{2});
  EXPECT_FALSE(rules_view(app).editor) << "a second click closes it";
}

// A trigger's SCRIPT RUN travels the control API's road to the window and starts real Lua.
TEST(AutomationRoad, ATriggersScriptRunStartsARealLuaScript) {
  // Declared first so that it is destroyed last, after the App that works in this folder.
  test_support::TempDir dir{"ui-automation-road"};
  auto e = testing::headless_engine();
  ASSERT_TRUE(e) << e.error();
  // Messages from the API side land in this queue and wait there until the loop below hands them
  // to the App.
  auto queue = std::make_shared<MessageQueue>();
  AppDeps deps = testing::app_deps(*e, queue, dir.path());
  App app = App::make(std::move(deps));
  ASSERT_TRUE(app.services.scripts);
  const auto* runner = rules_ui::scripts_of(app.services);
  const auto* rules = rules_ui::rules_of(app.services);
  ASSERT_TRUE(runner && rules);
  ScriptDef lua;
  lua.name = "Hello";
  lua.source = "print('hello from ' .. _VERSION)";
  runner->put("Hello", lua);
  // The command says "hello" while the script is called "Hello": the runner finds names ignoring
  // case.
  rules->put({RuleDef{"Go", true, t::Opened{}, {{"SCRIPT RUN hello", 0}}}});
  app.update(msg::Rules{rm::Fire{0}});
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // Wants both the script's output and the end of the trigger's run, so the checks after the loop
  // see a finished trigger.
  auto done = [&] {
    for (const auto& l : runner->log())
      if (l.text == "hello from Lua 5.4") return !rules->status("Go").running;
    return false;
  };
  // Plays the part of the window: it must pass the queued messages on itself, because the SCRIPT
  // RUN arrives as one of them. Merely sleeping, as eventually does, would leave it lying in the
  // queue.
  while (!done() && std::chrono::steady_clock::now() < limit) {
    for (auto& m : queue->take()) app.update(std::move(m));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(done());
  EXPECT_EQ(runner->status("Hello").runs, 1u);
  EXPECT_FALSE(rules->status("Go").error) << rules->status("Go").error.value_or("");
}

// ---- scripts ----

TEST_F(Automation, NewScriptTakesTheFirstFreeNumberAndTheExampleSource) {
  send(sm::New{records::Lang::Lua});
  EXPECT_EQ(script_names(), (std::vector<std::string>{"Script 1"}));
  put_script("script 2", "");  // taken in another spelling
  put_script("Script 4", "");
  // Here the lowest free number wins, unlike for triggers: with 1, 2 and 4 taken the script
  // becomes 3.
  send(sm::New{records::Lang::Python});
  EXPECT_EQ(script_names().back(), "Script 3");
  EXPECT_EQ(app.automation.scripts.selected, "Script 3");
  EXPECT_EQ(app.automation.scripts.editor, scripts_ui::kPythonExample);
  EXPECT_FALSE(app.automation.scripts.dirty);
  // The lengths pin the example texts, so any edit that changes their size has to be made here
  // too.
  EXPECT_EQ(scripts_ui::kLuaExample.size(), 229u);
  EXPECT_EQ(scripts_ui::kPythonExample.size(), 234u);
  EXPECT_EQ(scripts.defs()[0].source, scripts_ui::kLuaExample);
  EXPECT_EQ(scripts.defs().back().lang, records::Lang::Python);
}

TEST_F(Automation, SaveRefusesAnEmptyNameAndAnotherScriptsNameInAnyCase) {
  put_script("Intro", "print(1)");
  put_script("Outro", "print(2)");
  send(sm::Select{"Outro"});
  send(sm::Rename{"   "});
  send(sm::Save{});
  EXPECT_EQ(app.status, "Script: give it a name");
  EXPECT_TRUE(app.automation.scripts.dirty);
  // Both spellings clash with "Intro", and the message repeats the name as typed rather than the
  // stored one.
  for (const char* other : {"INTRO", "intro"}) {
    send(sm::Rename{other});
    send(sm::Save{});
    EXPECT_EQ(app.status, std::string("Script: there's already one called ") + other);
    EXPECT_EQ(script_names(), (std::vector<std::string>{"Intro", "Outro"}));
  }
  // Outer spaces are trimmed, and a script may take its own name in another case. The save
  // replaces the old entry where it stands, adding no second one.
  send(sm::Rename{" OUTRO "});
  send(sm::Edit{"print(3)"});
  send(sm::Save{});
  EXPECT_EQ(script_names(), (std::vector<std::string>{"Intro", "OUTRO"})) << "kept in its place";
  EXPECT_EQ(scripts.defs()[1].source, "print(3)");
  EXPECT_EQ(app.automation.scripts.selected, "OUTRO");
  EXPECT_FALSE(app.automation.scripts.dirty);
  // Acts on the selected script, so it also shows that the selection followed the rename to
  // "OUTRO".
  send(sm::Delete{});
  EXPECT_EQ(script_names(), (std::vector<std::string>{"Intro"}));
  EXPECT_FALSE(app.automation.scripts.selected);
}

TEST_F(Automation, RunStartsRealLuaAndSavesFirstAndTheViewCountsRuns) {
  put_script("Hello", "print('one')");
  send(sm::Select{"Hello"});
  EXPECT_EQ(scripts_view(app).editor->info, "Lua · 0 runs");
  send(sm::Edit{"print('hello from ' .. _VERSION)"});
  // The stored source still prints "one"; the greeting waited for below can appear only if the
  // edit was saved before the start.
  send(sm::Run{"Hello"});
  EXPECT_FALSE(app.automation.scripts.dirty) << "Run saved the edit first";
  ASSERT_TRUE(ran("Hello"));
  ASSERT_TRUE(logged("hello from Lua 5.4"));
  auto v = scripts_view(app);
  EXPECT_EQ(v.editor->info, "Lua · 1 run");
  ASSERT_FALSE(v.side->log.empty());
  // The line starts with the time of day, so just its ending is compared; the colon at place 2
  // shows that the hour has two digits. Being first also means that a clean end logs nothing after
  // the output.
  EXPECT_TRUE(v.side->log[0].text.ends_with(" Hello · hello from Lua 5.4")) << v.side->log[0].text;
  EXPECT_EQ(v.side->log[0].text[2], ':');

  // A failing run marks the script and shows its error under the editor.
  send(sm::Edit{"error('boom')"});
  send(sm::Run{"Hello"});
  // The count includes the successful run above, so the failing one is the second.
  ASSERT_TRUE(ran("Hello", 2));
  v = scripts_view(app);
  EXPECT_EQ(v.rows[0].label, "⚠ Hello");
  ASSERT_TRUE(v.editor->last_run);
  EXPECT_TRUE(v.editor->last_run->starts_with("\nLast run: ")) << *v.editor->last_run;

  send(sm::Run{"nobody"});
  EXPECT_EQ(app.status, "Script: no script nobody");
}

TEST_F(Automation, PythonWaitsForTheAllowanceThenRunsInPython3) {
  put_script("Py", "print('hello from python', 6 * 7)", records::Lang::Python);
  // Both switches are set by hand: the view reads the config, while the runner makes its own check
  // when a script is started.
  app.config.allow_python = false;
  scripts.set_allow_python(false);
  send(sm::Select{"Py"});
  EXPECT_TRUE(scripts_view(app).editor->python_banner);
  send(sm::Run{"Py"});
  EXPECT_EQ(app.status,
            "Script: Py is a Python script: Python scripts aren't allowed on this machine "
            "(Switcher Settings → Scripts)");
  // One message has to change both, since the banner follows the config and the next Run depends
  // on the runner.
  send(sm::AllowPython{true});
  EXPECT_TRUE(app.config.allow_python);
  EXPECT_FALSE(scripts_view(app).editor->python_banner);
  // A new ConfigFile on the same folder reads what is on disk, not what the App holds in memory.
  EXPECT_TRUE(records::ConfigFile(dir.path()).load().allow_python) << "saved at once";
  send(sm::Run{"Py"});
  ASSERT_TRUE(ran("Py"));
  EXPECT_TRUE(logged("hello from python 42"));
  put_script("Lua", "");
  send(sm::Select{"Lua"});
  send(sm::AllowPython{false});
  EXPECT_FALSE(scripts_view(app).editor->python_banner) << "never for a Lua script";
}

TEST_F(Automation, TriggersOfAScriptAreAddedOnceAndRemovedByPlace) {
  put_script("S", "");
  send(sm::Select{"S"});
  send(sm::SetKind{WhenKind::SuperOn});
  // The text is accepted into the field as it is; the check comes with AddTrigger, which refuses
  // 11 and leaves the script without triggers.
  send(sm::SetWhenText{"11"});
  send(sm::AddTrigger{});
  EXPECT_EQ(app.status, "Script trigger: a super number, 1–10");
  EXPECT_TRUE(scripts.defs()[0].triggers.empty());
  send(sm::SetWhenText{"2"});
  send(sm::AddTrigger{});
  // The same trigger a second time adds nothing, so the list below holds one SuperOn and one
  // Every, in the order they were added.
  send(sm::AddTrigger{});
  send(sm::SetKind{WhenKind::Every});
  send(sm::SetWhenText{"30"});
  send(sm::AddTrigger{});
  EXPECT_EQ(scripts.defs()[0].triggers,
            (std::vector<records::Trigger>{t::SuperOn{2}, t::Every{30}}));
  auto v = scripts_view(app);
  EXPECT_EQ(v.side->placeholder, "seconds");
  EXPECT_EQ(v.side->triggers.size(), 2u);
  send(sm::RemoveTrigger{0});
  // Place 4 is past the end of the one trigger left and is ignored.
  send(sm::RemoveTrigger{4});
  EXPECT_EQ(scripts.defs()[0].triggers, (std::vector<records::Trigger>{t::Every{30}}));
  send(sm::SetEnabled{false});
  EXPECT_FALSE(scripts.defs()[0].enabled);
  EXPECT_FALSE(scripts_view(app).side->enabled);
}

TEST_F(Automation, ABundleExportedAndImportedBackIsEqualAndArrivesSwitchedOff) {
  ScriptDef lua;
  lua.name = "Intro";
  lua.source = "print('a')";
  lua.triggers = {t::SuperOn{3}};
  scripts.put(lua.name, lua);
  ScriptDef py;
  py.name = "Lower third";
  py.lang = records::Lang::Python;
  py.source = "print('b')\n";
  py.triggers = {t::SuperOn{3}, t::At{"18:30"}};
  scripts.put(py.name, py);
  // A copy from before the export, to compare with what the import brings back.
  const auto saved = scripts.defs();
  const auto path = (dir.path() / "all.qvscripts").string();
  send(sm::ExportAllTo{path});
  EXPECT_EQ(app.automation.scripts.transfer_result, "Exported 2 scripts to " + path + ".");
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n') << "no line feed after the closing brace";
  EXPECT_NE(text.find("\"format\": \"varek-switcher-scripts/1\""), std::string::npos) << text;

  // Frees both names. With the old scripts still there the imported ones would get a number after
  // their names and the comparison would fail.
  scripts.replace_all({});
  send(sm::ImportFiles{std::vector<std::string>{path}});
  EXPECT_EQ(app.automation.scripts.transfer_result, "Imported 2 scripts.");
  EXPECT_FALSE(app.automation.scripts.transfer_failed);
  auto back = scripts.defs();
  ASSERT_EQ(back.size(), saved.size());
  // Imported scripts arrive switched off, so the flag is checked first and then set back, letting
  // the rest of each definition be compared whole.
  for (std::size_t i = 0; i < back.size(); ++i) {
    EXPECT_FALSE(back[i].enabled) << "code from a file waits for the operator";
    back[i].enabled = true;
    EXPECT_EQ(back[i], saved[i]);
  }
  EXPECT_EQ(app.automation.scripts.selected, "Lower third");
  // Off, it doesn't start on its trigger; RUN by hand works at once.
  scripts.fire(script::ScriptEvent{.kind = "super_on", .index = 3});
  EXPECT_EQ(scripts.status("Intro").runs, 0u);
  send(sm::Run{"Intro"});
  EXPECT_TRUE(ran("Intro"));

  send(sm::Select{"Intro"});
  const auto one = (dir.path() / "one.qvscripts").string();
  // Leaves a single script, for the singular wording of the result.
  scripts.remove("Lower third");
  send(sm::ExportAllTo{one});
  EXPECT_EQ(app.automation.scripts.transfer_result, "Exported 1 script to " + one + ".");
  // The folder doesn't exist, so the write fails; the panel reports that in the same place as a
  // success and sets the failed flag.
  send(sm::ExportTo{std::string("/nonexistent-folder/x.lua")});
  EXPECT_TRUE(app.automation.scripts.transfer_result->starts_with("Couldn't export: "));
  EXPECT_TRUE(app.automation.scripts.transfer_failed);
}

TEST_F(Automation, ImportNamesEachScriptFreshlyAndReportsWhatItRefused) {
  put_script("INTRO", "");
  const auto intro = write("intro.lua", "print('i')");
  send(sm::ImportFiles{std::vector<std::string>{intro}});
  send(sm::ImportFiles{std::vector<std::string>{intro}});
  // "INTRO" already takes the name in another case, so the first import becomes "intro 2" and the
  // second "intro 3", both in the file's own spelling.
  EXPECT_EQ(script_names(), (std::vector<std::string>{"INTRO", "intro 2", "intro 3"}));
  EXPECT_EQ(app.automation.scripts.transfer_result, "Imported intro 3.");

  const auto notes = write("notes.txt", "hello");
  const auto a = write("a.lua", "print('a')");
  const auto show = write("SHOW.PY", "print('s')");
  // A refused file doesn't stop the others: a.lua and SHOW.PY are still read after notes.txt. The
  // failed flag is set all the same, and the selection goes to the last script imported.
  send(sm::ImportFiles{std::vector<std::string>{notes, a, show}});
  EXPECT_EQ(app.automation.scripts.transfer_result,
            "Imported 2 scripts. Not imported: notes.txt: not a .lua, .py or .qvscripts file");
  EXPECT_TRUE(app.automation.scripts.transfer_failed);
  EXPECT_EQ(scripts.defs().back().name, "SHOW");
  EXPECT_EQ(scripts.defs().back().lang, records::Lang::Python);
  EXPECT_EQ(app.automation.scripts.selected, "SHOW");

  // The extension is right but the format inside isn't this program's, so the bundle is refused as
  // a whole.
  const auto other = write("other.qvscripts", R"({"format": "someone-else/2", "scripts": []})");
  send(sm::ImportFiles{std::vector<std::string>{other, notes}});
  EXPECT_EQ(app.automation.scripts.transfer_result,
            "Not imported: other.qvscripts: a scripts file of another kind (someone-else/2); "
            "notes.txt: not a .lua, .py or .qvscripts file");
  EXPECT_EQ(app.automation.scripts.selected, "SHOW") << "nothing imported: the selection stays";
  const auto views = scripts_view(app);
  EXPECT_TRUE(views.transfer_failed);
}

TEST_F(Automation, TheLogShowsThe80NewestLinesNewestFirst) {
  put_script("S", "");
  // The log is part of the side card, which the view has only while a script is selected.
  send(sm::Select{"S"});
  // 120 lines against a limit of 80 leave 120 down to 41. Just the last one is an error, so its
  // flag has to stay with it at the front.
  for (int i = 1; i <= 120; ++i)
    scripts.shared_log()->append("S", "line " + std::to_string(i), i == 120);
  const auto v = scripts_view(app);
  ASSERT_EQ(v.side->log.size(), 80u);
  EXPECT_TRUE(v.side->log.front().text.ends_with("S · line 120"));
  EXPECT_TRUE(v.side->log.front().error);
  EXPECT_TRUE(v.side->log.back().text.ends_with("S · line 41"));
  send(sm::ClearLog{});
  EXPECT_TRUE(scripts_view(app).side->log.empty());
}

TEST_F(Automation, AnEmptyRunnerShowsNoEditorAndOffersNoExport) {
  const auto v = scripts_view(app);
  EXPECT_TRUE(v.rows.empty());
  EXPECT_FALSE(v.editor);
  EXPECT_FALSE(v.can_export);
  EXPECT_FALSE(v.can_export_all);
  // Stands in for the file dialogs and keeps each request, so the test can tell whether a dialog
  // was asked for at all.
  auto dialogs = std::make_shared<ScriptedDialogs>();
  app.services.dialogs = dialogs;
  // With nothing to export neither message may open a dialog.
  send(sm::ExportAllDialog{});
  send(sm::ExportDialog{});
  EXPECT_TRUE(dialogs->requests.empty());
  put_script("Opener", "");
  send(sm::Select{"Opener"});
  send(sm::Rename{" Opener "});
  // One empty answer for each of the two dialogs below; their requests are recorded all the same.
  dialogs->answers = {std::nullopt, std::nullopt};
  send(sm::ExportDialog{});
  send(sm::ExportAllDialog{});
  ASSERT_EQ(dialogs->requests.size(), 2u);
  // The proposed file name has no outer spaces, although the name field does, and its extension
  // follows the script's language.
  EXPECT_EQ(dialogs->requests[0].name, "Opener.lua");
  EXPECT_EQ(dialogs->requests[1].name, "scripts.qvscripts");
}

}  // namespace
}  // namespace qv::ui
