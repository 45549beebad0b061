/*
 * Decides who a WHIP request acts as: a trusted local peer passes as Admin without a token,
 * otherwise the bearer token is checked as a key or, without the key prefix, as a guest.
 */
#include "qv/access/whip.hpp"

#include "qv/access/credentials.hpp"
#include "qv/common/text.hpp"

namespace qv::access {

std::optional<Who> admit_whip(const Access& access, std::string_view peer,
                              std::string_view authorization) {
  if (access.is_trusted_local(peer)) return Who{caller::Local{}, Role::Admin};
  if (!authorization.starts_with("Bearer ") && !authorization.starts_with("bearer "))
    return std::nullopt;
  // Trimmed before its form is told, as the checks trim it too.
  const std::string_view token = common::trim(authorization.substr(7));
  // The prefix alone picks the check, so a refused key is never retried as a guest.
  if (token.starts_with(key_prefix)) {
    auto who = access.check_token(peer, token);
    if (!who || who->role < Role::Operator) return std::nullopt;
    return *who;
  }
  auto guest = access.use_guest(peer, token);
  if (!guest) return std::nullopt;
  return *guest;
}

}  // namespace qv::access
