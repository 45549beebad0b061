// WebRTC outputs with real peers on loopback. WHIP: the output offers its streams to a small
// HTTP endpoint whose webrtcbin decodes the picture and reads the pattern's counter. WHEP: a
// viewer's webrtcbin offers to the output's own server with its bearer token. ICE is kept to
// 127.0.0.1 on both sides.

#include <gtest/gtest.h>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "qv/media/gst.hpp"
#include "qv/net/client.hpp"
#include "qv/net/http.hpp"
#include "qv/net/testing/loopback.hpp"
#include "qv/outputs/output.hpp"
#include "qv/outputs/test_host.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/webrtc.hpp"
#include "qv/test_support/require.hpp"
#include "support/peer.hpp"
#include "webrtc.hpp"

namespace qv::outputs {
namespace {

using namespace std::chrono_literals;

const common::VideoFormat kHouse{1280, 720, {25, 1}, false, std::nullopt};

// The receiving end: one webrtcbin answering one offer, decoding video to GRAY8.
class Receiver {
 public:
  // A viewer (`offerer`) asks for H.264 under payload type 102 and Opus, receive only.
  explicit Receiver(bool offerer = false) {
    pipe_ = media::adopt(gst_pipeline_new("webrtc-peer"));
    rx_element_ = *media::make_element("webrtcbin", "rx");
    rx_ = rx_element_.get();
    gst_util_set_object_arg(G_OBJECT(rx_), "bundle-policy", "max-bundle");
    gst_bin_add(GST_BIN(pipe_.get()), rx_);
    webrtc::pin_ice_addresses(rx_);
    g_signal_connect(rx_, "pad-added", G_CALLBACK(on_pad), this);
    if (offerer) {
      for (auto caps_text : {"application/x-rtp,media=video,encoding-name=H264,payload=102,"
                             "clock-rate=90000,packetization-mode=(string)1",
                             "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,"
                             "clock-rate=48000"}) {
        media::Caps caps(gst_caps_from_string(caps_text));
        GstWebRTCRTPTransceiver* t = nullptr;
        g_signal_emit_by_name(rx_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                              caps.get(), &t);
        media::Object transceiver(GST_OBJECT(t));
      }
    }
    gst_element_set_state(pipe_.get(), GST_STATE_PLAYING);
  }

  // The viewer's offer, after local ICE gathering completed.
  std::string offer() {
    sources::webrtc::make_local(rx_, sources::webrtc::SdpType::Offer);
    return local_sdp();
  }

  void take_answer(const std::string& answer) {
    sources::webrtc::set_remote(rx_, sources::webrtc::SdpType::Answer, answer);
  }

  std::string local_sdp() {
    sources::webrtc::wait_gathered(rx_, 5s);
    return sources::webrtc::local_sdp(rx_);
  }
  ~Receiver() {
    stop_ = true;
    if (puller_.joinable()) puller_.join();
    gst_element_set_state(pipe_.get(), GST_STATE_NULL);
  }

  // The answer to an offer, after local ICE gathering completed.
  std::optional<std::string> answer(const std::string& offer) {
    using sources::webrtc::SdpType;
    if (!sources::webrtc::set_remote(rx_, SdpType::Offer, offer)) return std::nullopt;
    if (!sources::webrtc::make_local(rx_, SdpType::Answer)) return std::nullopt;
    return local_sdp();
  }

  std::vector<std::optional<std::uint32_t>> counters() {
    std::lock_guard lock(m_);
    return counters_;
  }

