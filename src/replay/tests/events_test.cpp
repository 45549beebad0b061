// Events, the highlight reel and export requests on a headless engine's manager, with recorded
// inputs added to its record as stores: names and ids, angles, the refusals that leave no job,
// job names and reserved paths, the DNxHR size rule, and the format words.

#include <gtest/gtest.h>

#include <fstream>

#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/engine.hpp"
#include "qv/platform/log.hpp"
#include "qv/replay/replay.hpp"
#include "qv/test_support/files.hpp"
#include "support/rig.hpp"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;

using rig::kH;
using rig::kW;

// The rate is fixed at 25/1 and the audio choice is "none"; only the picture size varies, because
// the DNxHR rule depends on it.
engine::Engine headless(std::uint32_t width = kW, std::uint32_t height = kH) {
  auto config = engine::EngineConfig{};
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format = {width, height, {25, 1}, false, std::nullopt};
  auto e = engine::Engine::start(std::nullopt, config, audio::starter());
  if (!e) ADD_FAILURE() << e.error();
  return std::move(*e);
}

// The stream is a temporary, so the text is flushed and the file closed before this returns. An
// existing file is overwritten.
void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

using rig::range;

// A manager whose exports go to its own folder, with stores that count as recorded inputs.
struct Desk {
  // Declared first because the engine and the manager are built after it and destroyed before it:
  // the folder has to outlast whatever still writes there.
  test_support::TempDir tmp{"events"};
  engine::Engine engine;
  Replay replay;

  explicit Desk(std::uint32_t width = kW, std::uint32_t height = kH)
      : engine(headless(width, height)), replay(make(engine, tmp)) {
    rig::use_vmx_standin();
    // A folder apart from "stores" and "replay", so files() counts nothing but what exports put
    // there.
    replay.set_export_dir(tmp / "exports");
  }
  // Static because it runs while the Desk is still being built; it takes the two finished members
  // as arguments and touches no others.
  static Replay make(const engine::Engine& e, const test_support::TempDir& dir) {
    records::ReplaySettings s;
    s.dir = dir / "replay";
    return Replay::create(e, s);
  }
  // Adds a store straight to the list the manager reads, under that list's mutex. The order of
  // calls is the recording order, which decides the fallback angle and the order of all-angle
  // jobs. Stores are kW by kH even when the engine was started at another size.
  void record(std::uint64_t input, const std::vector<std::uint64_t>& frames) {
    auto st = rig::vmx_store(tmp / "stores", input, frames, kW, kH, 0.25f);
    std::unique_lock lock(replay.shared()->stores_mutex);
    replay.shared()->stores.push_back(st);
  }
  fs::path exports() const { return tmp / "exports"; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& j : replay.export_list()) out.push_back(j.name);
    return out;
  }
  // Counts entries through the error_code overloads, so a folder that was never made gives 0
  // instead of throwing.
  std::size_t files() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(exports(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      ++n;
    return n;
  }
  // Done, Cancelled and Failed all count as finished, so callers that need success must check the
  // state as well. An empty list is finished too.
  bool all_finished() const {
    for (const auto& j : replay.export_list())
      if (std::holds_alternative<export_state::Queued>(j.state) ||
          std::holds_alternative<export_state::Running>(j.state))
        return false;
    return true;
  }
};

