#include "core/message.hpp"

// The Message's copy, move and destruction instantiate every panel's messages': here once, not
// in every file that passes a Message on.

namespace qv::ui {

static_assert(std::is_nothrow_move_constructible_v<detail::MessageVariant>);
static_assert(std::is_nothrow_move_assignable_v<detail::MessageVariant>);

namespace {

// A variant left without a value (a copy that threw part-way) passes on as Nothing.
void nothing_if_valueless(detail::MessageVariant& m) {
  if (m.valueless_by_exception()) m.emplace<msg::CoreMessage>(msg::Nothing{});
}

}  // namespace

Message::Message(const Message& other)
    : detail::MessageVariant(static_cast<const detail::MessageVariant&>(other)) {
  nothing_if_valueless(*this);
}

Message::Message(Message&& other) noexcept
    : detail::MessageVariant(static_cast<detail::MessageVariant&&>(other)) {
  nothing_if_valueless(*this);
}

Message& Message::operator=(const Message& other) {
  if (this != &other) *this = Message(other);
  return *this;
}

Message& Message::operator=(Message&& other) noexcept {
  if (this == &other) return *this;
  detail::MessageVariant::operator=(static_cast<detail::MessageVariant&&>(other));
  nothing_if_valueless(*this);
  return *this;
}

Message::~Message() = default;

}  // namespace qv::ui
