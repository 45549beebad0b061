/*
 * Compiles Message's move constructor; noexcept lets a growing vector move messages.
 */
#include "core/message.hpp"

namespace qv::ui {

Message::Message(Message&&) noexcept = default;

}  // namespace qv::ui
