// Real outputs worked through the OUTPUTS tab's widgets on the test-pattern host: an SRT listener
// read by ffprobe, an RTMP stream to a closed port that fails without showing its key, and a
// REC ALL run whose files all start on the same frame.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include "core/app.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/outputs/qt/outputs_panel.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/outputs/test_host.hpp"
#include "support/fake_engine.hpp"
#include "support/media_probe.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace ok = records::output_kind;
namespace fs = std::filesystem;

// Pass true for SRT, which runs over UDP, and false for RTMP over TCP, as the two have separate
// port numbers. The socket is closed before returning, so an output can bind the port, or a
// connection to it finds nobody listening.
std::uint16_t free_port(bool udp) {
  const int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still zero, which asks the system to pick a free one; getsockname
  // then reads back which it was.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The shell prints where it found the program and nothing when there is none, so empty output
// means missing.
bool have(const char* program) {
  return !testing::command_output(fmt::format("command -v {} 2>/dev/null", program)).empty();
}

// An app and its OUTPUTS tab wired together: a click sends a message, the app takes it in, and the
// panel is redrawn from the app. The handler keeps a pointer to this rig, so a rig must stay where
// it was made.
struct Rig : testing::AppFixture {
  std::unique_ptr<shell::Panel> panel;
  Rig() {
    // Outputs started by the tests get their pictures from this host. Its 320x180 is the size
    // ffprobe is expected to report.
    app.services.output_host = std::make_shared<outputs::TestPatternHost>(
        common::VideoFormat{320, 180, {25, 1}, false, std::nullopt});
    panel = shell::make_tab_panel(
        Tab::Outputs,
        [this](Message m) {
          // The app changes first and the panel is redrawn after, so a test can look at both
          // straight after a click.
          app.update(std::move(m));
          panel->sync(app);
        },
        nullptr);
    panel->resize(1100, 500);
    panel->show();
  }
  // The cast holds because the panel was made for Tab::Outputs.
  shell::OutputsPanel& outputs() { return static_cast<shell::OutputsPanel&>(*panel); }
  // Puts an output straight into the app's list without the form. The sync gives it a card, at the
  // same index as its entry in the list.
  void add(std::string name, records::OutputKind kind) {
    OutputEntry e;
    e.id = ++app.next_output_id;
    e.name = std::move(name);
    e.config.kind = std::move(kind);
    app.outputs.push_back(std::move(e));
    panel->sync(app);
  }
  // Redraws until the card's state text satisfies `ok`, for at most a minute.
  QString wait_state(std::size_t card, const std::function<bool(const QString&)>& ok) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    QString state;
    while (std::chrono::steady_clock::now() < limit) {
      // The card shows a new state only after a sync, so each turn redraws before it reads. The
      // wait further down lets Qt handle its events in between.
      panel->sync(app);
      state = outputs().cards().at(card)->state()->text();
      if (ok(state)) break;
      QTest::qWait(20);
    }
    // The last text seen is returned even when the time ran out, so callers check it again.
    return state;
  }
};

TEST(OutputsPeer, SrtListenerGoesOnAirAndFfprobeReadsIt) {
  ASSERT_TRUE(have("ffprobe")) << "ffprobe is part of the test machine (apt install ffmpeg)";
  Rig r;
  const auto port = free_port(true);
  r.add("Feed", ok::Srt{fmt::format("srt://:{}?mode=listener", port)});
  QTest::mouseClick(r.outputs().cards()[0]->run(), Qt::LeftButton);
  ASSERT_TRUE(r.app.outputs[0].pipeline) << r.app.outputs[0].error.value_or("");
  EXPECT_EQ(r.outputs().cards()[0]->run()->text(), "STOP");
  // The command blocks until ffprobe ends, so it runs on a thread of its own while this one keeps
  // redrawing the panel. ffprobe gives up after 60 seconds, and its error output is kept so that a
  // failure can show it.
  auto probe = std::async(std::launch::async, [port] {
    return testing::command_output(
        fmt::format("timeout 60 ffprobe -v error -show_entries stream=codec_type,width,height -of "
                    "default=nw=1 'srt://127.0.0.1:{}?mode=caller' 2>&1",
                    port));
  });
  const auto state = r.wait_state(0, [](const QString& s) { return s == "● ON AIR"; });
  EXPECT_EQ(state, "● ON AIR");
  while (probe.wait_for(0ms) != std::future_status::ready) QTest::qWait(20);
  const auto got = probe.get();
  EXPECT_NE(got.find("codec_type=video"), std::string::npos) << got;
  EXPECT_NE(got.find("width=320"), std::string::npos) << got;
  EXPECT_NE(got.find("height=180"), std::string::npos) << got;
  QTest::mouseClick(r.outputs().cards()[0]->run(), Qt::LeftButton);
  EXPECT_EQ(r.outputs().cards()[0]->run()->text(), "START") << "idle at once";
  // The button is back to START at once, but the output still finishes in the background. The test
  // waits for that count to reach zero, for a minute at most, before the rig goes away.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (r.app.outputs_panel.finishing->load() != 0 && std::chrono::steady_clock::now() < limit)
    QTest::qWait(20);
}

