// Export jobs through the real encoders, judged by their states, frame counts and files: two
// slots, cancelling queued and running jobs, frames trimmed away under a running job, missing
// encoders, and the timestamps of the output frames.

#include "qv/replay/export.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <condition_variable>

#include "qv/platform/log.hpp"
#include "qv/sources/framework.hpp"
#include "qv/test_support/files.hpp"
#include "support/rig.hpp"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;

using rig::kH;
using rig::kW;
constexpr ExportSize kSize{kW, kH, 25, 1};

using rig::range;

// Holds jobs before a chosen frame until the test lets them go.
struct Gate {
  // The hooks made by at() keep a pointer to the gate, so it must be declared before the jobs that
  // use it and so outlive them.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  // Counts arrivals and is never lowered, so it still reads 2 after the jobs have gone on. It is
  // atomic because the test polls it without the mutex.
  std::atomic<std::uint32_t> held{0};

  ExportJob::FrameHook at(std::uint64_t frame) {
    return [this, frame](std::uint64_t pushed) {
      // The argument is the number of frames already pushed, so at(3) stops a job with three
      // frames written and at(0) stops it before the first.
      if (pushed != frame) return;
      held.fetch_add(1);
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return open; });
    };
  }
  void release() {
    {
      // The flag changes under the mutex so that a job between testing it and going to sleep can't
      // miss the wake-up. The gate stays open afterwards, and later arrivals pass straight
      // through.
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

struct Bench {
  test_support::TempDir tmp{"export"};
  Store store;
  Bench()
      : store((rig::use_vmx_standin(),
               rig::vmx_store(tmp / "stores", 1, range(100, 139), kW, kH, 0.5f))) {}

  // The returned path already exists as a file, which is why the tests can check that unsuccessful
  // jobs delete it.
  fs::path reserve(const std::string& stem, ExportFormat format = ExportFormat::ProRes422) {
    auto p = exports::unique_path(tmp.path(), stem, extension(format), {});
    EXPECT_TRUE(p);
    return *p;
  }
  // The in and out frames are both exported, so 100 to 109 is 10 frames. The hook runs while the
  // job works, not inside this call.
  ExportJob start(std::uint64_t id, const std::string& stem, std::uint64_t in, std::uint64_t out,
                  ExportJob::FrameHook hook = {}, ExportFormat format = ExportFormat::ProRes422) {
    auto job = ExportJob::start(id, stem, reserve(stem, format), {{store, in, out}}, kSize, format,
                                std::move(hook));
    EXPECT_TRUE(job) << job.error();
    return std::move(*job);
  }
};

bool is_state(const ExportJob& job, std::size_t index) { return job.info().state.index() == index; }
// These are the positions of the alternatives in the state variant, so they must change with it if
// its order ever does.
constexpr std::size_t kQueued = 0, kRunning = 1, kDone = 2, kCancelled = 3, kFailed = 4;

TEST(ExportTest, TwoRunAtOnceAndAQueuedJobCancelsWithoutAFile) {
  Bench bench;
  Gate gate;
  auto a = bench.start(1, "a", 100, 109, gate.at(3));
  auto b = bench.start(2, "b", 100, 109, gate.at(3));
  // Both jobs must be seen at the gate before the third is started; otherwise the third could take
  // a slot itself.
  ASSERT_TRUE(rig::wait_until([&] { return gate.held.load() == 2; }));
  auto c = bench.start(3, "c", 100, 109);
  EXPECT_TRUE(is_state(a, kRunning));
  EXPECT_TRUE(is_state(b, kRunning));
  EXPECT_EQ(exports::running_exports(), 2u);
  // Both slots are held at the gate, so the third cannot leave Queued however long it waits.
  EXPECT_TRUE(is_state(c, kQueued));
  EXPECT_EQ(c.info().frames, 0u);
  c.cancel();
  // The gate is still shut here, so the queued job ends without ever needing a slot.
  ASSERT_TRUE(rig::wait_until([&] { return c.finished(); }));
  EXPECT_TRUE(is_state(c, kCancelled)) << to_string(c.info().state);
  EXPECT_FALSE(fs::exists(c.path())) << "its reserved name is given back";
  gate.release();
  ASSERT_TRUE(rig::wait_until([&] { return a.finished() && b.finished(); }));
  for (const auto* j : {&a, &b}) {
    EXPECT_TRUE(is_state(*j, kDone)) << to_string(j->info().state);
    EXPECT_EQ(j->info().frames, 10u);
    EXPECT_EQ(j->info().total, 10u);
    EXPECT_GT(fs::file_size(j->path()), 0u);
  }
  // A job gives its slot back by the time it counts as finished.
  EXPECT_EQ(exports::running_exports(), 0u);
}

TEST(ExportTest, AQueuedJobRunsOnceASlotFrees) {
  Bench bench;
  Gate gate;
  auto a = bench.start(1, "a", 100, 104, gate.at(1));
  auto b = bench.start(2, "b", 100, 104, gate.at(1));
  ASSERT_TRUE(rig::wait_until([&] { return gate.held.load() == 2; }));
  Gate third;
  // The third job gets its own gate before frame 0, which holds it in Running long enough to be
  // seen there.
  auto c = bench.start(3, "c", 100, 104, third.at(0));
  EXPECT_TRUE(is_state(c, kQueued));
  // The first job is cancelled while it is still held, so once the gate opens it finds the flag
  // and gives up its slot.
  a.cancel();
  gate.release();
  ASSERT_TRUE(rig::wait_until([&] { return third.held.load() == 1; }));
  EXPECT_TRUE(is_state(c, kRunning));
  third.release();
  ASSERT_TRUE(rig::wait_until([&] { return b.finished() && c.finished(); }));
  EXPECT_TRUE(is_state(c, kDone)) << to_string(c.info().state);
}

TEST(ExportTest, CancellingARunningJobStopsBeforeTheNextFrameAndDeletesThePartialFile) {
  Bench bench;
  log::Capture capture;
  std::optional<ExportJob> job;
  std::mutex m;
  // The hook uses `job`, which is only filled in after start() returns, while the export may
  // already be running. Holding this mutex until then makes the hook wait at frame 6 for the
  // handle.
  std::unique_lock hold(m);
  job = bench.start(1, "cut", 100, 139, [&](std::uint64_t pushed) {
    if (pushed == 6) {
      std::lock_guard wait(m);  // the handle is in place
      job->cancel();
    }
  });
  hold.unlock();
  ASSERT_TRUE(rig::wait_until([&] { return job->finished(); }));
  const auto info = job->info();
  EXPECT_TRUE(std::holds_alternative<export_state::Cancelled>(info.state));
  EXPECT_EQ(info.frames, 6u) << "the flag is read before every frame";
  EXPECT_FALSE(fs::exists(info.path));
  EXPECT_EQ(capture.count("replay: export didn't finish"), 1u);
  EXPECT_EQ(capture.count("state=Cancelled"), 1u);
}

TEST(ExportTest, FramesGoneFromTheBufferFailTheJobAndLeaveNoFile) {
  struct Case {
    const char* what;
    std::uint64_t in, out;
    std::optional<std::uint64_t> trim_at;  // frames pushed when the buffer shrinks to 10
    std::string error;
  };
  // In the second case frames 100 to 103 have been pushed when the store shrinks to its newest 10,
  // 130 to 139, so the next one wanted, 104, is the one reported. In the first case nothing is
  // trimmed: 95 was never in the store.
  const Case cases[] = {
      {"in before the oldest", 95, 105, std::nullopt, "frame 95 has gone from the replay buffer"},
      {"trimmed while exporting", 100, 139, 4, "frame 104 has gone from the replay buffer"},
  };
  for (const auto& c : cases) {
    Bench bench;
    log::Capture capture;
    auto job = bench.start(1, "gone", c.in, c.out, [&](std::uint64_t pushed) {
      if (c.trim_at && pushed == *c.trim_at) bench.store.set_capacity(10);
    });
    ASSERT_TRUE(rig::wait_until([&] { return job.finished(); })) << c.what;
    const auto info = job.info();
    ASSERT_TRUE(std::holds_alternative<export_state::Failed>(info.state)) << c.what;
    EXPECT_EQ(std::get<export_state::Failed>(info.state).text, c.error) << c.what;
    EXPECT_FALSE(fs::exists(info.path)) << c.what;
    EXPECT_EQ(capture.count(fmt::format("state=Failed(\"{}\")", c.error)), 1u) << c.what;
  }
}

TEST(ExportTest, AMissingEncoderFailsWithItsText) {
  // GStreamer has to be initialised before its registry is used below.
  ASSERT_TRUE(sources::gst_init_error());
  struct Case {
    ExportFormat format;
    std::vector<const char*> removed;
    std::string error;
  };
  // Both ProRes encoders are taken out, since either would let the export go ahead.
  const Case cases[] = {
      {ExportFormat::ProRes422,
       {"avenc_prores_ks", "vtenc_prores"},
       "ProRes export needs gst-libav (avenc_prores_ks)"},
      {ExportFormat::ProRes422Hq,
       {"avenc_prores_ks", "vtenc_prores"},
       "ProRes export needs gst-libav (avenc_prores_ks)"},
      {ExportFormat::DnxhrHq, {"avenc_dnxhd"}, "DNxHR export needs gst-libav (avenc_dnxhd)"},
      {ExportFormat::H264Mp4,
       {"x264enc"},
       "H.264 export needs x264enc (gst-plugins-ugly) or a hardware encoder"},
  };
  // Hardware H.264 encoders are left out the way the encoder choice offers.
  for (const char* v :
       {"QV_NO_VTENC", "QV_NO_VAENC", "QV_NO_NVENC", "QV_NO_QSVENC", "QV_NO_AMFENC", "QV_NO_MFENC"})
    ::setenv(v, "1", 1);
  auto* registry = gst_registry_get();
  for (const auto& c : cases) {
    // Removal lasts for the rest of the process. By the second ProRes case the features are
    // already gone, so the lookup returns null and the step is skipped.
    for (const char* name : c.removed)
      if (auto* f = gst_registry_lookup_feature(registry, name)) {
        gst_registry_remove_feature(registry, f);
        // The lookup hands over a reference of its own, which removing the feature doesn't
        // release.
        gst_object_unref(f);
      }
    Bench bench;
    auto job = bench.start(1, "missing", 100, 101, {}, c.format);
    ASSERT_TRUE(rig::wait_until([&] { return job.finished(); }));
    const auto info = job.info();
    ASSERT_TRUE(std::holds_alternative<export_state::Failed>(info.state)) << c.error;
    EXPECT_EQ(std::get<export_state::Failed>(info.state).text, c.error);
    EXPECT_FALSE(fs::exists(info.path));
  }
}

TEST(ExportTest, FrameTimesCountFromZeroAtTheHouseRateWithoutDrift) {
  struct Case {
    std::uint32_t num, den;
    std::vector<std::uint64_t> durations;  // frames 0, 1, 2, ...
  };
  // A start time is n × den × 10^9 / num rounded down, and a duration is the distance to the next
  // start. At 60000/1001 the starts are 0, 16683333, 33366666 and 50050000 ns, so every third
  // frame is 1 ns longer.
  const Case cases[] = {
      {50, 1, {20'000'000, 20'000'000, 20'000'000}},
      {60000, 1001, {16'683'333, 16'683'333, 16'683'334, 16'683'333, 16'683'333, 16'683'334}},
      {30000, 1001, {33'366'666, 33'366'667, 33'366'667, 33'366'666}},
      {48000, 1, {20'833, 20'833, 20'834}},  // sound: one sample frame at a time
  };
  for (const auto& c : cases) {
    // The sum of the durations so far must equal each start, which shows that frames meet without
    // gaps or overlaps.
    std::uint64_t t = 0;
    for (std::size_t n = 0; n < c.durations.size(); ++n) {
      const auto span = exports::frame_span(n, c.num, c.den);
      EXPECT_EQ(span.pts, t) << c.num << "/" << c.den << " frame " << n;
      EXPECT_EQ(span.duration, c.durations[n]) << c.num << "/" << c.den << " frame " << n;
      t += span.duration;
    }
  }
  // A long run stays on the grid: 10^6 frames at 60000/1001 start at exactly 1001 × 10^6 / 60 ms.
  EXPECT_EQ(exports::frame_span(1'000'000, 60000, 1001).pts, 16'683'333'333'333u);
}

}  // namespace
}  // namespace qv::replay
