// "omt:" inputs end to end against a stand-in sender: the input turns live with the sender's
// pictures and sound, an engine capture shows the pictures, and the catalogue lists the sender
// only while it runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qv/engine/capture.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/omt/omt.hpp"
#include "qv/omt/testing/frames.hpp"
#include "qv/omt/testing/standin_env.hpp"
#include "qv/sources/devices.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/media.hpp"
#include "qv/test_support/require.hpp"
#include "support/small_engine.hpp"

namespace qv::sources {
namespace {

using namespace std::chrono_literals;

// A sender of a red 64 × 36 UYVY picture every 20 ms with 20 ms of stereo sound.
class FeedingSender {
 public:
  explicit FeedingSender(const char* name) {
    qv::omt::testing::standin_env();
    auto s = qv::omt::Sender::create(name, 0);
    if (!s) {
      error = s.error();
      return;
    }
    sender_.emplace(std::move(*s));
    address = sender_->address();
    thread_ = std::thread([this] { run(); });
  }
  // The thread is joined before the members are destroyed, because run() sends through sender_
  // until its last turn.
  ~FeedingSender() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t sent() const { return sent_; }

  // Set before the thread starts; tests put it after "omt:" to open the input. It stays empty if
  // the sender couldn't be created.
  std::string address;
  std::string error;

 private:
  void run() {
    std::vector<std::uint8_t> picture(64 * 36 * 2);
    // Four bytes hold two pixels that share U and V but have a Y of their own. These values are
    // red in limited-range BT.601.
    for (std::size_t i = 0; i < picture.size(); i += 4) {
      picture[i] = 90;       // U
      picture[i + 1] = 81;   // Y
      picture[i + 2] = 240;  // V
      picture[i + 3] = 81;
    }
    // One plane of 960 samples for each of the two channels, the second right after the first.
    std::vector<float> sound(2 * 960, 0.25f);
    std::int64_t ts = 0;
    while (!stop_) {
      sender_->send(qv::omt::testing::uyvy_picture(picture, 64, 36, ts));
      sender_->send(qv::omt::testing::planar_sound(sound, 2, 960, ts));
      ++sent_;
      // Time in 100 ns units, so 200,000 is 20 ms. The picture and the sound of one turn carry the
      // same time.
      ts += 200'000;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::optional<qv::omt::Sender> sender_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
};

TEST(OmtInput, TurnsLiveWithPicturesAndSound) {
  FeedingSender sender("input test");
  ASSERT_TRUE(sender.error.empty()) << sender.error;
  auto source = open_source("omt:" + sender.address, 0, false);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ((*source)->describe(), "OMT · " + sender.address);
  // The name is the sender's own, while the description above carries its full address.
  EXPECT_EQ((*source)->name(), "input test");
  auto frames = common::FrameQueue::create(4);
  auto audio = common::AudioQueue::create(2s);
  ASSERT_TRUE((*source)->start(frames, audio));
  auto& pipeline = dynamic_cast<MediaSource&>(**source);
  // Waits up to 300 × 50 ms = 15 s for ten pictures and some sound. Running out of time isn't
  // reported here; the checks below then fail and show which of the two was short.
  for (int i = 0; i < 300 && (pipeline.frames_pushed() < 10 || audio->queued_frames() == 0); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ((*source)->status().kind, engine::SourceState::Kind::Running)
      << (*source)->status().error;
  EXPECT_GE(pipeline.frames_pushed(), 10u);
  EXPECT_GT(audio->queued_frames(), 0u) << "the sender's sound reached the input's queue";
  (*source)->stop();
}

TEST(OmtInput, CatalogueListsTheSenderWhileItRuns) {
  // Kept outside the block because the sender is gone when the list is read for the second time.
  std::string address;
  {
    FeedingSender sender("catalogue test");
    ASSERT_TRUE(sender.error.empty()) << sender.error;
    address = sender.address;
    // Without this flag the loop would pass when no entry has the address, as its checks would
    // never run.
    bool listed = false;
    // Read once, without polling: the sender must be listed as soon as its constructor has
    // returned, and be gone once its destructor has.
    for (const auto& entry : devices::list_sources()) {
      if (entry.name != address) continue;
      listed = true;
      EXPECT_EQ(entry.class_name, "Source/Network/OMT");
      EXPECT_EQ(entry.spec, "omt:" + address);
      EXPECT_EQ(devices::device_kind(entry), "OMT");
    }
    EXPECT_TRUE(listed);
  }
  for (const auto& entry : devices::list_sources()) EXPECT_NE(entry.name, address);
}

TEST(OmtInput, AnEngineCaptureShowsTheSendersPicture) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  FeedingSender sender("engine test");
  ASSERT_TRUE(sender.error.empty()) << sender.error;
  auto e = testing::start_small_engine(*ctx, 64, 36);
  ASSERT_TRUE(e) << e.error();
  auto source = open_source("omt:" + sender.address, 0, false);
  ASSERT_TRUE(source) << source.error();
  // The engine owns the input from here on, and the test refers to it by id.
  auto id = e->lineup().add_input(std::move(*source));
  ASSERT_TRUE(id) << id.error();
  // The result has two layers: an error if the check failed, or false if no capture showed red in
  // time.
  auto red = testing::input_shows_red(*e, *id, 64, 36);
  ASSERT_TRUE(red) << red.error();
  EXPECT_TRUE(*red) << "no red picture in 30 s of captures";
}

}  // namespace
}  // namespace qv::sources
