// Every action of the built-in control-action catalogue, filled with each of its choices, is a
// line the parser takes: a button or a control that offers an action must never send a line that
// the switcher refuses.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qv/api/text.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/common/json/native.hpp"
#include "qv/records/actions.hpp"
#include "support/context.hpp"

namespace {

using namespace qv::api;
using qv::records::JsonAction;
using qv::records::JsonOpt;

std::string text_of(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// The values a person could give an option: every choice of a dropdown; for a number its
// default and the ends of its range (read from the document, which the catalogue record leaves
// out); for the kinds that name a thing, inputs of the fixture as the pickers write them.
std::vector<std::string> values_of(const JsonOpt& o, const nlohmann::json& raw) {
  std::vector<std::string> out;
  if (o.type == "dropdown") {
    for (const auto& [value, label] : o.choices) out.push_back(value);
  } else if (o.type == "source") {
    out = {"#1", "CAM2ID000002", "BLACK", "BARS"};
  } else if (o.type == "input") {
    out = o.id == "mix" ? std::vector<std::string>{"MIX000000006"}
                        : std::vector<std::string>{"#1", "CAM2ID000002"};
  } else if (o.type == "camera") {
    out = {"#1", "PREVIEW"};  // the fixture has BARS on programme: no camera there
  } else if (o.type == "output") {
    out = {"1"};
  } else {
    for (const char* key : {"default", "min", "max"})
      if (raw.contains(key)) out.push_back(text_of(raw.at(key)));
    if (out.empty()) out.push_back("");
  }
  return out;
}

TEST(ActionCatalogue, EveryActionFilledWithEveryChoiceParses) {
  const auto& cat = qv::records::catalogue();
  auto doc = qv::json::value_from_text(qv::records::actions_text());
  ASSERT_TRUE(doc) << doc.error().text();
  const nlohmann::json& raw_actions = doc->native().at("actions");
  ASSERT_EQ(raw_actions.size(), cat.actions.size());

  const ParseContext ctx = test::context();
  std::size_t lines = 0;
  for (std::size_t i = 0; i < cat.actions.size(); ++i) {
    const JsonAction& a = cat.actions[i];
    const nlohmann::json raw_options =
        raw_actions[i].contains("options") ? raw_actions[i].at("options") : nlohmann::json::array();
    ASSERT_EQ(raw_options.size(), a.options.size()) << a.id;

    // Every combination of the options' values (the largest action has a few dozen).
    std::vector<std::vector<std::pair<std::string, std::string>>> fills{{}};
    for (std::size_t k = 0; k < a.options.size(); ++k) {
      const JsonOpt& o = a.options[k];
      if (o.type == "dropdown" && o.default_) {
        const std::string d = text_of(o.default_->native());
        bool offered = false;
        for (const auto& [value, label] : o.choices) offered = offered || value == d;
        EXPECT_TRUE(offered) << a.id << ": the default " << d << " of " << o.id
                             << " is not one of its choices";
      }
      std::vector<std::vector<std::pair<std::string, std::string>>> next;
      for (const auto& fill : fills)
        for (const std::string& v : values_of(o, raw_options[k])) {
          auto f = fill;
          f.emplace_back(o.id, v);
          next.push_back(std::move(f));
        }
      fills = std::move(next);
    }
    for (const auto& fill : fills) {
      const std::string line = qv::records::fill_template(a.cmd, fill);
      ++lines;
      auto r = text::parse_command(line, ctx);
      EXPECT_TRUE(r.has_value() && r->has_value())
          << a.id << ": " << line << "\n  " << (r ? "nothing to do" : r.error());
    }
  }
  EXPECT_GT(lines, cat.actions.size());
}

}  // namespace
