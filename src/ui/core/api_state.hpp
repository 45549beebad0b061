#pragma once
// The control API's view of what only the window knows, built from the App on every refresh:
// the house timecode, the outputs with their status, scripts and rules, lights, the clock
// reference, clocks, prompter, the production, unsaved and on-air state. GUI thread.

#include <string>

#include "panels/clocks/clock_ref.hpp"
#include "qv/api/api.hpp"

namespace qv::ui {

struct App;
struct OutputEntry;

// The name the control API and the web console know it by.
using UiState = api::ApiContext;

namespace api_state {

// Reads the App and what it holds; changes nothing, cannot fail.
UiState build(const App& app);

// "Running" (a pipeline's own state text for a pipeline), "Error({})" or "Ready".
std::string output_status(const OutputEntry& output);
// The clock reference's lock state as the API shows it.
json::Value reference(const ClockStatus& status);

}  // namespace api_state
}  // namespace qv::ui
