#pragma once
// WebRTC outputs on GStreamer's webrtcbin (the platform has no WHIP/WHEP sink elements): a WHIP
// client that offers the output's streams to an endpoint (RFC 9725: POST of the SDP offer with a
// bearer token, DELETE of the session resource at the end), and a WHEP server. The WHIP client's
// signalling runs on a worker thread of its own; webrtcbin's callbacks only hand it work.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // Hooks the signalling onto `rtc` (a webrtcbin of a pipeline not yet playing), served by its
  // own "whip-signal" thread. Failures of the signalling are posted on the pipeline's bus as
  // errors; the system's text when the thread cannot be started.
  static std::expected<std::shared_ptr<WhipSession>, std::string> attach(
      GstElement* rtc, std::string url, std::optional<std::string> token);
  ~WhipSession();
  // Ends the session at the endpoint (DELETE of its resource) and stops signalling.
  void close();

  struct State;

 private:
  explicit WhipSession(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

struct WhepOptions {
  int max_viewers = 16;
  // A viewer whose connection is not up this long after its answer loses its slot.
  std::chrono::milliseconds connect_time{std::chrono::seconds(20)};
};

// A WHEP server (RFC 9725 egress) inside an output's pipeline: viewers POST their SDP offer to
// /whep/endpoint with the bearer token and get a webrtcbin of their own, fed from the encoded
// streams' tees "vt" (H.264) and "at" (Opus); DELETE of the session resource (a random id, the
// viewer's own) ends a viewer, and so does its connection failing or never coming up. HTTP runs
// on the shared server of qv::net; at most `max_viewers` at once.
class WhepServer {
 public:
  // Listens on host (every interface when none) and port; fails with the system's text.
  static std::expected<std::shared_ptr<WhepServer>, std::string> start(
      GstElement* pipeline, const std::optional<std::string>& host, std::uint16_t port,
      std::string token, WhepOptions options = {});
  ~WhepServer();
  // Stops serving; the viewers stay until the server goes.
  void close();
  // Refuses new connections from now on; what is under way goes on until `close`.
  void stop_listening();
  int viewers() const;

  struct State;

 private:
  explicit WhepServer(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// A fresh bearer token (32 hex digits from the system's random source).
std::string new_token();

// Posts kEosName once the named sinks of the pipeline have all seen end of stream.
void announce_eos_after(GstElement* pipeline, const std::vector<std::string>& sinks);

}  // namespace qv::outputs::webrtc
