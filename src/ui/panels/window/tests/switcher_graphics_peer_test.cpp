// The switcher as the README's run command starts it from the build tree, without QV_HTML_HOST:
// an HTML page, a prompter and an OGraf graphic added through the control API each find the page
// renderer built beside it, go LIVE and show their picture on the programme.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/api_client.hpp"
#include "support/small_production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using testing::SwitcherProcess;

// A page of one colour, and a graphic that paints itself another one as it loads.
void write_graphics(const fs::path& dir) {
  std::ofstream(dir / "page.html")
      << "<!DOCTYPE html><html><body style=\"margin:0;background:rgb(32,96,224)\"></body></html>";
  fs::create_directories(dir / "box");
  std::ofstream(dir / "box" / "box.ograf.json")
      << R"({"name":"Box","main":"box.mjs","supportsRealTime":true,"supportsNonRealTime":false})";
  std::ofstream(dir / "box" / "box.mjs") << R"js(
export default class Box extends HTMLElement {
  async load() {
    this.style.cssText = 'position:fixed;inset:0;display:block;background:rgb(32,192,64)';
    return { statusCode: 200 };
  }
  async playAction() { return { statusCode: 200 }; }
  async stopAction() { return { statusCode: 200 }; }
  async updateAction() { return { statusCode: 200 }; }
  async customAction() { return { statusCode: 200 }; }
}
)js";
}

std::vector<testing::ProgrammeCase> graphics_cases(const fs::path& dir) {
  return {
      {"html", "html:" + (dir / "page.html").string(),
       [](const QImage& i) { return testing::centre_is(i, QColor(32, 96, 224)); }},
      {"prompter", "prompter:", testing::text_on_black},
      {"ograf", "ograf:" + (dir / "box").string(),
       [](const QImage& i) { return testing::centre_is(i, QColor(32, 192, 64)); }},
  };
}

TEST(SwitcherGraphics, HtmlPrompterAndOgrafFindTheBuiltHostAndShowOnProgramme) {
  if (auto gpu = engine::gpu::pick_adapter(std::nullopt); !gpu) QV_MISSING(Gpu) << gpu.error();
  test_support::TempDir dir{"ui-switcher-graphics"};
  write_graphics(dir.path());
  const auto runtime = dir.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  // The lookup is what is under test: no override reaches the program.
  ::unsetenv("QV_HTML_HOST");
  const auto tcp = testing::free_port();
  const auto http = testing::free_port();
  ASSERT_NE(tcp, 0);
  ASSERT_NE(http, 0);
  SwitcherProcess::Options o;
  o.args = {"--http-port",
            std::to_string(http),
            "--osc-port",
            "0",
            "--tcp-port",
            std::to_string(tcp),
            "--api-bind",
            "127.0.0.1",
            testing::small_production(dir.path(), {{"syn:bars", "BARS"}}).string()};
  o.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  testing::ApiLines api(tcp);
  ASSERT_TRUE(api.connected());
  testing::expect_live_on_programme(api, http, dir.path(), fs::path(QV_UI_SHOTS) / "graphics",
                                    graphics_cases(dir.path()), [&] { return p.log(); });
  EXPECT_EQ(p.log().find("qv-html-host not found"), std::string::npos) << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// Four pages, one of them moving, at 720p50 beside a camera: the first start of a production with
// its graphics, on two cores.
std::filesystem::path four_pages_production(const fs::path& dir) {
  records::Production show;
  show.settings.format = common::VideoFormat{1280, 720, {50, 1}, false, std::nullopt};
  const std::vector<std::pair<std::string, std::string>> inputs{{"syn:nv12:50", "CAM"},
                                                                {"page-0.html", "P0"},
                                                                {"page-1.html", "P1"},
                                                                {"page-2.html", "P2"},
                                                                {"page-3.html", "P3"}};
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    std::ofstream(dir / inputs[i].first)
        << "<!DOCTYPE html><html><body style=\"margin:0\"><div style=\"width:200px;height:80px;"
           "background:rgb(200,40,"
        << 40 * i << ")" << (i == 1 ? ";animation:m 1s linear infinite" : "")
        << "\"></div><style>@keyframes m{to{transform:translateX(600px)}}</style></body></html>";
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    records::SavedInput in;
    in.spec = i == 0 ? inputs[i].first : "html:" + (dir / inputs[i].first).string();
    in.name = inputs[i].second;
    show.inputs.push_back(std::move(in));
  }
  show.switcher.program = common::bus_source::Input{0};
  show.switcher.preview = common::bus_source::Input{1};
  const auto file = dir / "pages.tzlproj";
  std::ofstream(file) << *show.to_json();
  return file;
}

