#pragma once
// The shapes a controller may send to the Connection API, checked before anything is merged or
// stored: the staged parameters of a sender or a receiver with the RTP transport parameters, and
// the body of a bulk request. Each check gives the first fault as a short reason, or nothing.

#include <optional>
#include <string>

#include "state.hpp"

namespace qv::nmos {

// A PATCH of a sender's (`sender` true) or a receiver's staged parameters.
std::optional<std::string> stage_fault(const Json& body, bool sender);

// A bulk request: an array of objects, each with an "id" text and a "params" object (the params
// themselves are checked entry by entry, so one bad entry is answered on its own).
std::optional<std::string> bulk_fault(const Json& body);

}  // namespace qv::nmos
