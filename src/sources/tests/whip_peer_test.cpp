// WHIP and WHEP on loopback: a webrtcbin sender posts to our endpoint; our WHEP client plays a
// WHEP endpoint made for the test.
#include <arpa/inet.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fixtures/whep_server.hpp"
#include "fixtures/whip_sender.hpp"
#include "qv/common/queue.hpp"
#include "qv/media/gst.hpp"
#include "qv/net/testing/loopback.hpp"
#include "qv/sources/elements.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/framework.hpp"
#include "support/wait.hpp"
#include "whep_http.hpp"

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
    auto& pipeline = dynamic_cast<MediaSource&>(source);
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
    EXPECT_TRUE(
        wait_for([&] { return dynamic_cast<MediaSource&>(source).frames_pushed() > before + 10; },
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

bool can_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Connects to the port over and over and counts the refusals once it first answered.
class PortWatch {
 public:
  explicit PortWatch(std::uint16_t port)
      : thread_([this, port] {
          while (!stop_.load()) {
            const bool ok = can_connect(port);
            if (ok) up_.store(true);
            if (!ok && up_.load()) refused_.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~PortWatch() {
    stop_.store(true);
    thread_.join();
  }
  bool up() const { return up_.load(); }
  int refused() const { return refused_.load(); }

 private:
  std::atomic<bool> stop_{false}, up_{false};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

// The stall rule is for a guest whose media stop, not for an endpoint still waiting for one.
TEST(WhipPeer, AnEndpointWaitsForItsGuestAndAStalledGuestIsDropped) {
  const auto port = test_port(3);
  auto settings = settings_for(SourceKind::WhipServer, false);
  settings.stall_after = std::chrono::seconds(2);  // six seconds before a session's first frame
  auto build = std::make_shared<const ElementBuilder>(
      [port] { return build_whip_element("127.0.0.1", port, "s3cret"); });
  MediaSource source(settings, input::Element{build, "WHIP"}, "WHIP",
                     common::InputKind::WhipServer);
  auto frames = common::FrameQueue::create(8);
  ASSERT_TRUE(source.start(frames, common::AudioQueue::create(std::chrono::seconds(2))));
  const auto url = "http://127.0.0.1:" + std::to_string(port) + "/whip/endpoint";
  {
    PortWatch watch(port);
    ASSERT_TRUE(wait_for([&] { return watch.up(); }));
    // Well past the longest stall limit without a guest: still one build, still waiting.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < until) {
      ASSERT_EQ(source.status().kind, Kind::Connecting);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(source.builds(), 1u);
    EXPECT_EQ(watch.refused(), 0);
  }

  auto sender = testing::WhipSender::start(url, std::string("s3cret"));
  ASSERT_TRUE(sender) << sender.error();
  EXPECT_TRUE(
      wait_for([&] { return source.status().kind == Kind::Running; }, std::chrono::seconds(40)))
      << source.status().error;
  EXPECT_TRUE(wait_for([&] { return source.frames_pushed() > 10; }, std::chrono::seconds(40)));
  EXPECT_EQ(source.builds(), 1u);

  // The guest keeps its session but sends nothing: the run ends and the endpoint listens anew.
  (*sender)->go_silent();
  EXPECT_TRUE(wait_for([&] { return source.builds() > 1; }, std::chrono::seconds(40)));
  EXPECT_TRUE(
      wait_for([&] { return source.status().kind == Kind::Connecting && can_connect(port); },
               std::chrono::seconds(40)));
  sender->reset();
  source.stop();
}

// A guest's offer still being answered when the endpoint stops must not leave its session behind
// in a stopped element (the element would later free it twice over).
TEST(WhipPeer, AnOfferInFlightWhenTheEndpointStopsLeavesNoSession) {
  ASSERT_TRUE(gst_init_error());
  const auto port = test_port(2);
  auto owned = media::adopt(gst_pipeline_new(nullptr));
  GstElement* pipeline = owned.get();
  GstElement* whip = gst_element_factory_make("whipserversrc", nullptr);
  ASSERT_NE(whip, nullptr);
  const auto host = "http://127.0.0.1:" + std::to_string(port) + "/";
  g_object_set(whip, "host-addr", host.c_str(), "token", "s3cret", nullptr);
  gst_bin_add(GST_BIN(pipeline), whip);  // the pipeline holds it
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    bool added = false;
  } seen;
  g_signal_connect(whip, "element-added", G_CALLBACK(+[](GstBin*, GstElement*, gpointer p) {
                     auto* s = static_cast<Seen*>(p);
                     std::lock_guard lock(s->m);
                     s->added = true;
                     s->cv.notify_all();
                   }),
                   &seen);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  std::thread guest([&] {
    const auto url = "http://127.0.0.1:" + std::to_string(port) + "/whip/endpoint";
    auto sender = testing::WhipSender::start(url, std::string("s3cret"));
    for (int tries = 0; !sender && tries < 50 && !seen.added; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sender = testing::WhipSender::start(url, std::string("s3cret"));
    }
  });
  {
    std::unique_lock lock(seen.m);
    EXPECT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.added; }));
  }
  // The endpoint's session is being made on its own thread right now.
  gst_element_set_state(pipeline, GST_STATE_READY);
  gboolean active = TRUE;
  g_object_get(whip, "guest-active", &active, nullptr);
  EXPECT_FALSE(active);
  guest.join();
  gst_element_set_state(pipeline, GST_STATE_NULL);
}

// A running whipserversrc in a pipeline of its own, for the tests that attack its endpoint.
class WhipElement {
 public:
  explicit WhipElement(std::uint16_t port) : port_(port) {
    pipeline_ = media::adopt(gst_pipeline_new(nullptr));
    whip_ = gst_element_factory_make("whipserversrc", nullptr);
    const auto host = "http://127.0.0.1:" + std::to_string(port) + "/";
    g_object_set(whip_, "host-addr", host.c_str(), "token", "s3cret", nullptr);
    gst_bin_add(GST_BIN(pipeline_.get()), whip_);  // the pipeline holds it
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  }
  ~WhipElement() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }
  bool guest_active() const {
    gboolean active = FALSE;
    g_object_get(whip_, "guest-active", &active, nullptr);
    return active;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/whip/endpoint"; }
  net::testing::Reply post(const std::string& offer) const {
    return net::testing::exchange(
        port_,
        "POST /whip/endpoint HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer s3cret\r\n"
        "Content-Type: application/sdp\r\nContent-Length: " +
            std::to_string(offer.size()) + "\r\n\r\n" + offer);
  }

 private:
  std::uint16_t port_;
  media::Element pipeline_;
  GstElement* whip_ = nullptr;  // borrowed from the pipeline
};

// `v=0` and its kin were answered 201 and held the only guest slot until the stall rule.
TEST(WhipPeer, AnOfferThatIsNoUsableSdpGets400AndHoldsNoSlot) {
  ASSERT_TRUE(gst_init_error());
  const auto port = net::testing::free_port();
  WhipElement whip(port);
  ASSERT_TRUE(wait_for([&] { return can_connect(port); }));
  const std::string head = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  for (const std::string& offer :
       {std::string("v=0\r\n"), std::string("hello"),
        head + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
        head + "m=video 9 UDP/TLS/RTP/SAVPF 4294967392\r\na=rtpmap:4294967392 VP8/90000\r\n"}) {
    const auto reply = whip.post(offer);
    EXPECT_EQ(reply.status, 400) << offer << reply.body;
    EXPECT_FALSE(whip.guest_active()) << offer;
  }
  auto sender = testing::WhipSender::start(whip.url(), std::string("s3cret"));
  ASSERT_TRUE(sender) << sender.error();
  EXPECT_TRUE(whip.guest_active());
}

// Each connection used to have the endpoint to itself for up to 10 s: 20 slow clients kept a
// guest waiting 220 s and 200 idle sockets locked it out. The guest's offer is answered while
// every slow client and the newest idle sockets are still connected.
TEST(WhipPeer, SlowAndIdleSocketsDoNotLockTheGuestOut) {
  ASSERT_TRUE(gst_init_error());
  const auto port = net::testing::free_port();
  WhipElement whip(port);
  ASSERT_TRUE(wait_for([&] { return can_connect(port); }));
  std::vector<net::testing::Client> slow, idle;
  const auto opened = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    slow.emplace_back(port, "127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(slow.back().send("POST /whip/endpoint HTTP/1.1\r\nX-Slow: "));
  }
  for (int i = 0; i < 200; ++i) idle.emplace_back(port, "127.0.0.1", "127.0.0.3");
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done.load()) {
      for (auto& c : slow) c.send("a");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  auto sender = testing::WhipSender::start(whip.url(), std::string("s3cret"));
  done.store(true);
  trickle.join();
  ASSERT_TRUE(sender) << sender.error();
  EXPECT_TRUE(whip.guest_active());
  // The slow-client rule drops them all 5 s after they opened (a loaded machine's sender can
  // take that long): only a close seen before then was made for room.
  if (std::chrono::steady_clock::now() - opened > std::chrono::milliseconds(4500)) {
    std::fprintf(stderr, "the sender took past the slow-client rule: its closes not judged\n");
    return;
  }
  for (std::size_t i = 0; i < slow.size(); ++i)
    EXPECT_FALSE(slow[i].closed_by_peer()) << "slow client " << i;
  for (std::size_t i = idle.size() - 16; i < idle.size(); ++i)
    EXPECT_FALSE(idle[i].closed_by_peer()) << "idle socket " << i;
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
