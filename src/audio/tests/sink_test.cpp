/*
 * Checks how sound outputs are chosen, described and run. The first tests compare plain values and
 * launch text: which sink the settings and the known elements lead to, and how a channel pair of a
 * device becomes a mix matrix in front of its sink. The last ones start real GStreamer pipelines,
 * push a block and close them under a time limit. Element lookup is replaced by a function that
 * reads a global set, which has to be pointed at a case's factories before the choice is made.
 */
#include "qv/audio/sink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "qv/platform/log.hpp"

namespace {

using qv::audio::AudioDevice;
using qv::audio::AudioMonitor;
namespace audio = qv::audio::audio;

std::set<std::string>* g_known = nullptr;
bool known(std::string_view name) { return g_known->contains(std::string(name)); }

// Two settings, where nullopt means unset, then the elements that exist, then the expected monitor
// and master descriptions.
struct ChooseCase {
  std::optional<std::string> audio_sink, master_sink;
  std::set<std::string> factories;
  std::optional<std::string> monitor, master;
};

TEST(ChooseSink, EnvironmentAndFactories) {
  // Lowercase none turns an output off, while NONE passes through as a description. A given
  // description is used even when no element is known. For an unset monitor pulsesink wins over
  // pipewiresink, with autoaudiosink as the last resort; an unset master stays off.
  const std::vector<ChooseCase> cases{
      {"none", std::nullopt, {"pulsesink"}, std::nullopt, std::nullopt},
      {"", "", {"pulsesink"}, std::nullopt, std::nullopt},
      {"NONE", "none", {}, "NONE", std::nullopt},
      {"alsasink device=hw:1",
       "wavenc ! filesink location=x.wav",
       {},
       "alsasink device=hw:1",
       "wavenc ! filesink location=x.wav"},
      {std::nullopt, std::nullopt, {"wasapi2sink"}, "wasapi2sink", std::nullopt},
      {std::nullopt, std::nullopt, {"pipewiresink", "pulsesink"}, "pulsesink", std::nullopt},
      {std::nullopt, std::nullopt, {}, "autoaudiosink", std::nullopt},
  };
  for (const auto& c : cases) {
    std::set<std::string> f = c.factories;
    // The lookup dereferences this pointer unchecked, so it is set before the call, and it holds
    // only for this round of the loop.
    g_known = &f;
    const auto cfg = audio::choose_sink_from(c.audio_sink, c.master_sink, &known);
    EXPECT_EQ(cfg.monitor_sink, c.monitor) << c.audio_sink.value_or("(unset)");
    EXPECT_EQ(cfg.master_sink, c.master);
    EXPECT_EQ(cfg.latency, std::chrono::milliseconds(40));
    EXPECT_EQ(cfg.video_delay.count(), 0);
    EXPECT_EQ(cfg.block_frames, 240u);
  }
}

TEST(ChooseSink, TheTestEnvironmentHasNoSound) {
  // scripts/test.sh sets QV_AUDIO_SINK=none.
  if (const char* v = std::getenv("QV_AUDIO_SINK"); v && std::string(v) == "none") {
    EXPECT_FALSE(audio::choose_sink().monitor_sink.has_value());
  }
}

// The name sits inside a quoted property of the launch text, where a quote of its own would end
// the value early.
TEST(DeviceSink, QuotesAreRemoved) {
  const std::string s = audio::device_sink("dev\"ice\"1");
  EXPECT_NE(s.find("device=\"device1\""), std::string::npos);
  EXPECT_EQ(s.find("\"ice"), std::string::npos);
}

TEST(DeviceSink, ChannelNames) {
  EXPECT_EQ(audio::channel_names(1), (std::vector<std::string>{"FL", "FR"}));
  EXPECT_EQ(audio::channel_names(2), (std::vector<std::string>{"FL", "FR"}));
  EXPECT_EQ(audio::channel_names(6),
            (std::vector<std::string>{"AUX0", "AUX1", "AUX2", "AUX3", "AUX4", "AUX5"}));
}

TEST(DeviceSink, PairRouting) {
  const AudioDevice four{"d4", "Four", audio::channel_names(4)};
  const AudioDevice eight{"d8", "Eight", audio::channel_names(8)};
  const std::string base4 = audio::device_sink("d4");
  // The first pair needs no matrix, so the plain device sink comes back.
  EXPECT_EQ(audio::device_pair_sink(four, 0), base4);
  EXPECT_EQ(audio::device_pair_sink(four, 2), base4);  // the device has no third pair
  EXPECT_EQ(audio::device_pair_sink(eight, 0), audio::device_sink("d8"));
  // One row per device channel, one column per stereo input: pair 1 feeds channels 2 and 3 and
  // leaves 0 and 1 silent. The zero mask marks channels without positions.
  EXPECT_EQ(audio::device_pair_sink(four, 1),
            "audioconvert mix-matrix=\"<<(float)0.0, (float)0.0>, <(float)0.0, (float)0.0>, "
            "<(float)1.0, (float)0.0>, <(float)0.0, (float)1.0>>\" ! "
            "audio/x-raw,channels=4,channel-mask=(bitmask)0x0 ! " +
                base4);
  const std::string p3 = audio::device_pair_sink(eight, 3);
  EXPECT_NE(p3.find("<(float)1.0, (float)0.0>, <(float)0.0, (float)1.0>>\""), std::string::npos);
  EXPECT_NE(p3.find("channels=8,"), std::string::npos);
  // Named positions: a mask, and indexes in position order.
  const AudioDevice named{"s", "Surround", {"FR", "FL", "RL", "RR"}};
  // FL, FR, RL and RR are bits 0x1, 0x2, 0x10 and 0x20, together 0x33. The pair RL, RR takes rows
  // 2 and 3 in position order, although the device lists FR before FL.
  const std::string n = audio::device_pair_sink(named, 1);
  EXPECT_NE(n.find("channel-mask=(bitmask)0x33"), std::string::npos);
  EXPECT_NE(n.find("<(float)0.0, (float)0.0>, <(float)0.0, (float)0.0>, <(float)1.0, (float)0.0>, "
                   "<(float)0.0, (float)1.0>"),
            std::string::npos);
}

TEST(AudioMonitor, LaunchTextEndsWithTheSinkUnchanged) {
  const std::string t = AudioMonitor::launch_text("fakesink");
  EXPECT_EQ(t.rfind("appsrc name=src is-live=true format=time", 0), 0u);
  EXPECT_NE(t.find("audioresample ! fakesink"), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 8), "fakesink");
}

