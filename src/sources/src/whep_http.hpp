#pragma once
// The WHEP client's side of the signalling (and the tests' WHIP guest, which speaks the same
// way): POST of the offer with the bearer token, DELETE of the session at the end.

#include <expected>
#include <optional>
#include <string>

namespace qv::sources {

struct WhepAnswer {
  std::string sdp;
  std::string resource;  // absolute URL of the session, for DELETE; may be empty
};

// Posts the offer; the answer and the session's address. Fails with "WHEP endpoint answered
// <status>", "WHEP: <transport error>" or, for a session address on another origin than the
// endpoint (where the token must not go), "WHEP: the session address is on another origin (...)".
std::expected<WhepAnswer, std::string> whep_post(const std::string& endpoint,
                                                 const std::optional<std::string>& token,
                                                 const std::string& offer);
// Ends the session (nothing when `resource` is empty); failures are only logged.
void whep_delete(const std::string& resource, const std::optional<std::string>& token);

}  // namespace qv::sources
