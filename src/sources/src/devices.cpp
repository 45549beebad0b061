#include "qv/sources/devices.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <mutex>

#include "gst.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/omt.hpp"
#include "qv/sources/spec.hpp"

namespace qv::sources::devices {
namespace fs = std::filesystem;
namespace {

auto logger() { return log::target("qv_sources::devices"); }

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

GstDeviceMonitor* video_monitor() {
  static GstDeviceMonitor* monitor = []() -> GstDeviceMonitor* {
    if (!gst_init_error()) return nullptr;
    auto* m = gst_device_monitor_new();
    gst_device_monitor_add_filter(m, "Video/Source", nullptr);
    if (!gst_device_monitor_start(m)) {
      logger()->warn("device monitor failed to start: {}", "Failed to start");
      gst_object_unref(m);
      return nullptr;
    }
    return m;  // lives for the rest of the process
  }();
  return monitor;
}

std::mutex sysfs_mutex;
fs::path sysfs_root = "/sys/class/video4linux";  // guarded by sysfs_mutex

fs::path sysfs() {
  std::lock_guard lock(sysfs_mutex);
  return sysfs_root;
}

bool is_ipu(GstDevice* device) {
  gchar* display = gst_device_get_display_name(device);
  const bool by_name = display && lower(display).find("ipu") != std::string::npos;
  g_free(display);
  if (by_name) return true;
  GstStructure* props = gst_device_get_properties(device);
  if (!props) return false;
  bool ipu = false;
  for (const char* key :
       {"api.v4l2.cap.driver", "api.v4l2.cap.card", "v4l2.device.driver", "v4l2.device.card"}) {
    const char* v = gst_structure_get_string(props, key);
    if (v && lower(v).find("ipu") != std::string::npos) ipu = true;
  }
  if (!ipu) {
    if (const char* path = gst_structure_get_string(props, "device.path")) {
      std::string_view p(path);
      const auto leaf = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
      std::error_code ec;
      const auto target = fs::read_symlink(sysfs() / std::string(leaf) / "device" / "driver", ec);
      if (!ec && lower(target.string()).find("ipu") != std::string::npos) ipu = true;
    }
  }
  gst_structure_free(props);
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
    GList* list = gst_device_monitor_get_devices(monitor);
    for (GList* l = list; l; l = l->next) {
      auto* device = GST_DEVICE(l->data);
      if (is_ipu(device)) continue;
      gchar* name = gst_device_get_display_name(device);
      gchar* klass = gst_device_get_device_class(device);
      std::string n = name ? name : "";
      std::string k = klass ? klass : "";
      g_free(name);
      g_free(klass);
      bool seen = false;
      for (const auto& e : out) seen = seen || e.name == n;
      if (!seen) out.push_back({n, k, "device:" + n});
    }
    g_list_free_full(list, gst_object_unref);
  }
  if (omt::available()) {
    if (auto found = omt::discover()) {
      for (auto& address : *found) out.push_back({address, "Source/Network/OMT", "omt:" + address});
    }
  }
  return out;
}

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
  GList* list = gst_device_monitor_get_devices(monitor);
  GstDevice* chosen = nullptr;
  for (GList* l = list; l && !chosen; l = l->next) {
    gchar* display = gst_device_get_display_name(GST_DEVICE(l->data));
    if (display && name == display) chosen = GST_DEVICE(gst_object_ref(l->data));
    g_free(display);
  }
  g_list_free_full(list, gst_object_unref);
  if (!chosen) return std::unexpected(gone);
  GstElement* e = gst_device_create_element(chosen, nullptr);
  gst_object_unref(chosen);
  if (!e) return std::unexpected("Failed to create element for device");
  gst_object_ref_sink(e);
  return e;
}

}  // namespace qv::sources::devices
