// HTML inputs against a substitute host: a python3 script that records what it was started with
// and what it read, and writes frames as told.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "qv/sources/html.hpp"
#include "qv/test_support/files.hpp"
#include "support/wait.hpp"

namespace qv::sources {
namespace {

using namespace std::chrono_literals;
using Kind = engine::SourceState::Kind;
using testing::wait_for;

// Success gives an empty string, so comparing the result with an expected message also fails when
// the command was accepted.
std::string error_of(const std::expected<void, std::string>& r) { return r ? "" : r.error(); }

// Each run takes its line of SUB_PLAN (the last one repeats):
//   none        exit at once;
//   frames:N    write N frames of 4 x 2 and exit;
//   head:W:H    write one header W x H (with its pixels when the size is sane), then serve;
//   serve       record standard input; "next" writes one frame, "custom exit" exits;
//   starved:S   for S seconds runnable but kept from its core by a busy process of its own
//               (it runs as SCHED_IDLE beside it), then serve.
// Every run writes run-<n>.json (its start time, folder and environment) and stdin-<n>.txt.
constexpr const char* kHost = R"PY(#!/usr/bin/env python3
import json, os, struct, sys, time
d = os.environ["SUB_DIR"]
plan = os.environ.get("SUB_PLAN", "serve").split(",")
n = 0
while os.path.exists(os.path.join(d, "run-%d.json" % n)):
    n += 1
keys = [k for k in os.environ if k.startswith("QV_HTML") or k == "LD_LIBRARY_PATH"]
info = {"t": time.monotonic(), "cwd": os.getcwd(), "args": sys.argv[1:],
        "env": {k: os.environ[k] for k in keys}}
with open(os.path.join(d, "run-%d.json.tmp" % n), "w") as f:
    json.dump(info, f)
os.rename(os.path.join(d, "run-%d.json.tmp" % n), os.path.join(d, "run-%d.json" % n))
step = plan[min(n, len(plan) - 1)].split(":")
out = sys.stdout.buffer
def frame(w=4, h=2):
    out.write(b"QVF1" + struct.pack("<II", w, h) + bytes([n % 256]) * (w * h * 4))
    out.flush()
if step[0] == "none":
    sys.exit(0)
if step[0] == "frames":
    for _ in range(int(step[1])):
        frame()
    sys.exit(0)
if step[0] == "head":
    w, h = int(step[1]), int(step[2])
    if 0 < w <= 8192 and 0 < h <= 8192:
        frame(w, h)
    else:
        out.write(b"QVF1" + struct.pack("<II", w, h))
        out.flush()
if step[0] == "starved":
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    parent = os.getpid()
    hog = os.fork()
    if hog == 0:
        while os.getppid() == parent:
            pass
        os._exit(0)
    os.sched_setscheduler(0, os.SCHED_IDLE, os.sched_param(0))
    end = time.monotonic() + float(step[1])
    while time.monotonic() < end:
        pass
    os.kill(hog, 9)
    os.waitpid(hog, 0)
    open(os.path.join(d, "fed-%d" % n), "w").close()
log = open(os.path.join(d, "stdin-%d.txt" % n), "w")
for line in sys.stdin:
    log.write(line)
    log.flush()
    if line.startswith("next"):
        frame()
    if line.startswith("custom exit"):
        sys.exit(0)
)PY";

// Counts what reaches the queue: the sequence numbers of every pushed frame.
class Recorder final : public common::FramePreparer {
 public:
  // Called for frames on their way into the queue. The sequence, width and format are written
  // under one lock, so once seen() shows a frame, that frame's width and format verdict are
  // already in place.
  void prepare(common::SourceFrame& frame, const std::atomic<bool>*) override {
    std::lock_guard lock(mutex);
    sequences.push_back(frame.sequence);
    last_width = frame.width;
    // Overwritten for each frame, so it speaks for the latest one only. The stride check means
    // rows without padding: a frame 4 wide must have 16 bytes a row.
    format_ok = frame.format == common::PixelFormat::Bgra8 && frame.premultiplied &&
                frame.colour.matrix == common::ColourMatrix::Bt709 &&
                frame.colour.range == common::ColourRange::Full &&
                frame.strides[0] == frame.width * 4;
  }
  // Returns a copy taken under the lock, so a test can poll and compare it while more frames
  // arrive.
  std::vector<std::uint64_t> seen() {
    std::lock_guard lock(mutex);
    return sequences;
  }
  std::mutex mutex;
  std::vector<std::uint64_t> sequences;
  std::uint32_t last_width = 0;
  bool format_ok = false;
};

// Gives each test its own folder, host script, recorder and queue. The script is steered through
// environment variables, which belong to the whole process, so a test must set its plan before it
// starts a source, and two of these tests can't share a process at the same time.
class HtmlHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = dir / "bin" / "qv-html-host";
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << kHost;
    // The script is started as a program of its own, which needs the execute permission; its first
    // line then picks python3.
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    setenv("QV_HTML_HOST", host.c_str(), 1);
    // The child inherits this and writes its run and stdin files there, which is how the tests
    // learn what it was given.
    setenv("SUB_DIR", dir.path().c_str(), 1);
    // Set before any source starts, so that the first frame is recorded too.
    queue->set_preparer(recorder);
  }
  // With SUB_PLAN gone the script falls back to "serve", so one test's plan doesn't leak into the
  // next. SUB_DIR may stay, since SetUp overwrites it.
  void TearDown() override {
    unsetenv("QV_HTML_HOST");
    unsetenv("SUB_PLAN");
  }
  // Builds a source without starting it. The size and rate reach the child as "1920x1080" and
  // "50", but the script ignores them and draws 4 x 2 frames unless its plan names a size.
  std::unique_ptr<HtmlHost> make(std::optional<OgrafEnv> ograf = std::nullopt) {
    return std::make_unique<HtmlHost>("page", "https://example.test/", std::move(ograf),
                                      std::nullopt, 1920, 1080, 50, common::InputKind::Html);
  }
  // What run n recorded about itself, or a null value when nothing could be read. The script
  // writes a temporary file and renames it, so a file found under this name is complete.
  nlohmann::json run(int n) {
    auto text = test_support::read_file(dir / fmt::format("run-{}.json", n));
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
  }
  // True once run n has recorded its start. Runs count from 0, and the script takes the first
  // number that has no file yet.
  bool has_run(int n) { return std::filesystem::exists(dir / fmt::format("run-{}.json", n)); }
  // What run n has read so far. The script flushes after each line, so this can be polled while
  // the child still runs.
  std::string stdin_of(int n) {
    return test_support::read_file(dir / fmt::format("stdin-{}.txt", n));
  }

  test_support::TempDir dir{"html-host"};
  std::filesystem::path host;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<common::FrameQueue> queue = common::FrameQueue::create(4);
};

