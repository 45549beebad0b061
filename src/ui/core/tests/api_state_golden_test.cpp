// One full state object as the control API receives it, held against a golden file: every
// member, keys sorted, a number that is not finite as null and a stream key masked.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/api_state.hpp"
#include "panels/automation/script_service.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/script/rules.hpp"
#include "qv/script/runner.hpp"
#include "qv/test_support/golden.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using nlohmann::json;

json native(const std::optional<qv::json::Value>& v) { return v ? v->native() : json(); }
json list(const std::vector<qv::json::Value>& v) {
  json out = json::array();
  for (const auto& e : v) out.push_back(e.native());
  return out;
}

// The object's members under the names the state document gives them.
std::string document(const UiState& s) {
  json outputs = json::array();
  for (const auto& o : s.outputs) {
    auto config = qv::json::value_from_text(qv::json::to_compact_text(o.config).value_or("null"));
    outputs.push_back({{"id", o.id},
                       {"name", o.name},
                       {"auto_start", o.auto_start},
                       {"config", config ? config->native() : json()},
                       {"status", o.status},
                       {"frames", o.frames},
                       {"dropped", o.dropped}});
  }
  json doc{{"timecode", s.timecode},
           {"outputs", std::move(outputs)},
           {"scripts", list(s.scripts)},
           {"triggers", list(s.triggers)},
           {"lights", list(s.lights)},
           {"production", s.production ? json(*s.production) : json()},
           {"reference", native(s.reference)},
           {"recording", native(s.recording)},
           {"clocks", native(s.clocks)},
           {"prompter", native(s.prompter)},
           {"edited", s.edited},
           {"on_air", s.on_air}};
  return doc.dump(2);
}

// The scripts' and rules' host: nothing runs in this test.
class QuietHost final : public script::ScriptHost {
 public:
  std::expected<std::string, std::string> run(std::string_view) override { return "OK"; }
  std::expected<qv::json::Value, std::string> state() override { return qv::json::Value{}; }
  std::expected<qv::json::Value, std::string> tally() override { return qv::json::Value{}; }
};

class ApiStateGolden : public ::testing::Test, public testing::AppFixture {};

TEST_F(ApiStateGolden, AFullObject) {
  for (auto spec : {"syn:bars", "prompter:show", "syn:nv12"}) (void)engine->add_input(spec);
  app.refresh();

  OutputEntry stream;
  stream.id = 3;
  stream.name = "Stream";
  stream.auto_start = true;
  stream.config.kind = records::output_kind::Rtmp{"rtmp://live.example/app/secret-key-123"};
  OutputEntry failed = stream;
  failed.id = 4;
  failed.name = "Backup";
  failed.auto_start = false;
  failed.error = "no route to host";
  app.outputs = {stream, failed};

  records::ScriptDef script;
  script.name = "Intro";
  script.triggers = {records::trigger::OnAir{}};
  records::RuleDef rule;
  rule.name = "Bars on open";
  rule.actions = {{"preview bars", 0}, {"cut", 500}};
  // The lists and their run state come from the running runner and rules, as the program has them.
  auto host = std::make_shared<QuietHost>();
  auto runner = script::Scripts::start(host);
  auto rules = script::Rules::start(host, runner.shared_log());
  app.services.scripts = std::make_shared<ScriptService>(std::move(runner), std::move(rules));
  app.services.scripts->replace({script}, {rule});

  app.show_settings.lights = {{"Mic", records::LightColour::Amber, records::LightSource::MicLive},
                              {"Desk", records::LightColour::Blue, records::LightSource::Api}};
  app.clock_ref = std::make_shared<clock_ref::Cell>();
  ClockStatus ntp;
  ntp.source = ClockSource::Ntp;
  ntp.synced = true;
  ntp.error_us = NAN;  // a reading the daemon garbled
  ntp.detail = "chrony";
  app.clock_ref->set(ntp);

  auto& clocks = app.show_settings.clocks;
  clocks.air = 9 * 3600 + 30 * 60;
  clocks.off_air = 10 * 3600 + 15;
  clocks.segments = {{"Open", 90}, {"News", std::nullopt}};
  app.clocks.day_seconds = [] { return 9 * 3600.0; };  // half an hour before air
  app.show_settings.prompter.script = "# One\nGood evening.\n# Two\nAnd now.";
  app.prompter.run.section = 1;
  app.prompter.run.speed = NAN;
  app.production_path = "/shows/friday.tzlproj";
  app.dirty = true;
  app.update(msg::ToggleOnAir{});

  auto state = api_state::build(app);
  state.timecode = "10:00:00:00";  // the house clock's own reading moves; the rest is fixed
  const auto text = document(state);
  EXPECT_EQ(text.find("secret-key-123"), std::string::npos);
  test_support::expect_golden(test_support::GoldenFiles("src/ui/tests/data"), "ui_state.json",
                              text);
}

}  // namespace
}  // namespace qv::ui
