#pragma once
// The catalogue of sources that can be found now: capture devices the media framework's device
// monitor sees (class "Video/Source") and OMT sources, each with the spec that adds it.
// Any thread; list_sources blocks while it reads the monitor and runs OMT discovery.
//
// Log target `qv_sources::devices`.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace qv::sources::devices {

struct CatalogueEntry {
  std::string name;
  std::string class_name;  // "Video/Source", ..., or "Source/Network/OMT"
  std::string spec;        // "device:<name>" or "omt:<address>"
  bool operator==(const CatalogueEntry&) const = default;
};

// Devices first (in the monitor's order, without IPU cameras, the first of a name winning),
// then OMT sources. Never fails.
std::vector<CatalogueEntry> list_sources();

// "OMT", "NDI", "DeckLink" or "Device".
std::string device_kind(const CatalogueEntry& entry);

// The source element of the device whose display name is exactly `name` (owned reference), or
// "device \"<name>\" is gone", or "Failed to create element for device".
std::expected<GstElement*, std::string> build_device_element(const std::string& name);

// Whether the process-wide monitor is running (starts it on first use).
bool monitor_running();

namespace detail {
// The folder that holds the video4linux class links ("/sys/class/video4linux"); tests point it
// elsewhere.
void set_sysfs_root(std::filesystem::path root);
}  // namespace detail

}  // namespace qv::sources::devices
