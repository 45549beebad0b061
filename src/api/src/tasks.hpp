#pragma once
// The numbers of the control API's pool tasks and the texts of work that did not finish: a fault
// it did not turn into an answer, or a task the pool dropped before it ran (the runtime going).

#include <cstdint>
#include <exception>
#include <string>

namespace qv::api::tasks {

// The next task's number: 1 for the first, one more for each (any thread).
std::uint64_t next_number();
// "task {} panicked with message {}" (the message quoted), or "task {} panicked" when the fault
// carries no message.
std::string panicked(std::uint64_t task, std::exception_ptr fault);
// "task {} was cancelled".
std::string cancelled(std::uint64_t task);

}  // namespace qv::api::tasks
