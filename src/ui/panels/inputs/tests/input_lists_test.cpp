// The input lists: which inputs each takes, in which order, and how "#n" counts.
#include "panels/inputs/input_lists.hpp"

#include <gtest/gtest.h>

#include "panels/automation/control_ui.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

class InputLists : public ::testing::Test, public testing::AppFixture {
 protected:
  // The refresh brings the new inputs into the App's list, so an index in the tests is the spec's
  // place in the call, counted from 0.
  void add(std::initializer_list<const char*> specs) {
    for (auto s : specs) (void)engine->add_input(s);
    app.refresh();
  }
  std::uint64_t id(std::size_t i) { return app.inputs[i].shared->id(); }
  std::string name(std::size_t i) { return app.inputs[i].shared->name(); }
};

// Indexes 1 to 3 ("delay", "delay:clean", "mix:delay") are the delay inputs; four of the seven
// remain. The cover list also leaves out the plain "mix" at index 4, so it has three.
TEST_F(InputLists, DelayInputsAreNeverOffered) {
  add({"syn:bars", "delay", "delay:clean", "mix:delay", "mix", "mix:vertical", "file:///a.mp4"});
  auto rules = rules_ui::collect_inputs(app.inputs);
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[1].name, name(4)) << "mix is offered to rules";
  auto cover = settings_ui::collect_inputs(app.inputs);
  EXPECT_EQ(cover, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {name(0), id(0)}, {name(5), id(5)}, {name(6), id(6)}}));
  auto sub = mixes::source_choices(app.inputs);
  EXPECT_EQ(sub.size(), 4u);
  // Black takes the first of the four places.
  EXPECT_EQ(sub[0], common::BusSource(common::bus_source::Black{}));
  // "#n" counts what the control language counts: delay inputs are not on the buses.
  auto choices = control_ui::input_choices(app.inputs);
  ASSERT_EQ(choices.size(), 4u);
  // "#2" is the input at index 4, because the three delay inputs before it are not counted.
  EXPECT_EQ(choices[1], (Choice{"#2", "2 " + name(4)}));
  EXPECT_EQ(choices[3], (Choice{"#4", "4 " + name(6)}));
  records::RecorderSettings all;
  EXPECT_EQ(recorder_ui::recorded_inputs(app.inputs, all).size(), 4u);
  records::RecorderSettings gone;
  // With `all_inputs` off only the listed uids count, and one that matches no input is passed
  // over.
  gone.all_inputs = false;
  gone.inputs = {"no-such-uid"};
  EXPECT_TRUE(recorder_ui::recorded_inputs(app.inputs, gone).empty());
  gone.inputs = {app.inputs[6].shared->uid()};
  EXPECT_EQ(recorder_ui::recorded_inputs(app.inputs, gone),
            (std::vector<RecorderInput>{{app.inputs[6].shared->uid(), id(6), name(6)}}));
}

// Leading spaces before "prompter:" are ignored but its case is not, so "Prompter:x" is left out.
// A WHIP address takes only the port from the spec and the host from the argument; "whip:"
// therefore leaves the port empty.
TEST_F(InputLists, PromptersAndWhip) {
  add({"syn:bars", "file:///s.mov", "stinger:wipe", "  prompter:show", "Prompter:x",
       "whip:0.0.0.0:8889", "whip:8890", "whip:"});
  auto prompters = prompter_ui::prompter_inputs(app.inputs);
  ASSERT_EQ(prompters.size(), 1u);
  EXPECT_EQ(prompters[0]->id(), id(3));
  EXPECT_EQ(access_ui::whip_endpoints(app.inputs, "10.0.0.5"),
            (std::vector<std::string>{"http://10.0.0.5:8889/whip/endpoint",
                                      "http://10.0.0.5:8890/whip/endpoint",
                                      "http://10.0.0.5:/whip/endpoint"}));
}

// A binding matches on the whole control: `b` differs only in its device name and is left out. The
// matches keep their order in the list.
TEST(ControlLists, BindingsOfOneControl) {
  records::Binding a, b, c;
  a.control = records::control::Note{"pad", 1, 36};
  a.label = "first";
  b.control = records::control::Note{"other", 1, 36};
  c.control = records::control::Note{"pad", 1, 36};
  c.label = "second";
  auto found = control_ui::bindings_of_control({a, b, c}, records::control::Note{"pad", 1, 36});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].label, "first");
  EXPECT_EQ(found[1].label, "second");
}

}  // namespace
}  // namespace qv::ui