TEST(OutputsPeer, RtmpToAClosedPortEndsInAnErrorWithoutTheKey) {
  Rig r;
  const auto port = free_port(false);
  // The last part of the address is a marker, looked for afterwards in every text the panel shows.
  r.add("Stream", ok::Rtmp{fmt::format("rtmp://127.0.0.1:{}/live/sekr1tkey", port)});
  QTest::mouseClick(r.outputs().cards()[0]->run(), Qt::LeftButton);
  const auto state = r.wait_state(0, [](const QString& s) { return s.startsWith("ERROR "); });
  EXPECT_TRUE(state.startsWith("ERROR ")) << state.toStdString();
  for (const auto& t : r.outputs().texts())
    EXPECT_FALSE(t.contains("sekr1tkey")) << "shown: " << t.toStdString();
  QTest::mouseClick(r.outputs().cards()[0]->run(), Qt::LeftButton);
}

TEST(OutputsPeer, RecAllFilesStartTogether) {
  ASSERT_TRUE(have("ffprobe")) << "ffprobe is part of the test machine (apt install ffmpeg)";
  Rig r;
  r.engine->add_input("syn:bars");
  r.engine->add_input("syn:bars");
  r.engine->inputs()[0]->set_name("Camera 1");
  // The slash cannot stand in a file name: the file is expected as "02 Cam_2.mov". The colon in
  // the production's name becomes an underscore in the folder in the same way.
  r.engine->inputs()[1]->set_name("Cam/2");
  r.app.refresh();
  r.app.production_path = (r.dir.path() / "Show: Final.tzlproj").string();
  r.app.carried.recorder.folder = r.dir.path();
  r.app.carried.recorder.all_inputs = true;
  // ProRes is why the files looked for below end in .mov.
  r.app.carried.recorder.codec = records::Codec::ProRes;
  r.panel->sync(r.app);
  EXPECT_TRUE(r.outputs().texts().contains("3 files: programme + 2 inputs"));
  QTest::mouseClick(r.outputs().rec_button(), Qt::LeftButton);
  ASSERT_TRUE(r.app.outputs_panel.rec_run) << r.app.status.value_or("");
  // Copied now because the second click empties rec_run, and the folder is needed after that.
  const auto run_dir = r.app.outputs_panel.rec_run->dir;
  EXPECT_TRUE(r.outputs().rec_button()->text().startsWith("● REC 00:00:0"));
  // One limit serves both waits below, so recording and finishing share the same minute.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // Counts the frames of the file that is furthest behind, so waiting for 10 means each file of
  // the run has at least that many.
  auto least = [&] {
    std::uint64_t n = UINT64_MAX;
    for (const auto& f : r.app.outputs_panel.rec_run->files)
      n = std::min(n, f.output->counters().frames);
    return n;
  };
  while (least() < 10 && std::chrono::steady_clock::now() < limit) QTest::qWait(20);
  QTest::mouseClick(r.outputs().rec_button(), Qt::LeftButton);
  EXPECT_FALSE(r.app.outputs_panel.rec_run);
  EXPECT_EQ(r.outputs().rec_button()->text(), "● REC ALL");
  while (r.app.outputs_panel.finishing->load() != 0 && std::chrono::steady_clock::now() < limit)
    QTest::qWait(20);
  EXPECT_EQ(run_dir.parent_path(), r.dir.path() / "Show_ Final");
  std::vector<std::string> starts;
  for (const char* f : {"PGM.mov", "01 Camera 1.mov", "02 Cam_2.mov"}) {
    ASSERT_TRUE(fs::exists(run_dir / f)) << f;
    starts.push_back(testing::command_output(fmt::format(
        "ffprobe -v error -show_entries stream=start_time -select_streams v:0 -of csv=p=0 '{}'",
        (run_dir / f).string())));
    EXPECT_FALSE(starts.back().empty()) << f;
  }
  // Every file's times count from the run's common start, so the files start together: the
  // same start in each, a few milliseconds apart when every pipeline was up by that start. A
  // pipeline that came up later (a loaded machine builds three slowly) begins that much later
  // on the same timeline, so up to a second apart is allowed.
  std::vector<double> seconds;
  // std::stod throws on empty text. The -1 put in its place fails the check for a start of at
  // least zero instead.
  for (const auto& start : starts) seconds.push_back(std::stod(start.empty() ? "-1" : start));
  const auto [earliest, latest] = std::minmax_element(seconds.begin(), seconds.end());
  EXPECT_GE(*earliest, 0.0) << "no picture before the common start";
  EXPECT_LT(*latest - *earliest, 1.0) << fmt::format("{}", fmt::join(starts, " "));
}

}  // namespace
}  // namespace qv::ui

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt picks its platform when this object is made, so the variable has to be set first. The 0 in
  // that call keeps a platform already chosen from outside.
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
