#pragma once
// A Message's copy and move, one part of its alternatives at a time. Inline, the variant's own
// copy and move instantiate every alternative's in the one file that compiles them (about 1.4 GB
// each); here each part compiles in a file of its own (message_part_<k>.cpp) and message.cpp
// only chooses the part by the alternative's index.

#include <cstddef>
#include <utility>
#include <variant>

#include "core/message.hpp"

namespace qv::ui::detail {

inline constexpr std::size_t kMessageParts = 8;

// The first alternative of part `k`; part kMessageParts - 1 ends with the last one.
constexpr std::size_t part_begin(std::size_t k) {
  return k * std::variant_size_v<MessageVariant> / kMessageParts;
}

// `to` takes a copy of `from`'s alternative I, or that alternative moved out of it. The copy is
// made first and then moved in: a move cannot throw, so `to` keeps a value whatever happens.
template <std::size_t I, std::size_t End>
void copy_from(MessageVariant& to, const MessageVariant& from) {
  if constexpr (I + 1 < End) {
    if (from.index() != I) return copy_from<I + 1, End>(to, from);
  }
  auto copy = *std::get_if<I>(&from);
  to.template emplace<I>(std::move(copy));
}

template <std::size_t I, std::size_t End>
void move_from(MessageVariant& to, MessageVariant& from) {
  if constexpr (I + 1 < End) {
    if (from.index() != I) return move_from<I + 1, End>(to, from);
  }
  to.template emplace<I>(std::move(*std::get_if<I>(&from)));
}

// The same for an alternative of part K.
template <std::size_t K>
void copy_part(MessageVariant& to, const MessageVariant& from) {
  copy_from<part_begin(K), part_begin(K + 1)>(to, from);
}
template <std::size_t K>
void move_part(MessageVariant& to, MessageVariant& from) {
  move_from<part_begin(K), part_begin(K + 1)>(to, from);
}

// Each part is compiled in its own file only.
extern template void copy_part<0>(MessageVariant&, const MessageVariant&);
extern template void copy_part<1>(MessageVariant&, const MessageVariant&);
extern template void copy_part<2>(MessageVariant&, const MessageVariant&);
extern template void copy_part<3>(MessageVariant&, const MessageVariant&);
extern template void copy_part<4>(MessageVariant&, const MessageVariant&);
extern template void copy_part<5>(MessageVariant&, const MessageVariant&);
extern template void copy_part<6>(MessageVariant&, const MessageVariant&);
extern template void copy_part<7>(MessageVariant&, const MessageVariant&);
extern template void move_part<0>(MessageVariant&, MessageVariant&);
extern template void move_part<1>(MessageVariant&, MessageVariant&);
extern template void move_part<2>(MessageVariant&, MessageVariant&);
extern template void move_part<3>(MessageVariant&, MessageVariant&);
extern template void move_part<4>(MessageVariant&, MessageVariant&);
extern template void move_part<5>(MessageVariant&, MessageVariant&);
extern template void move_part<6>(MessageVariant&, MessageVariant&);
extern template void move_part<7>(MessageVariant&, MessageVariant&);

}  // namespace qv::ui::detail
