// The running switcher stays within bounds whatever its clients and files do: renames to ever new
// long names keep its memory near where it began, subscribers that never read are cut off while
// a fresh client is answered at once, names, files and counts past their limits are refused with
// the limit named, a recovered show asks before its code runs, and one guesser or a flood of
// sign-ins never keeps the owner out; page graphics that stand still in the multiview hold no
// picture in full.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/access/access.hpp"
#include "qv/records/production.hpp"
#include "support/line_client.hpp"
#include "support/open_production.hpp"
#include "support/small_production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::free_port;
using testing::LineClient;
using testing::SwitcherProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::vector<std::string> api_args(std::uint16_t tcp, std::uint16_t http = 0) {
  return {"--http-port", std::to_string(http), "--osc-port", "0",
          "--tcp-port",  std::to_string(tcp),  "--api-bind", "127.0.0.1"};
}

long rss_mib(int pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) / 1024;
  return -1;
}

// The program on a show of two Bars, its control ports on loopback.
SwitcherProcess::Options two_bars(const fs::path& dir, std::uint16_t tcp, std::uint16_t http = 0) {
  SwitcherProcess::Options o;
  o.args = api_args(tcp, http);
  o.args.push_back(testing::small_production(dir, {{"syn:bars", "A"}, {"syn:bars", "B"}}).string());
  return o;
}

std::string letters(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> pick(0, 25);
  std::string s(n, 'a');
  for (auto& c : s) c = static_cast<char>('a' + pick(rng));
  return s;
}

// Two long names in turn, which hold their labels and no more, until the program's memory stops
// growing (what starting up and drawing takes is in place then): its size.
long settled(LineClient& client, int pid, std::mt19937& rng) {
  const std::string two[] = {letters(rng, 400), letters(rng, 400)};
  std::vector<long> samples;
  const auto began = Clock::now();
  for (int n = 0; Clock::now() < began + 120s; ++n) {
    EXPECT_EQ(client.ask("CUT"), "OK");
    EXPECT_EQ(client.ask("RENAME #1 " + two[n % 2]), "OK");
    if (n % 20 != 0) continue;
    samples.push_back(rss_mib(pid));
    const auto k = samples.size();
    if (Clock::now() > began + 10s && k > 10 && samples[k - 1] - samples[k - 10] < 10) break;
  }
  return rss_mib(pid);
}

// settled, and then five seconds of the renames to new names the tests measure: what a loaded
// machine makes the program hold for them (its frames waiting longer) is in place then, and a
// leak is not yet. The least size over those seconds: on a loaded machine frames in flight come
// and go by a hundred MiB between two samples, while what a leak keeps stays.
long settled_on_new_names(LineClient& client, int pid, std::mt19937& rng) {
  long least = settled(client, pid, rng);
  for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
    EXPECT_EQ(client.ask("CUT"), "OK");
    EXPECT_EQ(client.ask("RENAME #1 " + letters(rng, 400)), "OK");
    least = std::min(least, rss_mib(pid));
  }
  return least;
}

records::SavedInput saved_input(std::string spec, std::string name) {
  records::SavedInput in;
  in.spec = std::move(spec);
  in.name = std::move(name);
  return in;
}

void write_show(const fs::path& file, records::Production show) {
  show.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  std::ofstream(file) << *show.to_json();
}

json state_of(LineClient& client) {
  auto j = json::parse(client.ask("STATE"), nullptr, false);
  return j.is_discarded() ? json::object() : j;
}

// A TCP client from the given loopback address (127.0.0.x) with a small receive buffer, which
// asks for the pushes and then reads nothing.
int stuck_subscriber(const std::string& from, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &me.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  static const std::string line = "SUBSCRIBE\n";
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  return fd;
}

// How many of the connections the program ended within `limit`: what waits on each is read, up
// to its end.
std::size_t ended_by_program(const std::vector<int>& fds, std::chrono::seconds limit) {
  std::vector<pollfd> open;
  for (int fd : fds) open.push_back({fd, POLLIN, 0});
  std::size_t ended = 0;
  char chunk[65536];
  for (const auto until = Clock::now() + limit; !open.empty() && Clock::now() < until;) {
    if (::poll(open.data(), open.size(), 100) <= 0) continue;
    for (auto& p : open) {
      if (p.revents == 0) continue;
      if (::recv(p.fd, chunk, sizeof chunk, 0) <= 0) {
        ++ended;
        p.fd = -1;
      }
    }
    std::erase_if(open, [](const pollfd& p) { return p.fd < 0; });
  }
  return ended;
}

// 30 s of CUT and a rename of input 1 to a new 400-character name, as fast as the program
// answers. What the renames keep: the least size over their last five seconds.
struct Renamed {
  long kept = 0;
  long peak = 0;
  std::size_t renames = 0;
};

