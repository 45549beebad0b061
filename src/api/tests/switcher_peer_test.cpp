// The control API of the running switcher program, where what a command does lies outside the
// API itself: a WHEP output that OUTPUT STOP has stopped refuses viewers from the reply on; the
// snapshot of a keyed 4:3 picture is keyed and has the picture's own shape.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "line_client.hpp"
#include "qv/api/text.hpp"
#include "qv/platform/process.hpp"
#include "switcher_process.hpp"

const char* qv_switcher_bin() { return QV_API_SWITCHER_BIN; }

namespace qv::api {
namespace {

using nlohmann::json;
using ui::testing::curl;
using ui::testing::free_port;
using ui::testing::LineClient;
using ui::testing::SwitcherProcess;

std::vector<std::string> api_args(std::uint16_t tcp, std::uint16_t http = 0) {
  return {"--http-port", std::to_string(http), "--osc-port", "0",
          "--tcp-port",  std::to_string(tcp),  "--api-bind", "127.0.0.1"};
}

// 0 when a TCP connection to the loopback port is taken, else the connect's errno.
int connect_error(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int error = r == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// The status text OUTPUTS gives the output, "" when it lists none.
std::string output_status(LineClient& client, std::uint64_t& id) {
  const auto list = json::parse(client.ask("OUTPUTS"), nullptr, false);
  if (!list.is_array() || list.empty()) return "";
  id = list[0].value("id", std::uint64_t{0});
  return list[0].value("status", "");
}

TEST(SwitcherApi, AWhepOutputRefusesViewersOnceOutputStopIsAnswered) {
  test_support::TempDir dir{"api-switcher-whep"};
  const auto tcp = free_port(), whep = free_port();
  ASSERT_TRUE(tcp && whep);
  SwitcherProcess::Options o;
  o.args = api_args(tcp);
  o.args.insert(o.args.end(), {"syn:bars", "--out", fmt::format("whep:127.0.0.1:{}", whep)});
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(tcp);
  ASSERT_TRUE(client.connected());
  std::uint64_t id = 0;
  // Rounds of start and stop: the reply to the stop must not run ahead of the port's close.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_EQ(client.ask(fmt::format("OUTPUT START {}", id)), "OK");
    }
    ASSERT_TRUE(SwitcherProcess::wait_for([&] {
      return output_status(client, id) == "Running" && connect_error(whep) == 0;
    })) << client.ask("OUTPUTS")
        << p.log();
    ASSERT_EQ(client.ask(fmt::format("OUTPUT STOP {}", id)), "OK");
    EXPECT_EQ(connect_error(whep), ECONNREFUSED) << "a viewer got in after the stop's reply";
    // The list follows at the window's next refresh; the port stays closed meanwhile.
    EXPECT_TRUE(SwitcherProcess::wait_for([&] { return output_status(client, id) == "Ready"; }));
    EXPECT_EQ(connect_error(whep), ECONNREFUSED);
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

struct Rgb {
  int r = -1, g = -1, b = -1;
};

// A JPEG's size and its pixels (none when it does not decode).
struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Rgb at(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * width + x) * 3;
    // A snapshot that did not decode is no colour at all, not black.
    return rgb.size() < i + 3 ? Rgb{-1000, -1000, -1000} : Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Decoded decode(const std::string& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int sub = 0, space = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  const auto size = static_cast<unsigned long>(jpeg.size());
  if (!jpeg.empty() &&
      tjDecompressHeader3(h, bytes, size, &d.width, &d.height, &sub, &space) == 0) {
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    if (tjDecompress2(h, bytes, size, d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0)
      d.rgb.clear();
  }
  tjDestroy(h);
  return d;
}

bool near(Rgb c, Rgb want) {
  return std::abs(c.r - want.r) < 40 && std::abs(c.g - want.g) < 40 && std::abs(c.b - want.b) < 40;
}

TEST(SwitcherApi, TheSnapshotOfAKeyedInputIsKeyedAtThePicturesOwnShape) {
  test_support::TempDir dir{"api-switcher-snapshot"};
  const auto http = free_port(), tcp = free_port();
  ASSERT_TRUE(http && tcp);
  // 640 x 480: green on the left half, red on the right.
  const auto picture = dir.path() / "halves.png";
  const auto made = std::system(
      fmt::format("ffmpeg -v error -y -f lavfi -i color=c=0x00FF00:s=320x480 -f lavfi -i "
                  "color=c=0xFF0000:s=320x480 -filter_complex hstack -frames:v 1 '{}'",
                  picture.string())
          .c_str());
  ASSERT_EQ(made, 0);
  SwitcherProcess::Options o;
  o.args = api_args(tcp, http);
  o.args.push_back(picture.string());
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(tcp);
  ASSERT_TRUE(client.connected());
  std::string id;
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    const auto state = json::parse(client.ask("STATE"), nullptr, false);
    if (!state.is_object() || state["inputs"].size() != 1) return false;
    id = state["inputs"][0].value("id", "");
    return state["inputs"][0]["format"].is_string();  // its picture is in
  })) << client.ask("STATE")
      << p.log();
  const auto snapshot = [&] {
    return decode(curl(http, fmt::format("/api/snapshot/{}?w=320", id)));
  };
  const Rgb green{0, 255, 0}, red{255, 0, 0}, black{0, 0, 0};
  Decoded shot;
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    shot = snapshot();
    return near(shot.at(80, 120), green) && near(shot.at(240, 120), red);
  })) << shot.width
      << "x" << shot.height;
  EXPECT_EQ(shot.width, 320);
  EXPECT_EQ(shot.height, 240) << "the picture's 4:3, not the house format's 16:9";

  ASSERT_EQ(client.ask(fmt::format("KEY {} #00ff00 0.4 0.1", id)), "OK");
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    shot = snapshot();
    return near(shot.at(80, 120), black);
  })) << "the keyed half comes out black: "
      << shot.at(80, 120).r << "," << shot.at(80, 120).g << "," << shot.at(80, 120).b << " "
      << shot.width << "x" << shot.height;
  EXPECT_TRUE(near(shot.at(240, 120), red));
  EXPECT_EQ(shot.width, 320);
  EXPECT_EQ(shot.height, 240);

  ASSERT_EQ(client.ask(fmt::format("KEY {} off", id)), "OK");
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    shot = snapshot();
    return near(shot.at(80, 120), green);
  }));
  EXPECT_EQ(shot.height, 240);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