TEST(EventsTest, NamesCountOnAfterClearAndAnglesComeFromTheChannelOrTheFirstRecording) {
  Desk desk;
  auto& r = desk.replay;
  const auto first = r.add_event(Side::A, 10, 20);
  EXPECT_EQ(first.name, "Event 1");
  EXPECT_EQ(first.id, 1u);
  EXPECT_FALSE(first.angle) << "nothing recorded: no angle";
  // Input 7 goes in before input 3, so the fallback of 7 shows that recording order decides and
  // not the lowest number.
  desk.record(7, {100});
  desk.record(3, {100});
  struct Case {
    const char* what;
    std::optional<std::uint64_t> channel_angle;
    std::optional<std::uint64_t> angle;
  };
  const Case cases[] = {
      {"no channel angle: the first recorded input", std::nullopt, 7},
      {"the channel's angle", 3, 3},
      {"the channel's angle even when no longer recorded", 99, 99},
  };
  // The event above took id 1, so the three cases get 2, 3 and 4, and the first event after the
  // clear gets 5.
  std::uint64_t id = 2;
  for (const auto& c : cases) {
    // The channel's angle is set through the locked side; the lock is a temporary and is released
    // at the end of this statement, before add_event runs.
    r.lock_side(Side::B)->angle = c.channel_angle;
    const auto e = r.add_event(Side::B, 40, 50);
    EXPECT_EQ(e.angle, c.angle) << c.what;
    EXPECT_EQ(e.name, fmt::format("Event {}", id)) << c.what;
    EXPECT_EQ(e.in, 40u);
    EXPECT_EQ(e.out, 50u);
    ++id;
  }
  ASSERT_EQ(r.events().size(), 4u);
  EXPECT_EQ(r.events().front(), first);
  // The mark and the reel are filled first so that the checks after clear() have something to find
  // gone.
  r.set_mark_in(33);
  r.set_reel({1, 2});
  r.clear();
  EXPECT_TRUE(r.events().empty());
  EXPECT_TRUE(r.reel().empty());
  EXPECT_FALSE(r.mark_in());
  EXPECT_EQ(r.add_event(Side::A, 1, 2).name, "Event 5") << "ids are never reused";
}

TEST(EventsTest, ReelEventsFollowTheReelAndSkipDeletedEvents) {
  Desk desk;
  auto& r = desk.replay;
  // Ids 1 to 4 get the ranges 0-5, 10-15, 20-25 and 30-35.
  for (int i = 0; i < 4; ++i) r.add_event(Side::A, 10 * i, 10 * i + 5);
  // A reel may repeat an event and may hold an id that has none: 3 is listed twice and 9 doesn't
  // exist. Both stay in the list, and only reel_events() leaves the 9 out.
  r.set_reel({3, 1, 9, 2, 3});
  EXPECT_TRUE(r.delete_event(2));
  EXPECT_FALSE(r.delete_event(2));
  EXPECT_EQ(r.reel(), (std::vector<std::uint64_t>{3, 1, 9, 3})) << "deleting takes it off the reel";
  std::vector<std::uint64_t> ids;
  for (const auto& e : r.reel_events()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 1, 3})) << "9 has no event";
  // Event 3 was added with i = 2, hence 20 and 25. Its angle is empty because this desk has no
  // recorded input.
  EXPECT_EQ(reel_item(r.reel_events().front()), (ReelItem{std::nullopt, 3, 20, 25}));
  // The angle is accepted although no input 12 is recorded; the call answers for the event's
  // existence, not for the angle's.
  EXPECT_TRUE(r.set_event_angle(4, 12));
  EXPECT_EQ(r.events().back().angle, 12u);
}

TEST(EventsTest, RefusedRequestsMakeNoJobAndNoFile) {
  struct Case {
    const char* what;
    bool recorded;
    ExportKind kind;
    std::uint64_t event;
    std::string error;
  };
  const Case cases[] = {
      {"nothing recorded", false, ExportKind::Event, 1, "nothing is being recorded for replay"},
      {"no such event", true, ExportKind::Event, 9, "no event 9"},
      {"no such event, all angles", true, ExportKind::EventAllAngles, 9, "no event 9"},
      {"older than the buffer", true, ExportKind::Event, 3,
       "Event 3 has gone from the replay buffer"},
      {"older than the buffer, all angles", true, ExportKind::EventAllAngles, 3,
       "Event 3 has gone from the replay buffer"},
      {"a reel of deleted events", true, ExportKind::Reel, 0, "the highlight reel is empty"},
  };
  for (const auto& c : cases) {
    // A new desk for each case, so the job list and the export folder start empty and the ids
    // start at 1.
    Desk desk;
    auto& r = desk.replay;
    if (c.recorded) {
      desk.record(1, range(100, 120));
      desk.record(2, range(90, 120));
    }
    // Event 1 is a valid event in every case, so in the first case the missing recording is the
    // only ground for refusal.
    r.add_event(Side::A, 100, 110);
    r.add_event(Side::A, 95, 110);  // inside input 2 only: still exportable
    r.add_event(Side::A, 80, 110);  // before every store's oldest frame
    r.add_event(Side::A, 100, 101);
    // The reel gets event 4 and the next line deletes that event, which takes it off the reel
    // again. The Reel case therefore asks for an empty reel.
    r.set_reel({4});
    r.delete_event(4);
    auto got = r.request_export(c.kind, c.event, ExportFormat::ProRes422);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
    EXPECT_TRUE(r.export_list().empty()) << c.what;
    // Reserving a path creates the file on disk, so a count of 0 also shows that the refusal came
    // before any reservation.
    EXPECT_EQ(desk.files(), 0u) << c.what;
  }
}

