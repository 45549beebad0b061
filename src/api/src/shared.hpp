#pragma once
// What the transports read through the service without a copy of their own: the STATE and
// TALLY documents made once and shared, and the command road in its two halves.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/api/api.hpp"

namespace qv::api {

// A document as every reader gets it: the value and its compact text, made once and shared.
struct SharedDocument {
  json::Value value;
  std::string text;
};
using SharedDoc = std::shared_ptr<const SharedDocument>;

// STATE and TALLY as shared documents: the last one while nothing has changed since, else one
// made now (by one caller; the others at the same time get it too).
std::expected<SharedDoc, std::string> shared_state(const ApiService& service);
std::expected<SharedDoc, std::string> shared_tally(const ApiService& service);
// The last one only while it is fresh; never builds (for callers that must not wait).
SharedDoc fresh_state(const ApiService& service);
SharedDoc fresh_tally(const ApiService& service);

// The two halves of run_line: the line parsed and admitted (nothing for a line without a
// command), then the admitted command run.
std::expected<std::optional<ApiCommand>, std::string> admit_line(const ApiService& service,
                                                                 std::string_view line,
                                                                 const Who& who);
Result run_admitted(const ApiService& service, ApiCommand command, const Who& who);
// Whether the command may run on an I/O thread: it neither waits for anybody nor builds a
// document (a plain switching command, STATE or TALLY while the last document holds).
bool runs_at_once(const ApiService& service, const ApiCommand& command);

}  // namespace qv::api
