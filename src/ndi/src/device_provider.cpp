// ndideviceprovider: the NDI senders on the network as media-framework devices. A polling thread
// waits on the runtime's finder and announces senders as they appear and withdraws them as they
// go; each device makes an ndisrc already set to its sender.
//
// Locks: the thread slot (start and stop), the finder slot (a whole pass, the wait included),
// the device list (inside the finder slot, and by probe). The thread holds the provider only
// weakly between passes, so disposing of the provider ends it at its next pass.

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/media/gst.hpp"
#include "qv/ndi/elements.hpp"
#include "qv/ndi/runtime.hpp"

GST_DEBUG_CATEGORY_STATIC(ndideviceprovider_debug);
#undef GST_CAT_DEFAULT  // a file before this one in a unity batch may have set its own
#define GST_CAT_DEFAULT ndideviceprovider_debug

namespace qv::ndi {
namespace {

constexpr const char* kDeviceClass = "Source/Audio/Video/Network";

struct ProviderPrivate {
  std::mutex thread_mutex;
  std::optional<std::thread> thread;  // joined at stop
  std::mutex devices_mutex;
  std::vector<media::Device> devices;
  std::mutex finder_mutex;
  std::optional<FindInstance> finder;
  std::atomic<bool> running{false};
  // Which start a polling thread belongs to: a thread of an earlier start ends at its next pass.
  std::atomic<uint64_t> generation{0};
};

struct DevicePrivate {
  std::optional<OwnedSource> source;
};

}  // namespace
}  // namespace qv::ndi

struct GstNdiDeviceProvider {
  GstDeviceProvider parent;
  qv::ndi::ProviderPrivate* p;
};
struct GstNdiDeviceProviderClass {
  GstDeviceProviderClass parent_class;
};
struct GstNdiDevice {
  GstDevice parent;
  qv::ndi::DevicePrivate* p;
};
struct GstNdiDeviceClass {
  GstDeviceClass parent_class;
};

G_DEFINE_TYPE(GstNdiDeviceProvider, gst_ndi_device_provider, GST_TYPE_DEVICE_PROVIDER)

template <>
struct qv::media::HandleKind<GstNdiDeviceProvider>
    : qv::media::detail::ObjectKind<GstNdiDeviceProvider> {};
G_DEFINE_TYPE(GstNdiDevice, gst_ndi_device, GST_TYPE_DEVICE)