TEST(EventsTest, AnExportFolderThatCannotBeMadeRefusesTheRequest) {
  Desk desk;
  desk.record(1, range(100, 120));
  desk.replay.add_event(Side::A, 100, 101);
  // "plain" is an ordinary file, so no folder can be made beneath it and the system answers "Not a
  // directory". The event itself is recorded and valid, which leaves the folder as the only reason
  // to refuse.
  put(desk.tmp / "plain", "x");
  desk.replay.set_export_dir(desk.tmp / "plain" / "sub");
  auto got = desk.replay.request_export(ExportKind::Event, 1, ExportFormat::ProRes422);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), fmt::format("export folder {}: Not a directory",
                                     (desk.tmp / "plain" / "sub").string()));
  EXPECT_TRUE(desk.replay.export_list().empty());
}

TEST(EventsTest, JobsAreNamedAfterEventAndAngleInRecordingOrderAndNeverShareAFile) {
  Desk desk;
  auto& r = desk.replay;
  // Recorded in the order 1, 3, 2, which is the order the all-angles request must give its three
  // jobs.
  desk.record(1, range(100, 130));
  desk.record(3, range(100, 130));
  desk.record(2, range(100, 130));
  r.add_event(Side::A, 100, 104);  // Event 1, angle: input 1
  // Events added from here on take input 2 as their angle; Event 1 has already got its own and
  // keeps it.
  r.lock_side(Side::A)->angle = 2;
  r.add_event(Side::A, 110, 112);  // Event 2 on input 2
  r.set_event_angle(1, 1);
  r.add_event(Side::A, 120, 120);  // Event 3 on input 2, then made stale
  r.set_event_angle(3, 55);        // no longer recorded: the first input

  ASSERT_TRUE(r.request_export(ExportKind::EventAllAngles, 1, ExportFormat::ProRes422));
  ASSERT_TRUE(r.request_export(ExportKind::Event, 1, ExportFormat::ProRes422));
  ASSERT_TRUE(r.request_export(ExportKind::Event, 2, ExportFormat::H264Mp4));
  ASSERT_TRUE(r.request_export(ExportKind::Event, 3, ExportFormat::ProRes422Hq));
  r.set_reel({2, 1});
  // A reel request doesn't use the event number, so 77 is accepted although no such event exists.
  ASSERT_TRUE(r.request_export(ExportKind::Reel, 77, ExportFormat::ProRes422));

  const auto jobs = r.export_list();
  struct Want {
    std::uint64_t id;
    std::string name, file;
    std::uint64_t total;
  };
  // Totals count both ends: 100 to 104 is 5 frames, 110 to 112 is 3, 120 to 120 is 1, and the reel
  // of events 2 and 1 is 3 + 5 = 8. Job 4 has the same name as job 1, but its file becomes "-2"
  // because job 1 already holds the plain path.
  const Want want[] = {
      {1, "Event 1 - Cam 1", "Event 1 - Cam 1.mov", 5},
      {2, "Event 1 - Cam 3", "Event 1 - Cam 3.mov", 5},
      {3, "Event 1 - Cam 2", "Event 1 - Cam 2.mov", 5},
      {4, "Event 1 - Cam 1", "Event 1 - Cam 1-2.mov", 5},
      {5, "Event 2 - Cam 2", "Event 2 - Cam 2.mp4", 3},
      {6, "Event 3 - Cam 1", "Event 3 - Cam 1.mov", 1},
      {7, "Highlights", "Highlights.mov", 8},
  };
  ASSERT_EQ(jobs.size(), std::size(want));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].id, want[i].id) << want[i].name;
    EXPECT_EQ(jobs[i].name, want[i].name);
    EXPECT_EQ(jobs[i].path, desk.exports() / want[i].file);
    EXPECT_EQ(jobs[i].total, want[i].total) << want[i].name;
  }
  ASSERT_TRUE(rig::wait_until([&] { return desk.all_finished(); }, std::chrono::seconds(120)));
  // The list is fetched again because `jobs` is a copy taken before the exports ran and still
  // holds the early states.
  for (const auto& j : r.export_list()) {
    EXPECT_TRUE(std::holds_alternative<export_state::Done>(j.state))
        << j.name << ": " << to_string(j.state);
    EXPECT_EQ(j.frames, j.total) << j.name;
    EXPECT_GT(fs::file_size(j.path), 0u) << j.name;
  }
  // The return value says whether the job exists, not whether anything was stopped: job 7 is
  // already done, and 70 was never made.
  EXPECT_TRUE(r.cancel_export(7));
  EXPECT_FALSE(r.cancel_export(70));
  r.remove_finished_exports();
  EXPECT_TRUE(r.export_list().empty());
  // A later export of the same event finds its earlier file on disk.
  ASSERT_TRUE(r.request_export(ExportKind::Event, 2, ExportFormat::H264Mp4));
  // The suffix follows the whole stem "Event 2 - Cam 2", so the second 2 counts files and not
  // cameras.
  EXPECT_EQ(r.export_list().at(0).path, desk.exports() / "Event 2 - Cam 2-2.mp4");
  // Job ids go on from 7 even though the list was emptied.
  EXPECT_EQ(r.export_list().at(0).id, 8u);
}