TEST_F(HtmlHostTest, ChildGetsThePageEnvironmentAndTheHostFolder) {
  for (const bool inherited : {false, true}) {
    SCOPED_TRACE(inherited ? "LD_LIBRARY_PATH set" : "LD_LIBRARY_PATH unset");
    // Without this the second round would find the first round's record and pass has_run(0) at
    // once; removing it also makes the new child number itself 0 again.
    std::filesystem::remove_all(dir / "run-0.json");
    if (inherited)
      setenv("LD_LIBRARY_PATH", "/opt/old", 1);
    else
      unsetenv("LD_LIBRARY_PATH");
    auto src = make(OgrafEnv{"/g", "main.js", R"({"a":1})"});
    ASSERT_TRUE(src->start(queue, nullptr));
    ASSERT_TRUE(wait_for([&] { return has_run(0); }));
    src->stop();
    const auto r = run(0);
    const auto folder = host.parent_path().string();
    EXPECT_EQ(r["cwd"], folder);
    EXPECT_TRUE(r["args"].empty());
    EXPECT_EQ(r["env"]["QV_HTML_URL"], "https://example.test/");
    EXPECT_EQ(r["env"]["QV_HTML_SIZE"], "1920x1080");
    EXPECT_EQ(r["env"]["QV_HTML_FPS"], "50");
    EXPECT_EQ(r["env"]["QV_HTML_OGRAF_DIR"], "/g");
    EXPECT_EQ(r["env"]["QV_HTML_OGRAF_MAIN"], "main.js");
    EXPECT_EQ(r["env"]["QV_HTML_OGRAF_DATA"], R"({"a":1})");
    // The host's folder goes in front of an inherited value, giving "folder:/opt/old". With
    // nothing inherited there must be no trailing colon, because the loader reads an empty entry
    // as the current folder.
    EXPECT_EQ(r["env"]["LD_LIBRARY_PATH"], inherited ? folder + ":/opt/old" : folder);
  }
  // The last round set it for the whole process, and later children would inherit it.
  unsetenv("LD_LIBRARY_PATH");
}

