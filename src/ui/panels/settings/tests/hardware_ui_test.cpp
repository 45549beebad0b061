// The GPU and Sound card pages (their lists, choices and notes) and the Varek Labs page (its
// switches, the timing status lines and the restart notes).
#include "panels/settings/hardware_ui.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "panels/clocks/clock_ref.hpp"
#include "panels/kit/kit.hpp"
#include "panels/nmos/nmos_ui.hpp"
#include "qv/common/labs.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/require.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

using hardware_ui::LabsFacts;
using namespace widgets;
namespace hm = hardware_msg;

// What the pages read of the App, as the settings dialog gives it.
hardware_ui::Reads reads_of(const App& app) {
  // Builds the same four values as pages_view does for the hardware pages. The node check and the
  // clock pointer are taken at the call, so a test that replaces either has to call this again.
  return {app.config, app.settings, app.nmos.node != nullptr, app.clock_ref.get()};
}

class Labs : public ::testing::Test, public testing::AppFixture {
 protected:
  // The two labs switches are process-wide, so unlike the fixture's App they would stay on for the
  // next test in the same process.
  void TearDown() override {
    common::labs::set_st2110(false);
    common::labs::set_virtual_sets(false);
  }
  // Facts of an aligned run: a TAI − UTC offset of 37 s that the system clock itself reports, and
  // a timeline with its error in nanoseconds. `slew` is in parts per billion, so 200'000 reads as
  // +200 ppm on the page.
  static LabsFacts aligned(std::int64_t error_ns = 0, std::int64_t slew = 0, bool valid = true) {
    return {common::TimingMode::Aligned, {37, true}, {valid, error_ns, slew}};
  }
};

// Follows the switches into the config in memory, the process flags and switcher.json. The last
// step turns ST 2110 off alone, to show that one switch doesn't clear another.
TEST_F(Labs, SwitchesSaveAndSetTheProcessFlags) {
  hardware_ui::update(app.settings, app.panel_context(), hm::St2110{true});
  EXPECT_TRUE(app.config.labs.st2110);
  EXPECT_TRUE(common::labs::st2110_on());
  hardware_ui::update(app.settings, app.panel_context(), hm::VirtualSets{true});
  EXPECT_TRUE(common::labs::virtual_sets_on());
  hardware_ui::update(app.settings, app.panel_context(), hm::AlignedTiming{true});
  std::ifstream saved(dir.path() / "switcher.json");
  const auto json = nlohmann::json::parse(saved);
  EXPECT_EQ(json["labs"]["st2110"], true);
  EXPECT_EQ(json["labs"]["virtual_sets"], true);
  EXPECT_EQ(json["labs"]["aligned_timing"], true);
  hardware_ui::update(app.settings, app.panel_context(), hm::St2110{false});
  EXPECT_FALSE(common::labs::st2110_on());
  EXPECT_TRUE(common::labs::virtual_sets_on());
}

TEST_F(Labs, FreeRunAndTheTimingRestartNote) {
  // The restart note compares the saved switch with the mode that runs: free-run with the switch
  // on needs a restart, and so does aligned with it off. Turning the switch back clears the note,
  // as each view works it out anew.
  const LabsFacts free_run{common::TimingMode::FreeRun, {37, false}, {}};
  auto v = hardware_ui::labs_view(reads_of(app), free_run);
  EXPECT_EQ(v.running, "Running now: free-run (frames start when the switcher does).");
  EXPECT_FALSE(v.status_block);
  EXPECT_FALSE(v.timing_restart);
  app.config.labs.aligned_timing = true;
  EXPECT_TRUE(hardware_ui::labs_view(reads_of(app), free_run).timing_restart);
  app.config.labs.aligned_timing = false;
  EXPECT_FALSE(hardware_ui::labs_view(reads_of(app), free_run).timing_restart);

  // The switch is off again, so an aligned run now disagrees with it. The false beside 37 marks
  // the offset as assumed, and the empty timeline status gives no timeline line.
  v = hardware_ui::labs_view(reads_of(app), {common::TimingMode::Aligned, {37, false}, {}});
  EXPECT_EQ(v.running,
            "Running now: aligned to TAI (TAI − UTC 37 s, assumed: the system clock doesn't say "
            "— set by chrony / ptp4l).");
  EXPECT_TRUE(v.timing_restart);
  EXPECT_EQ(v.clock_line, "Clock reference: checking…");
  EXPECT_EQ(v.clock_colour, CAPTION_TEXT);
  EXPECT_FALSE(v.timeline_line);
}

