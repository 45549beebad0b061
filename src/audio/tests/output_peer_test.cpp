// A tone from a synthetic input queue through the real mixer, on the media clock, into a sound
// output pipeline ending in wavenc ! filesink; the file is measured with sox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/audio/engine.hpp"
#include "qv/test_support/audio.hpp"
#include "qv/test_support/files.hpp"

namespace {

using namespace std::chrono_literals;
using qv::common::AudioQueue;
using qv::common::MediaTime;
namespace ac = qv::common::audio_command;

constexpr MediaTime kMs = 1'000'000;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// The left channel of a WAV file as floats, converted by sox.
std::vector<float> left_channel(const std::filesystem::path& wav,
                                const std::filesystem::path& raw) {
  const std::string cmd = "sox '" + wav.string() + "' -t raw -e floating-point -b 32 '" +
                          raw.string() + "' remix 1 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> x(std::filesystem::file_size(raw) / 4);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * 4));
  return x;
}

TEST(SoundOutput, ToneReachesAWavFileAtItsLevelAndDelay) {
  ASSERT_EQ(std::system("command -v sox > /dev/null"), 0) << "sox is needed";
  qv::test_support::TempDir dir("audio");
  const auto wav = dir.path() / "master.wav";
  qv::audio::AudioConfig config;
  // audiorate keeps the files on the blocks' times: a loaded machine makes the mixer skip
  // blocks to catch up, and a file without them would put B nearer A than it played.
  const std::string to_file =
      "audiorate tolerance=0 skip-to-first=true ! wavenc ! filesink location=";
  config.master_sink = to_file + wav.string();
  const auto monitor_wav = dir.path() / "monitor.wav";
  config.monitor_sink = to_file + monitor_wav.string();
  qv::common::FrameGrid grid;
  grid.epoch = qv::common::time::media_now();
  auto engine = qv::audio::AudioEngine::start(grid, config);
  ASSERT_TRUE(engine.has_value()) << engine.error();

  // A: a reference burst at 0 dB. B: the same moment, 250 ms strip delay, fader -6 dB.
  auto qa = AudioQueue::create(2s);
  auto qb = AudioQueue::create(2s);
  engine->add_strip(1, "A", qa);
  engine->add_strip(2, "B", qb);
  for (std::uint64_t id : {1, 2}) engine->apply(ac::FollowVideo{id, false});
  engine->apply(ac::Delay{2, 250});
  engine->apply(ac::Gain{2, -6});
  engine->set_pfl(2, true);  // the monitor plays B alone, before its fader
  const MediaTime c = qv::common::time::media_now() + 600 * kMs;
  qa->push(qv::test_support::sine_chunk(c, 2400, 1000, 0.5));
  qb->push(qv::test_support::sine_chunk(c, 2400, 2000, 0.5));
  std::this_thread::sleep_until(qv::common::time::timeline().instant_for(c + 1'200 * kMs));
  engine->stop();  // closes the master output: end of stream, the file is finished

  ASSERT_TRUE(std::filesystem::exists(wav));
  EXPECT_EQ(run("soxi -r '" + wav.string() + "' 2>/dev/null"), "48000\n");
  EXPECT_EQ(run("soxi -c '" + wav.string() + "' 2>/dev/null"), "2\n");
  const std::string stat = run("sox '" + wav.string() + "' -n stat 2>&1");
  const auto at = stat.find("Maximum amplitude:");
  ASSERT_NE(at, std::string::npos) << stat;
  EXPECT_NEAR(std::stod(stat.substr(at + 18)), 0.5, 0.01) << stat;

  // The left channel as floats, through sox.
  const auto x = left_channel(wav, dir.path() / "left.f32");
  ASSERT_FALSE(x.empty());
  auto first_above = [&](std::size_t from, float level) -> std::size_t {
    for (std::size_t i = from; i < x.size(); ++i) {
      if (std::fabs(x[i]) > level) return i;
    }
    return x.size();
  };
  const std::size_t a = first_above(0, 0.05f);
  ASSERT_LT(a, x.size());
  const std::size_t b = first_above(a + 4800, 0.05f);  // past A's 50 ms burst
  ASSERT_LT(b, x.size());
  EXPECT_NEAR(double(b) - double(a), 250 * 48, 48);  // 250 ms, within a millisecond
  float peak_a = 0, peak_b = 0;
  for (std::size_t i = a; i < a + 2000; ++i) peak_a = std::max(peak_a, std::fabs(x[i]));
  for (std::size_t i = b; i < b + 2000 && i < x.size(); ++i)
    peak_b = std::max(peak_b, std::fabs(x[i]));
  EXPECT_NEAR(peak_a, 0.5, 0.01);
  EXPECT_NEAR(20 * std::log10(peak_b / peak_a), -6.0, 0.2);

  const std::string mon = run("sox '" + monitor_wav.string() + "' -n stat 2>&1");
  const auto mat = mon.find("Maximum amplitude:");
  ASSERT_NE(mat, std::string::npos) << mon;
  EXPECT_NEAR(std::stod(mon.substr(mat + 18)), 0.5, 0.01) << mon;  // pre-fader
  // One burst only, at B's 2 kHz: zero crossings over its first 40 ms.
  const auto m = left_channel(monitor_wav, dir.path() / "monitor.f32");
  std::size_t start = 0;
  while (start < m.size() && std::fabs(m[start]) <= 0.05f) ++start;
  ASSERT_LT(start + 1920, m.size());
  int crossings = 0;
  for (std::size_t i = start + 1; i < start + 1920; ++i) crossings += (m[i - 1] < 0) != (m[i] < 0);
  EXPECT_NEAR(crossings, 160, 4);
  std::size_t later = start + 4800;
  while (later < m.size() && std::fabs(m[later]) <= 0.05f) ++later;
  EXPECT_EQ(later, m.size());
}

}  // namespace