 private:
  static void on_pad(GstElement*, GstPad* pad, gpointer user) {
    auto* self = static_cast<Receiver*>(user);
    media::Caps caps(gst_pad_get_current_caps(pad));
    if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
    const char* kind = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "media");
    const bool video = kind && std::string_view(kind) == "video";
    // Like a browser, the viewer shows nothing until its first clean picture: a viewer that
    // joins between key frames would otherwise decode grey frames without a counter.
    const char* desc = video
                           ? "queue ! rtph264depay ! h264parse ! avdec_h264 output-corrupt=false ! "
                             "videoconvert ! video/x-raw,format=GRAY8 ! "
                             "appsink name=vs sync=false"
                           : "queue ! fakesink sync=false";
    GstElement* bin = gst_parse_bin_from_description(desc, TRUE, nullptr);
    gst_bin_add(GST_BIN(self->pipe_.get()), bin);
    gst_element_sync_state_with_parent(bin);
    media::Pad sink(gst_element_get_static_pad(bin, "sink"));
    gst_pad_link(pad, sink.get());
    if (video) {
      self->puller_ = std::thread([self,
                                   vs = media::Element(gst_bin_get_by_name(GST_BIN(bin), "vs"))] {
        while (!self->stop_) {
          media::Sample s(gst_app_sink_try_pull_sample(GST_APP_SINK(vs.get()), 100 * GST_MSECOND));
          if (!s) continue;
          GstMapInfo map;
          GstBuffer* b = gst_sample_get_buffer(s.get());
          int width = 0, height = 0;
          const GstStructure* st = gst_caps_get_structure(gst_sample_get_caps(s.get()), 0);
          gst_structure_get_int(st, "width", &width);
          gst_structure_get_int(st, "height", &height);
          if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            auto c =
                read_counter(std::span<const std::uint8_t>(map.data, map.size),
                             static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
            std::lock_guard lock(self->m_);
            self->counters_.push_back(c);
            gst_buffer_unmap(b, &map);
          }
        }
      });
    }
  }

  media::Element pipe_;
  media::Element rx_element_;
  GstElement* rx_ = nullptr;  // rx_element_.get()
  std::atomic<bool> stop_{false};
  std::thread puller_;
  std::mutex m_;
  std::vector<std::optional<std::uint32_t>> counters_;
};

// A WHIP endpoint: POST /whip with the bearer token gets an answer and a session resource.
class Endpoint {
 public:
  explicit Endpoint(std::string token) : token_(std::move(token)) {
    net::Router r;
    r.on("POST", "/whip", [this](const net::Request& q) {
      if (!authorised(q)) return net::unauthorized("token");
      auto answer = receiver_.answer(q.body);
      if (!answer) return net::Response::text(400, "no answer");
      return net::Response{201, "application/sdp", *answer, {{"Location", "/whip/session/1"}}};
    });
    r.on("DELETE", "/whip/session/1", [this](const net::Request& q) {
      if (!authorised(q)) return net::unauthorized("token");
      ++deletes_;
      return net::Response{200, {}, {}, {}};
    });
    net::ServerOptions o;
    o.address = "127.0.0.1";
    o.name = "whip-test";
    auto s = net::Server::start(std::move(o), std::move(r));
    EXPECT_TRUE(s) << s.error();
    if (s) server_ = std::move(*s);
  }
  ~Endpoint() { server_.reset(); }
  std::uint16_t port() const { return server_->port(); }
  Receiver& receiver() { return receiver_; }
  int deletes() const { return deletes_; }
  int refused() const { return refused_; }

 private:
  bool authorised(const net::Request& q) {
    if (net::bearer_matches(q, token_)) return true;
    ++refused_;
    return false;
  }

  std::string token_;
  Receiver receiver_;
  std::atomic<int> deletes_{0}, refused_{0};
  std::unique_ptr<net::Server> server_;  // last: its handlers use the members above
};

class WebrtcPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QV_ICE_ADDRESSES", "127.0.0.1", 1);
    if (auto err = media_start_error()) QV_MISSING(Peer) << *err;
    for (auto e : {"webrtcbin", "nicesrc", "avdec_h264", "opusenc"}) {
      if (!media::has_element_factory(e))
        QV_MISSING(Peer) << e << " missing (gstreamer1.0-plugins-bad, -nice, -libav)";
    }
  }
};

