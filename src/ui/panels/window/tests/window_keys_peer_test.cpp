// The operator's keyboard and forms in the real switcher's window (the program under Xvfb, no
// window manager), driven with xdotool at 1366 × 768 and 1920 × 1080 and with the program's own
// refresh running between keys. Controls are found by their accessible names, as the program
// lists them beside each window picture; the TCP control port only reports what the switcher
// did. A recording started with ADD & START keeps running when Space then cuts; a path and an
// RTMP address typed in full stay whole in the output form; the status bar counts what is on
// air; a FADE duration set in its take button's menu is what Enter takes, and the menu goes
// with its dialog; the show is saved, the program quit, and Open recent opens it again. The
// recording and the stream nginx received are read back with ffprobe.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "support/line_client.hpp"
#include "support/media_probe.hpp"
#include "support/operator_screen.hpp"
#include "support/window_test.hpp"

namespace qv::ui {
namespace {

using testing::free_port;
using testing::LineClient;
using testing::OperatorScreen;
using testing::Screen;
using testing::SwitcherProcess;
using namespace std::chrono_literals;
using nj = nlohmann::json;

nj state(LineClient& c) {
  auto j = nj::parse(c.ask("STATE"), nullptr, false);
  return j.is_discarded() ? nj::object() : j;
}

// The output of that kind in the STATE report (empty when none).
nj output_of(const nj& s, const std::string& kind) {
  for (const auto& o : s.value("outputs", nj::array()))
    if (o.is_object() && o.value("config", nj()).dump().find(kind) != std::string::npos) return o;
  return nj::object();
}

// nginx with the RTMP module on loopback, recording each stream it receives into `rec`.
class Nginx {
 public:
  static constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
  Nginx(const std::filesystem::path& dir, std::uint16_t port) : dir_(dir) {
    std::filesystem::create_directories(dir / "rec");
    std::filesystem::create_directories(dir / "logs");
    std::ofstream(dir / "nginx.conf") << fmt::format(
        "load_module {module};\ndaemon off;\nmaster_process off;\npid {dir}/nginx.pid;\n"
        "error_log {dir}/error.log info;\nevents {{ worker_connections 64; }}\n"
        "rtmp {{ server {{ listen 127.0.0.1:{port}; application live {{ live on; record all; "
        "record_path {dir}/rec; record_unique off; }} }} }}\n",
        fmt::arg("module", kModule), fmt::arg("dir", dir.string()), fmt::arg("port", port));
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const auto conf = (dir / "nginx.conf").string(), prefix = dir.string();
      const auto err = (dir / "error.log").string();
      ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-e", err.c_str(),
               nullptr);
      ::execl("/usr/sbin/nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-e",
              err.c_str(), nullptr);
      ::_exit(127);
    }
  }
  static std::optional<std::string> missing() {
    if (std::system("command -v nginx >/dev/null 2>&1") != 0 &&
        !std::filesystem::exists("/usr/sbin/nginx"))
      return "nginx not installed (scripts/install-deps.sh: nginx-light)";
    if (!std::filesystem::exists(kModule))
      return "nginx's RTMP module not installed (scripts/install-deps.sh: libnginx-mod-rtmp)";
    return std::nullopt;
  }
  bool listening() {
    return SwitcherProcess::wait_for(
        [&] {
          const auto log = SwitcherProcess::read(dir_ / "error.log");
          return log.find("start worker") != std::string::npos ||
                 log.find("using the \"epoll\" event method") != std::string::npos;
        },
        20s);
  }
  // Ends nginx as its QUIT signal asks, so the recording it made is closed.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    if (!SwitcherProcess::wait_for([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                                   10s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  std::string log() const { return SwitcherProcess::read(dir_ / "error.log"); }
  ~Nginx() { stop(); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

class KeysFromTheWindow : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    auto missing = testing::missing_x_tool();
    if (!missing && std::system("command -v ffprobe >/dev/null 2>&1") != 0) missing = "ffprobe";
    if (!missing) missing = Nginx::missing();
    if (missing) {
      if (std::getenv("CI")) FAIL() << *missing << " not installed (scripts/install-deps.sh)";
      GTEST_SKIP() << *missing << " not installed (scripts/install-deps.sh)";
    }
    auto gpu = engine::gpu::pick_adapter(std::nullopt);
    if (!gpu) QV_MISSING(Gpu) << gpu.error();
  }
};

