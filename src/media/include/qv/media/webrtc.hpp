#pragma once
// Owning handles for the WebRTC and SDP types, beside those of qv/media/gst.hpp. Includes the
// framework's WebRTC and SDP headers: .cpp files only.

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "qv/media/gst.hpp"

namespace qv::media {

template <>
struct HandleKind<GstWebRTCSessionDescription> {
  static void release(GstWebRTCSessionDescription* p) noexcept {
    gst_webrtc_session_description_free(p);
  }
};
template <>
struct HandleKind<GstSDPMessage> {
  static void release(GstSDPMessage* p) noexcept { gst_sdp_message_free(p); }
};

using SessionDescription = Owned<GstWebRTCSessionDescription>;
using SdpMessage = Owned<GstSDPMessage>;

}  // namespace qv::media
