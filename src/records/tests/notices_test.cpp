// The documents built into the program: the open-source notices and the control-action
// catalogue, read through their records, and the readers' refusals.

#include "qv/records/notices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "qv/common/json/native.hpp"
#include "qv/records/actions.hpp"
#include "qv/test_support/files.hpp"

namespace qv::records {
namespace {

namespace fsys = std::filesystem;

std::string repo_file(const std::string& rel) {
  return test_support::read_file(test_support::source_path(rel));
}

TEST(Notices, TheEmbeddedDocumentKeepsItsOrderAndNumbering) {
  const Notices& n = embedded_notices();
  ASSERT_FALSE(n.components.empty());
  // Products first, then packages sorted by name and version as bytes.
  auto first_lib = std::find_if(n.components.begin(), n.components.end(),
                                [](const Component& c) { return c.kind != "component"; });
  EXPECT_TRUE(std::all_of(first_lib, n.components.end(),
                          [](const Component& c) { return c.kind != "component"; }));
  EXPECT_TRUE(std::is_sorted(first_lib, n.components.end(), [](const auto& a, const auto& b) {
    return std::tie(a.name, a.version) < std::tie(b.name, b.version);
  }));
  // Texts are numbered by first use: each entry names a text already seen or the next one,
  // and every text is used.
  std::uint64_t next = 0;
  for (const Component& c : n.components) {
    ASSERT_LE(c.text, next) << c.name;
    if (c.text == next) ++next;
    EXPECT_TRUE(n.text_of(c)) << c.name;
  }
  EXPECT_EQ(next, n.texts.size());
  std::set<std::string> distinct(n.texts.begin(), n.texts.end());
  EXPECT_EQ(distinct.size(), n.texts.size());
  // The typeface the window embeds is a runtime component with its licence's full text.
  const auto inter = std::find_if(n.components.begin(), n.components.end(),
                                  [](const Component& c) { return c.name == "Inter typeface"; });
  ASSERT_NE(inter, n.components.end());
  EXPECT_EQ(inter->kind, "component");
  EXPECT_EQ(inter->license, "OFL-1.1");
  const auto ofl = n.text_of(*inter);
  ASSERT_TRUE(ofl);
  EXPECT_NE(ofl->find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);
  EXPECT_NE(ofl->find("PERMISSION & CONDITIONS"), std::string::npos);
  // The document is compact, and the same object is handed to every caller and thread.
  EXPECT_EQ(embedded_notices_text().find("\n  "), std::string_view::npos);
  const Notices* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &embedded_notices(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, &n);
  EXPECT_EQ(embedded_notices_text(), repo_file("src/records/notices/notices.json"));
}

TEST(Notices, ReadingForms) {
  constexpr std::string_view entry =
      R"({"name": "a", "version": "1", "license": "MIT", "url": "u", "kind": "library", "text": 0)";
  auto extra = read_notices(R"({"components": [)" + std::string(entry) + R"(, "seventh": [1]}, )" +
                            std::string(entry) + R"(}], "texts": ["T"]})");
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(extra->components.size(), 2u);
  EXPECT_EQ(extra->text_of(extra->components[1]), "T");

  auto past = read_notices(R"({"components": [["a", "1", "MIT", "u", "component", 5]],
                               "texts": []})");
  ASSERT_TRUE(past);
  EXPECT_FALSE(past->text_of(past->components[0]));
  auto arrays = read_notices(R"([[["a", "1", "MIT", "u", "library", 0]], ["T"]])");
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->components[0], (Component{"a", "1", "MIT", "u", "library", 0}));

  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"components": [{"name": "a", "version": "1", "license": "MIT", "kind": "k",
           "text": 0}], "texts": []})",
       "missing field `url`"},
      {R"({"components": [["a", "1", "MIT", "u", "k", -1]], "texts": []})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"components": [["a", "1", "MIT", "u", "k", 0.5]], "texts": []})",
       "invalid type: floating point `0.5`, expected u64"},
      {R"({"components": [["a", "1", "MIT", "u", "k"]], "texts": []})",
       "invalid length 5, expected struct Component with 6 elements"},
      {R"([[]])", "invalid length 1, expected struct Notices with 2 elements"},
      {R"([[], [], []])", "trailing characters"},
      {R"({"components": [], "texts": [null]})", "invalid type: null, expected a string"},
      {R"({"components": []})", "missing field `texts`"},
      {R"({"texts": [], "texts": []})", "duplicate field `texts`"},
  };
  for (const auto& c : cases) {
    auto r = read_notices(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(ActionCatalogue, TheBuiltInDocumentReadsInDocumentOrder) {
  const JsonActions& cat = catalogue();
  ASSERT_EQ(cat.actions.size(), 61u);
  EXPECT_EQ(cat.actions[0].id, "cut");
  EXPECT_EQ(cat.actions[0].cmd, "CUT");
  EXPECT_TRUE(cat.actions[0].options.empty());
  const std::vector<std::string_view> order = {"cut",
                                               "auto",
                                               "fade",
                                               "morph",
                                               "ftb",
                                               "preview",
                                               "program",
                                               "transition",
                                               "duration",
                                               "tbar",
                                               "button",
                                               "super",
                                               "super_source",
                                               "supers_all",
                                               "mute",
                                               "gain",
                                               "afv",
                                               "master",
                                               "onair",
                                               "prompter",
                                               "prompter_speed",
                                               "prompter_nudge",
                                               "prompter_section",
                                               "prompter_size",
                                               "record",
                                               "output",
                                               "delay_dump",
                                               "delay_cancel",
                                               "replay_mark",
                                               "replay_last",
                                               "replay_transport",
                                               "replay_event",
                                               "replay_speed",
                                               "replay_angle",
                                               "replay_step",
                                               "replay_reel",
                                               "replay_reel_clear",
                                               "replay_export",
                                               "replay_export_reel",
                                               "ptz_move",
                                               "ptz_zoom",
                                               "ptz_stop",
                                               "ptz_home",
                                               "ptz_focus",
                                               "ptz_preset",
                                               "ptz_store",
                                               "script_run",
                                               "script_stop",
                                               "trigger_fire",
                                               "trigger_enable",
                                               "mix_switch",
                                               "mix_source",
                                               "delay_on",
                                               "delay_off",
                                               "replay_record",
                                               "command",
                                               "clock_segment",
                                               "clock_plan",
                                               "clock_air",
                                               "clock_offair",
                                               "light"};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(cat.actions[i].id, order[i]);

  // The option types of every option id, and the counts of each type.
  std::map<std::string, int> types;
  std::map<std::string, int> groups;
  std::size_t options = 0;
  for (const JsonAction& a : cat.actions) {
    if (a.id != "command") ++groups[std::string(a.group_and_label().first)];
    for (const JsonOpt& o : a.options) {
      ++types[o.type];
      ++options;
      EXPECT_NE(a.cmd.find("{" + o.id + "}"), std::string::npos) << a.id << " " << o.id;
    }
  }
  EXPECT_EQ(options, 84u);
  EXPECT_EQ(types, (std::map<std::string, int>{{"dropdown", 33},
                                               {"text", 22},
                                               {"number", 11},
                                               {"camera", 7},
                                               {"input", 6},
                                               {"source", 4},
                                               {"output", 1}}));
  EXPECT_EQ(groups, (std::map<std::string, int>{{"Switch", 11},
                                                {"Supers", 3},
                                                {"Audio", 4},
                                                {"Show", 4},
                                                {"Prompter", 5},
                                                {"Profanity delay", 4},
                                                {"Replay", 12},
                                                {"PTZ", 7},
                                                {"Scripts", 2},
                                                {"Triggers", 2},
                                                {"Sub-mixes", 2},
                                                {"Clocks", 4}}));
  auto command = std::find_if(cat.actions.begin(), cat.actions.end(),
                              [](const JsonAction& a) { return a.id == "command"; });
  ASSERT_NE(command, cat.actions.end());
  EXPECT_EQ(command->group_and_label(),
            std::pair(std::string_view("Other"), std::string_view("Any command (text API)")));
  EXPECT_EQ(fill_template(cat.actions[7].cmd, {{"kind", "wipe"}, {"frames", "30"}}),
            "TRANSITION wipe 30");
  const JsonOpt& frames = cat.actions[7].options[1];
  ASSERT_TRUE(frames.default_);
  EXPECT_EQ(frames.default_->native(), 25);
  EXPECT_EQ(cat.actions[7].options[0].choices.at(3),
            std::pair(std::string("iris"), std::string("Iris")));
  EXPECT_EQ(actions_text(), repo_file("companion/src/actions.json"));
}

TEST(ActionCatalogue, ReadingForms) {
  auto opt = json::from_text<JsonOpt>(
      R"({"type": "text", "id": "x", "label": "X", "default": null, "min": 1, "max": 2,
          "quote": true})");
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->default_);
  auto num = json::from_text<JsonOpt>(R"({"type": "number", "id": "x", "label": "X",
                                          "default": 25})");
  ASSERT_TRUE(num && num->default_);
  EXPECT_EQ(num->default_->native(), 25);
  auto action = json::from_text<JsonAction>(R"(["cut", "Switch: CUT", "CUT"])");
  ASSERT_TRUE(action);
  EXPECT_TRUE(action->options.empty());

  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"actions": [{"id": "a", "name": "n"}]})", "missing field `cmd`"},
      {R"({"actions": [{"id": "a", "name": "n", "cmd": "c", "options": [{"type": "dropdown",
           "id": "o", "label": "O", "choices": [["one"]]}]}]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"actions": [{"id": "a", "name": "n", "cmd": "c", "options": [{"type": "dropdown",
           "id": "o", "label": "O", "choices": [["a", "b", "c"]]}]}]})",
       "trailing characters"},
      {R"({"actions": [], "actions": []})", "duplicate field `actions`"},
      {R"({})", "missing field `actions`"},
      {R"([])", "invalid length 0, expected struct JsonActions with 1 element"},
      {R"({"actions": [["a", "n"]]})",
       "invalid length 2, expected struct JsonAction with 4 elements"},
      {R"({"actions": [["a", "n", "c", [["t", "i"]]]]})",
       "invalid length 2, expected struct JsonOpt with 5 elements"},
      {R"({"actions": 1})", "invalid type: integer `1`, expected a sequence"},
      {R"({"actions": ["cut"]})", "invalid type: string \"cut\", expected struct JsonAction"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<JsonActions>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace qv::records
