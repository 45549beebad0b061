// A WHIP output offering its streams to a WHIP endpoint on loopback: the endpoint is a small HTTP
// server with a GStreamer webrtcbin receiver that decodes the picture and reads the pattern's
// counter. ICE is kept to 127.0.0.1 on both sides.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#define GST_USE_UNSTABLE_API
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

// The same 1280 by 720 appears as literals where Receiver reads the counter, so a change of size
// has to be made in both places.
const common::VideoFormat kHouse{1280, 720, {25, 1}, false, std::nullopt};

// The receiving end: one webrtcbin answering one offer, decoding video to GRAY8.
class Receiver {
 public:
  Receiver() {
    pipe_ = gst_pipeline_new("whip-endpoint");
    rx_ = gst_element_factory_make("webrtcbin", "rx");
    gst_util_set_object_arg(G_OBJECT(rx_), "bundle-policy", "max-bundle");
    // The extra reference is for rx_ itself: the bin takes over the one the factory returned, and
    // the destructor gives this one back after the pipeline has stopped.
    gst_bin_add(GST_BIN(pipe_), GST_ELEMENT(gst_object_ref(rx_)));
    webrtc::pin_ice_addresses(rx_);
    g_signal_connect(rx_, "pad-added", G_CALLBACK(on_pad), this);
    gst_element_set_state(pipe_, GST_STATE_PLAYING);
  }
  ~Receiver() {
    // The puller thread uses the appsink and this object's members, so it is stopped and joined
    // before the pipeline goes to NULL and the members are destroyed. It checks the flag between
    // pulls that last at most 100 ms, so the join is short.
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
    // The description takes ownership of the parsed SDP, so freeing the description below releases
    // both.
    auto* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    auto* p = gst_promise_new();
    g_signal_emit_by_name(rx_, "set-remote-description", desc, p);
    // webrtcbin handles these requests on its own thread. Waiting on each promise keeps the order
    // that negotiation needs: the offer must be applied before an answer to it can be created.
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
    p = gst_promise_new();
    g_signal_emit_by_name(rx_, "create-answer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* answer = nullptr;
    if (auto* reply = gst_promise_get_reply(p))
      gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    // The structure read above handed out a copy of the answer, so it outlives the promise and is
    // freed separately once it has been set as the local description.
    gst_promise_unref(p);
    if (!answer) return std::nullopt;
    p = gst_promise_new();
    g_signal_emit_by_name(rx_, "set-local-description", answer, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(answer);
    // Setting the local description starts ICE gathering. The answer travels in a single HTTP
    // reply with no later exchange of candidates, so the text must wait for them; after 5 s it is
    // taken as it stands.
    peer::wait_for(
        [&] {
          GstWebRTCICEGatheringState st;
          g_object_get(rx_, "ice-gathering-state", &st, nullptr);
          return st == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
        },
        5s);
    GstWebRTCSessionDescription* local = nullptr;
    // Read back from the element instead of reusing the answer created above, because the gathered
    // candidates are added to the element's own description.
    g_object_get(rx_, "local-description", &local, nullptr);
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string out = text;
    g_free(text);
    gst_webrtc_session_description_free(local);
    return out;
  }

  // Returns a copy taken under the lock, since the puller thread may be appending at the same
  // time. An empty entry is a decoded frame in which no counter could be read.
  std::vector<std::optional<std::uint32_t>> counters() {
    std::lock_guard lock(m_);
    return counters_;
  }

 private:
  static void on_pad(GstElement*, GstPad* pad, gpointer user) {
    auto* self = static_cast<Receiver*>(user);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A new pad may not have negotiated caps yet; the query then gives the caps it can offer,
    // which still carry the media field.
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    std::string media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")
                            ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")
                            : "";
    gst_caps_unref(caps);
    // Anything but video is drained into a fakesink, because data pushed into an unlinked pad
    // would return a flow error.
    const char* desc =
        media == "video"
            ? "queue ! rtph264depay ! avdec_h264 ! videoconvert ! video/x-raw,format=GRAY8 ! "
              "appsink name=vs sync=false"
            : "queue ! fakesink sync=false";
    // TRUE exposes the queue's unlinked input as a ghost pad named "sink", which is the pad
    // fetched below.
    GstElement* bin = gst_parse_bin_from_description(desc, TRUE, nullptr);
    gst_bin_add(GST_BIN(self->pipe_), bin);
    // The pipeline is already running while a new bin starts in NULL, so it must catch up before
    // data can flow through it.
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    if (media == "video") {
      // This lookup returns a reference that the puller thread owns and drops when its loop ends.
      GstElement* vs = gst_bin_get_by_name(GST_BIN(bin), "vs");
      self->puller_ = std::thread([self, vs] {
        while (!self->stop_) {
          GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(vs), 100 * GST_MSECOND);
          if (!s) continue;
          GstMapInfo map;
          GstBuffer* b = gst_sample_get_buffer(s);
          if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            // GRAY8 has one byte per pixel, and 1280 is a multiple of 4, so rows have no padding
            // and the map holds 1280 x 720 = 921600 bytes.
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
    // The port is left at 0, so the kernel picks a free one; getsockname then reads it back for
    // the tests to put in their URL.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~Endpoint() {
    // Shutting the listening socket down wakes the blocked accept with an error, which ends
    // serve() and lets the join return.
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
      // Connections are handled one at a time on this thread, so receiver_.answer() is not entered
      // twice at once.
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      std::size_t body_at = std::string::npos, length = 0;
      while (true) {
        auto n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
        // TCP may split the request anywhere, so the blank line is searched for in all the text so
        // far. If it starts at 120, the body starts at 124, and with a Content-Length of 300 the
        // request is complete at 424 bytes.
        if (body_at == std::string::npos && (body_at = req.find("\r\n\r\n")) != std::string::npos) {
          body_at += 4;
          auto lower = req.substr(0, body_at);
          // Header names are case-insensitive, so the length is looked up in a lower-case copy;
          // the request itself stays unchanged for the token and SDP.
          for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
          if (auto cl = lower.find("content-length:"); cl != std::string::npos)
            length = std::stoul(lower.substr(cl + 15));
        }
        if (body_at != std::string::npos && req.size() >= body_at + length) break;
      }
      auto reply = [&](const std::string& status, const std::string& extra,
                       const std::string& body) {
        auto text = fmt::format("HTTP/1.1 {}\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                status, extra, body.size(), body);
        (void)!write(c, text.data(), text.size());
      };
      // The closing line break makes the whole token count: with "right" expected, "right2" is
      // refused.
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
  // Declared before thread_, so it exists before serve() can use it, and it is destroyed only
  // after the destructor has joined that thread.
  Receiver receiver_;
  std::atomic<int> deletes_{0}, refused_{0};
  std::thread thread_;
};

class WhipPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QV_ICE_ADDRESSES", "127.0.0.1", 1);
    if (auto err = media_start_error()) GTEST_SKIP() << *err;
    // A machine without these plugins skips the tests instead of failing them; the skip returns
    // from SetUp and the test body does not run.
    for (auto e : {"webrtcbin", "nicesrc", "avdec_h264", "opusenc"}) {
      auto* f = gst_element_factory_find(e);
      if (!f) GTEST_SKIP() << e << " missing (gstreamer1.0-plugins-bad, -nice, -libav)";
      gst_object_unref(f);
    }
  }
};

TEST_F(WhipPeer, TheEndpointReceivesThePictureAndTheSessionEnds) {
  const std::string token = "whip-token-5c1e";
  Endpoint endpoint(token);
  TestPatternHost host(kHouse);
  // Capturing starts before the output does, so the token check at the end also covers lines
  // logged during startup.
  qv::log::Capture logs;
  auto config = output_config::parse(
      fmt::format("whip:http://127.0.0.1:{}/whip#{}", endpoint.port(), token),
      records::output_source::Program{});
  ASSERT_TRUE(config) << config.error();
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  // 50 frames are two seconds of picture at 25 frames per second; the long limit leaves room for
  // connecting.
  ASSERT_TRUE(peer::wait_for([&] { return endpoint.receiver().counters().size() >= 50; }, 60s))
      << to_string(out->status()) << " frames=" << endpoint.receiver().counters().size();
  out->stop();
  EXPECT_EQ(to_string(out->status()), "Stopped");
  EXPECT_EQ(endpoint.deletes(), 1);
  EXPECT_EQ(endpoint.refused(), 0);
  auto seen = endpoint.receiver().counters();
  // Frames may be lost while the connection is still being set up; after that none is.
  std::size_t settled = seen.size() / 5;
  // With 50 frames settled is 10: frames 1 to 10 may skip numbers but must still rise, and from
  // frame 11 each must be exactly one above the last.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i]) << "frame " << i << " shows no counter";
    if (i == 0) continue;
    ASSERT_GT(*seen[i], *seen[i - 1]) << "frame " << i << " repeats or goes back";
    if (i > settled) EXPECT_EQ(*seen[i], *seen[i - 1] + 1) << "frame " << i;
  }
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find(token), std::string::npos);
}

TEST_F(WhipPeer, AWrongTokenIsAnError) {
  Endpoint endpoint("right");
  TestPatternHost host(kHouse);
  auto config = output_config::parse(
      fmt::format("whip:http://127.0.0.1:{}/whip#wrong", endpoint.port()),
      records::output_source::Program{});
  ASSERT_TRUE(config);
  auto out = Output::start(host, *config);
  ASSERT_TRUE(out) << out.error();
  // Starting succeeds even with the wrong token; the refusal shows up later in the status, so the
  // test polls for it.
  ASSERT_TRUE(peer::wait_for(
      [&] { return std::holds_alternative<output_state::Error>(out->status()); }, 30s));
  EXPECT_EQ(to_string(out->status()), "Error(\"WHIP endpoint answered 401\")");
  out->stop();
  // The refused POST created no session, so stopping has nothing to delete.
  EXPECT_EQ(endpoint.deletes(), 0);
}

}  // namespace
}  // namespace qv::outputs
