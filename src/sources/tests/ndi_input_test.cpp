// "ndi:" inputs end to end against a sender of the stand-in NDI runtime in this process: the
// input turns live with the sender's pictures and sound, its "tally" and "ptz" words reach the
// sender, a sender without PTZ is refused, and a stopped sender makes the input reconnect.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "qv/engine/capture.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/ndi/runtime.hpp"
#include "qv/sources/devices.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/media.hpp"
#include "qv/test_support/require.hpp"
#include "support/small_engine.hpp"

namespace qv::sources {
namespace {

using namespace std::chrono_literals;

// The stand-in runtime that the binding loaded, and its test hooks.
void* standin_symbol(const char* name) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the hook acts on
  // the copy that holds the live sender. Before ndi::load() has brought it in, the result is null.
  // The close below gives back just the reference taken here, and the symbol stays valid while
  // another reference keeps the library mapped.
  void* h = ::dlopen(QV_NDI_STANDIN_LIB_DIR "/libndi.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  void* s = ::dlsym(h, name);
  ::dlclose(h);
  return s;
}

// Asks twice: the first call has no buffer and returns the length, the second fills the buffer.
// The extra byte is for the closing zero and the resize drops it again: a log of "tally 1 1\n" has
// 10 characters, is read into 11 bytes and comes back as 10. Without the hook the log reads as
// empty.
std::string sender_events(const std::string& name) {
  auto fn = reinterpret_cast<std::size_t (*)(const char*, char*, std::size_t)>(
      standin_symbol("qv_ndi_standin_events"));
  if (!fn) return "";
  std::string out(fn(name.c_str(), nullptr, 0) + 1, '\0');
  out.resize(fn(name.c_str(), out.data(), out.size()));
  return out;
}

// Polls `done` about every 20 ms until it holds or the limit has passed. The condition is tested
// before the clock, so it runs at least once. It may run many times, so it must bear being
// repeated.
template <class F>
bool eventually(F done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A 64 × 36 UYVY picture with 20 ms of stereo sound every 20 ms.
class FeedingSender {
 public:
  // A failure can't be returned from here, so it is left in `error` and the thread isn't started;
  // a test must look at `error` before it uses the sender. The two variables are set ahead of
  // ndi::load() so that the load sees them.
  explicit FeedingSender(std::string name, bool ptz = true) : name_(std::move(name)) {
    ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_LIB_DIR, 1);
    ::setenv("QV_NDI_STANDIN_DIR", "", 1);
    if (const auto& loaded = ndi::load(); !loaded) {
      error = loaded.error();
      return;
    }
    if (auto s = ndi::SendInstance::create(name_, false, false)) sender_.emplace(std::move(*s));
    if (!sender_) {
      error = "no sender";
      return;
    }
    // PTZ is switched off before the thread starts, so no picture goes out while the sender still
    // offers it.
    if (!ptz)
      reinterpret_cast<void (*)(void*, int)>(standin_symbol("qv_ndi_standin_sender_ptz"))(
          sender_->handle(), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~FeedingSender() { stop(); }
  // The order matters: run() uses sender_ until it returns, so the sender may go only after the
  // join. A second call does nothing, which lets a test stop the sender early and the destructor
  // call this again.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sender_.reset();
  }
  const std::string& name() const { return name_; }
  std::string error;

 private:
  void run() {
    std::vector<std::uint8_t> picture(64 * 36 * 2);
    // UYVY packs two pixels into four bytes as U, Y, V, Y. The values 90, 81, 240, 81 are red in
    // limited-range BT.601, the colour that the engine capture test looks for.
    for (std::size_t i = 0; i < picture.size(); i += 4) {
      picture[i] = 90, picture[i + 1] = 81, picture[i + 2] = 240, picture[i + 3] = 81;
    }
    // Planar sound: 960 samples of the left channel, then 960 of the right. The content never
    // changes, so one buffer serves all blocks.
    std::vector<float> sound(2 * 960, 0.25f);
    std::int64_t tc = 0;
    const auto& rt = ndi::runtime();
    // The flag is read once a turn, so stop() waits for the current sends and one sleep at most.
    while (!stop_) {
      NDIlib_video_frame_v2_t v{};
      v.xres = 64, v.yres = 36, v.FourCC = ndi::code::UYVY, v.frame_rate_N = 50;
      v.frame_rate_D = 1, v.picture_aspect_ratio = 16.0f / 9.0f;
      v.frame_format_type = ndi::kFormatProgressive, v.timecode = tc;
      // A row is 64 pixels of 2 bytes, hence 128. The sound's channel stride below is in bytes
      // too: 960 floats of 4 bytes put the second channel 3840 bytes after the first.
      v.p_data = picture.data(), v.line_stride_or_data_size_in_bytes = 128;
      rt.send_send_video_v2(sender_->handle(), &v);
      NDIlib_audio_frame_v3_t a{};
      a.sample_rate = 48000, a.no_channels = 2, a.no_samples = 960, a.timecode = tc;
      a.FourCC = ndi::code::FLTp, a.p_data = reinterpret_cast<std::uint8_t*>(sound.data());
      a.channel_stride_or_data_size_in_bytes = 960 * 4;
      rt.send_send_audio_v3(sender_->handle(), &a);
      // Timecodes count 100 ns units: 200,000 is 20 ms, which is one picture at 50 per second and
      // 960 samples at 48 kHz.
      tc += 200'000;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::string name_;
  std::optional<ndi::SendInstance> sender_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

struct Running {
  std::unique_ptr<engine::InputSource> source;
  std::shared_ptr<common::FrameQueue> frames;
  std::shared_ptr<common::AudioQueue> audio;
  // The cast to a reference throws std::bad_cast if the source is of another type.
  MediaSource& media() { return dynamic_cast<MediaSource&>(*source); }
};

// The ASSERT macros need a function that returns void, so this one uses EXPECT and hands back
// nullopt when the source can't be opened; callers assert on that. A failed start is recorded as a
// test failure but still returns the source.
std::optional<Running> start(const std::string& name) {
  auto source = open_source("ndi:" + name, 0, false);
  EXPECT_TRUE(source) << source.error();
  if (!source) return std::nullopt;
  Running r{std::move(*source), common::FrameQueue::create(4), common::AudioQueue::create(2s)};
  EXPECT_TRUE(r.source->start(r.frames, r.audio));
  return r;
}

TEST(NdiInput, TurnsLiveAndCarriesTallyAndPtzToTheSender) {
  FeedingSender sender("NDI INPUT (camera 1)");
  ASSERT_TRUE(sender.error.empty()) << sender.error;
  auto r = start(sender.name());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source->describe(), "NDI · " + sender.name());
  // Pictures and sound arrive independently, so both are waited for before the state is read.
  ASSERT_TRUE(eventually(
      [&] { return r->media().frames_pushed() >= 10 && r->audio->queued_frames() > 0; }));
  EXPECT_EQ(r->source->status().kind, engine::SourceState::Kind::Running)
      << r->source->status().error;

  auto hook = r->source->control();
  ASSERT_TRUE(hook);
  ASSERT_TRUE(hook->command("tally on on"));
  // The tally may reach the sender after the command has returned, so its log is polled. Only the
  // last 10 characters count, the length of "tally 1 1\n", and the size check keeps the
  // subtraction from wrapping on a shorter log. The PTZ word below gets no such wait: it must be
  // in the log once its command returns.
  EXPECT_TRUE(eventually([&] {
    const auto e = sender_events(sender.name());
    return e.size() >= 10 && e.substr(e.size() - 10) == "tally 1 1\n";
  })) << sender_events(sender.name());
  ASSERT_TRUE(hook->command("ptz pan-tilt 0.5 0.25"));
  EXPECT_NE(sender_events(sender.name()).find("ptz pan_tilt_speed 0.500000 0.250000"),
            std::string::npos);
  r->source->stop();
}

TEST(NdiInput, AnEngineCaptureShowsTheSendersPicture) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  FeedingSender sender("NDI INPUT (engine)");
  ASSERT_TRUE(sender.error.empty()) << sender.error;
  auto e = testing::start_small_engine(*ctx, 64, 36);
  ASSERT_TRUE(e) << e.error();
  auto source = open_source("ndi:" + sender.name(), 0, false);
  ASSERT_TRUE(source) << source.error();
  auto id = e->lineup().add_input(std::move(*source));
  ASSERT_TRUE(id) << id.error();
  // Two outcomes are told apart: an error means that the check itself failed, while false means
  // that no capture turned red in time.
  auto red = testing::input_shows_red(*e, *id, 64, 36);
  ASSERT_TRUE(red) << red.error();
  EXPECT_TRUE(*red) << "no red picture in 30 s of captures";
}

TEST(NdiInput, SenderWithoutPtzIsRefused) {
  FeedingSender sender("NDI INPUT (no ptz)", false);
  ASSERT_TRUE(sender.error.empty()) << sender.error;
  auto r = start(sender.name());
  ASSERT_TRUE(r);
  // A first picture proves that the input is connected, so the refusal below is about PTZ and not
  // about a missing connection.
  ASSERT_TRUE(eventually([&] { return r->media().frames_pushed() >= 1; }));
  auto result = r->source->control()->command("ptz zoom 0.5");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the NDI source doesn't take PTZ commands");
  EXPECT_EQ(sender_events(sender.name()).find("ptz"), std::string::npos);
  r->source->stop();
}

TEST(NdiInput, StoppedSenderMakesTheInputReconnect) {
  FeedingSender sender("NDI INPUT (going away)");
  ASSERT_TRUE(sender.error.empty()) << sender.error;
  auto r = start(sender.name());
  ASSERT_TRUE(r);
  ASSERT_TRUE(eventually([&] { return r->media().frames_pushed() >= 5; }));
  // Taken while the sender still runs, so a higher count later can only come from a new build. The
  // wait gets 60 s instead of the usual 30 because the timeout and the rebuild must both fit into
  // it.
  const auto builds = r->media().builds();
  sender.stop();
  // The receive timeout ends the run; the input builds its pipeline again.
  EXPECT_TRUE(eventually([&] { return r->media().builds() > builds; }, 60s));
  r->source->stop();
}

// The device monitor's NDI provider lists the sender: the catalogue labels it NDI, and its spec
// makes an input of it; a sender that stops leaves the catalogue.
TEST(NdiInput, SendersAreInTheCatalogueAsNdiDevices) {
  // Optional so that the test can destroy the sender halfway and watch its entry go.
  std::optional<FeedingSender> sender;
  sender.emplace("NDI CATALOGUE (camera 2)");
  ASSERT_TRUE(sender->error.empty()) << sender->error;
  ASSERT_TRUE(devices::monitor_running());
  // Returns a copy, since the list it searches is gone when the call ends.
  auto find = [] {
    std::optional<devices::CatalogueEntry> found;
    for (auto& e : devices::list_sources())
      if (e.name == "NDI CATALOGUE (camera 2)") found = e;
    return found;
  };
  std::optional<devices::CatalogueEntry> entry;
  // The entry appears some time after the sender starts; the assignment keeps the one that the
  // last poll found for the checks below.
  ASSERT_TRUE(eventually([&] { return (entry = find()).has_value(); }));
  EXPECT_EQ(entry->class_name, "Source/Audio/Video/Network");
  EXPECT_EQ(devices::device_kind(*entry), "NDI");
  auto element = devices::build_device_element(entry->name);
  ASSERT_TRUE(element) << element.error();
  // g_object_get hands out a new copy of the string, which the caller must free.
  gchar* ndi_name = nullptr;
  g_object_get(*element, "ndi-name", &ndi_name, nullptr);
  EXPECT_STREQ(ndi_name, "NDI CATALOGUE (camera 2)");
  g_free(ndi_name);
  gst_object_unref(*element);
  sender.reset();
  EXPECT_TRUE(eventually([&] { return !find().has_value(); }));
}

}  // namespace
}  // namespace qv::sources