TEST_F(WebrtcPeer, TheEndpointReceivesThePictureAndTheSessionEnds) {
  const std::string token = "whip-token-5c1e";
  Endpoint endpoint(token);
  TestPatternHost host(kHouse);
  qv::log::Capture logs;
  auto config =
      output_config::parse(fmt::format("whip:http://127.0.0.1:{}/whip#{}", endpoint.port(), token),
                           records::output_source::Program{});
  ASSERT_TRUE(config) << config.error();
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  // Frames may be lost while the connection is still being set up. Once ten have arrived, every
  // later frame arrives but those the output counts as dropped from then on (a loaded machine's
  // encoder falling behind its live queue). The pattern numbers its frames from 0, so none taken
  // or dropped before that moment is numbered above what the output had seen by then plus the
  // pattern's own queue of 4.
  ASSERT_TRUE(peer::wait_for([&] { return endpoint.receiver().counters().size() >= 10; }, 60s))
      << to_string(out->status()) << " frames=" << endpoint.receiver().counters().size();
  const auto then = out->counters();
  const auto settled_above = then.frames + then.dropped + 4;
  // Then 25 frames received past that moment (a loaded machine's encoder may lag by seconds and
  // drop some on the way, so frames are counted, not numbers).
  const auto past_settled = [&] {
    std::size_t n = 0;
    for (const auto& c : endpoint.receiver().counters())
      if (c && *c > settled_above) ++n;
    return n;
  };
  ASSERT_TRUE(peer::wait_for([&] { return past_settled() > 25; }, 60s))
      << to_string(out->status()) << " frames=" << endpoint.receiver().counters().size();
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Stopped");
  EXPECT_EQ(endpoint.deletes(), 1);
  EXPECT_EQ(endpoint.refused(), 0);
  const auto dropped_since = out->counters().dropped - then.dropped;
  auto seen = endpoint.receiver().counters();
  std::uint64_t missing = 0;
  std::size_t counted = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i]) << "frame " << i << " shows no counter";
    if (i == 0) continue;
    ASSERT_GT(*seen[i], *seen[i - 1]) << "frame " << i << " repeats or goes back";
    if (*seen[i - 1] > settled_above) {
      missing += *seen[i] - *seen[i - 1] - 1;
      ++counted;
    }
  }
  EXPECT_GE(counted, 25u) << "the frames after the connection settled";
  EXPECT_LE(missing, dropped_since) << "frames lost after the connection settled";
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find(token), std::string::npos);
}

TEST_F(WebrtcPeer, AWrongTokenIsAnError) {
  Endpoint endpoint("right");
  TestPatternHost host(kHouse);
  auto config =
      output_config::parse(fmt::format("whip:http://127.0.0.1:{}/whip#wrong", endpoint.port()),
                           records::output_source::Program{});
  ASSERT_TRUE(config);
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(peer::wait_for(
      [&] { return std::holds_alternative<output_state::Error>(out->status()); }, 30s));
  EXPECT_EQ(to_string(out->status()), "Error(\"WHIP endpoint answered 401\")");
  out->stop();
  EXPECT_EQ(endpoint.deletes(), 0);
}

struct Reply {
  long code = 0;
  std::string body, location;
};

Reply request(const std::string& method, const std::string& url, const std::string& token,
              const std::string& body) {
  net::ClientRequest q;
  q.method = method;
  q.url = url;
  if (!token.empty()) q.bearer = token;
  q.content_type = "application/sdp";
  q.body = body;
  auto a = net::fetch(q);
  if (!a) return {};
  return {a->status, a->body, a->location};
}

