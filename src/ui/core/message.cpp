#include "core/message.hpp"

namespace qv::ui {

static_assert(std::is_nothrow_move_constructible_v<detail::MessageVariant>);
static_assert(std::is_nothrow_move_assignable_v<detail::MessageVariant>);

Message::Message(const Message&) = default;
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(const Message&) = default;
Message& Message::operator=(Message&&) noexcept = default;
Message::~Message() = default;

}  // namespace qv::ui
