#pragma once
// Thread names as the system shows them (top, gdb, /proc/<pid>/task/*/comm).

#include <string_view>

namespace qv::platform {

// Names the calling thread. Linux keeps 15 bytes, so a longer name is cut at a character
// boundary rather than refused.
void name_this_thread(std::string_view name);

}  // namespace qv::platform
