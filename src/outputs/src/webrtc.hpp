#pragma once
// WebRTC outputs on GStreamer's webrtcbin (the platform has no WHIP/WHEP sink elements): a WHIP
// client that offers the output's streams to an endpoint (RFC 9725: POST of the SDP offer with a
// bearer token, DELETE of the session resource at the end). Signalling runs on a worker thread of
// its own; webrtcbin's callbacks only hand it work.

#include <memory>
#include <optional>
#include <string>

typedef struct _GstElement GstElement;

namespace qv::outputs::webrtc {

// Restricts a webrtcbin's ICE gathering to the addresses in QV_ICE_ADDRESSES (comma-separated),
// when set; otherwise every interface is used.
void pin_ice_addresses(GstElement* webrtcbin);

// The application message a WebRTC pipeline posts once every stream reached its end.
inline constexpr const char* kEosName = "qv-eos";
void watch_eos(GstElement* webrtcbin);

// Makes every transceiver of a webrtcbin send-only.
void send_only(GstElement* webrtcbin);

class WhipSession {
 public:
  // Hooks the signalling onto `rtc` (a webrtcbin of a pipeline not yet playing). Failures are
  // posted on the pipeline's bus as errors.
  static std::shared_ptr<WhipSession> attach(GstElement* rtc, std::string url,
                                             std::optional<std::string> token);
  ~WhipSession();
  // Ends the session at the endpoint (DELETE of its resource) and stops signalling.
  void close();

  struct State;

 private:
  explicit WhipSession(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace qv::outputs::webrtc
