// Take controls: what the T-bar, FADE, MORPH and the take buttons send to the engine, the styles
// and labels of the take-button editor, and the parse context the GUI builds for command lines.
#include "panels/take/take.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/app_deps.hpp"
#include "support/fake_engine.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using namespace common;
namespace tk = common::transition_kind;
using testing::AppFixture;

// Tables and fixtures for what the take controls do. The same operator sequences run twice: on a
// recording engine, where the commands are compared as text, and on a real one, where the state
// left behind is compared with what those commands should cause. The editor tests work on the
// App's copy of a button and check both that copy and the stored button, since nothing may be
// stored before saving. The small builders here keep the tables short.
Transition wipe(WipePattern p, float softness = 0.04f, bool reverse = false, std::uint32_t f = 25) {
  return {tk::Wipe{p, softness, reverse}, f};
}
Transition dip(float r, float g, float b, std::uint32_t f = 25) { return {tk::Dip{{r, g, b}}, f}; }
records::TakeButton button(std::string label, Transition t) {
  return {std::move(label), records::take_action::Transition{t}};
}

// Turns a command into short text so that whole sequences compare as lists of strings. Softness
// and colour are left out: for transitions differing only there, the table shows that one was
// sent, not its values. A whole number prints without decimals, so a full bar reads TBar(1). An
// unlisted kind becomes "other" and still breaks the comparison.
std::string describe(const Command& c) {
  if (const auto* t = std::get_if<command::TBar>(&c)) return fmt::format("TBar({})", t->position);
  if (std::holds_alternative<command::Auto>(c)) return "Auto";
  if (const auto* s = std::get_if<command::SetTransition>(&c))
    return fmt::format("SetTransition({} {})",
                       take::kStyles[take::style_of(s->transition.kind)].name,
                       s->transition.frames);
  if (const auto* f = std::get_if<command::FtbFrames>(&c))
    return fmt::format("FtbFrames({})", f->frames);
  return "other";
}

// One operator sequence on a recording engine: the engine's transition and T-bar button before,
// the messages, and the engine commands they must give, in order.
struct TakeCase {
  const char* name;
  // What the engine already has; a move or take sends SetTransition only if the button's
  // transition differs from it, except that a take at rest sends it anyway.
  Transition engine_transition;
  records::TakeButton tbar;
  std::vector<Message> steps;
  // Must match exactly, so an extra command fails the case as well as a missing one.
  std::vector<std::string> sent;
  // Compared with tbar_flipped: true once the handle rests at, or starts from, its far end.
  bool inverted_after = false;
  // Compared with tbar_moving, which is also expected after the T-bar's own button starts an auto,
  // though not after FADE or MORPH.
  bool moving_after = false;
};

class Takes : public ::testing::Test, public AppFixture {
 protected:
  // The order matters: the engine gets its transition, the App reads it back, and only then is the
  // record cleared, so the setup's own SetTransition is not counted among the commands sent.
  std::vector<std::string> run(const TakeCase& c) {
    engine->command(command::SetTransition{c.engine_transition});
    app.refresh();
    app.take_panel.tbar_button = c.tbar;
    engine->commands.clear();
    // Copied, not referenced, because update consumes the message and the case is const.
    for (auto m : c.steps) app.update(std::move(m));
    std::vector<std::string> out;
    for (const auto& cmd : engine->commands) out.push_back(describe(cmd));
    return out;
  }
};

