#pragma once
// The WebRTC source elements of this build, "whipserversrc" and "whepclientsrc", registered with
// the media framework at its start. Both are bins around webrtcbin that expose the decoded
// streams as sometimes-pads "video_%u" and "audio_%u".

#include <expected>
#include <string>

#include "qv/sources/elements.hpp"

namespace qv::sources {
std::expected<void, std::string> register_webrtc_elements();

// Installs the admission check in a "whipserversrc" (before it starts; later requests see it).
void set_whip_admission(GstElement* whip, WhipAdmission admission);
}  // namespace qv::sources
