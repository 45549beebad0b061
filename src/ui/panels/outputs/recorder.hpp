#pragma once
// REC ALL: the programme and the chosen inputs recorded into one new folder, every file starting
// on the same frame; a second press stops them, each file finishing on a thread of its own.
//
// GUI thread; the stops run on "qv-stop" threads counted in App.finishing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "panels/outputs/outputs_state.hpp"
#include "panels/outputs/recorder_msg.hpp"
#include "panels/outputs/router.hpp"
#include "qv/records/recorder.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::recorder_ui {

void update(App& app, const RecorderMsg& msg);
// Ends the run in progress, if any.
void stop(App& app);
// At shutdown: ends the run and waits until each of its files is closed.
void stop_and_wait(App& app);
// The inputs a run would record, by id, in strip order.
std::vector<std::uint64_t> inputs_to_record(const App& app);
// The REC ALL bar's figures for the OUTPUTS panel.
router::RecView rec_view(const App& app);
// The run's folder under `root` for a production name at a local time.
std::filesystem::path run_folder(const std::filesystem::path& root, std::string_view production,
                                 const std::tm& local);

}  // namespace qv::ui::recorder_ui

namespace qv::ui {
// A display name made safe as a file or folder name; "input" when nothing is left.
std::string file_safe_name(std::string_view text);
}  // namespace qv::ui