// The child runs in the host's own folder, so a relative "bin/qv-html-host" looked up after that
// change would point to bin/bin. The path has to be resolved against the folder the source was
// started from.
TEST_F(HtmlHostTest, RelativeHostPathStillNamesTheProgramInItsFolder) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  setenv("QV_HTML_HOST", "bin/qv-html-host", 1);
  auto src = make();
  ASSERT_TRUE(src->start(queue, nullptr));
  // Kept in a variable and asserted only after the old working folder is restored, because a
  // failing ASSERT returns at once and would leave the process in a folder about to be deleted.
  const bool ran = wait_for([&] { return has_run(0); });
  src->stop();
  std::filesystem::current_path(old);
  ASSERT_TRUE(ran);
  // Only the start is compared, since a value inherited from the test's own environment may follow
  // after a colon.
  EXPECT_EQ(run(0)["env"]["LD_LIBRARY_PATH"].get<std::string>().substr(
                0, host.parent_path().string().size()),
            host.parent_path().string());
}

// Each side may be 1 to 8192. For the refused sizes the script sends the header alone, so the
// source must decide on the header without waiting for pixels.
TEST_F(HtmlHostTest, HeaderSizesAcceptedAndRefused) {
  struct Case {
    const char* plan;
    bool accepted;
  };
  for (const auto& c : {Case{"head:8192:8192,serve", true}, Case{"head:8193:1,serve", false},
                        Case{"head:1:8193,serve", false}, Case{"head:0:4,serve", false}}) {
    SCOPED_TRACE(c.plan);
    // Clears the records of the previous case, so that the script counts from 0 and takes the
    // first step of the new plan.
    for (int i = 0; i < 3; ++i) std::filesystem::remove(dir / fmt::format("run-{}.json", i));
    // A recorder and queue for this case alone; otherwise frames from the accepted case would
    // spoil the check that a refused one delivers nothing.
    auto rec = std::make_shared<Recorder>();
    auto q = common::FrameQueue::create(2);
    q->set_preparer(rec);
    setenv("SUB_PLAN", c.plan, 1);
    auto src = make();
    ASSERT_TRUE(src->start(q, nullptr));
    if (c.accepted) {
      // The largest accepted frame is 8192 x 8192 x 4 bytes, 256 MiB through the pipe, so its
      // arrival is waited for and not assumed.
      ASSERT_TRUE(wait_for([&] { return !rec->seen().empty(); }));
      EXPECT_EQ(rec->last_width, 8192u);
      EXPECT_EQ(src->status().kind, Kind::Running);
      EXPECT_FALSE(has_run(1));  // the run goes on
    } else {
      // A bad header ends the run: the child is replaced.
      ASSERT_TRUE(wait_for([&] { return has_run(1); }));
      // The replacement follows the plan's "serve" step, which draws only when told "next", so a
      // frame here could only come from the refused header.
      EXPECT_TRUE(rec->seen().empty());
    }
    src->stop();
  }
}

