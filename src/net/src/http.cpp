// The handler-side types of the HTTP layer: requests, answers, the token check and the routes.
#include "qv/net/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "ascii.hpp"
#include "qv/common/secret_compare.hpp"
#include "qv/platform/log.hpp"

namespace qv::net {

using detail::same_ascii_case;

// Returns the first field with that name, so a repeated header's later values are not seen. An
// absent header and an empty one look the same, and the view lives only as long as the request.
std::string_view Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_ascii_case(k, name)) return v;
  return {};
}

Response Response::text(int status, std::string body) {
  return {status, "text/plain", std::move(body), {}};
}

bool bearer_matches(const Request& request, std::string_view token) {
  // Without this, a header of "Bearer " with nothing after it would be compared with an empty
  // token.
  if (token.empty()) return false;
  auto value = request.header("authorization");
  // The scheme's name is no secret and its case does not matter.
  constexpr std::string_view scheme = "bearer ";
  if (value.size() < scheme.size() || !same_ascii_case(value.substr(0, scheme.size()), scheme))
    return false;
  // The scheme includes its one space: "Bearer abc" leaves "abc", and a second space would count
  // as part of the token.
  return common::same_secret(value.substr(scheme.size()), token);
}

Response unauthorized(std::string text) {
  auto r = Response::text(401, std::move(text));
  r.headers.emplace_back("WWW-Authenticate", "Bearer");
  return r;
}

// Order matters: lane, try_quick and dispatch each take the first route that fits both path and
// method, so a broad route added early hides later ones.
Router& Router::on(std::string method, std::string path, Handler handler, Lane lane) {
  routes_.push_back({std::move(method), std::move(path), false, std::move(handler), lane});
  return *this;
}

Lane Router::lane(std::string_view method, std::string_view path) const {
  for (const auto& route : routes_) {
    const bool matches = route.prefix ? path.starts_with(route.path) : path == route.path;
    if (matches && (route.method == method || route.method == "*")) return route.lane;
  }
  return Lane::Common;
}

// The prefix is compared as plain text, not by path segment: "/files" also takes "/filesystem",
// while "/files/" does not.
Router& Router::on_prefix(std::string method, std::string prefix, Handler handler) {
  routes_.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
  return *this;
}

Router& Router::quick(QuickHandler handler) {
  // The quick handler goes to the route added last, so this call must directly follow the one that
  // added it.
  if (!routes_.empty()) routes_.back().quick = std::move(handler);
  return *this;
}

std::optional<Response> Router::try_quick(Request& request) const {
  // HEAD and the 405 and 404 answers take dispatch's road.
  if (request.method == "HEAD") return std::nullopt;
  for (const auto& route : routes_) {
    const bool matches =
        route.prefix ? request.path.starts_with(route.path) : request.path == route.path;
    if (!matches || (route.method != request.method && route.method != "*")) continue;
    // Stop here instead of looking further: a later route's quick handler must not answer for the
    // route that dispatch would choose.
    if (!route.quick) return std::nullopt;
    if (route.prefix) request.rest = request.path.substr(route.path.size());
    try {
      return route.quick(request);
    } catch (...) {
      return std::nullopt;  // the handler answers it, as it answers a throw
    }
  }
  return std::nullopt;
}

Response Router::dispatch(Request request) const {
  auto matches = [&](const Route& route) {
    return route.prefix ? request.path.starts_with(route.path) : request.path == route.path;
  };
  auto takes = [&](std::string_view method) {
    return std::any_of(routes_.begin(), routes_.end(),
                       [&](const Route& r) { return r.method == method && matches(r); });
  };
  const bool head_as_get = takes("GET") && !takes("HEAD");
  if (request.method == "HEAD" && head_as_get) request.method = "GET";
  std::string allow;
  for (const auto& route : routes_) {
    if (!matches(route)) continue;
    if (route.method != request.method && route.method != "*") {
      // The path fits but the method doesn't, so collect what would. With GET and then POST routes
      // on a path, DELETE gets "GET, HEAD, POST".
      if (allow.find(route.method) == std::string::npos)
        allow += allow.empty() ? route.method : ", " + route.method;
      if (route.method == "GET" && head_as_get && allow.find("HEAD") == std::string::npos)
        allow += ", HEAD";
      continue;
    }
    if (route.prefix) request.rest = request.path.substr(route.path.size());
    // The first route that takes the method settles the answer. A throw becomes a plain 500, with
    // the details only in the log, and no later route is tried.
    try {
      return route.handler(request);
    } catch (const std::exception& e) {
      log::target("qv_net")->error("HTTP handler failed path={} error={}", request.path, e.what());
    } catch (...) {
      log::target("qv_net")->error("HTTP handler failed path={}", request.path);
    }
    return Response::text(500, "internal error");
  }
  // An empty list means that no route had this path at all.
  if (allow.empty()) return Response::text(404, "not found");
  auto r = Response::text(405, "method not allowed");
  r.headers.emplace_back("Allow", allow);
  return r;
}

}  // namespace qv::net
