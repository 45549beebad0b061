#pragma once
// The HTTP control routes on the program's one HTTP server layer (qv::net): the REST routes,
// sign-in, sign-out and who-am-I, behind the request layer that asks the access store who the
// caller is and keeps this machine's trust for real local clients (never a web page in a local
// browser). The server's handler threads may block, so the routes call the service directly.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/access/access.hpp"
#include "qv/api/api.hpp"
#include "qv/net/http.hpp"

namespace qv::api::http {

inline constexpr std::string_view session_cookie = "qv_session";

// The request's token: an "Authorization" of "Bearer " or "bearer " (the rest, maybe empty),
// else the first "key=" piece of the query (undecoded), else none.
std::optional<std::string> bearer_token(const net::Request& request);
// The value of the first cookie of that name among the Cookie headers, or none.
std::optional<std::string> cookie_value(const net::Request& request, std::string_view name);
// Whether a request on this machine's trust may go on: a local Host, no cross-site fetch, an
// Origin (when sent) of this very Host.
bool local_trust_allowed(const net::Request& request);
// 401, 403 or 429 with {"error", "login", "setup"}.
net::Response denial_reply(access::Denied denied);

// The REST routes, sign-in and who-am-I as one router (for tests and the server).
net::Router routes(ApiService service, access::Access access);

// Starts the server; "HTTP on {addr}: {error}" when it cannot bind.
std::expected<std::unique_ptr<net::Server>, std::string> serve(ApiService service,
                                                               access::Access access,
                                                               std::string bind,
                                                               std::uint16_t port);

}  // namespace qv::api::http
