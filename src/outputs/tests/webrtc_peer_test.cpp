// WebRTC outputs with real peers on loopback. WHIP: the output offers its streams to a small
// HTTP endpoint whose webrtcbin decodes the picture and reads the pattern's counter. WHEP: a
// viewer's webrtcbin offers to the output's own server with its bearer token. ICE is kept to
// 127.0.0.1 on both sides.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#define GST_USE_UNSTABLE_API
#include <curl/curl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "qv/outputs/output.hpp"
#include "qv/outputs/test_host.hpp"
#include "qv/platform/log.hpp"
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
    pipe_ = gst_pipeline_new("webrtc-peer");
    rx_ = gst_element_factory_make("webrtcbin", "rx");
    gst_util_set_object_arg(G_OBJECT(rx_), "bundle-policy", "max-bundle");
    gst_bin_add(GST_BIN(pipe_), GST_ELEMENT(gst_object_ref(rx_)));
    webrtc::pin_ice_addresses(rx_);
    g_signal_connect(rx_, "pad-added", G_CALLBACK(on_pad), this);
    if (offerer) {
      for (auto caps_text : {"application/x-rtp,media=video,encoding-name=H264,payload=102,"
                             "clock-rate=90000,packetization-mode=(string)1",
                             "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,"
                             "clock-rate=48000"}) {
        GstCaps* caps = gst_caps_from_string(caps_text);
        GstWebRTCRTPTransceiver* t = nullptr;
        g_signal_emit_by_name(rx_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                              caps, &t);
        gst_caps_unref(caps);
        if (t) gst_object_unref(t);
      }
    }
    gst_element_set_state(pipe_, GST_STATE_PLAYING);
  }

  // The viewer's offer, after local ICE gathering completed.
  std::string offer() {
    auto* p = gst_promise_new();
    g_signal_emit_by_name(rx_, "create-offer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* offer = nullptr;
    if (auto* reply = gst_promise_get_reply(p))
      gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(p);
    p = gst_promise_new();
    g_signal_emit_by_name(rx_, "set-local-description", offer, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(offer);
    return local_sdp();
  }

  void take_answer(const std::string& answer) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(answer.c_str(), &sdp);
    auto* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    auto* p = gst_promise_new();
    g_signal_emit_by_name(rx_, "set-remote-description", desc, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
  }

  std::string local_sdp() {
    peer::wait_for(
        [&] {
          GstWebRTCICEGatheringState st;
          g_object_get(rx_, "ice-gathering-state", &st, nullptr);
          return st == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
        },
        5s);
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(rx_, "local-description", &local, nullptr);
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string out = text;
    g_free(text);
    gst_webrtc_session_description_free(local);
    return out;
  }
  ~Receiver() {
    stop_ = true;
    if (puller_.joinable()) puller_.join();
    gst_element_set_state(pipe_, GST_STATE_NULL);
    gst_object_unref(rx_);
    gst_object_unref(pipe_);
  }

  // The answer to an offer, after local ICE gathering completed.
  std::optional<std::string> answer(const std::string& offer) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(offer.c_str(), &sdp);
    auto* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    auto* p = gst_promise_new();
    g_signal_emit_by_name(rx_, "set-remote-description", desc, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
    p = gst_promise_new();
    g_signal_emit_by_name(rx_, "create-answer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* answer = nullptr;
    if (auto* reply = gst_promise_get_reply(p))
      gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(p);
    if (!answer) return std::nullopt;
    p = gst_promise_new();
    g_signal_emit_by_name(rx_, "set-local-description", answer, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(answer);
    return local_sdp();
  }

  std::vector<std::optional<std::uint32_t>> counters() {
    std::lock_guard lock(m_);
    return counters_;
  }

 private:
  static void on_pad(GstElement*, GstPad* pad, gpointer user) {
    auto* self = static_cast<Receiver*>(user);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    std::string media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")
                            ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")
                            : "";
    gst_caps_unref(caps);
    const char* desc = media == "video" ? "queue ! rtph264depay ! h264parse ! avdec_h264 ! "
                                          "videoconvert ! video/x-raw,format=GRAY8 ! "
                                          "appsink name=vs sync=false"
                                        : "queue ! fakesink sync=false";
    GstElement* bin = gst_parse_bin_from_description(desc, TRUE, nullptr);
    gst_bin_add(GST_BIN(self->pipe_), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    if (media == "video") {
      GstElement* vs = gst_bin_get_by_name(GST_BIN(bin), "vs");
      self->puller_ = std::thread([self, vs] {
        while (!self->stop_) {
          GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(vs), 100 * GST_MSECOND);
          if (!s) continue;
          GstMapInfo map;
          GstBuffer* b = gst_sample_get_buffer(s);
          if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            auto c = read_counter(std::span<const std::uint8_t>(map.data, map.size), 1280, 720);
            std::lock_guard lock(self->m_);
            self->counters_.push_back(c);
            gst_buffer_unmap(b, &map);
          }
          gst_sample_unref(s);
        }
        gst_object_unref(vs);
      });
    }
  }

  GstElement* pipe_ = nullptr;
  GstElement* rx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread puller_;
  std::mutex m_;
  std::vector<std::optional<std::uint32_t>> counters_;
};

// A WHIP endpoint: POST /whip with the bearer token gets an answer and a session resource.
class Endpoint {
 public:
  explicit Endpoint(std::string token) : token_(std::move(token)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~Endpoint() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  Receiver& receiver() { return receiver_; }
  int deletes() const { return deletes_; }
  int refused() const { return refused_; }

 private:
  void serve() {
    while (true) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      std::size_t body_at = std::string::npos, length = 0;
      while (true) {
        auto n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
        if (body_at == std::string::npos && (body_at = req.find("\r\n\r\n")) != std::string::npos) {
          body_at += 4;
          auto lower = req.substr(0, body_at);
          for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
          if (auto cl = lower.find("content-length:"); cl != std::string::npos)
            length = std::stoul(lower.substr(cl + 15));
        }
        if (body_at != std::string::npos && req.size() >= body_at + length) break;
      }
      auto reply = [&](const std::string& status, const std::string& extra,
                       const std::string& body) {
        auto text =
            fmt::format("HTTP/1.1 {}\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                        status, extra, body.size(), body);
        (void)!write(c, text.data(), text.size());
      };
      bool authorised = req.find("Authorization: Bearer " + token_ + "\r\n") != std::string::npos;
      if (!authorised) {
        ++refused_;
        reply("401 Unauthorized", "", "");
      } else if (req.rfind("POST /whip ", 0) == 0 && body_at != std::string::npos) {
        auto answer = receiver_.answer(req.substr(body_at));
        if (answer)
          reply("201 Created", "Content-Type: application/sdp\r\nLocation: /whip/session/1\r\n",
                *answer);
        else
          reply("400 Bad Request", "", "");
      } else if (req.rfind("DELETE /whip/session/1 ", 0) == 0) {
        ++deletes_;
        reply("200 OK", "", "");
      } else {
        reply("404 Not Found", "", "");
      }
      close(c);
    }
  }

  std::string token_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  Receiver receiver_;
  std::atomic<int> deletes_{0}, refused_{0};
  std::thread thread_;
};

class WebrtcPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QV_ICE_ADDRESSES", "127.0.0.1", 1);
    if (auto err = media_start_error()) GTEST_SKIP() << *err;
    for (auto e : {"webrtcbin", "nicesrc", "avdec_h264", "opusenc"}) {
      auto* f = gst_element_factory_find(e);
      if (!f) GTEST_SKIP() << e << " missing (gstreamer1.0-plugins-bad, -nice, -libav)";
      gst_object_unref(f);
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
  ASSERT_TRUE(peer::wait_for([&] { return endpoint.receiver().counters().size() >= 50; }, 60s))
      << to_string(out->status()) << " frames=" << endpoint.receiver().counters().size();
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Stopped");
  EXPECT_EQ(endpoint.deletes(), 1);
  EXPECT_EQ(endpoint.refused(), 0);
  auto seen = endpoint.receiver().counters();
  // Frames may be lost while the connection is still being set up; after that none is.
  std::size_t settled = seen.size() / 5;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i]) << "frame " << i << " shows no counter";
    if (i == 0) continue;
    ASSERT_GT(*seen[i], *seen[i - 1]) << "frame " << i << " repeats or goes back";
    if (i > settled) EXPECT_EQ(*seen[i], *seen[i - 1] + 1) << "frame " << i;
  }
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
  Reply r;
  CURL* c = curl_easy_init();
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/sdp");
  std::string auth = "Authorization: Bearer " + token;
  if (!token.empty()) h = curl_slist_append(h, auth.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* o) {
        static_cast<std::string*>(o)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(
      c, CURLOPT_HEADERFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* o) {
        std::string line(d, s * n);
        if (line.rfind("Location: ", 0) == 0)
          *static_cast<std::string*>(o) = line.substr(10, line.find_last_not_of("\r\n") - 9);
        return s * n;
      });
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.location);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.code);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return r;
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
  ASSERT_EQ(joined.location, "/whep/resource/1");
  viewer.take_answer(joined.body);
  ASSERT_TRUE(peer::wait_for([&] { return viewer.counters().size() >= 50; }, 60s))
      << to_string(out->status()) << " frames=" << viewer.counters().size();
  auto seen = viewer.counters();
  std::size_t settled = seen.size() / 5;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i] && seen[i - 1]) << "frame " << i;
    ASSERT_GT(*seen[i], *seen[i - 1]) << "frame " << i << " repeats or goes back";
    if (i > settled) EXPECT_EQ(*seen[i], *seen[i - 1] + 1) << "frame " << i;
  }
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

