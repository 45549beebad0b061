#pragma once
// The settings dialogs' state in the App, one member of it. GUI thread.

#include <functional>
#include <vector>

#include "panels/settings/hardware_msg.hpp"
#include "panels/settings/settings_msg.hpp"
#include "qv/audio/sink.hpp"

namespace qv::ui {

struct SettingsState {
  SwitcherPage switcher_page = SwitcherPage::General;
  // The Production Settings tab, kept between openings.
  ProductionPage production_tab = ProductionPage::General;
  // The GPU and Sound card pages' lists: filled when one of the pages first opens in a run, and
  // again only on REFRESH. The listers are the machine's own unless a test gives its own.
  std::vector<GpuAdapter> gpu_adapters;
  std::vector<audio::AudioDevice> audio_devices;
  bool hardware_scanned = false;
  std::function<std::vector<GpuAdapter>()> list_gpus;
  std::function<std::vector<audio::AudioDevice>()> list_sound_outputs;
};

}  // namespace qv::ui