TEST_F(HtmlHostTest, RestartsWithBackOffThatResetsAfterFrames) {
  // Three runs without a frame wait 0.5, 1 and 2 s; a run with frames resets the wait to 0.5 s.
  setenv("SUB_PLAN", "none,none,none,frames:2,serve", 1);
  // The plan has five steps, so run 4 is the first that stays up; the waits before it add up to at
  // least 0.5 + 1 + 2 + 0.5 = 4 s.
  auto src = make();
  ASSERT_TRUE(src->start(queue, nullptr));
  ASSERT_TRUE(wait_for([&] { return has_run(4); }, 60s));
  ASSERT_TRUE(wait_for([&] { return src->status().kind == Kind::Reconnecting || has_run(4); }));
  std::vector<double> t;
  // The times are read inside the children on the system's monotonic clock, so they compare across
  // processes. A gap holds the rest of the earlier run, the wait and the next start, hence it
  // can't be shorter than the wait.
  for (int i = 0; i <= 4; ++i) t.push_back(run(i)["t"].get<double>());
  EXPECT_GE(t[1] - t[0], 0.5);
  EXPECT_GE(t[2] - t[1], 1.0);
  EXPECT_GE(t[3] - t[2], 2.0);
  EXPECT_GE(t[4] - t[3], 0.5);
  // Without the reset this wait would be 4 s.
  EXPECT_LT(t[4] - t[3], 4.0);
  // Sequence numbers count from 0 in every run.
  ASSERT_TRUE(wait_for([&] { return recorder->seen().size() >= 2; }));
  // Both frames are from run 3; run 4 serves and stays silent until it is told "next" below.
  EXPECT_EQ(recorder->seen(), (std::vector<std::uint64_t>{0, 1}));
  ASSERT_TRUE(src->send_command("next"));
  ASSERT_TRUE(wait_for([&] { return recorder->seen().size() == 3; }));
  // The third frame comes from a new child, so its number is 0 again and not 2.
  EXPECT_EQ(recorder->seen().back(), 0u);
  EXPECT_TRUE(recorder->format_ok);
  EXPECT_EQ(src->status().kind, Kind::Running);
  src->stop();
}

TEST_F(HtmlHostTest, MissingHostIsRetriedWhileReconnectingAndStopCutsTheWait) {
  // Replaces the path from SetUp with one in a folder that doesn't exist, so no start can succeed.
  setenv("QV_HTML_HOST", (dir / "nowhere" / "qv-html-host").c_str(), 1);
  auto src = make();
  ASSERT_TRUE(src->start(queue, nullptr));
  ASSERT_TRUE(wait_for([&] { return src->status().kind == Kind::Reconnecting; }));
  // The waits grow 0.5, 1, 2, 4 s: after the first failure stop lands inside a wait.
  std::this_thread::sleep_for(200ms);
  const auto before = std::chrono::steady_clock::now();
  src->stop();
  // One 50 ms nap at most; a loaded machine gets a wide margin.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // Stopping leaves the last state as it was.
  EXPECT_EQ(src->status().kind, Kind::Reconnecting);
}

