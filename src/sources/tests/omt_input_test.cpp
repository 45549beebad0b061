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
#include "qv/omt/testing/standin_env.hpp"
#include "qv/sources/devices.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/pipeline.hpp"
#include "qv/test_support/require.hpp"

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
  ~FeedingSender() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t sent() const { return sent_; }

  std::string address;
  std::string error;

 private:
  void run() {
    std::vector<std::uint8_t> picture(64 * 36 * 2);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
      picture[i] = 90;       // U
      picture[i + 1] = 81;   // Y
      picture[i + 2] = 240;  // V
      picture[i + 3] = 81;
    }
    std::vector<float> sound(2 * 960, 0.25f);
    std::int64_t ts = 0;
    while (!stop_) {
      qv::omt::OmtFrame v;
      v.type = qv::omt::kVideo;
      v.timestamp = ts;
      v.codec = qv::omt::kUyvy;
      v.width = 64;
      v.height = 36;
      v.stride = 128;
      v.frame_rate_n = 50;
      v.frame_rate_d = 1;
      v.colour_space = 709;
      v.data = picture.data();
      v.data_length = static_cast<std::int32_t>(picture.size());
      sender_->send(v);
      qv::omt::OmtFrame a;
      a.type = qv::omt::kAudio;
      a.timestamp = ts;
      a.codec = qv::omt::kFpa1;
      a.sample_rate = 48000;
      a.channels = 2;
      a.samples_per_channel = 960;
      a.data = sound.data();
      a.data_length = static_cast<std::int32_t>(sound.size() * 4);
      sender_->send(a);
      ++sent_;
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
  EXPECT_EQ((*source)->name(), "input test");
  auto frames = common::FrameQueue::create(4);
  auto audio = common::AudioQueue::create(2s);
  ASSERT_TRUE((*source)->start(frames, audio));
  auto& pipeline = dynamic_cast<PipelineSource&>(**source);
  for (int i = 0; i < 300 && (pipeline.frames_pushed() < 10 || audio->queued_frames() == 0); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ((*source)->status().kind, engine::SourceState::Kind::Running)
      << (*source)->status().error;
  EXPECT_GE(pipeline.frames_pushed(), 10u);
  EXPECT_GT(audio->queued_frames(), 0u) << "the sender's sound reached the input's queue";
  (*source)->stop();
}

TEST(OmtInput, CatalogueListsTheSenderWhileItRuns) {
  std::string address;
  {
    FeedingSender sender("catalogue test");
    ASSERT_TRUE(sender.error.empty()) << sender.error;
    address = sender.address;
    bool listed = false;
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

class NullMixer final : public engine::AudioMixer {
 public:
  void apply(const common::AudioCommand&) override {}
  void add_strip(std::uint64_t, std::string, std::shared_ptr<common::AudioQueue>) override {}
  void remove_strip(std::uint64_t) override {}
  void take_strip(std::uint64_t, std::size_t) override {}
  void rename_strip(std::uint64_t, std::string) override {}
  void replace_source(std::uint64_t, std::shared_ptr<common::AudioQueue>) override {}
  void set_follow_levels(common::LevelMap) override {}
  void clear_level_sets(std::vector<std::pair<std::uint64_t, common::LevelMap>>) override {}
  void set_input_map(std::unordered_map<std::uint64_t, engine::Duration>) override {}
  engine::AudioMeters frame_snapshot() const override { return {}; }
  common::AudioTapRx subscribe(std::uint64_t) const override { return common::closed_tap(); }
  common::AudioTapRx subscribe_keyed(const common::MixBus&) const override {
    return common::closed_tap();
  }
};

TEST(OmtInput, AnEngineCaptureShowsTheSendersPicture) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  FeedingSender sender("engine test");
  ASSERT_TRUE(sender.error.empty()) << sender.error;
  engine::EngineConfig config;
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format.width = 64;
  config.format.height = 36;
  auto e =
      engine::Engine::start(*ctx, config,
                            [](const common::FrameGrid&, const engine::AudioStartSettings&)
                                -> std::expected<std::shared_ptr<engine::AudioMixer>, std::string> {
                              return std::make_shared<NullMixer>();
                            });
  ASSERT_TRUE(e) << e.error();
  auto source = open_source("omt:" + sender.address, 0, false);
  ASSERT_TRUE(source) << source.error();
  auto id = e->lineup().add_input(std::move(*source));
  ASSERT_TRUE(id) << id.error();
  auto rx = e->pictures().add_capture(
      {common::output_source::Input{*id}, 64, 36, engine::CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  bool red = false;
  for (int i = 0; i < 300 && !red; ++i) {
    auto f = rx->recv_timeout(100ms);
    if (!f) continue;
    const auto px = f->data().subspan((18 * 64 + 32) * 4, 4);  // B, G, R, A
    red = px[2] > 200 && px[1] < 40 && px[0] < 40;
  }
  EXPECT_TRUE(red) << "no red picture in 30 s of captures";
}

}  // namespace
}  // namespace qv::sources
