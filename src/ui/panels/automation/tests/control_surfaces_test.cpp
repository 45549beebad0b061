// Control surfaces on the GUI thread: learning one binding or the whole layout, the live
// dispatch of control movements, the cards' and the page's edits, profiles, and the texts the
// page and its cards show.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "panels/automation/action_catalogue.hpp"
#include "panels/automation/control_ui.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace cm = control_msg;
namespace rc = records::control;
namespace act = records::action;
namespace cond = records::condition;
using F = cm::Edit::Field;

// What the Control surfaces page reads from the App.
control_ui::PageReads page_reads(const App& app) {
  // Collected anew for each call, so a view built after a message shows the App as it is then. The
  // hub may be null, in which case the page says that no controllers are connected.
  return {app.automation, app.config.control.bindings, app.services.control_hub.get(), app.inputs,
          app.outputs};
}
// The two scopes are kept in different places: the workstation's map in app.config and saved to
// switcher.json, the production's in an optional that is empty until it has a map of its own.
constexpr auto W = MapScope::Workstation;
constexpr auto P = MapScope::Production;

// One control of each sort, because learning and lighting treat them differently. The last field
// of a Pad is false for the button and true for the stick.
const records::Control kNote = rc::Note{"Pads", 1, 36};
const records::Control kNote2 = rc::Note{"Pads", 1, 37};
const records::Control kFader = rc::Cc{"Pads", 1, 7};
const records::Control kBend = rc::PitchBend{"Pads", 1};
const records::Control kButton = rc::Pad{"Pad 1", "South", false};
const records::Control kStick = rc::Pad{"Pad 1", "LeftStickX", true};

// The device list can be changed by a test, so the page can be read both without controllers and
// with chosen ones; feedback goes nowhere.
struct Hub final : ControlHub {
  std::vector<control::SurfaceDevice> list;
  void send_feedback(const records::Control&, std::uint8_t) override {}
  std::vector<control::SurfaceDevice> devices() const override { return list; }
};

// Tests drive the App with two messages and no widgets: send() for edits made on the page, move()
// for a control being touched. Results are read from the binding maps, the learn state, the fake
// engine's recorded commands and the saved file, and the page's texts from control_ui's views.
class ControlSurfaces : public ::testing::Test, public testing::AppFixture {
 protected:
  void send(ControlUiMsg m) {
    app.update(msg::ControlUi{std::move(m)});
    // An import's file read may still be running when update returns, so each send waits for it to
    // end; otherwise the checks after an import could see the map before the bindings arrive.
    EXPECT_TRUE(settle()) << "a profile's read did not end";
  }
  void move(const records::Control& c, float v) { app.update(msg::ControlSurfaceMoved{c, v}); }
  // A reference to the live workstation map, so a test can fill it directly. Such a change goes
  // round the messages and is not saved until an edit that saves.
  std::vector<records::Binding>& map() { return app.config.control.bindings; }
  records::Binding press(records::Control c, std::string text) {
    records::Binding b;
    b.control = std::move(c);
    b.action = act::Press{std::move(text)};
    return b;
  }
  nlohmann::json saved() {
    // Read from disk on each call, so the checks cover what was really written and not what the
    // App holds in memory.
    std::ifstream in(dir.path() / "switcher.json");
    return nlohmann::json::parse(in);
  }
  std::size_t count_of(const common::Command& want) {
    std::size_t n = 0;
    for (const auto& c : engine->commands) n += testing::same_command(c, want);
    return n;
  }
};

TEST(ControlSurfacesLearn, WhichMovementsATargetTakes) {
  struct Row {
    records::Action target;
    records::Control control;
    float value;
    bool taken;
  };
  // The targets are empty, as the kind of action is what counts here and not its text or range.
  const records::Action pr = act::Press{}, val = act::Value{}, bar = act::TBar{};
  // A press takes a note somewhere between 0.3 and 0.6, a CC from 0.99 and a gamepad button at
  // 0.5, but not a stick. A value refuses notes and needs a stick beyond roughly 0.8, so that
  // drift near the centre teaches nothing. A T-bar takes a stick already at 0.1 but no buttons.
  const Row rows[] = {
      {pr, kNote, 0.3f, false},    {pr, kNote, 0.6f, true},    {pr, kFader, 0.98f, false},
      {pr, kFader, 0.99f, true},   {pr, kBend, 0.5f, false},   {pr, kButton, 0.5f, true},
      {pr, kStick, 0.95f, false},  {val, kFader, 0.01f, true}, {val, kNote, 1.0f, false},
      {val, kStick, 0.75f, false}, {val, kStick, 0.85f, true}, {bar, kStick, 0.1f, true},
      {bar, kButton, 1.0f, false}, {bar, kBend, 0.5f, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << control::label(r.control) << " at " << r.value
                                      << " for kind " << r.target.index());
    EXPECT_EQ(control_ui::accepts(r.target, r.control, r.value), r.taken);
  }
}

