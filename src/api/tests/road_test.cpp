// The command road: parse, role check, execute; the answers of the queries and of a stopped
// engine; the hosts of scripts and rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qv/api/api.hpp"
#include "support/api_fixture.hpp"

namespace qv::api {
namespace {

using test::admin;
using test::make_rig;
namespace cs = access::caller;

TEST(Road, CutAnswersOkAndChangesTheState) {
  auto rig = make_rig();
  const auto a = rig->add_camera("Camera A");
  const auto b = rig->add_camera("Camera B");
  EXPECT_EQ(rig->run("PREVIEW \"Camera A\""), "OK");
  EXPECT_EQ(rig->run("CUT"), "OK");
  const auto s = rig->engine.switcher().state();
  EXPECT_EQ(s.program, common::BusSource(common::bus_source::Input{a}));
  EXPECT_NE(s.program, common::BusSource(common::bus_source::Input{b}));
}

TEST(Road, HelpIsOneLineOf3359Bytes) {
  auto rig = make_rig();
  const auto help = rig->run("HELP");
  EXPECT_EQ(help.size(), 3359u);
  EXPECT_EQ(help.find('\n'), std::string::npos);
  EXPECT_TRUE(help.starts_with("CUT | AUTO | FADE"));
  EXPECT_TRUE(
      help.ends_with("SUBSCRIBE (inputs: their ID \u2014 see INPUTS \u2014 or \"name\"; src "
                     "also BLACK/BARS)"));
}

TEST(Road, RoleRefusalsNameTheCaller) {
  auto rig = make_rig();
  struct Case {
    Who who;
    std::string line;
    std::string answer;  // "" = allowed
  };
  const std::vector<Case> cases = {
      {{cs::Key{"Panel"}, Role::Viewer},
       "CUT",
       "not allowed: that needs Operator (key Panel is Viewer)"},
      {{cs::Key{"Panel"}, Role::Operator}, "CUT", ""},
      {{cs::User{"ana"}, Role::Operator},
       "ADD mix",
       "not allowed: that needs Admin (user ana is Operator)"},
      {{cs::Guest{"g"}, Role::Viewer}, "TALLY", ""},
      // A malformed line gives the parser's message, not the refusal; an empty one nothing.
      {{cs::Key{"Panel"}, Role::Viewer}, "JUMP", "unknown command JUMP (try HELP)"},
  };
  for (const auto& c : cases) {
    auto r = rig->api->run_line(c.line, c.who);
    if (c.answer.empty())
      EXPECT_TRUE(r.has_value()) << c.line << ": " << (r ? "" : r.error());
    else
      EXPECT_EQ(r.has_value() ? std::string("ran") : r.error(), c.answer) << c.line;
  }
  for (const auto* blank : {"", "   ", "// a comment"}) {
    auto r = rig->api->run_line(blank, {cs::Key{"Panel"}, Role::Viewer});
    ASSERT_TRUE(r.has_value()) << blank;
    EXPECT_FALSE(r->has_value()) << blank;
    EXPECT_EQ(rig->api->run_line_text(blank).value_or("x"), "") << blank;
  }
}

TEST(Road, EveryCommandAfterTheEngineIsDroppedAnswersEngineHasStopped) {
  auto rig = make_rig();
  rig->add_camera("Camera A");
  auto api = *rig->api;
  rig.reset();  // the engine's last strong handle goes with the rig
  for (const auto* line : {"CUT", "HELP", "SUBSCRIBE", "STATE", "ADD mix", "REMOVE 1"}) {
    auto r = api.run_line(line, admin);
    ASSERT_FALSE(r.has_value()) << line;
    EXPECT_EQ(r.error(), "engine has stopped") << line;
    EXPECT_EQ(api.run_line_text(line).error(), "engine has stopped") << line;
    EXPECT_EQ(api.check_line(line).error(), "engine has stopped") << line;
  }
  // An already parsed command is still refused for a low role, then fails in the executor.
  ApiCommand cut{api_command::Engine{common::command::Cut{}}};
  EXPECT_EQ(api.run_command(cut, {cs::Key{"Panel"}, Role::Viewer}).error(),
            "not allowed: that needs Operator (key Panel is Viewer)");
  EXPECT_EQ(api.run_command(cut, admin).error(), "engine has stopped");
  EXPECT_EQ(api.tally_json().error(), "engine has stopped");
  EXPECT_EQ(api.state().error(), "engine has stopped");
  EXPECT_EQ(api.audio_json().error(), "engine has stopped");
  EXPECT_EQ(api.command_from_json(json::Value(nlohmann::json("Cut"))).error(),
            "engine has stopped");
}

TEST(Road, SubscribeOnlyWorksOverTcp) {
  auto rig = make_rig();
  EXPECT_EQ(rig->run("SUBSCRIBE"), "ERROR SUBSCRIBE only works over TCP");
}

TEST(Road, CheckLineNeverExecutes) {
  auto rig = make_rig();
  const auto a = rig->add_camera("Camera A");
  EXPECT_TRUE(rig->api->check_line("PROGRAM \"Camera A\"").has_value());
  EXPECT_NE(rig->engine.switcher().state().program,
            common::BusSource(common::bus_source::Input{a}));
  EXPECT_EQ(rig->api->check_line("PROGRAM nobody").error(), "no input \"nobody\"");
}

TEST(Road, RunLineTextRendersReplies) {
  auto rig = make_rig();
  const auto a = rig->add_camera("Camera A");
  EXPECT_EQ(rig->api->run_line_text("PROGRAM \"Camera A\"").value(), "OK");
  EXPECT_EQ(rig->api->run_line_text("TALLY").value(),
            "{\"preview\":[],\"program\":[\"" + rig->id_text(a) + "\"]}");
  // The hosts run Admin commands without a role check.
  auto host = script_host(*rig->api);
  auto added = host->run("ADD mix");
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_TRUE(added->starts_with("{\"id\":\"")) << *added;
  EXPECT_EQ(rules_host(*rig->api)->run("// nothing").value(), "");
  EXPECT_TRUE(rules_host(*rig->api)->tally().has_value());
}

TEST(Road, RemovedInputAnswersNoInput) {
  auto rig = make_rig();
  EXPECT_EQ(rig->api->run_command(ApiCommand{api_command::Remove{42}}, admin).error(),
            "no input #42");
}

TEST(Road, InputIdsBecomeTheirTexts) {
  const std::unordered_map<std::uint64_t, std::string> ids = {{5, "FIVE"}};
  auto doc = json::Value(nlohmann::json::parse(
      R"({"a":[{"input":5}],"b":{"Input":-1},"c":{"input2":5},"d":{"input":"5"},
          "e":{"Input":5.0},"f":{"input":7},"g":{"Input":5}})"));
  text_input_ids(doc, ids);
  EXPECT_EQ(doc.native(), nlohmann::json::parse(
                              R"({"a":[{"input":"FIVE"}],"b":{"Input":-1},"c":{"input2":5},
                                  "d":{"input":"5"},"e":{"Input":5.0},"f":{"input":7},
                                  "g":{"Input":"FIVE"}})"));
}

TEST(Road, ContextIsReplacedOnlyWhenItDiffers) {
  auto rig = make_rig();
  ApiContext c;
  c.timecode = "10:00:00:00";
  rig->api->set_context(c);
  EXPECT_EQ(rig->api->context_copy(), c);
  c.on_air = true;
  rig->api->set_context(c);
  EXPECT_TRUE(rig->api->context_copy().on_air);
}

}  // namespace
}  // namespace qv::api
