/*
 * Turns a stored exception into text by rethrowing it, so the pointer must not be null.
 */
#include "qv/platform/fault.hpp"

namespace qv::platform {

std::string fault_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace qv::platform