std::vector<std::string> help_entries(const std::string& help) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const auto bar = help.find(" | ", at);
    out.push_back(help.substr(at, bar - at));
    if (bar == std::string::npos) return out;
    at = bar + 3;
  }
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// HELP as the running program answers it names exactly the words its parser takes, but for
// the few it leaves out on purpose. Each word is asked with an unclosed quote after it, so that
// the parser reads the word and then refuses the line: nothing runs.
TEST(SwitcherApi, HelpListsExactlyTheWordsTheParserTakes) {
  test_support::TempDir dir{"api-switcher-help"};
  const auto tcp = free_port();
  ASSERT_TRUE(tcp);
  SwitcherProcess::Options o;
  o.args = api_args(tcp);
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(tcp);
  ASSERT_TRUE(client.connected());

  const auto entries = help_entries(client.ask("HELP"));
  ASSERT_EQ(entries.size(), 103u);
  std::set<std::string> helped;
  for (const auto& e : entries) helped.insert(e.substr(0, e.find(' ')));

  std::vector<std::string> listed;
  std::set<std::string> taken, left_out;
  for (const auto& w : text::vocabulary()) {
    taken.emplace(w.word);
    if (w.help.empty())
      left_out.emplace(w.word);
    else
      listed.emplace_back(w.help);
  }
  EXPECT_EQ(entries, listed) << "HELP is the table's entries, in its order";
  EXPECT_EQ(left_out, (std::set<std::string>{"?", "HELP", "MERGE", "SOURCE"}));
  std::set<std::string> expected = helped;
  expected.insert(left_out.begin(), left_out.end());
  EXPECT_EQ(taken, expected) << "a word the parser takes that HELP doesn't list, or the reverse";

  for (const auto& word : taken) {
    for (const auto& asked : {word, lower(word)}) {
      const auto reply = client.ask(asked + " \"");
      EXPECT_TRUE(reply.starts_with("ERROR ")) << asked << ": " << reply;
      EXPECT_EQ(reply.find("unknown command"), std::string::npos) << asked << ": " << reply;
    }
  }
  for (const auto* word : {"JUMP", "STINGER", "LAYER", "AUTHORISE"})
    EXPECT_EQ(client.ask(std::string(word) + " \""),
              fmt::format("ERROR unknown command {} (try HELP)", word));
  EXPECT_EQ(client.ask("\"CUT\""), "ERROR unknown command CUT (try HELP)");
  // Nothing those lines held ran: the program is still on its first production, unedited.
  const auto state = json::parse(client.ask("STATE"), nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["edited"], false);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// The program's own threads as the kernel schedules them: the name and turn length (the
// scheduler's slice, in ns) of each.
std::vector<std::pair<std::string, long long>> thread_turns(int pid) {
  std::vector<std::pair<std::string, long long>> out;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& t : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(t.path() / "comm"), sched(t.path() / "sched");
    std::string name, line;
    if (!std::getline(comm, name)) continue;
    long long slice = -1;
    while (std::getline(sched, line))
      if (line.starts_with("se.slice")) slice = std::stoll(line.substr(line.find(':') + 1));
    out.emplace_back(name, slice);
  }
  return out;
}