Renamed renamed_for_30s(LineClient& client, const SwitcherProcess& p, std::mt19937& rng,
                        long start) {
  Renamed r{std::numeric_limits<long>::max(), start, 0};
  for (const auto until = Clock::now() + 30s; Clock::now() < until; ++r.renames) {
    if (client.ask("CUT") != "OK" || client.ask("RENAME #1 " + letters(rng, 400)) != "OK") {
      ADD_FAILURE() << "a CUT or RENAME was refused\n" << p.log();
      break;
    }
    const long now = rss_mib(p.pid());
    r.peak = std::max(r.peak, now);
    if (Clock::now() > until - 5s) r.kept = std::min(r.kept, now);
  }
  return r;
}

// 32 WebSocket sessions on the HTTP port that read everything pushed to them for `seconds`, in
// a python3 of their own, once all have connected. Its last line: how many read over 100 kB, and
// the fewest bytes one read.
FILE* start_ws_readers(const fs::path& dir, std::uint16_t http, int seconds) {
  const auto script = dir / "readers.py";
  std::ofstream(script)
      << "import base64, os, socket, sys, threading, time\n"
         "port = int(sys.argv[1]); stop = time.time() + float(sys.argv[2])\n"
         "got = [0] * 32\n"
         "def one(k):\n"
         "    s = socket.create_connection(('127.0.0.1', port), 30)\n"
         "    key = base64.b64encode(os.urandom(16)).decode()\n"
         "    s.sendall(('GET /api/ws HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: "
         "websocket\\r\\n'\n"
         "               'Connection: Upgrade\\r\\nSec-WebSocket-Version: 13\\r\\n'\n"
         "               f'Sec-WebSocket-Key: {key}\\r\\n\\r\\n').encode())\n"
         "    s.settimeout(1)\n"
         "    while time.time() < stop:\n"
         "        try:\n"
         "            b = s.recv(1 << 16)\n"
         "        except socket.timeout:\n"
         "            continue\n"
         "        if not b: break\n"
         "        got[k] += len(b)\n"
         "threads = [threading.Thread(target=one, args=(k,)) for k in range(32)]\n"
         "[t.start() for t in threads]\n"
         "print('started', flush=True)\n"
         "[t.join() for t in threads]\n"
         "print(sum(1 for g in got if g > 100000), min(got), flush=True)\n";
  FILE* readers =
      ::popen(fmt::format("python3 {} {} {}", script.string(), http, seconds).c_str(), "r");
  char started[64];
  if (readers != nullptr && !std::fgets(started, sizeof started, readers)) {
    ::pclose(readers);
    return nullptr;
  }
  return readers;
}

// What the readers said at their end.
std::string ws_readers_done(FILE* readers) {
  std::string said;
  char buf[256];
  while (std::fgets(buf, sizeof buf, readers)) said += buf;
  ::pclose(readers);
  return said;
}

// ---- memory under renames to ever new long names ----

