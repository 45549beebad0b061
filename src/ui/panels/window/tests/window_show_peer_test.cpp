// A show set up from the window alone, as an operator at a 1366 × 768 or 1920 × 1080 screen
// sets it up: xdotool clicks and types on the real switcher's window (the program under Xvfb, no
// window manager), and the TCP control port only reports what the switcher did. Through
// "+ ADD SOURCE" an input of each kind this machine gives (colour bars, a test card, a clip, a
// picture, an HTML page, a composite, a replay channel, a prompter); the FADE duration set to 50
// frames in its duration dialog, and the take then runs 50 frames (its progress steps, read
// over the port, are fiftieths); a super keyed green in the super editor; the production named,
// saved through the save dialog and the program quit from the menu. Started again on the file,
// the switcher has it all back. Pictures of every step go to the shots folder. A page typed into
// the Graphics page's address, on a share that stops answering (a FUSE mount the test serves),
// holds the window not while the switcher looks at it: it goes on drawing and answering, and the
// page is added once the share answers. And a camera, a lower third and a picture in picture, all
// from the window by the controls' names: an SRT camera that ffmpeg sends, the test pattern's
// lower third keyed on a super, a composite of the card with the camera in its corner on
// programme, recorded with ADD & START and read back with ffprobe.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "support/line_client.hpp"
#include "support/media_probe.hpp"
#include "support/operator_screen.hpp"
#include "support/stalled_mount.hpp"
#include "support/window_test.hpp"