TEST_F(ControlSurfaces, LearningOneBindingWaitsForASuitableControlAndSaves) {
  engine->commands.clear();
  send(cm::Add{W});
  send(cm::Edit{F::Command, W, 0, "CUT"});
  send(cm::Learn{W, 0});
  move(kNote, 0.3f);
  EXPECT_EQ(app.automation.control_learn, LearnState(learn::One{W, 0}))
      << "a soft note does not learn";
  move(kFader, 0.5f);
  EXPECT_EQ(app.automation.control_learn, LearnState(learn::One{W, 0}))
      << "a CC button must reach 0.99";
  EXPECT_TRUE(engine->commands.empty()) << "nothing runs while learning";
  // The last moved control is recorded even when the binding being learned refuses it, so the page
  // can still show what was touched.
  EXPECT_EQ(app.automation.last_moved->first, control::label(kFader));
  move(kNote, 0.6f);
  EXPECT_EQ(app.automation.control_learn, LearnState(learn::Idle{}));
  EXPECT_EQ(map()[0].control, kNote);
  EXPECT_EQ(saved()["control"]["bindings"][0]["control"]["Note"]["note"], 36);

  // A stick pushed well off centre teaches a press binding and makes it a value binding.
  send(cm::Learn{W, 0});
  // At 0.7 the stick is not far enough out, so the binding keeps its note; 0.9 is enough.
  move(kStick, 0.7f);
  EXPECT_EQ(map()[0].control, kNote);
  move(kStick, 0.9f);
  EXPECT_EQ(map()[0].control, kStick);
  // accepts() refuses a stick for a press, so learning changes the binding's kind instead: the
  // text CUT is kept as the value's line and the range becomes 0 to 1.
  EXPECT_EQ(map()[0].action, records::Action(act::Value{"CUT", 0.0f, 1.0f}));

  // A binding removed while it waits: learning ends; a target past the end stores nothing.
  send(cm::Learn{W, 5});
  move(kNote2, 1.0f);
  EXPECT_EQ(app.automation.control_learn, LearnState(learn::Idle{}));
  EXPECT_EQ(map().size(), 1u);
  send(cm::Learn{W, 0});
  // Removing the binding must also end its learning, or a later movement would be stored at an
  // index that is gone or belongs to another binding.
  send(cm::Remove{W, 0});
  EXPECT_EQ(app.automation.control_learn, LearnState(learn::Idle{}));
  EXPECT_TRUE(map().empty());
}

