// Web videos through a stand-in yt-dlp (QV_YTDLP) written by the test: it prints a fixture file
// for each format selector, so picture and sound arrive as they would from the web.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "media_run.hpp"
#include "qv/platform/process.hpp"
#include "qv/sources/framework.hpp"
#include "qv/sources/media.hpp"
#include "qv/sources/ytdlp.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/threads.hpp"
#include "support/clips.hpp"
#include "support/wait.hpp"

namespace qv::sources {
namespace {
namespace fs = std::filesystem;
using Kind = SourceStatus::Kind;
using testing::wait_for;

// A multiset keeps equal names apart, so count() tells how many threads of one name are alive.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& [name, id] : qv::test_support::live_threads()) names.insert(name);
  return names;
}

// The folder and its clips are shared by the whole suite, while each test gets new queues. The
// scripts append to pids and args there, so both files grow from test to test unless a test
// removes them.
class WebVideo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gst_init_error());
    dir_ = new test_support::TempDir("web");
    testing::make_clip(*dir_ / "combined.mp4", {.frames = 50, .mp4 = true});
    testing::make_clip(*dir_ / "sound.mp4", {.frames = 50, .video = false, .mp4 = true});
  }
  static void TearDownTestSuite() { delete dir_; }
  void TearDown() override { ::unsetenv("QV_YTDLP"); }

  // A yt-dlp that answers "--version" with `version`, logs a line per run and prints the
  // combined file for the picture selector and the sound file (or nothing) for the sound one.
  fs::path program(const std::string& version, bool sound = true) {
    const auto d = dir_->path().string();
    // A new name for each script keeps a version cached for an earlier one from being taken for
    // this one's.
    const auto p = *dir_ / ("yt-dlp-" + std::to_string(++made_));
    // $5 is the format selector, so the script relies on where the source puts it among the
    // arguments. The version branch exits before the logging, so pids holds downloads only. exec
    // keeps the process id: the number written from $$ is also that of the sleep, and ending it
    // leaves no child behind.
    std::ofstream(p) << "#!/bin/sh\n"
                     << "[ \"$1\" = --version ] && { echo '" << version << "'; exit 0; }\n"
                     << "echo \"$$\" >> " << d << "/pids\n"
                     << "printf '%s\\n' \"$@\" >> " << d << "/args\n"
                     << "echo \"fetching $5\" >&2\n"
                     << "case \"$5\" in\n"
                     // The picture process stays up after its file, as a download would.
                     << "  bv*) cat " << d << "/combined.mp4; exec sleep 60 ;;\n"
                     << (sound ? "  ba*) cat " + d + "/sound.mp4; exec sleep 60 ;;\n"
                               : "  ba*) echo 'no such format' >&2; exit 1 ;;\n")
                     << "esac\n";
    fs::permissions(p, fs::perms::owner_all);
    ::setenv("QV_YTDLP", p.c_str(), 1);
    return p;
  }

  std::unique_ptr<MediaSource> source(std::string url = "https://www.youtube.com/watch?v=x") {
    SourceOptions o;
    o.reconnect = true;
    o.watch_stall = true;
    o.latency = std::chrono::milliseconds(200);
    return std::make_unique<MediaSource>(o, input::WebVideo{std::move(url)}, "YouTube",
                                         common::InputKind::WebVideo);
  }

  std::vector<int> pids() const {
    std::vector<int> out;
    std::ifstream in(*dir_ / "pids");
    for (int p; in >> p;) out.push_back(p);
    return out;
  }

  inline static test_support::TempDir* dir_ = nullptr;
  inline static int made_ = 0;
  std::shared_ptr<common::FrameQueue> frames_ = common::FrameQueue::create(8);
  std::shared_ptr<common::AudioQueue> audio_ = common::AudioQueue::create(std::chrono::seconds(2));
};

TEST_F(WebVideo, PictureAndSoundPlayAndStoppingEndsBothProcesses) {
  testing::LogLines log;
  // A version dated far ahead has a negative age, so it doesn't count as out of date and bring in
  // the warning.
  program("2099.01.01");
  auto s = source();
  const auto before = thread_names();
  ASSERT_TRUE(s->start(frames_, audio_));
  testing::Taker take(frames_);
  for (std::uint32_t n = 0; n < 10; ++n) {
    auto f = take.next();
    ASSERT_TRUE(f) << s->status().error;
    EXPECT_EQ(f->number, n);
  }
  ASSERT_TRUE(wait_for([&] { return audio_->queued_frames() > 0; }));
  // Each of the two downloads adds one thread of either name. Counts are compared with those from
  // before start(), so threads already running don't matter.
  EXPECT_EQ(thread_names().count("yt-dlp-log"), before.count("yt-dlp-log") + 2);
  EXPECT_EQ(thread_names().count("yt-dlp-read"), before.count("yt-dlp-read") + 2);
  const auto started = pids();
  ASSERT_EQ(started.size(), 2u);
  s->stop();
  // The scripts would sleep for 60 s, so a process gone right after stop() was ended by it.
  for (int p : started) EXPECT_FALSE(platform::process_alive(static_cast<std::uint32_t>(p)));
  EXPECT_EQ(thread_names().count("yt-dlp-log"), before.count("yt-dlp-log"));
  EXPECT_EQ(thread_names().count("yt-dlp-read"), before.count("yt-dlp-read"));
  // Each standard-error line once, with the input's label.
  EXPECT_EQ(log.count("yt-dlp: fetching bv*[height<=1080][vcodec^=avc1]/b[height<=1080]/b "
                      "source=YouTube"),
            1u);
  EXPECT_EQ(log.count("yt-dlp: fetching ba[acodec^=mp4a]/ba source=YouTube"), 1u);
  EXPECT_EQ(log.count("days old"), 0u);
  EXPECT_EQ(s->badge(), std::nullopt);
  // The address comes after "--", so it can never be read as an option.
  const auto args = test_support::read_file(*dir_ / "args");
  EXPECT_NE(args.find("-o\n-\n--\nhttps://www.youtube.com/watch?v=x\n"), std::string::npos) << args;
}