// Whether this kernel keeps a turn length of a thread's own (Linux 6.12 and later).
bool kernel_keeps_short_turns() {
  bool kept = false;
  std::thread([&] {
    if (!platform::shorten_thread_turns(std::chrono::microseconds(100))) return;
    std::ifstream sched(fmt::format("/proc/self/task/{}/sched", ::gettid()));
    std::string line;
    while (std::getline(sched, line))
      if (line.starts_with("se.slice"))
        kept = std::stoll(line.substr(line.find(':') + 1)) == 100'000;
  }).join();
  return kept;
}

// The program on its first-start production, once a command over TCP and one over HTTP were
// answered: its API threads have all run. None where it did not answer.
std::unique_ptr<SwitcherProcess> answering(const std::filesystem::path& dir) {
  const auto tcp = free_port();
  const auto http = free_port();
  if (!tcp || !http) return nullptr;
  SwitcherProcess::Options o;
  o.args = api_args(tcp, http);
  auto p = std::make_unique<SwitcherProcess>(dir, o);
  if (!p->wait_log("UI running on the engine's device")) {
    ADD_FAILURE() << p->log();
    return nullptr;
  }
  LineClient client(tcp);
  if (!client.connected() || client.ask("CUT") != "OK" ||
      !json::parse(curl(http, "/api/tally"), nullptr, false).is_object()) {
    ADD_FAILURE() << "no answer to CUT or GET /api/tally\n" << p->log();
    return nullptr;
  }
  return p;
}

