#pragma once
// Opening a document, folder or address with the desktop's default handler.

#include <expected>
#include <string>
#include <string_view>

#include "qv/platform/workers.hpp"

namespace qv::platform {

// Starts `xdg-open` with the target as its one argument (an argument vector; no shell sees or
// splits it) and returns once the opener has started, without waiting for it; the opener is
// reaped by a "qv-opener" job on `workers`. Fails with the system's error when it cannot be
// started. Without a worker for the reaping it is left to the end of the program (logged).
std::expected<void, std::string> open_with_shell(std::string_view target, const Workers& workers);

}  // namespace qv::platform
