#include "qv/sources/webrtc.hpp"

#define GST_USE_UNSTABLE_API
#include <fmt/format.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <optional>
#include <thread>

#include "gst.hpp"

namespace qv::sources::webrtc {
namespace {

struct PromiseUnref {
  void operator()(GstPromise* p) const { gst_promise_unref(p); }
};
using PromisePtr = std::unique_ptr<GstPromise, PromiseUnref>;

struct DescriptionFree {
  void operator()(GstWebRTCSessionDescription* d) const { gst_webrtc_session_description_free(d); }
};
using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;

struct MessageFree {
  void operator()(GstSDPMessage* m) const { gst_sdp_message_free(m); }
};

struct TextFree {
  void operator()(gchar* t) const { g_free(t); }
};

// Emits the signal with a fresh promise and waits for its reply.
PromisePtr emit_and_wait(GstElement* webrtcbin, const char* signal, gpointer argument) {
  PromisePtr promise(gst_promise_new());
  g_signal_emit_by_name(webrtcbin, signal, argument, promise.get());
  gst_promise_wait(promise.get());
  return promise;
}

}  // namespace

std::expected<void, std::string> set_remote(GstElement* webrtcbin, SdpType type,
                                            const std::string& sdp) {
  GstSDPMessage* raw = nullptr;
  const auto parsed = gst_sdp_message_new_from_text(sdp.c_str(), &raw);
  // The message is made before the parse, and stays when the parse fails.
  std::unique_ptr<GstSDPMessage, MessageFree> msg(raw);
  if (parsed != GST_SDP_OK || !msg) return std::unexpected(std::string("the SDP does not parse"));
  DescriptionPtr desc(gst_webrtc_session_description_new(
      type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER,
      msg.release()));
  auto promise = emit_and_wait(webrtcbin, "set-remote-description", desc.get());
  const GstStructure* reply = gst_promise_get_reply(promise.get());
  if (reply && gst_structure_has_field(reply, "error")) {
    GError* e = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &e, nullptr);
    return std::unexpected(gst::take_error(e));
  }
  return {};
}

std::expected<void, std::string> make_local(GstElement* webrtcbin, SdpType type) {
  const bool offer = type == SdpType::Offer;
  const char* field = offer ? "offer" : "answer";
  auto made = emit_and_wait(webrtcbin, offer ? "create-offer" : "create-answer", nullptr);
  GstWebRTCSessionDescription* raw = nullptr;
  if (const GstStructure* reply = gst_promise_get_reply(made.get()))
    gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
  DescriptionPtr desc(raw);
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
    if (s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string local_sdp(GstElement* webrtcbin) {
  GstWebRTCSessionDescription* raw = nullptr;
  g_object_get(webrtcbin, "local-description", &raw, nullptr);
  DescriptionPtr desc(raw);
  if (!desc) return {};
  std::unique_ptr<gchar, TextFree> text(gst_sdp_message_as_text(desc->sdp));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace qv::sources::webrtc
