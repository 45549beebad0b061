// The window's output, bus, take and record requests and the command text runner, against a
// recording engine: what each leaves in the App, the engine's commands and the status line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/control_actions.hpp"
#include "panels/automation/commands.hpp"
#include "qv/common/json/native.hpp"
#include "qv/sources/ograf.hpp"
#include "support/command_words.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using namespace common;
using testing::AppFixture;
namespace ar = api::app_request;
namespace tk = common::transition_kind;

class ControlRequests : public ::testing::Test, public AppFixture {
 protected:
  // A stopped output on `audio`.
  void add_output(std::uint64_t id, common::MixBus audio = mix_bus::Master{}) {
    OutputEntry e;
    e.id = id;
    e.name = "Out " + std::to_string(id);
    e.config.audio = audio;
    app.outputs.push_back(std::move(e));
  }
  // The answer the control API would give: none for OK.
  std::optional<std::string> request(const api::GuiAction& action) {
    auto answer = control_actions::run(app, action);
    return answer ? answer : app.status;
  }
  std::vector<std::uint64_t> output_ids() const {
    std::vector<std::uint64_t> ids;
    for (const auto& o : app.outputs) ids.push_back(o.id);
    return ids;
  }
  // The T-bar at `position` with no auto transition running.
  void at_position(float position) {
    auto s = engine->state();
    s.position = position;
    s.auto_running = false;
    engine->set_state(s);
    app.engine_state = s;
  }
};

// Output requests for an id that no output has say so instead of answering OK, and change
// nothing.
TEST_F(ControlRequests, OutputRequestsForAnUnknownIdNameIt) {
  add_output(1);
  const std::vector<api::GuiAction> rows = {
      ar::StartOutput{7},           ar::StopOutput{7},
      ar::RemoveOutput{7},          ar::RouteOutput{output_source::Preview{}, 7},
      ar::AutoStartOutput{7, true}, ar::OutputAudio{mix_bus::Aux{1}, 7},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(test::command_words(r));
    app.status.reset();
    EXPECT_EQ(request(r), "no output 7");
    EXPECT_EQ(output_ids(), (std::vector<std::uint64_t>{1}));
    EXPECT_FALSE(app.outputs[0].auto_start);
  }
}

TEST_F(ControlRequests, OutputRequestsChangeOnlyTheirOutput) {
  add_output(1);
  add_output(2);
  add_output(3);
  app.status.reset();
  EXPECT_EQ(request(ar::RouteOutput{output_source::Input{5}, 2}), std::nullopt);
  EXPECT_EQ(app.outputs[1].config.source, (records::OutputSource{output_source::Input{5}}));
  EXPECT_EQ(app.outputs[0].config.source, (records::OutputSource{output_source::Program{}}));
  EXPECT_EQ(request(ar::AutoStartOutput{3, true}), std::nullopt);
  EXPECT_TRUE(app.outputs[2].auto_start);
  EXPECT_EQ(request(ar::OutputAudio{mix_bus::Aux{1}, 1}), std::nullopt);
  EXPECT_EQ(app.outputs[0].config.audio, (MixBus{mix_bus::Aux{1}}));
  EXPECT_EQ(request(ar::RemoveOutput{2}), std::nullopt);
  EXPECT_EQ(output_ids(), (std::vector<std::uint64_t>{1, 3}));
}

// A spec that does not read names itself; a stream key in it never reaches the answer.
TEST_F(ControlRequests, AnOutputThatCannotBeAddedSaysWhy) {
  app.status.reset();
  const auto answer = request(ar::AddOutput{output_source::Program{}, "nosuchkind:x"});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("output nosuchkind:x: ")) << *answer;
  EXPECT_TRUE(app.outputs.empty());
  const auto rtmp = request(
      ar::AddOutput{output_source::Program{}, "rtmp://live.example.invalid/app/SECRETKEY99"});
  ASSERT_TRUE(rtmp) << "no output host: the start fails";
  EXPECT_EQ(rtmp->find("SECRETKEY99"), std::string::npos) << *rtmp;
  EXPECT_TRUE(app.outputs.empty());
}

