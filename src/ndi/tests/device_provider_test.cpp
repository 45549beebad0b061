// ndideviceprovider against the stand-in runtime's finder: devices of senders that appear and go,
// their properties and the elements they make, address changes, one name at two addresses, a
// second start, a restart after a stop, and the missing runtime. Judged by the provider's bus.

#include <dlfcn.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv/ndi/elements.hpp"
#include "qv/ndi/meta.hpp"
#include "qv/test_support/files.hpp"
#include "support/element.hpp"
#include "support/gst_log.hpp"
#include "support/standin.hpp"

namespace {

using namespace qv::ndi;
namespace standin = qv::ndi::test::standin;
using qv::ndi::test::GstLog;
using qv::ndi::test::Sender;

// A source only the stand-in's finders see.
void list_source(const std::string& name, const std::string& address, bool add) {
  // RTLD_NOLOAD opens nothing new: it gives a handle only when the library is already mapped, so
  // the list changed here is the one the provider's finder reads. Without the load in SetUp the
  // handle is null and the assertion ends this helper, though not the test that called it.
  void* h = ::dlopen(QV_NDI_STANDIN_DIR "/libndi.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(h);
  auto fn = reinterpret_cast<void (*)(const char*, const char*, int)>(
      ::dlsym(h, "qv_ndi_standin_list_source"));
  ::dlclose(h);
  ASSERT_TRUE(fn);
  fn(name.c_str(), address.c_str(), add ? 1 : 0);
}

// One announcement read from the bus. Copying an Event copies the device pointer without taking a
// reference: next() returns one copy, and TearDown releases the device through the copy in `seen`,
// so a test must not unref it.
struct Event {
  bool added;
  std::string name;
  std::string address;
  GstDevice* device;  // owned
};

// The tests drive one provider and read its answers from its bus through next(). Every device
// parsed from a message stays in `seen` until TearDown, so an Event's device can be used to the
// end of the test.
class Provider : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(standin::load(), "");
    ASSERT_TRUE(plugin_register_static());
    provider = gst_device_provider_factory_get_by_name("ndideviceprovider");
    ASSERT_TRUE(provider);
    bus = gst_device_provider_get_bus(provider);
  }
  void TearDown() override {
    for (auto& e : seen) gst_object_unref(e.device);
    if (started) gst_device_provider_stop(provider);
    gst_object_unref(bus);
    gst_object_unref(provider);
  }
  void start() {
    ASSERT_TRUE(gst_device_provider_start(provider));
    started = true;
  }
  void stop() {
    gst_device_provider_stop(provider);
    started = false;
  }
  // The next device added or removed; none after the safety net.
  std::optional<Event> next() {
    // Returns as soon as a matching message is there, so the 20 seconds are spent only when
    // nothing comes. Messages of other types met on the way are dropped.
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 20 * GST_SECOND,
        GstMessageType(GST_MESSAGE_DEVICE_ADDED | GST_MESSAGE_DEVICE_REMOVED));
    if (!m) return std::nullopt;
    GstDevice* d = nullptr;
    const bool added = GST_MESSAGE_TYPE(m) == GST_MESSAGE_DEVICE_ADDED;
    if (added)
      gst_message_parse_device_added(m, &d);
    else
      gst_message_parse_device_removed(m, &d);
    gst_message_unref(m);
    // The structure is a copy owned here and its strings die with it, so the Event takes them as
    // std::string before the free. Both fields must be present: a std::string cannot be built from
    // null.
    GstStructure* props = gst_device_get_properties(d);
    Event e{added, gst_structure_get_string(props, "ndi-name"),
            gst_structure_get_string(props, "url-address"), d};
    gst_structure_free(props);
    seen.push_back(e);
    return e;
  }
  // The next event for a source of `name`, skipping those of others.
  std::optional<Event> next_of(const std::string& name) {
    // Each pass has its own 20 seconds, so the limit is on silence and not on the whole search.
    // Skipped events are used up: a later call does not see them again.
    for (;;) {
      auto e = next();
      if (!e || e->name == name) return e;
    }
  }
  GstDeviceProvider* provider = nullptr;
  GstBus* bus = nullptr;
  bool started = false;
  std::vector<Event> seen;
};

