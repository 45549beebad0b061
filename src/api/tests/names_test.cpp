/*
 * Checks the helpers that make or look up names people see: the next free mix name, the mix-minus
 * label, an input's ID text and a shot found by number or name. Whatever a helper needs comes in
 * as arguments, so no engine or rig is set up.
 */
#include "qv/api/names.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qv::api;

TEST(Names, NextMixName) {
  EXPECT_EQ(next_mix_name({}), "Mix 1");
  EXPECT_EQ(next_mix_name({"Mix 1", "Mix 3"}), "Mix 2");
  EXPECT_EQ(next_mix_name({"mix 1"}), "Mix 1");  // byte for byte
  EXPECT_EQ(next_mix_name({"Mix 1", "Mix 2"}), "Mix 3");
}

TEST(Names, VerticalMixName) {
  EXPECT_EQ(vertical_mix_name({"Mix 1"}), "Vertical");
  EXPECT_EQ(vertical_mix_name({"Vertical"}), "Vertical 2");
  // The lowest gap is filled: 2 and 4 are taken, so 3 comes next.
  EXPECT_EQ(vertical_mix_name({"Vertical", "Vertical 2", "Vertical 4"}), "Vertical 3");
  EXPECT_EQ(vertical_mix_name({"vertical"}), "Vertical");
}

TEST(Names, MixMinusLabel) {
  const std::vector<InputEntry> inputs = {{1, "A", "Host", "", {}}, {2, "B", "Guest", "", {}}};
  // The first listed ID names the label, whatever the order of the inputs.
  EXPECT_EQ(mix_minus_label({2, 1}, inputs), "Mix-minus Guest");
  EXPECT_EQ(mix_minus_label({}, inputs), "Mix-minus ");
  EXPECT_EQ(mix_minus_label({9, 1}, inputs), "Mix-minus ");  // the first is gone
}

TEST(Names, InputTexts) {
  EXPECT_EQ(input_uri(InputEntry{5, "Q1W2E3R4T5Y6", "Cam", "", {}}), "Q1W2E3R4T5Y6");
  EXPECT_EQ(input_name("Studio"), "Studio isn't a virtual set");
}

// Typed shot numbers count from 1 and the result is an index from 0, so "2" gives 1. A number in
// range is taken as a number; otherwise the text is compared with the names, ignoring case.
TEST(Names, ShotLookup) {
  const std::vector<std::string> shots = {"Wide", "Two shot", "Close"};
  EXPECT_EQ(find_shot("Set", "2", shots), 1u);
  EXPECT_EQ(find_shot("Set", "+3", shots), 2u);
  EXPECT_EQ(find_shot("Set", "two SHOT", shots), 1u);
  EXPECT_EQ(find_shot("Set", "4", shots).error(), "Set: no shot 4 (it has Wide, Two shot, Close)");
  EXPECT_EQ(find_shot("Set", "0", shots).error(), "Set: no shot 0 (it has Wide, Two shot, Close)");
  EXPECT_EQ(find_shot("Set", "Tight", {}).error(), "Set: no shot Tight (it has )");
  EXPECT_EQ(find_shot("Set", "7", {"Wide", "7"}), 1u);  // a number past the end may be a name
}

}  // namespace
