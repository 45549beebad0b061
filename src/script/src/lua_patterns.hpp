#pragma once
// string.find, string.match, string.gmatch and string.gsub with Lua's own pattern language, but
// a matcher that counts its steps: every `check_every` steps it calls `check`, which may raise
// (the job's stop), and past `max_steps` the call fails with "pattern too complex". Lua's own
// matcher runs inside one C call that no hook interrupts, so a backtracking pattern could keep
// a core busy after the job was told to stop.

#include <cstdint>
#include <lua.hpp>

namespace qv::script::lua {

inline constexpr std::uint64_t check_every = std::uint64_t(1) << 14;
inline constexpr std::uint64_t max_steps = std::uint64_t(1) << 31;

// Replaces the four functions in the string table on the top of the stack.
void install_bounded_patterns(lua_State* L, void (*check)(lua_State*));

}  // namespace qv::script::lua
