#pragma once
// A device provider made for the tests: devices of class "Video/Source" whose elements are
// small live test pictures. Register it before anything starts the device monitor.

#include <string>

namespace qv::sources::testing {

// Registers the provider (once per process) under the name "qvtestdevices".
void register_test_devices();
// Plugs in a device with that display name (a 320x180 NV12 picture at 25/1).
void plug(const std::string& name, const std::string& device_class = "Video/Source");
// Unplugs it: it leaves the monitor and its running elements fail as an unplugged camera does.
void unplug(const std::string& name);

}  // namespace qv::sources::testing
