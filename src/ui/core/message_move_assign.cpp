/*
 * Compiles Message's memberwise move assignment, which the copy assignment ends in.
 */
#include "core/message.hpp"

namespace qv::ui {

Message& Message::operator=(Message&&) noexcept = default;

}  // namespace qv::ui
