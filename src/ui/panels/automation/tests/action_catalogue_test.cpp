// The control-surface action catalogues: what they hold, filling and matching templates, the
// pick a stored command stands for, and the binding functions of the mapping page.
#include "panels/automation/action_catalogue.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qv::ui {
namespace {

using namespace control_actions;

// Looks in the press catalogue first, then in the analog one. An id found in neither fails the
// test without ending it and yields an empty static def, so the returned reference stays valid;
// that def has no options to index.
const ActionDef& action(std::string_view id) {
  for (const auto* cat : {&press_actions(), &analog_actions()})
    for (const auto& a : *cat)
      if (a.id == id) return a;
  ADD_FAILURE() << "no action " << id;
  static const ActionDef none;
  return none;
}

TEST(Catalogues, ContentsAndGroups) {
  const auto& press = press_actions();
  EXPECT_EQ(press.size(), 60u);
  for (const auto& a : press) EXPECT_NE(a.id, "command");
  // Both group lists are compared as ordered vectors, so moving a group breaks the test just as
  // renaming one does.
  EXPECT_EQ(
      action_groups(press),
      (std::vector<std::string>{"Switch", "Supers", "Audio", "Show", "Prompter", "Profanity delay",
                                "Replay", "PTZ", "Scripts", "Triggers", "Sub-mixes", "Clocks"}));
  const auto& analog = analog_actions();
  ASSERT_EQ(analog.size(), 12u);
  EXPECT_EQ(action_groups(analog),
            (std::vector<std::string>{"Prompter", "Audio", "Supers", "PTZ", "Replay"}));
  // A fader's command keeps "{v}" as the slot for the moving value, and the range says what the
  // ends of its travel stand for. An option with the id "v" would claim that same slot, so none
  // may have it.
  for (const auto& a : analog) {
    EXPECT_TRUE(a.range) << a.id;
    EXPECT_NE(a.cmd.find("{v}"), std::string::npos) << a.id;
    for (const auto& o : a.options) EXPECT_NE(o.id, "v") << a.id;
  }
  // The range runs downwards, from 0 to -300: its two ends are kept in the order given, not
  // sorted.
  EXPECT_EQ(action("v_prompt_back").range, (Range{0.0f, -300.0f}));
  EXPECT_EQ(action("v_replay_speed").options[0].choices.size(), 2u);
  // The document's options become the catalogue's: a dropdown keeps its choices.
  const auto& kind = action("transition").options[0];
  EXPECT_EQ(kind.kind, OptionKind::Choice);
  EXPECT_EQ(kind.choices.front().first, "mix");
  EXPECT_EQ(action("transition").options[1].kind, OptionKind::Text) << "number";
  EXPECT_EQ(action("transition").options[1].default_, "25");
  EXPECT_EQ(action("ptz_move").options[0].kind, OptionKind::Camera);
  EXPECT_EQ(action("preview").group, "Switch");
}

TEST(Catalogues, OptionsFromTheDocument) {
  // Builds one option as the document holds it. A nullopt leaves the default unset, while nullptr
  // sets a default that is JSON null; both have to come out as an empty string.
  auto opt = [](std::string type, std::optional<nlohmann::json> def,
                std::vector<std::pair<std::string, std::string>> choices = {}) {
    records::JsonOpt o;
    o.type = std::move(type);
    o.id = "x";
    o.label = "X";
    if (def) o.default_ = json::Value(*def);
    o.choices = std::move(choices);
    return o;
  };
  // Paired by index with the rows of `want`. Numbers and booleans turn into their text (5 gives
  // "5", true gives "true"), the unlisted type "slider" falls back to Text, and choices given to a
  // text option are dropped.
  const std::vector<records::JsonOpt> in{opt("dropdown", "b", {{"a", "A"}, {"b", "B"}}),
                                         opt("number", 5),
                                         opt("text", true),
                                         opt("source", std::nullopt),
                                         opt("camera", "PREVIEW"),
                                         opt("slider", 0.5),
                                         opt("text", "t", {{"dropped", "D"}}),
                                         opt("input", nullptr),
                                         opt("output", "")};
  struct Want {
    OptionKind kind;
    std::string def;
    std::size_t choices;
  };
  const Want want[] = {{OptionKind::Choice, "b", 2},       {OptionKind::Text, "5", 0},
                       {OptionKind::Text, "true", 0},      {OptionKind::Source, "", 0},
                       {OptionKind::Camera, "PREVIEW", 0}, {OptionKind::Text, "0.5", 0},
                       {OptionKind::Text, "t", 0},         {OptionKind::Input, "", 0},
                       {OptionKind::Output, "", 0}};
  const auto out = options_from_json(in);
  // Ends the test on a length mismatch, since the loop below indexes `want` with positions taken
  // from `out`.
  ASSERT_EQ(out.size(), std::size(want));
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].kind, want[i].kind) << i;
    EXPECT_EQ(out[i].default_, want[i].def) << i;
    EXPECT_EQ(out[i].choices.size(), want[i].choices) << i;
  }
}