TEST_P(KeysFromTheWindow, TheShowRunsFromTheWindowAloneAndComesBackThroughOpenRecent) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-keys");
  ASSERT_TRUE(testing::save_welcomed(dir.path()));
  const auto rtmp_port = free_port();
  ASSERT_NE(rtmp_port, 0);
  Nginx nginx(dir / "nginx", rtmp_port);
  ASSERT_TRUE(nginx.listening()) << nginx.log();

  const auto port = free_port();
  ASSERT_NE(port, 0);
  const std::vector<std::string> base{"--http-port", "0",          "--osc-port",
                                      "0",           "--tcp-port", std::to_string(port),
                                      "--api-bind",  "127.0.0.1"};
  auto args = base;
  args.push_back(
      testing::small_production(dir.path(), {{"syn:bars", "BARS"}, {"syn:uyvy:25", "CARD"}})
          .string());
  auto op = std::make_unique<OperatorScreen>(dir.path(), screen, args, "keys");
  ASSERT_TRUE(op->started()) << op->program().log();
  ASSERT_TRUE(op->program().wait_log("control API: TCP text protocol on")) << op->program().log();
  auto client = std::make_unique<LineClient>(port);
  ASSERT_TRUE(client->connected());
  const auto read = [&] { return state(*client); };
  ASSERT_TRUE(op->wait_control("OUTPUTS", 0, 120s)) << op->controls().names();
  op->keep("start");

  // Every control on show has a name a screen reader reads (and these tests find it by).
  const auto all_named = [&](const char* where) {
    const auto c = op->controls();
    std::string unnamed;
    for (const auto& k : c.list)
      if (k.control && k.name.empty() && k.label.empty())
        unnamed += fmt::format(" {} at {},{} {}x{};", k.cls, k.rect.x(), k.rect.y(), k.rect.width(),
                               k.rect.height());
    EXPECT_TRUE(unnamed.empty()) << where << ": controls without a name:" << unnamed;
  };
  all_named("the main window");

  // The View menu, opened by moving the pointer over its head while the Production menu shows
  // (the drop-down made again while it shows): its rows one under another, the shown tabs
  // checked; Escape closes it.
  ASSERT_TRUE(op->press("Production"));
  const auto view = op->wait_control("View");
  ASSERT_TRUE(view);
  ASSERT_TRUE(op->hover(view->centre().x(), view->centre().y()) && op->settle());
  {
    const auto c = op->controls();
    const auto safe = c.find("Safe Areas on Preview"), stats = c.find("Engine statistics");
    ASSERT_TRUE(safe && stats) << c.names();
    EXPECT_GE(stats->rect.top(), safe->rect.bottom()) << "the menu's rows pile up";
    EXPECT_TRUE(c.has("✓")) << "no check marks: " << c.names();
  }
  op->keep("view-menu");
  ASSERT_TRUE(op->key("Escape"));
  EXPECT_FALSE(op->controls().find("Safe Areas on Preview")) << "the menu stayed open";

  // Types as the operator does, a key at a time with the window drawing between them.
  const auto type_slowly = [&](const std::string& text) {
    return op->xdo(fmt::format("type --delay 90 '{}'", text)) && op->settle();
  };
  // The form's field of that name, clicked and typed into in full; its text, caret and keyboard
  // as the window holds them afterwards.
  const auto type_into = [&](const std::string& field, const std::string& text) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(op->press(field)) << op->controls().names();
    ASSERT_TRUE(op->key("ctrl+a BackSpace"));
    ASSERT_TRUE(type_slowly(text));
    const auto c = op->controls();
    const auto f = c.find(field);
    ASSERT_TRUE(f) << c.names();
    EXPECT_EQ(f->text, text) << "every typed character is kept";
    EXPECT_EQ(f->cursor, int(text.size())) << "the caret stays at the end of the typing";
    EXPECT_TRUE(f->focus) << "the field keeps the keyboard; it is with "
                          << (c.focus ? c.focus->cls + " " + c.focus->name : "none");
  };

  // OUTPUTS → + ADD OUTPUT → Record: the file's whole path typed, ADD & START.
  const auto recording = dir / "media" / "show.mkv";
  std::filesystem::create_directories(recording.parent_path());
  ASSERT_TRUE(op->press("OUTPUTS"));
  ASSERT_TRUE(op->press("+ ADD OUTPUT"));
  ASSERT_TRUE(op->press("Record")) << op->controls().names();
  type_into("File", recording.string());
  if (HasFatalFailure()) return;
  op->keep("record-typed");
  all_named("the Record form");
  ASSERT_TRUE(op->press("ADD & START"));
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return output_of(read(), "Record").value("status", "") == "Running"; }, 60s))
      << read().value("outputs", nj()).dump();
  op->keep("record-started");

  // Space with the pointer away from every control: the programme cuts, the recording runs on.
  ASSERT_TRUE(op->hover(screen.width / 2, screen.height / 3));
  const auto program_before = read()["switcher"]["program"];
  ASSERT_TRUE(op->key("space"));
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] { return read()["switcher"]["program"] != program_before; }, 20s))
      << "Space did not cut";
  const auto frames_then = output_of(read(), "Record").value("frames", 0ull);
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        const auto o = output_of(read(), "Record");
        return o.value("status", "") == "Running" && o.value("frames", 0ull) > frames_then + 10;
      },
      30s))
      << "the recording stopped: " << output_of(read(), "Record").dump();
  op->keep("after-space");

  // + ADD OUTPUT → Stream, its own RTMP server: the address typed in full, then the key.
  ASSERT_TRUE(op->press("+ ADD OUTPUT"));
  ASSERT_TRUE(op->press("Stream")) << op->controls().names();
  // The service's drop-down: the custom server is its last entry.
  ASSERT_TRUE(op->press("Service")) << (op->keep("no-service"), op->controls().names());
  ASSERT_TRUE(op->key("Down Down Down Return"));
  const auto url = fmt::format("rtmp://127.0.0.1:{}/live", rtmp_port);
  type_into("Server URL", url);
  if (HasFatalFailure()) return;
  type_into("Stream key", "evening");
  if (HasFatalFailure()) return;
  op->keep("stream-typed");
  all_named("the Stream form");
  ASSERT_TRUE(op->press("ADD & START"));
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return output_of(read(), "Rtmp").value("status", "") == "Running"; }, 60s))
      << read().value("outputs", nj()).dump();

  // The status bar counts the recording and the stream on air.
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        const auto c = op->controls();
        return c.has("● REC 1") && c.has("● STREAM 1");
      },
      30s))
      << op->controls().names();
  op->keep("on-air");
  all_named("the outputs panel");

  // FADE's own button (the lower of the two FADE buttons): its menu, "Set duration…", 25
  // frames stepped up to 50 with the pointer on the slider, DONE.
  ASSERT_TRUE(op->press("SOURCES"));
  const auto fades = op->controls().named("FADE");
  ASSERT_EQ(fades.size(), 2u) << op->controls().names();
  const auto fade = fades[1].centre();
  ASSERT_TRUE(op->click(fade.x(), fade.y(), 3));
  ASSERT_TRUE(op->press("Set duration…")) << op->controls().names();
  const auto slider = op->wait_control("Duration");
  ASSERT_TRUE(slider) << op->controls().names();
  ASSERT_TRUE(op->hover(slider->centre().x(), slider->centre().y()));
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(op->xdo("key Up"));
  op->settle();
  op->keep("duration-50");
  all_named("the duration dialog");
  ASSERT_TRUE(op->controls().has("50 f · 2.00 s")) << op->controls().names();
  ASSERT_TRUE(op->press("DONE"));
  // The menu went with its dialog: nothing is left to swallow the next keys.
  EXPECT_FALSE(op->controls().has("Set duration…")) << "the take button's menu stayed open";
  op->keep("duration-done");

  // Enter takes FADE with its 50 frames: every progress step seen is a fiftieth.
  ASSERT_TRUE(op->hover(screen.width / 2, screen.height / 3));
  const auto take_with_enter = [&](const char* name) {
    SCOPED_TRACE(name);
    const auto before = read()["switcher"]["program"];
    ASSERT_TRUE(op->key("Return"));
    std::set<int> steps;
    bool done = false, off_step = false;
    std::uint64_t frames = 0;
    SwitcherProcess::wait_for(
        [&] {
          const auto sw = read()["switcher"];
          if (!sw.is_object()) return false;
          if (sw.value("auto_running", false)) {
            const double k = sw.value("position", 0.0) * 50.0;
            if (std::abs(k - std::round(k)) > 1e-3) off_step = true;
            steps.insert(int(std::round(k)));
          }
          done = !sw.value("auto_running", false) && sw["program"] != before;
          if (done) frames = sw["transition"].value("frames", 0u);
          return done;
        },
        60s);
    EXPECT_TRUE(done) << "Enter did not take";
    EXPECT_EQ(frames, 50u) << "Enter took another transition than the FADE set";
    EXPECT_FALSE(off_step) << fmt::format("{}", fmt::join(steps, " "));
  };
  take_with_enter("enter");
  op->keep("after-enter");

  // Production → Save as…: the file's name typed in the save dialog.
  const auto show = dir / "evening.tzlproj";
  ASSERT_TRUE(op->press("Production"));
  ASSERT_TRUE(op->press("Save as…"));
  ASSERT_TRUE(op->choose_file("Save production", show));
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return read().value("production", nj()) == show.string(); }, 30s))
      << read().value("production", nj()).dump();

  // Both outputs stop from their rows, then the program quits.
  std::this_thread::sleep_for(3s);  // a few seconds of the show in the files
  ASSERT_TRUE(op->press("OUTPUTS"));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(op->press("STOP")) << op->controls().names();
    SwitcherProcess::wait_for([&] { return op->controls().named("STOP").size() == 1u - i; }, 30s);
  }
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        const auto c = op->controls();
        return c.has("● REC 0") && c.has("● STREAM 0");
      },
      120s))
      << op->controls().names();
  op->keep("stopped");
  // Quit from the keyboard (the menu's Quit is the show test's).
  ASSERT_TRUE(op->hover(screen.width / 2, screen.height / 3));
  // No picture follows: the program is going.
  ASSERT_TRUE(op->xdo("key ctrl+q"));
  EXPECT_EQ(op->program().wait_exit(60s), 0) << op->program().log();
  op.reset();

  // The recording and the stream as ffprobe reads them: pictures and sound, seconds of them.
  const auto rec = testing::probe(recording);
  EXPECT_TRUE(rec.kinds.contains("video") && rec.kinds.contains("audio"))
      << fmt::format("{}", fmt::join(rec.kinds, " "));
  EXPECT_GT(rec.frames, 50);
  EXPECT_GT(rec.seconds, 2.0);
  nginx.stop();
  const auto streamed = testing::probe(dir / "nginx" / "rec" / "evening.flv");
  EXPECT_TRUE(streamed.kinds.contains("video") && streamed.kinds.contains("audio"))
      << fmt::format("{}", fmt::join(streamed.kinds, " ")) << nginx.log();
  EXPECT_GT(streamed.frames, 25);
  EXPECT_GT(streamed.seconds, 1.0);

  // Started again on the small production, in the show's own format (a start with no file is
  // 1080p50, and opening a 720p25 show would ask to restart first): Production → Open recent
  // lists the show and opens it.
  op = std::make_unique<OperatorScreen>(dir.path(), screen, args, "keys-again");
  ASSERT_TRUE(op->started()) << op->program().log();
  ASSERT_TRUE(op->program().wait_log("control API: TCP text protocol on")) << op->program().log();
  client = std::make_unique<LineClient>(port);
  ASSERT_TRUE(client->connected());
  ASSERT_TRUE(op->wait_control("OUTPUTS", 0, 120s));
  ASSERT_TRUE(op->press("Production"));
  ASSERT_TRUE(op->press("Open recent"));
  const auto entry = op->wait_control("    evening.tzlproj", 0, 60s);
  op->keep("open-recent");
  all_named("the Production menu");
  ASSERT_TRUE(entry) << "the sub-menu lists the show: " << op->controls().names();
  const auto recent = op->controls().find("Open recent");
  ASSERT_TRUE(recent);
  EXPECT_GE(entry->rect.top(), recent->rect.bottom()) << "the sub-menu's rows pile up";
  ASSERT_TRUE(op->click(entry->centre().x(), entry->centre().y()));
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] { return read().value("production", nj()) == show.string(); }, 60s))
      << read().value("production", nj()).dump() << op->controls().names();
  op->keep("reopened");
  // The FADE of 50 frames came back with the show, and Enter takes it.
  take_with_enter("enter-again");
}

INSTANTIATE_TEST_SUITE_P(Screens, KeysFromTheWindow,
                         ::testing::Values(Screen{1366, 768}, Screen{1920, 1080}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
