// Recordings of the running engine's programme (the render loop's Bars picture with its frame
// counter, the real mixer's sound): every frame the loop rendered is in the file once, in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/outputs/engine_host.hpp"
#include "support/peer.hpp"

namespace qv::outputs {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kW = 480, kH = 270;

// The eight seven-segment digits of the Bars counter in a GRAY8 picture of 480 x 270.
std::optional<std::uint32_t> bars_counter(std::span<const std::uint8_t> gray) {
  const double s = 270.0 / 1080.0;
  const double ox = 60 * s, oy = 60 * s, cw = 60 * s, ch = 100 * s, pitch = 80 * s;
  const double pts[7][2] = {{0.5, 0.07},  {0.93, 0.27}, {0.93, 0.73}, {0.5, 0.93},
                            {0.07, 0.73}, {0.07, 0.27}, {0.5, 0.5}};
  const int digits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  std::uint32_t value = 0;
  for (int k = 0; k < 8; ++k) {
    int bits = 0;
    for (int seg = 0; seg < 7; ++seg) {
      auto x = static_cast<std::size_t>(ox + k * pitch + pts[seg][0] * cw);
      auto y = static_cast<std::size_t>(oy + pts[seg][1] * ch);
      if (gray[y * kW + x] > 128) bits |= 1 << seg;
    }
    auto d = std::find(std::begin(digits), std::end(digits), bits);
    if (d == std::end(digits)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(d - digits);
  }
  return value;
}

class EngineRecordPeer : public ::testing::TestWithParam<std::string> {};

TEST_P(EngineRecordPeer, EveryRenderedFrameOnceAndInOrder) {
  if (!peer::which("ffprobe") || !peer::which("ffmpeg"))
    GTEST_SKIP() << "ffprobe/ffmpeg not installed (apt install ffmpeg)";
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) GTEST_SKIP() << "no EGL device with GL 4.5";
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
  // Every pushed frame is in the file but those lost behind a slow encoder, which are counted.
  EXPECT_LE(frames, counters.frames);
  EXPECT_GE(frames, counters.frames - counters.dropped);

  auto raw = dir.path() / "frames.gray";
  peer::run({"ffmpeg", "-v", "error", "-y", "-i", path.string(), "-map", "0:v:0", "-vsync",
             "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> frame(kW * kH);
  std::vector<std::uint32_t> seen;
  while (in.read(reinterpret_cast<char*>(frame.data()), frame.size())) {
    auto c = bars_counter(frame);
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