TEST(AudioMonitor, BadDescriptionsFailAndNothingRuns) {
  qv::log::Capture logs;
  EXPECT_FALSE(AudioMonitor::start("not_an_element_at_all").has_value());
  EXPECT_FALSE(AudioMonitor::start("fakesink ! !").has_value());
  EXPECT_FALSE(audio::open_output(std::string("not_an_element_at_all")).has_value());
  EXPECT_TRUE(logs.contains("sound output unavailable (not_an_element_at_all): "));
  EXPECT_FALSE(audio::open_output(std::nullopt).has_value());
  // The next request can open another.
  auto ok = audio::open_output(std::string("fakesink sync=false"));
  ASSERT_TRUE(ok.has_value());
  std::vector<float> block(480, 0.25f);
  // 480 samples are 240 stereo frames, due 40 ms from now in nanoseconds.
  ok->push(block, qv::common::time::media_now() + 40'000'000);
  const auto t0 = std::chrono::steady_clock::now();
  ok->close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(AudioMonitor, CloseGivesUpAfterHalfASecond) {
  // A sink that never finishes: a live sink with sync on a far-future buffer.
  auto m = AudioMonitor::start("fakesink sync=true");
  ASSERT_TRUE(m.has_value());
  std::vector<float> block(480, 0.0f);
  // Due in 60 s: with sync on, the sink holds the block until then, so a close that waited for it
  // would take a minute.
  m->push(block, qv::common::time::media_now() + 60'000'000'000ull);
  const auto t0 = std::chrono::steady_clock::now();
  m->close();
  const auto took = std::chrono::steady_clock::now() - t0;
  // Well above the half second, to allow for a loaded machine, yet far below the 60 s.
  EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace
