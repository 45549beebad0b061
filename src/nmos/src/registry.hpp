#pragma once
// The registration client's own HTTP/1.1 client: one request on a new connection, of whose reply
// only the status line is read.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state.hpp"

namespace qv::nmos {

// The parts of a registry address and the request text sent to it.
struct RegistryRequest {
  std::string host;  // host name or address, without brackets
  std::string port;  // decimal
  std::string text;  // the whole request, header and body
};
// "only http:// registries (HTTPS later)" for any other scheme.
std::expected<RegistryRequest, std::string> build_registry_request(std::string_view registry,
                                                                   std::string_view method,
                                                                   std::string_view path,
                                                                   const Json* body);

// The reply's status code, or why there is none. Blocks the calling thread for at most
// `deadline` (4 s in the program); any thread.
std::expected<std::uint16_t, std::string> registry_request(
    std::string_view registry, std::string_view method, std::string_view path, const Json* body,
    std::chrono::milliseconds deadline = std::chrono::seconds(4));

// The status code of the received text ("HTTP/1.1 201 ..."), or "not HTTP: <first line>".
std::expected<std::uint16_t, std::string> read_status(std::string_view received);

}  // namespace qv::nmos