TEST(Templates, Fill) {
  struct Case {
    std::string_view id;
    Values values;
    std::string command;
  };
  // With no values the defaults fill in, so "transition" gives "mix" and "25". Values are trimmed
  // and inner runs of spaces become one ("Big  Show" gives "Big Show"), a blank value leaves no
  // trailing space, a key the template lacks is ignored, and "{v}" stays as it is.
  const Case cases[] = {
      {"transition", {}, "TRANSITION mix 25"},
      {"replay_export", {{"event", "3"}}, "REPLAY EXPORT 3 PRORES"},
      {"script_run", {{"name", "Big  Show"}}, "SCRIPT RUN \"Big Show\""},
      {"preview", {{"src", "   "}}, "PREVIEW"},
      {"preview", {{"src", " #2 "}, {"nobody", "x"}}, "PREVIEW #2"},
      {"v_gain", {{"input", "#1"}}, "GAIN #1 {v}"},
      {"v_gain", {}, "GAIN #1 {v}"},
      {"super", {{"n", "3"}, {"op", "ON"}}, "SUPER 3 ON"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_command(action(c.id), c.values), c.command) << c.id;
}

TEST(Templates, Match) {
  struct Case {
    std::string_view tmpl, text;
    std::optional<Values> values;
  };
  // An empty Values is a match that captured nothing; nullopt is no match. "PREVIEW" fails against
  // "PREVIEW {src}" because the space before the option is literal text, while "PREVIEW " matches
  // with an empty src. An option ends where the next literal text begins and the last one takes
  // the rest, so "A PLAY 3" splits into "A" and "PLAY 3". What "{v}" covers is not captured.
  const Case cases[] = {
      {"GAIN {input} {v}", "GAIN #1 {v}", Values{{"input", "#1"}}},
      {"GAIN {input} {v}", "GAIN #1 -12.5", Values{{"input", "#1"}}},
      {"CUT", "CUT  ", Values{}},
      {"CUT", "CUTS", std::nullopt},
      {"PREVIEW {src}", "PREVIEW", std::nullopt},
      {"PREVIEW {src}", "PREVIEW ", Values{{"src", ""}}},
      {"PREVIEW {src", "PREVIEW 1", std::nullopt},  // never closed
      {"", "  ", Values{}},
      {"", "x", std::nullopt},
      {"REPLAY {ch} {op}", "REPLAY A PLAY 3", Values{{"ch", "A"}, {"op", "PLAY 3"}}},
      {"{a} {a}", "1 2", Values{{"a", "2"}}},  // the later one wins
      {"SCRIPT RUN \"{name}\" {args}", "SCRIPT RUN \"Intro\" go",
       Values{{"name", "Intro"}, {"args", "go"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_command(c.tmpl, c.text), c.values) << c.tmpl << " / " << c.text;
}

TEST(Templates, PickForCommand) {
  struct Case {
    std::string_view command;
    std::optional<Range> range;
    bool analog;
    std::optional<std::string> action;
    Values values;
  };
  // Several fader actions share the text "PROMPT SPEED {v}", so the range tells them apart: 0 to
  // -300 is v_prompt_back, -300 to 300 is v_prompt_both. A range that fits none of them, such as 1
  // to 2, or no range at all gives v_prompt_fwd. A bare "PREVIEW" finds its action here with an
  // empty src, although matching the template directly refuses it.
  const Case cases[] = {
      {"PREVIEW", {}, false, "preview", {{"src", ""}}},
      {"  CUT ", {}, false, "cut", {}},
      {"PROMPT SPEED {v}", Range{0.0f, -300.0f}, true, "v_prompt_back", {}},
      {"PROMPT SPEED {v}", Range{-300.0f, 300.0f}, true, "v_prompt_both", {}},
      {"PROMPT SPEED {v}", Range{1.0f, 2.0f}, true, "v_prompt_fwd", {}},
      {"PROMPT SPEED {v}", {}, true, "v_prompt_fwd", {}},
      // A reading whose choices fit beats an earlier one that stuffs the rest into a choice.
      {"PROMPT SPEED 120", {}, false, "prompter_speed", {{"speed", "120"}}},
      {"CLOCK AIR 19:00", {}, false, "clock_air", {{"time", "19:00"}}},
      {"MIX #3 PROGRAM BARS",
       {},
       false,
       "mix_source",
       {{"mix", "#3"}, {"bus", "PROGRAM"}, {"src", "BARS"}}},
      // The last option takes the rest of the line: an earlier reading whose last choice begins
      // the rest wins over a later one.
      {"REPLAY A PLAY 3", {}, false, "replay_transport", {{"ch", "A"}, {"op", "PLAY 3"}}},
      {"REPLAY IN", {}, false, "replay_mark", {{"mark", "IN"}}},
      {"REPLAY B LIVE", {}, false, "replay_transport", {{"ch", "B"}, {"op", "LIVE"}}},
      {"CUT\nAUTO", {}, false, std::nullopt, {}},
      {"   ", {}, false, std::nullopt, {}},
      {"SOMETHING ELSE", {}, false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto pick =
        pick_for_command(c.analog ? analog_actions() : press_actions(), c.command, c.range);
    // Once both sides agree on whether there is a pick, the `continue` covers the cases that
    // expect none, and the dereferences below it are valid for the others.
    ASSERT_EQ(pick.has_value(), c.action.has_value()) << c.command;
    if (!pick) continue;
    EXPECT_EQ(pick->action, *c.action) << c.command;
    EXPECT_EQ(pick->options, c.values) << c.command;
  }
}

// Without a pick the binding stands for a command typed by hand, which pick_of has to work out
// from the text.
records::Binding press(std::string text, std::optional<records::Pick> pick = {}) {
  records::Binding b;
  b.action = records::action::Press{std::move(text)};
  b.pick = std::move(pick);
  return b;
}

TEST(Bindings, Picks) {
  records::Binding fader;
  // Shares its text with the other prompter speed faders; the downward range alone makes it
  // v_prompt_back.
  fader.action = records::action::Value{"PROMPT SPEED {v}", 0.0f, -300.0f};
  struct Case {
    std::string name;
    records::Binding binding;
    std::optional<std::string> action;
  };
  // A stored pick comes back as it is, even when its text says something else ("CUT" with
  // "custom") or the catalogue has no such action ("gone"). The text is matched when no pick is
  // stored.
  const Case cases[] = {
      {"typed, matches nothing", press("SOMETHING ELSE "), std::nullopt},
      {"typed, matches the catalogue", press("CUT "), "cut"},
      {"empty", press("  "), std::nullopt},
      {"custom pick", press("CUT", records::Pick{"custom", {}}), "custom"},
      {"kept pick", press("", records::Pick{"ftb", {}}), "ftb"},
      {"unknown pick", press("CUT", records::Pick{"gone", {}}), "gone"},
      {"fader by its range", fader, "v_prompt_back"},
      {"T-bar", records::Binding{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto pick = pick_of(c.binding);
    EXPECT_EQ(pick ? std::optional(pick->action) : std::nullopt, c.action) << c.name;
  }
  EXPECT_FALSE(pick_of(records::Binding{})) << "the T-bar has no pick";
  // Compares addresses: catalogue_for returns a reference to the shared catalogue itself, not a
  // copy. The T-bar has no fader catalogue entry and gets the press one.
  EXPECT_EQ(&catalogue_for(fader.action), &analog_actions());
  EXPECT_EQ(&catalogue_for(records::action::TBar{}), &press_actions());
}

TEST(Bindings, ApplyPick) {
  auto b = press("CUT");
  const records::Pick mute{"mute", {{"input", "#4"}, {"op", "OFF"}}};
  // The pick both rewrites the command from its template and is stored in the binding, so the old
  // "CUT" is gone.
  apply_pick(b, mute, true);
  EXPECT_EQ(b.action, records::Action(records::action::Press{"MUTE #4 OFF"}));
  EXPECT_EQ(b.pick, mute);

  // The whole binding is compared with this copy, so an unknown action may change neither the
  // command nor the stored pick.
  const auto before = b;
  apply_pick(b, records::Pick{"no_such", {}}, true);
  EXPECT_EQ(b, before) << "an unknown key changes nothing";

  records::Binding fader;
  fader.action = records::action::Value{"", 0.0f, 1.0f};
  // The last argument decides about the range: with false the binding keeps its own 0 to 1, with
  // true it takes the catalogue's -60 to 10. The command is filled in both times.
  apply_pick(fader, records::Pick{"v_gain", {{"input", "#2"}}}, false);
  EXPECT_EQ(fader.action, records::Action(records::action::Value{"GAIN #2 {v}", 0.0f, 1.0f}));
  apply_pick(fader, records::Pick{"v_gain", {{"input", "#2"}}}, true);
  EXPECT_EQ(fader.action, records::Action(records::action::Value{"GAIN #2 {v}", -60.0f, 10.0f}));
  EXPECT_EQ(pick_of(fader)->action, "v_gain");
}

TEST(Bindings, StandardSet) {
  const auto list = control_ui::standard_bindings();
  // The checks below go by position, so the order matters as well as the count: 15 is PVW 8, 16 is
  // CUT and 19, the last, is the T-bar.
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().label, "PGM 1");
  EXPECT_EQ(list.front().action, records::Action(records::action::Press{"PROGRAM #1"}));
  EXPECT_EQ(list.front().feedback->when, records::Condition(records::condition::Program{"#1"}));
  EXPECT_EQ(list[15].label, "PVW 8");
  EXPECT_EQ(list[15].feedback->when, records::Condition(records::condition::Preview{"#8"}));
  EXPECT_EQ(list[16].label, "CUT");
  EXPECT_FALSE(list[16].feedback);
  EXPECT_EQ(list[17].feedback->when, records::Condition(records::condition::Transitioning{}));
  EXPECT_EQ(list[18].feedback->when, records::Condition(records::condition::Ftb{}));
  EXPECT_EQ(list.back().label, "T-bar");
  EXPECT_EQ(list.back().action, records::Action(records::action::TBar{}));
  EXPECT_FALSE(list.back().feedback);
  // The standard set stores commands without picks; what the mapping page shows for them comes
  // from matching the text.
  for (const auto& b : list) EXPECT_FALSE(b.pick) << b.label;
}

TEST(MappingLists, GroupActionsAndMatches) {
  const std::vector<ActionDef> fixture{
      {"a", "Switch", "cut it", "CUT", {}, {}},
      {"b", "Audio", "mute", "MUTE {input}", {}, {}},
      {"c", "Switch", "cut again", "CUT", {}, {}},
      {"d", "Audio", "anything muted", "MUTE {what}", {}, {}},
  };
  // Returns each action whose template fits, in catalogue order, where pick_for_command settles on
  // one. "MUTE #1" fits both b and d, whose templates differ just in the option's name.
  const auto two = control_ui::matching_actions(fixture, "MUTE #1");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].first->id, "b");
  EXPECT_EQ(two[0].second, (Values{{"input", "#1"}}));
  EXPECT_EQ(two[1].first->id, "d");
  // A command of two lines matches nothing, even though each of its lines would match an action by
  // itself.
  EXPECT_TRUE(control_ui::matching_actions(fixture, "MUTE #1\nCUT").empty());
  // As typed, this fits neither template: it has leading spaces and lacks the space that both have
  // after "MUTE".
  EXPECT_EQ(control_ui::matching_actions(fixture, "  MUTE").size(), 2u) << "the trimmed retry";
}

}  // namespace
}  // namespace qv::ui
