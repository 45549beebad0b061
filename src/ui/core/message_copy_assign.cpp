#include "core/message.hpp"

namespace qv::ui {

// Through the copy and the move the other files compile: the variant's own copy assignment
// instantiates every alternative's copy, assignment and destruction once more.
Message& Message::operator=(const Message& other) {
  if (this != &other) *this = Message(other);
  return *this;
}

}  // namespace qv::ui
