#pragma once
// What a caught exception says, for the loops and stages that contain faults and log them.

#include <exception>
#include <string>

namespace qv::platform {

// The text of a caught exception: its what(), or "unknown exception". Any thread.
std::string fault_text(const std::exception_ptr& e);

}  // namespace qv::platform