namespace qv::ndi {
namespace {

std::string debug_form(const OwnedSource& s) {
  return "Owned(NDIlib_source_t { p_ndi_name: \"" + s.ndi_name() + "\", p_url_address: \"" +
         s.url_address() + "\" })";
}

GstDevice* make_device(const OwnedSource& source) {
  auto* src_class = GST_ELEMENT_CLASS(g_type_class_ref(ndi_src_get_type()));
  GstPadTemplate* templ = gst_element_class_get_pad_template(src_class, "src");
  media::Owned<GstCaps> caps(gst_pad_template_get_caps(templ));
  g_type_class_unref(src_class);
  media::Owned<GstStructure> props(
      gst_structure_new("properties", "ndi-name", G_TYPE_STRING, source.ndi_name().c_str(),
                        "url-address", G_TYPE_STRING, source.url_address().c_str(), nullptr));
  auto* device = static_cast<GstNdiDevice*>(g_object_new(
      gst_ndi_device_get_type(), "caps", caps.get(), "display-name", source.ndi_name().c_str(),
      "device-class", kDeviceClass, "properties", props.get(), nullptr));
  device->p->source.emplace(source);
  return GST_DEVICE(device);
}

const OwnedSource& source_of(GstDevice* device) {
  return *reinterpret_cast<GstNdiDevice*>(device)->p->source;
}

void poll(GstNdiDeviceProvider* self, bool first) {
  auto& p = *self->p;
  std::lock_guard finder_lock(p.finder_mutex);
  if (!p.finder) return;
  // In slices, so that a stop waits for one slice at most.
  const auto generation = p.generation.load();
  bool changed = false;
  for (uint32_t waited = 0; !changed && waited < (first ? 1000u : 5000u); waited += 100) {
    if (!p.running.load() || p.generation.load() != generation) return;
    changed = p.finder->wait_for_sources(100);
  }
  if (!changed) {
    GST_TRACE_OBJECT(self, "No new sources found");
    return;
  }
  std::vector<OwnedSource> current;
  for (const auto& s : p.finder->current_sources()) current.push_back(s.to_owned());

  std::lock_guard devices_lock(p.devices_mutex);
  std::vector<OwnedSource> remaining;
  std::vector<media::Device> expired;
  for (auto& d : p.devices) {
    const auto& src = source_of(d.get());
    if (std::find(current.begin(), current.end(), src) != current.end()) {
      remaining.push_back(src);
    } else {
      GST_LOG_OBJECT(self, "Source %s disappeared", debug_form(src).c_str());
      expired.push_back(std::move(d));
    }
  }
  for (const auto& r : remaining) std::erase(current, r);
  std::erase_if(p.devices, [](const media::Device& d) { return !d; });
  for (const auto& d : expired)
    gst_device_provider_device_remove(GST_DEVICE_PROVIDER(self), d.get());
  for (const auto& s : current) {
    GST_LOG_OBJECT(self, "Source %s appeared", debug_form(s).c_str());
    // The provider keeps its own reference; announcing sinks the floating one.
    auto device = media::adopt(make_device(s));
    gst_device_provider_device_add(GST_DEVICE_PROVIDER(self), device.get());
    p.devices.push_back(std::move(device));
  }
}

void thread_body(GWeakRef* weak, uint64_t generation) {
  std::unique_ptr<GWeakRef, void (*)(GWeakRef*)> hold(weak, [](GWeakRef* w) {
    g_weak_ref_clear(w);
    delete w;
  });
  using Provider = media::Owned<GstNdiDeviceProvider>;
  {
    Provider held(static_cast<GstNdiDeviceProvider*>(g_weak_ref_get(weak)));
    auto* self = held.get();
    if (!self) return;
    {
      std::lock_guard lock(self->p->finder_mutex);
      if (!self->p->finder) {
        auto finder = FindInstance::create(std::nullopt, std::nullopt, true);
        if (finder) self->p->finder.emplace(std::move(*finder));
        if (!self->p->finder) {
          GST_ERROR_OBJECT(self, "Failed to create Find instance");
          return;
        }
      } else {
        // Started again after a stop: the finder is kept and polled again, and the framework,
        // which forgot the devices at the stop, hears once of the senders still known.
        std::lock_guard devices(self->p->devices_mutex);
        for (const auto& d : self->p->devices)
          gst_device_provider_device_add(GST_DEVICE_PROVIDER(self), d.get());
      }
    }
  }
  bool first = true;
  for (;;) {
    Provider held(static_cast<GstNdiDeviceProvider*>(g_weak_ref_get(weak)));
    auto* self = held.get();
    if (!self) return;
    if (!self->p->running.load() || self->p->generation.load() != generation) return;
    poll(self, first);
    first = false;
  }
}

gboolean provider_start(GstDeviceProvider* provider) {
  auto* self = reinterpret_cast<GstNdiDeviceProvider*>(provider);
  const auto& loaded = load();
  if (!loaded) {
    GST_ERROR_OBJECT(self, "%s", loaded.error().c_str());
    return FALSE;
  }
  auto& p = *self->p;
  std::lock_guard lock(p.thread_mutex);
  if (p.thread) {
    GST_LOG_OBJECT(self, "Device provider already started");
    return TRUE;
  }
  p.running.store(true);
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, self);
  try {
    p.thread.emplace(thread_body, weak, p.generation.fetch_add(1) + 1);
  } catch (const std::system_error& e) {
    // start has no failure for this: the provider stays stopped and says why once.
    GST_ERROR_OBJECT(self, "Could not start the polling thread: %s", e.what());
    g_weak_ref_clear(weak);
    delete weak;
    p.running.store(false);
  }
  return TRUE;
}

void provider_stop(GstDeviceProvider* provider) {
  auto& p = *reinterpret_cast<GstNdiDeviceProvider*>(provider)->p;
  std::optional<std::thread> ending;
  {
    std::lock_guard lock(p.thread_mutex);
    if (!p.thread) return;
    p.running.store(false);
    ending = std::move(p.thread);
    p.thread.reset();
  }
  if (ending->joinable()) ending->join();
}

GList* provider_probe(GstDeviceProvider* provider) {
  auto& p = *reinterpret_cast<GstNdiDeviceProvider*>(provider)->p;
  std::lock_guard lock(p.devices_mutex);
  GList* out = nullptr;
  for (const auto& d : p.devices) out = g_list_append(out, gst_object_ref(d.get()));
  return out;
}

void provider_finalize(GObject* object) {
  auto* p = reinterpret_cast<GstNdiDeviceProvider*>(object)->p;
  // Unreferenced without a stop: the polling thread ends at its next slice. When its own pass
  // gave up the last reference, it is the one finalizing and ends right after.
  p->running.store(false);
  if (p->thread && p->thread->joinable()) {
    if (p->thread->get_id() == std::this_thread::get_id())
      p->thread->detach();
    else
      p->thread->join();
  }
  delete p;
  G_OBJECT_CLASS(gst_ndi_device_provider_parent_class)->finalize(object);
}

GstElement* device_create_element(GstDevice* device, const gchar* name) {
  const auto& src = source_of(device);
  gpointer element;
  if (name)
    element = g_object_new(ndi_src_get_type(), "name", name, "ndi-name", src.ndi_name().c_str(),
                           "url-address", src.url_address().c_str(), nullptr);
  else
    element = g_object_new(ndi_src_get_type(), "ndi-name", src.ndi_name().c_str(), "url-address",
                           src.url_address().c_str(), nullptr);
  return GST_ELEMENT(element);
}

void device_finalize(GObject* object) {
  delete reinterpret_cast<GstNdiDevice*>(object)->p;
  G_OBJECT_CLASS(gst_ndi_device_parent_class)->finalize(object);
}

}  // namespace
}  // namespace qv::ndi

