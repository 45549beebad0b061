#include <gtest/gtest.h>

#include "qv/api/text.hpp"
#include "support/context.hpp"

namespace {

using namespace qv::api;
using namespace qv::api::test;

TEST(FindInput, OrderOfLookups) {
  const ParseContext ctx = context();
  struct Case {
    const char* ref;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"CAM1ID000001", cam1},  // ID text
      {"camera 1", cam1},      // name, ASCII case ignored
      {"CAMERA 2", cam2},
      {"#1", cam1},  // n-th input on the buses
      {"1", cam1},   // a bare number is the same
      {"+1", cam1},
      {"2", named_two},  // …unless an input has that name
      {"#2", cam2},
      {"#3", named_two},  // the delay input is not on the buses
      {"3", named_two},
      {"#7", gfx},
      {"123", gfx},            // an ID that looks like a number wins over everything
      {"black", named_black},  // a name that looks like a keyword is still a name
      {"Mix 1", mix1},
  };
  for (const auto& c : cases) {
    auto got = text::find_input(ctx, c.ref);
    ASSERT_TRUE(got.has_value()) << c.ref << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.ref;
  }
}

TEST(FindInput, Failures) {
  const ParseContext ctx = context();
  for (const char* ref : {"#0", "0", "#8", "8", "cam1id000001", "Camera", "#", "#-1", "", "DLY"}) {
    auto got = text::find_input(ctx, ref);
    ASSERT_FALSE(got.has_value()) << ref;
    EXPECT_EQ(got.error(), std::string("no input \"") + ref + "\"");
  }
  // The delay input is found by its ID and name, never by its place.
  EXPECT_EQ(text::find_input(ctx, "DLY000000003"), delay);
  EXPECT_EQ(text::find_input(ctx, "delay"), delay);
}

TEST(FindInput, DelayInputs) {
  auto entry = [](std::string spec) { return InputEntry{1, "X", "n", std::move(spec), {}}; };
  EXPECT_TRUE(text::is_delay_input(entry("delay:program")));
  EXPECT_TRUE(text::is_delay_input(entry("delay")));
  EXPECT_TRUE(text::is_delay_input(entry("mix:delay")));
  EXPECT_FALSE(text::is_delay_input(entry("mix:delayed")));
  EXPECT_FALSE(text::is_delay_input(entry("Delay")));
  EXPECT_FALSE(text::is_delay_input(entry("mix")));
}

}  // namespace