TEST_F(HtmlHostTest, RememberedCommandsReachARestartedHostInOrder) {
  setenv("SUB_PLAN", "serve", 1);
  auto src = make();
  auto hook = src->control();
  // No child yet: remembered kinds succeed, the others fail.
  EXPECT_TRUE(hook->command("update [1]"));
  EXPECT_TRUE(hook->command("play"));
  EXPECT_TRUE(hook->command("update [2]"));
  EXPECT_TRUE(hook->command("call setPrompt {\"speed\":1}"));
  // These kinds act on a running page only and aren't kept for later, so without a child they are
  // refused.
  for (const char* line : {"custom a {}", "next", "exec 1"})
    EXPECT_EQ(error_of(hook->command(line)), "HTML host not running") << line;
  // The child reads one command a line, so a line break would smuggle in a second command, here an
  // "exec". The whole text is refused, and its "stop" isn't remembered either: the replay below
  // still has "play".
  EXPECT_EQ(error_of(hook->command("stop\nexec evil()")),
            "a command for an HTML input can't hold a line break");
  ASSERT_TRUE(src->start(queue, nullptr));
  // The second update has replaced the first, and the call arrives already translated into a
  // guarded exec line.
  const std::string first =
      "update [2]\nplay\n"
      "exec if (typeof window.setPrompt === 'function') window.setPrompt({\"speed\":1});\n";
  ASSERT_TRUE(wait_for([&] { return stdin_of(0) == first; })) << stdin_of(0);
  // Goes to the running child and also takes the place of "play" in the remembered list, at its
  // end.
  EXPECT_TRUE(hook->command("stop"));
  // Makes run 0 exit. It isn't remembered, otherwise the replay would end run 1 as well.
  EXPECT_TRUE(hook->command("custom exit {}"));
  ASSERT_TRUE(wait_for([&] { return stdin_of(1).size() >= 10; }));
  // The replay may arrive in pieces, so the whole text is waited for.
  ASSERT_TRUE(wait_for([&] {
    return stdin_of(1) ==
           "update [2]\n"
           "exec if (typeof window.setPrompt === 'function') window.setPrompt({\"speed\":1});\n"
           "stop\n";
  })) << stdin_of(1);
  src->stop();
}

TEST_F(HtmlHostTest, AHostThatSendsNoFrameIsStartedAgainWithItsCommandsAndSaysWhy) {
  setenv("SUB_PLAN", "serve", 1);
  auto src = make();
  ASSERT_TRUE(src->send_command("update [1]"));
  ASSERT_TRUE(src->start(queue, nullptr));
  // Waits for the remembered update to arrive first, so that "play" is sent to a running host and
  // the restart has to replay commands from before and after the start.
  ASSERT_TRUE(wait_for([&] { return stdin_of(0) == "update [1]\n"; }));
  ASSERT_TRUE(src->send_command("play"));
  // An idle host has all the time it could want: it is judged at its bound.
  ASSERT_TRUE(wait_for([&] { return src->status().kind == Kind::Failed; }, 60s));
  EXPECT_EQ(src->status().error, "the page showed nothing in 10 s; its host is restarted");
  ASSERT_TRUE(wait_for([&] { return stdin_of(1) == "update [1]\nplay\n"; }, 30s)) << stdin_of(1);
  const auto t = run(1)["t"].get<double>() - run(0)["t"].get<double>();
  EXPECT_GE(t, 10.0);
  // Black with its reason until the new host shows.
  EXPECT_EQ(src->status().kind, Kind::Failed);
  // The script draws only on request; this first frame is what turns the state from Failed to
  // Running.
  ASSERT_TRUE(src->send_command("next"));
  ASSERT_TRUE(wait_for([&] { return src->status().kind == Kind::Running; }));
  EXPECT_FALSE(has_run(2));
  src->stop();
}

// The 10 s limit must measure silence the host could have avoided. The script shares one core with
// a busy process and runs at idle priority, so for 12 s it gets hardly any time.
TEST_F(HtmlHostTest, AHostKeptFromItsCoreIsNotJudgedForIt) {
  setenv("SUB_PLAN", "starved:12,serve", 1);
  auto src = make();
  ASSERT_TRUE(src->start(queue, nullptr));
  // The script creates this file when its starved phase is over, just before it begins to serve.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir / "fed-0"); }, 60s));
  // Twelve seconds without a frame, nearly all of them waiting for a core.
  EXPECT_FALSE(has_run(1));
  EXPECT_NE(src->status().kind, Kind::Failed);
  // Once it could run, its silence counts.
  ASSERT_TRUE(wait_for([&] { return has_run(1); }, 60s));
  // After the 12 s the silence counts towards the 10 s limit. Asking for only 8 more allows for
  // the little processor time the host did get while starved.
  EXPECT_GE(run(1)["t"].get<double>() - run(0)["t"].get<double>(), 12.0 + 8.0);
  src->stop();
}

