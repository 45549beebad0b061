// OMT outputs: the frame records the two callbacks hand the sender, and a running output seen
// by a receiver of the stand-in library, with the receiver's tally coming back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "omt_send.hpp"
#include "qv/omt/testing/standin_env.hpp"
#include "qv/outputs/output.hpp"
#include "qv/outputs/test_host.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"
#include "support/peer.hpp"

namespace qv::outputs {
namespace {

using namespace std::chrono_literals;
namespace os = records::output_source;

TEST(OmtFrames, PictureRecords) {
  // Inputs sit beside the two results that depend on a choice in the builder, flags and colour;
  // the other expectations are worked out from the callback's own fields, so a new case needs only
  // these three values.
  struct Case {
    OmtVideoCallback cb;
    std::int32_t flags, colour;
  };
  const Case cases[] = {
      // An interlaced standard-definition house format (it has a coded width).
      {{nullptr, 720, 576, 1.25f, 25, 1, true, true}, qv::omt::kFlagInterlaced, 601},
      {{nullptr, 1920, 1080, 16.0f / 9.0f, 50, 1, false, false}, 0, 709},
  };
  // Four bytes stand for a picture declared as 1234 bytes long: building the record must only pass
  // pointer and length on, never read the pixels.
  std::uint8_t pixels[4] = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cb.height);
    // The stamp is divided by 100, so 40'000'000 becomes 400'000, the 100 ns ticks that OMT counts
    // in.
    const auto f = omt_video_frame(c.cb, omt_timestamp(40'000'000), pixels, 1234);
    EXPECT_EQ(f.type, qv::omt::kVideo);
    EXPECT_EQ(f.timestamp, 400'000);
    EXPECT_EQ(f.codec, qv::omt::kUyvy);
    EXPECT_EQ(f.width, static_cast<std::int32_t>(c.cb.width));
    EXPECT_EQ(f.height, static_cast<std::int32_t>(c.cb.height));
    // UYVY takes two bytes per pixel, so the 720 wide case has a stride of 1440.
    EXPECT_EQ(f.stride, static_cast<std::int32_t>(c.cb.width * 2));
    EXPECT_EQ(f.flags, c.flags);
    EXPECT_EQ(f.colour_space, c.colour);
    EXPECT_EQ(f.frame_rate_n, static_cast<std::int32_t>(c.cb.frame_rate_n));
    EXPECT_EQ(f.aspect, c.cb.aspect);
    EXPECT_EQ(f.sample_rate, 0);
    EXPECT_EQ(f.data, pixels);
    EXPECT_EQ(f.data_length, 1234);
    EXPECT_EQ(f.compressed_data, nullptr);
    EXPECT_EQ(f.metadata, nullptr);
  }
  EXPECT_EQ(omt_timestamp(~std::uint64_t{0}), -1);  // no time stamp
  // Division truncates: 199 / 100 gives 1. The all-ones value above is caught before dividing and
  // maps to -1.
  EXPECT_EQ(omt_timestamp(199), 1);
}

TEST(OmtFrames, SoundGoesPlanarLeftFirst) {
  // The callback record owns the planar storage, so it has to live across the calls below for the
  // reuse check to mean anything.
  OmtAudioCallback cb;
  std::vector<float> block(480);  // 240 stereo sample frames, 1 920 bytes
  // Each sample carries its own index, left positive and right negative: block[2] is 2, block[3]
  // is -3. A swapped channel or a wrong step shows up in the values below.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 ? -1.0f : 1.0f) * i;
  auto f = omt_audio_frame(cb, 7, block.data(), 1920);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, qv::omt::kAudio);
  EXPECT_EQ(f->codec, qv::omt::kFpa1);
  EXPECT_EQ(f->timestamp, 7);
  EXPECT_EQ(f->sample_rate, 48000);
  EXPECT_EQ(f->channels, 2);
  EXPECT_EQ(f->samples_per_channel, 240);
  EXPECT_EQ(f->data_length, 1920);
  const auto* planar = static_cast<const float*>(f->data);
  EXPECT_EQ(planar[0], 0.0f);
  EXPECT_EQ(planar[1], 2.0f);
  // Left fills slots 0 to 239, so slot 239 is frame 239, taken from index 478. Right starts at
  // slot 240 with index 1, hence -1, and ends at slot 479 with -479.
  EXPECT_EQ(planar[239], 478.0f);
  EXPECT_EQ(planar[240], -1.0f);
  EXPECT_EQ(planar[479], -479.0f);
  // The kept storage is reused: a second block of the same size does not move it.
  const auto* storage = cb.planar.data();
  ASSERT_TRUE(omt_audio_frame(cb, 8, block.data(), 1920));
  EXPECT_EQ(cb.planar.data(), storage);
  // Not whole samples, no samples, or samples off their alignment: refused.
  EXPECT_FALSE(omt_audio_frame(cb, 0, block.data(), 1918));
  EXPECT_FALSE(omt_audio_frame(cb, 0, block.data(), 0));
  // Sixteen bytes are two whole stereo frames, so the length is valid here and only the two-byte
  // offset can cause the refusal.
  EXPECT_FALSE(omt_audio_frame(cb, 0, reinterpret_cast<const char*>(block.data()) + 2, 16));
}

const common::VideoFormat kHouse{320, 180, {25, 1}, false, std::nullopt};

// EXPECT is used because ASSERT needs a function returning void; a spec that doesn't parse is
// recorded as a failure and a default config is handed on.
OutputConfig config_of(const std::string& spec) {
  auto c = output_config::parse(spec, os::Program{});
  EXPECT_TRUE(c) << spec;
  return c.value_or(OutputConfig{});
}