TEST(EventsTest, DnxhrHqOutsideTheBroadcastSizesBecomesProResHqWithOneLine) {
  struct Case {
    std::uint32_t width, height;
    ExportFormat format;
    const char* file;
    std::size_t lines;
  };
  const Case cases[] = {
      {1920, 1080, ExportFormat::DnxhrHq, "Event 1 - Cam 1.mxf", 0},
      {1280, 720, ExportFormat::DnxhrHq, "Event 1 - Cam 1.mxf", 0},
      {3840, 2160, ExportFormat::ProRes422Hq, "Event 1 - Cam 1.mov", 1},
  };
  for (const auto& c : cases) {
    // The capture is made before the desk so that it is already listening when the request logs
    // its line.
    log::Capture capture;
    Desk desk(c.width, c.height);
    desk.record(1, range(100, 110));
    // A second input makes the request produce two jobs, so the expected count of 1 shows that the
    // line is logged per request and not per job.
    desk.record(2, range(100, 110));
    desk.replay.add_event(Side::A, 100, 101);
    ASSERT_TRUE(desk.replay.request_export(ExportKind::EventAllAngles, 1, ExportFormat::DnxhrHq));
    const auto jobs = desk.replay.export_list();
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& j : jobs) EXPECT_EQ(j.format, c.format) << c.width;
    EXPECT_EQ(jobs[0].path, desk.exports() / c.file);
    EXPECT_EQ(capture.count("DNxHR HQ exports 1080 and 720 only: exporting ProRes 422 HQ"), c.lines)
        << c.width;
    // Only the chosen format and path matter here, so the jobs are cancelled instead of encoded.
    // The wait after it keeps them from running on into the next case.
    for (const auto& j : jobs) desk.replay.cancel_export(j.id);
    ASSERT_TRUE(rig::wait_until([&] { return desk.all_finished(); }));
  }
}