TEST_F(ControlSurfaces, TheSwitcherLayoutLearnsTwentyStepsInOrder) {
  send(cm::LearnLayout{W});
  auto page = control_ui::settings_view(page_reads(app), W);
  EXPECT_EQ(page.prompt, "Press the control for PGM 1  (20 to go)");
  EXPECT_TRUE(page.skip && page.stop && page.layout_lit);
  EXPECT_FALSE(control_ui::settings_view(page_reads(app), P).prompt)
      << "the other page shows no prompt";
  // Sixteen different notes answer the eight PGM and then the eight PVW steps, which leaves CUT,
  // AUTO, FTB and the T-bar: 20 - 16 = 4 to go.
  for (std::uint8_t n = 0; n < 16; ++n) move(rc::Note{"Pads", 1, n}, 1.0f);
  EXPECT_EQ(control_ui::settings_view(page_reads(app), W).prompt,
            "Press the control for CUT  (4 to go)");
  // A skipped step adds no binding, so the ones after it move up by one: AUTO lands at index 16,
  // where CUT would have been.
  send(cm::SkipStep{});  // CUT stays unmapped
  move(kBend, 1.0f);     // AUTO on the pitch bend
  move(kNote2, 1.0f);    // FTB
  // The T-bar step wants a control that moves through a range. A refused one does not use up the
  // step, so the prompt still says 1 to go.
  move(kNote, 1.0f);     // refused for the T-bar
  EXPECT_EQ(control_ui::settings_view(page_reads(app), W).prompt,
            "Press the control for T-bar  (1 to go)");
  move(kFader, 0.4f);
  EXPECT_EQ(app.automation.control_learn, LearnState(learn::Idle{}));
  // Twenty steps less the skipped CUT gives 19 bindings.
  ASSERT_EQ(map().size(), 19u);
  EXPECT_EQ(map()[0].label, "PGM 1");
  // Index 2 is PGM 3, and its light follows input #3, so the number in the condition is the index
  // plus one.
  EXPECT_EQ(map()[2].feedback, (records::Feedback{cond::Program{"#3"}, 127, 0, 127}));
  EXPECT_EQ(map()[15].action, records::Action(act::Press{"PREVIEW #8"}));
  EXPECT_EQ(map()[16].label, "AUTO");
  EXPECT_EQ(map()[16].control, kBend);
  EXPECT_FALSE(map()[16].feedback) << "a pitch bend cannot light";
  EXPECT_EQ(map()[17].feedback->when, records::Condition(cond::Ftb{}));
  EXPECT_EQ(map()[18].control, kFader);
  EXPECT_EQ(map()[18].action, records::Action(act::TBar{}));
  EXPECT_EQ(saved()["control"]["bindings"].size(), 19u);

  // A layout learned for the production gives it a map of its own, saved with the production.
  send(cm::LearnLayout{P});
  move(kNote, 1.0f);
  ASSERT_TRUE(app.automation.production_control);
  // The production's map starts empty here, not as a copy of the workstation's, and holds the one
  // step learned so far; the 19 saved bindings stay as they were.
  EXPECT_EQ(app.automation.production_control->size(), 1u);
  EXPECT_EQ(saved()["control"]["bindings"].size(), 19u);
  send(cm::StopLearning{});
  EXPECT_EQ(app.automation.control_learn, LearnState(learn::Idle{}));
}

TEST_F(ControlSurfaces, MovementsRunTheBindingsOfTheMapInForce) {
  auto tbar = press(kFader, "");
  tbar.action = act::TBar{};
  tbar.invert = true;
  // Two bindings share one note on purpose: a press has to run both, in the order of the map.
  map() = {press(kNote, "CUT"), press(kNote, "AUTO"), tbar};
  engine->commands.clear();
  move(kNote, 1.0f);
  move(kNote, 1.0f);  // held
  move(kNote, 1.0f);
  EXPECT_EQ(count_of(common::command::Cut{}), 1u) << "a held button runs once";
  ASSERT_EQ(engine->commands.size(), 2u) << "both bindings on the control run, in map order";
  EXPECT_TRUE(testing::same_command(engine->commands[1], common::command::Auto{}));
  // A movement to 0 releases the note. Without it the 0.7 would count as part of the same press
  // and CUT would not run a second time.
  move(kNote, 0.0f);
  move(kNote, 0.7f);
  EXPECT_EQ(count_of(common::command::Cut{}), 2u) << "released and pressed again";

  engine->commands.clear();
  move(kFader, 0.2f);
  ASSERT_FALSE(engine->commands.empty());
  // Inverted, the fader's 0.2 becomes 1 - 0.2 = 0.8.
  EXPECT_TRUE(testing::same_command(engine->commands.back(), common::command::TBar{0.8f}));
  EXPECT_EQ(control_ui::settings_view(page_reads(app), W).last_moved,
            "Last moved: " + control::label(kFader) + " = 0.20");

  // The production's own map wins; switching back drops it.
  send(cm::UseOwnMap{true});
  ASSERT_TRUE(app.automation.production_control);
  EXPECT_EQ(*app.automation.production_control, map());
  // The copy is changed to FTB so the two maps can be told apart: with the production's map in
  // force, the same note must no longer run CUT.
  app.automation.production_control->at(0).action = act::Press{"FTB"};
  engine->commands.clear();
  // The note was left pressed at 0.7, so it is released first to make the next movement a new
  // press.
  move(kNote, 0.0f);
  move(kNote, 1.0f);
  EXPECT_EQ(count_of(common::command::Cut{}), 0u);
  send(cm::UseOwnMap{false});
  EXPECT_FALSE(app.automation.production_control);
}

