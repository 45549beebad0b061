#pragma once
// The HTTP client of WebRTC signalling (WHIP and WHEP sessions), on libcurl.
//
// A bearer token goes only where the caller sends it: redirects are not followed, only http and
// https are spoken, and a session address a server gives back is taken only on the origin
// (scheme, host and port) of the address the session was made at. Answers are capped in size,
// so a hostile server cannot fill the memory.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::net {

class Cancel;

struct ClientRequest {
  std::string method = "GET";  // "POST", "PATCH", "DELETE"...
  std::string url;             // http:// or https://
  std::optional<std::string> bearer;
  std::string content_type;  // for the body; none when empty
  std::string body;
  std::chrono::milliseconds time_limit{15000};  // for the whole exchange
  std::size_t answer_bytes = 1 << 20;           // a longer answer body fails the request
  std::string user_agent;                       // none when empty
  bool http_only = false;     // refuse https too (a peer that must be reached in plain HTTP)
  bool bare_headers = false;  // no "Accept:" nor "Expect:" of the client's own
  // Ends the request from another thread; none: it runs to its end or its limit.
  Cancel* cancel = nullptr;
};

// Ends the requests under way that name it, at once, and fails those made later with "the
// request was cancelled". Any thread.
class Cancel {
 public:
  Cancel() = default;
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;
  void cancel();
  bool cancelled() const;

 private:
  friend class Client;
  // A request's wake-up, or none when it has ended; false when cancelled already.
  bool watch(std::function<void()> wake);
  void unwatch();
  mutable std::mutex mutex_;
  bool cancelled_ = false;      // guarded by mutex_
  std::function<void()> wake_;  // guarded by mutex_; one request at a time
};

struct ClientReply {
  long status = 0;
  std::string body;
  std::string location;  // the Location header as sent; empty when none
};

// Performs the request on the calling thread (blocks up to its time limit). Fails with the
// client's text for a transport failure ("Couldn't connect to server"), "Unsupported protocol"
// for a scheme other than http and https, and "the answer is larger than <n> bytes".
std::expected<ClientReply, std::string> fetch(const ClientRequest& request);

// A client that keeps one handle, and so its open connections, for all its requests: for a
// peer spoken to again and again (an ONVIF camera). Making one cannot fail and makes no traffic.
// One thread at a time.
class Client {
 public:
  Client();
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // As the free fetch above, on this client's handle.
  std::expected<ClientReply, std::string> fetch(const ClientRequest& request);

 private:
  static int perform_cancellable(void* easy, Cancel& cancel);
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// The absolute address `location` names, read against `base` (the address it was answered
// from). Fails when it reads as no URL, or names another origin than `base`:
// "the session address is on another origin (<scheme>://<host>:<port>)".
std::expected<std::string, std::string> same_origin(std::string_view base,
                                                    std::string_view location);

}  // namespace qv::net
