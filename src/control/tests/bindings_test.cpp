// Labels, press detection and the command text of binding actions, as tables.
#include "qv/control/bindings.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::control {
namespace {

namespace c = records::control;
namespace a = records::action;

// Checks the binding helpers as plain functions on tables of cases: the command text for an action
// and a value, the detection of presses, the labels shown for controls, and the hashing of
// controls. Edges is the one piece with memory between calls, so its cases are sequences rather
// than single values.
TEST(Bindings, ValueCommandText) {
  struct Case {
    records::Action action;
    float x;
    std::optional<std::string> text;
  };
  // The value is clamped to 0 to 1 and then mapped as min + x * (max - min): for 10 to 0 at 0.25
  // that is 10 - 2.5, so 7.50. Only the exact text {v} is replaced, at each place it occurs.
  const std::vector<Case> cases = {
      {a::Value{"GAIN {v}", 0, 1}, 0.5f, "GAIN 0.50"},
      {a::Value{"VOL {v}", -60, 10}, 1.0f, "VOL 10.00"},
      {a::Value{"VOL {v}", -60, 10}, 0.0f, "VOL -60.00"},
      {a::Value{"VOL {v}", -60, 10}, -0.5f, "VOL -60.00"},  // clamped to min
      {a::Value{"VOL {v}", -60, 10}, 7.0f, "VOL 10.00"},    // clamped to max
      {a::Value{"X {v}", 10, 0}, 0.0f, "X 10.00"},          // backwards range
      {a::Value{"X {v}", 10, 0}, 0.25f, "X 7.50"},
      {a::Value{"A {v}\nB {v}", 0, 1}, 1.0f, "A 1.00\nB 1.00"},
      {a::Value{"{v}{v}", 0, 1}, 0.0f, "0.000.00"},
      {a::Value{"{V} { v } {v", 0, 1}, 0.5f, "{V} { v } {v"},
      {a::Value{"{{v}}", 0, 1}, 0.5f, "{0.50}"},
      {a::Value{"no placeholder", 0, 1}, 0.5f, "no placeholder"},
      {a::Value{"{v}", 0, 1}, 0.125f, "0.13"},    // a tie rounds away from zero
      {a::Value{"{v}", -1, 0}, 0.875f, "-0.13"},  // -0.125
      {a::Value{"{v}", 0, 1}, 0.145f, "0.14"},    // 0.1449999… as a float
      {a::Value{"{v}", 0, 1}, std::nanf(""), "0.00"},
      {a::Press{"CUT"}, 0.0f, "CUT"},
      {a::Press{"CUT"}, 0.9f, "CUT"},
      {a::TBar{}, 0.5f, std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(command_for(k.action, k.x), k.text) << k.x;
}

TEST(Bindings, PressesAreRisesThroughOneHalf) {
  struct Case {
    std::vector<float> values;
    std::vector<bool> pressed;
  };
  // A press needs a value of at least 0.5 after one below it: in the third row 0.4 to 0.5 presses,
  // the second 0.5 does not, and 0.49 makes 1.0 a press again.
  const std::vector<Case> cases = {
      {{0.7f, 0.9f, 0.3f, 0.6f}, {true, false, false, true}},
      {{0.5f}, {true}},
      {{0.4f, 0.5f, 0.5f, 0.49f, 1.0f}, {false, true, false, false, true}},
      {{std::nanf(""), 0.6f, 0.2f, 0.6f}, {false, false, false, true}},  // after NaN, no rise
  };
  for (const auto& k : cases) {
    // Fresh for each case, so no earlier value counts as the one before the first.
    Edges edges;
    const Control other = c::Note{"Pads", 1, 37};
    for (std::size_t i = 0; i < k.values.size(); ++i) {
      const auto [pressed, value] = edges.update({c::Note{"Pads", 1, 36}, k.values[i]});
      EXPECT_EQ(pressed, k.pressed[i]) << "case starting " << k.values[0] << ", event " << i;
      // NaN never equals itself, so the returned value is compared only for real numbers.
      if (!std::isnan(k.values[i])) {
        EXPECT_EQ(value, k.values[i]);
      }
    }
    // Each control keeps its own edge.
    EXPECT_TRUE(edges.update({other, 0.9f}).first);
  }
}

TEST(Bindings, Labels) {
  struct Case {
    Control control;
    std::string label;
  };
  // A MIDI device name is cut at its first colon, so Keys:a:b shows as Keys, while a gamepad's
  // name keeps its colon.
  const std::vector<Case> cases = {
      {c::Note{"Pads:Port 1", 10, 36}, "Pads \u00b7 ch 10 \u00b7 note 36"},
      {c::Cc{"Mixer", 1, 7}, "Mixer \u00b7 ch 1 \u00b7 CC 7"},
      {c::PitchBend{"Keys:a:b", 16}, "Keys \u00b7 ch 16 \u00b7 pitch bend"},
      {c::Pad{"Pad 1", "South", false}, "Pad 1 \u00b7 A (bottom)"},
      {c::Pad{"Pad 1", "LeftZ", true}, "Pad 1 \u00b7 LeftZ"},
      {c::Pad{"Pad: 2", "LeftStickY", true}, "Pad: 2 \u00b7 left stick \u2191\u2193"},
      {c::Pad{"Pad 1", "button misc1", false}, "Pad 1 \u00b7 button misc1"},
  };
  for (const auto& k : cases) EXPECT_EQ(label(k.control), k.label);
  // Names without a friendly form pass through as they are, and the lookup minds case: south is
  // not South.
  for (const auto* unchanged : {"C", "Z", "RightZ", "DPadX", "DPadY", "axis 7", "south"})
    EXPECT_EQ(control_name(unchanged), unchanged);
  EXPECT_EQ(control_name("RightStickX"), "right stick \u2190\u2192");
  EXPECT_EQ(control_name("Mode"), "guide");
}

TEST(Bindings, EqualControlsHashAlike) {
  const ControlHash h;
  EXPECT_EQ(h(c::Note{"Pads", 1, 36}), h(c::Note{"Pads", 1, 36}));
  // Unequal controls may share a hash in general; these two lines check that the kind of control
  // and the axis flag take part in it.
  EXPECT_NE(h(c::Note{"Pads", 1, 36}), h(c::Cc{"Pads", 1, 36}));
  EXPECT_NE(h(c::Pad{"Pad", "South", false}), h(c::Pad{"Pad", "South", true}));
}

}  // namespace
}  // namespace qv::control
