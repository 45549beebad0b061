/*
 * Turns the result of the interpreter probe into one line of text, and caches that line for the
 * whole process.
 */
#include "panels/automation/python_status.hpp"

#include <mutex>

#include "qv/platform/process.hpp"

namespace qv::ui::settings {

std::string python_status_for(const std::optional<std::string>& interpreter) {
  if (!interpreter) return "not found — install Python 3";
  if (auto version = platform::tool_version(*interpreter)) return *version;
  return *interpreter + " doesn't run — install Python 3";
}

std::string python_status() {
  static std::once_flag once;
  static std::string status;
  // Callers that arrive during the first run block here, so none copies a half-written status.
  std::call_once(once, [] { status = python_status_for(platform::python()); });
  return status;
}

}  // namespace qv::ui::settings
