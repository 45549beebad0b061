// Senders and receivers of the binding over the stand-in transport: discovery, frames sent and
// received with every field and byte, tally back to the sender, the address text, refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "qv/omt/omt.hpp"
#include "qv/omt/testing/frames.hpp"
#include "qv/omt/testing/standin_env.hpp"

using namespace std::chrono_literals;
using qv::omt::OmtFrame;
using qv::omt::Receiver;
using qv::omt::Sender;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string host() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

class Transport : public ::testing::Test {
 protected:
  const qv::omt::testing::StandinEnv& env = qv::omt::testing::standin_env();
  void SetUp() override { ASSERT_TRUE(qv::omt::available()); }

  // The first frame of `type` within a generous limit (other types are read past).
  static const OmtFrame* next(Receiver& r, std::int32_t type) {
    for (int i = 0; i < 100; ++i)
      if (const auto* f = r.receive(qv::omt::kVideoAndAudio, 100); f && f->type == type) return f;
    return nullptr;
  }
};

TEST_F(Transport, DiscoveryListsASenderUntilItStops) {
  std::string address;
  {
    auto sender = Sender::create("Camera 2", 0);
    ASSERT_TRUE(sender) << sender.error();
    address = sender->address();
    EXPECT_EQ(address, host() + " (Camera 2)");
    auto found = qv::omt::discover();
    ASSERT_TRUE(found) << found.error();
    EXPECT_THAT(*found, Contains(address));
  }
  auto found = qv::omt::discover();
  ASSERT_TRUE(found) << found.error();
  EXPECT_THAT(*found, Not(Contains(address)));
}

TEST_F(Transport, FramesArriveWhole) {
  auto sender = Sender::create("frames", 0);
  ASSERT_TRUE(sender) << sender.error();
  auto receiver = Receiver::create(sender->address(), qv::omt::kVideoAndAudio);
  ASSERT_TRUE(receiver) << receiver.error();
  // The receiver connects on its first receive; frames sent before that are not for it.
  EXPECT_EQ(receiver->receive(qv::omt::kVideoAndAudio, 50), nullptr);

  std::vector<std::uint8_t> picture(8 * 2 * 4);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<float> sound(2 * 240);
  for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<float>(i) / 480.0f;
  constexpr int kFrames = 20;
  int sent_video = 0, sent_audio = 0;
  for (int i = 0; i < kFrames; ++i) {
    OmtFrame v = qv::omt::testing::uyvy_picture(picture, 8, 4, 200'000 * i);
    v.flags = qv::omt::kFlagInterlaced;
    v.aspect = 2.0f;
    v.colour_space = 601;
    sender->send(v);
    ++sent_video;
    sender->send(qv::omt::testing::planar_sound(sound, 2, 240, 200'000 * i));
    ++sent_audio;
  }
  int video = 0, audio = 0;
  while (video + audio < kFrames * 2) {
    const auto* f = receiver->receive(qv::omt::kVideoAndAudio, 2000);
    ASSERT_NE(f, nullptr) << "after " << video << " pictures and " << audio << " sounds";
    if (f->type == qv::omt::kVideo) {
      EXPECT_EQ(f->timestamp, 200'000 * video);
      EXPECT_EQ(f->codec, qv::omt::kUyvy);
      EXPECT_EQ(f->width, 8);
      EXPECT_EQ(f->height, 4);
      EXPECT_EQ(f->stride, 16);
      EXPECT_EQ(f->flags, qv::omt::kFlagInterlaced);
      EXPECT_EQ(f->frame_rate_n, 50);
      EXPECT_EQ(f->aspect, 2.0f);
      EXPECT_EQ(f->colour_space, 601);
      ASSERT_EQ(f->data_length, static_cast<std::int32_t>(picture.size()));
      EXPECT_EQ(std::memcmp(f->data, picture.data(), picture.size()), 0);
      ++video;
    } else {
      EXPECT_EQ(f->type, qv::omt::kAudio);
      EXPECT_EQ(f->codec, qv::omt::kFpa1);
      EXPECT_EQ(f->samples_per_channel, 240);
      ASSERT_EQ(f->data_length, static_cast<std::int32_t>(sound.size() * 4));
      EXPECT_EQ(std::memcmp(f->data, sound.data(), sound.size() * 4), 0);
      ++audio;
    }
  }
  EXPECT_EQ(video, sent_video);
  EXPECT_EQ(audio, sent_audio);
  // Only the asked types come back.
  OmtFrame a;
  a.type = qv::omt::kAudio;
  a.codec = qv::omt::kFpa1;
  sender->send(a);
  EXPECT_EQ(receiver->receive(qv::omt::kVideo, 300), nullptr);
}

// A receiver's tally reaches the sender; the second value is the programme one.
TEST_F(Transport, TallyComesBack) {
  auto sender = Sender::create("tally", 0);
  ASSERT_TRUE(sender) << sender.error();
  EXPECT_EQ(sender->tally(0).program, 0u);
  qv::omt::Tally t{};
  {
    // The binding never sets a receiver's tally; the stand-in's own receiver plays the
    // receiving switcher.
    qv::omt::testing::StandinReceiver r(sender->address());
    ASSERT_TRUE(r.ok());
    r.set_tally({0, 1});
    for (int i = 0; i < 50 && t.program == 0; ++i) t = sender->tally(100);
    EXPECT_EQ(t.program, 1u);
    EXPECT_EQ(t.preview, 0u);
  }
  for (int i = 0; i < 50 && t.program != 0; ++i) t = sender->tally(100);
  EXPECT_EQ(t.program, 0u) << "a receiver that left no longer counts";
}

TEST_F(Transport, AddressText) {
  // Bytes that are not UTF-8 become U+FFFD; the text stops at the buffer's 1 024 bytes.
  auto odd = Sender::create(
      "a\xff"
      "b",
      0);
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->address(), host() + " (a\uFFFDb)");
  auto long_name = Sender::create(std::string(2000, 'n'), 0);
  ASSERT_TRUE(long_name) << long_name.error();
  EXPECT_EQ(long_name->address().size(), 1023u);
}

TEST_F(Transport, CreatesThatTheLibraryRefuses) {
  ::setenv("QV_OMT_STANDIN_REFUSE", "receive,send", 1);
  auto r = Receiver::create("HOST (Cam)", 6);
  auto s = Sender::create("Out", 0);
  ::unsetenv("QV_OMT_STANDIN_REFUSE");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OMT: could not create a receiver for HOST (Cam)");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "OMT: could not create sender Out");
}

}  // namespace
