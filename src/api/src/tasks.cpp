/*
 * Numbers tasks from one shared atomic counter and words their failures from the number passed in.
 */
#include "tasks.hpp"

#include <fmt/format.h>

#include <atomic>

#include "qv/common/text.hpp"

namespace qv::api::tasks {

namespace {
std::atomic<std::uint64_t> count{0};
}

// fetch_add returns the old value, so a count of 0 yields 1.
std::uint64_t next_number() { return count.fetch_add(1) + 1; }

std::string panicked(std::uint64_t task, std::exception_ptr fault) {
  try {
    // The fault must not be null.
    std::rethrow_exception(std::move(fault));
  } catch (const std::exception& e) {
    return fmt::format("task {} panicked with message {}", task, common::debug_quoted(e.what()));
  } catch (...) {
  }
  // Reached when the fault is not a std::exception, such as a thrown int.
  return fmt::format("task {} panicked", task);
}

std::string cancelled(std::uint64_t task) { return fmt::format("task {} was cancelled", task); }

}  // namespace qv::api::tasks
