// The replay manager on a headless engine (no recorder can start there, so stores are added to
// its record directly where a test needs recorded inputs): folders, earlier runs, settings,
// channel operations and status, and the ticker.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/engine.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"
#include "qv/replay/replay.hpp"
#include "qv/test_support/files.hpp"
#include "support/rig.hpp"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;

// Checks the manager's bookkeeping: which folders it makes and deletes, how buffer lengths, times
// and channel names are worked out, and how pausing, marks and settings change the shared state.
// Most tests build an engine without a GPU here, then a manager over a temporary folder from in().
// Stores go into replay.shared() under stores_mutex, because the manager's ticker thread works on
// the same record. One test runs the ticker alone over a Shared of its own.
engine::Engine headless() {
  auto config = engine::EngineConfig{};
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format = {64, 36, {25, 1}, false, std::nullopt};
  auto e = engine::Engine::start(std::nullopt, config, audio::starter());
  if (!e) ADD_FAILURE() << e.error();
  return std::move(*e);
}

// Settings for a manager under dir with a one-minute buffer; the other fields keep their defaults.
records::ReplaySettings in(const fs::path& dir) {
  records::ReplaySettings s;
  s.dir = dir;
  s.buffer_minutes = 1;
  return s;
}

// Process ids no process has now.
std::vector<std::uint32_t> dead_pids(std::size_t n) {
  std::vector<std::uint32_t> out;
  // Starts high, where ids are rarely in use, and steps by 17 so that no id comes twice. With none
  // of them alive, dead_pids(4) gives 3900001, 3900018, 3900035 and 3900052.
  for (std::uint32_t pid = 3'900'001; out.size() < n; pid += 17)
    if (!platform::process_alive(pid)) out.push_back(pid);
  return out;
}

TEST(ManagerTest, NothingIsCreatedBeforeTheFirstRecording) {
  test_support::TempDir tmp("replay");
  auto engine = headless();
  auto replay = Replay::create(engine, in(tmp / "replay"));
  EXPECT_FALSE(fs::exists(tmp / "replay"));
  // The folder carries this process's id, which is how a later run can tell whether its owner
  // still lives.
  EXPECT_EQ(replay.session_dir(), tmp / "replay" / fmt::format("session-{}", ::getpid()));
  // A headless engine refuses the capture: the recording fails and leaves no store behind.
  auto r = replay.set_recording(engine, 5, "Cam", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the engine has no GPU");
  // The failed recording still creates the session folder, only not the input's own folder in it;
  // shutdown() then removes the session folder too.
  EXPECT_TRUE(fs::is_directory(replay.session_dir()));
  EXPECT_FALSE(fs::exists(replay.session_dir() / "in5"));
  EXPECT_TRUE(replay.angles().empty());
  EXPECT_FALSE(replay.is_recording(5));
  replay.shutdown();
  EXPECT_FALSE(fs::exists(replay.session_dir()));
}

TEST(ManagerTest, RemovesOnlyEarlierRunsRealFolders) {
  test_support::TempDir tmp("replay");
  const auto dir = tmp / "replay";
  const auto dead = dead_pids(4);
  const auto own = fmt::format("session-{}", ::getpid());
  struct Entry {
    std::string name;
    enum { Folder, File, Link } kind;
    bool stays;
  };
  // A folder goes only if the rest of its name reads as a process id and that process is dead. A
  // leading plus sign still reads as a number, while "12a", an empty rest and 99999999999, which
  // is above the 32-bit limit of 4294967295, do not. A file or a link stays even with a dead id.
  const Entry entries[] = {
      {fmt::format("session-{}", dead[0]), Entry::Folder, false},
      {own, Entry::Folder, true},
      {fmt::format("session-+{}", dead[1]), Entry::Folder, false},
      {"session-12a", Entry::Folder, true},
      {"session-99999999999", Entry::Folder, true},
      {"session-", Entry::Folder, true},
      {fmt::format("session-{}", dead[2]), Entry::File, true},
      {fmt::format("session-{}", dead[3]), Entry::Link, true},
      {"notes.txt", Entry::File, true},
  };
  fs::create_directories(tmp / "elsewhere");
  { std::ofstream(tmp / "elsewhere" / "keep") << "x"; }
  for (const auto& e : entries) {
    const auto p = dir / e.name;
    fs::create_directories(dir);
    if (e.kind == Entry::Folder) {
      // Each folder gets a file two levels down, so removing it has to work on folders that are
      // not empty.
      fs::create_directories(p / "in1");
      std::ofstream(p / "in1" / "v00000000.h264") << "x";
    } else if (e.kind == Entry::File) {
      std::ofstream(p) << "x";
    } else {
      fs::create_directory_symlink(tmp / "elsewhere", p);
    }
  }
  log::Capture capture;
  auto engine = headless();
  auto replay = Replay::create(engine, in(dir));
  // symlink_status looks at the entry itself, so the link is judged as a link and not by the
  // folder it points to.
  for (const auto& e : entries)
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), e.stays) << e.name;
  EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "keep")) << "a link's target is never touched";
  // One line for each folder removed: the plain dead id and the one with the plus sign.
  EXPECT_EQ(capture.count("replay: removing a previous run's recordings"), 2u);
}