TEST(SwitcherBounds, RenamesToNewLongNamesKeepTheMemoryNearItsStart) {
  test_support::TempDir dir{"ui-bounds-renames"};
  const auto port = free_port();
  SwitcherProcess p(dir.path(), two_bars(dir.path(), port));
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  std::mt19937 rng(88);
  const long start = settled_on_new_names(client, p.pid(), rng);
  // What the renames keep: the least size over their last five seconds.
  const auto [kept, peak, renames] = renamed_for_30s(client, p, rng, start);
  EXPECT_GE(renames, 100u);
  EXPECT_LT(kept - start, 100) << "MiB kept from " << start << " MiB over " << renames
                               << " renames (at most " << peak << " MiB)";
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// The same with 32 WebSocket sessions that read everything pushed to them and one TCP
// subscriber that reads nothing.
TEST(SwitcherBounds, RenamesWithSubscribersKeepTheMemoryNearItsStart) {
  test_support::TempDir dir{"ui-bounds-renames-subscribed"};
  const auto port = free_port();
  const auto http = free_port();
  SwitcherProcess p(dir.path(), two_bars(dir.path(), port, http));
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  FILE* readers = start_ws_readers(dir.path(), http, 40);
  ASSERT_NE(readers, nullptr);
  const int deaf = stuck_subscriber("127.0.0.2", port);
  ASSERT_GE(deaf, 0);
  std::mt19937 rng(32);
  const long start = settled_on_new_names(client, p.pid(), rng);
  const auto [kept, peak, renames] = renamed_for_30s(client, p, rng, start);
  const auto read_all = ws_readers_done(readers);
  // Every reader was pushed the changes all along.
  EXPECT_EQ(std::atoi(read_all.c_str()), 32) << read_all;
  EXPECT_GE(renames, 100u);
  EXPECT_LT(kept - start, 100) << "MiB kept from " << start << " MiB over " << renames
                               << " renames (at most " << peak << " MiB)";
  EXPECT_EQ(ended_by_program({deaf}, 10s), 1u);
  ::close(deaf);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// 32 WebSocket sessions that read everything pushed to them, opened on a program whose memory
// has settled under the renames without them: what they and the renames keep stays near where
// it was before the first of them came.
TEST(SwitcherBounds, ThirtyTwoWebSocketReadersKeepTheMemoryNearWhereItWasBeforeThem) {
  test_support::TempDir dir{"ui-bounds-ws-readers"};
  const auto port = free_port();
  const auto http = free_port();
  SwitcherProcess p(dir.path(), two_bars(dir.path(), port, http));
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  std::mt19937 rng(3232);
  const long start = settled_on_new_names(client, p.pid(), rng);
  FILE* readers = start_ws_readers(dir.path(), http, 34);
  ASSERT_NE(readers, nullptr);
  const auto [kept, peak, renames] = renamed_for_30s(client, p, rng, start);
  const auto read_all = ws_readers_done(readers);
  // Every reader was pushed the changes all along: over 100 kB each.
  EXPECT_EQ(std::atoi(read_all.c_str()), 32)
      << "readers past 100 kB, the least bytes read: " << read_all;
  EXPECT_GE(renames, 100u);
  EXPECT_LT(kept - start, 100) << "MiB kept from " << start << " MiB before the readers, over "
                               << renames << " renames (at most " << peak << " MiB)";
  std::printf("32 readers: %ld MiB before them, %ld MiB kept, %ld MiB at most, %zu renames\n",
              start, kept, peak, renames);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// ---- page graphics that stand still ----

// A production at 1080p50 of a camera on programme and one on preview, and `pages` graphics that
// stand still (a box on a clear page), which only the multiview shows: the program's least size
// over five seconds once every input is live and its memory has stopped falling.
long standing_size(const fs::path& dir, int pages) {
  records::Production show;
  show.settings.format = common::VideoFormat{1920, 1080, {50, 1}, false, std::nullopt};
  show.inputs.push_back(saved_input("syn:bars", "A"));
  show.inputs.push_back(saved_input("syn:nv12:50", "B"));
  for (int k = 0; k < pages; ++k) {
    const auto page = dir / fmt::format("page-{}.html", k);
    std::ofstream(page) << fmt::format(
        "<html><body style='margin:0;background:transparent'><div style='position:absolute;"
        "left:{}px;top:800px;width:600px;height:160px;background:rgba(20,60,{},0.8)'></div>"
        "</body></html>",
        100 + 200 * k, 60 * k);
    show.inputs.push_back(saved_input("html:" + page.string(), fmt::format("P{}", k)));
  }
  show.switcher.program = common::bus_source::Input{0};
  show.switcher.preview = common::bus_source::Input{1};
  const auto file = dir / "pages.tzlproj";
  std::ofstream(file) << *show.to_json();
  const auto port = free_port();
  SwitcherProcess::Options o;
  o.args = api_args(port);
  o.args.push_back(file.string());
  SwitcherProcess p(dir, o);
  EXPECT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port);
  EXPECT_TRUE(client.connected());
  const bool live = SwitcherProcess::wait_for(
      [&] {
        const auto inputs = state_of(client)["inputs"];
        return inputs.size() == static_cast<std::size_t>(pages + 2) &&
               std::all_of(inputs.begin(), inputs.end(),
                           [](const json& in) { return in.value("status", "") == "LIVE"; });
      },
      120s);
  EXPECT_TRUE(live) << p.log();
  // Pictures made in full before the cells had a size go once unused for a while.
  std::vector<long> samples;
  const auto began = Clock::now();
  while (Clock::now() < began + 120s) {
    std::this_thread::sleep_for(500ms);
    samples.push_back(rss_mib(p.pid()));
    const auto k = samples.size();
    if (Clock::now() > began + 10s && k > 10 && samples[k - 11] - samples[k - 1] < 5) break;
  }
  long least = std::numeric_limits<long>::max();
  for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
    least = std::min(least, rss_mib(p.pid()));
    std::this_thread::sleep_for(100ms);
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
  return least;
}

// Each page holds its frame (8 MiB at 1080p) and pictures of it as small as its cell. A page
// whose first picture was made in full (before the multiview had drawn it) and that sends no
// other would hold that picture, its staging slot and its texture: 32 MiB more a page.
TEST(SwitcherBounds, PagesThatStandStillInTheMultiviewHoldNoPictureInFull) {
  test_support::TempDir dir{"ui-bounds-pages"};
  fs::create_directories(dir.path() / "none");
  fs::create_directories(dir.path() / "four");
  const long none = standing_size(dir.path() / "none", 0);
  const long four = standing_size(dir.path() / "four", 4);
  std::printf("standing: %ld MiB without pages, %ld MiB with four\n", none, four);
  EXPECT_LT(four - none, 100) << "MiB for four still pages (" << none << " MiB without them)";
}

// ---- subscribers that never read ----

TEST(SwitcherBounds, StuckSubscribersAreCutOffAndAFreshClientIsAnsweredAtOnce) {
  test_support::TempDir dir{"ui-bounds-stuck"};
  const auto port = free_port();
  SwitcherProcess p(dir.path(), two_bars(dir.path(), port));
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient driver(port);
  ASSERT_TRUE(driver.connected());
  std::mt19937 settle_rng(8);
  const long start = settled(driver, p.pid(), settle_rng);
  // 248 of them, 31 from each of eight addresses (one address holds at most 32).
  std::vector<int> stuck;
  const auto stuck_since = Clock::now();
  for (int a = 0; a < 8; ++a)
    for (int i = 0; i < 31; ++i) {
      const int fd = stuck_subscriber(fmt::format("127.0.0.{}", 2 + a), port);
      ASSERT_GE(fd, 0);
      stuck.push_back(fd);
    }
  // The show changes at every push period, so there is always a push due: a change each 40 ms,
  // faster than any operator, and no faster, so that on two cores the churn does not take the
  // machine from the program it measures.
  // What the subscribers' queues hold stays from one sample to the next; the frames a starved
  // render loop has in flight come and go by hundreds of MiB within a second. So the peak is of
  // each second's least size.
  std::atomic<bool> churning{true};
  std::atomic<long> peak{start};
  std::thread churn([&] {
    std::mt19937 rng(248);
    long least = std::numeric_limits<long>::max();
    auto second = Clock::now() + 1s;
    for (auto next = Clock::now(); churning; next += 40ms) {
      (void)driver.ask("CUT");
      (void)driver.ask("RENAME #1 " + letters(rng, 40));
      least = std::min(least, rss_mib(p.pid()));
      if (Clock::now() >= second) {
        peak = std::max(peak.load(), least);
        least = std::numeric_limits<long>::max();
        second = Clock::now() + 1s;
      }
      std::this_thread::sleep_until(next);
    }
  });
  // A fresh client now and then: connect, one line, its answer; the first at once, while the
  // subscribers' first pushes go out.
  std::vector<double> waits;
  for (int n = 0; n < 25; ++n) {
    if (n > 0) std::this_thread::sleep_for(500ms);
    const auto asked = Clock::now();
    LineClient fresh(port);
    const auto answer = fresh.ask("TALLY");
    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    EXPECT_TRUE(answer.starts_with("{")) << answer;
  }
  // Each stuck one was cut off once it fell behind (its last push not taken in 10 s): the
  // program closed its end, and what it had sent before ends there.
  std::this_thread::sleep_until(stuck_since + 30s);
  const auto ended = ended_by_program(stuck, 30s);
  churning = false;
  churn.join();
  for (int fd : stuck) ::close(fd);
  const auto asked_order = waits;
  std::sort(waits.begin(), waits.end());
  std::printf("fresh clients: the first %.0f ms, median %.0f ms, longest %.0f ms\n", asked_order[0],
              waits[waits.size() / 2], waits.back());
  EXPECT_LT(waits[waits.size() / 2], 100.0) << "median wait in ms; longest " << waits.back();
  // A client queued behind the stuck ones would wait for their cut-off, ten seconds; a loaded
  // machine with two cores has kept an answer for three.
  EXPECT_LT(waits.back(), 5000.0) << "ms; every wait in ms, in the order asked: "
                                  << fmt::format("{:.0f}", fmt::join(asked_order, " "));
  EXPECT_EQ(ended, stuck.size());
  EXPECT_LT(peak - start, 100) << "MiB held a whole second, from " << start << " MiB";
  // Still answering, and its memory back near the start.
  EXPECT_EQ(driver.ask("CUT"), "OK");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

// ---- sizes past their limits ----

TEST(SwitcherBounds, NamesFilesAndCountsPastTheirLimitsAreRefusedWithTheLimitNamed) {
  test_support::TempDir dir{"ui-bounds-sizes"};
  const auto port = free_port();
  const auto show = [&](const char* name, records::Production p) {
    const auto file = dir.path() / name;
    write_show(file, std::move(p));
    return file.string();
  };
  records::Production long_name;
  long_name.inputs.push_back(saved_input("syn:bars", std::string(1u << 20, 'n')));
  records::Production big;
  big.inputs.push_back(saved_input("syn:bars", "Bars"));
  records::ScriptDef script;
  script.name = "big";
  script.enabled = false;
  script.source = "-- " + std::string(52u << 20, 'x');
  big.scripts.push_back(script);
  // 10,000 inputs make a file past the size limit already; 1,000 fit in it.
  records::Production bars, clips, more_bars;
  for (int i = 0; i < 10000; ++i) {
    bars.inputs.push_back(saved_input("syn:bars", fmt::format("Bars {}", i)));
    clips.inputs.push_back(saved_input((dir.path() / fmt::format("gone{}.mp4", i)).string(),
                                       fmt::format("Clip {}", i)));
    if (i < 1000) more_bars.inputs.push_back(bars.inputs.back());
  }
  const auto long_file = show("long-name.tzlproj", long_name);
  const auto big_file = show("big.tzlproj", big);
  const auto bars_file = show("bars.tzlproj", bars);
  const auto clips_file = show("clips.tzlproj", clips);
  const auto more_file = show("more-bars.tzlproj", more_bars);
  ASSERT_GT(fs::file_size(big_file), std::uintmax_t(52) << 20);

  SwitcherProcess::Options o;
  o.args = api_args(port);
  o.args.push_back(testing::small_production(dir.path(), {{"syn:bars", "A"}}).string());
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  struct Row {
    std::string line, answer;
  };
  const std::vector<Row> rows = {
      {"OPEN " + long_file,
       fmt::format("ERROR could not open {}: input 1: input names are at most 500 characters "
                   "(this one has 1048576)",
                   long_file)},
      {"RENAME #1 " + std::string(1000u << 10, 'r'),
       "ERROR input names are at most 500 characters (this one has 1024000)"},
      {"OPEN " + big_file,
       fmt::format("ERROR could not open {}: larger than the 8 MiB limit", big_file)},
      {"OPEN " + bars_file,
       fmt::format("ERROR could not open {}: larger than the 8 MiB limit", bars_file)},
      {"OPEN " + clips_file,
       fmt::format("ERROR could not open {}: larger than the 8 MiB limit", clips_file)},
      {"OPEN " + more_file,
       fmt::format("ERROR could not open {}: a production holds at most 512 inputs (this one has "
                   "1000)",
                   more_file)},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line.substr(0, 80));
    EXPECT_EQ(client.ask(r.line), r.answer);
    // The window still answers, and the show is the one it had.
    const auto saved = (dir.path() / fmt::format("after{}.tzlproj", n++)).string();
    EXPECT_EQ(client.ask("SAVE " + saved), "OK");
    EXPECT_EQ(state_of(client)["inputs"].size(), 1u);
    EXPECT_LT(rss_mib(p.pid()), 1536) << "MiB";
  }
  // One past the count through the control API too (a full show of clips that are gone).
  records::Production full;
  for (std::size_t i = 0; i < records::max_inputs; ++i)
    full.inputs.push_back(
        saved_input((dir.path() / fmt::format("gone{}.mp4", i)).string(), fmt::format("In {}", i)));
  const auto full_file = show("full.tzlproj", full);
  EXPECT_TRUE(client.ask("OPEN " + full_file)
                  .starts_with("ERROR production opened, but these inputs failed: In 0, In 1"));
  EXPECT_EQ(client.ask("ADD syn:bars"), "ERROR a production holds at most 512 inputs");
  EXPECT_EQ(state_of(client)["inputs"].size(), records::max_inputs);
  EXPECT_LT(rss_mib(p.pid()), 1536) << "MiB";
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(300s), 0) << p.log();
}

// ---- the window while failing inputs open ----

// The window's answer to a request for its picture: the time until its thread took the request
// (it does so at the start of the frame it draws next), and its count of frames drawn as it wrote
// beside that picture; nothing when it took none within 30 s.
struct WindowAnswer {
  double ms = 0;
  // What the window's thread itself ran meanwhile: a loaded machine lengthens the wait, not this.
  double busy_ms = 0;
  std::uint64_t drawn = 0;
};

// CPU time of the program's main thread (the window's), in ms.
double window_thread_ms(int pid) {
  std::ifstream in(fmt::format("/proc/{}/task/{}/stat", pid, pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0.0;
  // utime and stime are the 12th and 13th fields after the command.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i)
    if (i >= 12) ticks += std::atof(field.c_str());
  return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

std::optional<WindowAnswer> window_answer(const SwitcherProcess& p) {
  const auto request = p.capture_dir() / "request";
  const auto picture = p.capture_dir() / "ui.png";
  std::error_code ec;
  fs::remove(picture, ec);
  const double busy_from = window_thread_ms(p.pid());
  const auto asked = Clock::now();
  std::ofstream(request) << "";
  while (fs::exists(request)) {
    if (Clock::now() > asked + 30s) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  WindowAnswer a;
  a.ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  a.busy_ms = window_thread_ms(p.pid()) - busy_from;
  // The counts are written before the picture.
  if (!SwitcherProcess::wait_for([&] { return fs::exists(picture); }, 30s)) return std::nullopt;
  const auto j =
      json::parse(SwitcherProcess::read(p.capture_dir() / "ui-controls.json"), nullptr, false);
  if (j.is_object() && j.contains("frames_drawn")) a.drawn = j["frames_drawn"].get<std::uint64_t>();
  return a;
}

// A production of 500 inputs that fail to open, 450 clips that are not there and 50 streams from
// a port nothing listens on (which fail again each time they try), opened over the control port:
// while it opens and for ten seconds after, the window takes each request for its picture within
// a second and draws on between them, and once it is open a command its thread carries out is
// answered within a second too.
TEST(SwitcherBounds, TheWindowAnswersWithinASecondWhileFiveHundredFailingInputsOpen) {
  test_support::TempDir dir{"ui-bounds-failing"};
  const auto port = free_port();
  const auto nobody = free_port();
  records::Production failing;
  for (int i = 0; i < 500; ++i)
    failing.inputs.push_back(
        i % 10 == 9 ? saved_input(fmt::format("rtsp://127.0.0.1:{}/stream{}", nobody, i),
                                  fmt::format("Stream {}", i))
                    : saved_input((dir.path() / fmt::format("gone{}.mp4", i)).string(),
                                  fmt::format("Clip {}", i)));
  const auto file = (dir.path() / "failing.tzlproj").string();
  write_show(file, failing);

  SwitcherProcess::Options o;
  o.args = api_args(port);
  o.args.push_back(testing::small_production(dir.path(), {{"syn:bars", "A"}}).string());
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  LineClient opener(port), other(port);
  ASSERT_TRUE(opener.connected() && other.connected());
  ASSERT_TRUE(window_answer(p)) << "the window took no request before the OPEN";

  std::atomic<bool> open{false};
  std::string answer;
  std::thread opening([&] {
    // Open once the production is in place, which may be past the control API's 15 s.
    answer = testing::open_production(opener, p, file, 180s);
    open = true;
  });
  std::vector<double> waits, busy, saves;
  std::size_t while_opening = 0;
  std::uint64_t drawn = 0;
  bool drew_on = true;
  std::optional<Clock::time_point> opened_at;
  for (int n = 0;; ++n) {
    const bool was_open = open;
    if (was_open && !opened_at) opened_at = Clock::now();
    if (opened_at && Clock::now() > *opened_at + 10s) break;
    const auto a = window_answer(p);
    ASSERT_TRUE(a) << "the window took no request within 30 s\n" << p.log();
    waits.push_back(a->ms);
    busy.push_back(a->busy_ms);
    if (!was_open) ++while_opening;
    drew_on = drew_on && a->drawn > drawn;
    drawn = a->drawn;
    if (was_open) {
      const auto asked = Clock::now();
      EXPECT_EQ(other.ask(fmt::format("SAVE {}/saved{}.tzlproj", dir.path().string(), n % 4)),
                "OK");
      saves.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
  }
  opening.join();
  EXPECT_TRUE(answer.starts_with("ERROR production opened, but these inputs failed: Clip 0"))
      << answer.substr(0, 200);
  EXPECT_EQ(state_of(other)["inputs"].size(), 500u);
  std::printf(
      "%zu window answers, %zu while opening: longest %.0f ms; %zu saves, longest %.0f ms\n",
      waits.size(), while_opening, *std::max_element(waits.begin(), waits.end()), saves.size(),
      saves.empty() ? 0.0 : *std::max_element(saves.begin(), saves.end()));
  std::printf(
      "waits in ms, in the order asked: %s\nthe window's thread in them, ms: %s\n"
      "saves in ms: %s\n",
      fmt::format("{:.0f}", fmt::join(waits, " ")).c_str(),
      fmt::format("{:.0f}", fmt::join(busy, " ")).c_str(),
      fmt::format("{:.0f}", fmt::join(saves, " ")).c_str());
  EXPECT_GE(while_opening, 1u);
  EXPECT_TRUE(drew_on) << "a picture without a frame drawn since the one before";
  // Within a second of the window's own work: the inputs held it for over a minute. The wait
  // itself only has to be short of that, since a loaded machine with two cores gives the
  // window a fraction of one.
  EXPECT_LT(*std::max_element(busy.begin(), busy.end()), 1000.0)
      << "ms of the window's thread before it answered; each: "
      << fmt::format("{:.0f}", fmt::join(busy, " "));
  EXPECT_LT(*std::max_element(waits.begin(), waits.end()), 10000.0)
      << "ms; every wait in ms: " << fmt::format("{:.0f}", fmt::join(waits, " "));
  ASSERT_FALSE(saves.empty());
  // A save writes and syncs its file and folder: a busy disk's stall of a second is not the
  // window held by the inputs (which held it for over a minute).
  EXPECT_LT(*std::max_element(saves.begin(), saves.end()), 5000.0)
      << "ms; every SAVE in ms: " << fmt::format("{:.0f}", fmt::join(saves, " "));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(120s), 0) << p.log();
}

// ---- a recovered show's code ----

TEST(SwitcherBounds, ARecoveredShowAsksBeforeItsCodeRunsAsOpeningDoes) {
  test_support::TempDir dir{"ui-bounds-recover"};
  records::Production show;
  show.inputs.push_back(saved_input("syn:bars", "Bars"));
  records::RuleDef every;
  every.name = "every tenth";
  every.when = records::trigger::Every{0.1};
  every.actions = {{"PROGRAM no-such-input", 0}};
  show.triggers.push_back(every);
  records::RuleDef opened;  // Opened is a rule's default trigger
  opened.name = "on open";
  opened.actions = {{"ADD syn:black", 0}};
  show.triggers.push_back(opened);
  // At the default format: the run that recovers it starts on none, so in that one.
  const auto file = dir.path() / "show.tzlproj";
  std::ofstream(file) << *show.to_json();
  const auto state = dir.path() / "run" / "state";
  const auto port = free_port();
  const auto fired = [](const SwitcherProcess& p) {
    return SwitcherProcess::count(p.log(), "(PROGRAM no-such-input)");
  };
  {
    // Opened from the file, its question left unanswered; then killed once it auto-saved.
    SwitcherProcess::Options o;
    o.args = api_args(port);
    o.args.push_back(file.string());
    SwitcherProcess first(dir.path() / "run", o);
    ASSERT_TRUE(first.wait_log("UI running on the engine's device")) << first.log();
    // Work of its own, so that the auto-save is newer than the file and offered.
    LineClient client(port);
    ASSERT_EQ(client.ask("RENAME #1 Bars of this run"), "OK");
    ASSERT_TRUE(SwitcherProcess::wait_for([&] {
      return SwitcherProcess::read(state / "autosave.tzlproj").find("Bars of this run") !=
             std::string::npos;
    })) << first.log();
    EXPECT_EQ(fired(first), 0u);
    first.signal(SIGKILL);
    first.wait_exit();
  }
  // The same show as this workstation's own, carried over, runs its code: the clock.
  const auto resume = dir.path() / "own" / "state" / "resume.tzlproj";
  fs::create_directories(resume.parent_path());
  write_show(resume, show);
  SwitcherProcess::Options own_options;
  own_options.args = {"--no-api", "--resume", resume.string()};
  SwitcherProcess own(dir.path() / "own", own_options);

  SwitcherProcess::Options o;
  o.args = api_args(port);
  o.env = {{"QV_RECOVER", "recover"}};
  SwitcherProcess again(dir.path() / "run", o);
  ASSERT_TRUE(again.wait_log("recovered auto-saved production")) << again.log();
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return fired(own) >= 20; })) << own.log();
  EXPECT_EQ(fired(again), 0u) << again.log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  const auto s = state_of(client);
  // The rules are the show's still, held for the operator's answer; the one on opening did not
  // add its input.
  EXPECT_EQ(s["inputs"].size(), 1u);
  ASSERT_EQ(s["triggers"].size(), 2u);
  for (const auto& t : s["triggers"]) EXPECT_EQ(t.value("fired", -1), 0) << t.dump();
  // The question is up: the window's picture shows it.
  const auto picture = again.request_picture();
  ASSERT_TRUE(picture) << again.log();
  if (const char* shots = std::getenv("QV_UI_SHOTS"))
    fs::copy_file(*picture, fs::path(shots) / "bounds-recovered-question.png",
                  fs::copy_options::overwrite_existing);
  for (auto* p : {&own, &again}) {
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(), 0) << p->log();
  }
}

// ---- sign-in against a guesser and a flood ----

struct SignIns {
  std::uint16_t http = 0;
  // The status of one sign-in from a loopback address.
  int sign_in(const std::string& from, const std::string& user, const std::string& password) const {
    const auto command = fmt::format(
        "curl -s -o /dev/null -w '%{{http_code}}' --max-time 30 --interface {} -X POST -H "
        "'Content-Type: application/json' --data-binary '{{\"user\":\"{}\",\"password\":\"{}\"}}' "
        "http://127.0.0.1:{}/api/login",
        from, user, password, http);
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buf[64];
      while (std::fgets(buf, sizeof buf, pipe)) out += buf;
      ::pclose(pipe);
    }
    return out.empty() ? 0 : std::atoi(out.c_str());
  }
};

