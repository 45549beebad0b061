// Output lifecycle: start, stop (twice), the states and their texts, thread names with serial
// numbers, errors from the pipeline kept through a stop, a source switch, builds that fail
// before anything starts, and a failing output never holding up the frames' producer.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "qv/common/labs.hpp"
#include "qv/outputs/output.hpp"
#include "qv/outputs/test_host.hpp"
#include "qv/platform/log.hpp"
#include "qv/test_support/threads.hpp"
#include "stop_wait.hpp"
#include "support/peer.hpp"

namespace qv::outputs {
namespace {

using namespace std::chrono_literals;
namespace os = records::output_source;

const common::VideoFormat kHouse{320, 180, {25, 1}, false, std::nullopt};

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& [name, id] : test_support::live_threads()) names.insert(name);
  return names;
}

OutputConfig config_of(const std::string& spec) {
  auto c = output_config::parse(spec, os::Program{});
  EXPECT_TRUE(c) << spec;
  return c.value_or(OutputConfig{});
}

TEST(OutputLifecycle, StatesThreadsAndStoppingTwice) {
  peer::TempDir dir("life");
  TestPatternHost host(kHouse);
  qv::log::Capture logs;
  auto a = Output::start(host, config_of((dir.path() / "a.mkv").string()));
  ASSERT_TRUE(a) << a.error();
  auto b = Output::start(host, config_of((dir.path() / "b.mov").string()));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->serial(), a->serial() + 1);
  EXPECT_EQ(host.last_request()->format, CaptureFormat::Uyvy);

  ASSERT_TRUE(
      peer::wait_for([&] { return a->counters().frames > 5 && b->counters().frames > 5; }, 20s));
  auto names = thread_names();
  for (auto serial : {a->serial(), b->serial()})
    for (auto prefix : {"out-v:", "out-a:", "out-bus:"})
      EXPECT_TRUE(names.count(fmt::format("{}{}", prefix, serial))) << prefix << serial;
  EXPECT_EQ(to_string(a->status()), "Running");
  EXPECT_GT(a->counters().audio_blocks, 0u);

  a->stop();
  EXPECT_EQ(to_string(a->status()), "Stopped");
  a->stop();
  EXPECT_EQ(logs.count("output stopped output=REC"), 1u);
  names = thread_names();
  EXPECT_FALSE(names.count(fmt::format("out-v:{}", a->serial())));
  EXPECT_TRUE(names.count(fmt::format("out-v:{}", b->serial())));

  // A source switch keeps the pipeline and records the new source.
  b->set_source(os::Preview{});
  EXPECT_EQ(b->config().source, OutputSource{os::Preview{}});
  auto before = b->counters().frames;
  EXPECT_TRUE(peer::wait_for([&] { return b->counters().frames > before + 5; }, 20s));
  EXPECT_EQ(to_string(b->status()), "Running");
}

TEST(OutputLifecycle, AFailingOutputKeepsItsErrorAndNeverHoldsUpItsFrames) {
  TestPatternHost host(kHouse);
  qv::log::Capture logs;
  auto port = peer::free_port();  // nobody listens
  const std::string key = "key-0123456789";
  auto out = Output::start(host, config_of(fmt::format("rtmp://127.0.0.1:{}/live/{}", port, key)));
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(peer::wait_for(
      [&] { return std::holds_alternative<output_state::Error>(out->status()); }, 30s))
      << to_string(out->status());
  // The producer keeps its pace while the output is broken: frames are taken or dropped by the
  // capture, never waited for.
  std::this_thread::sleep_for(1s);
  EXPECT_LT(host.max_hand_over(), 50ms);
  out->stop();
  auto status = to_string(out->status());
  EXPECT_EQ(status.rfind("Error(\"", 0), 0u) << status;
  EXPECT_EQ(status.find(key), std::string::npos);
  for (const auto& line : logs.lines())
    EXPECT_EQ(line.text.find(key), std::string::npos) << line.text;
}

