// Input references: run-time ids to positions for saving and back after opening, with the
// fallbacks for inputs that are gone or failed, and a round trip of a 100-input production.

#include <gtest/gtest.h>

#include <functional>

#include "qv/records/production.hpp"
#include "qv/records/refs.hpp"

namespace qv::records {
namespace {

namespace bs = common::bus_source;
namespace tk = common::transition_kind;

// Builds the state used by both conversion directions. The programme source and the transition
// vary by test, while the preview names input 20, super 4 names input 30 and the transition lasts
// 33 frames, so tests can tell a converted reference from one left alone.
common::SwitcherState state_with(common::BusSource program, common::TransitionKind kind) {
  common::SwitcherState s;
  s.program = program;
  s.preview = bs::Input{20};
  s.transition = {kind, 33};
  s.supers[4].source = bs::Input{30};
  return s;
}

TEST(InputRefs, StateToPositionsFallsBackForMissingInputs) {
  // A position is an index into this list: 10 becomes 0, 20 becomes 1 and 30 becomes 2. Input 99
  // isn't in it and stands for one that has been removed.
  const std::vector<std::uint64_t> ids{10, 20, 30};
  auto s = state_with(bs::Input{99}, tk::Stinger{99, 5});
  state_to_positions(s, ids);
  EXPECT_EQ(s.program, common::BusSource{bs::Black{}});
  EXPECT_EQ(s.preview, common::BusSource{bs::Input{1}});
  EXPECT_EQ(s.supers[4].source, common::BusSource{bs::Input{2}});
  EXPECT_EQ(s.transition, (common::Transition{tk::Mix{}, 33}));  // frames kept

  auto kept = state_with(bs::Input{10}, tk::Stinger{30, 5});
  state_to_positions(kept, ids);
  EXPECT_EQ(kept.program, common::BusSource{bs::Input{0}});
  // Only the input changes, from id 30 to position 2. The stinger's second value, 5, must come
  // through as it was.
  EXPECT_EQ(kept.transition.kind, (common::TransitionKind{tk::Stinger{2, 5}}));
}

TEST(InputRefs, StateFromPositionsFallsBackForFailedAndMissingInputs) {
  // The reverse table, indexed by saved position. An empty entry keeps its place, so the inputs
  // after a failed one still get their own ids: position 2 is 300 although position 1 didn't open.
  const std::vector<std::optional<std::uint64_t>> made{100, std::nullopt, 300};
  auto s = state_with(bs::Input{1}, tk::Stinger{1, 5});  // position 1 failed to open
  s.preview = bs::Input{7};                              // past the list
  s.supers[4].source = bs::Input{2};
  state_from_positions(s, made);
  EXPECT_EQ(s.program, common::BusSource{bs::Black{}});
  EXPECT_EQ(s.preview, common::BusSource{bs::Black{}});
  EXPECT_EQ(s.supers[4].source, common::BusSource{bs::Input{300}});
  EXPECT_EQ(s.transition, (common::Transition{tk::Mix{}, 33}));
}

TEST(InputRefs, OlderFilesCountedTheStingerFromOne) {
  const std::vector<std::optional<std::uint64_t>> made{100, 101, 102, 103};
  struct Row {
    std::uint32_t version;
    std::uint64_t stored;
    std::uint64_t id;
  };
  // Before version 5 the stored number is one too high, so 3 means position 2, id 102. A stored 0
  // stays 0 rather than wrapping round to a huge number. In version 5, 3 is position 3, id 103.
  for (const Row& r : {Row{4, 3, 102}, Row{4, 0, 100}, Row{5, 3, 103}}) {
    Production p;
    p.version = r.version;
    p.switcher.transition = {tk::Stinger{r.stored, 1}, 10};
    // Buttons hold transitions of their own, so the correction has to reach them as well as the
    // switcher.
    p.buttons[0].action = take_action::Transition{{tk::Stinger{r.stored, 1}, 10}};
    production_from_positions(p, MadeIds{made, std::nullopt});
    EXPECT_EQ(std::get<tk::Stinger>(p.switcher.transition.kind).input, r.id)
        << "version " << r.version << " stored " << r.stored;
    EXPECT_EQ(std::get<tk::Stinger>(
                  std::get<take_action::Transition>(p.buttons[0].action).transition.kind)
                  .input,
              r.id);
  }
}

TEST(InputRefs, TbarStingerBecomesTheFadeButtonOnOpening) {
  Production p;
  // Input 0 does open below, as id 100, so this is not the fallback for a missing input: a stinger
  // on the T-bar button is replaced even when its input exists.
  p.tbar_button = {"STING", take_action::Transition{{tk::Stinger{0, 1}, 10}}};
  const std::vector<std::optional<std::uint64_t>> made{100};
  production_from_positions(p, MadeIds{made, std::nullopt});
  EXPECT_EQ(p.tbar_button, TakeButton::default_fade());
}

TEST(InputRefs, MixMinusListsDropWhatIsGoneAndKeepDuplicates) {
  std::vector<common::BusDef> buses{
      {"Aux 1", common::bus_kind::Sends{}, 0.0f, false},
      {"N-1", common::bus_kind::MixMinus{{20, 99, 20}, {30}}, -3.0f, false}};
  // The list 20, 99, 20 becomes 1, 1: the unknown id is dropped and the repeated one stays twice.
  // The second list is converted separately, 30 to 2.
  buses_to_positions(buses, std::vector<std::uint64_t>{10, 20, 30});
  EXPECT_EQ(std::get<common::bus_kind::MixMinus>(buses[1].kind),
            (common::bus_kind::MixMinus{{1, 1}, {2}}));

  SavedAudio saved;
  saved.buses = buses;
  const std::vector<std::optional<std::uint64_t>> made{100, std::nullopt, 300};
  // Goes on from the positions made above. Position 1 failed, so both of its entries vanish and
  // the list ends up empty, while the bus itself remains.
  auto back = buses_from_saved(saved, made);
  EXPECT_EQ(std::get<common::bus_kind::MixMinus>(back[1].kind),
            (common::bus_kind::MixMinus{{}, {300}}));
}

TEST(InputRefs, NoSavedBusesGiveTheDefaultPairWithOlderLevels) {
  SavedAudio saved;
  // One level for two default buses: the first takes -6 dB and the second, having none, stays at
  // 0.
  saved.aux_db = {-6.0f};
  auto buses = buses_from_saved(saved, {});
  ASSERT_EQ(buses.size(), 2u);
  EXPECT_EQ(buses[0].name, "Aux 1");
  EXPECT_EQ(buses[0].gain_db, -6.0f);
  EXPECT_EQ(buses[1].name, "Aux 2");
  EXPECT_EQ(buses[1].gain_db, 0.0f);
  EXPECT_TRUE(std::holds_alternative<common::bus_kind::Sends>(buses[1].kind));
}

// A production of n inputs whose every reference names inputs through ref(i) and the delay's
// input through delay.
Production referencing(std::size_t n, const std::function<std::uint64_t(std::size_t)>& ref,
                       std::uint64_t delay) {
  // Some positions below are fixed, up to 99, so n must be at least 100 for each of them to name
  // an input.
  Production p;
  for (std::size_t i = 0; i < n; ++i) {
    SavedInput in;
    in.spec = "test:" + std::to_string(i);
    in.name = "Input " + std::to_string(i);
    in.uid = "uid" + std::to_string(i);
    // Inputs 3, 13 and so on to 93 get layers. The first layer names the next input, and the
    // second shows bars, which no conversion should touch.
    if (i % 10 == 3) {
      common::CompositeLayer a;
      a.source = bs::Input{ref((i + 1) % n)};
      common::CompositeLayer b;
      b.source = bs::Bars{};
      in.layers = std::vector{a, b};
    }
    // Inputs 7, 32, 57 and 82 carry a whole switcher state, so conversion has to go into nested
    // states as well as the main one.
    if (i % 25 == 7) {
      common::SwitcherState mix;
      mix.program = bs::Input{ref((i + 2) % n)};
      mix.preview = bs::Input{ref(0)};
      mix.transition = {tk::Stinger{ref((i + 3) % n), 4}, 20};
      in.mix = mix;
    }
    p.inputs.push_back(std::move(in));
  }
  p.switcher.program = bs::Input{ref(42)};
  p.switcher.preview = bs::Input{ref(n - 1)};
  p.switcher.transition = {tk::Stinger{ref(17), 6}, 30};
  for (std::size_t k = 0; k < common::super_count; ++k)
    p.switcher.supers[k].source = bs::Input{ref(k * 9)};
  common::Multiview mv;
  mv.cells = {common::MvSource::Program{}, common::MvSource::Input{ref(5)},
              common::MvSource::Input{ref(64)}, common::MvSource::Auto{}};
  p.multiviews = {mv};
  p.buttons[2].action = take_action::Transition{{tk::Stinger{ref(88), 3}, 12}};
  SavedOutput out;
  out.config.kind = output_kind::Record{"/rec/a.mkv"};
  out.config.source = output_source::Input{ref(12)};
  out.config.audio = common::mix_bus::Mix{ref(32)};
  out.config.input_audio = ref(12);
  p.outputs.push_back(out);
  // The same output is changed and added again. Its source is now the number of a multiview, which
  // is not an input reference and must stay 0 in both directions.
  out.config.source = output_source::Multiview{0};
  out.config.audio = common::mix_bus::Mix{delay};
  out.config.input_audio = delay;
  p.outputs.push_back(out);
  p.screens = {SavedScreen{std::nullopt, output_source::Input{ref(3)}}};
  p.delay = SavedDelay{};
  p.delay->cover_input = ref(71);
  p.audio.buses = {{"Aux 1", common::bus_kind::Sends{}, 0.0f, false},
                   {"N-1", common::bus_kind::MixMinus{{ref(1), ref(2)}, {ref(99)}}, 0.0f, false}};
  p.audio.monitor = common::mix_bus::Mix{ref(57)};
  return p;
}

TEST(InputRefs, HundredInputsRoundTripThroughTheFile) {
  constexpr std::size_t n = 100;
  // Old ids run from 1000 to 1693, positions from 0 to 99 and new ids from 50000 up. The ranges
  // don't overlap, so a reference that was skipped or converted twice can't pass for a right one.
  auto old_id = [](std::size_t i) { return 1000 + 7 * i; };
  auto new_id = [](std::size_t i) { return 50000 + i; };
  const std::uint64_t old_delay = 777, new_delay = 888;

  Production p = referencing(n, old_id, old_delay);
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back(old_id(i));
  production_to_positions(p, SavedIds{ids, old_delay});

  // In the file every reference is a position; the delay's input the largest number.
  EXPECT_EQ(p, referencing(
                   n, [](std::size_t i) { return i; }, delay_input_position));
  auto text = p.to_json();
  ASSERT_TRUE(text) << text.error();
  // The largest unsigned 64-bit number has to be written digit by digit. Passing through a double
  // would round it, and the delay's input would not be recognised on opening.
  EXPECT_NE(text->find("\"Mix\": 18446744073709551615"), std::string::npos);

  auto opened = Production::read(*text);
  ASSERT_TRUE(opened) << opened.error();
  std::vector<std::optional<std::uint64_t>> made;
  for (std::size_t i = 0; i < n; ++i) made.push_back(new_id(i));
  production_from_positions(*opened, MadeIds{made, new_delay});
  // Comparing whole records also catches a change to something that isn't a reference.
  EXPECT_EQ(*opened, referencing(n, new_id, new_delay));
}

TEST(InputRefs, AFailedInputFallsBackEverywhere) {
  constexpr std::size_t n = 100;
  Production p = referencing(
      n, [](std::size_t i) { return i; }, delay_input_position);
  std::vector<std::optional<std::uint64_t>> made;
  for (std::size_t i = 0; i < n; ++i) made.push_back(50000 + i);
  // Each index breaks a known reference: 42 the programme, 17 the stinger, 5 a multiview cell, 88
  // a button, 12 an output's source and input audio, 32 its mix, 71 the delay's cover, 1 a
  // mix-minus entry, 57 the monitor and 3 a screen.
  made[42] = made[17] = made[5] = made[88] = made[12] = made[32] = made[71] = made[1] = made[57] =
      made[3] = std::nullopt;
  production_from_positions(p, MadeIds{made, std::nullopt});  // the delay is not running

  EXPECT_EQ(p.switcher.program, common::BusSource{bs::Black{}});
  EXPECT_EQ(p.switcher.preview, common::BusSource{bs::Input{50099}});
  EXPECT_EQ(p.switcher.transition, (common::Transition{tk::Mix{}, 30}));
  EXPECT_EQ(p.multiviews[0].cells[1], common::MvSource{common::MvSource::Auto{}});
  EXPECT_EQ(p.multiviews[0].cells[2], common::MvSource{common::MvSource::Input{50064}});
  EXPECT_EQ(std::get<take_action::Transition>(p.buttons[2].action).transition,
            (common::Transition{tk::Mix{}, 12}));
  EXPECT_EQ(p.outputs[0].config.source, OutputSource{output_source::Program{}});
  EXPECT_EQ(p.outputs[0].config.audio, common::MixBus{common::mix_bus::Master{}});
  EXPECT_FALSE(p.outputs[0].config.input_audio);
  // This output named the delay's input. No delay id was supplied, so it falls back just as a
  // failed input does.
  EXPECT_EQ(p.outputs[1].config.audio, common::MixBus{common::mix_bus::Master{}});
  EXPECT_FALSE(p.outputs[1].config.input_audio);
  EXPECT_EQ(p.screens[0].source, OutputSource{output_source::Program{}});
  EXPECT_FALSE(p.delay->cover_input);
  // Position 1 is dropped from the first list, leaving 2 as 50002. Position 99 opened and becomes
  // 50099.
  EXPECT_EQ(std::get<common::bus_kind::MixMinus>(p.audio.buses[1].kind),
            (common::bus_kind::MixMinus{{50002}, {50099}}));
  EXPECT_EQ(p.audio.monitor, common::MixBus{common::mix_bus::Master{}});
  // A layer that named the failed input shows black; the others still reach their inputs.
  EXPECT_EQ(p.inputs[3].layers->at(0).source, common::BusSource{bs::Input{50004}});
}

}  // namespace
}  // namespace qv::records
