// Clip playback through the clip player's own pipeline: how fast a 1080p50 H.264 file decodes
// into engine frames (it must stay well above 50 a second), and how long a clip takes from start
// and from a seek to its first picture.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qv/common/queue.hpp"
#include "qv/media/gst.hpp"
#include "qv/sources/factory.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/media.hpp"
#include "qv/test_support/files.hpp"

namespace {

using namespace std::chrono_literals;
using qv::sources::SourceKind;

constexpr int kFrames = 150;  // three seconds at 50 a second

// A 1080p50 H.264 file without sound, made once.
const std::filesystem::path& clip_file() {
  static qv::test_support::TempDir dir("clip-bench");
  static const std::filesystem::path path = [] {
    const auto p = dir / "1080p50.mkv";
    auto pipeline = qv::media::parse_launch(
        "videotestsrc num-buffers=" + std::to_string(kFrames) +
        " pattern=ball ! video/x-raw,format=I420,width=1920,height=1080,framerate=50/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! matroskamux ! "
        "filesink location=\"" +
        p.string() + "\"");
    if (!pipeline) return std::filesystem::path();
    gst_element_set_state(pipeline->get(), GST_STATE_PLAYING);
    qv::media::Bus bus(gst_element_get_bus(pipeline->get()));
    qv::media::Message m = qv::media::wait_for(
        bus.get(), static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR), 300s);
    const bool ok = m && GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_EOS;
    gst_element_set_state(pipeline->get(), GST_STATE_NULL);
    return ok ? p : std::filesystem::path();
  }();
  return path;
}

// Takes every frame as soon as it is queued, as a render loop far ahead of the clip would.
class Drain {
 public:
  explicit Drain(std::shared_ptr<qv::common::FrameQueue> q)
      : thread_([this, q] {
          qv::common::FramePicker picker;
          picker.queue = q;
          while (!stop_.load()) {
            auto pick = qv::common::FrameQueue::frame_for(picker, ~0ull >> 1);
            if (!pick.frame()) std::this_thread::sleep_for(200us);
          }
        }) {}
  ~Drain() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::unique_ptr<qv::sources::MediaSource> player() {
  auto o = qv::sources::settings_for(SourceKind::Media, false);
  o.loop = false;
  auto made = qv::sources::start_player(clip_file().string(), o, SourceKind::Media);
  return made ? std::move(*made) : nullptr;
}

template <class F>
bool wait_until(F done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

bool ready(benchmark::State& state) {
  if (!qv::sources::gst_init_error()) {
    state.SkipWithError("no media framework");
    return false;
  }
  if (clip_file().empty()) {
    state.SkipWithError("could not make the 1080p50 H.264 file");
    return false;
  }
  return true;
}

// The whole file from start to its end: items_per_second is decoded frames a second.
void DecodeRate1080p50(benchmark::State& state) {
  if (!ready(state)) return;
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto s = player();
    auto q = qv::common::FrameQueue::create(8);
    Drain drain(q);
    if (!s || !s->start(q, nullptr)) {
      state.SkipWithError("the clip did not start");
      return;
    }
    if (!wait_until([&] { return s->frames_pushed() >= static_cast<std::uint64_t>(kFrames); })) {
      state.SkipWithError("the clip did not play to its end");
      return;
    }
    frames += static_cast<std::int64_t>(s->frames_pushed());
    s->stop();
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(DecodeRate1080p50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// From start (build, preroll, first segment seek) to the first picture in the queue.
void LoadToFirstFrame(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    auto s = player();
    auto q = qv::common::FrameQueue::create(8);
    if (!s || !s->start(q, nullptr)) {
      state.SkipWithError("the clip did not start");
      return;
    }
    if (!wait_until([&] { return q->len() > 0; })) {
      state.SkipWithError("no first picture");
      return;
    }
    state.PauseTiming();
    s->stop();
    state.ResumeTiming();
  }
}
BENCHMARK(LoadToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// From the "seek" word to the first picture at the new position.
void SeekToFirstFrame(benchmark::State& state) {
  if (!ready(state)) return;
  auto s = player();
  auto q = qv::common::FrameQueue::create(8);
  if (!s || !s->start(q, nullptr) || !wait_until([&] { return q->len() > 0; })) {
    state.SkipWithError("the clip did not start");
    return;
  }
  auto hook = s->control();
  int i = 0;
  for (auto _ : state) {
    const char* word = (i++ % 2) ? "seek 0.5" : "seek 2";
    if (!hook->command(word)) {
      state.SkipWithError("seek refused");
      return;
    }
    if (!wait_until([&] { return q->len() > 0; })) {
      state.SkipWithError("no picture after the seek");
      return;
    }
  }
  s->stop();
}
BENCHMARK(SeekToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
