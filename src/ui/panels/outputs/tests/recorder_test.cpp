// REC ALL: the run's folder and files, what it records, and its settings' edits.
#include "panels/outputs/recorder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/file_dialog.hpp"
#include "qv/outputs/test_host.hpp"
#include "support/fake_engine.hpp"
#include "support/log_lines.hpp"

namespace qv::ui::recorder_ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RecAllFolder, NamedByProductionAndTime) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 mean January 2025.
  t.tm_year = 125;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 14;
  t.tm_min = 25;
  t.tm_sec = 1;
  struct Case {
    const char* production;
    const char* folder;
  };
  // The colon becomes an underscore; a blank or empty name falls back to "Recording". "..." is not
  // blank but has nothing usable as a folder name, and ends as "input".
  for (const auto& c : {Case{"Show: Final", "Show_ Final"}, Case{"   ", "Recording"},
                        Case{"", "Recording"}, Case{"...", "input"}}) {
    EXPECT_EQ(run_folder("/rec", c.production, t),
              fs::path("/rec") / c.folder / "2025-01-31 142501")
        << c.production;
  }
}

class RecAll : public ::testing::Test, public testing::AppFixture {
 protected:
  // Applies the message at once but leaves the queue alone, so answers that come as messages wait
  // until a test delivers them.
  void send(RecorderMsg m) { app.update(msg::Recorder{std::move(m)}); }
};

TEST_F(RecAll, SettingsAndNothingChosen) {
  send(recorder_msg::ToggleInput{"cam-a"});
  send(recorder_msg::ToggleInput{"cam-b"});
  // The second toggle of cam-a takes it out again, so only cam-b stays chosen.
  send(recorder_msg::ToggleInput{"cam-a"});
  EXPECT_EQ(app.carried.recorder.inputs, std::vector<std::string>{"cam-b"});
  // Blank text means "no folder chosen", which is stored as unset rather than as an empty path.
  send(recorder_msg::FolderText{"  "});
  EXPECT_EQ(app.carried.recorder.folder, std::nullopt);
  send(recorder_msg::AllInputs{false});
  send(recorder_msg::Programme{false});
  engine->add_input("syn:bars");
  engine->add_input("delay");
  app.refresh();
  // cam-b is still in the settings, but no input carries that uid; such a leftover is skipped and
  // not counted.
  EXPECT_TRUE(inputs_to_record(app.carried.recorder, app.inputs).empty())
      << "the chosen uid is not in the production";
  send(recorder_msg::RecAll{});
  EXPECT_EQ(app.status, "record: nothing chosen to record");
  EXPECT_FALSE(app.outputs_panel.rec_run);
  // With all inputs on, the chosen list no longer matters: of the bars and the delay, only the
  // bars remain.
  send(recorder_msg::AllInputs{true});
  EXPECT_EQ(inputs_to_record(app.carried.recorder, app.inputs).size(), 1u)
      << "the delay's own inputs are never recorded";
}