// The test pattern, held back until the test opens the gate (a capture that delivers nothing
// until then).
class GatedHost final : public OutputHost {
 public:
  common::VideoFormat house_format() const override { return kHouse; }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas_size(std::uint64_t) const override {
    return std::nullopt;
  }
  std::expected<std::unique_ptr<PictureFeed>, std::string> add_capture(
      const CaptureRequest& request) override {
    auto inner = pattern_.add_capture(request);
    if (!inner) return std::unexpected(inner.error());
    struct Gated final : PictureFeed {
      std::unique_ptr<PictureFeed> inner;
      const std::atomic<bool>* open;
      std::optional<CapturedFrame> recv(std::chrono::nanoseconds l) override {
        if (open->load()) return inner->recv(l);
        std::this_thread::sleep_for(l);
        return std::nullopt;
      }
      std::uint64_t dropped() const override { return 0; }
      void set_source(const OutputSource& s) override { inner->set_source(s); }
    };
    auto gated = std::make_unique<Gated>();
    gated->inner = std::move(*inner);
    gated->open = &open_;
    return gated;
  }
  common::AudioTapRx subscribe(std::uint64_t input) override { return pattern_.subscribe(input); }
  common::AudioTapRx subscribe_keyed(const common::MixBus& b) override {
    return pattern_.subscribe_keyed(b);
  }
  platform::Workers workers() const override { return pattern_.workers(); }
  void open() { open_.store(true); }

 private:
  TestPatternHost pattern_{kHouse};
  std::atomic<bool> open_{false};
};

TEST(OutputLifecycle, WithoutPicturesNoSoundEntersAndTheStateStaysStarting) {
  peer::TempDir dir("silent");
  GatedHost host;  // never opened: the capture delivers no frame
  auto out = Output::start(host, config_of((dir.path() / "a.mkv").string()));
  ASSERT_TRUE(out) << out.error();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(to_string(out->status()), "Starting");
  EXPECT_EQ(out->counters().audio_blocks, 0u);
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Stopped");
}

bool errored(const Output& out) {
  return std::holds_alternative<output_state::Error>(out.status());
}

TEST(OutputLifecycle, AnErrorBeforeTheFirstFrameGivesWayToRunningOnceFramesFlow) {
  peer::TempDir dir("early-error");
  GatedHost host;
  auto out = Output::start(host, config_of((dir.path() / "a.mkv").string()));
  ASSERT_TRUE(out) << out.error();
  detail::post_error(*out, "a passing fault");
  ASSERT_TRUE(peer::wait_for([&] { return errored(*out); }, 10s));
  EXPECT_EQ(to_string(out->status()), "Error(\"a passing fault\")");
  EXPECT_EQ(out->counters().frames, 0u);
  host.open();
  EXPECT_TRUE(peer::wait_for([&] { return to_string(out->status()) == "Running"; }, 30s))
      << to_string(out->status()) << " after " << out->counters().frames << " frames";
  // An error once frames run stands.
  detail::post_error(*out, "a later fault");
  ASSERT_TRUE(peer::wait_for([&] { return errored(*out); }, 10s));
  const auto frames = out->counters().frames;
  ASSERT_TRUE(peer::wait_for([&] { return out->counters().frames > frames + 25; }, 30s));
  EXPECT_EQ(to_string(out->status()), "Error(\"a later fault\")");
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Error(\"a later fault\")");
}

TEST(OutputLifecycle, AnErrorThatEndedThePipelineBeforeTheFirstFrameStands) {
  GatedHost host;
  auto port = peer::free_port();  // nobody listens: the sink cannot connect
  auto out = Output::start(host, config_of(fmt::format("rtmp://127.0.0.1:{}/live/k", port)));
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(peer::wait_for([&] { return errored(*out); }, 30s)) << to_string(out->status());
  EXPECT_EQ(out->counters().frames, 0u);
  host.open();
  // Three seconds of frames taken by "v", which the dead pipeline never carries on.
  peer::wait_for([&] { return out->counters().frames >= 75; }, 30s);
  EXPECT_GT(out->counters().frames, 0u);
  EXPECT_TRUE(errored(*out)) << to_string(out->status());
  out->stop();
  EXPECT_TRUE(errored(*out));
}