static void gst_ndi_device_provider_class_init(GstNdiDeviceProviderClass* klass) {
  using namespace qv::ndi;
  GST_DEBUG_CATEGORY_INIT(ndideviceprovider_debug, "ndideviceprovider", 0,
                          "NewTek NDI Device Provider");
  G_OBJECT_CLASS(klass)->finalize = provider_finalize;
  auto* dp = GST_DEVICE_PROVIDER_CLASS(klass);
  dp->start = provider_start;
  dp->stop = provider_stop;
  dp->probe = provider_probe;
  gst_device_provider_class_set_static_metadata(dp, "NewTek NDI Device Provider", kDeviceClass,
                                                "NewTek NDI Device Provider",
                                                "Varek Switcher developers");
}

static void gst_ndi_device_provider_init(GstNdiDeviceProvider* self) {
  self->p = new qv::ndi::ProviderPrivate;
}

static void gst_ndi_device_class_init(GstNdiDeviceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qv::ndi::device_finalize;
  GST_DEVICE_CLASS(klass)->create_element = qv::ndi::device_create_element;
}

static void gst_ndi_device_init(GstNdiDevice* self) { self->p = new qv::ndi::DevicePrivate; }

namespace qv::ndi {
GType ndi_device_provider_get_type() { return gst_ndi_device_provider_get_type(); }
GType ndi_device_get_type() { return gst_ndi_device_get_type(); }
}  // namespace qv::ndi