TEST_F(WebVideo, AFailingSoundSelectorLeavesTheCombinedStream) {
  testing::LogLines log;
  fs::remove(*dir_ / "pids");
  // Without sound the script's ba* branch exits with 1 and prints no data. The file for the
  // picture selector has a sound track too, and that is what must arrive.
  program("2099.01.01", false);
  auto s = source();
  ASSERT_TRUE(s->start(frames_, audio_));
  testing::Taker take(frames_);
  ASSERT_TRUE(take.next()) << s->status().error;
  ASSERT_TRUE(wait_for([&] { return audio_->queued_frames() > 0; })) << "the combined sound";
  EXPECT_EQ(log.count("no audio: yt-dlp sent nothing (exit 1) source=YouTube"), 1u);
  s->stop();
}

TEST_F(WebVideo, OldAndMissingPrograms) {
  testing::LogLines log;
  program("2024.01.01");
  auto s = source();
  ASSERT_TRUE(s->start(frames_, audio_));
  ASSERT_TRUE(wait_for([&] { return s->frames_pushed() > 0; })) << s->status().error;
  // The number of days depends on today's date, so the message is matched in two pieces around it.
  EXPECT_EQ(log.count("yt-dlp 2024.01.01 is "), 1u) << "one warning per run";
  EXPECT_EQ(log.count(" days old: YouTube will keep dropping out until it's updated (Help → "
                      "System Check) source=YouTube"),
            1u);
  EXPECT_EQ(s->badge(), "UPDATE YT-DLP");
  EXPECT_EQ(s->describe(),
            "yt-dlp https://www.youtube.com/watch?v=x · yt-dlp 2024.01.01 is out of date: update "
            "it (Help → System Check)");
  s->stop();

  // This version has no date to work out an age from, so neither the badge nor the note in the
  // description appears.
  program("nightly-build");
  frames_->drain();  // nobody shows them: a full queue would hold the next clip
  audio_->clear();
  auto nightly = source();
  ASSERT_TRUE(nightly->start(frames_, audio_));
  ASSERT_TRUE(wait_for([&] { return nightly->frames_pushed() > 0; }));
  EXPECT_EQ(nightly->badge(), std::nullopt);
  EXPECT_EQ(nightly->describe(), "yt-dlp https://www.youtube.com/watch?v=x");
  nightly->stop();

  // No program anywhere: not named, not in ~/.local/bin, not on PATH.
  ::unsetenv("QV_YTDLP");
  // Copied into strings, because setenv may invalidate what getenv returned. The test folder then
  // serves as PATH and HOME: its scripts are named yt-dlp-1 and so on, so no plain yt-dlp is found
  // there.
  const std::string path = std::getenv("PATH"), home = std::getenv("HOME");
  ::setenv("PATH", dir_->path().c_str(), 1);
  ::setenv("HOME", dir_->path().c_str(), 1);
  frames_->drain();
  audio_->clear();
  auto missing = source();
  ASSERT_TRUE(missing->start(frames_, audio_));
  const SourceStatus gone{Kind::Failed, "yt-dlp isn't installed (Help → System Check)"};
  // Both are read in one poll, since the status may change while a rebuild runs. A failure here
  // doesn't end the test, so PATH and HOME are put back either way.
  EXPECT_TRUE(wait_for([&] { return missing->builds() >= 2 && missing->status() == gone; }))
      << missing->status().error << " builds " << missing->builds();
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  missing->stop();
}

TEST_F(WebVideo, OnlyWebAddressesReachTheProgram) {
  // Runs logged by earlier tests would spoil the check for an empty list at the end.
  fs::remove(*dir_ / "pids");
  program("2099.01.01");
  auto s = source("--exec=touch /tmp/qv-owned");
  // Starting succeeds even for a refused address; the refusal arrives later as the source's
  // status.
  ASSERT_TRUE(s->start(frames_, audio_));
  const SourceStatus refused{
      Kind::Failed,
      "yt-dlp plays web addresses (http:// or https://), not \"--exec=touch /tmp/qv-owned\""};
  EXPECT_TRUE(wait_for([&] { return s->status() == refused; })) << s->status().error;
  s->stop();
  EXPECT_TRUE(pids().empty()) << "the program never ran";
}

}  // namespace
}  // namespace qv::sources
