/*
 * Lists the machine's video sources as catalogue entries and turns a chosen device name back into
 * a GStreamer element. Listing and building share one device monitor, started on first use.
 * Between the two a device is known just by its display name, so building looks the name up afresh
 * and can find that the device has gone. OMT senders do not come from the monitor: discovery
 * supplies them, and they follow the devices in the list.
 */
#include "qv/sources/devices.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <mutex>

#include "qv/media/gst.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/omt.hpp"
#include "qv/sources/spec.hpp"

namespace qv::sources::devices {
namespace fs = std::filesystem;
namespace {

auto devices_log() { return log::target("qv_sources::devices"); }

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The static initialiser runs once, so a failed start is remembered as null and not tried again in
// this process.
GstDeviceMonitor* video_monitor() {
  static GstDeviceMonitor* monitor = []() -> GstDeviceMonitor* {
    if (!gst_init_error()) return nullptr;
    // Owned by the holder until the start has succeeded, so the early return below also frees the
    // monitor.
    media::DeviceMonitor m(gst_device_monitor_new());
    gst_device_monitor_add_filter(m.get(), "Video/Source", nullptr);
    if (!gst_device_monitor_start(m.get())) {
      devices_log()->warn("device monitor failed to start: {}", "Failed to start");
      return nullptr;
    }
    return m.release();  // lives for the rest of the process
  }();
  return monitor;
}

std::mutex sysfs_mutex;
fs::path sysfs_root = "/sys/class/video4linux";  // guarded by sysfs_mutex

// Hands out a copy, so the lock is not held while the caller reads the file system.
fs::path sysfs() {
  std::lock_guard lock(sysfs_mutex);
  return sysfs_root;
}

// Looks for "ipu" in lower case, first in the display name, then in four driver and card
// properties, and last in the driver link under sysfs, which is read when the others gave no
// match.
bool is_ipu(GstDevice* device) {
  if (lower(media::take_string(gst_device_get_display_name(device))).find("ipu") !=
      std::string::npos)
    return true;
  media::Structure owned(gst_device_get_properties(device));
  if (!owned) return false;
  const GstStructure* props = owned.get();
  bool ipu = false;
  for (const char* key :
       {"api.v4l2.cap.driver", "api.v4l2.cap.card", "v4l2.device.driver", "v4l2.device.card"}) {
    const char* v = gst_structure_get_string(props, key);
    if (v && lower(v).find("ipu") != std::string::npos) ipu = true;
  }
  if (!ipu) {
    if (const char* path = gst_structure_get_string(props, "device.path")) {
      std::string_view p(path);
      // "/dev/video2" gives "video2", so the link read is
      // /sys/class/video4linux/video2/device/driver; a path without a slash is used whole.
      const auto leaf = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
      std::error_code ec;
      const auto target = fs::read_symlink(sysfs() / std::string(leaf) / "device" / "driver", ec);
      if (!ec && lower(target.string()).find("ipu") != std::string::npos) ipu = true;
    }
  }
  return ipu;
}

}  // namespace

void detail::set_sysfs_root(fs::path root) {
  std::lock_guard lock(sysfs_mutex);
  sysfs_root = std::move(root);
}

bool monitor_running() { return video_monitor() != nullptr; }

std::vector<CatalogueEntry> list_sources() {
  std::vector<CatalogueEntry> out;
  if (auto* monitor = video_monitor()) {
    for (GstDevice* device :
         media::ObjectList<GstDevice>(gst_device_monitor_get_devices(monitor))) {
      if (is_ipu(device)) continue;
      const auto n = media::take_string(gst_device_get_display_name(device));
      const auto k = media::take_string(gst_device_get_device_class(device));
      // Devices that share a display name give one entry, the first: the spec carries the name
      // alone, so a second entry could not be told apart when building.
      bool seen = false;
      for (const auto& e : out) seen = seen || e.name == n;
      if (!seen) out.push_back({n, k, "device:" + n});
    }
  }
  if (omt::available()) {
    if (auto found = omt::discover()) {
      for (auto& address : *found) out.push_back({address, "Source/Network/OMT", "omt:" + address});
    }
  }
  return out;
}

// The order matters: an OMT entry has the class "Source/Network/OMT", which also contains
// "Network" and would come out as NDI if that test ran first.
std::string device_kind(const CatalogueEntry& e) {
  if (e.class_name.find("OMT") != std::string::npos) return "OMT";
  if (e.class_name.find("Network") != std::string::npos) return "NDI";
  if (e.spec.find("decklink") != std::string::npos) return "DeckLink";
  // Names are matched in ASCII lower case; "decklink" has no other case forms.
  if (lower(e.name).find("decklink") != std::string::npos) return "DeckLink";
  return "Device";
}

std::expected<GstElement*, std::string> build_device_element(const std::string& name) {
  auto* monitor = video_monitor();
  const auto gone = fmt::format("device {} is gone", sources::quoted(name));
  if (!monitor) return std::unexpected(gone);
  media::Device chosen;
  for (GstDevice* device : media::ObjectList<GstDevice>(gst_device_monitor_get_devices(monitor))) {
    media::Text display(gst_device_get_display_name(device));
    if (display && name == display.get()) {
      // The list ends with the loop, so the chosen device needs a reference of its own to outlive
      // it.
      chosen = media::ref(device);
      break;
    }
  }
  if (!chosen) return std::unexpected(gone);
  media::Element e = media::adopt(gst_device_create_element(chosen.get(), nullptr));
  if (!e) return std::unexpected("Failed to create element for device");
  // The holder lets go here, and the caller takes the element over.
  return e.release();
}

}  // namespace qv::sources::devices
