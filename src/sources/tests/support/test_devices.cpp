/*
 * Lets a test make capture devices appear and vanish inside GStreamer's device monitoring. plug()
 * hands a new device to the one provider instance, and the device's create_element builds a live
 * test picture and records a weak reference to it under the display name. unplug() uses that name
 * to withdraw the device and post an error from the recorded elements that are still alive. One
 * mutex guards the provider pointer and both maps, and it is released before devices are added,
 * removed or failed.
 */
#include "support/test_devices.hpp"

#include <gst/gst.h>

#include <map>
#include <mutex>
#include <vector>

// GObject casts freely between an instance and its parent, so the parent struct must stay the
// first member here and in the three structs below.
struct QvTestDevice {
  GstDevice parent;
};
struct QvTestDeviceClass {
  GstDeviceClass parent_class;
};
struct QvTestProvider {
  GstDeviceProvider parent;
};
struct QvTestProviderClass {
  GstDeviceProviderClass parent_class;
};

// The macros declare static _class_init and _init functions with these prefixes at global scope,
// so their definitions have to stay outside the anonymous namespace.
G_DEFINE_TYPE(QvTestDevice, qv_test_device, GST_TYPE_DEVICE)
G_DEFINE_TYPE(QvTestProvider, qv_test_provider, GST_TYPE_DEVICE_PROVIDER)

namespace {

std::mutex mutex;
GstDeviceProvider* provider = nullptr;               // guarded by mutex
std::map<std::string, GstDevice*> devices;           // guarded by mutex
std::map<std::string, std::vector<GWeakRef*>> made;  // guarded by mutex

GstElement* create_element(GstDevice* device, const gchar* name) {
  GstElement* bin = gst_bin_new(nullptr);
  GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  g_object_set(src, "is-live", TRUE, nullptr);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", "width",
                                      G_TYPE_INT, 320, "height", G_TYPE_INT, 180, "framerate",
                                      GST_TYPE_FRACTION, 25, 1, nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  gst_bin_add_many(GST_BIN(bin), src, filter, nullptr);
  gst_element_link(src, filter);
  GstPad* pad = gst_element_get_static_pad(filter, "src");
  // The inner pad is not reachable from outside the bin; the ghost pad lets a pipeline link the
  // bin like a single source element.
  gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
  gst_object_unref(pad);
  if (name) gst_object_set_name(GST_OBJECT(bin), name);
  gchar* display = gst_device_get_display_name(device);
  // GObject remembers the address of a GWeakRef, so each one sits on the heap and a growing vector
  // moves only the pointers.
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, bin);
  std::lock_guard lock(mutex);
  made[display].push_back(ref);
  g_free(display);
  return bin;
}

// Probing finds nothing because devices come solely from plug().
GList* probe(GstDeviceProvider*) { return nullptr; }
gboolean start(GstDeviceProvider*) { return TRUE; }
void stop(GstDeviceProvider*) {}

}  // namespace

static void qv_test_device_class_init(QvTestDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = create_element;
}
static void qv_test_device_init(QvTestDevice*) {}

static void qv_test_provider_class_init(QvTestProviderClass* klass) {
  auto* dpc = GST_DEVICE_PROVIDER_CLASS(klass);
  dpc->probe = probe;
  dpc->start = start;
  dpc->stop = stop;
  gst_device_provider_class_set_static_metadata(dpc, "QV test devices", "Source/Video",
                                                "Test capture devices", "qv");
}
static void qv_test_provider_init(QvTestProvider*) {}

namespace qv::sources::testing {

void register_test_devices() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    gst_device_provider_register(nullptr, "qvtestdevices", GST_RANK_PRIMARY,
                                 qv_test_provider_get_type());
    GstDeviceProviderFactory* f = gst_device_provider_factory_find("qvtestdevices");
    std::lock_guard lock(mutex);
    provider = gst_device_provider_factory_get(f);  // the factory keeps one instance
    gst_object_unref(f);
  });
}

void plug(const std::string& name, const std::string& device_class) {
  register_test_devices();
  GstCaps* caps = gst_caps_from_string("video/x-raw");
  auto* device =
      GST_DEVICE(g_object_new(qv_test_device_get_type(), "display-name", name.c_str(),
                              "device-class", device_class.c_str(), "caps", caps, nullptr));
  gst_caps_unref(caps);
  GstDeviceProvider* p;
  {
    std::lock_guard lock(mutex);
    p = provider;
    // The map holds a reference of its own, which unplug() releases, so the device outlives its
    // removal from the provider.
    devices[name] = GST_DEVICE(gst_object_ref(device));
  }
  gst_device_provider_device_add(p, device);  // takes the floating reference
}

void unplug(const std::string& name) {
  GstDevice* device = nullptr;
  std::vector<GWeakRef*> refs;
  GstDeviceProvider* p;
  {
    std::lock_guard lock(mutex);
    p = provider;
    if (auto it = devices.find(name); it != devices.end()) {
      device = it->second;
      devices.erase(it);
    }
    // For a name with no recorded elements, operator[] makes an empty entry, and the loop below
    // runs zero times.
    refs = std::move(made[name]);
    made.erase(name);
  }
  if (device) {
    gst_device_provider_device_remove(p, device);
    gst_object_unref(device);
  }
  for (auto* ref : refs) {
    // This yields a strong reference, or null once the element is gone, so the element cannot be
    // freed while its error is being posted.
    if (auto* e = static_cast<GstElement*>(g_weak_ref_get(ref))) {
      GST_ELEMENT_ERROR(e, RESOURCE, NOT_FOUND, ("Device was unplugged"), (nullptr));
      gst_object_unref(e);
    }
    g_weak_ref_clear(ref);
    delete ref;
  }
}

}  // namespace qv::sources::testing
