/*
 * Runs the offer/answer exchange of a webrtcbin as plain blocking calls. set_remote and make_local
 * emit webrtcbin's action signals with a promise and wait for the reply, so the caller can run the
 * steps one after another. An offering side calls make_local first and set_remote last; an
 * answering side begins with set_remote. wait_gathered comes between make_local and local_sdp,
 * which returns the description as it stands at that moment.
 */
#include "qv/sources/webrtc.hpp"

#define GST_USE_UNSTABLE_API
#include <fmt/format.h>

#include <thread>

#include "qv/media/gst.hpp"
#include "qv/media/webrtc.hpp"

namespace qv::sources::webrtc {
namespace {

// Emits the signal with a fresh promise and waits for its reply.
media::Promise emit_and_wait(GstElement* webrtcbin, const char* signal, gpointer argument) {
  media::Promise promise(gst_promise_new());
  g_signal_emit_by_name(webrtcbin, signal, argument, promise.get());
  gst_promise_wait(promise.get());
  return promise;
}

}  // namespace

std::expected<void, std::string> set_remote(GstElement* webrtcbin, SdpType type,
                                            const std::string& sdp) {
  // The message is made before the parse, and stays when the parse fails.
  media::SdpMessage msg;
  if (gst_sdp_message_new_from_text(sdp.c_str(), msg.out()) != GST_SDP_OK || !msg)
    return std::unexpected(std::string("the SDP does not parse"));
  // The description takes ownership of the message, hence release(): were msg to keep it too, it
  // would be freed twice.
  media::SessionDescription desc(gst_webrtc_session_description_new(
      type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER,
      msg.release()));
  auto promise = emit_and_wait(webrtcbin, "set-remote-description", desc.get());
  const GstStructure* reply = gst_promise_get_reply(promise.get());
  // Success is the absence of an "error" field; no reply at all also counts as success.
  if (reply && gst_structure_has_field(reply, "error")) {
    GError* e = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &e, nullptr);
    return std::unexpected(media::take_error(e));
  }
  return {};
}

std::expected<void, std::string> make_local(GstElement* webrtcbin, SdpType type) {
  const bool offer = type == SdpType::Offer;
  const char* field = offer ? "offer" : "answer";
  auto made = emit_and_wait(webrtcbin, offer ? "create-offer" : "create-answer", nullptr);
  media::SessionDescription desc;
  // A missing reply, or one without the field, leaves desc empty, and the check below turns that
  // into the error.
  if (const GstStructure* reply = gst_promise_get_reply(made.get()))
    gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, desc.out(), nullptr);
  if (!desc) return std::unexpected(fmt::format("webrtcbin made no {}", field));
  emit_and_wait(webrtcbin, "set-local-description", desc.get());
  return {};
}

bool wait_gathered(GstElement* webrtcbin, std::chrono::milliseconds limit) {
  // webrtcbin tells of the change on its own threads; a short poll keeps this one simple.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtcbin, "ice-gathering-state", &s, nullptr);
    // The state is read before the clock, so even a limit of zero reports a gathering that is
    // already complete.
    if (s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string local_sdp(GstElement* webrtcbin) {
  media::SessionDescription desc;
  g_object_get(webrtcbin, "local-description", desc.out(), nullptr);
  if (!desc) return {};
  return media::take_string(gst_sdp_message_as_text(desc->sdp));
}

}  // namespace qv::sources::webrtc
