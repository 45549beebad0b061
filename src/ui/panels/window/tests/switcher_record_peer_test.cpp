// A recording started while the real switcher runs at the house rate: its set-up stays off the
// render loop, and its file has every frame from its first. The program runs on two cores at
// 720p50 with a camera on the programme that, before the recording, only small monitors show; the
// recording needs that camera's picture in full, which the loop used to make inside a tick (tens
// of megabytes of fresh memory, faulted in by the render thread: two to six ticks skipped).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv/engine/gpu/device.hpp"
#include "qv/records/production.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/line_client.hpp"
#include "support/media_probe.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using testing::LineClient;
using testing::logged_skips;
using testing::SwitcherProcess;
using namespace std::chrono_literals;
using nj = nlohmann::json;

// Bars and a camera at 720p50, the bars on the programme.
fs::path camera_production(const fs::path& dir) {
  records::Production show;
  show.settings.format = common::VideoFormat{1280, 720, {50, 1}, false, std::nullopt};
  for (const auto& [spec, name] : std::vector<std::pair<std::string, std::string>>{
           {"syn:bars", "BARS"}, {"syn:nv12:50", "CAM"}}) {
    records::SavedInput in;
    in.spec = spec;
    in.name = name;
    show.inputs.push_back(std::move(in));
  }
  show.switcher.program = common::bus_source::Input{0};
  show.switcher.preview = common::bus_source::Input{1};
  const auto file = dir / "camera.tzlproj";
  std::ofstream(file) << *show.to_json();
  return file;
}

// The program's first thread whose name begins with `name`: its render thread ("qv-render"), an
// output's video feed ("out-v:").
std::optional<long> thread_named(long pid, std::string_view name) {
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec))
    if (SwitcherProcess::read(t.path() / "comm").starts_with(name))
      return std::stol(t.path().filename().string());
  return std::nullopt;
}

// A thread's time spent runnable but waiting for a processor, in nanoseconds.
std::uint64_t waited_ns(long pid, long tid) {
  std::uint64_t on_cpu = 0, waited = 0;
  std::istringstream(SwitcherProcess::read(fs::path("/proc") / std::to_string(pid) / "task" /
                                           std::to_string(tid) / "schedstat")) >>
      on_cpu >> waited;
  return waited;
}

// The page faults the kernel has counted for one thread of the program (minor: memory it touched
// for the first time), and its time on a processor in nanoseconds.
struct ThreadCounts {
  std::uint64_t faults = 0;
  std::uint64_t on_cpu_ns = 0;
};
ThreadCounts counts_of(long pid, long tid) {
  ThreadCounts c;
  const auto dir = fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(tid);
  const auto stat = SwitcherProcess::read(dir / "stat");
  const auto end = stat.rfind(')');
  if (end != std::string::npos) {
    std::istringstream rest(stat.substr(end + 2));
    std::string field;
    // state ppid pgrp session tty tpgid flags minflt
    for (int i = 0; i < 8 && rest >> field; ++i)
      if (i == 7) c.faults = std::stoull(field);
  }
  std::istringstream(SwitcherProcess::read(dir / "schedstat")) >> c.on_cpu_ns;
  return c;
}

struct FileFrames {
  std::uint64_t frames = 0;
  double last = 0;  // seconds; the first is 0
};
std::optional<FileFrames> probe(const fs::path& file) {
  const auto times = testing::video_packet_times(file);
  if (times.empty()) return std::nullopt;
  return FileFrames{times.size(), times.back() - times.front()};
}

// The program on two cores with the camera production, its control API on `port`.
SwitcherProcess::Options on_two_cores(const fs::path& dir, unsigned port) {
  SwitcherProcess::Options o;
  o.args = {"--http-port", "0",          "--osc-port",
            "0",           "--tcp-port", std::to_string(port),
            "--api-bind",  "127.0.0.1",  camera_production(dir).string()};
  o.cores = 2;
  return o;
}

class SwitcherRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto gpu = engine::gpu::pick_adapter(std::nullopt); !gpu) QV_MISSING(Gpu) << gpu.error();
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0)
      QV_MISSING(Peer) << "ffprobe not installed (scripts/install-deps.sh)";
    ASSERT_GE(testing::own_core_count(), 2) << "the test needs two cores";
  }
};