TEST_F(Labs, ClockReferenceWords) {
  app.clock_ref = std::make_shared<clock_ref::Cell>();
  struct Case {
    ClockSource source;
    bool synced;
    std::optional<double> error_us;
    const char* word;
    Rgba colour;
  };
  // The error can unlock a source that reports itself synced: for PTP an error of -9.5 µs passes
  // and 10.0 µs no longer does, and for NTP 20000 µs, or 20 ms, is too much. An NTP clock that
  // gives no error still counts as good.
  const Case cases[] = {
      {ClockSource::Ptp, true, -9.5, "PTP LOCKED", GREEN},
      {ClockSource::Ptp, true, 10.0, "PTP UNLOCKED", AMBER},
      {ClockSource::Ntp, true, std::nullopt, "NTP", GREEN},
      {ClockSource::Ntp, true, 20000.0, "NTP UNLOCKED", AMBER},
      {ClockSource::None, false, std::nullopt, "FREE-RUN CLOCK", AMBER},
  };
  for (const auto& c : cases) {
    ClockStatus s;
    s.source = c.source;
    s.synced = c.synced;
    s.error_us = c.error_us;
    s.detail = "detail";
    app.clock_ref->set(s);
    const auto v = hardware_ui::labs_view(reads_of(app), aligned());
    EXPECT_EQ(v.clock_line, std::string("Clock reference: ") + c.word + " — detail");
    EXPECT_EQ(v.clock_colour, c.colour) << c.word;
  }
}