// A real run on the test-pattern host: ProRes files under the production's folder, stopped on
// threads of their own.
TEST_F(RecAll, ProgrammeAndTwoInputs) {
  // Made before the run starts, so that the start line is caught too.
  testing::LogLines log;
  app.services.output_host = std::make_shared<outputs::TestPatternHost>(
      common::VideoFormat{320, 180, {25, 1}, false, std::nullopt});
  engine->add_input("syn:bars");
  engine->add_input("syn:bars");
  engine->inputs()[0]->set_name("Camera 1");
  engine->inputs()[1]->set_name("Cam/2");
  app.refresh();
  // The production's name is the file name without its extension, "Show: Final", which becomes the
  // folder "Show_ Final".
  app.production_path = (dir.path() / "Show: Final.tzlproj").string();
  send(recorder_msg::FolderText{dir.path().string()});
  send(recorder_msg::Codec{records::Codec::ProRes});
  // The bar foretells the count before the run: 1 programme + 2 inputs = 3, the number of files
  // checked after the start.
  EXPECT_EQ(router::view(app.outputs_reads()).rec.text, "3 files: programme + 2 inputs");
  send(recorder_msg::RecAll{});
  ASSERT_TRUE(app.outputs_panel.rec_run) << app.status.value_or("");
  EXPECT_EQ(app.outputs_panel.rec_run->files.size(), 3u);
  // A copy, because the run is gone from the panel after the stop while its files are still to be
  // checked.
  const auto run_dir = app.outputs_panel.rec_run->dir;
  // The last part of the path is the start time, which the test can't know, so only its parent is
  // compared.
  EXPECT_EQ(run_dir.parent_path(), dir.path() / "Show_ Final");
  EXPECT_EQ(log.matching("switcher::recorder_ui", "REC ALL started").size(), 1u);
  // One deadline covers both waits below, so a stuck recording ends in failed checks and not in a
  // hang.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // The slowest file decides: with 7, 5 and 3 frames this gives 3 and the wait goes on, so no file
  // is stopped while still nearly empty. Starting at the largest value lets the first counter
  // replace it.
  auto frames = [&] {
    std::uint64_t least = UINT64_MAX;
    for (const auto& f : app.outputs_panel.rec_run->files)
      least = std::min(least, f.output->counters().frames);
    return least;
  };
  while (frames() < 5 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  // The same message stops a run when one is going. The run leaves the panel at once, while its
  // files are still being finished.
  send(recorder_msg::RecAll{});
  EXPECT_FALSE(app.outputs_panel.rec_run);
  EXPECT_EQ(log.matching("switcher::recorder_ui", "REC ALL stopping").size(), 1u);
  // Counts the files still being closed on their threads; their presence and sizes mean something
  // only once it is back to 0.
  while (app.outputs_panel.finishing->load() != 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(app.outputs_panel.finishing->load(), 0u);
  // Inputs are numbered by position with two digits, and the slash in "Cam/2" is replaced, since
  // it would otherwise name a subfolder.
  for (const char* f : {"PGM.mov", "01 Camera 1.mov", "02 Cam_2.mov"}) {
    EXPECT_TRUE(fs::exists(run_dir / f)) << f;
    EXPECT_GT(fs::file_size(run_dir / f), 0u) << f;
  }
}

// BROWSE… asks the folder picker "Record into" without waiting; its answer sets the folder and a
// cancel keeps it. FOLDER makes a folder that isn't there yet before the file browser opens it,
// and says so in the status line when it can't.
TEST_F(RecAll, BrowseAndFolder) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  // The answers are used in order: first a picked folder, then nullopt for a cancel.
  dialogs->answers = {(dir.path() / "picked").string(), std::nullopt};
  app.services.dialogs = dialogs;
  // The opener is called on the GUI thread; the desktop's own one reaps off it.
  std::vector<std::string> opened;
  app.services.opener = [&](const std::string& target) -> std::expected<void, std::string> {
    opened.push_back(target);
    return {};
  };
  // Hands over the queued answers by hand, so the test can look at the state between the request
  // and its answer.
  auto deliver = [&] {
    for (auto& msg : queue->take()) app.update(std::move(msg));
  };
  send(recorder_msg::Browse{});
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].title, "Record into");
  EXPECT_TRUE(dialogs->requests[0].pick_folder);
  EXPECT_FALSE(dialogs->requests[0].folder);
  EXPECT_EQ(app.carried.recorder.folder, std::nullopt) << "the answer comes as a message";
  deliver();
  EXPECT_EQ(app.carried.recorder.folder, dir.path() / "picked");
  send(recorder_msg::Browse{});
  deliver();
  EXPECT_EQ(app.carried.recorder.folder, dir.path() / "picked") << "a cancel changes nothing";

  // Nothing has made "picked" so far: choosing a folder only stores its path.
  send(recorder_msg::OpenFolder{});
  EXPECT_TRUE(fs::is_directory(dir.path() / "picked"));
  EXPECT_EQ(app.status, std::nullopt);
  EXPECT_EQ(opened, std::vector<std::string>{(dir.path() / "picked").string()});

  // Under a file, no folder can be made.
  std::ofstream(dir.path() / "plain") << "x";
  // "plain" is a regular file, so making a folder below it fails whatever rights the test runs
  // with.
  send(recorder_msg::FolderText{(dir.path() / "plain" / "rec").string()});
  send(recorder_msg::OpenFolder{});
  ASSERT_TRUE(app.status);
  // Only the start is compared, as the reason after it is the system's wording.
  EXPECT_TRUE(app.status->starts_with("record: " + (dir.path() / "plain" / "rec").string() + ": "))
      << *app.status;
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace qv::ui::recorder_ui
