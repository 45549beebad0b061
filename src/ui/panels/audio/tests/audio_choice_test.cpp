// The sinks of the master mix and the monitor feed from the environment and the settings.
#include "panels/audio/audio_choice.hpp"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

namespace ao = records::audio_output;
using Sink = std::optional<std::string>;

// A set variable beats the stored setting, and an unset one leaves the choice to it: with
// master_var "none" the master gets no sink although the settings name a USB device. Off in the
// settings still takes a sink when audio_var names one.
TEST(AudioChoice, EnvironmentThenSettingsThenTheDevice) {
  const std::vector<audio::AudioDevice> devices{{"alsa_output.usb", "USB", {"FL", "FR"}}};
  // Says yes to pulsesink alone, so the expected default does not depend on what the machine has
  // installed.
  auto pulse = [](std::string_view n) { return n == "pulsesink"; };
  struct Case {
    const char* what;
    std::optional<std::string> audio_var, master_var;
    records::AudioOutput monitor, master;
    // No value means no sink at all. A device id is written between double quotes, so a quote
    // inside it is dropped: gone"id becomes device="goneid".
    Sink want_monitor, want_master;
  } cases[] = {
      {"neither set, both System: one default",
       {},
       {},
       ao::System{},
       ao::System{},
       "pulsesink",
       "pulsesink"},
      {"QV_MASTER_SINK none wins",
       {},
       "none",
       ao::System{},
       ao::Device{"alsa_output.usb", "USB"},
       "pulsesink",
       {}},
      {"QV_MASTER_SINK empty: none", {}, "", ao::System{}, ao::System{}, "pulsesink", {}},
      {"QV_AUDIO_SINK for the monitor and a System master",
       "fakesink",
       {},
       ao::Off{},
       ao::System{},
       "fakesink",
       "fakesink"},
      {"QV_AUDIO_SINK none", "none", {}, ao::System{}, ao::Off{}, {}, {}},
      {"a connected device",
       {},
       {},
       ao::Device{"alsa_output.usb", "USB"},
       ao::Off{},
       "pulsesink device=\"alsa_output.usb\"",
       {}},
      {"a device not connected is still tried",
       {},
       {},
       ao::Device{"gone\"id", "Gone"},
       ao::System{},
       "pulsesink device=\"goneid\"",
       "pulsesink"},
  };
  for (const auto& c : cases) {
    records::SwitcherConfig config;
    config.audio_output = c.monitor;
    config.master_output = c.master;
    const auto d = audio_choice::defaults(c.audio_var, c.master_var, pulse);
    EXPECT_EQ(audio_choice::monitor_sink(config, devices, d), c.want_monitor) << c.what;
    EXPECT_EQ(audio_choice::master_sink(config, devices, d), c.want_master) << c.what;
  }
  // Off yields no sink even though the defaults passed in would give pulsesink.
  EXPECT_EQ(audio_choice::audio_sink(ao::Off{}, 0, {}, audio_choice::defaults({}, {}, pulse)),
            Sink{});
}

}  // namespace
}  // namespace qv::ui