TEST(OmtOutput, AReceiverGetsPicturesAndSoundAndItsTallyComesBack) {
  qv::omt::testing::standin_env();
  TestPatternHost host(kHouse);
  // Capturing has to begin before the output starts, since the test learns the sender's address
  // from the line logged while it is created.
  qv::log::Capture logs;
  auto out = Output::start(host, config_of("omt:Studio Out"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(logs.count("OMT sender created address="), 1u);
  EXPECT_EQ(out->tally(), 0);

  std::string address;
  // Takes everything after the eight characters of "address=", so the address must stay the last
  // thing on that log line. With several matches the last one wins.
  for (const auto& line : logs.lines())
    if (auto at = line.text.find("address="); at != std::string::npos)
      address = line.text.substr(at + 8);
  ASSERT_FALSE(address.empty());
  auto receiver = qv::omt::Receiver::create(address, qv::omt::kVideoAndAudio);
  ASSERT_TRUE(receiver) << receiver.error();
  int pictures = 0, sounds = 0;
  // Stops once ten of each kind have arrived; the 400 tries bound the wait, and a try that yields
  // no frame uses one up too.
  for (int i = 0; i < 400 && (pictures < 10 || sounds < 10); ++i) {
    const auto* f = receiver->receive(qv::omt::kVideoAndAudio, 100);
    if (!f) continue;
    if (f->type == qv::omt::kVideo) {
      ++pictures;
      EXPECT_EQ(f->codec, qv::omt::kUyvy);
      EXPECT_EQ(f->width, 320);
      EXPECT_EQ(f->height, 180);
      EXPECT_EQ(f->stride, 640);
      EXPECT_EQ(f->data_length, 320 * 180 * 2);
      EXPECT_EQ(f->frame_rate_n, 25);
      EXPECT_EQ(f->colour_space, 709);
      // A missing time stamp is sent as -1, so this also proves that the picture was stamped.
      EXPECT_GE(f->timestamp, 0);
    } else {
      // Just the two kinds were asked for, so whatever isn't a picture is counted as sound.
      ++sounds;
      EXPECT_EQ(f->codec, qv::omt::kFpa1);
      EXPECT_EQ(f->channels, 2);
      EXPECT_EQ(f->sample_rate, 48000);
      // Eight bytes per sample frame: two channels of four-byte floats.
      EXPECT_EQ(f->data_length, f->samples_per_channel * 8);
    }
  }
  EXPECT_GE(pictures, 10);
  EXPECT_GE(sounds, 10);

  qv::omt::testing::StandinReceiver raw(address);
  ASSERT_TRUE(raw.ok());
  raw.set_tally({0, 1});
  // The tally travels back through another connection, so it is polled rather than read once; it
  // was 0 right after the start.
  EXPECT_TRUE(peer::wait_for([&] { return out->tally() == 1; }, 10s));
  EXPECT_EQ(to_string(out->status()), "Running");
  out->stop();
}

TEST(OmtOutput, ASenderTheLibraryRefusesFailsTheBuild) {
  qv::omt::testing::standin_env();
  TestPatternHost host(kHouse);
  ::setenv("QV_OMT_STANDIN_REFUSE", "send", 1);
  // The refusal is switched on for this one call and off again before the assertions, because an
  // ASSERT that returns early would otherwise leave it set for later tests in the process.
  auto out = Output::start(host, config_of("omt:Refused"));
  ::unsetenv("QV_OMT_STANDIN_REFUSE");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "OMT: could not create sender Refused");
}

// One process sends, a second one receives it as an "omt:" input: live, pictures and sound in
// step on the receiver's timeline, and the receiver's programme tally reaches the output.
TEST(OmtOutput, AnotherProcessReceivesItAsAnInput) {
  qv::omt::testing::standin_env();
  TestPatternHost host(kHouse);
  qv::log::Capture logs;
  auto out = Output::start(host, config_of("omt:Two Process"));
  ASSERT_TRUE(out) << out.error();
  std::string address;
  for (const auto& line : logs.lines())
    if (auto at = line.text.find("address="); at != std::string::npos)
      address = line.text.substr(at + 8);
  platform::Command cmd;
  cmd.program = QV_OMT_INPUT_PROBE;
  cmd.args = {address};
  cmd.in = platform::Command::Stdio::Pipe;
  cmd.out = platform::Command::Stdio::Pipe;
  cmd.err = platform::Command::Stdio::Null;
  auto child = platform::start_child(cmd, true);
  ASSERT_TRUE(child) << child.error();
  const std::string said = peer::read_probe_report(child->stdout_fd());
  EXPECT_NE(said.find("live=1"), std::string::npos) << said;
  const auto apart = peer::sound_minus_picture_ms(said);
  // ASSERT rather than EXPECT, since the value is dereferenced from here on.
  ASSERT_TRUE(apart) << said;
  RecordProperty("sound_minus_picture_ms", std::to_string(*apart));
  // The newest picture and sound lie within a few frames and sound blocks of each other.
  EXPECT_LT(std::abs(*apart), 250) << said;
  EXPECT_TRUE(peer::wait_for([&] { return out->tally() == 1; }, 10s)) << said;
  // The tally is checked while the probe's input is still open. Closing the pipe before wait()
  // gives a child that reads it an end of file; waiting first could leave both processes blocked.
  child->close_stdin();
  child->wait();
  out->stop();
}

}  // namespace
}  // namespace qv::outputs
