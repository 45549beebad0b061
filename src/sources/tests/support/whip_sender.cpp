/*
 * Publishes a generated moving-ball picture to a WebRTC ingest URL. start() runs the whole
 * exchange in order: it builds the pipeline, creates an offer, waits for ICE gathering, posts the
 * SDP and applies the answer that comes back. The resource and token from that exchange are kept
 * so that the destructor can end the session on the server before stopping the pipeline.
 */
#include "support/whip_sender.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <thread>

#include "http_endpoint.hpp"

namespace qv::sources::testing {

struct WhipSender::Impl {
  GstElement* pipeline = nullptr;
  std::string resource;
  std::optional<std::string> token;
};

std::expected<std::unique_ptr<WhipSender>, std::string> WhipSender::start(
    const std::string& url, const std::optional<std::string>& token) {
  gst_init(nullptr, nullptr);
  auto sender = std::unique_ptr<WhipSender>(new WhipSender);
  sender->impl_ = std::make_unique<Impl>();
  sender->impl_->token = token;
  GError* error = nullptr;
  // The RTP caps just before "w." tell webrtcbin the codec, payload type and clock rate to
  // describe in the offer.
  GstElement* p = gst_parse_launch(
      "webrtcbin name=w bundle-policy=max-bundle videotestsrc is-live=true pattern=ball ! "
      "capsfilter caps=\"video/x-raw,width=320,height=180,framerate=25/1\" ! videoconvert ! "
      "vp8enc deadline=1 ! rtpvp8pay pt=96 ! "
      "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! w.",
      &error);
  if (!p) {
    std::string text = error ? error->message : "parse failed";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  // Stored before negotiation begins, so a later early return leaves the pipeline to the
  // destructor.
  sender->impl_->pipeline = p;
  // This lookup returns a new reference, which both the failed-post path and the normal end
  // release.
  GstElement* webrtc = gst_bin_get_by_name(GST_BIN(p), "w");
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
  gst_promise_wait(promise);
  GstWebRTCSessionDescription* offer = nullptr;
  gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                    &offer, nullptr);
  gst_promise_unref(promise);
  promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "set-local-description", offer, promise);
  gst_promise_wait(promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(offer);
  // Candidates travel inside the one posted offer, so gathering should finish first; the wait
  // gives up after about 250 × 20 ms = 5 s and posts what is there.
  for (int i = 0; i < 250; ++i) {
    GstWebRTCICEGatheringState s;
    g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
    if (s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(webrtc, "local-description", &local, nullptr);
  gchar* text = gst_sdp_message_as_text(local->sdp);
  const std::string sdp = text;
  g_free(text);
  gst_webrtc_session_description_free(local);
  auto answer = whep_post(url, token, sdp);
  if (!answer) {
    gst_object_unref(webrtc);
    return std::unexpected(answer.error());
  }
  sender->impl_->resource = answer->resource;
  GstSDPMessage* msg = nullptr;
  gst_sdp_message_new_from_text(answer->sdp.c_str(), &msg);
  // The description takes ownership of msg, so freeing desc below frees the parsed SDP too.
  auto* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg);
  promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "set-remote-description", desc, promise);
  gst_promise_wait(promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(desc);
  gst_object_unref(webrtc);
  // Success means the descriptions were exchanged; nothing here waits for the connection or for
  // media to flow.
  return sender;
}

// The server is told first, while the pipeline still runs, and gets the same token that was used
// for the post.
WhipSender::~WhipSender() {
  whep_delete(impl_->resource, impl_->token);
  if (impl_->pipeline) {
    gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
    gst_object_unref(impl_->pipeline);
  }
}

}  // namespace qv::sources::testing
