#pragma once
// One output of the production as the GUI keeps it. GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qv/engine/capture.hpp"
#include "qv/records/output.hpp"

namespace qv::outputs {
class Output;
}

namespace qv::ui {

// One output of the production: a screen output (a window of the shell) or a pipeline.
struct OutputEntry {
  std::uint64_t id = 0;
  std::string name;
  bool running = false;  // has a running pipeline, or its window is open
  bool on_air = false;   // not idle
  // 1 while a receiver has it on programme, 0 not, 2 for kinds without tally.
  std::function<int()> programme_tally;
  records::OutputConfig config;
  std::optional<std::string> screen;  // a screen output's screen; none: a window
  // A screen output's picture while its window is open; dropped when the window closes.
  std::optional<engine::SourceCell> window;
  std::shared_ptr<outputs::Output> pipeline;  // the running pipeline of the other kinds
  bool auto_start = false;                    // starts by itself when a production opens
  // The opened production had it on air; shown until it is started.
  bool was_on_air = false;
  bool saved_running = false;        // the opened production's record says it was running
  std::optional<std::string> error;  // why its last start failed
};

}  // namespace qv::ui