// Index 9 in RunTakeButton is the T-bar's button, and target 3 in SetTakeFrames is the fade to
// black. In the flip case the handle's path is turned round: after the first move to 1 completes,
// a second 1 is the new start and sends nothing, and pulling back to 0.75 sends 1 - 0.75 = 0.25.
std::vector<TakeCase> take_cases() {
  const auto fade = records::TakeButton::default_fade();
  return {
      {"a move with the same transition sends only the bar",
       {tk::Mix{}, 25},
       fade,
       {msg::TBarMoved{0.3f}, msg::TBarMoved{0.6f}},
       {"TBar(0.3)", "TBar(0.6)"},
       false,
       true},
      {"a move with another transition sets it first, once",
       {tk::Mix{}, 25},
       button("WIPE ⇨", wipe(WipePattern::Horizontal)),
       {msg::TBarMoved{0.3f}, msg::TBarMoved{0.6f}},
       {"SetTransition(Wipe ⇨ 25)", "TBar(0.3)", "TBar(0.6)"},
       false,
       true},
      {"a wipe that differs in softness alone differs",
       wipe(WipePattern::Horizontal, 0.1f),
       button("WIPE ⇨", wipe(WipePattern::Horizontal, 0.04f)),
       {msg::TBarMoved{0.2f}},
       {"SetTransition(Wipe ⇨ 25)", "TBar(0.2)"},
       false,
       true},
      {"a dip that differs in blue alone differs",
       dip(0, 0, 0.5f),
       button("DIP", dip(0, 0, 0)),
       {msg::TBarMoved{0.2f}},
       {"SetTransition(Dip 25)", "TBar(0.2)"},
       false,
       true},
      {"another length differs",
       {tk::Mix{}, 30},
       fade,
       {msg::TBarMoved{0.2f}},
       {"SetTransition(Mix 25)", "TBar(0.2)"},
       false,
       true},
      {"the bar pushed to its end completes and flips",
       {tk::Mix{}, 25},
       fade,
       {msg::TBarMoved{0.5f}, msg::TBarMoved{1.0f}},
       {"TBar(0.5)", "TBar(1)"},
       true,
       false},
      {"after the flip the handle at 1 is the start and pulling back runs the next",
       {tk::Mix{}, 25},
       fade,
       {msg::TBarMoved{1.0f}, msg::TBarMoved{1.0f}, msg::TBarMoved{0.75f}},
       {"TBar(1)", "TBar(0.25)"},
       true,
       true},
      {"the bar resting at its start sends nothing",
       {tk::Mix{}, 25},
       fade,
       {msg::TBarMoved{0.0f}, msg::TBarMoved{-0.5f}},
       {},
       false,
       false},
      {"a stinger on the T-bar's button moves as a 25-frame mix",
       {tk::Merge{}, 25},
       button("STING", {tk::Stinger{4, 10}, 40}),
       {msg::TBarMoved{0.3f}},
       {"SetTransition(Mix 25)", "TBar(0.3)"},
       false,
       true},
      {"FADE mid-move does nothing; the T-bar's button sends only Auto",
       {tk::Mix{}, 25},
       fade,
       {msg::TBarMoved{0.4f}, msg::TakeMix{}, msg::TakeMorph{}, msg::RunTakeButton{9}},
       {"TBar(0.4)", "Auto"},
       false,
       true},
      {"FADE at rest sets the fade and runs it",
       {tk::Mix{}, 25},
       fade,
       {msg::TakeMix{}},
       {"SetTransition(Mix 25)", "Auto"},
       false,
       false},
      {"a take while an auto runs is ignored",
       {tk::Mix{}, 25},
       fade,
       {msg::TakeMorph{}, msg::TakeMix{}, msg::RunTakeButton{9}},
       {"SetTransition(Morph 25)", "Auto"},
       false,
       false},
      {"the T-bar's STING button takes a 25-frame mix",
       {tk::Mix{}, 25},
       button("STING", {tk::Stinger{4, 10}, 40}),
       {msg::RunTakeButton{9}},
       {"SetTransition(Mix 25)", "Auto"},
       false,
       true},
      {"FTB's duration goes to the engine as it is",
       {tk::Mix{}, 25},
       fade,
       {msg::SetTakeFrames{0, 3}},
       {"FtbFrames(0)"},
       false,
       false},
  };
}

TEST_F(Takes, SequencesSendTheseCommands) {
  const auto cases = take_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One App and one engine serve all cases here, so the handle's flags and the engine's state,
    // including an auto still running, are cleared before the next case.
    app.take_panel.tbar_flipped = false;
    app.take_panel.tbar_moving = false;
    engine->set_state({});
    EXPECT_EQ(run(c), c.sent);
    EXPECT_EQ(app.take_panel.tbar_flipped, c.inverted_after);
    EXPECT_EQ(app.take_panel.tbar_moving, c.moving_after);
  }
}

