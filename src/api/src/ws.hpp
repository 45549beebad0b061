#pragma once
// The WebSocket session's pieces: its start on a socket the HTTP server handed over, and the
// message forms (pure, any thread). Asio stays in the translation units that include this.

#include <memory>
#include <string>
#include <string_view>

#include "qv/api/api.hpp"
#include "qv/api/reports.hpp"
#include "qv/net/http.hpp"

namespace qv::api::rt {

struct Runtime;

// Answers the upgrade and runs the session on the runtime. Any thread; never blocks.
void ws_start(ApiService api, std::shared_ptr<Runtime> runtime, int fd, std::string ahead,
              qv::net::Request request, Who who);

// {"error","ok":false,"type":"reply"}, {"ok":true,"type":"reply"} or with "result".
std::string ws_reply(const Result& result);
// One text message's command: a command line, or a JSON command when it starts with '"' or
// '{' (after trimming). Blocks on the engine like run_line.
Result ws_command(const ApiService& api, std::string_view text, const Who& who);
// The push with its "type"; a tally push carries only "preview" and "program".
std::string ws_push_text(const Push& push);

}  // namespace qv::api::rt
