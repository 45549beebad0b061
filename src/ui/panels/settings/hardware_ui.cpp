/*
 * Turns the hardware pages' messages into changes of the saved config and builds the views those
 * pages draw. A change goes through update, which writes the config first, passes sound outputs
 * and two of the labs switches on to the running program, and then saves. The view functions go
 * the other way: they take the config, the scanned device lists and facts about the running
 * program, and work out texts, selections and restart notes without changing the config. The
 * device lists are held in SettingsState, filled by rescan, so the pages show the machine as it
 * was at the last scan.
 */
#include "panels/settings/hardware_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/panel_context.hpp"
#include "panels/audio/audio_choice.hpp"
#include "panels/audio/audio_mixer.hpp"
#include "panels/clocks/clock_ref.hpp"
#include "panels/kit/kit.hpp"
#include "panels/settings/settings_model.hpp"
#include "panels/settings/settings_state.hpp"
#include "qv/common/labs.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/platform/log.hpp"

namespace qv::ui::hardware_ui {

namespace hm = hardware_msg;
namespace ao = records::audio_output;

namespace {

// A variable that is set but empty comes back as an empty string, not as none, so callers can tell
// it from an unset one. The value is copied, so a later change of the environment doesn't reach
// it.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The mixer's own choice where the settings don't decide, from the variables as they are now.
audio_choice::Defaults sink_defaults() {
  const auto chosen = audio::audio::choose_sink();
  audio_choice::Defaults d;
  d.audio_sink_var = env("QV_AUDIO_SINK");
  d.master_sink_var = env("QV_MASTER_SINK");
  d.monitor = chosen.monitor_sink;
  d.master = chosen.master_sink;
  return d;
}

// Text for the log line only. A device is given by its id, the same key audio_output_row uses to
// find it in the scanned list.
std::string describe(const records::AudioOutput& output) {
  return std::visit(common::Overloaded{
                        [](const ao::System&) { return std::string("system"); },
                        [](const ao::Device& d) { return fmt::format("device {}", d.id); },
                        [](const ao::Off&) { return std::string("off"); },
                    },
                    output);
}

// The new sink reaches the mixer at once; the mixer opens it after its current block.
void apply_monitor(const SettingsState& settings, const PanelContext& ctx) {
  // The sink is worked out from the config, not from a message, so the new output and pair must be
  // stored there before this is called.
  const auto sink =
      audio_choice::monitor_sink(ctx.workstation.config(), settings.audio_devices, sink_defaults());
  // With no mixer there is nothing to switch; the choice still stands in the config, and update
  // saves it all the same.
  if (auto mixer = audio_mixer::mixer_of(&ctx.engine)) mixer->set_monitor_sink(sink);
}

void apply_master(const SettingsState& settings, const PanelContext& ctx) {
  const auto sink =
      audio_choice::master_sink(ctx.workstation.config(), settings.audio_devices, sink_defaults());
  if (auto mixer = audio_mixer::mixer_of(&ctx.engine)) mixer->set_master_sink(sink);
}

}  // namespace

std::vector<GpuAdapter> list_gpus() {
  std::vector<GpuAdapter> out;
  for (auto& a : engine::gpu::list_adapters()) {
    // Trailing spaces are cut so that a driver text of nothing but spaces ends up empty, and
    // gpu_view then leaves out the separator and the detail.
    auto detail = a.driver;
    while (!detail.empty() && detail.back() == ' ') detail.pop_back();
    out.push_back({std::move(a.name), std::move(detail), std::move(a.kind)});
  }
  return out;
}

std::vector<audio::AudioDevice> list_sound_outputs() { return audio::audio::list_devices(); }

// Fills both device lists once and then keeps them; only force, as the Rescan message uses it,
// looks again. The whole list is replaced, so pointers into the old ones don't outlive a scan.
void rescan(SettingsState& settings, bool force) {
  if (settings.hardware_scanned && !force) return;
  // A list function set in the settings takes the place of the real scan, for each list
  // separately.
  settings.gpu_adapters = settings.list_gpus ? settings.list_gpus() : list_gpus();
  settings.audio_devices =
      settings.list_sound_outputs ? settings.list_sound_outputs() : list_sound_outputs();
  // Set only after both lists are in, so a scan that throws is tried again on the next call.
  settings.hardware_scanned = true;
}

// Takes the message by value because the handlers move strings and outputs out of it. In each
// handler that changes the config the order matters: config first, then whatever reads the config,
// then save.
void update(SettingsState& settings, const PanelContext& ctx, HardwareMsg message) {
  auto& c = ctx.workstation.config();
  // Copies both switches from the config to the running program, so the config must be changed
  // before the call. Aligned timing isn't among them: it is only saved, and labs_view asks for a
  // restart while the running mode differs.
  auto flags = [&] {
    common::labs::set_st2110(c.labs.st2110);
    common::labs::set_virtual_sets(c.labs.virtual_sets);
  };
  auto log = [](std::string_view what, const records::AudioOutput& output) {
    log::target("switcher::hardware_ui")->info("{} output={}", what, describe(output));
  };
  std::visit(common::Overloaded{
                 [&](hm::Rescan&) { rescan(settings, true); },
                 [&](hm::Gpu& m) {
                   c.gpu = std::move(m.adapter);
                   ctx.workstation.save();
                 },
                 [&](hm::MonitorOutput& m) {
                   // Logged before the next line moves the output away.
                   log("monitor output", m.output);
                   c.audio_output = std::move(m.output);
                   // A pair number counts within one device, so a new output starts at its first
                   // pair. This has to come before apply_monitor, which would otherwise work with
                   // the old device's pair.
                   c.monitor_pair = 0;
                   apply_monitor(settings, ctx);
                   ctx.workstation.save();
                 },
                 [&](hm::MonitorPair& m) {
                   c.monitor_pair = m.pair;
                   apply_monitor(settings, ctx);
                   ctx.workstation.save();
                 },
                 [&](hm::MasterOutput& m) {
                   log("master out", m.output);
                   c.master_output = std::move(m.output);
                   // Back to the first pair, for the same reason as with the monitor, and before
                   // apply_master reads the config.
                   c.master_pair = 0;
                   apply_master(settings, ctx);
                   ctx.workstation.save();
                 },
                 [&](hm::MasterPair& m) {
                   c.master_pair = m.pair;
                   apply_master(settings, ctx);
                   ctx.workstation.save();
                 },
                 [&](hm::Restart&) { ctx.restart_in_format(); },
                 [&](hm::AlignedTiming& m) {
                   c.labs.aligned_timing = m.on;
                   ctx.workstation.save();
                 },
                 [&](hm::St2110& m) {
                   c.labs.st2110 = m.on;
                   flags();
                   ctx.workstation.save();
                 },
                 [&](hm::VirtualSets& m) {
                   c.labs.virtual_sets = m.on;
                   flags();
                   ctx.workstation.save();
                 },
             },
             message);
}

// Gathers what the running program reports about time in one place, so labs_view gets it as an
// argument and can be given any state.
LabsFacts labs_facts() {
  return {common::time::timing(), common::time::tai_offset(), common::time::timeline_status()};
}

LabsView labs_view(const Reads& reads, const LabsFacts& facts) {
  using namespace widgets;
  const auto& labs = reads.config.labs;
  LabsView v;
  v.aligned_timing = labs.aligned_timing;
  v.st2110 = labs.st2110;
  v.virtual_sets = labs.virtual_sets;
  // This is the mode the program runs in, not the saved switch; the two differ between a change
  // and the restart.
  const bool aligned = facts.timing == common::TimingMode::Aligned;
  if (aligned)
    v.running = fmt::format(
        "Running now: aligned to TAI (TAI − UTC {} s, {}).", facts.tai_offset.first,
        facts.tai_offset.second ? "from the system clock"
                                : "assumed: the system clock doesn't say — set by chrony / ptp4l");
  else
    v.running = "Running now: free-run (frames start when the switcher does).";
  if (aligned) {
    v.status_block = true;
    // No clock reference and a reference without a reading yet look the same here: both show as
    // checking.
    const auto reading = reads.clock_ref ? reads.clock_ref->get() : std::nullopt;
    if (!reading) {
      v.clock_line = "Clock reference: checking…";
      v.clock_colour = CAPTION_TEXT;
    } else {
      const auto word = reading->label();
      v.clock_line = fmt::format("Clock reference: {} — {}", word, reading->detail);
      v.clock_colour = word == "PTP LOCKED" || word == "NTP" ? GREEN : AMBER;
      v.ptp_caption = reading->ptp_unreadable;
    }
    // Without a valid timeline its line and the big_step mark keep their initial values.
    if (facts.timeline.valid) {
      const auto e = facts.timeline.error_ns;
      const auto s = facts.timeline.slew_ppb;
      if (s == 0) {
        v.timeline_line = fmt::format("Media timeline: on the system's TAI ({:+} ns).", e);
        v.timeline_colour = CAPTION_TEXT;
      } else {
        // Seconds left, at 200,000 ns worked off per second and never shown as less than one. An
        // error of 36,000,000 ns gives 180 s, shown as "3 min"; 10,000,000 ns gives "50 s".
        const double d = std::max(1.0, std::abs(static_cast<double>(e)) / 200'000.0);
        const auto to_go =
            d >= 120 ? fmt::format("{:.0f} min", d / 60) : fmt::format("{:.0f} s", d);
        // The error goes from ns to ms and the slew from ppb to ppm. The latter is a whole-number
        // division, so 200,000 ppb shows as +200.
        v.timeline_line = fmt::format(
            "Media timeline: {:+.3f} ms off the system's TAI (the clock was stepped) — slewing "
            "back at {:+} ppm, about {} to go. No frames jump.",
            static_cast<double>(e) / 1e6, s / 1000, to_go);
        v.timeline_colour = AMBER;
      }
      // More than a second off in either direction; exactly one second doesn't count.
      v.big_step = e > 1'000'000'000 || e < -1'000'000'000;
    }
  }
  v.timing_restart = aligned != labs.aligned_timing;
  const bool runs = reads.node_runs;
  // With ST 2110 on, a restart is due when the node's running state differs from its saved
  // setting; with it off, whenever the node still runs.
  v.nmos_restart = labs.st2110 ? runs != reads.config.nmos.enabled : runs;
  return v;
}

GpuView gpu_view(const Reads& reads, std::string_view in_use, bool override_set) {
  const auto& gpu = reads.config.gpu;
  // The engine names its adapter with the graphics API after it: "llvmpipe (…) (Gl)".
  std::string_view bare = in_use;
  if (bare.ends_with(" (Gl)")) bare.remove_suffix(5);
  GpuView v;
  // Stands first and carries no adapter, so an unset config value matches it in the selection loop
  // below.
  v.options.push_back({"Automatic (the system's choice)", std::nullopt});
  bool saved_here = false;
  const GpuAdapter* used = nullptr;
  for (const auto& a : reads.settings.gpu_adapters) {
    const bool is_used = a.name == bare;
    // If two adapters share the name in use, both are marked, but the first one supplies the
    // driver text.
    if (is_used && !used) used = &a;
    v.options.push_back(
        {fmt::format("{} ({}){}", a.name, a.kind, is_used ? " \u2014 in use" : ""), a.name});
    if (gpu && *gpu == a.name) saved_here = true;
  }
  // A saved adapter missing from the scan still gets an entry, so the selection shows what is
  // saved instead of falling back to automatic.
  if (gpu && !saved_here) v.options.push_back({fmt::format("{} (not here)", *gpu), gpu});
  for (std::size_t i = 0; i < v.options.size(); ++i)
    if (v.options[i].adapter == gpu) {
      v.selected = i;
      break;
    }
  v.in_use = fmt::format("In use: {}{}", in_use,
                         used && !used->detail.empty() ? " \u00b7 " + used->detail : "");
  // saved_here is true only when gpu holds a value, which makes the dereference valid.
  v.restart_note = saved_here && *gpu != bare;
  if (!v.restart_note && override_set)
    v.override_note = "QV_GPU_ADAPTER is set: it chooses the GPU instead.";
  return v;
}

// Builds one sound row by handing the scanned devices to audio_output_row and moving its result
// into the view's own type. The monitor flag also decides whether the desktop's default output is
// offered, so the master row doesn't list it.
OutputRow output_row(const Reads& reads, std::string label, std::string off_label,
                     const records::AudioOutput& saved, std::uint32_t pair, bool monitor) {
  // The row model needs just id, name and channel count, so the channel lists are reduced to their
  // size.
  std::vector<settings::AudioDevice> devices;
  for (const auto& d : reads.settings.audio_devices)
    devices.push_back({d.id, d.name, static_cast<std::uint32_t>(d.channels.size())});
  auto model = settings::audio_output_row(devices, saved, monitor, off_label, pair);
  OutputRow row;
  row.label = std::move(label);
  row.monitor = monitor;
  for (auto& o : model.options) row.options.push_back({std::move(o.label), std::move(o.value)});
  row.selected = model.selected;
  row.pairs = std::move(model.pairs);
  row.pair_selected = model.pair;
  return row;
}

// A set variable changes only the note and the overridden mark; the rows go on showing the saved
// choice.
SoundView sound_view(const Reads& reads, bool audio_var, bool master_var) {
  const auto& c = reads.config;
  SoundView v;
  v.monitor = output_row(reads, "Monitor", "Off (no monitor output)", c.audio_output,
                         static_cast<std::uint32_t>(c.monitor_pair), true);
  v.master = output_row(reads, "Master out", "Off (no master out)", c.master_output,
                        static_cast<std::uint32_t>(c.master_pair), false);
  v.monitor_overridden = audio_var;
  v.monitor_note = audio_var ? "QV_AUDIO_SINK is set: it chooses the monitor's output instead."
                             : "The AUDIO tab's monitor (MON): the bus picked there, at its "
                               "level, for headphones or the gallery's speakers.";
  v.master_overridden = master_var;
  v.master_note = master_var
                      ? "QV_MASTER_SINK is set: it chooses the master out instead."
                      : "The master mix itself, after the master fader, as on air: to a desk, an "
                        "embedder or a transmitter. Not touched by the monitor's level or mute. "
                        "Off unless chosen.";
  return v;
}

}  // namespace qv::ui::hardware_ui

namespace qv::ui {

namespace settings {

// Lists the options in a fixed order: the desktop's default if offered, the scanned devices, a
// saved device that isn't connected, and off last.
AudioOutputRow audio_output_row(const std::vector<AudioDevice>& devices,
                                const records::AudioOutput& current, bool offer_default,
                                std::string_view off_text, std::size_t current_pair) {
  namespace ao = records::audio_output;
  AudioOutputRow row;
  if (offer_default) row.options.push_back({ao::System{}, "The desktop's default output"});
  for (const auto& d : devices) {
    row.options.push_back(
        {ao::Device{d.id, d.name},
         d.channels > 2 ? fmt::format("{} ({} channels)", d.name, d.channels) : d.name});
  }
  const auto* dev = std::get_if<ao::Device>(&current);
  const AudioDevice* found = nullptr;
  if (dev) {
    // Devices are matched by id, so one whose name has changed still counts as connected and keeps
    // its channel pairs.
    const auto it = std::ranges::find(devices, dev->id, &AudioDevice::id);
    if (it != devices.end())
      found = &*it;
    else
      row.options.push_back({*dev, fmt::format("{} (not connected)", dev->name)});
  }
  row.options.push_back({ao::Off{}, std::string(off_text)});
  for (std::size_t i = 0; i < row.options.size(); ++i)
    if (row.options[i].value == current) row.selected = i;
  // Whole pairs only: 8 channels give 4 pairs, 5 give 2 with the last channel left out. A device
  // with two channels or fewer, or one not connected, counts as one pair, and then no pair list is
  // built.
  const std::size_t pairs = found && found->channels > 2 ? found->channels / 2 : 1;
  if (pairs > 1) {
    for (std::size_t n = 0; n < pairs; ++n)
      row.pairs.push_back(fmt::format("Channels {}–{}", 2 * n + 1, 2 * n + 2));
    // A saved pair beyond the device's range shows as the first: pair 5 on 8 channels becomes 0.
    // Only the row changes, not the config.
    row.pair = current_pair < pairs ? current_pair : 0;
  }
  return row;
}

}  // namespace settings

}  // namespace qv::ui
