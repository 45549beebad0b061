#pragma once
// The PROMPTER tab's state in the App, one member of it. GUI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "qv/common/prompter.hpp"

namespace qv::ui {

struct PrompterState {
  // The run state; `reading` is the section a page reports being read.
  common::PrompterRun run;
  std::uint64_t reading = 0;
  // What each prompter page was last sent: the script payload and the run payload.
  std::map<std::uint64_t, std::pair<std::string, std::string>> pages;
  // The script editor: its text, the script last loaded into it, and a count of loads (a new
  // load starts the editor's cursor and scroll afresh).
  std::string editor;
  std::optional<std::string> editor_text;
  std::uint64_t editor_loads = 0;
  // The tab's message line.
  std::optional<std::string> status;
};

}  // namespace qv::ui