TEST_F(Labs, TimelineLines) {
  struct Case {
    std::int64_t e, s;
    const char* line;
    bool big;
  };
  // Zero slew gives the on-TAI sentence even with an error of a second. In the second row 5 s of
  // error at 200 ppm shrinks by 200 µs each second, which takes 25000 s, or about 417 min. The
  // last two rows fix the edge of the big step: exactly one second isn't one, a nanosecond more
  // is.
  const Case cases[] = {
      {1500, 0, "Media timeline: on the system's TAI (+1500 ns).", false},
      {5'000'000'000, 200'000,
       "Media timeline: +5000.000 ms off the system's TAI (the clock was stepped) — slewing back "
       "at +200 ppm, about 417 min to go. No frames jump.",
       true},
      {-100'000, -10'000,
       "Media timeline: -0.100 ms off the system's TAI (the clock was stepped) — slewing back at "
       "-10 ppm, about 1 s to go. No frames jump.",
       false},
      {1'000'000'000, 0, "Media timeline: on the system's TAI (+1000000000 ns).", false},
      {1'000'000'001, 0, "Media timeline: on the system's TAI (+1000000001 ns).", true},
  };
  for (const auto& c : cases) {
    const auto v = hardware_ui::labs_view(reads_of(app), aligned(c.e, c.s));
    ASSERT_TRUE(v.timeline_line);
    EXPECT_EQ(*v.timeline_line, c.line);
    EXPECT_EQ(v.timeline_colour, c.s == 0 ? CAPTION_TEXT : AMBER);
    EXPECT_EQ(v.big_step, c.big) << c.e;
  }
}

TEST_F(Labs, NmosNoteFollowsWhetherANodeWillRun) {
  // A node is due when both the labs switch and NMOS are on, and the note shows when that differs
  // from whether one runs. The four checks cover due or not against running or not.
  app.config.labs.st2110 = true;
  app.config.nmos.enabled = false;
  EXPECT_FALSE(hardware_ui::labs_view(reads_of(app), aligned()).nmos_restart);
  app.config.nmos.enabled = true;
  EXPECT_TRUE(hardware_ui::labs_view(reads_of(app), aligned()).nmos_restart);
  app.nmos.node = std::make_shared<nmos_ui::NmosRun>();
  EXPECT_FALSE(hardware_ui::labs_view(reads_of(app), aligned()).nmos_restart);
  app.config.labs.st2110 = false;
  EXPECT_TRUE(hardware_ui::labs_view(reads_of(app), aligned()).nmos_restart)
      << "a node runs, none will";
}

namespace ao = records::audio_output;

class Hardware : public ::testing::Test, public testing::AppFixture {
 protected:
  void SetUp() override {
    // The listers read the vectors when called, so a test changes `gpus` or `devices` and rescans
    // to have the pages see it. Counting the GPU calls tells a fresh listing from a kept one with
    // the same content.
    app.settings.list_gpus = [this] {
      ++gpu_listings;
      return gpus;
    };
    app.settings.list_sound_outputs = [this] { return devices; };
  }
  static audio::AudioDevice device(std::string id, std::string name, std::uint32_t channels) {
    return {std::move(id), std::move(name), audio::audio::channel_names(channels)};
  }
  // Loads the file afresh, so a check through it proves the save and not just the change to
  // app.config.
  records::SwitcherConfig saved() { return records::ConfigFile(dir.path()).load(); }
  static std::vector<std::string> labels(const hardware_ui::OutputRow& row) {
    std::vector<std::string> out;
    for (const auto& o : row.options) out.push_back(o.label);
    return out;
  }
  int gpu_listings = 0;
  std::vector<GpuAdapter> gpus{{"AMD Radeon", "radeonsi 4.6 Mesa", "discrete"},
                               {"llvmpipe (LLVM 15)", "", "software, slow"}};
  std::vector<audio::AudioDevice> devices;
};

TEST_F(Hardware, TheListsComeWithTheFirstPageAndAgainOnlyOnRefresh) {
  app.update(msg::SetSwitcherSettingsPage{SwitcherPage::General});
  EXPECT_FALSE(app.settings.hardware_scanned);
  app.update(msg::SetSwitcherSettingsPage{SwitcherPage::Gpu});
  EXPECT_EQ(app.settings.gpu_adapters, gpus);
  // Added after the scan: if either page listed again on opening, this adapter would show up, yet
  // the size has to stay 2 until Rescan brings it to 3.
  gpus.push_back({"Intel UHD", "", "integrated"});
  app.update(msg::SetSwitcherSettingsPage{SwitcherPage::SoundCard});
  app.update(msg::SetSwitcherSettingsPage{SwitcherPage::Gpu});
  EXPECT_EQ(gpu_listings, 1) << "a page opened again keeps the run's lists";
  EXPECT_EQ(app.settings.gpu_adapters.size(), 2u);
  app.update(msg::Hardware{hm::Rescan{}});
  EXPECT_EQ(gpu_listings, 2);
  EXPECT_EQ(app.settings.gpu_adapters.size(), 3u);
}

TEST_F(Hardware, GpuChoicesAndTheirNotes) {
  hardware_ui::rescan(app.settings, true);
  // The running adapter's name ends in a "(Gl)" that the listed names lack, and it holds
  // parentheses of its own, so matching it to the list can't simply cut at the first one.
  const std::string in_use = "llvmpipe (LLVM 15) (Gl)";
  struct Case {
    std::optional<std::string> saved;
    bool override_set;
    std::vector<std::string> options;
    std::size_t selected;
    bool restart;
    bool override_note;
  };
  const std::vector<std::string> listed{"Automatic (the system's choice)", "AMD Radeon (discrete)",
                                        "llvmpipe (LLVM 15) (software, slow) — in use"};
  auto with = [&](std::string extra) {
    auto v = listed;
    v.push_back(std::move(extra));
    return v;
  };
  // Automatic is option 0 and the listed GPUs follow, so the AMD card is 1; a saved GPU that isn't
  // listed is appended as option 3 and stays selected. The restart note needs a saved, listed GPU
  // other than the one in use. The override note shows when the override is set and no restart
  // note takes its place.
  const Case cases[] = {
      {std::nullopt, false, listed, 0, false, false},
      {"AMD Radeon", false, listed, 1, true, false},
      {"AMD Radeon", true, listed, 1, true, false},  // the restart note wins
      {"llvmpipe (LLVM 15)", true, listed, 2, false, true},
      {std::nullopt, true, listed, 0, false, true},
      {"Gone GPU", false, with("Gone GPU (not here)"), 3, false, false},
      {"Gone GPU", true, with("Gone GPU (not here)"), 3, false, true},
  };
  for (const auto& c : cases) {
    app.config.gpu = c.saved;
    const auto v = hardware_ui::gpu_view(reads_of(app), in_use, c.override_set);
    std::vector<std::string> got;
    for (const auto& o : v.options) got.push_back(o.label);
    EXPECT_EQ(got, c.options) << c.saved.value_or("auto");
    EXPECT_EQ(v.selected, c.selected) << c.saved.value_or("auto");
    EXPECT_EQ(v.options[v.selected].adapter, c.saved);
    EXPECT_EQ(v.restart_note, c.restart) << c.saved.value_or("auto");
    EXPECT_EQ(v.override_note.has_value(), c.override_note) << c.saved.value_or("auto");
  }
  EXPECT_EQ(hardware_ui::gpu_view(reads_of(app), in_use, true).override_note,
            "QV_GPU_ADAPTER is set: it chooses the GPU instead.");
  EXPECT_EQ(hardware_ui::gpu_view(reads_of(app), in_use, false).in_use, "In use: " + in_use);
  gpus[0].name = "llvmpipe (LLVM 15)";
  gpus[0].detail = "swrast 4.5 Mesa 22.3.6";
  hardware_ui::rescan(app.settings, true);
  EXPECT_EQ(hardware_ui::gpu_view(reads_of(app), in_use, false).in_use,
            "In use: " + in_use + " · swrast 4.5 Mesa 22.3.6")
      << "the first of a name gives the detail";

  // Choosing saves; nothing else changes in the running program.
  app.update(msg::Hardware{hm::Gpu{"AMD Radeon"}});
  EXPECT_EQ(saved().gpu, "AMD Radeon");
  app.update(msg::Hardware{hm::Gpu{std::nullopt}});
  EXPECT_EQ(saved().gpu, std::nullopt);
}

TEST_F(Hardware, OutputRowsOfferDevicesAndTheirChannelPairs) {
  devices = {device("desk", "Desk", 2), device("six", "Six", 6), device("three", "Three", 3),
             device("five", "Five", 5)};
  hardware_ui::rescan(app.settings, true);
  auto row = [&](const records::AudioOutput& saved, std::uint32_t pair, bool monitor) {
    return hardware_ui::output_row(reads_of(app), "Master out", "Off (no master out)", saved, pair,
                                   monitor);
  };
  using Pairs = std::vector<std::string>;
  const Pairs three{"Channels 1–2", "Channels 3–4", "Channels 5–6"};
  struct Case {
    records::AudioOutput saved;
    std::uint32_t pair;
    std::optional<std::size_t> selected;
    Pairs pairs;
    std::size_t pair_selected;
  };
  // The four devices come in their listed order, then Off at 4. Pairs count from zero: pair 2 of
  // six channels is "Channels 5–6", and pair 7 falls back to 0. An odd last channel makes no pair,
  // so five channels give two; a single pair leaves nothing to choose and the list stays empty.
  // The id alone finds a device's pairs, but selecting it takes the same name as well.
  const Case cases[] = {
      {ao::Off{}, 0, 4, {}, 0},
      {ao::Device{"desk", "Desk"}, 0, 0, {}, 0},
      {ao::Device{"six", "Six"}, 2, 1, three, 2},
      {ao::Device{"six", "Six"}, 7, 1, three, 0},  // past the card's pairs
      {ao::Device{"three", "Three"}, 0, 2, {}, 0},
      {ao::Device{"five", "Five"}, 1, 3, {"Channels 1–2", "Channels 3–4"}, 1},
      {ao::Device{"six", "Renamed"}, 0, std::nullopt, three, 0},  // same id, other name
      {ao::System{}, 0, std::nullopt, {}, 0},                     // not offered on the master row
  };
  for (const auto& c : cases) {
    const auto r = row(c.saved, c.pair, false);
    EXPECT_EQ(labels(r), (std::vector<std::string>{"Desk", "Six (6 channels)", "Three (3 channels)",
                                                   "Five (5 channels)", "Off (no master out)"}));
    EXPECT_EQ(r.selected, c.selected);
    EXPECT_EQ(r.pairs, c.pairs);
    EXPECT_EQ(r.pair_selected, c.pair_selected);
  }
  // The monitor row starts with the desktop's default, which moves the four devices to 1 to 4 and
  // puts the missing one at 5, still selected, so the page keeps showing what is saved.
  const auto gone = row(ao::Device{"usb", "USB Headset"}, 1, true);
  EXPECT_EQ(labels(gone).front(), "The desktop's default output");
  EXPECT_EQ(labels(gone)[5], "USB Headset (not connected)");
  EXPECT_EQ(gone.selected, 5u);
  EXPECT_TRUE(gone.pairs.empty()) << "one pair for a device that isn't listed";
  const auto system = row(ao::System{}, 0, true);
  EXPECT_EQ(system.selected, 0u);
  EXPECT_TRUE(system.pairs.empty());

  devices.clear();
  hardware_ui::rescan(app.settings, true);
  app.config.master_output = ao::Off{};
  const auto v = hardware_ui::sound_view(reads_of(app), false, false);
  EXPECT_EQ(labels(v.monitor),
            (std::vector<std::string>{"The desktop's default output", "Off (no monitor output)"}));
  EXPECT_EQ(labels(v.master), (std::vector<std::string>{"Off (no master out)"}));
  EXPECT_EQ(v.master.selected, 0u);
}

TEST_F(Hardware, ChoosingAnOutputSavesItFromItsFirstPairAndTheNotesNameTheVariables) {
  devices = {device("six", "Six", 6)};
  hardware_ui::rescan(app.settings, true);
  // The output goes first because choosing one sets the pair back to 0; the other way round the
  // chosen pair would be lost.
  app.update(msg::Hardware{hm::MasterOutput{ao::Device{"six", "Six"}}});
  app.update(msg::Hardware{hm::MasterPair{2}});
  EXPECT_EQ(saved().master_output, (records::AudioOutput{ao::Device{"six", "Six"}}));
  EXPECT_EQ(saved().master_pair, 2u);
  app.update(msg::Hardware{hm::MasterOutput{ao::Device{"six", "Six"}}});
  EXPECT_EQ(app.config.master_pair, 0u) << "a new choice starts from its first pair";
  app.update(msg::Hardware{hm::MonitorOutput{ao::Off{}}});
  EXPECT_EQ(saved().audio_output, (records::AudioOutput{ao::Off{}}));
  EXPECT_FALSE(app.status);

  auto v = hardware_ui::sound_view(reads_of(app), true, true);
  EXPECT_EQ(v.monitor_note, "QV_AUDIO_SINK is set: it chooses the monitor's output instead.");
  EXPECT_EQ(v.master_note, "QV_MASTER_SINK is set: it chooses the master out instead.");
  EXPECT_TRUE(v.monitor_overridden && v.master_overridden);
  v = hardware_ui::sound_view(reads_of(app), false, false);
  EXPECT_TRUE(v.monitor_note.starts_with("The AUDIO tab's monitor (MON)"));
  EXPECT_TRUE(v.master_note.starts_with("The master mix itself"));

  // A folder that can't be written keeps the choice in memory and says so.
  const auto blocker = dir.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  // A regular file stands where the config folder should be, so switcher.json can't be written
  // inside it. The choice must still reach app.config, with the error in the status.
  app.config_file = records::ConfigFile(blocker);
  app.update(msg::Hardware{hm::MonitorOutput{ao::System{}}});
  EXPECT_EQ(app.config.audio_output, (records::AudioOutput{ao::System{}}));
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(app.status->starts_with("switcher settings: ")) << *app.status;
}

TEST_F(Hardware, ThisMachinesGpuIsListedAndMarkedInUse) {
  // No name is asked for, so this is the automatic choice. The lines below dereference `used`, so
  // a machine without an adapter has to leave the test at the next line.
  auto used = engine::gpu::pick_adapter(std::nullopt);
  if (!used) QV_MISSING(Gpu) << used.error();
  // An empty lister makes the rescan ask the machine itself for its GPUs; the sound lister keeps
  // the fixture's fake.
  app.settings.list_gpus = {};
  hardware_ui::rescan(app.settings, true);
  const auto v = hardware_ui::gpu_view(reads_of(app), used->adapter_name(), false);
  // Counted because the mark has to land on exactly one option: none would mean that the list and
  // the picker name the same adapter differently, two that a second entry was taken for it.
  std::size_t in_use = 0;
  for (const auto& o : v.options)
    if (o.label.ends_with(" \u2014 in use")) {
      ++in_use;
      EXPECT_EQ(o.label,
                fmt::format("{} ({}) \u2014 in use", used->adapter().name, used->adapter().kind));
    }
  EXPECT_EQ(in_use, 1u);
  if (used->software()) {
    EXPECT_EQ(used->adapter().kind, "software, slow");
  }
  // A prefix check, as the adapter's detail may follow the name.
  EXPECT_TRUE(v.in_use.starts_with("In use: " + used->adapter_name())) << v.in_use;
}

}  // namespace
}  // namespace qv::ui