namespace qv::ui {
namespace {

using testing::free_port;
using testing::LineClient;
using testing::OperatorScreen;
using testing::Screen;
using testing::SwitcherProcess;
using namespace std::chrono_literals;
namespace mv = main_view;
using nj = nlohmann::json;

nj state(LineClient& c) {
  auto j = nj::parse(c.ask("STATE"), nullptr, false);
  return j.is_discarded() ? nj::object() : j;
}

std::vector<std::string> specs(const nj& s) {
  std::vector<std::string> out;
  for (const auto& i : s.value("inputs", nj::array())) out.push_back(i.value("spec", ""));
  return out;
}

// Where the window's fixed areas are at a screen size.
struct Places {
  explicit Places(Screen screen) : W(screen.width), V(screen.height) {
    const auto s = mv::sizes(float(W), float(V));
    tabs_y = int(mv::kTitleBarHeight + 10 + s.upper + 10 + 17);
  }
  int W, V;
  int tabs_y;
};

class ShowFromTheWindow : public testing::WindowAtScreen {};

TEST_P(ShowFromTheWindow, InputsDurationSuperAndNameComeBackFromTheSavedFile) {
  const Screen screen = GetParam();
  const Places at(screen);
  test_support::TempDir dir("ui-show");
  ASSERT_TRUE(testing::save_welcomed(dir.path()));

  // The operator's media: a clip, a picture and a web page.
  const auto clip = dir / "media" / "clip.mp4";
  const auto picture = dir / "media" / "picture.png";
  const auto page = dir / "media" / "page.html";
  std::filesystem::create_directories(clip.parent_path());
  ASSERT_EQ(std::system(fmt::format("ffmpeg -loglevel error -y -f lavfi -i "
                                    "testsrc2=size=640x360:rate=25 -t 3 -pix_fmt yuv420p {}",
                                    clip.string())
                            .c_str()),
            0);
  QImage still(320, 180, QImage::Format_RGB32);
  still.fill(QColor(40, 120, 200));
  ASSERT_TRUE(still.save(QString::fromStdString(picture.string())));
  std::ofstream(page) << "<!doctype html><body style=\"margin:0;background:#204060;color:#fff;"
                         "font:64px sans-serif\">Evening News</body>";

  const auto port = free_port();
  ASSERT_NE(port, 0);
  const std::vector<std::string> base{"--http-port", "0",          "--osc-port",
                                      "0",           "--tcp-port", std::to_string(port),
                                      "--api-bind",  "127.0.0.1"};
  // An untitled production of two inputs, carried over as a restart carries one: Save asks
  // for a file.
  auto args = base;
  args.insert(args.end(),
              {"--resume", testing::small_production(
                               dir.path(), {{"syn:bars", "BARS"}, {"syn:uyvy:25", "UYVY"}})
                               .string()});
  auto op = std::make_unique<OperatorScreen>(dir.path(), screen, args, "show");
  ASSERT_TRUE(op->started()) << op->program().log();
  ASSERT_TRUE(op->program().wait_log("control API: TCP text protocol on")) << op->program().log();
  // The control port of the running program (the second program's after the restart).
  auto client = std::make_unique<LineClient>(port);
  ASSERT_TRUE(client->connected());
  const auto read = [&] { return state(*client); };
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return specs(read()).size() == 2; }, 60s));
  ASSERT_TRUE(op->drawn(at.tabs_y));
  op->keep("start");

  // The dialog on show once a frame after the click drew it.
  const auto frame = [&](const char* what) {
    std::optional<QRect> f;
    SwitcherProcess::wait_for(
        [&] {
          f = testing::dialog_frame(op->window());
          return f.has_value();
        },
        30s);
    EXPECT_TRUE(f) << "no dialog frame: " << what;
    return f.value_or(QRect(0, 0, screen.width, screen.height));
  };
  // A super keyed green in the super editor (the ⚙ of the first super's row).
  ASSERT_TRUE(op->press("SUPER 1 settings")) << op->controls().names();
  frame("super editor");
  op->keep("super-editor");
  const auto keyed = [&] { return !read()["switcher"]["supers"][0]["chroma"].is_null(); };
  ASSERT_TRUE(op->press("GREEN")) << op->controls().names();
  EXPECT_TRUE(SwitcherProcess::wait_for(keyed, 30s));
  op->keep("super-keyed");
  ASSERT_TRUE(op->key("Escape"));

  // The chooser's tiles and their pages' controls, each found by its name.
  struct Kind {
    std::string name, tile;
    std::function<void()> page;
    std::function<bool(const std::string&)> added;
  };
  const auto file_page = [&](const char* button, const char* title, std::filesystem::path file) {
    return [&, button, title, file] {
      ASSERT_TRUE(op->press(button)) << op->controls().names();
      ASSERT_TRUE(op->choose_file(title, file)) << "no file chooser after " << button;
    };
  };
  const std::vector<Kind> kinds{
      {"colour-bars", "Test Pattern",
       [&] {
         ASSERT_TRUE(op->press("Colour bars")) << op->controls().names();
         ASSERT_TRUE(op->pick("Frame rate", 2)) << op->controls().names();  // 25
       },
       [](const std::string& s) { return s == "syn:bars:25"; }},
      {"test-card", "Test Pattern",
       [&] {
         ASSERT_TRUE(op->press("Test card")) << op->controls().names();
         ASSERT_TRUE(op->pick("Frame rate", 2)) << op->controls().names();    // 25
         ASSERT_TRUE(op->pick("Pixel format", 4)) << op->controls().names();  // UYVY
       },
       [](const std::string& s) { return s == "syn:uyvy:25"; }},
      {"clip", "File", file_page("BROWSE…", "Add a file", clip),
       [&](const std::string& s) { return s.ends_with("clip.mp4"); }},
      {"picture", "File", file_page("BROWSE…", "Add a file", picture),
       [&](const std::string& s) { return s.ends_with("picture.png"); }},
      {"html-page", "Graphics", file_page("FILE…", "Add a graphic", page),
       [&](const std::string& s) { return s.starts_with("html:") && s.ends_with("page.html"); }},
      {"composite", "Composite", [] {}, [](const std::string& s) { return s == "composite"; }},
      {"replay", "Replay", [&] { ASSERT_TRUE(op->press("Replay A")) << op->controls().names(); },
       [](const std::string& s) { return s == "replay" || s == "replay:a"; }},
      {"prompter", "Prompter", [] {},
       [](const std::string& s) { return s.starts_with("prompter:"); }},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const auto before = specs(read());
    const auto matching = [&](const std::vector<std::string>& l) {
      return std::ranges::count_if(l, k.added);
    };
    ASSERT_TRUE(op->add_source(k.tile)) << op->controls().names();
    k.page();
    if (HasFatalFailure()) return;
    op->keep("page-" + k.name);
    ASSERT_TRUE(op->press("ADD")) << op->controls().names();
    std::vector<std::string> now;
    const auto added = [&] {
      now = specs(read());
      return now.size() == before.size() + 1 && matching(now) == matching(before) + 1;
    };
    EXPECT_TRUE(SwitcherProcess::wait_for(added, 60s)) << fmt::format("{}", fmt::join(now, " · "));
    // A new composite opens its editor: the operator closes it.
    if (k.name == "composite") {
      frame("composite editor");
      op->keep("composite-editor");
      ASSERT_TRUE(op->key("Escape"));
    }
    op->keep("added-" + k.name);
  }
  const auto shown = specs(read());
  ASSERT_EQ(shown.size(), 2 + kinds.size());

  // The FADE take beside CUT (the main take above them may read FADE too).
  const auto fade = [&] {
    std::optional<testing::Control> found;
    SwitcherProcess::wait_for(
        [&] {
          const auto now = op->controls();
          const auto cut = now.find("CUT");
          for (const auto& c : now.named("FADE"))
            if (cut && c.rect.center().y() == cut->rect.center().y()) found = c;
          return found.has_value();
        },
        60s);
    return found;
  };
  // FADE's duration: its take button's menu, "Set duration…", 25 frames stepped up to 50.
  const auto fade_take = fade();
  ASSERT_TRUE(fade_take) << op->controls().names();
  ASSERT_TRUE(op->click(fade_take->centre().x(), fade_take->centre().y(), 3));
  op->keep("fade-menu");
  ASSERT_TRUE(op->press("Set duration…")) << op->controls().names();
  frame("duration");
  op->keep("duration-dialog");
  // The slider holds the keyboard; the pointer rests on it as the operator's hand does.
  const auto slider = op->wait_control("Duration");
  ASSERT_TRUE(slider) << op->controls().names();
  ASSERT_TRUE(op->hover(slider->centre().x(), slider->centre().y()));
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(op->xdo("key Up"));
  op->settle();
  op->keep("duration-50");
  ASSERT_TRUE(op->key("Escape"));
  // The take button's menu went with its dialog.
  EXPECT_FALSE(op->controls().has("Set duration…")) << "the take button's menu stayed open";

  // The take: FADE, then the engine's transition until the other source is on programme. The
  // transition it ran has 50 frames (it stays the engine's transition at rest), and every
  // progress step seen on the way is a fiftieth, below the end.
  const auto take = [&](const char* name) {
    SCOPED_TRACE(name);
    const auto program_before = read()["switcher"]["program"];
    const auto button = fade();
    ASSERT_TRUE(button) << op->controls().names();
    ASSERT_TRUE(op->xdo(
        fmt::format("mousemove --sync {} {} click 1", button->centre().x(), button->centre().y())));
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
          done = !sw.value("auto_running", false) && sw["program"] != program_before;
          if (done) frames = sw["transition"].value("frames", 0u);
          return done;
        },
        60s);
    op->keep(std::string("after-") + name);
    EXPECT_TRUE(done) << "the take did not end on the other source";
    EXPECT_EQ(frames, 50u);
    EXPECT_FALSE(off_step) << "a progress step that is not a fiftieth: "
                           << fmt::format("{}", fmt::join(steps, " "));
    if (!steps.empty()) {
      EXPECT_LT(*steps.rbegin(), 50);
    }
  };
  take("fade");

  // Production → Production Settings…: the name.
  ASSERT_TRUE(op->press("Production")) << op->controls().names();
  ASSERT_TRUE(op->press("Production Settings…")) << op->controls().names();
  frame("production settings");
  ASSERT_TRUE(op->press("Production name")) << op->controls().names();
  ASSERT_TRUE(op->key("ctrl+a"));
  ASSERT_TRUE(op->type("Evening News"));
  op->keep("named");
  ASSERT_TRUE(op->key("Escape"));

  // Production → Save: the save dialog, the file's name typed.
  const auto show = dir / "evening.tzlproj";
  ASSERT_TRUE(op->press("Production")) << op->controls().names();
  ASSERT_TRUE(op->press("Save")) << op->controls().names();
  ASSERT_TRUE(op->choose_file("Save production", show));
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] { return read().value("production", nj()) == show.string(); }, 30s))
      << read().value("production", nj()).dump();
  op->keep("saved");
  const auto saved = SwitcherProcess::read(show);
  EXPECT_NE(saved.find("Evening News"), std::string::npos) << saved.substr(0, 2000);

  // Production → Quit.
  ASSERT_TRUE(op->press("Production")) << op->controls().names();
  // No picture after this click: the program ends.
  const auto quit = op->wait_control("Quit");
  ASSERT_TRUE(quit) << op->controls().names();
  ASSERT_TRUE(op->xdo(
      fmt::format("mousemove --sync {} {} click 1", quit->centre().x(), quit->centre().y())));
  EXPECT_EQ(op->program().wait_exit(60s), 0) << op->program().log();
  op.reset();

  // Started again on the file.
  args = base;
  args.push_back(show.string());
  op = std::make_unique<OperatorScreen>(dir.path(), screen, args, "show-again");
  ASSERT_TRUE(op->started()) << op->program().log();
  ASSERT_TRUE(op->program().wait_log("control API: TCP text protocol on")) << op->program().log();
  client = std::make_unique<LineClient>(port);
  ASSERT_TRUE(client->connected());
  std::vector<std::string> back;
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        back = specs(read());
        return back == shown;
      },
      60s))
      << fmt::format("{}", fmt::join(back, " · "));
  EXPECT_FALSE(read()["switcher"]["supers"][0]["chroma"].is_null()) << "the super's key";
  EXPECT_TRUE(op->drawn(at.tabs_y));
  op->keep("reopened");
  take("fade-again");
  // The name, in its settings dialog and in the program's own copy of the production.
  ASSERT_TRUE(op->press("Production")) << op->controls().names();
  ASSERT_TRUE(op->press("Production Settings…")) << op->controls().names();
  frame("production settings again");
  op->keep("name-again");
  ASSERT_TRUE(op->key("Escape"));
  const auto copy = dir / "copy.tzlproj";
  EXPECT_EQ(client->ask("SAVE " + copy.string()), "OK");
  EXPECT_NE(SwitcherProcess::read(copy).find("Evening News"), std::string::npos);
}

