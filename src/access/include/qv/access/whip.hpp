#pragma once
// Who may send a picture into a WHIP input: the check the application installs in the WHIP
// ingest at start-up, beside the "?token=" of a spec (which keeps working on its own).
//
// Runs on the WHIP server's handler threads, which may block: a guest's use is written to
// access.json before the answer. No password work.

#include <optional>
#include <string_view>

#include "qv/access/access.hpp"

namespace qv::access {

// The identity a WHIP request is admitted with, or nothing. This machine while it is trusted;
// otherwise `authorization` (the request's Authorization value) must begin with "Bearer " or
// "bearer ": a "qvk_" token is checked as an API key and admitted with the role Operator or
// Admin; any other token as a guest key. Wrong keys and spent guests count against the address.
std::optional<Who> admit_whip(const Access& access, std::string_view peer,
                              std::string_view authorization);

}  // namespace qv::access