// A stop waits as long as data moves toward the sinks (a lagging encoder draining its queue),
// gives up 5 s after the last movement, and never waits past 60 s.
TEST(OutputLifecycle, AStopWaitsWhileDataMovesAndNoLonger) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  const struct {
    const char* what;
    std::chrono::seconds every;   // data moves this often (0: never)
    std::chrono::seconds until;   // and up to here
    std::chrono::seconds checks;  // the watch checks each second up to here
    StopWait::Verdict verdict;
    std::chrono::seconds at;  // when the verdict came
  } cases[] = {
      {"nothing moves", 0s, 0s, 30s, StopWait::Verdict::Stalled, 6s},
      {"an encoder draining for 20 s", 1s, 20s, 20s, StopWait::Verdict::Waiting, 20s},
      {"moves every 4 s for ever", 4s, 90s, 90s, StopWait::Verdict::OverLimit, 61s},
      {"stalls after 10 s", 1s, 10s, 30s, StopWait::Verdict::Stalled, 16s},
  };
  for (const auto& c : cases) {
    StopWait wait(t0, 0);
    std::uint64_t moved = 0;
    auto verdict = StopWait::Verdict::Waiting;
    auto at = 0s;
    for (auto t = 1s; t <= c.checks && verdict == StopWait::Verdict::Waiting; t += 1s) {
      if (c.every > 0s && t <= c.until && t % c.every == 0s) ++moved;
      verdict = wait.check(t0 + t, moved);
      at = t;
    }
    EXPECT_EQ(verdict, c.verdict) << c.what;
    EXPECT_EQ(at, c.at) << c.what;
  }
}

TEST(OutputLifecycle, BuildsThatFailStartNothingAndLeaveNoFile) {
  peer::TempDir dir("fail");
  TestPatternHost host(kHouse);
  const std::pair<std::string, std::string> cases[] = {
      {"screen", "screen outputs are windows, opened by the UI"},
      {(dir.path() / "a.mxf").string(),
       "DNxHR records 1080 and 720 only (320×180 here): ProRes or H.264 record any size"},
      {"vcam:/nonexistent/video9", "/nonexistent/video9 isn't there: load v4l2loopback first"},
      {"st2110:127.0.0.1:5004",
       common::labs::require_st2110() ? "" : common::labs::require_st2110().error()},
  };
  for (const auto& [spec, error] : cases) {
    auto out = Output::start(host, config_of(spec));
    ASSERT_FALSE(out) << spec;
    EXPECT_EQ(out.error(), error);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_FALSE(host.last_request());  // no capture was opened
  // No DeckLink driver here: the device cannot open and the start says so.
  auto deck = Output::start(host, config_of("decklink:0"));
  ASSERT_FALSE(deck);
  EXPECT_EQ(deck.error(),
            "Element failed to change its state (no DeckLink device, or its driver is not loaded)");
  auto ndi = Output::start(host, config_of("ndi:Cam"));
  ASSERT_FALSE(ndi);
  EXPECT_NE(ndi.error().find("NDI"), std::string::npos) << ndi.error();
}

TEST(OutputLifecycle, StateTexts) {
  EXPECT_EQ(to_string(OutputState{output_state::Starting{}}), "Starting");
  EXPECT_EQ(to_string(OutputState{output_state::Running{}}), "Running");
  EXPECT_EQ(to_string(OutputState{output_state::Stopped{}}), "Stopped");
  EXPECT_EQ(to_string(OutputState{output_state::Error{"no \"route\""}}),
            "Error(\"no \\\"route\\\"\")");
}

}  // namespace
}  // namespace qv::outputs
