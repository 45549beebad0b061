#include "core/message.hpp"

#include "core/message_parts.hpp"

// The Message's destruction instantiates every alternative's; its copy and move go through the
// parts (message_parts.hpp), so that no one file instantiates them all.

namespace qv::ui {

namespace {

template <std::size_t K = 0>
void copy_of(detail::MessageVariant& to, const detail::MessageVariant& from) {
  if constexpr (K + 1 < detail::kMessageParts) {
    if (from.index() >= detail::part_begin(K + 1)) return copy_of<K + 1>(to, from);
  }
  detail::copy_part<K>(to, from);
}

template <std::size_t K = 0>
void move_of(detail::MessageVariant& to, detail::MessageVariant& from) {
  if constexpr (K + 1 < detail::kMessageParts) {
    if (from.index() >= detail::part_begin(K + 1)) return move_of<K + 1>(to, from);
  }
  detail::move_part<K>(to, from);
}

}  // namespace

static_assert(std::is_nothrow_move_constructible_v<detail::MessageVariant>);
static_assert(std::is_nothrow_move_assignable_v<detail::MessageVariant>);

// A variant left without a value (a copy that threw part-way) passes on as Nothing.
Message::Message(const Message& other) : detail::MessageVariant() {
  if (other.valueless_by_exception())
    emplace<msg::Nothing>();
  else
    copy_of(*this, other);
}

Message::Message(Message&& other) noexcept : detail::MessageVariant() {
  if (other.valueless_by_exception())
    emplace<msg::Nothing>();
  else
    move_of(*this, other);
}

Message& Message::operator=(const Message& other) {
  if (this != &other) *this = Message(other);
  return *this;
}

Message& Message::operator=(Message&& other) noexcept {
  if (this == &other) return *this;
  if (other.valueless_by_exception())
    emplace<msg::Nothing>();
  else
    move_of(*this, other);
  return *this;
}

Message::~Message() = default;

}  // namespace qv::ui