// BUS 2 REMOVE with outputs on buses 1, 2 and 3: bus 1 stays, bus 2 falls back to master,
// bus 3 becomes bus 2; the editor of that bus closes, another bus's editor would stay.
TEST_F(ControlRequests, RemovingABusMovesTheOutputsOnLaterBusesDown) {
  add_output(1, mix_bus::Aux{0});
  add_output(2, mix_bus::Aux{1});
  add_output(3, mix_bus::Aux{2});
  add_output(4);
  app.modal = Modal::BusSettings;
  app.modal_input = 1;
  engine->commands.clear();
  app.status.reset();
  EXPECT_EQ(request(ar::RemoveBus{1}), std::nullopt);
  EXPECT_EQ(app.outputs[0].config.audio, (MixBus{mix_bus::Aux{0}}));
  EXPECT_EQ(app.outputs[1].config.audio, (MixBus{mix_bus::Master{}}));
  EXPECT_EQ(app.outputs[2].config.audio, (MixBus{mix_bus::Aux{1}}));
  EXPECT_EQ(app.outputs[3].config.audio, (MixBus{mix_bus::Master{}}));
  EXPECT_EQ(app.modal, std::nullopt);
  ASSERT_EQ(engine->commands.size(), 1u);
  const auto* audio = std::get_if<command::Audio>(&engine->commands[0]);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->command->variant(), AudioCommand{audio_command::RemoveBus{1}}.variant());

  app.modal = Modal::BusSettings;
  app.modal_input = 0;
  (void)request(ar::RemoveBus{1});
  EXPECT_EQ(app.modal, std::optional<Modal>(Modal::BusSettings));
}

// FADE and MORPH take with the App's lengths, and do nothing while the T-bar is off rest.
TEST_F(ControlRequests, FadeAndMorphWaitForTheTransitionToRest) {
  app.take_panel.mix_frames = 30;
  app.take_panel.morph_frames = 12;
  struct Row {
    api::GuiAction action;
    common::Transition transition;
  };
  for (const Row& r : {Row{ar::Fade{}, {tk::Mix{}, 30}}, Row{ar::Morph{}, {tk::Merge{}, 12}}}) {
    SCOPED_TRACE(test::command_words(r.action));
    at_position(0.0f);
    engine->commands.clear();
    EXPECT_EQ(request(r.action), std::nullopt);
    ASSERT_EQ(engine->commands.size(), 2u);
    EXPECT_TRUE(testing::same_command(engine->commands[0], command::SetTransition{r.transition}));
    EXPECT_TRUE(testing::same_command(engine->commands[1], command::Auto{}));
    at_position(0.4f);
    engine->commands.clear();
    EXPECT_EQ(request(r.action), std::nullopt) << "skipped, still OK";
    EXPECT_TRUE(engine->commands.empty());
  }
}

// RECORD start acts only when nothing records, stop only while recording, toggle always.
TEST_F(ControlRequests, RecordStartsAndStopsOnlyWhenItMust) {
  app.carried.recorder.programme = false;  // a start then only reports
  struct Row {
    bool recording;
    api::Switch state;
    bool recording_after;
    std::optional<std::string> status;
  };
  const std::vector<Row> rows = {
      {true, api::Switch::On, true, std::nullopt},
      {true, api::Switch::Off, false, std::nullopt},
      {true, api::Switch::Toggle, false, std::nullopt},
      {false, api::Switch::Off, false, std::nullopt},
      {false, api::Switch::On, false, "record: nothing chosen to record"},
      {false, api::Switch::Toggle, false, "record: nothing chosen to record"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.recording << " " << static_cast<int>(r.state));
    app.status.reset();
    app.outputs_panel.rec_run.reset();
    if (r.recording) app.outputs_panel.rec_run.emplace();
    EXPECT_EQ(request(ar::Record{r.state}), r.status);
    EXPECT_EQ(app.outputs_panel.rec_run.has_value(), r.recording_after);
  }
}

// CONTROL in update {…} keeps the App's copy of a graphic's data: an OGraf input's data takes
// every member, an HTML template's fields take theirs by exact name and gain the new ones
// (added by hand, in name order); other inputs and texts that are no object change nothing.
TEST_F(ControlRequests, GraphicDataFollowsWhatThePageReceived) {
  app.inputs_panel.ograf_graphics[5] = std::make_shared<const sources::ograf::GraphicInfo>();
  app.inputs_panel.ograf_data[5] = json::Value(nlohmann::json{{"name", "Ann"}, {"keep", true}});
  app.inputs_panel.html_templates[6] = {TemplateInfo{}, {{"title", "Title", "old", false}}};
  struct Row {
    std::uint64_t input;
    std::string fields;
  };
  const std::vector<Row> rows = {
      {5, R"({"name":"Bo","score":3})"},
      {6, R"({"z":{"k":1},"title":"New","TITLE":"loud","score":3})"},
      {7, R"({"title":"nobody"})"},
      {5, "[1,2]"},
      {6, "not json"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fields);
    EXPECT_EQ(request(ar::GraphicData{r.fields, r.input}), std::nullopt);
  }
  EXPECT_EQ(app.inputs_panel.ograf_data.at(5).native(),
            (nlohmann::json{{"name", "Bo"}, {"keep", true}, {"score", 3}}));
  const std::vector<TemplateField> want = {{"title", "Title", "New", false},
                                           {"TITLE", "TITLE", "loud", true},
                                           {"score", "score", "3", true},
                                           {"z", "z", R"({"k":1})", true}};
  EXPECT_EQ(app.inputs_panel.html_templates.at(6).second, want);
  EXPECT_FALSE(app.inputs_panel.ograf_data.contains(7));
  EXPECT_FALSE(app.inputs_panel.html_templates.contains(7));
}