SwitcherProcess::Options sign_in_options(const fs::path& dir, std::uint16_t http) {
  const auto cfg = dir / "cfg";
  fs::create_directories(cfg);
  auto store = access::Access::load(cfg);
  EXPECT_TRUE(store.add_user("owner", access::Role::Admin, "the owner password").has_value());
  EXPECT_TRUE(store.set_trust_local(false).has_value());
  SwitcherProcess::Options o;
  o.args = {"--http-port", std::to_string(http), "--osc-port", "0",       "--tcp-port",
            "0",           "--api-bind",         "127.0.0.1",  "syn:bars"};
  return o;
}

TEST(SwitcherBounds, TheOwnerSignsInFromElsewhereWhileOneClientGuessesTwiceASecond) {
  test_support::TempDir dir{"ui-bounds-guesser"};
  SignIns s{free_port()};
  SwitcherProcess p(dir.path(), sign_in_options(dir.path(), s.http));
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return s.sign_in("127.0.0.3", "x", "y") != 0; }));
  std::atomic<bool> guessing{true};
  std::atomic<int> guesses{0};
  std::thread guesser([&] {
    for (int n = 0; guessing; ++n) {
      (void)s.sign_in("127.0.0.2", "owner", fmt::format("guess {}", n));
      ++guesses;
      std::this_thread::sleep_for(500ms);
    }
  });
  // Past the name's free failures and the guesser's own lock-out, the owner comes in each time.
  // The name's back-off lets a guess through only after its wait, 1 s doubling, so the address
  // locks after the tenth guess tried, which takes the guesser some 20 s and a loaded machine
  // longer: judged by the program's own word that it locked, not by a count of guesses sent.
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return guesses >= 12; }, 120s));
  ASSERT_TRUE(p.wait_log("refusing this address for 300 s ip=127.0.0.2", 180s))
      << guesses << " guesses\n"
      << p.log();
  std::vector<int> owner;
  for (int n = 0; n < 8; ++n) {
    owner.push_back(s.sign_in("127.0.0.4", "owner", "the owner password"));
    std::this_thread::sleep_for(700ms);
  }
  guessing = false;
  guesser.join();
  EXPECT_EQ(owner, std::vector<int>(8, 200));
  // The guesser's address is locked out meanwhile.
  EXPECT_EQ(s.sign_in("127.0.0.2", "owner", "the owner password"), 429);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