TEST_F(Provider, ASenderBecomesADeviceAndGoesWithIt) {
  start();
  std::optional<Sender> sender;
  sender.emplace("PROVIDER CAM");
  auto e = next_of("PROVIDER CAM");
  ASSERT_TRUE(e && e->added);
  gchar* display = gst_device_get_display_name(e->device);
  gchar* klass = gst_device_get_device_class(e->device);
  GstCaps* caps = gst_device_get_caps(e->device);
  EXPECT_STREQ(display, "PROVIDER CAM");
  EXPECT_STREQ(klass, "Source/Audio/Video/Network");
  gchar* caps_text = gst_caps_to_string(caps);
  EXPECT_STREQ(caps_text, "application/x-ndi");
  g_free(caps_text);
  gst_caps_unref(caps);
  g_free(klass);
  g_free(display);
  GstStructure* props = gst_device_get_properties(e->device);
  EXPECT_STREQ(gst_structure_get_name(props), "properties");
  ASSERT_EQ(gst_structure_n_fields(props), 2);
  EXPECT_STREQ(gst_structure_nth_field_name(props, 0), "ndi-name");
  EXPECT_STREQ(gst_structure_nth_field_name(props, 1), "url-address");
  EXPECT_EQ(e->address, "PROVIDER CAM");  // the stand-in's address of its own senders
  gst_structure_free(props);

  struct Case {
    const char* name;
    const char* want_prefix;
  };
  // A null name leaves the naming to the framework, which appends a number to the factory's name,
  // as in ndisrc0. Hence only a prefix is compared: rfind with position 0 can match nowhere but at
  // the start.
  for (const Case& c : {Case{"from device", "from device"}, Case{nullptr, "ndisrc"}}) {
    GstElement* el = gst_device_create_element(e->device, c.name);
    ASSERT_TRUE(el);
    EXPECT_EQ(std::string(GST_OBJECT_NAME(el)).rfind(c.want_prefix, 0), 0u) << GST_OBJECT_NAME(el);
    gchar *ndi = nullptr, *url = nullptr;
    g_object_get(el, "ndi-name", &ndi, "url-address", &url, nullptr);
    EXPECT_STREQ(ndi, "PROVIDER CAM");
    EXPECT_STREQ(url, "PROVIDER CAM");
    g_free(ndi);
    g_free(url);
    gst_object_unref(gst_object_ref_sink(el));
  }

  GList* probed = gst_device_provider_get_devices(provider);
  EXPECT_EQ(g_list_length(probed), 1u);
  g_list_free_full(probed, gst_object_unref);

  sender.reset();
  e = next_of("PROVIDER CAM");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->added);
}

TEST_F(Provider, AnAddressChangeIsARemovalThenAnAddition) {
  start();
  list_source("MOVING", "127.0.0.1:5961", true);
  auto e = next_of("MOVING");
  ASSERT_TRUE(e && e->added);
  EXPECT_EQ(e->address, "127.0.0.1:5961");
  // Both changes are made without waiting in between, so a poll may see each step or just the
  // final list. Either way the old address has to be reported as removed before the new one is
  // added.
  list_source("MOVING", "127.0.0.1:5961", false);
  list_source("MOVING", "127.0.0.2:5961", true);
  e = next_of("MOVING");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->added);
  EXPECT_EQ(e->address, "127.0.0.1:5961");
  e = next_of("MOVING");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->added);
  EXPECT_EQ(e->address, "127.0.0.2:5961");
  list_source("MOVING", "127.0.0.2:5961", false);
}