// The same sequences on the real headless engine, judged by the state it is left in: the
// transition of the last SetTransition (else the one it had), the bar where the last TBar put it
// (at rest and the buses swapped once it reached its end), an Auto started (still running, or
// already done and the buses swapped), FTB's length.
TEST(TakesOnEngine, SequencesLeaveTheEngineInThisState) {
  // Here a new engine and App are made for each case, so buses swapped by one case cannot reach
  // the next.
  for (const auto& c : take_cases()) {
    SCOPED_TRACE(c.name);
    qv::test_support::TempDir dir{"ui-take-table"};
    auto e = testing::headless_engine();
    ASSERT_TRUE(e) << e.error();
    auto app = App::make(testing::app_deps(*e, std::make_shared<MessageQueue>(), dir.path()));
    const auto a = app.add_input("syn:bars");
    const auto b = app.add_input("syn:bars");
    ASSERT_TRUE(a && b);
    // Two separate inputs, so that a swap of program and preview can be seen.
    const BusSource pgm = bus_source::Input{*a}, pvw = bus_source::Input{*b};
    app.update(msg::Engine{command::Program{pgm}});
    app.update(msg::Engine{command::Preview{pvw}});
    app.update(msg::Engine{command::SetTransition{c.engine_transition}});
    app.take_panel.tbar_button = c.tbar;
    for (auto m : c.steps) app.update(std::move(m));
    const auto s = e->switcher().state();

    // The state is put into the same wording that describe gives a SetTransition, so it compares
    // directly with the table's strings.
    std::string transition =
        fmt::format("SetTransition({} {})", take::kStyles[take::style_of(s.transition.kind)].name,
                    s.transition.frames);
    // Starts as the transition the engine was given and is replaced below by the last
    // SetTransition in the list, if there is one.
    std::string want_transition = fmt::format(
        "SetTransition({} {})", take::kStyles[take::style_of(c.engine_transition.kind)].name,
        c.engine_transition.frames);
    float bar = 0.0f;
    int completions = 0;
    bool auto_started = false;
    std::optional<std::uint32_t> ftb;
    // Replays the expected commands as a small model. For TBar(1), TBar(0.25) it counts one
    // completion and leaves the bar at 0.25: the buses are swapped and the next transition is a
    // quarter through.
    for (const auto& sent : c.sent) {
      if (sent.starts_with("SetTransition(")) want_transition = sent;
      if (sent == "Auto") auto_started = true;
      if (sent.starts_with("TBar(")) {
        // Skips the five characters of "TBar("; stof stops at the closing bracket.
        bar = std::stof(sent.substr(5));
        // A bar at its end completes the transition, after which the engine's position is at rest
        // again.
        if (bar >= 1.0f) {
          ++completions;
          bar = 0.0f;
        }
      }
      if (sent.starts_with("FtbFrames(")) ftb = std::uint32_t(std::stoul(sent.substr(10)));
    }
    EXPECT_EQ(transition, want_transition);
    // Both buses must have traded places; one alone does not count.
    const bool swapped = s.program == pvw && s.preview == pgm;
    if (auto_started) {
      // An auto may still run or be done by now. If it is done, it has swapped the buses once more
      // than the completed moves did: with no completed move, swapped must be true.
      EXPECT_TRUE(s.auto_running || swapped != (completions % 2 == 1)) << "the auto runs or ran";
    } else {
      // Two completions would bring the buses back, so only an odd count leaves them swapped.
      EXPECT_EQ(swapped, completions % 2 == 1);
      EXPECT_FALSE(s.auto_running);
      EXPECT_FLOAT_EQ(s.position, bar);
    }
    // The engine keeps a fade to black of at least one frame.
    if (ftb) {
      EXPECT_EQ(s.ftb_frames, std::max(*ftb, 1u));
    }
    EXPECT_EQ(app.take_panel.tbar_flipped, c.inverted_after);
    EXPECT_EQ(app.take_panel.tbar_moving, c.moving_after);
  }
}