TEST(EventsTest, FormatWords) {
  struct Case {
    const char* word;
    std::optional<ExportFormat> format;
  };
  // Letter case is ignored, but the word must match as a whole: a space before, after or inside
  // it, a dot or an underscore gives no format. The hyphen in "DNxHR-HQ" is accepted.
  const Case cases[] = {
      {"422", ExportFormat::ProRes422},
      {"ProRes", ExportFormat::ProRes422},
      {"PRORES422", ExportFormat::ProRes422},
      {"HQ", ExportFormat::ProRes422Hq},
      {"hq", ExportFormat::ProRes422Hq},
      {"ProResHQ", ExportFormat::ProRes422Hq},
      {"prores422hq", ExportFormat::ProRes422Hq},
      {"dnx", ExportFormat::DnxhrHq},
      {"DNxHR", ExportFormat::DnxhrHq},
      {"dnxhrhq", ExportFormat::DnxhrHq},
      {"DNxHR-HQ", ExportFormat::DnxhrHq},
      {"mp4", ExportFormat::H264Mp4},
      {"AVC", ExportFormat::H264Mp4},
      {"H264", ExportFormat::H264Mp4},
      {"prores 422", std::nullopt},
      {"proreshq ", std::nullopt},
      {" hq", std::nullopt},
      {"", std::nullopt},
      {"h.264", std::nullopt},
      {"dnxhr_hq", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_export_format(c.word), c.format) << c.word;
  // Extensions carry no dot; whoever builds the file name adds it.
  const std::pair<ExportFormat, std::pair<const char*, const char*>> names[] = {
      {ExportFormat::ProRes422, {"ProRes 422", "mov"}},
      {ExportFormat::ProRes422Hq, {"ProRes 422 HQ", "mov"}},
      {ExportFormat::DnxhrHq, {"DNxHR HQ", "mxf"}},
      {ExportFormat::H264Mp4, {"H.264 (MP4)", "mp4"}},
  };
  for (const auto& [f, n] : names) {
    EXPECT_EQ(format_name(f), n.first);
    EXPECT_EQ(extension(f), n.second);
  }
}

TEST(EventsTest, FileStemsNeverNameAnotherFolder) {
  // Leading dots and outer spaces are dropped, separators, colons and control characters become
  // "_", and a name with nothing left becomes "Replay". In "..\..\etc" the first two dots go and
  // each backslash is replaced, which gives "_.._etc"; inner dots may stay, since no separator is
  // left beside them. The bytes c2 85 are one control character in UTF-8 and so give one "_".
  const std::pair<std::string, std::string> cases[] = {
      {"..clip", "clip"},
      {"...", "Replay"},
      {"", "Replay"},
      {"  . ", "Replay"},
      {"a/b", "a_b"},
      {"C:x", "C_x"},
      {"..\\..\\etc", "_.._etc"},
      {"tab\there", "tab_here"},
      {"del\x7f", "del_"},
      {"c1\xc2\x85x", "c1_x"},
      {"Café · 2", "Café · 2"},
      {"  Event 1 - Cam 1  ", "Event 1 - Cam 1"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(exports::file_stem(name), stem) << name;
}

TEST(EventsTest, UniquePathsSkipFilesOnDiskAndPathsInUse) {
  test_support::TempDir tmp("paths");
  put(tmp / "clip.mov", "earlier");
  // "clip.mov" is taken on disk and "clip-2.mov" only by the list of paths in use, so the first
  // free name is "clip-3.mov". Numbering starts at 2.
  auto got = exports::unique_path(tmp.path(), "clip", "mov", {tmp / "clip-2.mov"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, tmp / "clip-3.mov");
  EXPECT_TRUE(fs::exists(*got)) << "reserved on disk";
  EXPECT_EQ(test_support::read_file(tmp / "clip.mov"), "earlier");
  // With nothing listed as in use, "clip-2.mov" is free again, and the lowest free number wins
  // although "clip-3.mov" is now on disk.
  auto next = exports::unique_path(tmp.path(), "clip", "mov", {});
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, tmp / "clip-2.mov");
}

}  // namespace
}  // namespace qv::replay