// A camera on the network: ffmpeg's test picture and tone, sent as an SRT listener on loopback
// for at most ten minutes.
class SrtCamera {
 public:
  SrtCamera(const std::filesystem::path& log, std::uint16_t port) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const auto out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      const auto url = fmt::format("srt://127.0.0.1:{}?mode=listener", port);
      ::execlp("ffmpeg", "ffmpeg", "-loglevel", "warning", "-re", "-f", "lavfi", "-i",
               "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
               "sine=frequency=1000:sample_rate=48000", "-t", "600", "-c:v", "libx264", "-preset",
               "ultrafast", "-tune", "zerolatency", "-g", "25", "-c:a", "aac", "-f", "mpegts",
               url.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~SrtCamera() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!SwitcherProcess::wait_for([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                                   10s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

nj input_where(const nj& s, const std::function<bool(const nj&)>& which) {
  for (const auto& i : s.value("inputs", nj::array()))
    if (which(i)) return i;
  return nj::object();
}

nj output_of(const nj& s, const std::string& kind) {
  for (const auto& o : s.value("outputs", nj::array()))
    if (o.is_object() && o.value("config", nj()).dump().find(kind) != std::string::npos) return o;
  return nj::object();
}

class CameraFromTheWindow : public ShowFromTheWindow {
 protected:
  void SetUp() override {
    ShowFromTheWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
      if (std::getenv("CI")) FAIL() << "ffprobe not installed (scripts/install-deps.sh)";
      GTEST_SKIP() << "ffprobe not installed (scripts/install-deps.sh)";
    }
  }
};

// An SRT camera sent by ffmpeg, the test pattern's lower third keyed on a super, a picture in
// picture built in a composite's layers, all from the window by the controls' names; the
// programme recorded through ADD & START and read back with ffprobe.
TEST_P(CameraFromTheWindow, AnSrtCameraALowerThirdAndAPipGoToAirAndIntoTheRecording) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-camera");
  ASSERT_TRUE(testing::save_welcomed(dir.path()));
  const auto srt_port = free_port();
  ASSERT_NE(srt_port, 0);
  SrtCamera camera(dir / "camera.log", srt_port);
  const auto port = free_port();
  ASSERT_NE(port, 0);
  OperatorScreen op(
      dir.path(), screen,
      {"--http-port", "0", "--osc-port", "0", "--tcp-port", std::to_string(port), "--api-bind",
       "127.0.0.1",
       testing::small_production(dir.path(), {{"syn:bars", "BARS"}, {"syn:uyvy:25", "CARD"}})
           .string()},
      "camera");
  ASSERT_TRUE(op.started()) << op.program().log();
  ASSERT_TRUE(op.program().wait_log("control API: TCP text protocol on")) << op.program().log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  const auto read = [&] { return state(client); };
  ASSERT_TRUE(op.wait_control("+ ADD SOURCE", 0, 120s)) << op.controls().names();
  op.keep("start");

  // A control pressed once it stands still: a dialog that grows as it is typed into is placed
  // again a frame later.
  const auto press_steady = [&](const std::string& name) {
    std::optional<testing::Control> was, now;
    SwitcherProcess::wait_for(
        [&] {
          was = std::exchange(now, op.wait_control(name, 0, 30s));
          return was && now && was->rect == now->rect;
        },
        60s);
    return now && op.hover(now->centre().x(), now->centre().y()) && op.settle() &&
           op.click(now->centre().x(), now->centre().y());
  };
  // + ADD SOURCE, a kind by its card, then ADD: the input that came of it.
  const auto add = [&](const std::string& card, const std::function<void()>& page,
                       const std::function<bool(const nj&)>& which) {
    SCOPED_TRACE(card);
    std::size_t before = 0;
    SwitcherProcess::wait_for(
        [&] { return (before = read().value("inputs", nj::array()).size()) > 0; });
    std::string file = card;
    for (auto& c : file)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    EXPECT_TRUE(op.press("+ ADD SOURCE")) << op.controls().names();
    op.keep("chooser-" + file);
    EXPECT_TRUE(op.press(card)) << op.controls().names();
    op.keep("card-" + file);
    page();
    op.keep("page-" + file);
    EXPECT_TRUE(press_steady("ADD")) << op.controls().names();
    op.keep("added-" + file);
    nj found;
    EXPECT_TRUE(SwitcherProcess::wait_for(
        [&] {
          const auto s = read();
          found = input_where(s, which);
          return s.value("inputs", nj::array()).size() == before + 1 && !found.empty();
        },
        60s))
        << specs(read()).size() << " inputs: " << fmt::format("{}", fmt::join(specs(read()), " · "))
        << "\n"
        << op.program().log().substr(0, 6000);
    return found;
  };

  // The camera: its address typed into the Live Stream page; it runs.
  const auto srt = fmt::format("srt://127.0.0.1:{}", srt_port);
  const auto cam = add(
      "Live Stream",
      [&] {
        ASSERT_TRUE(op.press("URL")) << op.controls().names();
        ASSERT_TRUE(op.type(srt));
      },
      [&](const nj& i) { return i.value("spec", "").starts_with(srt); });
  ASSERT_FALSE(cam.empty());
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        return input_where(read(), [&](const nj& i) {
                 return i["id"] == cam["id"];
               }).value("status", "") == "LIVE";
      },
      90s))
      << input_where(read(), [&](const nj& i) { return i["id"] == cam["id"]; }).dump()
      << SwitcherProcess::read(dir / "camera.log");
  op.keep("camera-added");

  // The lower third, keyed by its own transparency on SUPER 1, on air.
  const auto strap = add(
      "Test Pattern", [&] { ASSERT_TRUE(op.press("Lower third")) << op.controls().names(); },
      [&](const nj& i) {
        return i.value("name", "") != "BARS" && i.value("spec", "") != "syn:uyvy:25" &&
               i["id"] != cam["id"];
      });
  ASSERT_FALSE(strap.empty());
  const auto number = [&](const nj& input) {
    return input_where(read(), [&](const nj& i) { return i["id"] == input["id"]; })
        .value("number", 0);
  };
  ASSERT_TRUE(op.press(fmt::format("SUPER 1 {}", number(strap)))) << op.controls().names();
  ASSERT_TRUE(op.press("SUPER 1")) << op.controls().names();
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        const auto sup = read()["switcher"]["supers"][0];
        return sup.value("on_air", false) && sup.value("mix", 0.0) >= 1.0 &&
               sup["source"].dump().find(strap["id"].get<std::string>()) != std::string::npos;
      },
      60s))
      << read()["switcher"]["supers"][0].dump();
  op.keep("lower-third-on-air");

  // The picture in picture: a composite of the card, full, and the camera in the lower right.
  const auto pip = add(
      "Composite", [] {}, [&](const nj& i) { return i.value("spec", "") == "composite"; });
  ASSERT_FALSE(pip.empty());
  ASSERT_TRUE(op.wait_control("+ ADD LAYER")) << op.controls().names();
  // A layer's source by its place in the drop-down: bars, then every input with no layers of
  // its own, in the inputs' order.
  const auto choice_of = [&](const nj& input) {
    int k = 1;
    for (const auto& i : read().value("inputs", nj::array())) {
      if (i["id"] == input["id"]) return k;
      if (i.value("spec", "") != "composite") ++k;
    }
    return -1;
  };
  const auto card = input_where(read(), [](const nj& i) { return i.value("name", "") == "CARD"; });
  const auto pick_source = [&](std::size_t row, const nj& input) {
    const auto box = op.wait_control("Source", row);
    ASSERT_TRUE(box) << op.controls().names();
    ASSERT_TRUE(op.click(box->centre().x(), box->centre().y()));
    std::string keys = "Home";
    for (int i = 0; i < choice_of(input); ++i) keys += " Down";
    ASSERT_TRUE(op.key(keys + " Return"));
  };
  // A new composite holds one layer: the card; a second one added: the camera.
  pick_source(0, card);
  ASSERT_TRUE(op.press("+ ADD LAYER"));
  ASSERT_TRUE(op.wait_control("Source", 1)) << op.controls().names();
  pick_source(1, cam);
  ASSERT_TRUE(op.press("↘")) << op.controls().names();
  op.keep("pip-layers");
  nj layers;
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        layers = input_where(read(), [&](const nj& i) { return i["id"] == pip["id"]; })["layers"];
        return layers.is_array() && layers.size() == 2 &&
               layers[0].dump().find(card["id"].get<std::string>()) != std::string::npos &&
               layers[1].dump().find(cam["id"].get<std::string>()) != std::string::npos &&
               layers[1].dump().find("0.36") != std::string::npos;
      },
      30s))
      << layers.dump();
  ASSERT_TRUE(op.key("Escape"));
  // On programme.
  ASSERT_TRUE(op.press(fmt::format("PGM {}", number(pip)))) << op.controls().names();
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        return read()["switcher"]["program"].dump().find(pip["id"].get<std::string>()) !=
               std::string::npos;
      },
      30s))
      << read()["switcher"]["program"].dump();
  op.keep("pip-on-air");

  // The programme recorded: OUTPUTS → + ADD OUTPUT → Record, the file typed, ADD & START; a few
  // seconds, then STOP from its row.
  const auto recording = dir / "media" / "camera.mkv";
  std::filesystem::create_directories(recording.parent_path());
  ASSERT_TRUE(op.press("OUTPUTS"));
  ASSERT_TRUE(op.press("+ ADD OUTPUT"));
  ASSERT_TRUE(op.press("Record")) << op.controls().names();
  ASSERT_TRUE(op.press("File")) << op.controls().names();
  ASSERT_TRUE(op.key("ctrl+a BackSpace"));
  ASSERT_TRUE(op.xdo(fmt::format("type --delay 90 '{}'", recording.string())) && op.settle());
  op.keep("record-typed");
  ASSERT_TRUE(press_steady("ADD & START"));
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return output_of(read(), "Record").value("status", "") == "Running"; }, 60s))
      << read().value("outputs", nj()).dump();
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] { return output_of(read(), "Record").value("frames", 0ull) > 100; }, 120s))
      << output_of(read(), "Record").dump();
  op.keep("recording");
  ASSERT_TRUE(op.press("STOP")) << op.controls().names();
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] { return output_of(read(), "Record").value("status", "") != "Running"; }, 60s))
      << output_of(read(), "Record").dump();
  op.keep("stopped");
  // The row is ready again while its file is still finishing ("finishing 1 file…" on a loaded
  // machine): the file is judged once it is closed, its duration written last.
  testing::Probe rec;
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        rec = testing::probe(recording);
        return rec.frames > 100 && rec.seconds > 0;
      },
      60s));
  EXPECT_TRUE(rec.kinds.contains("video") && rec.kinds.contains("audio"))
      << fmt::format("{}", fmt::join(rec.kinds, " "));
  EXPECT_GT(rec.frames, 100);
  EXPECT_GT(rec.seconds, 4.0);
}