TEST_F(ControlSurfaces, CardEditsChangeOnlyWhatReads) {
  map() = {press(kNote, "CUT")};
  // This reference stays good only while the edits work in place; the size check in the loop
  // notices a binding added or removed.
  auto& b = map()[0];
  struct Row {
    ControlUiMsg edit;
    std::function<bool(const records::Binding&)> holds;
    const char* what;
  };
  // Gives null for a binding of another kind. The range rows use the result without a check, which
  // works because an earlier row has already made the binding a value.
  const auto value_of = [](const records::Binding& x) {
    return std::get_if<act::Value>(&x.action);
  };
  // The rows run in order on one binding, so each starts from the state the last one left. Text
  // that can't be read changes nothing: "x" leaves max at 1, and 300 does not fit 8 bits and
  // leaves off at 0. A number that fits but exceeds 127, such as 200, is capped. The target #2
  // survives the change from tally to preview, but is no number for a super, which starts at 1.
  const Row rows[] = {
      {cm::Edit{F::Label, W, 0, "Go"}, [](auto& x) { return x.label == "Go"; }, "label"},
      {cm::SetKind{1, W, 0},
       [&](auto& x) { return value_of(x) && value_of(x)->lines == "CUT" && !x.pick; }, "value"},
      {cm::Edit{F::Min, W, 0, " 0.25 "}, [&](auto& x) { return value_of(x)->min == 0.25f; }, "min"},
      {cm::Edit{F::Max, W, 0, "x"}, [&](auto& x) { return value_of(x)->max == 1.0f; },
       "unreadable max"},
      {cm::SetKind{1, W, 0}, [&](auto& x) { return value_of(x)->min == 0.0f; }, "VALUE resets"},
      {cm::Edit{F::LedOn, W, 0, "5"}, [](auto& x) { return !x.feedback; }, "no light yet"},
      {cm::SetLight{1, W, 0},
       [](auto& x) {
         // A light chosen for the first time starts at 127 for on, 0 for off and 127 for preview;
         // the later LED rows change these one by one.
         return x.feedback == records::Feedback{cond::Tally{""}, 127, 0, 127};
       },
       "tally"},
      {cm::Edit{F::LightTarget, W, 0, " #2 "},
       [](auto& x) { return x.feedback->when == records::Condition(cond::Tally{"#2"}); }, "target"},
      {cm::SetLight{3, W, 0},
       [](auto& x) { return x.feedback->when == records::Condition(cond::Preview{"#2"}); },
       "target carries over"},
      {cm::Edit{F::LedOn, W, 0, "+100"}, [](auto& x) { return x.feedback->on == 100; }, "on"},
      {cm::Edit{F::LedOn, W, 0, "+200"}, [](auto& x) { return x.feedback->on == 127; }, "capped"},
      {cm::Edit{F::LedOff, W, 0, "300"}, [](auto& x) { return x.feedback->off == 0; }, "not 8-bit"},
      {cm::Edit{F::LedPreview, W, 0, "64"}, [](auto& x) { return x.feedback->preview == 64; },
       "pvw"},
      {cm::SetLight{4, W, 0},
       [](auto& x) { return x.feedback->when == records::Condition(cond::Super{1}); },
       "a name is no super"},
      {cm::Edit{F::LightTarget, W, 0, "+3"},
       [](auto& x) { return x.feedback->when == records::Condition(cond::Super{3}); }, "super"},
      {cm::SetLight{0, W, 0}, [](auto& x) { return !x.feedback; }, "no light"},
      {cm::ToggleInvert{W, 0}, [](auto& x) { return x.invert; }, "invert"},
      {cm::SetKind{2, W, 0}, [](auto& x) { return x.action == records::Action(act::TBar{}); },
       "T-bar"},
      {cm::Edit{F::Command, W, 0, "CUT"},
       [](auto& x) { return x.action == records::Action(act::TBar{}); }, "T-bar has no text"},
      {cm::SetKind{0, W, 0}, [](auto& x) { return x.action == records::Action(act::Press{""}); },
       "press"},
      {cm::Edit{F::Label, W, 4, "nobody"}, [](auto& x) { return x.label == "Go"; }, "past end"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    send(r.edit);
    ASSERT_EQ(map().size(), 1u);
    // The check reads the App's own binding after the edit, so a row that expects no change still
    // proves that the message was handled without harm to the others' results.
    EXPECT_TRUE(r.holds(b));
  }
  EXPECT_EQ(saved()["control"]["bindings"][0]["label"], "Go");
}

TEST_F(ControlSurfaces, PicksFromTheCatalogue) {
  map() = {press(kNote, "")};
  send(cm::PickGroup{W, 0, "Audio"});
  // Choosing a group picks its first action, so the expected id is looked up in the catalogue and
  // the test holds when entries are added or reordered.
  const auto& audio = *std::find_if(control_actions::press_actions().begin(),
                                    control_actions::press_actions().end(),
                                    [](const auto& a) { return a.group == "Audio"; });
  ASSERT_TRUE(map()[0].pick);
  EXPECT_EQ(map()[0].pick->action, audio.id);
  EXPECT_EQ(control_ui::current_group(map()[0]), "Audio");
  send(cm::PickAction{W, 0, "transition"});
  send(cm::SetOption{W, 0, "kind", "wipe"});
  EXPECT_EQ(map()[0].pick->options.at("kind"), "wipe");
  // Setting an option rewrites the command from the pick. The test looks at the start of the text,
  // since rfind with position 0 matches only there and other options may follow.
  EXPECT_EQ(std::get<act::Press>(map()[0].action).text.rfind("TRANSITION wipe", 0), 0u)
      << std::get<act::Press>(map()[0].action).text;
  send(cm::PickGroup{W, 0, "Custom command"});
  EXPECT_EQ(map()[0].pick, (records::Pick{"custom", {}}));
  EXPECT_EQ(control_ui::current_group(map()[0]), "Custom command");
  // An unknown group name is ignored, and the custom pick from the step before remains.
  send(cm::PickGroup{W, 0, "No such group"});
  EXPECT_EQ(map()[0].pick, (records::Pick{"custom", {}}));

  // A value binding takes the range of the value action picked.
  send(cm::SetKind{1, W, 0});
  send(cm::PickAction{W, 0, "v_prompt_back"});
  const auto& v = std::get<act::Value>(map()[0].action);
  // The picked action replaces the default range of 0 to 1. A range may run downwards: here max is
  // -300, below min, so moving the control up gives negative speeds.
  EXPECT_EQ(std::pair(v.min, v.max), std::pair(0.0f, -300.0f));
  EXPECT_EQ(v.lines, "PROMPT SPEED {v}");
}

TEST_F(ControlSurfaces, ClearAllAsksFirstOnItsOwnPage) {
  map() = {press(kNote, "CUT")};
  send(cm::UseOwnMap{true});
  send(cm::ClearAll{W});
  EXPECT_EQ(map().size(), 1u);
  EXPECT_EQ(control_ui::settings_view(page_reads(app), W).clear_label, "CONFIRM: CLEAR ALL");
  EXPECT_EQ(control_ui::settings_view(page_reads(app), P).clear_label, "CLEAR ALL");
  // One arming is shared by both pages, so asking on P cancels the request on W. The next CLEAR
  // ALL on W therefore only arms again, and the one after it clears.
  send(cm::ClearAll{P});  // the arming moves to the other map
  send(cm::ClearAll{W});
  EXPECT_EQ(map().size(), 1u);
  send(cm::ClearAll{W});
  EXPECT_TRUE(map().empty());
  // Clearing the workstation's map leaves the production's copy alone.
  EXPECT_EQ(app.automation.production_control->size(), 1u);
  EXPECT_FALSE(app.automation.clear_armed);
}

TEST_F(ControlSurfaces, ProfilesExportAndImport) {
  auto b = press(kNote, "CUT");
  b.label = "Go";
  map() = {b};
  const auto file = (dir.path() / "deck.qvcontrol").string();
  app.update(msg::FileActionDone{FileAction::ExportControlProfile, file});
  EXPECT_EQ(app.automation.control_status, "Exported to " + file + ".");
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(nlohmann::json::parse(text)["format"], "varek-switcher-control/1");
  EXPECT_NE(text.find("\n  \"bindings\""), std::string::npos) << "two spaces a level";

  // Importing adds to the end of the map without looking for duplicates, so the profile just
  // exported gives the same binding twice.
  send(cm::Imported{W, file});
  EXPECT_EQ(app.automation.control_status, "Added 1 binding from " + file + ".");
  ASSERT_EQ(map().size(), 2u);
  EXPECT_EQ(map()[1], b);
  EXPECT_EQ(saved()["control"]["bindings"].size(), 2u);

  struct Row {
    std::string text;
    std::string status;
  };
  const auto other = (dir.path() / "other.qvcontrol").string();
  // Each row stops at a different check: valid JSON of another format, then JSON that isn't a
  // profile object. The second status is compared only at its start, as a detailed reason follows
  // the bracket.
  for (const Row& r :
       {Row{R"({"format":"x","bindings":[]})", "Not imported: a profile of another kind (x)."},
        Row{"[1,2]", "Not imported: not a profile ("}}) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the import reads it.
    std::ofstream(other) << r.text;
    send(cm::Imported{W, other});
    ASSERT_TRUE(app.automation.control_status);
    EXPECT_EQ(app.automation.control_status->rfind(r.status, 0), 0u)
        << *app.automation.control_status;
    EXPECT_EQ(map().size(), 2u);
  }
  send(cm::Imported{W, (dir.path() / "missing.qvcontrol").string()});
  EXPECT_EQ(app.automation.control_status->rfind("Not imported: ", 0), 0u);

  // Into the production's own map, which is not the workstation's.
  app.update(msg::FileActionDone{FileAction::ImportControlProfile, file, {}, {}, 0, true});
  // This message goes to the App without send(), so the test has to wait for the file read itself.
  ASSERT_TRUE(settle());
  ASSERT_TRUE(app.automation.production_control);
  EXPECT_EQ(app.automation.production_control->size(), 1u);
  EXPECT_EQ(map().size(), 2u);
  // A cancelled dialog changes nothing; a failed write says so.
  app.automation.control_status.reset();
  send(cm::Exported{W, std::nullopt});
  EXPECT_FALSE(app.automation.control_status);
  // The path treats deck.qvcontrol, an ordinary file, as a folder, so the write must fail whatever
  // rights the test runs with.
  send(cm::Exported{W, (dir.path() / "deck.qvcontrol" / "x.qvcontrol").string()});
  EXPECT_EQ(app.automation.control_status->rfind("Couldn't export: ", 0), 0u);
}

