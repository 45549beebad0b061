// Recordings of the running engine's programme (the render loop's Bars picture with its frame
// counter, the real mixer's sound): every frame the loop rendered is in the file once, in order.

#include <gtest/gtest.h>

#include <fstream>

#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/outputs/engine_host.hpp"
#include "qv/test_support/bars_counter.hpp"
#include "qv/test_support/require.hpp"
#include "support/peer.hpp"

namespace qv::outputs {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kW = 480, kH = 270;

class EngineRecordPeer : public ::testing::TestWithParam<std::string> {};

TEST_P(EngineRecordPeer, EveryRenderedFrameOnceAndInOrder) {
  if (!peer::which("ffprobe") || !peer::which("ffmpeg"))
    QV_MISSING(Peer) << "ffprobe/ffmpeg not installed (apt install ffmpeg)";
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  auto config = engine::EngineConfig{};
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format = {kW, kH, {25, 1}, false, std::nullopt};
  auto engine = engine::Engine::start(*ctx, config, audio::starter());
  ASSERT_TRUE(engine) << engine.error();
  EngineHost host(*engine);

  peer::TempDir dir("engine-rec");
  auto spec = (dir.path() / GetParam()).string();
  auto parsed = output_config::parse(spec, common::output_source::Program{});
  ASSERT_TRUE(parsed) << parsed.error();
  auto out = Output::start(host, *parsed);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(peer::wait_for([&] { return out->counters().frames >= 75; }, 60s))
      << to_string(out->status());
  out->stop();
  auto counters = out->counters();
  auto path = std::get<records::output_kind::Record>(out->config().kind).path;

  auto probe = peer::ffprobe(path);
  ASSERT_TRUE(probe.is_object());
  std::uint64_t frames = 0;
  bool sound = false;
  for (const auto& s : probe["streams"]) {
    if (s["codec_type"] == "video") {
      EXPECT_EQ(s["width"], kW);
      EXPECT_EQ(s["height"], kH);
      EXPECT_EQ(s["r_frame_rate"], "25/1");
      frames = std::stoull(s["nb_read_frames"].get<std::string>());
    }
    if (s["codec_type"] == "audio") {
      sound = true;
      EXPECT_EQ(s["sample_rate"], "48000");
    }
  }
  EXPECT_TRUE(sound);
  // Every frame the output took is in the file: a slow encoder's backlog waits in its queue and
  // the stop drains it.
  EXPECT_EQ(frames, counters.frames);

  auto raw = dir.path() / "frames.gray";
  peer::run({"ffmpeg", "-v", "error", "-y", "-i", path.string(), "-map", "0:v:0", "-vsync",
             "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> frame(kW * kH);
  std::vector<std::uint32_t> seen;
  while (in.read(reinterpret_cast<char*>(frame.data()), frame.size())) {
    auto c = test_support::bars_counter_gray(frame, kW, kH);
    ASSERT_TRUE(c) << "frame " << seen.size() << " shows no counter";
    seen.push_back(*c);
  }
  ASSERT_EQ(seen.size(), frames);
  // No frame twice, none out of order; a missing number is one the loop skipped or the capture
  // dropped, and those are counted.
  std::uint64_t missing = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    ASSERT_GT(seen[i], seen[i - 1]) << "frame " << i;
    missing += seen[i] - seen[i - 1] - 1;
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(missing, engine->stats().dropped + counters.dropped);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EngineRecordPeer, ::testing::Values("pgm.mkv", "pgm.mov"),
                         [](const auto& info) {
                           return info.param == "pgm.mkv" ? "H264" : "ProRes";
                         });

}  // namespace
}  // namespace qv::outputs