TEST_F(Takes, OtherButtonsRunTheirOwnTransitionOnlyAtRest) {
  app.take_panel.take_buttons[2] = button("STING", {tk::Stinger{7, 12}, 25});
  app.take_panel.take_buttons[3] = {"x", records::take_action::None{}};
  engine->commands.clear();
  app.update(msg::RunTakeButton{3});
  app.update(msg::RunTakeButton{40});
  EXPECT_TRUE(engine->commands.empty()) << "an empty button and a missing index do nothing";
  app.update(msg::RunTakeButton{2});
  // Fatal, since the next line indexes the list.
  ASSERT_EQ(engine->commands.size(), 2u);
  EXPECT_EQ(std::get<command::SetTransition>(engine->commands[0]).transition,
            (Transition{tk::Stinger{7, 12}, 25}))
      << "a stinger runs as it is off the T-bar";
  // The auto started by the first press has not ended on this engine, so a second press must add
  // nothing.
  app.update(msg::RunTakeButton{2});
  EXPECT_EQ(engine->commands.size(), 2u) << "ignored while the auto runs";
}

TEST_F(Takes, DurationsAndTheFadeToBlackTarget) {
  // A fade needs at least one frame, so 0 is raised to 1 in the panel, whereas the fade to black
  // above passes its 0 on unchanged.
  app.update(msg::SetTakeFrames{0, take::kFadeTarget});
  app.update(msg::SetTakeFrames{40, take::kMorphTarget});
  EXPECT_EQ(app.take_panel.mix_frames, 1u) << "a FADE of 0 stores 1";
  EXPECT_EQ(app.take_panel.morph_frames, 40u);
  EXPECT_EQ(take::duration_title(take::kFadeTarget), "FADE duration");
  EXPECT_EQ(take::duration_title(take::kMorphTarget), "MORPH duration");
  EXPECT_EQ(take::duration_title(3), "FTB duration");
}

// The take-button editor works on a copy that reaches the buttons only when saved.
class TakeEditor : public ::testing::Test, public AppFixture {
 protected:
  void edit(std::size_t index) { app.update(msg::EditTakeButton{index}); }
  // Refers to the copy inside the App; call it only while the editor is open, as saving or closing
  // ends the copy.
  const records::TakeButton& copy() { return *app.take_panel.button_edit; }
};

