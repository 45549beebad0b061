/*
 * Compiles Message's copy constructor here, as a plain memberwise copy.
 */
#include "core/message.hpp"

namespace qv::ui {

Message::Message(const Message&) = default;

}  // namespace qv::ui