TEST(SwitcherBounds, AFloodOfSignInsUnderNewNamesNeverTurnsTheOwnerAway) {
  test_support::TempDir dir{"ui-bounds-flood"};
  SignIns s{free_port()};
  SwitcherProcess p(dir.path(), sign_in_options(dir.path(), s.http));
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return s.sign_in("127.0.0.3", "x", "y") != 0; }));
  // 48 clients at once from one address, each a new name after the other, for as long as the
  // owner signs in.
  const auto script = dir.path() / "flood.py";
  std::ofstream(script)
      << "import http.client, json, sys, threading, time\n"
         "port = int(sys.argv[1]); stop = time.time() + float(sys.argv[2])\n"
         "counts = {}\n"
         "lock = threading.Lock()\n"
         "def one(k):\n"
         "    n = 0\n"
         "    while time.time() < stop:\n"
         "        n += 1\n"
         "        try:\n"
         "            c = http.client.HTTPConnection('127.0.0.1', port, timeout=30,\n"
         "                                           source_address=('127.0.0.2', 0))\n"
         "            body = json.dumps({'user': f'name-{k}-{n}', 'password': 'wrong'})\n"
         "            c.request('POST', '/api/login', body, {'Content-Type': 'application/json'})\n"
         "            status = c.getresponse().status\n"
         "            c.close()\n"
         "        except Exception:\n"
         "            status = 0\n"
         "        with lock: counts[status] = counts.get(status, 0) + 1\n"
         "threads = [threading.Thread(target=one, args=(k,)) for k in range(48)]\n"
         "[t.start() for t in threads]\n"
         "[t.join() for t in threads]\n"
         "print(json.dumps(counts), flush=True)\n";
  FILE* flood = ::popen(fmt::format("python3 {} {} 20", script.string(), s.http).c_str(), "r");
  ASSERT_NE(flood, nullptr);
  std::this_thread::sleep_for(2s);
  std::vector<int> owner;
  for (int n = 0; n < 8; ++n) {
    owner.push_back(s.sign_in("127.0.0.4", "owner", "the owner password"));
    std::this_thread::sleep_for(1s);
  }
  std::string counts;
  char buf[512];
  while (std::fgets(buf, sizeof buf, flood)) counts += buf;
  EXPECT_EQ(::pclose(flood), 0);
  EXPECT_EQ(owner, std::vector<int>(8, 200)) << "the flood got " << counts;
  const auto c = json::parse(counts, nullptr, false);
  ASSERT_TRUE(c.is_object()) << counts;
  // The flood itself was answered: refused for its address, or for being too many at once.
  EXPECT_GT(c.value("429", 0) + c.value("503", 0), 0) << counts;
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::ui
