// The small shared pieces: take labels, button looks, the camera filter, defaults, file-safe
// names, colour sampling, the letterbox fit, the system check's overrides, QV_RECOVER, the
// message queue and the exit watchdog.
#include <gtest/gtest.h>

#include "core/boot.hpp"
#include "core/watchers.hpp"
#include "panels/inputs/sample.hpp"
#include "panels/inputs/strip.hpp"
#include "panels/kit/button_looks.hpp"
#include "panels/multiview/monitor.hpp"
#include "panels/outputs/recorder.hpp"
#include "panels/ptz/ptz_ui.hpp"
#include "panels/take/take.hpp"
#include "qv/platform/log.hpp"
#include "qv/test_support/threads.hpp"
#include "support/fake_engine.hpp"
#include "support/log_lines.hpp"

namespace qv::ui {
namespace {

using namespace common;
using records::TakeButton;

// The number beside the kind is the same for each button, since these tests look at the kind and
// the label. With the label left empty, the text shown has to come from the kind.
TakeButton transition(TransitionKind kind, std::string label = "") {
  return {std::move(label), records::take_action::Transition{{std::move(kind), 25}}};
}

// A label of its own wins even when it contradicts the kind, as with the mix labelled "CUT". An
// action that isn't a transition gives an empty text, and the command's own word "CUT" isn't used
// in its place.
TEST(TakeLabels, OwnLabelElseTheKind) {
  using namespace transition_kind;
  struct Row {
    TakeButton button;
    const char* label;
  };
  const Row rows[] = {
      {transition(Mix{}, "CUT"), "CUT"},
      {transition(Mix{}), "MIX"},
      {transition(Dip{}), "DIP"},
      {transition(Wipe{WipePattern::Horizontal}), "WIPE ⇨"},
      {transition(Wipe{WipePattern::Vertical}), "WIPE ⇩"},
      {transition(Wipe{WipePattern::Diagonal}), "WIPE ◢"},
      {transition(Wipe{WipePattern::Circle}), "IRIS"},
      {transition(Wipe{WipePattern::Box}), "BOX"},
      {transition(Stinger{}), "STING"},
      {transition(Merge{}), "MORPH"},
      {{"", records::take_action::Commands{"CUT"}}, ""},
      {{"", records::take_action::None{}}, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(take::transition_label(r.button), r.label);
}

TEST(ButtonLooks, HoverAndSelectionFollowTheKind) {
  // Without a colour of its own the button goes from dark to lighter grey when the flag is set.
  // With one, the colour stays and the opacity drops to 0.85.
  auto plain = widgets::take_button(std::nullopt, false);
  EXPECT_EQ(plain.background, (Rgba{0.13f, 0.13f, 0.16f, 1}));
  EXPECT_EQ(widgets::take_button(std::nullopt, true).background, (Rgba{0.24f, 0.24f, 0.29f, 1}));
  EXPECT_EQ(widgets::take_button(Rgba{1, 0, 0, 1}, true).background, (Rgba{1, 0, 0, 0.85f}));
  EXPECT_EQ(plain.width, 82);
  // The same red gives a dark shade with the first flag and the full colour with the second. The
  // border is a red of its own, 0.88 against the style's 0.9, so it isn't simply copied from the
  // background.
  widgets::ButtonStyle red{{0.9f, 0.1f, 0.1f, 1}, 2, false};
  EXPECT_EQ(widgets::labelled_button(red, true, false).background, (Rgba{0.32f, 0.12f, 0.12f, 1}));
  auto pressed = widgets::labelled_button(red, false, true);
  EXPECT_EQ(pressed.background, red.colour);
  EXPECT_EQ(pressed.border, (Rgba{0.88f, 0.14f, 0.14f, 1})) << "the border keeps the kind's";
  EXPECT_EQ(widgets::status_badge(46, true, true, false).background,
            (Rgba{0.78f, 0.12f, 0.14f, 1}));
  // With all flags off the badge has zero opacity, so whatever lies behind it shows through.
  EXPECT_EQ(widgets::status_badge(46, false, false, false).background, (Rgba{0, 0, 0, 0}));
}

TEST(Cameras, SwitcherMadeInputsAreNotOffered) {
  // The replay names are matched after trimming and without regard to case, so " Replay:A " is
  // refused. The shot prefix is matched as written, which is why "Shot:cam:1" counts as plain in
  // the next list.
  for (auto spec : {"mix", "mix:delay", "shot:cam:1", "delay:5", "composite", "replay",
                    " Replay:A ", "REPLAY:b"})
    EXPECT_FALSE(ptz_ui::is_plain_input(spec)) << spec;
  // "replay:c" is let through: the bare word and the channels a and b are refused, not whatever
  // begins with replay.
  for (auto spec : {"Shot:cam:1", "ndi:CAM 1", "syn:bars", "replay:c", "file:/clips/a.mp4"})
    EXPECT_TRUE(ptz_ui::is_plain_input(spec)) << spec;
}

TEST(Defaults, FitToSixFillsEmptySlotsInOrder) {
  std::vector<TakeButton> eight(8);
  // Leaves slots 1 and 4 empty among the first six. The two extra buttons at 6 and 7 move into
  // them in order, so "seven" lands in 1 and "eight" in 4, and the buttons already placed stay
  // where they are.
  for (int i : {0, 2, 3, 5}) eight[i] = transition(transition_kind::Mix{}, "B" + std::to_string(i));
  eight[6] = transition(transition_kind::Dip{}, "seven");
  eight[7] = transition(transition_kind::Dip{}, "eight");
  auto six = fit_to_six(eight);
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(six[1].label, "seven");
  EXPECT_EQ(six[4].label, "eight");
  // With all six slots taken there is no room for the seventh, so it is dropped and doesn't
  // replace one of the others.
  std::vector<TakeButton> seven(7, transition(transition_kind::Mix{}, "x"));
  seven[6].label = "dropped";
  auto kept = fit_to_six(seven);
  for (const auto& b : kept) EXPECT_EQ(b.label, "x");
  EXPECT_EQ(default_categories(),
            (std::vector<std::string>{"Cameras", "Outside Sources", "Players", "Replays", "CG"}));
}

TEST(Defaults, FileSafeNames) {
  // Each forbidden character becomes one underscore, and the blanks inside the name stay.
  EXPECT_EQ(file_safe_name("Cam : 1/2"), "Cam _ 1_2");
  // Dots and blanks are trimmed from the ends. Here that leaves nothing, so the name falls back to
  // "input", as it does for an empty one.
  EXPECT_EQ(file_safe_name("..."), "input");
  EXPECT_EQ(file_safe_name("  .hidden  "), "hidden");
  // Letters outside ASCII and brackets are kept, so a user's name for a camera stays readable.
  EXPECT_EQ(file_safe_name("Kamera Süd (2)"), "Kamera Süd (2)");
  EXPECT_EQ(file_safe_name(""), "input");
}

// A test picture of four bytes per pixel with no padding between rows. Blue and green carry the
// pixel's own coordinates, so an expected average can be worked out by hand. Keep both sides at
// 256 or less, or the casts wrap and columns can no longer be told apart.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(w * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);  // blue follows the column
      p[1] = static_cast<std::uint8_t>(y);  // green the row
      p[2] = 200;
      p[3] = 255;
    }
  return px;
}

TEST(SampleColour, CornersAverageTwoByTwo) {
  auto px = picture(10, 6);
  // The position is given as fractions of the picture, from 0 to 1. The result is in the order
  // red, green, blue, though the bytes start with blue, so index 2 reads the column and index 1
  // the row.
  auto tl = sample_block(px, 10, 6, 0, 0);
  ASSERT_TRUE(tl);
  EXPECT_FLOAT_EQ((*tl)[1], 0.5f / 255);  // rows 0 and 1
  EXPECT_FLOAT_EQ((*tl)[2], 0.5f / 255);  // columns 0 and 1
  // The far corner is pulled inside the picture: columns 8 and 9 average to 8.5, and rows 4 and 5
  // to 4.5.
  auto br = sample_block(px, 10, 6, 1, 1);
  ASSERT_TRUE(br);
  EXPECT_FLOAT_EQ((*br)[1], 4.5f / 255);
  EXPECT_FLOAT_EQ((*br)[2], 8.5f / 255);
  // -3 is treated as 0 and 7 as 1, so a position outside the picture samples its nearest edge.
  EXPECT_EQ(sample_block(px, 10, 6, -3, 7), sample_block(px, 10, 6, 0, 1)) << "clamped";
  // An average of exactly 5 fits columns 4, 5 and 6: away from the edges the block is three wide,
  // and the two by two in the corners is what remains of it there.
  auto centre = sample_block(px, 10, 6, 0.5, 0.5);
  EXPECT_FLOAT_EQ((*centre)[2], 5.0f / 255);
  EXPECT_FLOAT_EQ((*centre)[0], 200.0f / 255);
  // The size says 10 by 6 but there are no bytes. The answer is no colour, so callers have to test
  // the result before using it.
  EXPECT_FALSE(sample_block({}, 10, 6, 0.5, 0.5)) << "no pixel inside the data";
}

TEST(SampleColour, UniformRedIsRed) {
  std::vector<std::uint8_t> red;
  // Full red in the byte order blue, green, red, alpha. With all samples equal the average is
  // exactly 1 or 0, so the colours can be compared without a tolerance.
  for (int i = 0; i < 192 * 108; ++i) red.insert(red.end(), {0, 0, 255, 255});
  EXPECT_EQ(sample_block(red, 192, 108, 0.3, 0.7), (Colour{1, 0, 0}));
}

TEST(Letterbox, FitTable) {
  struct Row {
    const char* name;
    Rect widget;
    double scale, pw, ph;
    Rect expected;
  };
  // The smaller of the two ratios decides. In the first row 400/1920 is below 300/1080, so the
  // height is 1080 * 400 / 1920 = 225 and the 75 left over is split into 37.5 above and below. In
  // the second, 900/480 = 1.875 gives a width of 1200, and x is 10 + 400 / 2 = 210. The scale
  // factor multiplies position and size alike.
  const Row rows[] = {
      {"16:9 in 4:3 is width-limited, centred vertically",
       {0, 0, 400, 300},
       1,
       1920,
       1080,
       {0, 37.5, 400, 225}},
      {"4:3 in 16:9 is height-limited, centred horizontally",
       {10, 20, 1600, 900},
       1,
       640,
       480,
       {210, 20, 1200, 900}},
      {"scale factor 2", {5, 5, 160, 90}, 2, 1920, 1080, {10, 10, 320, 180}},
      {"zero-size widget gets 1 x 1", {3, 4, 0.3, 0}, 1, 1920, 1080, {3, 4, 1, 1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(fit_picture(r.widget, r.scale, r.pw, r.ph), r.expected);
  }
  EXPECT_EQ(debug_name(monitor_target::Multiview{2}), "Multiview(2)");
  EXPECT_EQ(debug_name(monitor_target::Input{7}), "Input(7)");
}

// Stands in for the real steps and puts both arguments into the text, so a check can tell which
// key and which system family the steps were asked for.
std::vector<std::string> hints(std::string_view key, OsFamily family) {
  return {std::string(key) + "@" + std::to_string(static_cast<int>(family))};
}

TEST(SystemCheckOverrides, DistroAndMissingKeys) {
  // Ignores the family and reports each item as ok, so a failed check in a report can come from
  // the override alone.
  auto probe = [](OsFamily) {
    std::vector<CheckItem> items(3);
    items[0] = {"ndi", "NDI", true, false, "libndi 6", {}};
    items[1] = {"python", "Python", true, false, "Python 3.11", {}};
    items[2] = {"h264-decode", "H.264", true, true, "avdec_h264", {}};
    return items;
  };
  syscheck_ui::Detected windows{OsFamily::Windows, "Windows 11"};
  struct Row {
    const char* name;
    const char* distro;
    const char* missing;
    OsFamily family;
    std::string os_name;
    std::vector<bool> ok;
  };
  // Distro names must match exactly: a capital or a leading blank leaves the detected system as it
  // was. The missing list is split at commas without trimming, so "ndi, python" gives "ndi" and "
  // python", and just the first one matches a key. Repeated, empty and non-Unicode pieces do no
  // harm.
  const Row rows[] = {
      {"nothing set", nullptr, nullptr, OsFamily::Windows, "Windows 11", {true, true, true}},
      {"fedora", "fedora", nullptr, OsFamily::Fedora, "Fedora Linux 43", {true, true, true}},
      {"capital D", "Debian", nullptr, OsFamily::Windows, "Windows 11", {true, true, true}},
      {"leading blank", " debian", nullptr, OsFamily::Windows, "Windows 11", {true, true, true}},
      {"blank keeps its piece",
       "mac",
       "ndi, python",
       OsFamily::Mac,
       "macOS 27.0",
       {false, true, true}},
      {"twice is once",
       nullptr,
       "h264-decode,h264-decode",
       OsFamily::Windows,
       "Windows 11",
       {true, true, false}},
      {"only commas", nullptr, ",,,", OsFamily::Windows, "Windows 11", {true, true, true}},
      {"not unicode", "\xff\xfe", "nd\xffi", OsFamily::Windows, "Windows 11", {true, true, true}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Has to exist before the call whose log line it catches. Making a new one for each row keeps
    // an earlier row's line from satisfying this row's check.
    log::Capture logs;
    auto report = syscheck_ui::apply_overrides(windows, probe, r.distro, r.missing, &hints);
    EXPECT_EQ(report.os_family, r.family);
    EXPECT_EQ(report.os_name, r.os_name);
    std::string missing;
    for (std::size_t i = 0; i < report.checks.size(); ++i) {
      EXPECT_EQ(report.checks[i].ok, r.ok[i]) << i;
      if (!r.ok[i]) {
        // A check forced to fail also loses the text of what was found, and its steps are those
        // for the family after the override: in the "mac" row, the Mac ones and not the Windows
        // ones.
        EXPECT_EQ(report.checks[i].found, "");
        EXPECT_EQ(report.checks[i].steps, hints(report.checks[i].key, r.family));
        missing += (missing.empty() ? "" : ",") + report.checks[i].key;
      }
    }
    // The list is rebuilt in the order of the checks, so the log must follow that order and name
    // each key once. A row with nothing missing expects "missing=[]".
    EXPECT_TRUE(logs.contains("missing=[" + missing + "]"));
  }
}

TEST(RecoverAnswer, ExactWordsOnly) {
  // An unknown word gives no message, so `m` is tested before it is dereferenced.
  auto is = [](const char* v, auto probe) {
    auto m = recover_answer(v);
    return m && probe(*m);
  };
  EXPECT_TRUE(is("recover", [](const Message& m) {
    auto* r = ui::get_if<msg::RecoverAutosave>(&m);
    return r && !r->restart;
  }));
  EXPECT_TRUE(is("restart", [](const Message& m) {
    auto* r = ui::get_if<msg::RecoverAutosave>(&m);
    return r && r->restart;
  }));
  EXPECT_TRUE(is("discard",
                 [](const Message& m) { return ui::holds_alternative<msg::DiscardAutosave>(m); }));
  // The null stands for the variable being unset. It needs the cast because a bare nullptr has
  // another type than the strings, and the list's element type couldn't be deduced.
  for (const char* v : {"Recover", " recover", "discard ", "", static_cast<const char*>(nullptr)})
    EXPECT_FALSE(recover_answer(v)) << (v ? v : "(unset)");
}

TEST(MessageQueue, PostsFailOnceTheLoopHasEnded) {
  int woken = 0;
  MessageQueue q([&] { ++woken; });
  EXPECT_TRUE(q.post(msg::Nothing{}));
  EXPECT_TRUE(q.post(msg::Idle{}));
  // Takes all that is waiting, in the order it was posted, and leaves the queue empty.
  auto taken = q.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_TRUE(ui::holds_alternative<msg::Nothing>(taken[0]));
  q.end();
  EXPECT_FALSE(q.post(msg::Nothing{}));
  EXPECT_TRUE(q.take().empty());
  // One wake-up per accepted post. The post refused after end() must not wake a loop that is no
  // longer there.
  EXPECT_EQ(woken, 2);
}

TEST(DeviceScan, PostsAtOnceAndStopsWhenPostsFail) {
  auto q = std::make_shared<MessageQueue>();
  // Raised on the scan's thread and read here, hence atomic. `workers` is declared after it and so
  // is destroyed before the counter that the callback refers to.
  std::atomic<int> lists{0};
  platform::Workers workers;
  start_device_scan(
      workers, q,
      [&] {
        ++lists;
        return std::vector<sources::devices::CatalogueEntry>{{"Cam", "Video/Source", "device:Cam"}};
      },
      std::chrono::milliseconds(5));
  // Gives the scan up to 2 s to make three passes, which shows that it repeats.
  for (int i = 0; i < 400 && lists < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(lists.load(), 3);
  auto first = q->take();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(ui::get<msg::DevicesScanned>(first[0]).devices[0].spec, "device:Cam");
  // The scan isn't told to stop; it finds out when its next post fails. The first 50 ms, ten times
  // the interval, leave room for that last pass, and the second 50 ms must then add no listing.
  q->end();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int after = lists;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(lists.load(), after) << "the scan ended with its first failed post";
}

TEST(DeviceLog, ListsOnceAfterItsDelayWithEachKind) {
  // Must be in place before the thread starts, or its lines could be written unseen.
  testing::LogLines log;
  std::atomic<int> lists{0};
  platform::Workers workers;
  ASSERT_TRUE(start_device_log(
      workers,
      [&] {
        ++lists;
        return std::vector<sources::devices::CatalogueEntry>{
            {"Cam", "Video/Source", "device:Cam"},
            {"Studio", "Source/Network/OMT", "omt:10.0.0.2:6400"}};
      },
      std::chrono::milliseconds(1)));
  for (int i = 0; i < 1000 && log.matching("switcher::hooks", "device").size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The kind is worked out from the device class: "Video/Source" is logged as Device and
  // "Source/Network/OMT" as OMT. The display name isn't part of the line.
  EXPECT_EQ(log.matching("switcher::hooks", "device"),
            (std::vector<std::string>{"device kind=Device spec=device:Cam",
                                      "device kind=OMT spec=omt:10.0.0.2:6400"}));
  // Twenty times the delay, so a listing that repeated would have shown up in the count by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(lists.load(), 1) << "one listing, then the thread ends";
}

TEST(TestDropCell, TakenOnceAfterFiveSeconds) {
  // The time is passed in, so the test picks its own moments and needs no sleeping.
  auto t0 = std::chrono::steady_clock::time_point{};
  TestDrop drop("2:1", t0);
  // Exactly 5 s is still too early, and 5001 ms is the first moment tried that works. Taking the
  // text empties the cell, so the call at 9 s gets nothing, and a drop made from null has nothing
  // to give at any time.
  EXPECT_FALSE(drop.take(t0 + std::chrono::seconds(5)));
  EXPECT_EQ(drop.take(t0 + std::chrono::milliseconds(5001)), "2:1");
  EXPECT_FALSE(drop.take(t0 + std::chrono::seconds(9)));
  EXPECT_FALSE(TestDrop(nullptr, t0).take(t0 + std::chrono::seconds(9)));
}

// A production service whose session end never returns: the shutdown hangs.
class HangingFiles final : public ProductionFiles {
 public:
  void open(App&, const std::string&) override {}
  bool save(App&, const std::string&) override { return false; }
  void on_close_request(App&, Intent) override {}
  void close_or_ask(App&, Intent) override {}
  void on_modal_answer(App&, UnsavedAnswerKind) override {}
  void recover_autosave(App&, bool) override {}
  void discard_autosave(App&) override {}
  void restart_in_format(App&, const common::VideoFormat&) override {}
  void carry_over(App&, const std::string&) override {}
  std::optional<std::string> snapshot_text(App&) override { return std::nullopt; }
  void autosave(App&) override {}
  // The one method here that matters: App::shutdown gets stuck in it, so just the watchdog can end
  // the process. The sleep keeps the endless loop from using up a core.
  void end_session(App&) override {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
};

TEST(ExitWatchdogDeathTest, AHungShutdownEndsWithStatusOne) {
  // This style starts the test program afresh for the child instead of merely forking. A plain
  // fork copies the calling thread alone, which is unreliable once other tests have started
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, and the watchdog's real exit is left in place there, so status 1
  // is the true end of a process. The delay is cut to 100 ms, yet the message still says 30 s
  // because its wording doesn't follow the delay.
  EXPECT_EXIT(
      {
        testing::AppFixture f;
        f.app.services.files = std::make_shared<HangingFiles>();
        f.app.watchdog_delay = std::chrono::milliseconds(100);
        f.app.shutdown(std::nullopt);
      },
      ::testing::ExitedWithCode(1), "shutdown still not finished after 30 s; exiting anyway");
}

// A shutdown that finishes ends the countdown at once: no wait for its delay, no thread left.
TEST(ExitWatchdog, AFinishedShutdownJoinsItUnfired) {
  auto watchdogs = [] { return test_support::live_threads().count("qv-exit-watchdo"); };
  // A new thread names itself a moment after it starts; the system keeps 15 bytes of it.
  auto named = [&](std::size_t n) {
    // Polls for up to 20 s and returns the last count whether or not it matched, so the caller's
    // check shows the number actually found.
    for (int i = 0; i < 2000 && watchdogs() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return watchdogs();
  };
  // Later counts are compared with this one, so a watchdog thread already running in the process
  // doesn't upset them.
  const auto before = watchdogs();
  std::atomic<int> exits{0};
  {
    ExitWatchdog watchdog;
    // An hour is far longer than the test, so this countdown can't run out by itself. The second
    // arm also reports success but is ignored: had its 1 ms been taken, `exits` would not be 0 at
    // the end.
    ASSERT_TRUE(watchdog.arm(std::chrono::hours(1), [&](int) { ++exits; }));
    ASSERT_TRUE(watchdog.arm(std::chrono::milliseconds(1), [&](int) { ++exits; }))
        << "armed already: the first countdown stays";
    EXPECT_EQ(named(before + 1), before + 1);
    watchdog.disarm();
    // Counted at once, without polling. That works because disarm() joins the thread before it
    // returns.
    EXPECT_EQ(watchdogs(), before);
    // The App's: its end disarms it.
    testing::AppFixture f;
    // Long enough not to fire here, and the replaced exit would raise a counter instead of ending
    // the whole test run.
    f.app.watchdog_delay = std::chrono::hours(1);
    f.app.watchdog_exit = [&](int) { ++exits; };
    f.app.shutdown(std::nullopt);
    EXPECT_EQ(named(before + 1), before + 1);
  }
  // Again no polling: by the end of the block the fixture has been destroyed, and its thread must
  // be gone with it.
  EXPECT_EQ(watchdogs(), before);
  EXPECT_EQ(exits.load(), 0);
  // One left to its deadline fires once, and is joined after.
  ExitWatchdog late;
  std::atomic<int> codes{0};
  // Adds up the codes, so a total of 1 shows both that the status was 1 and that the callback ran
  // just once.
  ASSERT_TRUE(late.arm(std::chrono::milliseconds(20), [&](int code) { codes += code; }));
  for (int i = 0; i < 6000 && codes.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Joins the thread that has already fired. It also has to come before the end of the test,
  // because `codes` is declared after `late` and so is destroyed first.
  late.disarm();
  EXPECT_EQ(codes.load(), 1);
  EXPECT_EQ(watchdogs(), before);
}

TEST(Shutdown, PlacementIsKeptOnlyWhenRemembered) {
  testing::AppFixture f;
  int exits = 0;
  // The countdown that shutdown() arms must not end the test run, so it gets a long delay and a
  // harmless exit.
  f.app.watchdog_delay = std::chrono::hours(1);
  f.app.watchdog_exit = [&](int) { ++exits; };
  records::WindowPlace place{false, 1280, 720, std::pair{10, 20}};
  f.app.shutdown(place);
  // The default start setting isn't Remember, so the place handed in is not stored.
  EXPECT_EQ(f.app.config.last_window, std::nullopt) << "Maximised: placement untouched";
  f.app.config.window_start = records::WindowStart::Remember;
  f.app.shutdown(place);
  // Read back through a new ConfigFile on the same directory, which shows that the place reached
  // the disk and not just the config in memory.
  EXPECT_EQ(records::ConfigFile(f.dir.path()).load().last_window, place);
  EXPECT_EQ(exits, 0);
}

}  // namespace
}  // namespace qv::ui