TEST_F(WebrtcPeer, AWhepViewerWithTheTokenWatchesAndLeaves) {
  TestPatternHost host(kHouse);
  auto port = peer::free_port();
  auto config = output_config::parse(fmt::format("whep:127.0.0.1:{}", port),
                                     records::output_source::Program{});
  ASSERT_TRUE(config) << config.error();
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  auto token = out->access_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 32u);
  auto url = fmt::format("http://127.0.0.1:{}/whep/endpoint", port);

  Receiver stranger(true);
  auto refused = request("POST", url, "", stranger.offer());
  EXPECT_EQ(refused.code, 401);
  EXPECT_EQ(request("POST", url, "not-" + *token, "v=0").code, 401);

  Receiver viewer(true);
  auto joined = request("POST", url, *token, viewer.offer());
  ASSERT_EQ(joined.code, 201) << joined.body;
  ASSERT_TRUE(joined.location.starts_with("/whep/resource/")) << joined.location;
  viewer.take_answer(joined.body);
  // As for the WHIP endpoint: once ten frames have come, every later frame comes but those the
  // output counts as dropped (a loaded machine's encoder falling behind its live queue).
  ASSERT_TRUE(peer::wait_for([&] { return viewer.counters().size() >= 10; }, 60s))
      << to_string(out->status()) << " frames=" << viewer.counters().size();
  const auto then = out->counters();
  const auto settled_above = then.frames + then.dropped + 4;
  const auto past_settled = [&] {
    std::size_t n = 0;
    for (const auto& c : viewer.counters())
      if (c && *c > settled_above) ++n;
    return n;
  };
  ASSERT_TRUE(peer::wait_for([&] { return past_settled() > 40; }, 60s))
      << to_string(out->status()) << " frames=" << viewer.counters().size();
  const auto dropped_since = out->counters().dropped - then.dropped;
  auto seen = viewer.counters();
  std::uint64_t missing = 0;
  std::size_t counted = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i] && seen[i - 1]) << "frame " << i;
    ASSERT_GT(*seen[i], *seen[i - 1]) << "frame " << i << " repeats or goes back";
    if (*seen[i - 1] > settled_above) {
      missing += *seen[i] - *seen[i - 1] - 1;
      ++counted;
    }
  }
  EXPECT_GE(counted, 40u) << "the frames after the connection settled";
  EXPECT_LE(missing, dropped_since) << "frames lost after the connection settled";
  auto left =
      request("DELETE", fmt::format("http://127.0.0.1:{}{}", port, joined.location), *token, "");
  EXPECT_EQ(left.code, 200);
  EXPECT_EQ(
      request("DELETE", fmt::format("http://127.0.0.1:{}{}", port, joined.location), *token, "")
          .code,
      404);
  EXPECT_EQ(to_string(out->status()), "Running");
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Stopped");
}

// The encoded streams a WHEP output's viewers join, without an engine: a small test picture in
// H.264 into the tee "vt" and Opus into "at", as the output's pipeline has them.
class WhepFeed {
 public:
  WhepFeed() {
    pipeline_ = *media::parse_launch(
        "videotestsrc is-live=true ! video/x-raw,width=320,height=180,framerate=25/1 ! "
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! "
        "video/x-h264,profile=constrained-baseline ! tee name=vt allow-not-linked=true ! queue "
        "leaky=downstream ! fakesink sync=false async=false audiotestsrc is-live=true ! "
        "audioconvert ! opusenc ! tee name=at allow-not-linked=true ! queue leaky=downstream ! "
        "fakesink sync=false async=false");
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  }
  ~WhepFeed() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }
  GstElement* pipeline() const { return pipeline_.get(); }

 private:
  media::Element pipeline_;
};

std::string post_text(const std::string& path, const std::string& token, const std::string& body) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nContent-Type: "
      "application/sdp\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      path, token, body.size(), body);
}

std::string delete_text(const std::string& path, const std::string& token) {
  return fmt::format(
      "DELETE {} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nConnection: close\r\n\r\n",
      path, token);
}

using WebrtcPeerDeathTest = WebrtcPeer;