// Viewers are served one at a time: a client that trickles its request must not hold the server
// for longer than one request's time limit.
TEST_F(WebrtcPeer, AClientTricklingItsRequestDoesNotHoldTheWhepServer) {
  auto port = peer::free_port();
  GstElement* pipeline = gst_pipeline_new(nullptr);
  auto server = webrtc::WhepServer::start(pipeline, std::string("127.0.0.1"), port, "t");
  ASSERT_TRUE(server) << server.error();
  auto connect_to = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  };
  std::atomic<bool> done{false};
  std::thread slow([&] {
    int fd = connect_to();
    const std::string head = "POST /whep/endpoint HTTP/1.1\r\nX-Slow: ";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // A byte a second, well inside any per-read timeout, for up to a minute.
    for (int i = 0; i < 60 && !done.load(); ++i) {
      std::this_thread::sleep_for(1s);
      if (::send(fd, "a", 1, MSG_NOSIGNAL) != 1) break;
    }
    ::close(fd);
  });
  std::this_thread::sleep_for(300ms);
  const auto t0 = std::chrono::steady_clock::now();
  int fd = connect_to();
  const std::string req = "OPTIONS /whep/endpoint HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  timeval tv{90, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char buf[512];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  ::close(fd);
  const auto waited = std::chrono::steady_clock::now() - t0;
  done.store(true);
  slow.join();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 204")) << reply;
  EXPECT_LT(waited, 40s);
  server->reset();
  gst_object_unref(pipeline);
}

}  // namespace
}  // namespace qv::outputs
