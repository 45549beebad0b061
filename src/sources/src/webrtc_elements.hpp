#pragma once
// The WebRTC source elements of this build, "whipserversrc" and "whepclientsrc", registered with
// the media framework at its start. Both are bins around webrtcbin that expose the decoded
// streams as sometimes-pads "video_%u" and "audio_%u".

#include <expected>
#include <string>

namespace qv::sources {
std::expected<void, std::string> register_webrtc_elements();
}  // namespace qv::sources
