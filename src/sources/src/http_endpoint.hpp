#pragma once
// A small blocking HTTP/1.1 server on one thread, for the WHIP endpoint. Requests are handled
// one at a time on the server's thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::sources {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string authorization;
  std::string content_type;
  std::string body;
};

struct HttpResponse {
  int status = 404;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpEndpoint {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Listens on address:port ("::1" and other IPv6 texts included) and serves on a thread
  // named `thread_name`. Fails with the system's text when it cannot bind.
  static std::expected<std::unique_ptr<HttpEndpoint>, std::string> start(const std::string& address,
                                                                         std::uint16_t port,
                                                                         std::string thread_name,
                                                                         Handler handler);
  ~HttpEndpoint();  // stops serving and joins the thread
  std::uint16_t port() const;

  struct Impl;

 private:
  explicit HttpEndpoint(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The WHEP client's side of the signalling: POSTs the offer and returns (answer, resource URL).
struct WhepAnswer {
  std::string sdp;
  std::string resource;  // absolute URL of the session, for DELETE; may be empty
};
std::expected<WhepAnswer, std::string> whep_post(const std::string& endpoint,
                                                 const std::optional<std::string>& token,
                                                 const std::string& offer);
void whep_delete(const std::string& resource, const std::optional<std::string>& token);

}  // namespace qv::sources
