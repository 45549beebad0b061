#pragma once
// The Switcher Settings pages that choose the machine's hardware and its experimental features:
// their messages, and the Varek Labs page as a display-free view with its timing status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panels/kit/button_looks.hpp"
#include "panels/settings/hardware_msg.hpp"
#include "qv/audio/sink.hpp"
#include "qv/common/time.hpp"
#include "qv/records/config.hpp"

namespace qv::ui {
struct ClockStatus;
struct PanelContext;
struct SettingsState;
namespace clock_ref {
class Cell;
}
}  // namespace qv::ui

namespace qv::ui::hardware_ui {

// What the pages read: the workstation's settings, the settings dialog's state (the GPUs and
// the sound outputs listed), whether an NMOS node runs, and the clock reference (none: not
// watched).
struct Reads {
  const records::SwitcherConfig& config;
  const SettingsState& settings;
  bool node_runs = false;
  const clock_ref::Cell* clock_ref = nullptr;
};

void update(SettingsState& settings, const PanelContext& ctx, HardwareMsg message);

// Lists the GPU adapters and the sound outputs again (GUI thread; waits for both). Without
// `force` it does nothing once they have been listed in this run.
void rescan(SettingsState& settings, bool force);

// The machine's own listers, used when the App has none of its own.
std::vector<GpuAdapter> list_gpus();
std::vector<audio::AudioDevice> list_sound_outputs();

struct GpuOption {
  std::string label;
  std::optional<std::string> adapter;  // none: automatic
};
struct GpuView {
  std::vector<GpuOption> options;
  std::size_t selected = 0;
  std::string in_use;         // "In use: …"
  bool restart_note = false;  // the saved GPU is here and is not the one in use
  std::optional<std::string> override_note;
};
// `in_use` is the engine's adapter name; `override_set`: QV_GPU_ADAPTER is set.
GpuView gpu_view(const Reads& reads, std::string_view in_use, bool override_set);

struct OutputOption {
  std::string label;
  records::AudioOutput output;
};
// One output row of the Sound card page: the output pick list, and the pair pick list when the
// saved choice has two pairs or more.
struct OutputRow {
  std::string label;
  std::vector<OutputOption> options;
  std::optional<std::size_t> selected;
  std::vector<std::string> pairs;  // "Channels 1–2", …; empty: no pair list
  std::size_t pair_selected = 0;
  bool monitor = false;
};
OutputRow output_row(const Reads& reads, std::string label, std::string off_label,
                     const records::AudioOutput& saved, std::uint32_t pair, bool monitor);

struct SoundView {
  OutputRow monitor;
  OutputRow master;
  std::string monitor_note;  // the override note or the help text
  bool monitor_overridden = false;
  std::string master_note;
  bool master_overridden = false;
};
// `audio_var` / `master_var`: QV_AUDIO_SINK / QV_MASTER_SINK are set.
SoundView sound_view(const Reads& reads, bool audio_var, bool master_var);

// What the Varek Labs page reads at one moment, so that tests can give their own.
struct LabsFacts {
  common::TimingMode timing = common::TimingMode::FreeRun;
  std::pair<std::int64_t, bool> tai_offset{37, false};
  common::MediaTimelineStatus timeline;
};
LabsFacts labs_facts();

struct LabsView {
  bool aligned_timing = false;
  bool st2110 = false;
  bool virtual_sets = false;
  std::string running;  // "Running now: …"
  // Only while the media clock runs aligned.
  bool status_block = false;
  std::string clock_line;
  Rgba clock_colour;
  bool ptp_caption = false;
  std::optional<std::string> timeline_line;
  Rgba timeline_colour;
  bool big_step = false;  // the note and RE-ALIGN
  bool timing_restart = false;
  bool nmos_restart = false;
};
LabsView labs_view(const Reads& reads, const LabsFacts& facts);

}  // namespace qv::ui::hardware_ui

namespace qv::ui {

namespace settings {
struct AudioDevice {
  std::string id;
  std::string name;
  std::uint32_t channels = 2;
};
struct AudioOption {
  records::AudioOutput value;
  std::string label;
  bool operator==(const AudioOption&) const = default;
};
struct AudioOutputRow {
  std::vector<AudioOption> options;
  std::optional<std::size_t> selected;
  std::vector<std::string> pairs;  // empty: no pair list
  std::size_t pair = 0;
  bool operator==(const AudioOutputRow&) const = default;
};
AudioOutputRow audio_output_row(const std::vector<AudioDevice>& devices,
                                const records::AudioOutput& current, bool offer_default,
                                std::string_view off_text, std::size_t current_pair);
}  // namespace settings

}  // namespace qv::ui
