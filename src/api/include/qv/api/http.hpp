#pragma once
// The HTTP control routes on the program's one HTTP server layer (qv::net): the REST routes,
// sign-in, sign-out and who-am-I, behind the request layer that asks the access store who the
// caller is and keeps this machine's trust for real local clients (never a web page in a local
// browser). The server's handler threads may block, so the routes call the service directly.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/access/access.hpp"
#include "qv/api/api.hpp"
#include "qv/net/http.hpp"

namespace qv::api::http {

inline constexpr std::string_view session_cookie = "qv_session";

// The request's token: an "Authorization" of "Bearer " or "bearer " (the rest, maybe empty),
// else the first "key=" piece of the query (undecoded), else none.
std::optional<std::string> bearer_token(const qv::net::Request& request);
// The value of the first cookie of that name among the Cookie headers, or none.
std::optional<std::string> cookie_value(const qv::net::Request& request, std::string_view name);
// Whether a request on this machine's trust may go on: a local Host, no cross-site fetch, an
// Origin (when sent) of this very Host.
bool local_trust_allowed(const qv::net::Request& request);

// The other origin a request came from, when a browser sent it for a page that is neither of
// this Host nor one of `allowed` (an Origin or a Referer, or Sec-Fetch-Site naming another site).
std::optional<std::string> other_origin(const qv::net::Request& request,
                                        const std::vector<std::string>& allowed);
// 401, 403 or 429 with {"error", "login", "setup"}.
qv::net::Response denial_reply(access::Denied denied);

// Runs a WebSocket session on a socket the server handed over after /api/ws passed the request
// layer: the upgrade request (still to be answered with 101), the bytes read past it and the
// caller. Called on the server's I/O thread; must not block.
using WsStart =
    std::function<void(int socket, std::string read_ahead, qv::net::Request request, Who who)>;

// The opening handshake's refusal of an upgrade request, or none when it may go on: 426 without
// an offered upgrade, 400 for a wrong Upgrade, version or a missing key.
std::optional<qv::net::Response> ws_refusal(const qv::net::Request& request);

// The reading of a snapshot query's `w`: none when absent; 400 "Failed to deserialize query
// string: …" when not one unsigned 32-bit number.
std::expected<std::optional<std::uint32_t>, qv::net::Response> snapshot_width(
    std::string_view query);

// The snapshot's source name without its trailing ".jpg" endings (exact case).
std::string snapshot_name(std::string_view source);

// The replies that are not JSON: the console page (200), another HTML page (its status), one
// snapshot and one SDP text, each with its Content-Type and Cache-Control.
qv::net::Response html_response(std::string_view page);
qv::net::Response html_page_response(int status, std::string html);
qv::net::Response jpeg_response(std::string jpeg);
qv::net::Response sdp_response(std::string sdp);

// GET /: the web console page; the 403 refusal page when the console is off, or remote access
// is off for a peer that is not this machine.
qv::net::Response console_page(const qv::net::Request& request, const access::Access& access);
// The refusal page for a denial: its text with a capital first letter and a full stop, escaped.
qv::net::Response refusal_page(access::Denied denied);

// The routes as one router (for tests and the server). Without `ws` /api/ws answers 503.
// State-changing requests and upgrades from a page of another origin than the console's, and
// not in `origins` ("http://host:port"), are refused 403.
qv::net::Router routes(ApiService service, access::Access access, WsStart ws = {},
                       std::vector<std::string> origins = {});

// Starts the server; "HTTP on {addr}: {error}" when it cannot bind.
std::expected<std::unique_ptr<qv::net::Server>, std::string> serve(
    ApiService service, access::Access access, std::string bind, std::uint16_t port,
    WsStart ws = {}, std::vector<std::string> origins = {});

}  // namespace qv::api::http
