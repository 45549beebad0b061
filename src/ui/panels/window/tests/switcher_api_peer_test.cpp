// The running switcher's control API: the binary starts its TCP listener on the port the command
// line gives, answers through the window for window commands, and ends cleanly with a client
// still connected.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qv/records/config.hpp"
#include "qv/records/production.hpp"
#include "qv/records/recorder.hpp"
#include "support/line_client.hpp"
#include "support/small_production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

using testing::free_port;
using testing::LineClient;
using testing::SwitcherProcess;
using namespace std::chrono_literals;

// The answers a python3 client gets for these lines on one TCP connection, in order.
std::vector<std::string> python_client(const std::filesystem::path& dir, std::uint16_t port,
                                       const std::vector<std::string>& lines) {
  const auto script = dir / "client.py";
  std::ofstream(script) << "import socket, sys\n"
                           "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), 30)\n"
                           "f = s.makefile('rwb')\n"
                           "for line in sys.argv[2:]:\n"
                           "    f.write(line.encode() + b'\\n'); f.flush()\n"
                           "    print(f.readline().decode().rstrip('\\n'), flush=True)\n";
  std::string command = fmt::format("python3 {} {}", script.string(), port);
  for (const auto& line : lines) command += fmt::format(" '{}'", line);
  std::vector<std::string> out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) {
      std::string l = buf;
      if (!l.empty() && l.back() == '\n') l.pop_back();
      out.push_back(std::move(l));
    }
    EXPECT_EQ(::pclose(pipe), 0) << fmt::format("{}", fmt::join(out, "\n"));
  }
  return out;
}

TEST(SwitcherApi, TheRunningSwitcherAnswersOnItsTcpPortAndEndsCleanly) {
  test_support::TempDir dir{"ui-switcher-api"};
  const auto port = free_port();
  ASSERT_NE(port, 0);
  SwitcherProcess::Options o;
  o.args = {"--http-port",
            "0",
            "--osc-port",
            "0",
            "--tcp-port",
            std::to_string(port),
            "--api-bind",
            "127.0.0.1",
            testing::small_production(dir.path(), {{"syn:bars", "BARS"}}).string()};
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  const auto show = (dir.path() / "from-api").string();
  struct Row {
    std::string line;
    std::string answer;
  };
  for (const Row& r : {
           Row{"CUT", "OK"},
           // Window commands cross to the GUI thread and come back with its answer.
           Row{"SAVE " + show, "OK"},
           Row{"FADE", "OK"},
           Row{"SUBSCRIBE", "OK"},
       }) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(client.ask(r.line), r.answer) << p.log();
  }
  EXPECT_TRUE(std::filesystem::exists(show + ".tzlproj"));
  // The subscriber's first push arrives, then a quit with the client still connected.
  bool state_pushed = false;
  for (int i = 0; i < 20 && !state_pushed; ++i)
    state_pushed = client.read_line().starts_with("STATE {");
  EXPECT_TRUE(state_pushed);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
  EXPECT_EQ(SwitcherProcess::count(p.log(), "shut down: exiting"), 1u) << p.log();
  EXPECT_EQ(p.log().find("control API: TCP"), p.log().find("control API: TCP text protocol on"))
      << "no listener failure was logged\n"
      << p.log();
}