// A command waits for its API thread to be woken: on cores the production keeps busy, that
// thread and the HTTP server's take short turns, and the production's own keep the default.
TEST(SwitcherApi, TheApiThreadsTakeShortTurnsAndTheProductionItsOwn) {
  if (!kernel_keeps_short_turns())
    GTEST_SKIP() << "this kernel keeps no turn length of a thread's own (Linux 6.12 and later do)";
  test_support::TempDir dir{"api-switcher-turns"};
  const auto program = answering(dir.path());
  ASSERT_TRUE(program);
  auto& p = *program;
  std::size_t api = 0, http_threads = 0, render = 0;
  for (const auto& [name, slice] : thread_turns(p.pid())) {
    ASSERT_GT(slice, 0) << "no se.slice in /proc for " << name;
    if (name == "qv-api") {
      ++api;
      EXPECT_EQ(slice, 100'000) << name;
    } else if (name.starts_with("qv-api-http")) {
      ++http_threads;
      EXPECT_EQ(slice, 100'000) << name;
    } else if (name == "qv-render") {
      ++render;
      EXPECT_GT(slice, 100'000) << name;
    }
  }
  EXPECT_EQ(api, 5u) << "the I/O thread and the pool's four";
  EXPECT_GE(http_threads, 2u);
  EXPECT_EQ(render, 1u);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

struct ThreadSched {
  std::string name;
  int nice = 0;
  int policy = -1;
};

// Each of the program's threads with its niceness and scheduling policy, from /proc's stat.
std::vector<ThreadSched> thread_scheds(int pid) {
  std::vector<ThreadSched> out;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& t : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(t.path() / "comm"), stat(t.path() / "stat");
    ThreadSched s;
    std::string line;
    if (!std::getline(comm, s.name) || !std::getline(stat, line)) continue;
    // Fields after the name's closing parenthesis, from the state (field 3) on.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
    if (f.size() < 39) continue;
    s.nice = std::stoi(f[16]);    // field 19
    s.policy = std::stoi(f[38]);  // field 41
    out.push_back(std::move(s));
  }
  return out;
}

// Where the render loop runs raised, the API's threads run halfway up, so a production at its
// raised share does not leave them a tenth of theirs nor they starve it; generators that work
// ahead of the tick wake without taking the core from them.
TEST(SwitcherApi, TheApiThreadsRunHalfwayToTheRenderLoopsPriorityAndTheGeneratorsInBulk) {
  test_support::TempDir dir{"api-switcher-priority"};
  const auto program = answering(dir.path());
  ASSERT_TRUE(program);
  auto& p = *program;
  const auto threads = thread_scheds(p.pid());
  std::optional<int> render;
  for (const auto& t : threads)
    if (t.name == "qv-render") render = t.nice;
  ASSERT_TRUE(render) << "no qv-render thread";
  std::size_t api = 0, http_threads = 0, generators = 0;
  for (const auto& t : threads) {
    if (t.name.starts_with("qv-api")) {
      (t.name == "qv-api" ? api : http_threads) += 1;
      EXPECT_EQ(t.nice, *render < 0 ? *render / 2 : *render)
          << t.name << " beside qv-render at " << *render;
      EXPECT_EQ(t.policy, SCHED_OTHER) << t.name;
    } else if (t.name.starts_with("syn:") || t.name == "html-msgs") {
      generators += t.name.starts_with("syn:") ? 1 : 0;
      EXPECT_EQ(t.policy, SCHED_BATCH) << t.name;
    } else if (t.name == "qv-render" || t.name.starts_with("qv-gl-") ||
               t.name.starts_with("llvmpipe-")) {
      EXPECT_EQ(t.policy, SCHED_OTHER) << t.name;
    }
  }
  EXPECT_EQ(api, 5u) << "the I/O thread and the pool's four";
  EXPECT_GE(http_threads, 2u);
  EXPECT_EQ(generators, 2u) << "the first start's bars and moving picture";
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// The context switches so far of the program's thread called `name`, from /proc; none without one.
std::optional<std::uint64_t> switches_of(int pid, std::string_view name) {
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& t : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(t.path() / "comm"), status(t.path() / "status");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::uint64_t sum = 0;
    while (std::getline(status, line))
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:"))
        sum += std::stoull(line.substr(line.find(':') + 1));
    return sum;
  }
  return std::nullopt;
}

// With no gamepad attached the gamepad thread only listens for one to arrive: it sleeps between
// its looks, where SDL's own wait without a window looked every millisecond. A loaded machine
// wakes it less, never more.
TEST(SwitcherApi, TheGamepadThreadSleepsWhileNoGamepadIsAttached) {
  if (std::filesystem::exists("/dev/input/js0"))
    GTEST_SKIP() << "a gamepad is attached to this machine";
  test_support::TempDir dir{"api-switcher-gamepad"};
  const auto program = answering(dir.path());
  ASSERT_TRUE(program);
  auto& p = *program;
  const auto before = switches_of(p.pid(), "qv-gamepad");
  ASSERT_TRUE(before) << "no qv-gamepad thread";
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto after = switches_of(p.pid(), "qv-gamepad");
  ASSERT_TRUE(after);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const double rate = static_cast<double>(*after - *before) / seconds;
  EXPECT_LT(rate, 60.0) << "qv-gamepad woke " << rate << " times a second";
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// The programme and preview a STATE document names, as the ID texts of their inputs ("" for
// anything else).
std::pair<std::string, std::string> buses_of(const json& state) {
  auto text = [&](const char* bus) -> std::string {
    const auto& b = state["switcher"][bus];
    return b.is_object() && b.contains("Input") && b["Input"].is_string()
               ? b["Input"].get<std::string>()
               : std::string();
  };
  if (!state.is_object() || !state["switcher"].is_object()) return {};
  return {text("program"), text("preview")};
}

// STATE is answered from one document shared by every reader and renewed beside them: with
// readers asking all the time, a cut is still in the very next STATE its client reads, over TCP
// and over HTTP, and the ticking members still move on.
TEST(SwitcherApi, EveryCutIsInTheNextStateItsClientReadsWhileOthersReadStateAllTheTime) {
  test_support::TempDir dir{"api-switcher-state"};
  const auto tcp = free_port();
  const auto http = free_port();
  ASSERT_TRUE(tcp && http);
  SwitcherProcess::Options o;
  o.args = api_args(tcp, http);
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(tcp);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.ask("PREVIEW 1"), "OK");
  const auto first = json::parse(client.ask("STATE"), nullptr, false);
  ASSERT_TRUE(first.is_object() && first["inputs"].is_array() && first["inputs"].size() >= 2)
      << first.dump();
  const std::string one = first["inputs"][0]["id"], two = first["inputs"][1]["id"];
  // The second on the programme, so that each cut below puts the other one on the preview.
  ASSERT_EQ(client.ask("PREVIEW " + two), "OK");
  ASSERT_EQ(client.ask("CUT"), "OK");

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::set<std::string>> timecodes(3);
  std::vector<std::thread> readers;
  for (auto& seen : timecodes)
    readers.emplace_back([&, &seen = seen] {
      LineClient reader(tcp);
      while (!stop) {
        const auto s = json::parse(reader.ask("STATE"), nullptr, false);
        if (!s.is_object() || !s["timing"].is_object()) {
          ++bad;
          return;
        }
        seen.insert(s["timing"]["timecode"].dump());
      }
    });
  const auto began = std::chrono::steady_clock::now();
  int wrong = 0;
  std::string last_wrong;
  for (int i = 0; i < 400; ++i) {
    const auto& next = i % 2 ? two : one;
    const auto& other = i % 2 ? one : two;
    ASSERT_EQ(client.ask("PREVIEW " + next), "OK");
    ASSERT_EQ(client.ask("CUT"), "OK");
    const auto state = json::parse(client.ask("STATE"), nullptr, false);
    if (buses_of(state) != std::pair{next, other}) {
      ++wrong;
      last_wrong =
          fmt::format("cut {}: {}", i, state.is_object() ? state["switcher"].dump() : "none");
    }
  }
  // Over HTTP: the cut and the document on one connection, the document answered at once.
  for (int i = 0; i < 20; ++i) {
    const auto& next = i % 2 ? two : one;
    const auto& other = i % 2 ? one : two;
    const auto out = ui::testing::output_of(
        fmt::format("curl -s --max-time 20 -w '\\n' http://127.0.0.1:{0}/api/do/PREVIEW/{1} "
                    "http://127.0.0.1:{0}/api/do/CUT http://127.0.0.1:{0}/api/state",
                    http, next));
    std::istringstream lines(out);
    std::string preview, cut, body;
    std::getline(lines, preview);
    std::getline(lines, cut);
    std::getline(lines, body);
    ASSERT_EQ(cut, R"({"ok":true})") << out;
    const auto state = json::parse(body, nullptr, false);
    if (buses_of(state) != std::pair{next, other}) {
      ++wrong;
      last_wrong =
          fmt::format("HTTP cut {}: {}", i, state.is_object() ? state["switcher"].dump() : body);
    }
  }
  // The readers' documents kept being made anew while no command changed anything of theirs.
  std::this_thread::sleep_until(began + std::chrono::seconds(3));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(wrong, 0) << "the last STATE that missed its cut: " << last_wrong;
  for (const auto& seen : timecodes) EXPECT_GE(seen.size(), 10u) << "timecodes a reader saw";
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::api
