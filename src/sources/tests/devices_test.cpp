// The catalogue and "device:" inputs against a device provider made for the test.
#include "qv/sources/devices.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "fixtures/test_devices.hpp"
#include "qv/common/queue.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/media.hpp"
#include "support/wait.hpp"

namespace qv::sources {
namespace {

using Kind = engine::SourceState::Kind;
using testing::wait_for;

// Each test registers the provider again through SetUp, so registration has to tolerate being
// repeated in one process. The helper listed() takes a new catalogue snapshot on every call, which
// is what lets wait_for poll it, and being static it can be called from lambdas that capture
// nothing.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override { testing::register_test_devices(); }
  static bool listed(const std::string& name) {
    for (const auto& e : devices::list_sources())
      if (e.name == name) return true;
    return false;
  }
};

TEST_F(Devices, AppearInTheCatalogueAndVanish) {
  testing::plug("Cam 1");
  testing::plug("Front IPU6 Camera");
  // Same name as the first device but another class: the catalogue is expected to keep one "Cam 1"
  // entry, with the first class, "Video/Source".
  testing::plug("Cam 1", "Video/Source/Second");
  testing::plug("NDI Box (DeckLink out)", "Video/Source/Network");
  ASSERT_TRUE(devices::monitor_running());
  // Waits on the device plugged last, so that the snapshot below is taken after the earlier ones
  // had their turn.
  ASSERT_TRUE(wait_for([] { return listed("NDI Box (DeckLink out)"); }));
  const auto list = devices::list_sources();
  int cams = 0;
  for (const auto& e : list) {
    // "Front IPU6 Camera" was plugged but must be left out of the list.
    EXPECT_EQ(e.name.find("IPU"), std::string::npos);
    if (e.name == "Cam 1") {
      ++cams;
      EXPECT_EQ(e.class_name, "Video/Source");
      EXPECT_EQ(e.spec, "device:Cam 1");
      EXPECT_EQ(devices::device_kind(e), "Device");
    }
    if (e.name == "NDI Box (DeckLink out)") {
      // The name holds both "NDI" and "DeckLink"; NDI has to win.
      EXPECT_EQ(devices::device_kind(e), "NDI");
    }
  }
  EXPECT_EQ(cams, 1);
  testing::unplug("NDI Box (DeckLink out)");
  EXPECT_TRUE(wait_for([] { return !listed("NDI Box (DeckLink out)"); }));
}

TEST_F(Devices, Kinds) {
  using devices::CatalogueEntry;
  EXPECT_EQ(devices::device_kind({"HOST (x)", "Source/Network/OMT", "omt:HOST (x)"}), "OMT");
  EXPECT_EQ(devices::device_kind({"DeckLink Duo", "Video/Source", "device:DeckLink Duo"}),
            "DeckLink");
  EXPECT_EQ(devices::device_kind({"x", "Video/Source", "device:x"}), "Device");
  // Neither name nor class hints at DeckLink here, so the kind has to come from the "decklink:"
  // prefix of the spec.
  EXPECT_EQ(devices::device_kind({"cam", "Video/Source", "decklink:1"}), "DeckLink");
}

// An unplugged device says so and the input comes back LIVE on its own once it returns.
TEST_F(Devices, GoneAndBack) {
  testing::plug("Desk Cam");
  ASSERT_TRUE(wait_for([] { return listed("Desk Cam"); }));
  auto opened = open_source("device:Desk Cam", 0, false);
  ASSERT_TRUE(opened) << opened.error();
  auto& source = **opened;
  EXPECT_EQ(source.name(), "Desk Cam");
  EXPECT_EQ(source.describe(), "device · Desk Cam");
  EXPECT_EQ(dynamic_cast<MediaSource&>(source).options().latency, std::chrono::milliseconds(40));
  auto frames = common::FrameQueue::create(8);
  // The test keeps its own handle on the frame queue to watch it fill; nothing here reads the
  // audio queue.
  ASSERT_TRUE(source.start(frames, common::AudioQueue::create(std::chrono::seconds(2))));
  ASSERT_TRUE(wait_for([&] { return source.status().kind == Kind::Running; }))
      << source.status().error;
  // Running alone does not prove that data flows, so a queued frame is required too.
  ASSERT_TRUE(wait_for([&] { return frames->len() > 0; }));

  testing::unplug("Desk Cam");
  // Compared as a whole, so both the kind and the exact error text must match.
  const engine::SourceState gone{Kind::Failed, "device \"Desk Cam\" is gone"};
  EXPECT_TRUE(wait_for([&] { return source.status() == gone; })) << source.status().error;

  // No second start() follows: the same source object must leave Failed by itself.
  testing::plug("Desk Cam");
  EXPECT_TRUE(wait_for([&] { return source.status().kind == Kind::Running; }))
      << source.status().error;
  source.stop();
  // Read without wait_for, so stop() must have set Ended by the time it returns.
  EXPECT_EQ(source.status().kind, Kind::Ended);
}

TEST_F(Devices, NdiDeviceGetsTheNdiDelayAndUnknownNamesStillOpen) {
  testing::plug("Studio NDI", "Video/Source/Network");
  // The delay is checked right after opening, without a start, so the device must be in the
  // catalogue first.
  ASSERT_TRUE(wait_for([] { return listed("Studio NDI"); }));
  auto ndi = open_source("device:Studio NDI", 0, false);
  ASSERT_TRUE(ndi);
  EXPECT_EQ(dynamic_cast<MediaSource&>(**ndi).options().latency, std::chrono::milliseconds(60));
  // Opening succeeds for a name that was not plugged here, with the 40 ms of an ordinary device;
  // the absence is reported only when the element is built, as below.
  auto missing = open_source("device:cam 1", 0, false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(dynamic_cast<MediaSource&>(**missing).options().latency, std::chrono::milliseconds(40));
  // Names match byte for byte: "cam 1" is not "Cam 1".
  testing::plug("Cam 1");
  auto element = devices::build_device_element("cam 1");
  ASSERT_FALSE(element);
  EXPECT_EQ(element.error(), "device \"cam 1\" is gone");
}

}  // namespace
}  // namespace qv::sources
