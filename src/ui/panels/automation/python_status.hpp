#pragma once
// The Scripts page's line on the Python interpreter this machine would run scripts with.

#include <optional>
#include <string>

namespace qv::ui::settings {

// Worked out on the first call (which waits for the interpreter's answer), then kept for the
// life of the process. Any thread.
std::string python_status();

// The text for an interpreter as the platform's probe found it (none: no interpreter): its own
// version line, or why it can't run.
std::string python_status_for(const std::optional<std::string>& interpreter);

}  // namespace qv::ui::settings