TEST(SwitcherGraphics,
     FourPagesOnTwoCoresStartOneAfterAnotherAndAreScheduledAsAnyProgramOnceShown) {
  if (auto gpu = engine::gpu::pick_adapter(std::nullopt); !gpu) QV_MISSING(Gpu) << gpu.error();
  test_support::TempDir dir{"ui-switcher-pages-start"};
  const auto runtime = dir.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::unsetenv("QV_HTML_HOST");
  ASSERT_GE(testing::own_core_count(), 2) << "the test needs two cores";
  SwitcherProcess::Options o;
  o.args = {"--no-api", four_pages_production(dir.path()).string()};
  o.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
  // The program, its page hosts and their browsers share two cores, as `taskset -c` starts them.
  o.cores = 2;
  SwitcherProcess p(dir.path(), o);
  // The camera and the four pages on air.
  const auto live = [&] { return SwitcherProcess::count(p.log(), "status=LIVE") >= 5; };
  ASSERT_TRUE(SwitcherProcess::wait_for(live, std::chrono::seconds(120))) << p.log();
  // Once shown, a page's host and browser are scheduled as any program again, so a moving page
  // keeps its share of the machine (the program's own threads keep theirs).
  const auto batch_threads = [&] {
    std::vector<std::string> found;
    std::vector<long> tree{p.pid()};
    for (std::size_t i = 0; i < tree.size(); ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = SwitcherProcess::read(e.path() / "stat");
        const auto end = stat.rfind(')');
        if (end == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + end + 1, " %c %ld", &state, &parent) == 2 &&
            parent == tree[i])
          tree.push_back(std::stol(name));
      }
      if (i == 0) continue;
      for (const auto& t :
           fs::directory_iterator(fs::path("/proc") / std::to_string(tree[i]) / "task", ec)) {
        const auto tid = std::stol(t.path().filename().string());
        if (::sched_getscheduler(static_cast<pid_t>(tid)) == SCHED_BATCH)
          found.push_back(SwitcherProcess::read(t.path() / "comm"));
      }
    }
    return found;
  };
  EXPECT_TRUE(
      SwitcherProcess::wait_for([&] { return batch_threads().empty(); }, std::chrono::seconds(10)))
      << "threads still scheduled as batch work: " << ::testing::PrintToString(batch_threads());
  p.signal(SIGTERM);
  ASSERT_EQ(p.wait_exit(), 0) << p.log();
  const auto log = p.log();
  // Each page host starts only once the one before it has shown its first frame.
  std::vector<std::string> order;
  const std::regex step(R"(HTML host( started|'s first frame) source=)");
  for (std::sregex_iterator i(log.begin(), log.end(), step), end; i != end; ++i)
    order.push_back((*i)[1]);
  ASSERT_EQ(order.size(), 8u) << log;
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(order[i], i % 2 == 0 ? " started" : "'s first frame") << i << "\n" << log;
}