TEST(ManagerTest, BufferLengthAndSecondsTables) {
  struct Frames {
    std::uint32_t minutes, num, den;
    std::uint64_t frames;
  };
  // Zero minutes counts as one, so 0 at 50 fps gives 3000 frames. Fractions are cut off: 60 ×
  // 30000 / 1001 is 1798.2 and gives 1798.
  for (auto c : {Frames{0, 50, 1, 3000}, Frames{5, 50, 1, 15000}, Frames{1, 30000, 1001, 1798},
                 Frames{30, 60000, 1001, 107892}})
    EXPECT_EQ(buffer_frames(c.minutes, {c.num, c.den}), c.frames) << c.minutes << " min";
  struct Seconds {
    std::uint64_t frames;
    double rate;
    const char* text;
  };
  // A rate of 0.5 is taken as 1, so 10 frames read "10.0s" and not "20.0s". At 30000/1001 fps,
  // 1001 frames last 33.4 seconds.
  for (auto c : {Seconds{625, 50, "12.5s"}, Seconds{10, 0.5, "10.0s"}, Seconds{0, 25, "0.0s"},
                 Seconds{1001, 30000.0 / 1001, "33.4s"}})
    EXPECT_EQ(format_seconds(c.frames, c.rate), c.text) << c.frames;
}

