// The control surfaces' lights on each refresh with a recording hub: what each feedback condition
// sends, the production's map winning over the workstation's, and the refresh's record of the
// admitted guest.
#include <gtest/gtest.h>

#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using namespace common;
namespace cond = records::condition;
namespace bs = bus_source;

// Keeps each send in order across refreshes until a test clears the list.
struct RecordingHub final : ControlHub {
  std::vector<std::pair<records::Control, std::uint8_t>> sent;
  void send_feedback(const records::Control& c, std::uint8_t v) override {
    sent.emplace_back(c, v);
  }
};

// Player 0 reads a and any other index reads b, so a test can set the two apart.
struct FakeReplay final : ReplayStore {
  PlayerStatus a, b;
  PlayerStatus player_status(std::size_t p) const override { return p == 0 ? a : b; }
};

// The note number is used only when the control is a note, which the default one is; for any other
// kind it is ignored. The feedback values are 127 for on, 0 for off and 64 for a tally that is on
// preview only.
records::Binding binding(records::Condition when, std::uint8_t note,
                         records::Control control = {}) {
  records::Binding b;
  if (std::holds_alternative<records::control::Note>(control))
    control = records::control::Note{"pad", 1, note};
  b.control = control;
  b.feedback = records::Feedback{std::move(when), 127, 0, 64};
  return b;
}

// The hub and replay store are installed before the first refresh, so that refresh already uses
// them. The ids of the two inputs are kept for building tally lists.
class Feedback : public ::testing::Test, public testing::AppFixture {
 protected:
  Feedback() {
    hub = std::make_shared<RecordingHub>();
    replay = std::make_shared<FakeReplay>();
    app.services.control_hub = hub;
    app.services.replay = replay;
    a = *engine->add_input("syn:bars");
    b = *engine->add_input("syn:nv12");
    app.refresh();
  }
  // The value each binding got on one refresh, in binding order.
  std::vector<std::uint8_t> values() {
    // Clearing first limits the result to a single refresh. Lights are sent on each refresh even
    // when unchanged, so the list lines up with the bindings that can get feedback.
    hub->sent.clear();
    app.refresh();
    std::vector<std::uint8_t> v;
    for (auto& [c, value] : hub->sent) v.push_back(value);
    return v;
  }
  std::shared_ptr<RecordingHub> hub;
  std::shared_ptr<FakeReplay> replay;
  std::uint64_t a = 0, b = 0;
};

// Checks the whole table twice, with most conditions on and then with most off.
TEST_F(Feedback, ConditionTable) {
  app.config.control.bindings = {
      binding(cond::Tally{"Input 1"}, 1),  // by name
      binding(cond::Tally{"#2"}, 2),       // by position on the buses
      binding(cond::Program{std::to_string(0)}, 3),
      binding(cond::Preview{"#2"}, 4),
      binding(cond::Super{0}, 5),  // 0 follows super 1
      binding(cond::Super{11}, 6),
      binding(cond::Ftb{}, 7),
      binding(cond::Transitioning{}, 8),
      binding(cond::ReplayPlaying{}, 9),
      binding(cond::ReplayLive{}, 10),
      binding(cond::DelayCovering{}, 11),
  };
  // Pitch bend and pad controls never get feedback.
  auto bend = binding(cond::Ftb{}, 0, records::control::PitchBend{"pad", 1});
  // The twelfth binding must add nothing: the results below still hold eleven values although its
  // fade condition is met.
  app.config.control.bindings.push_back(bend);
  engine->tally_lists = TallyLists{{a, b}, {b}};  // b on both buses: programme wins
  auto s = engine->state();
  // Partial values count as on: a mix of 0.5, a fade of 0.2 and a position of 0.3 each light at
  // 127.
  s.supers[0].mix = 0.5f;
  s.ftb = 0.2f;
  s.position = 0.3f;
  engine->set_state(s);
  replay->b.playing = true;
  replay->a.live = true;  // live but nothing recorded
  EXPECT_EQ(values(), (std::vector<std::uint8_t>{127, 127, 0, 127, 127, 0, 127, 127, 127, 0, 0}));

  // With b on preview only, its tally drops from 127 to 64, while the Preview condition still
  // gives the full 127.
  engine->tally_lists = TallyLists{{}, {b}};
  s = SwitcherState{};
  engine->set_state(s);
  replay->b.playing = false;
  // Live stays dark until there are recorded angles: with live still set, 2 angles turn the 0 into
  // 127.
  replay->a.angles = 2;
  EXPECT_EQ(values(), (std::vector<std::uint8_t>{0, 64, 0, 127, 0, 0, 0, 0, 0, 127, 0}));
}

TEST_F(Feedback, TheProductionsMapWinsAndNoMidiFeedbackSendsNothing) {
  app.config.control.bindings = {binding(cond::Ftb{}, 1)};
  // The production's map replaces the workstation's and is not added to it, so one send is
  // expected, for note 2.
  app.automation.production_control = std::vector{binding(cond::Transitioning{}, 2)};
  hub->sent.clear();
  app.refresh();
  ASSERT_EQ(hub->sent.size(), 1u);
  EXPECT_EQ(std::get<records::control::Note>(hub->sent[0].first).note, 2);
  app.automation.production_control =
      std::vector{binding(cond::Ftb{}, 3, records::control::Pad{"pad"})};
  // A production map with only a pad sends nothing, and the workstation's note binding does not
  // step in for it.
  EXPECT_TRUE(values().empty());
  app.services.control_hub.reset();
  app.automation.production_control.reset();
  app.refresh();  // no hub: skipped
}

TEST(TallyToInputs, SentOnChangeOnlyWithProgrammeWinning) {
  testing::AppFixture f;
  auto one = f.engine->add_hooked("syn:bars", "bars");
  auto two = f.engine->add_hooked("syn:nv12", "nv12");
  f.app.refresh();
  // The ids are read after the refresh that fills the app's input list.
  const auto a = f.app.inputs[0].shared->id(), b = f.app.inputs[1].shared->id();
  EXPECT_EQ(one->lines, (std::vector<std::string>{"tally false false"})) << "all told at first";
  EXPECT_EQ(two->lines, (std::vector<std::string>{"tally false false"}));
  // The first list is programme and the second preview. Input a is on both and is told only
  // programme; b is told only preview.
  f.engine->tally_lists = TallyLists{{a}, {a, b}};
  f.app.refresh();
  f.app.refresh();
  EXPECT_EQ(one->lines.back(), "tally true false") << "programme wins over preview";
  EXPECT_EQ(two->lines.back(), "tally false true");
  // Three refreshes leave two lines each, the first report and the one change, as the repeated
  // refresh adds none.
  EXPECT_EQ(one->lines.size(), 2u) << "once per change";
  EXPECT_EQ(two->lines.size(), 2u);
}

TEST(WhipGuest, TheCheckRecordsOnlyAGuestKeysName) {
  testing::AppFixture f;
  auto token = f.app.access->create_guest("Jane", 2);
  ASSERT_TRUE(token) << token.error();
  // The app must have given the engine its admission check by now, since the next lines call it.
  ASSERT_TRUE(f.engine->whip_admission);
  EXPECT_FALSE(f.engine->whip_admission("203.0.113.5", "Bearer nonsense"));
  // A refused key must leave the record empty; only the admitted one below fills in the guest's
  // name.
  EXPECT_EQ(f.app.whip_guest->get(), std::nullopt);
  EXPECT_TRUE(f.engine->whip_admission("203.0.113.5", "Bearer " + *token));
  EXPECT_EQ(f.app.whip_guest->get(), "Jane");
}

}  // namespace
}  // namespace qv::ui
