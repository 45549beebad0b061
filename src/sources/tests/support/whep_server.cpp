/*
 * Answers a WebRTC viewer's HTTP requests and streams a generated picture to it. A POST builds a
 * pipeline around webrtcbin, applies the offer, creates an answer, waits for ICE gathering and
 * returns the finished SDP; a DELETE stops the pipeline and is counted. Only one pipeline is kept,
 * so a new offer replaces the one before. The HTTP handler works on the heap-allocated Impl, which
 * is filled in before the endpoint starts and outlives it.
 */
#include "support/whep_server.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <mutex>
#include <thread>

#include "http_endpoint.hpp"

namespace qv::sources::testing {

struct WhepServer::Impl {
  std::string token;
  std::mutex mutex;
  GstElement* pipeline = nullptr;  // guarded by mutex
  std::atomic<int> deleted{0};
  std::unique_ptr<HttpEndpoint> http;

  // The pipeline must reach NULL before its last reference goes, since GStreamer does not allow
  // disposing of a running element. With no pipeline this does nothing, so it can be called
  // repeatedly.
  void drop() {
    std::lock_guard lock(mutex);
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
      pipeline = nullptr;
    }
  }

  HttpResponse handle(const HttpRequest& r) {
    if (r.authorization != "Bearer " + token) return {401, "text/plain", "token", {}};
    if (r.method == "DELETE" && r.target == "/whep/res1") {
      drop();
      // Counted after drop(), so a test that sees the number rise knows the pipeline has already
      // been stopped. A repeated DELETE counts again.
      ++deleted;
      return {200, {}, {}, {}};
    }
    // Trickled candidates are acknowledged and ignored; the answer carries this side's own
    // candidates.
    if (r.method == "PATCH") return {204, {}, {}, {}};
    if (r.method != "POST" || r.target != "/whep") return {404, {}, {}, {}};
    drop();
    GstElement* p = gst_pipeline_new(nullptr);
    GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
    GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
    GstElement* conv = gst_element_factory_make("videoconvert", nullptr);
    GstElement* enc = gst_element_factory_make("vp8enc", nullptr);
    GstElement* pay = gst_element_factory_make("rtpvp8pay", nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(src, "is-live", TRUE, nullptr);
    GstCaps* c = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, 320, "height", G_TYPE_INT,
                                     180, "framerate", GST_TYPE_FRACTION, 25, 1, nullptr);
    g_object_set(caps, "caps", c, nullptr);
    gst_caps_unref(c);
    // g_object_set is variadic and reads a 64-bit value for this property, so a plain int literal
    // would be read wrongly.
    g_object_set(enc, "deadline", static_cast<gint64>(1), nullptr);
    g_object_set(pay, "pt", 96, nullptr);
    gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
    gst_bin_add_many(GST_BIN(p), src, caps, conv, enc, pay, webrtc, nullptr);
    gst_element_link_many(src, caps, conv, enc, pay, webrtc, nullptr);
    // webrtcbin has to leave the NULL state before it can act on the description signals below.
    gst_element_set_state(p, GST_STATE_PLAYING);

    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(r.body.c_str(), &sdp);
    auto* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", offer, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(offer);
    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise);
    gst_promise_wait(promise);
    GstWebRTCSessionDescription* answer = nullptr;
    // The structure hands out a copy of the answer, so it stays valid after the promise is
    // released and must be freed separately.
    gst_structure_get(gst_promise_get_reply(promise), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &answer, nullptr);
    gst_promise_unref(promise);
    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-local-description", answer, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(answer);
    // Setting the local description starts gathering. The wait is at most about 250 × 20 ms = 5 s;
    // after that the description is sent with whatever candidates it has.
    for (int i = 0; i < 250; ++i) {
      GstWebRTCICEGatheringState s;
      g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
      if (s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read back from webrtcbin because the answer created above predates gathering and lacks the
    // candidates.
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(webrtc, "local-description", &local, nullptr);
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string body = text;
    g_free(text);
    gst_webrtc_session_description_free(local);
    {
      std::lock_guard lock(mutex);
      pipeline = p;
    }
    // The fixed Location is the same path that the DELETE branch matches.
    return {201, "application/sdp", body, {{"Location", "/whep/res1"}}};
  }
};

std::expected<std::unique_ptr<WhepServer>, std::string> WhepServer::start(std::uint16_t port,
                                                                          std::string token) {
  gst_init(nullptr, nullptr);
  auto server = std::unique_ptr<WhepServer>(new WhepServer);
  server->impl_ = std::make_unique<Impl>();
  server->impl_->token = std::move(token);
  auto* impl = server->impl_.get();
  // The raw pointer stays valid when the server's unique_ptr is moved, because Impl itself does
  // not move.
  auto http = HttpEndpoint::start("127.0.0.1", port, "test-whep",
                                  [impl](const HttpRequest& r) { return impl->handle(r); });
  if (!http) return std::unexpected(http.error());
  impl->http = std::move(*http);
  return server;
}

WhepServer::~WhepServer() {
  // The endpoint goes first, so its handler is not left with an Impl whose pipeline is being torn
  // down. After a failed start both steps do nothing.
  impl_->http.reset();
  impl_->drop();
}

int WhepServer::deleted() const { return impl_->deleted.load(); }

}  // namespace qv::sources::testing