TEST_F(TakeEditor, StylesRelabelOnlyTheSystemsOwnLabels) {
  struct Case {
    const char* name;
    records::TakeButton start;
    std::vector<Message> steps;
    std::string label;
  };
  // TransitionStyle renames a label the system made, or an empty one, and leaves a typed one
  // alone. SetTransition does not touch the label, even when it turns a dip into a box wipe. In
  // the last case going through the nothing action drops the wipe, so the transition action starts
  // again from a mix.
  const Case cases[] = {
      {"DIP becomes WIPE ⇩", button("DIP", dip(0, 0, 0)), {msg::TransitionStyle{3}}, "WIPE ⇩"},
      {"a typed label is kept", button("Intro", dip(0, 0, 0)), {msg::TransitionStyle{3}}, "Intro"},
      {"the empty label follows", {}, {msg::TransitionStyle{5}}, "IRIS"},
      {"FADE follows", records::TakeButton::default_fade(), {msg::TransitionStyle{7}}, "MORPH"},
      {"a length or colour change never relabels",
       button("DIP", dip(0, 0, 0)),
       {msg::SetTransition{wipe(WipePattern::Box)}},
       "DIP"},
      {"the commands action empties an automatic label",
       button("MIX", {tk::Mix{}, 25}),
       {msg::TakeAction{2}},
       ""},
      {"the transition action names its mix", {}, {msg::TakeAction{1}}, "MIX"},
      {"a wipe's label follows its pattern, whatever its softness",
       {},
       {msg::TransitionStyle{4}, msg::TakeAction{0}, msg::TakeAction{1}},
       "MIX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.take_panel.take_buttons[0] = c.start;
    edit(0);
    for (auto m : c.steps) app.update(std::move(m));
    EXPECT_EQ(copy().label, c.label);
    EXPECT_EQ(app.take_panel.take_buttons[0], c.start) << "nothing stored before saving";
    // Drops the copy, so the next case opens on its own start button.
    app.update(msg::CloseModal{});
  }
  // Softness and reverse are set here to show that neither enters the label.
  EXPECT_EQ(take::transition_label(wipe(WipePattern::Diagonal, 0.3f, true)), "WIPE ◢");
}

TEST_F(TakeEditor, StingerStyleTakesTheFirstStingerInputAndHalfItsFrames) {
  engine->add_input("file:///clips/alpha.mov");  // a file input with alpha, earlier in the list
  engine->inputs().back()->update_info([](engine::InputInfo& i) { i.video = "1920x1080 RGBA"; });
  // The id is kept to show below that the editor chose this input, not the alpha file ahead of it.
  const auto sting = *engine->add_input("stinger:/clips/logo.mov");
  app.refresh();
  edit(1);  // an empty button: no action
  app.update(msg::TransitionStyle{take::kStingerStyle});
  const auto& t = std::get<records::take_action::Transition>(copy().action).transition;
  // A cut of 12 is half of 25 rounded down.
  EXPECT_EQ(t, (Transition{tk::Stinger{sting, 12}, 25}));
  EXPECT_EQ(copy().label, "STING");
  EXPECT_TRUE(app.take_panel.stinger) << "the clip editor opens on it";
  // The queue is not pumped in this test, so no clip length has come in and the fit to the clip is
  // still waiting.
  EXPECT_TRUE(app.take_panel.stinger->fit_pending);
  EXPECT_FALSE(app.take_panel.stinger_reload) << "taken by the editor";
  // A transition without a stinger closes the editor again.
  app.update(msg::TransitionStyle{0});
  EXPECT_FALSE(app.take_panel.stinger);
}

TEST_F(TakeEditor, ResetSaveAndTheT_BarsButton) {
  app.take_panel.take_buttons[3] = button("Intro", {tk::Mix{}, 10});
  app.take_panel.tbar_button = button("WIPE ⇨", wipe(WipePattern::Horizontal));
  app.update(msg::ShowTakeButtonMenu{3});
  // An ordinary button resets to empty, while index 9 below resets to the 25-frame fade: the T-bar
  // must have a transition to run.
  app.update(msg::ResetTakeButton{3});
  EXPECT_EQ(app.take_panel.take_buttons[3], records::TakeButton{});
  EXPECT_FALSE(app.take_panel.take_button_menu);
  app.update(msg::ResetTakeButton{9});
  EXPECT_EQ(app.take_panel.tbar_button.label, "FADE");
  EXPECT_EQ(app.take_panel.tbar_button.action,
            (records::TakeAction{records::take_action::Transition{{tk::Mix{}, 25}}}));
  // A full copy of the buttons, so a reset with index 40 is shown to change none of them.
  const auto before = app.take_panel.take_buttons;
  app.update(msg::ShowTakeButtonMenu{1});
  app.update(msg::ResetTakeButton{40});
  EXPECT_EQ(app.take_panel.take_buttons, before);
  EXPECT_FALSE(app.take_panel.take_button_menu) << "an index past the end only closes the menu";

  edit(9);
  // The last argument marks the T-bar's button; the second call differs only there and gets the
  // ninth style.
  const auto styles = take::transition_editor_view(app.take_panel, show::house_format(app).rate,
                                                   app.inputs, {tk::Mix{}, 25}, true)
                          .styles;
  EXPECT_EQ(styles.size(), 8u) << "no stinger for the T-bar's button";
  EXPECT_EQ(take::transition_editor_view(app.take_panel, show::house_format(app).rate, app.inputs,
                                         {tk::Mix{}, 25}, false)
                .styles.size(),
            9u);
  app.update(msg::SetTakeButtonLabel{"  Opener  "});
  app.update(msg::SaveTakeButton{9});
  EXPECT_EQ(app.take_panel.tbar_button.label, "Opener") << "trimmed";
  EXPECT_FALSE(app.modal);

  edit(2);
  app.update(msg::TakePreset{"CAM 1", "CUT Camera 1"});
  // Index 77 belongs to no button. The dialog still closes, and button 2 stays empty although the
  // copy held a preset, so a save goes by the index in the message and not by the button that was
  // opened.
  app.update(msg::SaveTakeButton{77});
  EXPECT_FALSE(app.modal);
  EXPECT_EQ(app.take_panel.take_buttons[2], records::TakeButton{})
      << "a save past the end drops the copy";
}

TEST(TakeTexts, DurationsChipsAndTheHandle) {
  EXPECT_EQ(take::duration_text(25, {50, 1}), "25 f · 0.50 s");
  // 30 frames at 30000/1001 last 1.001 s, shown with two decimals as 1.00.
  EXPECT_EQ(take::duration_text(30, {30000, 1001}), "30 f · 1.00 s");
  struct Handle {
    bool moving, inverted;
    float position, shown;
  };
  // At rest the position is ignored and the handle sits at 0, or at 1 when inverted. While moving,
  // an inverted handle shows 1 minus the position, so 0.25 gives 0.75. A position of 1.5 is held
  // at 1.
  for (const auto& h : {Handle{true, false, 0.3f, 0.3f}, Handle{false, false, 0.3f, 0.0f},
                        Handle{true, true, 0.25f, 0.75f}, Handle{false, true, 0.5f, 1.0f},
                        Handle{true, false, 1.5f, 1.0f}}) {
    EXPECT_FLOAT_EQ(take::tbar_handle(h.moving, h.inverted, h.position), h.shown)
        << h.moving << h.inverted << h.position;
  }
}

TEST_F(TakeEditor, TransitionSectionByKind) {
  auto red = take::transition_editor_view(app.take_panel, show::house_format(app).rate, app.inputs,
                                          dip(0.8f, 0.06f, 0.12f), false);
  ASSERT_EQ(red.dip_chips.size(), 4u);
  std::vector<std::string> lit;
  for (const auto& c : red.dip_chips)
    if (c.selected) lit.push_back(c.label);
  // The whole list is compared, so a second lit chip would fail as well.
  EXPECT_EQ(lit, std::vector<std::string>{"RED"});
  for (const auto& c : take::transition_editor_view(app.take_panel, show::house_format(app).rate,
                                                    app.inputs, dip(0.5f, 0.5f, 0.5f), false)
                           .dip_chips)
    EXPECT_FALSE(c.selected) << c.label;
  ASSERT_TRUE(red.duration);
  // 25 frames shown as 0.50 s means that the App's house rate here is 50 frames a second, without
  // this test setting it.
  EXPECT_EQ(red.duration->value_text, "25 f · 0.50 s");

  const auto w =
      take::transition_editor_view(app.take_panel, show::house_format(app).rate, app.inputs,
                                   wipe(WipePattern::Circle, 0.12f, false, 40), false);
  ASSERT_TRUE(w.direction);
  EXPECT_EQ(w.direction->label, "DIRECTION: NORMAL");
  // The direction control's message carries the complete transition with reverse turned over.
  // Circle, 0.12 and 40 frames are all compared, since a part left out would be lost when the
  // message is applied.
  EXPECT_EQ(ui::get<msg::SetTransition>(w.direction->message).transition,
            wipe(WipePattern::Circle, 0.12f, true, 40));
  // A slider gives fractions; 200.7 becomes 200, cut off and not rounded to 201.
  const auto dragged = ui::get<msg::SetTransition>(
      take::duration_message(wipe(WipePattern::Circle, 0.12f, true, 40), 200.7f));
  EXPECT_EQ(dragged.transition, wipe(WipePattern::Circle, 0.12f, true, 200))
      << "whole frames; the wipe's parameters travel unchanged";
}

}  // namespace
}  // namespace qv::ui