// One reset from anyone, without a token, ended the whole program: the server wrote its answer
// to the reset socket and nothing ignored SIGPIPE.
TEST_F(WebrtcPeerDeathTest, AResetBeforeTheAnswerDoesNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto port = net::testing::free_port();
        WhepFeed feed;
        auto server =
            webrtc::WhepServer::start(feed.pipeline(), std::string("127.0.0.1"), port, "t");
        if (!server) std::_Exit(3);
        for (int i = 0; i < 5; ++i) {
          net::testing::Client c(port);
          c.send("POST /whep/endpoint HTTP/1.1\r\n");
          c.reset();
        }
        net::testing::Client empty(port);
        empty.reset();
        const auto a = net::testing::exchange(
            port, "OPTIONS /whep/endpoint HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        std::_Exit(a.status == 204 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each client used to have the server to itself for up to 10 s. Twenty clients trickling their
// header: a request is answered while every one of them is still connected.
TEST_F(WebrtcPeer, SlowClientsDoNotHoldTheWhepServer) {
  const auto port = net::testing::free_port();
  WhepFeed feed;
  auto server = webrtc::WhepServer::start(feed.pipeline(), std::string("127.0.0.1"), port, "t");
  ASSERT_TRUE(server) << server.error();
  std::vector<net::testing::Client> slow;
  for (int i = 0; i < 20; ++i) {
    slow.emplace_back(port, "127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(slow.back().send("POST /whep/endpoint HTTP/1.1\r\nX-Slow: "));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done.load()) {
      for (auto& c : slow) c.send("a");
      std::this_thread::sleep_for(200ms);
    }
  });
  const auto a = net::testing::exchange(port, post_text("/whep/endpoint", "wrong", "v=0"));
  const auto preflight = net::testing::exchange(
      port, "OPTIONS /whep/endpoint HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  done.store(true);
  trickle.join();
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(preflight.status, 204);
  for (std::size_t i = 0; i < slow.size(); ++i)
    EXPECT_FALSE(slow[i].closed_by_peer()) << "slow client " << i;
  (*server)->close();
}

// `v=0` and offers whose payload types overflow an int are no offers: 400, and no viewer.
TEST_F(WebrtcPeer, AnOfferThatIsNoUsableSdpGets400AndNoViewer) {
  const auto port = net::testing::free_port();
  WhepFeed feed;
  auto server = webrtc::WhepServer::start(feed.pipeline(), std::string("127.0.0.1"), port, "t");
  ASSERT_TRUE(server) << server.error();
  const std::string head = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  for (const std::string& offer :
       {std::string("v=0"), std::string("hello"),
        head + "m=video 9 UDP/TLS/RTP/SAVPF 4294967398\r\na=rtpmap:4294967398 H264/90000\r\n"
               "a=fmtp:4294967398 packetization-mode=1\r\na=mid:0\r\n"}) {
    const auto a = net::testing::exchange(port, post_text("/whep/endpoint", "t", offer));
    EXPECT_EQ(a.status, 400) << offer << " " << a.body;
    EXPECT_EQ((*server)->viewers(), 0) << offer;
  }
  (*server)->close();
}

// Ids were 1, 2, 3... and read loosely, so any viewer could end the others' sessions (and
// "/whep/resource/1junk" ended viewer 1).
TEST_F(WebrtcPeer, EachViewerCanEndOnlyItsOwnSession) {
  const auto port = net::testing::free_port();
  WhepFeed feed;
  auto server = webrtc::WhepServer::start(feed.pipeline(), std::string("127.0.0.1"), port, "t");
  ASSERT_TRUE(server) << server.error();
  Receiver first(true), second(true);
  const auto a = net::testing::exchange(port, post_text("/whep/endpoint", "t", first.offer()));
  const auto b = net::testing::exchange(port, post_text("/whep/endpoint", "t", second.offer()));
  ASSERT_EQ(a.status, 201) << a.body;
  ASSERT_EQ(b.status, 201) << b.body;
  const std::string prefix = "/whep/resource/";
  const auto id_a = a.headers.at("location").substr(prefix.size());
  const auto id_b = b.headers.at("location").substr(prefix.size());
  for (const auto& id : {id_a, id_b}) {
    EXPECT_EQ(id.size(), 24u) << id;  // 96 random bits in hex
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(id_a, id_b);
  first.take_answer(a.body);
  second.take_answer(b.body);
  // Anything but an exact id ends nothing.
  for (const std::string& path :
       {prefix + id_a + "junk", prefix + id_a.substr(0, 23), prefix + id_a + "/", prefix + "1",
        prefix + "1junk", prefix + "0", prefix, prefix + "%20" + id_a, "/whep/resource" + id_a}) {
    const auto r = net::testing::exchange(port, delete_text(path, "t"));
    EXPECT_EQ(r.status, 404) << path;
  }
  EXPECT_EQ((*server)->viewers(), 2);
  // The second viewer ends its own session; the first keeps watching.
  EXPECT_EQ(net::testing::exchange(port, delete_text(prefix + id_b, "t")).status, 200);
  EXPECT_EQ((*server)->viewers(), 1);
  ASSERT_TRUE(peer::wait_for([&] { return first.counters().size() >= 10; }, 60s));
  const auto before = first.counters().size();
  EXPECT_TRUE(peer::wait_for([&] { return first.counters().size() > before + 10; }, 60s));
  (*server)->close();
}

// A viewer that posts its offer and never connects used to keep its slot for ever; with one
// slot, nobody else could watch.
TEST_F(WebrtcPeer, AViewerThatNeverConnectsFreesItsSlot) {
  const auto port = net::testing::free_port();
  WhepFeed feed;
  auto server = webrtc::WhepServer::start(feed.pipeline(), std::string("127.0.0.1"), port, "t",
                                          {.max_viewers = 1, .connect_time = 5s});
  ASSERT_TRUE(server) << server.error();
  Receiver ghost(true), viewer(true);
  const auto ghost_offer = ghost.offer();
  const auto offer = viewer.offer();
  // The ghost never takes its answer.
  ASSERT_EQ(net::testing::exchange(port, post_text("/whep/endpoint", "t", ghost_offer)).status,
            201);
  EXPECT_EQ(net::testing::exchange(port, post_text("/whep/endpoint", "t", offer)).status, 503);
  ASSERT_TRUE(peer::wait_for([&] { return (*server)->viewers() == 0; }, 60s));
  const auto joined = net::testing::exchange(port, post_text("/whep/endpoint", "t", offer));
  ASSERT_EQ(joined.status, 201) << joined.body;
  viewer.take_answer(joined.body);
  // A viewer that is connected keeps its slot past the time limit: 150 frames are 6 s.
  ASSERT_TRUE(peer::wait_for([&] { return viewer.counters().size() >= 150; }, 90s));
  EXPECT_EQ((*server)->viewers(), 1);
  (*server)->close();
}

// A viewer that goes away without DELETE (its tab closed, its network gone): its connection
// fails and the slot is freed, long before any time limit.
TEST_F(WebrtcPeer, AViewerWhoseConnectionIsLostFreesItsSlot) {
  const auto port = net::testing::free_port();
  WhepFeed feed;
  auto server = webrtc::WhepServer::start(feed.pipeline(), std::string("127.0.0.1"), port, "t",
                                          {.max_viewers = 1, .connect_time = 3600s});
  ASSERT_TRUE(server) << server.error();
  {
    Receiver viewer(true);
    const auto joined =
        net::testing::exchange(port, post_text("/whep/endpoint", "t", viewer.offer()));
    ASSERT_EQ(joined.status, 201) << joined.body;
    viewer.take_answer(joined.body);
    ASSERT_TRUE(peer::wait_for([&] { return viewer.counters().size() >= 10; }, 60s));
  }
  // libnice gives up on unanswered keepalives after about 50 s.
  EXPECT_TRUE(peer::wait_for([&] { return (*server)->viewers() == 0; }, 180s));
  (*server)->close();
}

}  // namespace
}  // namespace qv::outputs