TEST_F(Provider, OneNameAtTwoAddressesIsTwoDevices) {
  start();
  list_source("TWICE", "127.0.0.1:5961", true);
  list_source("TWICE", "127.0.0.1:5962", true);
  std::vector<std::string> addresses;
  for (int i = 0; i < 2; ++i) {
    auto e = next_of("TWICE");
    ASSERT_TRUE(e && e->added);
    addresses.push_back(e->address);
  }
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1:5961", "127.0.0.1:5962"}));
  list_source("TWICE", "127.0.0.1:5961", false);
  list_source("TWICE", "127.0.0.1:5962", false);
}

TEST_F(Provider, ASecondStartOnlySaysSo) {
  GstLog log("ndideviceprovider", GST_LEVEL_LOG);
  // Goes through the class because gst_device_provider_start counts its callers and would not
  // reach the provider's own start a second time.
  auto* klass = GST_DEVICE_PROVIDER_GET_CLASS(provider);
  ASSERT_TRUE(klass->start(provider));
  EXPECT_TRUE(klass->start(provider));
  EXPECT_EQ(log.count("Device provider already started"), 1);
  klass->stop(provider);
}

TEST_F(Provider, AfterAStopAndAStartTheSendersAreReportedAgainOnce) {
  Sender sender("PROVIDER AGAIN");
  start();
  auto e = next_of("PROVIDER AGAIN");
  ASSERT_TRUE(e && e->added);
  stop();
  start();
  // stop() must not post a removal for this sender: next_of would return that event first and the
  // assertion would fail.
  e = next_of("PROVIDER AGAIN");
  ASSERT_TRUE(e && e->added);
  GList* devices = gst_device_provider_get_devices(provider);
  EXPECT_EQ(g_list_length(devices), 1u);
  g_list_free_full(devices, gst_object_unref);
  // Polling goes on: a new sender still appears, and the known one is not announced again.
  std::optional<Sender> later;
  later.emplace("PROVIDER LATER");
  // next() and not next_of(): a repeated announcement of PROVIDER AGAIN would be returned here and
  // fail the name check.
  e = next();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->added);
  EXPECT_EQ(e->name, "PROVIDER LATER");
}

TEST_F(Provider, ARefusedFinderIsLoggedAndAnnouncesNothing) {
  GstLog log("ndideviceprovider", GST_LEVEL_ERROR);
  standin::set("QV_NDI_STANDIN_NULL", 1);
  start();  // start still succeeds: the finder is made on the polling thread
  EXPECT_TRUE(
      qv::ndi::test::eventually([&] { return log.count("Failed to create Find instance") == 1; }));
  // Put back only after the error has been logged; any earlier, the polling thread could still get
  // a working finder.
  standin::set("QV_NDI_STANDIN_NULL", 0);
  list_source("UNSEEN", "127.0.0.1:5961", true);
  GList* devices = gst_device_provider_get_devices(provider);
  EXPECT_EQ(g_list_length(devices), 0u);
  g_list_free_full(devices, gst_object_unref);
  list_source("UNSEEN", "127.0.0.1:5961", false);
}

TEST(ProviderWithoutRuntime, StartFailsWithTheLoadText) {
  // Needs a process in which the runtime has not been loaded yet, because the outcome of the first
  // load is kept.
  qv::test_support::TempDir empty{"ndi-none"};
  ::setenv("NDI_RUNTIME_DIR_V6", empty.path().c_str(), 1);
  ::unsetenv("NDI_RUNTIME_DIR_V5");
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(plugin_register_static());
  GstLog log("ndideviceprovider", GST_LEVEL_ERROR);
  GstDeviceProvider* p = gst_device_provider_factory_get_by_name("ndideviceprovider");
  ASSERT_TRUE(p);
  EXPECT_FALSE(gst_device_provider_start(p));
  EXPECT_EQ(log.count("Failed loading NDI SDK"), 1);
  gst_object_unref(p);
}

}  // namespace