TEST_F(SwitcherRecording, AStartedRecordingTakesItsSetUpOffTheLoopAndKeepsEveryFrameFromItsFirst) {
  test_support::TempDir dir{"ui-switcher-record-start"};
  const auto port = testing::free_port();
  ASSERT_NE(port, 0);
  SwitcherProcess p(dir.path(), on_two_cores(dir.path(), port));
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return SwitcherProcess::count(p.log(), "status=LIVE") >= 2; }, 60s))
      << p.log();
  LineClient api(port);
  ASSERT_TRUE(api.connected());
  const auto tid = thread_named(p.pid(), "qv-render");
  ASSERT_TRUE(tid) << "no render thread";
  // Settled: the window's monitors are open and both inputs on air.
  std::this_thread::sleep_for(3s);

  // The render thread's own counts over a second before the recording, then over the second
  // after it was asked for: what the recording's set-up cost the loop.
  const auto before = counts_of(p.pid(), *tid);
  std::this_thread::sleep_for(1s);
  const auto asked = counts_of(p.pid(), *tid);
  const auto skips_asked = logged_skips(p.log());
  const auto recording = dir.path() / "start.mkv";
  const auto answer = api.ask("OUTPUT program " + recording.string());
  ASSERT_TRUE(answer.starts_with("OK")) << answer;
  const auto output_row = [&] {
    auto j = nj::parse(api.ask("STATE"), nullptr, false);
    const auto rows = j.is_discarded() ? nj::array() : j.value("outputs", nj::array());
    return rows.empty() ? nj::object() : rows[0];
  };
  std::optional<long> feed;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return (feed = thread_named(p.pid(), "out-v:")).has_value(); }, 30s))
      << "no feed thread" << p.log();
  const auto feed_waited = waited_ns(p.pid(), *feed);
  nj row;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return (row = output_row()).value("frames", std::uint64_t{0}) >= 50; }, 60s))
      << row.dump() << p.log();
  const auto started = counts_of(p.pid(), *tid);
  const auto skips_started = logged_skips(p.log()) - skips_asked;

  // Made on the loop, the pictures in full the recording's first frames need (1280 x 720
  // half-float texels, 1800 pages each, in three slots), their clearing and their copies fault in
  // about 17000 pages on the render thread; the capture's pack target and read buffers, which the
  // driver clears, 1700; its scaled pictures, zeroed there, took 1800 more. Made there still: the
  // monitors' new small pictures and the reduced pictures' conversions, about 1500.
  const auto steady = asked.faults - before.faults;
  const auto at_start = started.faults - asked.faults;
  std::printf(
      "render thread: %llu page faults in the second before, %llu from the ask to 50 "
      "frames; on a processor %.1f ms, then %.1f ms; ticks skipped %llu\n",
      static_cast<unsigned long long>(steady), static_cast<unsigned long long>(at_start),
      static_cast<double>(asked.on_cpu_ns - before.on_cpu_ns) / 1e6,
      static_cast<double>(started.on_cpu_ns - asked.on_cpu_ns) / 1e6,
      static_cast<unsigned long long>(skips_started));
  EXPECT_LE(at_start, steady + 2400) << "the render thread faulted in the recording's memory";

  // Two more seconds, then the stop; the file against the output's own count.
  const auto frames_then = row.value("frames", std::uint64_t{0});
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return (row = output_row()).value("frames", std::uint64_t{0}) >= frames_then + 100; },
      60s))
      << row.dump();
  const auto skips_read = logged_skips(p.log());
  // The capture holds four frames for its consumer: a feed thread kept waiting for a processor
  // longer than that (a starved machine) loses frames the loop drew. At most one a frame's time
  // of its waiting beyond the four, were it all one stretch. Read before the stop ends it.
  const auto feed_wait_ms = (waited_ns(p.pid(), *feed) - feed_waited) / 1'000'000;
  const std::uint64_t starved = feed_wait_ms > 80 ? (feed_wait_ms - 80) / 20 : 0;
  const auto id = row.value("id", std::uint64_t{0});
  ASSERT_EQ(api.ask(fmt::format("OUTPUT STOP {}", id)).substr(0, 2), "OK");
  ASSERT_TRUE(p.wait_log("output stopped output=")) << p.log();
  const auto skips_stopped = logged_skips(p.log());
  std::optional<FileFrames> got;
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return (got = probe(recording)).has_value(); }, 30s));
  const auto grid = static_cast<std::uint64_t>(std::llround(got->last * 50.0)) + 1;
  const auto missing = grid - got->frames;
  const auto dropped = row.value("dropped", std::uint64_t{0});
  std::printf(
      "file: %llu frames over a grid of %llu; output: %llu frames, %llu dropped; ticks "
      "skipped while it ran %llu; the feed waited for a processor %llu ms\n",
      static_cast<unsigned long long>(got->frames), static_cast<unsigned long long>(grid),
      static_cast<unsigned long long>(row.value("frames", std::uint64_t{0})),
      static_cast<unsigned long long>(dropped),
      static_cast<unsigned long long>(skips_stopped - skips_asked),
      static_cast<unsigned long long>(feed_wait_ms));
  // From its first frame on, the file lacks only what the loop skipped, and says so.
  EXPECT_GE(got->frames, row.value("frames", std::uint64_t{0}));
  EXPECT_GE(missing, dropped);
  EXPECT_LE(missing, dropped + (skips_stopped - skips_read)) << "frames missing uncounted";
  EXPECT_LE(missing, skips_stopped - skips_asked + starved)
      << "frames lost that the loop did not skip";
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// An output's dropped count read while its frames flow, at every refresh of the program's state,
// against the file it wrote: a frame counted dropped is one the file lacks, and of those handled
// by then (frames plus dropped). A frame on its way from "v" to the encoder is not lost.
TEST_F(SwitcherRecording, ItsDroppedCountNeverTakesAFrameOnItsWayForLost) {
  test_support::TempDir dir{"ui-switcher-record-count"};
  const auto port = testing::free_port();
  ASSERT_NE(port, 0);
  SwitcherProcess p(dir.path(), on_two_cores(dir.path(), port));
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  LineClient api(port);
  ASSERT_TRUE(api.connected());
  const auto recording = dir.path() / "count.mkv";
  const auto answer = api.ask("OUTPUT program " + recording.string());
  ASSERT_TRUE(answer.starts_with("OK")) << answer;

  // Each distinct reading: the frames written and dropped.
  struct Reading {
    std::uint64_t frames = 0, dropped = 0;
    bool operator==(const Reading&) const = default;
  };
  std::vector<Reading> readings;
  std::uint64_t id = 0;
  const auto read_row = [&] {
    auto j = nj::parse(api.ask("STATE"), nullptr, false);
    const auto rows = j.is_discarded() ? nj::array() : j.value("outputs", nj::array());
    if (rows.empty()) return false;
    id = rows[0].value("id", std::uint64_t{0});
    const Reading r{rows[0].value("frames", std::uint64_t{0}),
                    rows[0].value("dropped", std::uint64_t{0})};
    if (r.frames > 0 && (readings.empty() || !(readings.back() == r))) readings.push_back(r);
    return true;
  };
  // Twenty seconds of 50 frames each, read as fast as the program refreshes.
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return read_row() && !readings.empty() && readings.back().frames >= 1000; }, 120s))
      << p.log();
  ASSERT_EQ(api.ask(fmt::format("OUTPUT STOP {}", id)).substr(0, 2), "OK");
  ASSERT_TRUE(p.wait_log("output stopped output=")) << p.log();
  std::vector<double> times;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return !(times = testing::video_packet_times(recording)).empty(); }, 30s));

  // The frames of the grid the file lacks, numbered from the output's first, stamped 0.
  std::vector<bool> present;
  for (const auto t : times) {
    const auto n = static_cast<std::size_t>(std::llround(t * 50.0));
    if (present.size() <= n) present.resize(n + 1, false);
    present[n] = true;
  }
  std::vector<std::uint64_t> missing_below(present.size() + 1, 0);
  for (std::size_t n = 0; n < present.size(); ++n)
    missing_below[n + 1] = missing_below[n] + (present[n] ? 0 : 1);
  // Frames past the file's last are missing from it too.
  const auto missing_before = [&](std::uint64_t handled) {
    const auto in_file = std::min<std::uint64_t>(handled, present.size());
    return missing_below[in_file] + (handled - in_file);
  };
  std::size_t wrong = 0;
  std::string first_wrong;
  for (const auto& r : readings)
    if (r.dropped > missing_before(r.frames + r.dropped) && wrong++ == 0)
      first_wrong = fmt::format("{} frames, {} dropped, {} missing from the file before", r.frames,
                                r.dropped, missing_before(r.frames + r.dropped));
  std::printf(
      "%zu readings, %zu dropped more than the file lacks; file: %zu frames, %llu missing\n",
      readings.size(), wrong, times.size(), static_cast<unsigned long long>(missing_below.back()));
  EXPECT_GE(readings.size(), 100u) << "too few readings to judge by";
  EXPECT_EQ(wrong, 0u) << "first: " << first_wrong;
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::ui
