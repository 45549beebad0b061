// WHIP and WHEP on loopback: Debian's whip-client sends to our endpoint; our WHEP client plays a
// WHEP endpoint made for the test.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "fixtures/whep_server.hpp"
#include "fixtures/whip_sender.hpp"
#include "http_endpoint.hpp"
#include "qv/common/queue.hpp"
#include "qv/sources/factory.hpp"
#include "support/wait.hpp"

namespace qv::sources {
namespace {

using Kind = engine::SourceState::Kind;
using testing::wait_for;

std::uint16_t test_port(int n) {
  return static_cast<std::uint16_t>(20000 + (::getpid() % 2000) * 4 + n);
}

TEST(WhipPeer, AGuestWithTheTokenGoesLiveOthersAreRefused) {
  const auto port = test_port(0);
  const std::string spec = "whip:127.0.0.1:" + std::to_string(port) + "?token=s3cret";
  auto opened = open_source(spec, 0, false);
  ASSERT_TRUE(opened) << opened.error();
  auto& source = **opened;
  EXPECT_EQ(source.name(), "WHIP " + std::to_string(port));
  EXPECT_EQ(source.describe(), "WebRTC (WHIP) · guests send to http://127.0.0.1:" +
                                   std::to_string(port) + "/whip/endpoint");
  auto frames = common::FrameQueue::create(8);
  ASSERT_TRUE(source.start(frames, common::AudioQueue::create(std::chrono::seconds(2))));
  const auto url = "http://127.0.0.1:" + std::to_string(port) + "/whip/endpoint";

  // No token, or the wrong one: 401 before any WebRTC work.
  ASSERT_TRUE(wait_for([&] {
    auto r = whep_post(url, std::nullopt, "v=0\r\n");
    return !r && r.error() == "WHEP endpoint answered 401";
  }));
  auto wrong = whep_post(url, std::string("nope"), "v=0\r\n");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "WHEP endpoint answered 401");

  // Two guests in turn: the second replaces the first after it left.
  for (int guest = 0; guest < 2; ++guest) {
    auto& pipeline = dynamic_cast<PipelineSource&>(source);
    const auto before = pipeline.frames_pushed();
    // After a guest leaves, the endpoint listens again once its pipeline is rebuilt.
    auto sender = testing::WhipSender::start(url, std::string("s3cret"));
    for (int tries = 0; !sender && tries < 50; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      sender = testing::WhipSender::start(url, std::string("s3cret"));
    }
    ASSERT_TRUE(sender) << sender.error();
    if (guest == 0) {
      // A second guest while one sends is turned away.
      auto busy = testing::WhipSender::start(url, std::string("s3cret"));
      ASSERT_FALSE(busy);
      EXPECT_EQ(busy.error(), "WHEP endpoint answered 409");
    }
    EXPECT_TRUE(
        wait_for([&] { return source.status().kind == Kind::Running; }, std::chrono::seconds(40)))
        << source.status().error;
    EXPECT_TRUE(wait_for(
        [&] { return dynamic_cast<PipelineSource&>(source).frames_pushed() > before + 10; },
        std::chrono::seconds(40)))
        << "guest " << guest;
    common::FramePicker picker;
    picker.queue = frames;
    auto pick = common::FrameQueue::frame_for(picker, common::time::media_now() + 1'000'000'000);
    ASSERT_NE(pick.frame(), nullptr);
    EXPECT_EQ(pick.frame()->width, 320u);
    EXPECT_EQ(pick.frame()->height, 180u);
    const auto builds = pipeline.builds();
    sender->reset();  // leaves with DELETE
    EXPECT_TRUE(wait_for([&] { return pipeline.builds() > builds; }));
  }
  source.stop();
}

TEST(WhepPeer, PlaysALocalEndpoint) {
  const auto port = test_port(1);
  auto server = testing::WhepServer::start(port, "tok");
  ASSERT_TRUE(server) << server.error();
  const auto spec = "whep:http://127.0.0.1:" + std::to_string(port) + "/whep#tok";
  auto opened = open_source(spec, 0, false);
  ASSERT_TRUE(opened) << opened.error();
  auto& source = **opened;
  EXPECT_EQ(source.name(), "WebRTC");
  // The token never shows in the label.
  EXPECT_EQ(source.describe(),
            "WebRTC (WHEP) · http://127.0.0.1:" + std::to_string(port) + "/whep");
  auto frames = common::FrameQueue::create(8);
  ASSERT_TRUE(source.start(frames, common::AudioQueue::create(std::chrono::seconds(2))));
  EXPECT_TRUE(wait_for([&] { return frames->len() > 0; }, std::chrono::seconds(40)))
      << source.status().error;
  EXPECT_EQ(source.status().kind, Kind::Running);
  source.stop();
  EXPECT_TRUE(wait_for([&] { return (*server)->deleted() > 0; }, std::chrono::seconds(10)));
}

TEST(WhepPeer, AWrongTokenIsTheInputsError) {
  const auto port = test_port(2);
  auto server = testing::WhepServer::start(port, "tok");
  ASSERT_TRUE(server);
  auto opened =
      open_source("whep:http://127.0.0.1:" + std::to_string(port) + "/whep#bad", 0, false);
  ASSERT_TRUE(opened);
  auto frames = common::FrameQueue::create(8);
  ASSERT_TRUE((*opened)->start(frames, nullptr));
  const engine::SourceState refused{Kind::Failed, "WHEP endpoint answered 401"};
  EXPECT_TRUE(wait_for([&] { return (*opened)->status() == refused; }))
      << (*opened)->status().error;
  (*opened)->stop();
}

}  // namespace
}  // namespace qv::sources
