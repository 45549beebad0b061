#pragma once
// OPEN over the control port, to the production's being in place: the control API gives up
// waiting for the window after 15 s ("the switcher didn't answer within 15 s (it may still
// happen)"), where a loaded machine with two cores takes longer over hundreds of inputs.

#include <chrono>
#include <string>

#include "support/line_client.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui::testing {

inline constexpr const char* kGuiTimedOut = "ERROR the switcher didn't answer within 15 s";

// The OPEN's outcome as the program gave it: its answer; or, when the answer was the time-out,
// what the window said once the production was in place ("ERROR " and the text it logged for
// the control API, "OK" when it logged none), "" when it was not in place within `limit`.
inline std::string open_production(LineClient& client, const SwitcherProcess& program,
                                   const std::string& file, std::chrono::seconds limit) {
  const auto answer = client.ask("OPEN " + file, limit);
  if (!answer.starts_with(kGuiTimedOut)) return answer;
  const auto opened = "production opened path=" + file;
  std::size_t at = std::string::npos;
  if (!SwitcherProcess::wait_for(
          [&] { return (at = program.log().find(opened)) != std::string::npos; }, limit))
    return "";
  // The window logs what it would have answered right after that line, on the same thread;
  // other threads' lines may come between.
  const std::string said = "switcher::show: control API: ";
  std::string log;
  std::size_t from = std::string::npos;
  if (!SwitcherProcess::wait_for(
          [&] {
            log = program.log();
            return (from = log.find(said, at)) != std::string::npos;
          },
          std::chrono::seconds(10)))
    return "OK";
  const auto text = from + said.size();
  return "ERROR " + log.substr(text, log.find('\n', text) - text);
}

}  // namespace qv::ui::testing
