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
#include "support/peer.hpp"

namespace qv::outputs {
namespace {

using namespace std::chrono_literals;
namespace os = records::output_source;

const common::VideoFormat kHouse{320, 180, {25, 1}, false, std::nullopt};

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.insert(name);
  }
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

// A capture that never delivers a frame.
class SilentHost final : public OutputHost {
 public:
  common::VideoFormat house_format() const override { return kHouse; }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas_size(std::uint64_t) const override {
    return std::nullopt;
  }
  std::expected<std::unique_ptr<PictureFeed>, std::string> add_capture(
      const CaptureRequest&) override {
    struct Never final : PictureFeed {
      std::optional<CapturedFrame> recv(std::chrono::nanoseconds l) override {
        std::this_thread::sleep_for(l);
        return std::nullopt;
      }
      std::uint64_t dropped() const override { return 0; }
      void set_source(const OutputSource&) override {}
    };
    return std::make_unique<Never>();
  }
  common::AudioTapRx subscribe(std::uint64_t input) override { return tones_.subscribe(input); }
  common::AudioTapRx subscribe_keyed(const common::MixBus& b) override {
    return tones_.subscribe_keyed(b);
  }

 private:
  TestPatternHost tones_{kHouse};
};

TEST(OutputLifecycle, WithoutPicturesNoSoundEntersAndTheStateStaysStarting) {
  peer::TempDir dir("silent");
  SilentHost host;
  auto out = Output::start(host, config_of((dir.path() / "a.mkv").string()));
  ASSERT_TRUE(out) << out.error();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(to_string(out->status()), "Starting");
  EXPECT_EQ(out->counters().audio_blocks, 0u);
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Stopped");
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
