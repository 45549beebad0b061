#pragma once
// Bytes for ids, salts, nonces and tokens.

#include <cstdint>
#include <span>

namespace qv::platform {

// Fills the span from the kernel's secure generator. A process that cannot get such bytes ends
// rather than hand out a guessable token. Any thread.
void secure_random(std::span<std::uint8_t> out);

}  // namespace qv::platform
