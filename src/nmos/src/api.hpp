#pragma once
// The Node API and the Connection API: one handler for every request, whatever its method and
// path, and the IS-05 documents of one sender or receiver.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/net/http.hpp"
#include "state.hpp"

namespace qv::nmos {

// The whole handler; never fails. Runs on an HTTP thread, where the host's snapshot is taken.
net::Response handle_request(const std::shared_ptr<NodeState>& state, std::string_view method,
                             std::string_view path, std::string_view body);

// The NMOS error object: {"code":...,"debug":null,"error":...}.
net::Response error_answer(int status, std::string text);
net::Response not_found(std::string text);  // 404, the text and " not found"
net::Response bad_request(std::string text);
net::Response json_answer(int status, const Json& value);

// The cross-origin headers every answer carries.
net::Fields cors_headers();

// ---- one sender or receiver ----

// A TAI time or a delay: seconds and nanoseconds below 1 000 000 000.
struct TaiTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const TaiTime&, const TaiTime&) = default;
  friend auto operator<=>(const TaiTime&, const TaiTime&) = default;
};
// "s:n" with plain decimals ("+" allowed once before each); nanoseconds past a second carry.
std::optional<TaiTime> parse_time(std::string_view text);
std::string time_text(const TaiTime& t);

Json sender_transport_params(const SenderInfo& s);
Json sender_document(const SenderInfo& s);
Json receiver_document(const ReceiverInfo& r);

// Merges `patch` into `target`; "transport_params" arrays merge element by element and keep the
// target's length.
void merge_patch(Json& target, const Json& patch);

// Hands an activated document to the host (patch_sender or connect_receiver).
void deliver_activation(NodeState& state, const NodeSnapshot& snapshot, const Uuid& id,
                        const Json& document);

// A PATCH of the staged parameters (body already read as JSON), for a single resource or one
// entry of a bulk request.
net::Response patch_staged(const std::shared_ptr<NodeState>& state, const NodeSnapshot& snapshot,
                           const SenderInfo* sender, const ReceiverInfo* receiver, const Uuid& id,
                           const Json& patch);

// The routes below x-nmos/connection/v1.1/single/{senders,receivers}/{id}: `rest` are the
// segments after the id.
net::Response single_route(const std::shared_ptr<NodeState>& state, const NodeSnapshot& snapshot,
                           const SenderInfo* sender, const ReceiverInfo* receiver, const Uuid& id,
                           std::string_view method, const std::vector<std::string_view>& rest,
                           const std::string& path_text, std::string_view body);

}  // namespace qv::nmos