TEST(ManagerTest, ParseChannelTable) {
  struct Case {
    const char* spec;
    std::optional<Side> side;
  };
  // Case and surrounding white space do not matter, and a bare "replay" means side A. A colon with
  // nothing after it is refused, not taken as side A.
  const Case cases[] = {
      {" Replay:B ", Side::B},   {"REPLAY", Side::A},        {"replay:a", Side::A},
      {"\treplay\n", Side::A},   {"replay:c", std::nullopt}, {"replays", std::nullopt},
      {"replay:", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_channel(c.spec), c.side) << "'" << c.spec << "'";
}

TEST(ManagerTest, ChannelStatusAndMarks) {
  test_support::TempDir tmp("replay");
  auto engine = headless();
  auto replay = Replay::create(engine, in(tmp / "replay"));

  auto empty = replay.channel_status(Side::A);
  EXPECT_FALSE(empty.angle);
  EXPECT_FALSE(empty.oldest);
  EXPECT_FALSE(empty.newest);
  EXPECT_TRUE(empty.angles.empty());
  EXPECT_TRUE(empty.live);
  auto mark = replay.mark_position(Side::A);
  ASSERT_FALSE(mark);
  EXPECT_EQ(mark.error(), "nothing is being recorded for replay");

  rig::use_vmx_standin();
  {
    std::unique_lock lock(replay.shared()->stores_mutex);
    replay.shared()->stores.push_back(rig::vmx_store(tmp.path(), 3, {100, 101, 102}, 64, 36));
    // The two inputs have different ranges on purpose: 100 to 102 for input 3, and 90 to 105 with
    // a gap for input 4.
    replay.shared()->stores.push_back(rig::vmx_store(tmp.path(), 4, {90, 91, 105}, 64, 36));
  }
  replay.lock_side(Side::B)->angle = 4;
  replay.lock_side(Side::A)->angle = 99;
  replay.set_mark_in(95);
  auto a = replay.channel_status(Side::A);
  EXPECT_EQ(a.angle, 3u) << "an angle no longer recorded reports the first";
  // Oldest and newest span all the stores, not the chosen angle: 90 and 105 both come from input 4
  // although side A reports angle 3.
  EXPECT_EQ(a.oldest, 90u);
  EXPECT_EQ(a.newest, 105u);
  EXPECT_EQ(a.mark_in, 95u);
  ASSERT_EQ(a.angles.size(), 2u);
  EXPECT_EQ(a.angles[0].name, "Cam 3");
  EXPECT_EQ(a.angles[1].frames, 3u);
  EXPECT_EQ(a.angles[1].codec, ReplayCodec::Vmx);
  EXPECT_GT(a.angles[0].bytes, 0u);
  EXPECT_EQ(replay.channel_status(Side::B).angle, 4u);
  EXPECT_EQ(replay.mark_position(Side::A), 105u) << "live marks the live frame";

  // Pausing a live channel holds the frame it showed last.
  advance(*replay.shared(), Side::A);
  // The shown frame comes from the side's own angle, so it is 102, the newest of input 3, while
  // the live mark above gave 105.
  EXPECT_EQ(replay.lock_side(Side::A)->frame, 102u);
  replay.set_playing(Side::A, false);
  {
    // The side stays locked while c lives, so this block ends before channel_status() asks for the
    // same side. clear_queue() is given the channel with that lock already held.
    auto c = replay.lock_side(Side::A);
    EXPECT_FALSE(c->live);
    EXPECT_FALSE(c->playing);
    EXPECT_EQ(c->position, 102.0);
    EXPECT_EQ(c->in, 0u);
    EXPECT_FALSE(c->out);
    // The item's fields are angle, event, in point and out point; no angle is named here.
    c->queue.push_back({std::nullopt, 1, 1, 2});
    c->reel = true;
    clear_queue(*c);
    EXPECT_TRUE(c->queue.empty());
    EXPECT_FALSE(c->reel);
  }
  auto paused = replay.channel_status(Side::A);
  ASSERT_TRUE(paused.window);
  EXPECT_EQ(paused.window->in, 0u);
  EXPECT_EQ(replay.mark_position(Side::A), 102u);

  // A paused channel still marks its frame once nothing is recorded.
  {
    std::unique_lock lock(replay.shared()->stores_mutex);
    replay.shared()->stores.clear();
  }
  EXPECT_EQ(replay.mark_position(Side::A), 102u);
  replay.clear();
  EXPECT_TRUE(replay.lock_side(Side::A)->live);
  // clear() drops the chosen angle as well as the pause, so side B loses the angle 4 it was given
  // above.
  EXPECT_FALSE(replay.lock_side(Side::B)->angle);
}

TEST(ManagerTest, SettingsTrimEveryStore) {
  test_support::TempDir tmp("replay");
  auto engine = headless();
  auto replay = Replay::create(engine, in(tmp / "replay"));
  auto store = Store::create(1, "x", tmp.path(), ReplayCodec::H264, 8, 8, 25, 1, 100000);
  ASSERT_TRUE(store);
  // Frames 0 to 1999 fit well within the first capacity of 100000, so nothing is trimmed until the
  // settings change.
  for (std::uint64_t f = 0; f < 2000; ++f) ASSERT_TRUE(store->append_frame(f, {{1, 2}}));
  {
    std::unique_lock lock(replay.shared()->stores_mutex);
    replay.shared()->stores.push_back(*store);
  }
  auto s = replay.settings();
  s.buffer_minutes = 0;  // one minute: 1500 frames at 25
  s.codec = ReplayCodec::H264;
  replay.apply_settings(s);
  // The manager holds a copy of this Store, yet the new capacity shows here: copies share one
  // underlying record.
  EXPECT_EQ(store->capacity(), 1500u);
  // Trimming goes by frame number: newest 1999 less capacity 1500 is 499, and that frame is still
  // kept, so 499 to 1999 remain.
  EXPECT_EQ(store->oldest_frame(), 1999u - 1500u);
  EXPECT_EQ(replay.settings(), s);
}

TEST(ManagerTest, TheTickerAdvancesOnlyTheSidesNoPlayerHolds) {
  rig::use_vmx_standin();
  test_support::TempDir tmp("replay");
  auto shared = std::make_shared<Shared>();
  shared->stores.push_back(rig::vmx_store(tmp.path(), 1, {10, 11, 12, 13, 14, 15}, 64, 36));
  for (auto& slot : shared->channels) {
    slot.channel.live = false;
    slot.channel.playing = true;
    slot.channel.position = 10;
  }
  shared->attached[0] = true;  // "Replay A" runs
  auto ticker = Ticker::start(shared, {common::time::media_now(), {50, 1}});
  ASSERT_TRUE(ticker) << ticker.error();
  // Five steps of one frame take side B from 10 to 15, the newest frame stored.
  ASSERT_TRUE(rig::wait_until([&] { return shared->ticker_advances[1].load() >= 5; }));
  EXPECT_EQ(shared->ticker_advances[0].load(), 0u);
  // The ticker is still running, so both sides are locked before their positions are read.
  std::lock_guard a(shared->channels[0].mutex), b(shared->channels[1].mutex);
  EXPECT_EQ(shared->channels[0].channel.position, 10.0);
  EXPECT_GT(shared->channels[1].channel.position, 14.0);
}

TEST(ManagerTest, TheTickerEndsWithItsManager) {
  test_support::TempDir tmp("replay");
  auto engine = headless();
  // Declared outside the block so that it is still alive when the manager is destroyed.
  std::unique_ptr<ChannelSource> source;
  {
    auto replay = Replay::create(engine, in(tmp / "replay"));
    // Waits for the thread to appear first; otherwise the check that it is gone could pass before
    // it had ever started.
    ASSERT_TRUE(rig::wait_until([] { return rig::threads_named("replay-ticker") == 1; }));
    // A replay input's source outlives the manager without keeping the ticker going.
    source = replay.channel_source(Side::A, "Replay A");
  }
  EXPECT_TRUE(rig::threads_gone("replay-ticker"));
}

TEST(ManagerTest, SetGlobalKeepsTheFirst) {
  test_support::TempDir tmp("replay");
  auto engine = headless();
  auto first = Replay::create(engine, in(tmp / "a"));
  auto second = Replay::create(engine, in(tmp / "b"));
  // The global belongs to the process, so this holds only if nothing has called set_global()
  // before. The two managers use different folders, which lets session_dir() tell them apart
  // below.
  EXPECT_FALSE(global());
  set_global(first);
  set_global(second);
  ASSERT_TRUE(global());
  EXPECT_EQ(global()->session_dir(), first.session_dir());
}

TEST(ManagerTest, CodecChoice) {
  EXPECT_TRUE(uses_h264(ReplayCodec::H264));
  rig::use_vmx_standin();
  EXPECT_FALSE(uses_h264(ReplayCodec::Vmx)) << "the stand-in library is there";
  EXPECT_EQ(default_dir().filename(), "replay");
}

}  // namespace
}  // namespace qv::replay