TEST_F(ControlSurfaces, CardTexts) {
  ASSERT_TRUE(engine->add_input("syn:bars"));
  app.refresh();
  // A Pad without a device or input stands for a control that is not set yet, which is how the
  // card of a new binding begins.
  map() = {records::Binding{rc::Pad{}, act::Press{}}};
  auto c = control_ui::binding_card(page_reads(app), W, 0, map()[0]);
  EXPECT_EQ(c.control, "— not set —");
  EXPECT_FALSE(c.control_set || c.learning);
  EXPECT_EQ(c.kind, 0);
  EXPECT_FALSE(c.group);
  EXPECT_FALSE(c.command || c.action_list || c.range);
  EXPECT_EQ(c.groups.back(), "Custom command");
  EXPECT_TRUE(c.led_row) << "a control not set yet may still get a light";
  EXPECT_EQ(c.light, 0);
  EXPECT_FALSE(c.target || c.pvw);

  send(cm::Learn{W, 0});
  EXPECT_TRUE(control_ui::binding_card(page_reads(app), W, 0, map()[0]).learning);
  // The same index in the other scope is another binding, so it must not be marked as learning.
  EXPECT_FALSE(control_ui::binding_card(page_reads(app), P, 0, map()[0]).learning);
  EXPECT_EQ(control_ui::settings_view(page_reads(app), W).prompt,
            "Touch the control for the binding marked LEARNING…");
  send(cm::StopLearning{});

  // The layout's PGM 3 finds its catalogue action; with one input, "#3" stands alone.
  auto pgm = press(kNote, "PROGRAM #3");
  // The card is built from a binding that is not in the map: the view reads what it is handed, and
  // the scope and index say which card it is.
  c = control_ui::binding_card(page_reads(app), W, 0, pgm);
  ASSERT_TRUE(c.group);
  EXPECT_EQ(c.groups[*c.group], "Switch");
  ASSERT_TRUE(c.action_list && c.action);
  ASSERT_FALSE(c.options.empty());
  ASSERT_TRUE(c.options[0].choices && c.options[0].selected);
  // Position 2 is the first input's entry, shown by number and name but stored as "#1".
  EXPECT_EQ(c.options[0].choices->at(2),
            (std::pair<std::string, std::string>{"1 " + app.inputs[0].shared->name(), "#1"}));
  // No input has number 3, so the list gains a plain "#3" entry and selects it; the card then
  // shows what the binding holds instead of nothing.
  EXPECT_EQ(c.options[0].choices->at(*c.options[0].selected),
            (std::pair<std::string, std::string>{"#3", "#3"}));

  c = control_ui::binding_card(page_reads(app), W, 0, press(kNote, "CUT\nAUTO"));
  // The text is two commands and matches no single catalogue action, so the card falls back to the
  // custom group and shows the text for editing.
  EXPECT_EQ(c.groups[*c.group], "Custom command");
  EXPECT_EQ(c.command, "CUT\nAUTO");

  auto tally = press(kFader, "CUT");
  tally.feedback = records::Feedback{cond::Tally{"#1"}, 127, 0, 64};
  c = control_ui::binding_card(page_reads(app), W, 0, tally);
  EXPECT_EQ(c.target, (std::pair<std::string, std::string>{"#1 or a name", "#1"}));
  EXPECT_EQ(c.on, "127");
  EXPECT_EQ(c.off, "0");
  EXPECT_EQ(c.pvw, "64");
  EXPECT_FALSE(c.cant_light);
  tally.control = kBend;
  // A pitch bend that already has a light keeps its LED row, with a note that it can't light, so
  // the setting can be seen and removed. Without a light the row is left out.
  EXPECT_TRUE(control_ui::binding_card(page_reads(app), W, 0, tally).cant_light);
  tally.feedback.reset();
  EXPECT_FALSE(control_ui::binding_card(page_reads(app), W, 0, tally).led_row);

  auto bar = press(kFader, "");
  bar.action = act::TBar{};
  c = control_ui::binding_card(page_reads(app), W, 0, bar);
  EXPECT_EQ(c.tbar_note,
            "Moves the T-bar like the one on screen (INVERT if it runs the wrong way).");
  // A T-bar has nothing to choose from the catalogue, so the card offers a note in place of the
  // groups.
  EXPECT_TRUE(c.groups.empty());
}

