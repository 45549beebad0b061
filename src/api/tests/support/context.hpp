#pragma once
// A small production for parser tests: inputs whose names look like numbers and keywords, a
// delay input that the buses leave out, two audio buses, a super on air with a key.

#include <string>

#include "qv/api/command.hpp"
#include "qv/api/text.hpp"

namespace qv::api::test {

// Input ids of the fixture.
inline constexpr std::uint64_t cam1 = 101, cam2 = 102, delay = 103, named_two = 104,
                               named_black = 105, mix1 = 106, comp1 = 107, gfx = 108;

ParseContext context();

// A context with n plain inputs "Input 1" … "Input n".
ParseContext context_with_inputs(std::size_t n);

// The command a line gives against the fixture; fails the test on an error or nothing to do.
ApiCommand parsed(const std::string& line, const ParseContext& ctx);

// A short text of a command for test messages.
std::string describe(const ApiCommand& c);

void PrintTo(const ApiCommand& c, std::ostream* os);

}  // namespace qv::api::test

namespace qv::api {
inline void PrintTo(const ApiCommand& c, std::ostream* os) { test::PrintTo(c, os); }
}  // namespace qv::api
