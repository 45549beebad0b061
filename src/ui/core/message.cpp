#include "core/message.hpp"

// Each of the Message's copy, move and destruction instantiates every alternative's own; one
// compile held them all in about 2.5 GB, so each has a file of its own (message_*.cpp) and
// none of them is batched with another.

namespace qv::ui {

static_assert(std::is_nothrow_move_constructible_v<detail::MessageVariant>);
static_assert(std::is_nothrow_move_assignable_v<detail::MessageVariant>);

Message::~Message() = default;

}  // namespace qv::ui