INSTANTIATE_TEST_SUITE_P(Screens, CameraFromTheWindow,
                         ::testing::Values(Screen{1366, 768}, Screen{1920, 1080}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

class PageFromTheWindow : public ShowFromTheWindow {};

TEST_P(PageFromTheWindow, APageOnAShareThatHangsHoldsNotTheWindowWhileTheDialogAddsIt) {
  const Screen screen = GetParam();
  const Places at(screen);
  test_support::TempDir dir("ui-page-share");
  // The program ends after the share: a request the share holds outlasts even a SIGKILL.
  std::unique_ptr<OperatorScreen> op;
  testing::StalledMount share(dir / "share");
  if (!share.ok()) {
    if (std::getenv("CI")) FAIL() << "no FUSE mount for a share that hangs: " << share.error();
    GTEST_SKIP() << "no FUSE mount: " << share.error();
  }
  share.add("late.html", "<!doctype html><body>Late page</body>", true);
  const auto page = share.path("late.html").string();
  ASSERT_TRUE(testing::save_welcomed(dir.path()));
  const auto port = free_port();
  ASSERT_NE(port, 0);
  op = std::make_unique<OperatorScreen>(
      dir.path(), screen,
      std::vector<std::string>{
          "--http-port", "0", "--osc-port", "0", "--tcp-port", std::to_string(port), "--api-bind",
          "127.0.0.1", testing::small_production(dir.path(), {{"syn:bars", "BARS"}}).string()},
      "page-share");
  ASSERT_TRUE(op->started()) << op->program().log();
  ASSERT_TRUE(op->program().wait_log("control API: TCP text protocol on")) << op->program().log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(op->drawn(at.tabs_y));

  // "+ ADD SOURCE", the Graphics tile, the page's path typed as its address, ADD.
  ASSERT_TRUE(op->add_source("Graphics")) << op->controls().names();
  // One click, then the whole path: the ADD button that the first letter brings leaves the
  // keyboard in the field.
  ASSERT_TRUE(op->press("or web address")) << op->controls().names();
  ASSERT_TRUE(op->type(page));
  op->keep("page-typed");
  const auto add = op->wait_control("ADD");
  ASSERT_TRUE(add) << op->controls().names();
  ASSERT_TRUE(
      op->xdo(fmt::format("mousemove --sync {} {} click 1", add->centre().x(), add->centre().y())));

  // The share holds the look at the page; the window draws and its commands are answered.
  ASSERT_TRUE(share.wait_held("late.html")) << op->program().log();
  EXPECT_FALSE(op->window().isNull()) << "the window answers";
  ASSERT_TRUE(client.send("SAVE " + (dir / "meanwhile").string()));
  EXPECT_EQ(client.read_line(), "OK") << "a command of the window's thread is carried out";
  EXPECT_GE(share.held("late.html"), 1u) << "all of it while the share held";
  op->keep("page-held");

  share.release();
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        const auto now = specs(state(client));
        return std::ranges::count(now, "html:" + page) == 1;
      },
      60s))
      << state(client).dump();
  op->keep("page-added");
}

INSTANTIATE_TEST_SUITE_P(Screens, PageFromTheWindow, ::testing::Values(Screen{1920, 1080}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

INSTANTIATE_TEST_SUITE_P(Screens, ShowFromTheWindow,
                         ::testing::Values(Screen{1366, 768}, Screen{1920, 1080}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
