#pragma once
// The webrtcbin signalling steps that the WebRTC sources (WHIP endpoint, WHEP client) and the
// WebRTC outputs (WHIP client, WHEP server) share. Each blocks on the element's promise, so call
// them from a signalling thread, never from one of webrtcbin's own callbacks.
// The GStreamer types are only named here; include <gst/gst.h> where they are used.

#include <chrono>
#include <expected>
#include <string>

typedef struct _GstElement GstElement;

namespace qv::sources::webrtc {

enum class SdpType { Offer, Answer };

// Sets the remote description from SDP text; "the SDP does not parse" or webrtcbin's error.
std::expected<void, std::string> set_remote(GstElement* webrtcbin, SdpType type,
                                            const std::string& sdp);

// Makes an offer or an answer and sets it as the local description; "webrtcbin made no offer"
// ("answer") when it could not.
std::expected<void, std::string> make_local(GstElement* webrtcbin, SdpType type);

// Waits until ICE gathering is complete or `limit` passed; whether it completed.
bool wait_gathered(GstElement* webrtcbin, std::chrono::milliseconds limit);

// The local description as SDP text; empty when there is none yet.
std::string local_sdp(GstElement* webrtcbin);

}  // namespace qv::sources::webrtc