// The wait is 0.5 s doubled once for each earlier attempt: 0.5, 1, 2, then 4 s at index 3, where
// it stays.
TEST(HtmlBackOff, WaitsDoubleUpToFourSeconds) {
  const std::chrono::milliseconds want[] = {500ms, 1s, 2s, 4s, 4s, 4s};
  for (unsigned i = 0; i < std::size(want); ++i) EXPECT_EQ(html::restart_delay(i), want[i]) << i;
  // Doubling 40 times doesn't fit in 32 bits, so the cap has to hold for large counts too and not
  // wrap to a short wait.
  EXPECT_EQ(html::restart_delay(40), 4s);
}

// The list is what a restarted host is sent, in order. "update" keeps the front, "play" and "stop"
// share one place, and calls are kept by function name: "call a 3" removes "call a 1" and goes to
// the end, behind "call b 2".
TEST(HtmlRemember, UpdatesGoFirstAndEachKindKeepsItsLast) {
  std::vector<std::string> list;
  for (const char* line : {"update [1]", "play", "update [2]", "call a 1", "call b 2", "call a 3"})
    EXPECT_TRUE(html::remember(list, line));
  EXPECT_EQ(list, (std::vector<std::string>{"update [2]", "play", "call b 2", "call a 3"}));
  EXPECT_TRUE(html::remember(list, "stop"));
  EXPECT_EQ(list, (std::vector<std::string>{"update [2]", "call b 2", "call a 3", "stop"}));
  // False means the line isn't of a remembered kind, and the list is left alone.
  for (const char* line : {"custom x {}", "next", "exec 1", ""})
    EXPECT_FALSE(html::remember(list, line)) << line;
  EXPECT_EQ(list.size(), 4u);
}

// The page may lack the function, so the written line tests for it first. A missing argument
// becomes null, an unfit name or an argument that isn't exactly one JSON value gives an empty
// string, and other lines pass unchanged.
TEST(HtmlTranslate, CallsBecomeGuardedExecLinesOfJsonArguments) {
  struct Case {
    const char* line;
    const char* written;
  };
  const Case cases[] = {
      {"call setPrompt 5", "exec if (typeof window.setPrompt === 'function') window.setPrompt(5);"},
      {"call play", "exec if (typeof window.play === 'function') window.play(null);"},
      {"call bad-name 1", ""},
      {"call", "call"},
      {"play", "play"},
      {"", ""},
      {R"(call setScript {"sections":[{"title":"A","body":"b"}]})",
       R"(exec if (typeof window.setScript === 'function') window.setScript({"sections":[{"title":"A","body":"b"}]});)"},
      // Arguments are data, never script.
      {"call f 1); alert(2", ""},
      {"call f 1, 2", ""},
      {"call f alert(1)", ""},
      {"call f \"text\"", "exec if (typeof window.f === 'function') window.f(\"text\");"},
  };
  // The result goes to the page as script, so "1); alert(2" must be refused whole and not cut down
  // to its valid start.
  for (const auto& c : cases) EXPECT_EQ(html::translate_command(c.line), c.written) << c.line;
}

