#pragma once
// REC ALL: the programme and the chosen inputs recorded into one new folder, every file starting
// on the same frame; a second press stops them, each file finishing on a thread of its own.
//
// GUI thread; the stops run on "qv-stop" threads counted in the panel's `finishing`.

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
struct InputEntry;
struct PanelContext;
}  // namespace qv::ui

namespace qv::ui::recorder_ui {

// `settings`: the production's REC ALL settings.
void update(OutputsState& panel, records::RecorderSettings& settings, const PanelContext& ctx,
            const RecorderMsg& msg);
// Ends the run in progress, if any.
void stop(OutputsState& panel, const PanelContext& ctx);
// At shutdown: ends the run and waits until each of its files is closed.
void stop_and_wait(OutputsState& panel);
// The inputs a run would record, by id, in strip order.
std::vector<std::uint64_t> inputs_to_record(const records::RecorderSettings& settings,
                                            const std::vector<InputEntry>& inputs);
// The REC ALL bar's figures for the OUTPUTS panel, at `now`.
router::RecView rec_view(const OutputsState& panel, const records::RecorderSettings& settings,
                         const std::vector<InputEntry>& inputs,
                         std::chrono::steady_clock::time_point now);
// The run's folder under `root` for a production name at a local time.
std::filesystem::path run_folder(const std::filesystem::path& root, std::string_view production,
                                 const std::tm& local);

}  // namespace qv::ui::recorder_ui

namespace qv::ui {
// A display name made safe as a file or folder name; "input" when nothing is left.
std::string file_safe_name(std::string_view text);
}  // namespace qv::ui