// A recording the program cannot keep up with is refused when it is added: ProRes on two cores,
// over the TCP control port; H.264 and DNxHR record there.
TEST(SwitcherApi, AProResRecordingItCannotKeepUpWithIsRefusedWhenAdded) {
  test_support::TempDir dir{"ui-switcher-prores"};
  const auto port = free_port();
  ASSERT_NE(port, 0);
  ASSERT_GE(testing::own_core_count(), 2) << "the test needs two cores";
  SwitcherProcess::Options o;
  o.args = {"--http-port",
            "0",
            "--osc-port",
            "0",
            "--tcp-port",
            std::to_string(port),
            "--api-bind",
            "127.0.0.1",
            testing::small_production(dir.path(), {{"syn:bars", "BARS"}}).string()};
  // The program runs on two cores, as `taskset -c` would start it.
  o.cores = 2;
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  const auto mov = dir / "show.mov";
  EXPECT_EQ(client.ask("OUTPUT program " + mov.string()),
            "ERROR output " + mov.string() +
                ": ProRes 422 cannot keep up with 720p25 on 2 cores (it needs about 2): record "
                "DNxHR or H.264")
      << p.log();
  EXPECT_FALSE(std::filesystem::exists(mov));
  for (const char* name : {"show.mkv", "show.mxf"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(client.ask("OUTPUT program " + (dir / name).string()), "OK") << p.log();
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// The window's own commands from a python3 client on the TCP text protocol: each answer is the
// window's, and a failure is also left in the status line (and logged).
TEST(SwitcherApi, WindowCommandsAnswerAPython3Client) {
  test_support::TempDir dir{"ui-switcher-api-py"};
  const auto port = free_port();
  ASSERT_NE(port, 0);
  SwitcherProcess::Options o;
  o.args = {"--http-port",        "0",          "--osc-port", "0",       "--tcp-port",
            std::to_string(port), "--api-bind", "127.0.0.1",  "syn:bars"};
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"SAVE", "ERROR control API: SAVE needs a path (production not saved yet)"},
      {"OUTPUT START 9", "ERROR no output 9"},
      {"OUTPUT ROUTE 9 PVW", "ERROR no output 9"},
      {"BUS 2 REMOVE", "OK"},
      {"FADE", "OK"},
      {"MORPH", "OK"},
      {"RECORD stop", "OK"},
      {"REPLAY REEL PLAY", "ERROR replay: the highlight reel is empty: add events to it first"},
      {"NEW", "OK"},
  };
  std::vector<std::string> lines, expected;
  for (const auto& [line, answer] : rows) {
    lines.push_back(line);
    expected.push_back(answer);
  }
  EXPECT_EQ(python_client(dir.path(), port, lines), expected) << p.log();
  EXPECT_TRUE(p.wait_log("control API: no output 9")) << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// A show with one MIC light on Mic live, three outputs on aux buses 1 to 3 and ON AIR following
// the tally: the lights' refusals, the bus removal moving the outputs, the delay's limits and
// RECORD start while recording, all read back from the switcher's own saves and log.
TEST(SwitcherApi, LightsBusesDelayAndRecordAnswerAPython3Client) {
  test_support::TempDir dir{"ui-switcher-api-show"};
  const auto port = free_port();
  ASSERT_NE(port, 0);
  {
    std::filesystem::create_directories(dir.path() / "cfg");
    records::ConfigFile config(dir.path() / "cfg");
    auto c = config.load();
    c.on_air = records::OnAirMode::Auto;
    ASSERT_TRUE(config.save(c));
  }
  records::Production show;
  // Three recordings at once: at 720p25 a quarter of the encoding, the answers the same.
  show.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  records::SavedInput bars;
  bars.spec = "syn:bars";
  bars.name = "Bars";
  show.inputs.push_back(bars);
  show.settings.lights = {{"MIC", records::LightColour::Red, records::LightSource::MicLive}};
  show.audio.buses = common::BusDef::default_aux();
  show.audio.buses.push_back(show.audio.buses.back());
  show.audio.buses.back().name = "Aux 3";
  for (std::uint64_t bus = 0; bus < 3; ++bus) {
    records::SavedOutput o;
    o.name = fmt::format("On aux {}", bus + 1);
    o.config.kind = records::output_kind::Record{dir.path() / fmt::format("aux{}.mkv", bus + 1)};
    o.config.audio = common::mix_bus::Aux{bus};
    show.outputs.push_back(o);
  }
  records::RecorderSettings rec;
  rec.folder = dir.path() / "rec";
  rec.all_inputs = false;
  show.recorder = rec;
  const auto file = dir.path() / "show.tzlproj";
  std::ofstream(file) << *show.to_json();

  SwitcherProcess::Options o;
  o.args = {"--http-port",        "0",          "--osc-port", "0",          "--tcp-port",
            std::to_string(port), "--api-bind", "127.0.0.1",  file.string()};
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  const auto saved = [&](const char* name) { return (dir.path() / name).string(); };
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"LIGHT 3 on", "ERROR no indicator 3 (Production Settings → Indicators)"},
      {"LIGHT 1 on", "ERROR ON AIR follows the NDI / OMT tally (Switcher Settings → General)"},
      {"ONAIR on", "OK"},
      {"LIGHT mic TOGGLE",
       "ERROR MIC follows Mic live: set it to Manual or Control API to switch it"},
      {"BUS 2 REMOVE", "OK"},
      {"DELAY ON 0", "OK"},
      {"SAVE " + saved("short"), "OK"},
      {"DELAY ON 500", "OK"},
      {"SAVE " + saved("long"), "OK"},
      {"RECORD start", "OK"},
      {"RECORD start", "OK"},
      {"RECORD stop", "OK"},
  };
  std::vector<std::string> lines, expected;
  for (const auto& [line, answer] : rows) {
    lines.push_back(line);
    expected.push_back(answer);
  }
  EXPECT_EQ(python_client(dir.path(), port, lines), expected) << p.log();

  auto read_show = [&](const char* name) {
    auto read = records::Production::read(SwitcherProcess::read(saved(name) + ".tzlproj"));
    EXPECT_TRUE(read) << name << ": " << (read ? "" : read.error());
    return read.value_or(records::Production{});
  };
  const auto short_delay = read_show("short");
  ASSERT_EQ(short_delay.outputs.size(), 3u);
  // Bus 1 keeps its output, bus 2's falls back to master and bus 3's moves down to bus 2.
  EXPECT_EQ(short_delay.outputs[0].config.audio, common::MixBus(common::mix_bus::Aux{0}));
  EXPECT_EQ(short_delay.outputs[1].config.audio, common::MixBus(common::mix_bus::Master{}));
  EXPECT_EQ(short_delay.outputs[2].config.audio, common::MixBus(common::mix_bus::Aux{1}));
  EXPECT_EQ(short_delay.audio.buses.size(), 2u);
  ASSERT_TRUE(short_delay.delay);
  EXPECT_TRUE(short_delay.delay->enabled);
  EXPECT_EQ(short_delay.delay->seconds, 1u);
  const auto long_delay = read_show("long");
  ASSERT_TRUE(long_delay.delay);
  EXPECT_EQ(long_delay.delay->seconds, 120u);
  // The second start found the run going and started nothing.
  EXPECT_EQ(SwitcherProcess::count(p.log(), "REC ALL started"), 1u) << p.log();
  EXPECT_EQ(SwitcherProcess::count(p.log(), "REC ALL stopping"), 1u) << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// A recovered show in another video format restarts the program: the new process gets the same
// control API options with the resume file, runs in the show's format and serves the show.
TEST(SwitcherApi, ARecoveryInAnotherFormatRestartsWithTheApiOptionsAndTheShow) {
  test_support::TempDir dir{"ui-switcher-api-restart"};
  const auto port = std::to_string(free_port());
  const std::vector<std::string> api_options = {"--http-port", "0",  "--osc-port", "0",
                                                "--tcp-port",  port, "--api-bind", "127.0.0.1"};
  const auto state = dir.path() / "state";
  {
    // A run that dies: its lock stays and its auto-save is offered at the next start.
    SwitcherProcess crashed(dir.path() / "crashed", {});
    ASSERT_TRUE(crashed.wait_log("UI running")) << crashed.log();
    ASSERT_TRUE(SwitcherProcess::wait_for([&] {
      return std::filesystem::exists(dir.path() / "crashed" / "state" / "session.lock");
    }));
    crashed.signal(SIGKILL);
    crashed.wait_exit();
    std::filesystem::create_directories(state);
    std::filesystem::copy_file(dir.path() / "crashed" / "state" / "session.lock",
                               state / "session.lock");
  }
  records::Production show;
  show.settings.format = {1280, 720, {25, 1}, false, std::nullopt};
  records::SavedInput bars;
  bars.spec = "syn:bars";
  bars.name = "Recovered bars";
  show.inputs.push_back(bars);
  std::ofstream(state / "autosave.tzlproj") << *show.to_json();

  SwitcherProcess::Options o;
  o.args = api_options;
  o.env = {{"QV_RECOVER", "restart"}};
  SwitcherProcess p(dir.path(), o);
  const auto resume = (state / "resume.tzlproj").string();
  auto expected_args = api_options;
  expected_args.insert(expected_args.end(), {"--resume", resume});
  ASSERT_TRUE(p.wait_log(fmt::format("restarting args=[{}]", fmt::join(expected_args, ", "))))
      << p.log();
  EXPECT_EQ(p.wait_exit(), 0) << "the first process hands over and ends\n" << p.log();
  // The new process is not this test's child: whatever happens below, it does not outlive it.
  auto restarted = [&]() -> pid_t {
    const auto log = p.log();
    const auto at = log.rfind("starting pid=");
    if (at == std::string::npos) return 0;
    const pid_t pid = std::stoi(log.substr(at + 13));
    return pid == p.pid() ? 0 : pid;
  };
  struct Reaper {
    std::function<pid_t()> pid;
    ~Reaper() {
      if (const auto n = pid(); n > 0) ::kill(n, SIGKILL);
    }
  } reaper{restarted};
  // The new process writes to the same log.
  ASSERT_TRUE(p.wait_log("video format format=1280x720@25/1")) << p.log();
  // Its own listener, on the port the first one had.
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    return SwitcherProcess::count(p.log(), "control API: TCP text protocol on") == 2;
  })) << p.log();
  LineClient client(std::uint16_t(std::stoi(port)));
  ASSERT_TRUE(client.connected()) << p.log();
  // The listener opens before the boot has carried the show over: asked until it has.
  EXPECT_TRUE(SwitcherProcess::wait_for([&] {
    return client.ask("INPUTS").find("Recovered bars") != std::string::npos;
  })) << p.log();
  // It ends cleanly on SIGTERM, by its pid.
  const pid_t next = restarted();
  ASSERT_GT(next, 0);
  ::kill(next, SIGTERM);
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return ::kill(next, 0) != 0; }))
      << "the restarted switcher ends on SIGTERM";
  reaper.pid = [] { return pid_t(0); };  // gone: its number may be another's soon
  EXPECT_TRUE(SwitcherProcess::wait_for([&] {
    return SwitcherProcess::count(p.log(), "shut down: exiting") == 1;
  })) << p.log();
}

// A port another program holds: the switcher logs the listener's failure and runs on.
TEST(SwitcherApi, ATakenPortIsLoggedAndTheSwitcherRunsOn) {
  test_support::TempDir dir{"ui-switcher-api-taken"};
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  SwitcherProcess::Options o;
  o.args = {"--http-port", "0",          "--osc-port",
            "0",           "--tcp-port", std::to_string(ntohs(a.sin_port)),
            "--api-bind",  "127.0.0.1",  testing::small_production(dir.path(), {}).string()};
  SwitcherProcess p(dir.path(), o);
  EXPECT_TRUE(p.wait_log(fmt::format("control API: TCP on 127.0.0.1:{}: ", ntohs(a.sin_port))))
      << p.log();
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
  ::close(holder);
}

}  // namespace
}  // namespace qv::ui