// A loopback HTTP server whose first request for the page is taken and never answered; every
// later one gets the page. It writes `held` in its folder once it holds that request.
class FirstRequestHeld {
 public:
  FirstRequestHeld(const fs::path& dir, const std::string& page) : dir_(dir) {
    std::ofstream(dir / "page.html") << page;
    std::ofstream(dir / "serve.py") << R"(
import os, socket, sys, threading, time
folder = sys.argv[1]
page = open(os.path.join(folder, 'page.html'), 'rb').read()
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(16)
open(os.path.join(folder, 'port.tmp'), 'w').write(str(s.getsockname()[1]))
os.rename(os.path.join(folder, 'port.tmp'), os.path.join(folder, 'port'))
lock = threading.Lock()
first = [True]
def serve(c):
    request = b''
    while b'\r\n\r\n' not in request:
        got = c.recv(65536)
        if not got:
            return
        request += got
    if request.startswith(b'GET /page.html '):
        with lock:
            hold, first[0] = first[0], False
        if hold:
            open(os.path.join(folder, 'held'), 'w').write('1')
            while c.recv(65536):
                pass
            return
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n'
                  b'Content-Length: %d\r\n\r\n' % len(page) + page)
    else:
        c.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("python3", "python3", (dir / "serve.py").c_str(), dir.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 3000 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      port_ = std::atoi(SwitcherProcess::read(dir / "port").c_str());
    }
  }
  ~FirstRequestHeld() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  FirstRequestHeld(const FirstRequestHeld&) = delete;
  FirstRequestHeld& operator=(const FirstRequestHeld&) = delete;

  // 0 when python3 did not start.
  int port() const { return port_; }
  bool held() const { return fs::exists(dir_ / "held"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A page whose host shows nothing (its browser waits on a server that never answers) is ended
// and started again: the log and the input's status say why it is black meanwhile, and the new
// host shows the page at the canvas's size with the command it was sent while black. On two
// cores, as `taskset -c` starts the program.
TEST(SwitcherGraphics, APageHostThatShowsNothingIsStartedAgainWithItsPageAndCommands) {
  if (auto gpu = engine::gpu::pick_adapter(std::nullopt); !gpu) QV_MISSING(Gpu) << gpu.error();
  test_support::TempDir dir{"ui-switcher-silent-page"};
  const auto runtime = dir.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::unsetenv("QV_HTML_HOST");
  ASSERT_GE(testing::own_core_count(), 2) << "the test needs two cores";
  FirstRequestHeld server(
      dir.path(),
      "<!DOCTYPE html><html><body style=\"margin:0;background:rgb(32,96,224)\"><script>"
      "window.update=(j)=>{document.body.style.background=JSON.parse(j).c};</script></body>"
      "</html>");
  ASSERT_NE(server.port(), 0) << "python3 did not start";
  const auto tcp = testing::free_port();
  const auto http = testing::free_port();
  ASSERT_NE(tcp, 0);
  ASSERT_NE(http, 0);
  SwitcherProcess::Options o;
  o.args = {
      "--http-port",
      std::to_string(http),
      "--osc-port",
      "0",
      "--tcp-port",
      std::to_string(tcp),
      "--api-bind",
      "127.0.0.1",
      testing::small_production(
          dir.path(), {{fmt::format("html:http://127.0.0.1:{}/page.html", server.port()), "GFX"},
                       {"syn:bars", "BARS"}})
          .string()};
  o.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
  o.cores = 2;
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  testing::ApiLines api(tcp);
  ASSERT_TRUE(api.connected());
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return server.held(); })) << p.log();
  // Sent to the silent host; the one after it must have it too.
  EXPECT_EQ(api.ask(R"x(CONTROL 1 update {"c":"rgb(224,64,32)"})x"), "OK");
  // The host's lines name the page's source, the status lines the input.
  const std::string restarted =
      "HTML host sent no first frame in 10 s; restarting source=HTML page.html";
  ASSERT_TRUE(p.wait_log(restarted, std::chrono::seconds(120))) << p.log();
  const std::string why =
      "name=GFX status=ERROR: the page showed nothing in 10 s; its host is restarted";
  EXPECT_TRUE(p.wait_log(why)) << p.log();
  const auto status = [&] {
    const auto all = nlohmann::json::parse(api.ask("INPUTS"), nullptr, false);
    if (all.is_array())
      for (const auto& in : all)
        if (in.value("number", 0) == 1) return in.value("status", "");
    return std::string("(not listed)");
  };
  ASSERT_TRUE(
      SwitcherProcess::wait_for([&] { return status() == "LIVE"; }, std::chrono::seconds(120)))
      << status() << "\n"
      << p.log();
  EXPECT_EQ(api.ask("PROGRAM 1"), "OK");
  QImage last;
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        last = testing::programme_picture(http, dir.path() / "programme.jpg");
        return testing::centre_is(last, QColor(224, 64, 32));
      },
      std::chrono::seconds(60)))
      << "the last programme picture: " << (dir.path() / "programme.jpg") << "\n"
      << p.log();
  const auto log = p.log();
  // The first host was judged once, and its log came before the status that says so.
  EXPECT_EQ(SwitcherProcess::count(log, restarted), 1u) << log;
  EXPECT_LT(log.find(restarted), log.find(why)) << log;
  EXPECT_EQ(SwitcherProcess::count(log, "HTML host started source=HTML page.html"), 2u) << log;
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::ui
