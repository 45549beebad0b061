#pragma once
// The Python 3 host: one child interpreter per run, tied to the program, given a prelude on its
// command line and the job (event, name, source) as the first line of its input; it asks for the
// switcher one JSON object a line and gets one reply a line. Python runs only where the machine
// allows it (the runner checks); it is not sandboxed.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv/script/event.hpp"
#include "qv/script/host.hpp"

namespace qv::script::python {

// Runs the script with the interpreter platform::python() names (blocking): success, or the
// run's error text ("stopped" after a stop request).
std::expected<void, std::string> run(const std::string& source, const ScriptEvent& event,
                                     const JobContext& context);

// As run, with the interpreter given (none: no interpreter on this machine).
std::expected<void, std::string> run_with(const std::optional<std::string>& interpreter,
                                          const std::string& source, const ScriptEvent& event,
                                          const JobContext& context);

// The program the interpreter runs after "-c".
std::string_view prelude();

// The op of a request between double quotes, as the "unknown request" reply quotes it.
std::string quoted(std::string_view op);

}  // namespace qv::script::python
