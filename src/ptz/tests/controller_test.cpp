// The controller: how requests are adjusted to the camera, queued and merged, and how cameras
// are set up and replaced. The cameras here are NDI ones whose hook records the texts, so each
// case reads exactly what its worker sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "qv/platform/log.hpp"
#include "qv/ptz/ptz.hpp"
#include "support/workers.hpp"

namespace qv::ptz {
namespace {

using testing::NdiLog;
using testing::wait_sent;
using testing::Workers;

// The default max_speed of 1 leaves move values unscaled, so the expected texts show the numbers
// that were asked for, apart from their signs.
PtzConfig ndi_camera(float max_speed = 1.0f) {
  PtzConfig c;
  c.protocol = Protocol::Ndi;
  c.max_speed = max_speed;
  return c;
}

// One controller with one NDI camera, set up as input 1. workers is declared before ptz because
// ptz takes its thread starter from it during construction.
struct Rig {
  std::shared_ptr<Workers> workers = Workers::make();
  Ptz ptz{workers->starter()};
  NdiLog ndi;

  explicit Rig(PtzConfig config = ndi_camera(), bool held = false) {
    // The hold has to come before configure, which starts the worker. A worker already running
    // could send the first command before the next is queued, and nothing would pile up for it to
    // merge.
    if (held) workers->hold();
    EXPECT_TRUE(ptz.configure(1, config, ndi.hook()));
  }
  // The texts after the worker has sent `n` commands.
  std::vector<std::string> sent(std::uint64_t n) {
    // n counts commands, not texts: a Stop counts once but gives two texts, so the list returned
    // can be longer than n.
    EXPECT_TRUE(wait_sent(ptz, 1, n)) << "the worker sent " << ptz.status(1)->sent;
    return ndi.texts();
  }
};

using Step = std::function<std::expected<void, std::string>(Ptz&)>;
// The command is captured by value, so a step in a case table can run after the temporary it was
// built from is gone.
Step exec(Command c) {
  return [c](Ptz& p) { return p.execute(1, c); };
}
// An axis given as nullopt keeps its last value, so a step can change pan and leave tilt alone.
Step joystick(std::optional<float> pan, std::optional<float> tilt) {
  return [=](Ptz& p) { return p.move_input(1, pan, tilt); };
}

struct MoveCase {
  const char* name;
  PtzConfig config;
  std::vector<Step> steps;
  std::vector<std::string> texts;  // what the camera got, in order
};

PtzConfig with(std::function<void(PtzConfig&)> change) {
  auto c = ndi_camera();
  change(c);
  return c;
}

// Pan goes out negated, which is also where -0.000 comes from. Joystick values pass a dead zone of
// 0.1 and the rest is stretched over the full range: 0.55 gives (0.55 - 0.1) / 0.9 = 0.5, while
// 0.1 gives 0. A plain Move skips the dead zone, so its tilt of 0.2 stays 0.200.
TEST(PtzController, AdjustsMovesToTheCamera) {
  // The speed limit is held between 0.05 and 1, so 0 still moves at 0.05 and 3 acts as 1. Values
  // are clamped before the limit is applied: pan 2 at 0.5 gives 0.5, where the other order would
  // give 1. The tilt kept for later joystick moves is the one before inversion; keeping the queued
  // -0.5 would flip it to 0.5 on the next pan.
  const MoveCase cases[] = {
      {"joystick pan after a move keeps the tilt",
       ndi_camera(),
       {exec(Move{0.5f, 0.2f}), joystick(0.05f, std::nullopt)},
       {"pan-tilt -0.500 0.200", "pan-tilt -0.000 0.200"}},
      {"dead zone 0.1 gives 0", ndi_camera(), {joystick(0.1f, 0.0f)}, {"pan-tilt -0.000 0.000"}},
      {"dead zone 0.55 gives 0.5",
       ndi_camera(),
       {joystick(0.55f, 0.0f)},
       {"pan-tilt -0.500 0.000"}},
      {"dead zone -1 gives -1", ndi_camera(), {joystick(-1.0f, 0.0f)}, {"pan-tilt 1.000 0.000"}},
      {"dead zone 0.0999 gives 0",
       ndi_camera(),
       {joystick(0.0f, 0.0999f)},
       {"pan-tilt -0.000 0.000"}},
      {"max_speed 0 moves at 5 %",
       ndi_camera(0.0f),
       {exec(Move{1.0f, 0.5f})},
       {"pan-tilt -0.050 0.025"}},
      {"max_speed 3 moves at full speed",
       ndi_camera(3.0f),
       {exec(Move{0.5f, -0.2f})},
       {"pan-tilt -0.500 -0.200"}},
      {"pan 2 is clamped before the factor",
       ndi_camera(0.5f),
       {exec(Move{2.0f, 0.0f})},
       {"pan-tilt -0.500 0.000"}},
      {"inverted tilt queues -0.5 and keeps 0.5 as the last tilt",
       with([](PtzConfig& c) { c.invert_tilt = true; }),
       {exec(Move{0.0f, 0.5f}), joystick(0.55f, std::nullopt)},
       {"pan-tilt -0.000 -0.500", "pan-tilt -0.500 -0.500"}},
      {"inverted pan",
       with([](PtzConfig& c) { c.invert_pan = true; }),
       {exec(Move{0.5f, 0.0f})},
       {"pan-tilt 0.500 0.000"}},
      {"zoom and focus are clamped, focus negated",
       ndi_camera(),
       {exec(Zoom{3.0f}), exec(Focus{-0.25f})},
       {"zoom 1.000", "focus 0.250"}},
      {"stop is two texts, home and auto focus one",
       ndi_camera(),
       {exec(Stop{}), exec(Home{}), exec(AutoFocus{})},
       {"pan-tilt 0 0", "zoom 0", "pan-tilt-to 0 0", "focus-auto"}},
      {"slots above 99 are capped for NDI",
       ndi_camera(),
       {exec(Recall{150}), exec(Store{150})},
       {"recall 99 1", "store 99"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new camera for each case, so that the last pan and tilt of one case can't leak into the
    // next one's joystick moves.
    Rig rig(c.config);
    // One at a time: moves that pile up would be merged.
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      ASSERT_TRUE(c.steps[i](rig.ptz));
      ASSERT_TRUE(wait_sent(rig.ptz, 1, i + 1));
    }
    EXPECT_EQ(rig.ndi.texts(), c.texts);
  }
}

// Home at the end is a marker. It is queued after the three stop calls, so a stop queued by the
// first or third call would show up as one more pair of stop texts ahead of it. Three commands
// remain: the move, one stop and the home.
TEST(PtzController, StopOnlyWhileMoving) {
  Rig rig;
  rig.ptz.stop_if_moving(1);  // never moved
  ASSERT_TRUE(rig.ptz.execute(1, Move{0.0f, 0.3f}));
  rig.ptz.stop_if_moving(1);
  rig.ptz.stop_if_moving(1);  // the stop left it still
  ASSERT_TRUE(rig.ptz.execute(1, Home{}));
  EXPECT_EQ(rig.sent(3), (std::vector<std::string>{"pan-tilt -0.000 0.300", "pan-tilt 0 0",
                                                   "zoom 0", "pan-tilt-to 0 0"}));
}

// Store adds a default name when the slot has none and leaves an existing name alone, so "Wide"
// survives the third store. The list stays ordered by slot, whatever the order of the calls: slot
// 3 is named last and comes first.
TEST(PtzController, NamesPresets) {
  Rig rig;
  auto names = [&] {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    // The config is held in a local so that its presets outlive the loop that reads them.
    const auto config = rig.ptz.config(1);
    for (const auto& p : config->presets) out.emplace_back(p.slot, p.name);
    return out;
  };
  using Names = std::vector<std::pair<std::uint32_t, std::string>>;
  ASSERT_TRUE(rig.ptz.execute(1, Store{7}));
  ASSERT_TRUE(rig.ptz.execute(1, Store{7}));
  EXPECT_EQ(names(), (Names{{7, "Preset 7"}})) << "a second store adds nothing";
  rig.ptz.set_preset_name(1, 7, "Wide");
  ASSERT_TRUE(rig.ptz.execute(1, Store{7}));
  ASSERT_TRUE(rig.ptz.execute(1, Store{200}));
  rig.ptz.set_preset_name(1, 3, " Close up ");
  EXPECT_EQ(names(), (Names{{3, " Close up "}, {7, "Wide"}, {200, "Preset 200"}}));
  // A tab and a no-break space count as blank too, so this removes the preset. Spaces around a
  // real name are kept, as " Close up " shows.
  rig.ptz.set_preset_name(1, 7, " \t\u00a0");
  EXPECT_EQ(names(), (Names{{3, " Close up "}, {200, "Preset 200"}})) << "a blank name removes";
  EXPECT_EQ(find_preset(*rig.ptz.config(1), 200)->name, "Preset 200");
  EXPECT_FALSE(find_preset(*rig.ptz.config(1), 7));
  // The four stores are the commands sent; naming a preset sends nothing. The list keeps slot 200
  // as it was asked for, and the cap at 99 applies to the text alone.
  EXPECT_EQ(rig.sent(4).back(), "store 99");
}

// Calls that return a result report the refusal, while the others do nothing. In particular,
// naming a preset must not bring a camera into being for input 4.
TEST(PtzController, InputsWithoutACamera) {
  Ptz ptz;
  const std::string refusal = "that input has no PTZ camera set up";
  EXPECT_EQ(ptz.execute(4, Home{}).error(), refusal);
  EXPECT_EQ(ptz.move_input(4, 0.5f, std::nullopt).error(), refusal);
  ptz.stop_if_moving(4);
  ptz.set_preset_name(4, 1, "x");
  EXPECT_FALSE(ptz.config(4));
  EXPECT_FALSE(ptz.status(4));
  EXPECT_TRUE(ptz.cameras().empty());
  EXPECT_TRUE(ptz.configure(4, std::nullopt)) << "removing nothing succeeds";
}

// Letter case is ignored but spaces aren't trimmed. Mind the near twins: "visca" alone means
// ViscaUdp, while "visca-udp" and "udp" mean ViscaRawUdp.
TEST(PtzController, ParsesProtocolWords) {
  const std::pair<const char*, std::optional<Protocol>> cases[] = {
      {"visca", Protocol::ViscaUdp},
      {"Visca-IP", Protocol::ViscaUdp},
      {"SONY", Protocol::ViscaUdp},
      {"tcp", Protocol::ViscaTcp},
      {"visca-tcp", Protocol::ViscaTcp},
      {"UDP", Protocol::ViscaRawUdp},
      {"visca-udp", Protocol::ViscaRawUdp},
      {"onvif", Protocol::Onvif},
      {"NDI", Protocol::Ndi},
      {"raw", std::nullopt},
      {" tcp", std::nullopt},
      {"", std::nullopt},
      {"tcp ", std::nullopt},
      {"s\xc3\x93ny", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(parse_protocol(word), want) << word;
}

struct BatchCase {
  const char* name;
  std::vector<Command> queued;
  std::vector<std::string> texts;
};

// Of the moves, zooms and focuses waiting in the queue, the newest of each kind survives, in the
// newest one's place. Zoom 0.1, Home, Zoom 0.3 thus becomes Home, Zoom 0.3. Presets are separate
// actions, so even two equal stores both go out.
TEST(PtzController, MergesWhatPiledUp) {
  const BatchCase cases[] = {
      {"three zooms and a home",
       {Zoom{0.1f}, Zoom{0.2f}, Zoom{0.3f}, Home{}},
       {"zoom 0.300", "pan-tilt-to 0 0"}},
      {"zoom, home, zoom", {Zoom{0.1f}, Home{}, Zoom{0.3f}}, {"pan-tilt-to 0 0", "zoom 0.300"}},
      {"each continuous kind keeps its newest",
       {Move{0.1f, 0.0f}, Focus{0.5f}, Move{0.2f, 0.0f}, Zoom{-1.0f}, Focus{0.25f}},
       {"pan-tilt -0.200 0.000", "zoom -1.000", "focus -0.250"}},
      {"presets are never merged",
       {Recall{1}, Recall{2}, Store{3}, Store{3}},
       {"recall 1 1", "recall 2 1", "store 3", "store 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(ndi_camera(), /*held=*/true);
    for (const auto& cmd : c.queued) ASSERT_TRUE(rig.ptz.execute(1, cmd));
    rig.workers->open();
    std::uint64_t commands = 0;
    // Turns the expected texts into a number of commands. The exact text "zoom 0" is the second
    // half of a Stop and isn't counted; a Zoom is written with three decimals, as in "zoom 0.300",
    // and is.
    for (const auto& t : c.texts) commands += t != "zoom 0";
    EXPECT_EQ(rig.sent(commands), c.texts);
    // sent counts what is left after merging: three zooms and a home are four requests but two
    // commands.
    EXPECT_EQ(rig.ptz.status(1)->sent, commands);
  }
}

// max_speed isn't part of what identifies a connection, so changing it updates the config in
// place. The running worker stays, and with it the hook it was started with; the one passed here
// is ignored.
TEST(PtzController, SameConnectionKeepsItsWorker) {
  Rig rig;
  ASSERT_TRUE(rig.ptz.execute(1, Home{}));
  ASSERT_TRUE(wait_sent(rig.ptz, 1, 1));
  NdiLog other;
  ASSERT_TRUE(rig.ptz.configure(1, ndi_camera(0.5f), other.hook()));
  EXPECT_EQ(rig.workers->started(), 1);
  EXPECT_EQ(rig.ptz.config(1)->max_speed, 0.5f);
  ASSERT_TRUE(rig.ptz.execute(1, Move{1.0f, 0.0f}));
  EXPECT_EQ(rig.sent(2).back(), "pan-tilt -0.500 0.000") << "the new speed limit, the old hook";
  EXPECT_TRUE(other.texts().empty());
  EXPECT_EQ(rig.workers->names(), std::vector<std::string>{"ptz-1"});
}

TEST(PtzController, AnotherConnectionStartsANewWorker) {
  auto workers = Workers::make();
  // Holding the workers keeps Home and Zoom in the first worker's queue until after the
  // replacement, which shows that replacing a camera doesn't drop what was already accepted.
  workers->hold();
  Ptz ptz(workers->starter());
  PtzConfig visca;
  visca.protocol = Protocol::ViscaUdp;
  visca.host = "127.0.0.1";
  visca.port = 9;
  NdiLog old_hook, new_hook;
  ASSERT_TRUE(ptz.configure(1, ndi_camera(), old_hook.hook()));
  ASSERT_TRUE(ptz.execute(1, Home{}));
  ASSERT_TRUE(ptz.execute(1, Zoom{0.5f}));
  // The old worker still holds both commands when the camera is replaced.
  auto renamed = ndi_camera();
  renamed.user = "someone";  // part of the connection key
  ASSERT_TRUE(ptz.configure(1, renamed, new_hook.hook()));
  EXPECT_EQ(workers->started(), 2);
  EXPECT_EQ(ptz.status(1)->sent, 0u) << "a new status";
  workers->open();
  // Waiting for the worker's end makes the list below complete: nothing more can be added to
  // old_hook after it.
  ASSERT_TRUE(workers->wait_ended(1)) << "the old worker ends after its queue";
  EXPECT_EQ(old_hook.texts(), (std::vector<std::string>{"pan-tilt-to 0 0", "zoom 0.500"}));
  ASSERT_TRUE(ptz.execute(1, Home{}));
  ASSERT_TRUE(wait_sent(ptz, 1, 1));
  EXPECT_EQ(new_hook.texts(), std::vector<std::string>{"pan-tilt-to 0 0"});

  // A set-up that fails leaves the camera as it was.
  EXPECT_EQ(ptz.configure(1, ndi_camera(), std::nullopt).error(), "NDI PTZ is for NDI inputs");
  // An empty hook is refused just like a missing one, and input 2 doesn't become a camera, as the
  // cameras() check below confirms.
  EXPECT_EQ(ptz.configure(2, ndi_camera(), NdiPtzHook{}).error(), "NDI PTZ is for NDI inputs");
  // Makes the next thread start fail. The new camera may replace the old one only once its worker
  // runs, so input 1 must still have the earlier config and started() must stay at 2.
  workers->refuse_next();
  EXPECT_EQ(ptz.configure(1, visca).error(), "Resource temporarily unavailable");
  EXPECT_EQ(ptz.config(1), renamed);
  EXPECT_EQ(ptz.cameras(), std::vector<std::uint64_t>{1});
  EXPECT_EQ(workers->started(), 2);

  ASSERT_TRUE(ptz.configure(1, std::nullopt));
  EXPECT_TRUE(ptz.cameras().empty());
  EXPECT_TRUE(workers->wait_ended(2)) << "a removed camera's worker ends";
}

// Workers of replaced and removed cameras are the controller's to join: clear() returns once
// each has sent what it held.
TEST(PtzController, ClearJoinsTheWorkersOfReplacedAndRemovedCameras) {
  auto workers = Workers::make();
  workers->hold();
  Ptz ptz(workers->starter());
  NdiLog old_hook, new_hook, gone_hook;
  ASSERT_TRUE(ptz.configure(1, ndi_camera(), old_hook.hook()));
  ASSERT_TRUE(ptz.execute(1, Home{}));
  ASSERT_TRUE(ptz.execute(1, Zoom{0.5f}));
  auto renamed = ndi_camera();
  renamed.user = "someone";
  ASSERT_TRUE(ptz.configure(1, renamed, new_hook.hook()));
  ASSERT_TRUE(ptz.configure(2, ndi_camera(), gone_hook.hook()));
  ASSERT_TRUE(ptz.execute(2, Home{}));
  ASSERT_TRUE(ptz.configure(2, std::nullopt));
  // Input 1 had two workers, the replaced one and its successor, and input 2 had one that is
  // already removed.
  EXPECT_EQ(workers->started(), 3);
  // The workers must be let go before clear(), which waits for them to finish; a held worker can't
  // send its queue, so clear() would not return.
  workers->open();
  ptz.clear();
  EXPECT_EQ(workers->ended(), 3) << "clear returned before every worker had ended";
  EXPECT_EQ(old_hook.texts(), (std::vector<std::string>{"pan-tilt-to 0 0", "zoom 0.500"}));
  EXPECT_EQ(gone_hook.texts(), std::vector<std::string>{"pan-tilt-to 0 0"});
  EXPECT_TRUE(ptz.cameras().empty());
}

TEST(PtzController, WorkerThreadsAreNamedForTheirInput) {
  auto workers = Workers::make();
  Ptz ptz(workers->starter());
  NdiLog ndi;
  ASSERT_TRUE(ptz.configure(42, ndi_camera(), ndi.hook()));
  // The largest id gives the longest name: "ptz-" takes 4 bytes and leaves room for 11 of its 20
  // digits. The cut name is for display, and commands still find the camera by its full id.
  ASSERT_TRUE(ptz.configure(UINT64_MAX, ndi_camera(), ndi.hook()));
  // The system keeps 15 bytes of a thread's name.
  auto names = workers->thread_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ptz-18446744073", "ptz-42"}));
  ASSERT_TRUE(ptz.execute(UINT64_MAX, Home{}));
  EXPECT_TRUE(wait_sent(ptz, UINT64_MAX, 1));
}

// The controller refuses focus before queuing it, so no camera has to answer here. Speed 0 is
// accepted because it asks for no movement, and it queues nothing either. NaN doesn't equal 0, so
// it is refused like a real speed.
TEST(PtzController, OnvifCamerasRefuseFocus) {
  Ptz ptz;
  PtzConfig onvif;
  onvif.protocol = Protocol::Onvif;
  onvif.host = "127.0.0.1";
  ASSERT_TRUE(ptz.configure(3, onvif));
  const std::string refusal = "focus isn't available over ONVIF: use the camera's own control";
  EXPECT_TRUE(ptz.execute(3, Focus{0.0f})) << "stopping a focus that never ran";
  EXPECT_EQ(ptz.execute(3, Focus{0.5f}).error(), refusal);
  EXPECT_EQ(ptz.execute(3, Focus{NAN}).error(), refusal);
  EXPECT_EQ(ptz.execute(3, AutoFocus{}).error(), refusal);
  EXPECT_EQ(ptz.status(3)->sent, 0u) << "nothing was queued";
}

TEST(PtzController, OneWarningPerRunOfFailures) {
  log::Capture log;
  Rig rig;
  // The space at the end keeps this from matching Home's "pan-tilt-to".
  rig.ndi.fail_on("pan-tilt ", "the NDI source doesn't take PTZ commands");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.ptz.execute(1, Stop{}));
  // Failed commands count as sent too, so the wait ends although all three stops fail.
  rig.sent(3);
  auto s = rig.ptz.status(1);
  EXPECT_EQ(s->error, "the NDI source doesn't take PTZ commands");
  EXPECT_FALSE(s->connected);
  for (const auto& t : rig.ndi.texts()) EXPECT_NE(t, "zoom 0") << "stop's zoom after a failure";
  // A success clears the error and ends the run of failures, so the Move that fails next is warned
  // about again. That makes two warnings for four failures.
  ASSERT_TRUE(rig.ptz.execute(1, Zoom{0.5f}));
  rig.sent(4);
  s = rig.ptz.status(1);
  EXPECT_EQ(s->error, std::nullopt);
  EXPECT_TRUE(s->connected);
  ASSERT_TRUE(rig.ptz.execute(1, Move{0.5f, 0.0f}));
  rig.sent(5);
  EXPECT_EQ(log.count("PTZ: the NDI source doesn't take PTZ commands input=1 cmd="), 2u);
  // The log shows the command with pan 0.5, not the negated -0.500 of the text.
  EXPECT_EQ(log.count("cmd=Move pan=0.5 tilt=0"), 1u);
}

}  // namespace
}  // namespace qv::ptz
