// Scripts and rules through the control API's executor on a headless engine: a Lua script cuts,
// a Python script finds inputs in the state document, a rule on the opened event cuts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "qv/api/api.hpp"
#include "qv/platform/process.hpp"
#include "qv/script/rules.hpp"
#include "qv/script/runner.hpp"
#include "support/api_fixture.hpp"

namespace qv::script {
namespace {

using namespace std::chrono_literals;
using records::Lang;
using records::ScriptDef;

// Starts scripts and a rule that work in the background, then judges them by the engine's own
// program bus, the shared script variables, the reported status and the log. A test first puts
// camera A on program and B on preview, so a successful cut shows up as B on program. Results are
// read after polling says the run is over: `finished` does this for scripts, looking every 5 ms
// and returning false after 30 s, and the rule test has a similar loop of its own.
bool finished(const Scripts& scripts, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (scripts.status(name).running)
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    else
      std::this_thread::sleep_for(5ms);
  return true;
}

TEST(ScriptsOnTheExecutor, LuaCutsAndPythonReadsTheState) {
  ASSERT_TRUE(platform::python().has_value()) << "python3 is needed";
  auto rig = api::test::make_rig();
  ASSERT_TRUE(rig);
  const auto a = rig->add_camera("Camera A");
  const auto b = rig->add_camera("Camera B");
  ASSERT_EQ(rig->run("PROGRAM \"Camera A\""), "OK");
  ASSERT_EQ(rig->run("PREVIEW \"Camera B\""), "OK");

  auto scripts = Scripts::start(api::script_host(*rig->api));
  scripts.set_allow_python(true);
  scripts.replace_all({
      ScriptDef{"Cut",
                Lang::Lua,
                "qv.set('reply', qv.cmd('CUT'))\n"
                "qv.set('count', #qv.state().inputs)",
                {},
                true},
      ScriptDef{"Find",
                Lang::Python,
                "cam = qv.input('camera a')\n"
                "qv.set('id', cam['id'])\n"
                "qv.set('names', [i['name'] for i in qv.state()['inputs']])\n"
                "qv.cmd('NOSUCH')",
                {},
                true},
  });
  // The script is stored as "Cut" and started as "cut", so finding it by name has to ignore case.
  ASSERT_TRUE(scripts.run("cut", ScriptEvent::manual("")).has_value());
  ASSERT_TRUE(finished(scripts, "Cut"));
  EXPECT_EQ(scripts.status("Cut").last_error, std::nullopt);
  EXPECT_EQ(rig->engine.switcher().state().program,
            common::BusSource(common::bus_source::Input{b}));
  EXPECT_EQ(scripts.vars()->get("reply")->native(), "OK");
  // The count is 2 because the state document lists the two cameras added to the rig.
  EXPECT_EQ(scripts.vars()->get("count")->native(), 2);

  ASSERT_TRUE(scripts.run("Find", ScriptEvent::manual("")).has_value());
  ASSERT_TRUE(finished(scripts, "Find"));
  // The script asks for 'camera a' in lower case and still gets Camera A, whose id must read the
  // same as the rig's own text for it.
  EXPECT_EQ(scripts.vars()->get("id")->native(), rig->id_text(a));
  EXPECT_EQ(scripts.vars()->get("names")->native(),
            nlohmann::json::parse(R"(["Camera A","Camera B"])"));
  const auto error = scripts.status("Find").last_error.value_or("");
  EXPECT_TRUE(error.starts_with("line 4: QvError: NOSUCH: unknown command")) << error;
  const auto log = scripts.log();
  ASSERT_FALSE(log.empty());
  // The failure is reported twice with the same text: in the status and as the newest log line,
  // which is marked as an error.
  EXPECT_EQ(log.back().text, error);
  EXPECT_TRUE(log.back().error);
}

TEST(RulesOnTheExecutor, OpenedRuleCutsAndAFailedStepNamesTheExecutorsError) {
  auto rig = api::test::make_rig();
  ASSERT_TRUE(rig);
  rig->add_camera("Camera A");
  const auto b = rig->add_camera("Camera B");
  ASSERT_EQ(rig->run("PROGRAM \"Camera A\""), "OK");
  ASSERT_EQ(rig->run("PREVIEW \"Camera B\""), "OK");

  auto log = std::make_shared<ScriptLog>();
  auto rules = Rules::start(api::rules_host(*rig->api), log);
  rules.replace_all(
      {records::RuleDef{"Open", true, records::trigger::Opened{}, {{"CUT"}, {"NOSUCH"}}}});
  rules.on_event({.kind = "opened"});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Testing `running` alone could end the loop before the rule has begun, so a fired count above
  // zero is awaited as well.
  while (rules.status("Open").fired == 0 || rules.status("Open").running)
    if (std::chrono::steady_clock::now() > deadline)
      FAIL() << "the rule did not finish";
    else
      std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rig->engine.switcher().state().program,
            common::BusSource(common::bus_source::Input{b}));
  const auto error = rules.status("Open").error.value_or("");
  // Actions are counted from 1, so the failing NOSUCH is action 2. The CUT before it has already
  // taken effect and is not undone.
  EXPECT_TRUE(error == "action 2 (NOSUCH): unknown command NOSUCH (try HELP)") << error;
  // The successful CUT adds no log line; the one line there is comes from the failure.
  ASSERT_EQ(log->lines().size(), 1u);
  EXPECT_EQ(log->lines()[0].source, "trigger Open");
}

}  // namespace
}  // namespace qv::script