TEST_F(ControlSurfaces, PageTexts) {
  // No hub has been given to the App yet, so this first view covers the page with no controllers,
  // no movement and no bindings.
  auto page = control_ui::settings_view(page_reads(app), W);
  EXPECT_EQ(page.controllers,
            "No controllers connected (MIDI devices and gamepads appear here when plugged in).");
  EXPECT_EQ(page.last_moved, "Last moved: —");
  EXPECT_FALSE(page.map_choice);
  EXPECT_EQ(page.empty,
            "Nothing mapped yet. SWITCHER LAYOUT learns a whole panel (PGM / PVW rows, CUT, AUTO, "
            "FTB, T-bar); + ADD maps one control to any command.");
  auto hub = std::make_shared<Hub>();
  hub->list = {{"Pad One", "MIDI", true}, {"Gamepad Two", "Gamepad", false}};
  app.services.control_hub = hub;
  EXPECT_EQ(control_ui::settings_view(page_reads(app), W).controllers,
            "Pad One (MIDI, LEDs) · Gamepad Two (Gamepad)");

  page = control_ui::settings_view(page_reads(app), P);
  // Without a map of its own the production's page is just the choice between the two maps; cards
  // and editing buttons would have nothing to act on.
  EXPECT_TRUE(page.map_choice && page.header_only);
  EXPECT_FALSE(page.own_map);
  EXPECT_EQ(page.map_note, "Using Switcher Settings → Control surfaces.");
  // The workstation gets one binding first, so the copy made by the next message has a card to
  // show and the empty-page text goes away.
  send(cm::Add{W});
  send(cm::UseOwnMap{true});
  page = control_ui::settings_view(page_reads(app), P);
  EXPECT_FALSE(page.header_only);
  EXPECT_EQ(page.map_note, "Saved with the production; starts as a copy of the workstation's.");
  EXPECT_EQ(page.cards.size(), 1u);
  EXPECT_FALSE(page.empty);
}

}  // namespace
}  // namespace qv::ui