// ---- the command text runner ----

class CommandText : public ControlRequests {};

TEST_F(CommandText, LinesAreCutAtSemicolonsAndLineFeedsAndBlankOnesSkipped) {
  struct Row {
    std::string text;
    std::size_t commands;
  };
  for (const Row& r : {Row{"CUT;;  ;AUTO", 2}, Row{"CUT\r\nAUTO\r\n", 2}, Row{"CUT\n\n", 1},
                       Row{"// a note;CUT", 1}, Row{" ; ", 0}}) {
    SCOPED_TRACE(r.text);
    engine->commands.clear();
    app.status.reset();
    commands::run_text(app.panel_context(), "Button", r.text);
    EXPECT_EQ(app.status, std::nullopt);
    EXPECT_EQ(engine->commands.size(), r.commands);
  }
}

// A line that does not parse stops the text where it stands, naming the label and the line.
TEST_F(CommandText, AParseErrorStopsTheRestOfTheText) {
  engine->commands.clear();
  commands::run_text(app.panel_context(), "Opener", "CUT; NOSUCHWORD; AUTO");
  ASSERT_EQ(engine->commands.size(), 1u);
  EXPECT_TRUE(testing::same_command(engine->commands[0], command::Cut{}));
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(app.status->starts_with("Opener: NOSUCHWORD: ")) << *app.status;
}

// A command that fails leaves its error and the next line still runs.
TEST_F(CommandText, AFailingCommandDoesNotStopTheNextLine) {
  ASSERT_TRUE(engine->add_input("syn:bars"));
  app.refresh();
  const auto id = std::to_string(app.inputs.at(0).shared->id());
  engine->commands.clear();
  app.status.reset();
  commands::run_text(app.panel_context(), "B", "SOURCE " + id + " bad:black; AUTO");
  EXPECT_EQ(app.status, "no such source kind");
  ASSERT_EQ(engine->commands.size(), 1u);
  EXPECT_TRUE(testing::same_command(engine->commands[0], command::Auto{}));

  // A shot on an input that is no virtual set.
  commands::run_text(app.panel_context(), "B", "SHOT " + id + " 9");
  EXPECT_EQ(app.status, "not a virtual set");
}

// Each line is parsed against the state the line before it left.
TEST_F(CommandText, EachLineSeesTheStateTheLineBeforeLeft) {
  ASSERT_TRUE(engine->add_input("syn:bars"));
  app.refresh();
  const auto id = app.inputs.at(0).shared->id();
  app.engine_state = {};
  commands::run_text(app.panel_context(), "B", "PREVIEW " + std::to_string(id));
  EXPECT_EQ(app.engine_state.preview, (BusSource{bus_source::Input{id}}));
}

// A take button's command text runs the window's own requests, FADE with its guard included.
TEST_F(CommandText, ATakeButtonsTextRunsTheWindowsRequests) {
  app.take_panel.mix_frames = 20;
  app.take_panel.take_buttons.at(0) = {"GO", records::take_action::Commands{"FADE"}};
  at_position(0.0f);
  engine->commands.clear();
  app.update(msg::RunTakeButton{0});
  ASSERT_EQ(engine->commands.size(), 2u);
  EXPECT_TRUE(testing::same_command(engine->commands[0], command::SetTransition{{tk::Mix{}, 20}}));
  at_position(0.4f);
  engine->commands.clear();
  app.update(msg::RunTakeButton{0});
  EXPECT_TRUE(engine->commands.empty());

  app.take_panel.take_buttons.at(1) = {"OOPS", records::take_action::Commands{"CUT; WHAT"}};
  app.update(msg::RunTakeButton{1});
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(app.status->starts_with("OOPS: WHAT: ")) << *app.status;
}

}  // namespace
}  // namespace qv::ui