// The messages sit in one list shared by the process, so tests empty it before they count. Taking
// the messages also clears them.
TEST(HtmlMessages, PageMessagesKeepTheirSenderAndStopAtAThousand) {
  (void)html::take_messages();
  html::add_message_line("qv-msg reading 3", 7, true);
  // The space belongs to the prefix: this line is ignored, while "qv-msg " with nothing after it
  // counts as an empty message.
  html::add_message_line("qv-msgreading 3", 7, true);
  html::add_message_line("other line", 7, true);
  html::add_message_line("qv-msg ", 8, false);
  EXPECT_EQ(html::take_messages(),
            (std::vector<html::PageMessage>{{7, true, "reading 3"}, {8, false, ""}}));
  // Five more than the list holds. The newest are dropped, so m0 to m999 remain.
  for (int i = 0; i < 1005; ++i) html::add_message_line(fmt::format("qv-msg m{}", i), 9, false);
  const auto all = html::take_messages();
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.front().text, "m0");
  EXPECT_EQ(all.back().text, "m999");
  EXPECT_TRUE(html::take_messages().empty());
}

TEST(HtmlMessages, ReaderDrainsLinesThatAreNotText) {
  (void)html::take_messages();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto reader = html::spawn_msg_reader(fds[0], 11, false);
  // Four lines: bytes that aren't UTF-8, a message with one bad byte and a carriage return, 200000
  // bad bytes without a break, and a plain message that shows the reader got past them all.
  const std::string bad =
      "\xff\xfe junk\r\nqv-msg a\xff\r\n" + std::string(200000, '\x80') + "\nqv-msg last\n";
  // This is more than a Linux pipe holds by default, so the write finishes only if the reader
  // keeps draining. That is why the reader is started first.
  ASSERT_EQ(write(fds[1], bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
  close(fds[1]);
  std::vector<html::PageMessage> got;
  ASSERT_TRUE(wait_for([&] {
    // Each take empties the shared list, so the messages are gathered over several polls.
    for (auto& m : html::take_messages()) got.push_back(m);
    return got.size() >= 2;
  }));
  // The bad byte has become U+FFFD, written here as its three UTF-8 bytes, and the carriage return
  // is gone.
  EXPECT_EQ(got[0].text, "a\xef\xbf\xbd");
  EXPECT_EQ(got[1].text, "last");
}

TEST(HtmlHostSearch, FindsTheHostBesideTheExecutableOrNamesIt) {
  test_support::TempDir dir("html-find");
  const auto exe = dir / "app" / "bin" / "switcher";
  std::filesystem::create_directories(exe.parent_path());
  // A path given outright is returned as it stands, without a check that it exists; nothing is at
  // /x/host here.
  EXPECT_EQ(html::find_host(std::string("/x/host"), exe).value_or(""), "/x/host");
  auto missing = html::find_host(std::nullopt, exe);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("qv-html-host not found next to " + exe.string() +
                                          " (build it: "))
      << missing.error();
  const auto bin = exe.parent_path();
  // Every folder looked in is named.
  for (const auto& folder :
       {bin, dir / "app", bin / "../Helpers", bin / "../lib/varek-switcher", bin / "../html"})
    EXPECT_NE(missing.error().find(folder.string()), std::string::npos)
        << folder << " in " << missing.error();
  // Each layout alone, then the earlier folder wins over the later ones.
  struct Row {
    std::filesystem::path folder;
    const char* layout;
  };
  // Ordered from the last folder searched to the first. The files stay in place from row to row,
  // so each new one must win over all those before it.
  const Row rows[] = {
      {bin / "../html", "the build tree: src/ui/switcher and src/html/qv-html-host"},
      {bin / "../lib/varek-switcher", "an installed prefix: bin/ and lib/varek-switcher/"},
      {bin / "../Helpers", "a Helpers folder beside the program's"},
      {dir / "app", "the program's parent folder"},
      {bin, "the program's own folder"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.layout);
    std::filesystem::create_directories(r.folder);
    // An empty file without execute permission is enough, since the search looks for the name
    // only.
    std::ofstream(r.folder / "qv-html-host") << "";
    // Paths compare as text, so the result must keep the ".." parts and not be normalised.
    EXPECT_EQ(html::find_host(std::nullopt, exe).value_or(""), r.folder / "qv-html-host");
  }
}

}  // namespace
}  // namespace qv::sources
