// The refresh's switcher events with a recording script runner: the events a cut, a mix, a
// composite, a super and an ended clip raise, the quiet first look, and ticks on every refresh.
#include <gtest/gtest.h>

#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using namespace common;
using namespace std::chrono_literals;
namespace bs = bus_source;

struct RecordingHooks final : ScriptHooks {
  std::vector<records::Trigger> list;
  std::vector<ScriptEvent> fired;
  int ticks = 0;
  std::vector<records::Trigger> triggers() const override { return list; }
  void fire(const ScriptEvent& e) override { fired.push_back(e); }
  void tick() override { ++ticks; }
};

struct StateApi final : ControlApi {
  std::optional<std::string> state;
  int reads = 0;
  void set_context(api::ApiContext) override {}
  std::optional<std::string> state_for_ui() override {
    ++reads;
    return state;
  }
};

class ScriptEvents : public ::testing::Test {
 protected:
  ScriptEvents() {
    engine = std::make_shared<testing::FakeEngine>();
    hooks = std::make_shared<RecordingHooks>();
    api = std::make_shared<StateApi>();
    AppDeps deps;
    deps.engine = engine;
    deps.sender = std::make_shared<MessageQueue>();
    deps.config_dir = dir.path();
    deps.now = [this] { return clock; };
    deps.syscheck = {};
    deps.services.scripts = hooks;
    deps.services.api = api;
    app = App::make(std::move(deps));
    a = *engine->add_input("syn:bars");
    b = *engine->add_input("syn:nv12");
    c = *engine->add_input("syn:smpte");
    app.refresh();
  }
  std::string uid(std::uint64_t id) { return app.find_input(id)->shared->uid(); }
  // The events of one refresh.
  std::vector<ScriptEvent> step() {
    hooks->fired.clear();
    clock += 250ms;
    app.refresh();
    return hooks->fired;
  }
  static ScriptEvent ev(std::string kind, std::optional<std::string> input = {},
                        std::optional<std::uint64_t> index = {}, std::optional<bool> on = {}) {
    return {.kind = std::move(kind), .input = std::move(input), .on = on, .index = index};
  }

  test_support::TempDir dir{"ui-script-events"};
  Clock::time_point clock{std::chrono::hours(1)};
  std::shared_ptr<testing::FakeEngine> engine;
  std::shared_ptr<RecordingHooks> hooks;
  std::shared_ptr<StateApi> api;
  App app;
  std::uint64_t a = 0, b = 0, c = 0;
};

TEST_F(ScriptEvents, NoTriggersNoWatchButTicksEveryRefresh) {
  engine->command(command::Program{bs::Input{a}});
  const int before = hooks->ticks;
  EXPECT_TRUE(step().empty());
  EXPECT_TRUE(step().empty());
  EXPECT_EQ(hooks->ticks, before + 2) << "finished jobs are collected without triggers too";
  EXPECT_TRUE(app.automation.event_watch.programme.empty()) << "nothing watched";
  EXPECT_EQ(api->reads, 0);
}

TEST_F(ScriptEvents, EventTable) {
  hooks->list = {records::trigger::Program{"x"}, records::trigger::ClipEnd{"y"}};
  engine->command(command::Program{bs::Input{a}});
  engine->command(command::Preview{bs::Input{b}});
  // First look: programme and preview only.
  EXPECT_EQ(step(), (std::vector{ev("program", uid(a)), ev("preview", uid(b))}));
  EXPECT_TRUE(step().empty()) << "nothing changed";

  // A cut: in and out on the same tick (preview becomes the old programme).
  engine->command(command::Cut{});
  auto cut = step();
  EXPECT_EQ(cut.size(), 3u);
  EXPECT_NE(std::find(cut.begin(), cut.end(), ev("program", uid(b))), cut.end());
  EXPECT_NE(std::find(cut.begin(), cut.end(), ev("program_out", uid(a))), cut.end());
  EXPECT_NE(std::find(cut.begin(), cut.end(), ev("preview", uid(a))), cut.end());

  // During a mix both are on programme; the way out comes when the mix ends.
  engine->tally_lists = TallyLists{{a, b}, {}};
  EXPECT_EQ(step(), (std::vector{ev("program", uid(a))}));
  engine->tally_lists = TallyLists{{a}, {}};
  EXPECT_EQ(step(), (std::vector{ev("program_out", uid(b))}));

  // A composite opened up: its layer input goes on programme too.
  engine->tally_lists = TallyLists{{a, c}, {}};
  EXPECT_EQ(step(), (std::vector{ev("program", uid(c))}));

  // A super on air by its number 1 to 10, then off.
  auto s = engine->state();
  s.supers[2].on_air = true;
  engine->set_state(s);
  EXPECT_EQ(step(), (std::vector{ev("super_on", {}, 3)}));
  s.supers[2].on_air = false;
  engine->set_state(s);
  EXPECT_EQ(step(), (std::vector{ev("super_off", {}, 3)}));

  // On air by hand.
  app.update(msg::ToggleOnAir{});
  EXPECT_EQ(step(), (std::vector{ev("on_air", {}, {}, true)}));

  // A clip that stays ENDED raises once; again only after it left that state.
  const auto ended = R"({"inputs":[{"id":"u1","clip":{"state":"ENDED"}},{"id":"u2","clip":{}}]})";
  api->state = ended;
  EXPECT_EQ(step(), (std::vector{ev("clip_end", "u1")}));
  EXPECT_TRUE(step().empty());
  api->state = R"({"inputs":[{"id":"u1","clip":{"state":"PLAYING"}}]})";
  EXPECT_TRUE(step().empty());
  api->state = ended;
  EXPECT_EQ(step(), (std::vector{ev("clip_end", "u1")}));
  // Read at most every 200 ms.
  const int reads = api->reads;
  clock += 100ms;
  app.refresh();
  EXPECT_EQ(api->reads, reads);
}

TEST_F(ScriptEvents, ClipStatesAreReadOnlyForAClipTrigger) {
  hooks->list = {records::trigger::SuperOn{1}};
  step();
  step();
  EXPECT_EQ(api->reads, 0);
}

}  // namespace
}  // namespace qv::ui
