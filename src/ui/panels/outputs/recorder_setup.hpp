#pragma once
// The REC ALL set-up dialog as a display-free model, in the output set-up dialog's items: the
// folder with BROWSE…, what a run records (the programme, every input or the chosen ones), the
// codec and the H.264 bitrate. Each control sends a RecorderMsg; the settings apply to the next
// run. GUI thread; reads what Reads names, changes nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "panels/outputs/add_output_view.hpp"
#include "qv/records/recorder.hpp"

namespace qv::ui {
struct App;
struct InputEntry;
struct OutputsState;
}  // namespace qv::ui

namespace qv::ui::recorder_ui {

// What the set-up reads: the recorder's settings, the production's file (it names the runs'
// folder), the inputs, and whether a run records now.
struct Reads {
  const records::RecorderSettings& settings;
  const std::optional<std::string>& production_path;
  const std::vector<InputEntry>& inputs;
  bool running = false;
};
// The App's, as the set-up reads them.
Reads reads(const App& app);

router::SetupView setup_view(const Reads& r);

// What FOLDER opens: the run's folder during a run, else the chosen folder, else the default
// recordings folder.
std::filesystem::path folder_to_open(const OutputsState& panel,
                                     const records::RecorderSettings& settings);

// The bitrate pick list's label: "8 Mb/s", "8.5 Mb/s"; 1000 or less records at 1 Mb/s.
std::string kbps_label(std::uint32_t kbps);

// Inputs shown as chips per row of the set-up.
inline constexpr std::size_t kInputsPerRow = 5;

}  // namespace qv::ui::recorder_ui
