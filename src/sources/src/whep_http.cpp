/*
 * Trades a WHEP offer for the server's answer over HTTP and later ends the session that the
 * exchange opened. The resource URL that whep_post returns is what the caller passes to
 * whep_delete, with the same token if the endpoint wants one. A failed POST comes back as error
 * text, while a failed DELETE ends in a log line.
 */
#include "whep_http.hpp"

#include <fmt/format.h>

#include "qv/net/client.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/spec.hpp"

namespace qv::sources {

std::expected<WhepAnswer, std::string> whep_post(const std::string& endpoint,
                                                 const std::optional<std::string>& token,
                                                 const std::string& offer) {
  net::ClientRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.bearer = token;
  request.content_type = "application/sdp";
  request.body = offer;
  auto reply = net::fetch(request);
  if (!reply) return std::unexpected(fmt::format("WHEP: {}", reply.error()));
  if (reply->status != 201 && reply->status != 200)
    return std::unexpected(fmt::format("WHEP endpoint answered {}", reply->status));
  WhepAnswer answer{std::move(reply->body), {}};
  if (!reply->location.empty()) {
    // Checked before it is kept, because whep_delete will send the bearer token to this address. A
    // refusal fails the whole call, even though an SDP answer has arrived.
    auto resource = net::same_origin(endpoint, reply->location);
    if (!resource) return std::unexpected(fmt::format("WHEP: {}", resource.error()));
    answer.resource = std::move(*resource);
  }
  return answer;
}

void whep_delete(const std::string& resource, const std::optional<std::string>& token) {
  if (resource.empty()) return;
  net::ClientRequest request;
  request.method = "DELETE";
  request.url = resource;
  request.bearer = token;
  request.time_limit = std::chrono::seconds(5);
  auto reply = net::fetch(request);
  if (!reply || reply->status >= 300)
    log::target("qv_sources::webrtc")
        ->warn("WHEP: the endpoint did not end the session resource={} error={}",
               mask_url(resource), reply ? fmt::format("status {}", reply->status) : reply.error());
}

}  // namespace qv::sources
