// An output's faults stay with it: a feed that throws on its tenth picture puts that output in its
// error state, logged with its name, while the engine's programme keeps every frame number and the
// other outputs run on.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/outputs/engine_host.hpp"
#include "qv/platform/log.hpp"
#include "qv/test_support/require.hpp"
#include "support/peer.hpp"

namespace qv::outputs {
namespace {

using namespace std::chrono_literals;
namespace os = records::output_source;

// The engine's captures; the next one asked for after arm() throws when its tenth picture
// arrives.
class FaultyHost final : public OutputHost {
 public:
  explicit FaultyHost(engine::Engine e) : inner_(std::move(e)) {}
  common::VideoFormat house_format() const override { return inner_.house_format(); }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas_size(
      std::uint64_t input) const override {
    return inner_.canvas_size(input);
  }
  // Wraps the engine's feed in one that throws only when armed. The check on `feed` comes first,
  // so a capture the engine refuses leaves the arm set for the next request. The exchange clears
  // the flag as it reads it, so one arm() spoils exactly one capture.
  std::expected<std::unique_ptr<PictureFeed>, std::string> add_capture(
      const CaptureRequest& request) override {
    auto feed = inner_.add_capture(request);
    if (!feed || !armed_.exchange(false)) return feed;
    struct Throwing final : PictureFeed {
      std::unique_ptr<PictureFeed> inner;
      int delivered = 0;
      std::optional<CapturedFrame> recv(std::chrono::nanoseconds l) override {
        auto f = inner->recv(l);
        // Only delivered pictures count; a wait that ran out leaves the counter alone. The tenth
        // picture is already taken from the inner feed when this throws, so it is lost and the
        // output has seen nine.
        if (f && ++delivered == 10) throw std::runtime_error("picture feed gone");
        return f;
      }
      std::uint64_t dropped() const override { return inner->dropped(); }
      void set_source(const OutputSource& s) override { inner->set_source(s); }
    };
    auto throwing = std::make_unique<Throwing>();
    throwing->inner = std::move(*feed);
    return throwing;
  }
  common::AudioTapRx subscribe(std::uint64_t input) override { return inner_.subscribe(input); }
  common::AudioTapRx subscribe_keyed(const common::MixBus& b) override {
    return inner_.subscribe_keyed(b);
  }
  platform::Workers workers() const override { return inner_.workers(); }
  void arm() { armed_.store(true); }

 private:
  EngineHost inner_;
  std::atomic<bool> armed_{false};
};

TEST(OutputFaults, AFeedThatThrowsOnItsTenthPictureFailsItsOutputAlone) {
  qv::log::Capture log;
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  auto config = engine::EngineConfig{};
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format = {320, 180, {25, 1}, false, std::nullopt};
  auto e = engine::Engine::start(*ctx, config, audio::starter());
  ASSERT_TRUE(e) << e.error();
  FaultyHost host(*e);
  // A small capture taken straight from the engine, past the faulty host, so its frame numbers
  // show the programme itself whatever the outputs do.
  auto programme = e->pictures().add_capture({os::Program{}, 8, 4, engine::CaptureFormat::Bgra});
  ASSERT_TRUE(programme) << programme.error();
  // Baseline for the drops, taken after the capture exists: frames dropped before this point
  // cannot excuse a gap seen later.
  const auto dropped_before = e->stats().dropped;

  peer::TempDir dir("faults");
  // The lambda returns a value, so it cannot use ASSERT; a spec that does not parse is reported
  // and yields a default config instead.
  auto recording = [&](const char* file) {
    auto c = output_config::parse((dir.path() / file).string(), os::Program{});
    EXPECT_TRUE(c) << file;
    return c.value_or(OutputConfig{});
  };
  // Arming comes right before the first start, which must use it up so that the two later outputs
  // get plain feeds.
  host.arm();
  auto faulty = Output::start(host, recording("faulty.mkv"));
  ASSERT_TRUE(faulty) << faulty.error();
  auto a = Output::start(host, recording("a.mkv"));
  ASSERT_TRUE(a) << a.error();
  auto b = Output::start(host, recording("b.mov"));
  ASSERT_TRUE(b) << b.error();

  const auto failed = [&] { return std::holds_alternative<output_state::Error>(faulty->status()); };
  std::vector<std::uint64_t> numbers;
  // Both are filled in the same pass of the loop, so checking one before reading the other is
  // enough.
  std::optional<OutputCounters> a_at_fault, b_at_fault;
  const auto until = std::chrono::steady_clock::now() + 60s;  // a safety net only
  while (std::chrono::steady_clock::now() < until) {
    // Receiving also paces the loop: each pass waits at most 100 ms for a picture, and the
    // programme keeps being drained while the outputs are polled.
    if (auto f = programme->recv_timeout(100ms)) numbers.push_back(f->frame());
    if (!a_at_fault && failed()) {
      a_at_fault = a->counters();
      b_at_fault = b->counters();
    }
    // 25 frames are one second at 25 fps. Both healthy outputs have to record that much after the
    // fault was noticed, which shows they did not merely finish what was under way.
    if (a_at_fault && a->counters().frames >= a_at_fault->frames + 25 &&
        b->counters().frames >= b_at_fault->frames + 25)
      break;
  }

  ASSERT_TRUE(a_at_fault) << "the faulty output shows " << to_string(faulty->status());
  EXPECT_EQ(to_string(faulty->status()), "Error(\"video feed failed: picture feed gone\")");
  EXPECT_EQ(faulty->counters().frames, 9u) << "the feed took no picture after its fault";
  EXPECT_TRUE(log.contains(
      fmt::format("output feed failed output={} stage=video feed error=picture feed gone",
                  output_config::display_name(faulty->config()))));
  for (auto* out : {&*a, &*b}) {
    EXPECT_EQ(to_string(out->status()), "Running");
  }
  EXPECT_GE(a->counters().frames, a_at_fault->frames + 25) << "the other outputs ran on";
  EXPECT_GE(b->counters().frames, b_at_fault->frames + 25) << "the other outputs ran on";
  EXPECT_TRUE(e->is_running());

  // The programme lost no frame number but those the counters account for.
  ASSERT_GE(numbers.size(), 25u);
  // Counts the numbers skipped between neighbours: 7 followed by 10 adds 2. The strict order
  // asserted first also keeps the unsigned subtraction from wrapping.
  std::uint64_t gaps = 0;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    ASSERT_GT(numbers[i], numbers[i - 1]);
    gaps += numbers[i] - numbers[i - 1] - 1;
  }
  // The engine's statistics must have reached the last number received before its drops are
  // compared with the gaps up to that number.
  ASSERT_TRUE(peer::wait_for([&] { return e->stats().frame >= numbers.back(); }, 10s));
  // An upper bound, not an equality, because a drop may fall outside the stretch of numbers
  // collected here.
  EXPECT_LE(gaps, e->stats().dropped - dropped_before + programme->dropped());

  // The failed output still stops cleanly and keeps its error.
  faulty->stop();
  EXPECT_EQ(to_string(faulty->status()), "Error(\"video feed failed: picture feed gone\")");
  EXPECT_EQ(faulty->counters().frames, 9u);
}

}  // namespace
}  // namespace qv::outputs
