#pragma once
// Opening a document, folder or address with the desktop's default handler.

#include <expected>
#include <string>
#include <string_view>

namespace qv::platform {

// Starts `xdg-open` with the target as its one argument (an argument vector; no shell sees or
// splits it) and returns once the opener has started, without waiting for it; the opener is
// reaped in the background. Fails with the system's error when it cannot be started.
std::expected<void, std::string> open_with_shell(std::string_view target);

}  // namespace qv::platform
