/*
 * Instantiates part 0 of the alternatives, which the header declares extern.
 */
#include "core/message_parts.hpp"

namespace qv::ui::detail {

template void copy_part<0>(MessageVariant& to, const MessageVariant& from);
template void move_part<0>(MessageVariant& to, MessageVariant& from);

}  // namespace qv::ui::detail
