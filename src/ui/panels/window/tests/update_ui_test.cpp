// The update check: version numbers, the release to offer, and the fetch against a loopback
// HTTP server the test starts (python3's http.server), with the opt-out sending nothing.
#include "panels/window/update_ui.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "qv/test_support/files.hpp"
#include "qv/test_support/threads.hpp"
#include "support/held_server.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Works up from plain functions to the threaded check: parsing and ordering versions, choosing a
// release, one fetch, then update_ui::start posting its result to a MessageQueue. The network
// tests run against child processes on loopback ports, each test with its own temporary folder.
// With IndexServer, files in that folder are the only link: the test writes the index, and the
// child writes its port and the agents it saw. The port has to be known before a URL is built from
// it.
TEST(UpdateVersions, NumbersAndOrder) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(update_ui::version_numbers("1.2.0-beta"), (V{1, 2, 0}));
  // An empty part counts as 0 and keeps its place, so the 3 stays the third number.
  EXPECT_EQ(update_ui::version_numbers("1..3"), (V{1, 0, 3}));
  EXPECT_EQ(update_ui::version_numbers(" +4 . 5"), (V{4, 5}));
  EXPECT_EQ(update_ui::version_numbers("v2.0"), (V{0, 0}));
  // The first part is 2^64, one more than std::uint64_t can hold. It reads as 0, and the part
  // after it is still read.
  EXPECT_EQ(update_ui::version_numbers("18446744073709551616.1"), (V{0, 1}));
  // With equal leading numbers the shorter list sorts first, so 1.2 is older than 1.2.0.
  EXPECT_EQ(update_ui::compare_versions(V{1, 2}, V{1, 2, 0}), -1);
  // Parts compare as numbers: 10 is above 9, though as text "10" would sort before "9".
  EXPECT_EQ(update_ui::compare_versions(V{1, 10}, V{1, 9, 9}), 1);
  EXPECT_EQ(update_ui::compare_versions(V{1, 2}, V{1, 2}), 0);
}

// The notes double as a tag by which a test can tell which release was picked.
records::Release release(std::string version, std::vector<std::string> kinds,
                         std::string notes = "") {
  records::Release r;
  r.version = std::move(version);
  r.notes = std::move(notes);
  for (auto& k : kinds) r.files.push_back({std::move(k)});
  return r;
}

TEST(UpdateNewest, TheReleaseToOffer) {
  const std::string_view linux_only[] = {update_ui::kFileKind};
  struct Case {
    const char* what;
    std::vector<records::Release> releases;
    std::optional<std::string> offered;  // the notes of the one offered
  } cases[] = {
      {"the same version", {release("1.1.39", {"linux"}, "same")}, {}},
      {"1.1.40 without a linux file, 1.1.39.1 with one",
       {release("1.1.40", {"windows"}, "a"), release("1.1.39.1", {"linux"}, "b")},
       "b"},
      {"1.2.0 beats 1.2", {release("1.2.0", {"linux"}, "a"), release("1.2", {"linux"}, "b")}, "a"},
      {"equal versions: the later entry",
       {release("2.0", {"linux"}, "a"), release("2.0", {"linux"}, "b")},
       "b"},
      {"v2.0 reads as 0.0", {release("v2.0", {"linux"}, "v")}, {}},
      {"kinds compare exactly", {release("9.0", {"Linux"}, "x")}, {}},
  };
  for (const auto& c : cases) {
    auto r = update_ui::newest(c.releases, update_ui::kVersion, linux_only);
    // Notes are compared instead of versions because the two 2.0 entries differ only there.
    EXPECT_EQ(r ? std::optional<std::string>(r->notes) : std::nullopt, c.offered) << c.what;
  }
  // With no accepted kinds no file can match, so even 9.0 is not offered.
  EXPECT_FALSE(update_ui::newest({release("9.0", {"linux"})}, "1.1.39", {}));
  EXPECT_EQ(update_ui::download_link(release("2.0 rc#1", {})),
            std::string(update_ui::kDownloads) + "#v2.0%20rc%231");
}

// A loopback server answering every GET with the body of `index.json` in its folder and
// writing each request's User-Agent as one line of `agents.txt`.
class IndexServer {
 public:
  // Returns once the child has reported its port or the wait of about 30 s (3000 turns of 10 ms)
  // has run out. The script binds port 0, so the system picks a free one. On failure port() stays
  // 0, which the tests check first.
  explicit IndexServer(const fs::path& dir) : dir_(dir) {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the fork.
    std::ofstream(dir / "server.py") << R"(
import http.server, sys, os
d = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(d, 'agents.txt'), 'a') as f:
            f.write(self.headers.get('User-Agent', '') + '\n')
        p = os.path.join(d, 'index.json')
        body = open(p, 'rb').read() if os.path.exists(p) else b''
        self.send_response(200 if os.path.exists(p) else 404)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open(os.path.join(d, 'port.tmp'), 'w').write(str(s.server_port))
os.rename(os.path.join(d, 'port.tmp'), os.path.join(d, 'port'))
s.serve_forever()
)";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("python3", "python3", (dir / "server.py").c_str(), dir.c_str(), nullptr);
      ::_exit(127);
    }
    // A loaded machine can take seconds to start python3; the port file is renamed into place.
    for (int i = 0; i < 3000 && port_ == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      // atoi gives 0 for empty text, which keeps the loop going.
      port_ = std::atoi(test_support::read_file(dir / "port").c_str());
    }
  }
  ~IndexServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/releases.json", port_); }
  // The script opens index.json anew for each request, so a new body counts from the next GET.
  // Call this between requests, as the file is rewritten in place.
  void serve(std::string_view body) { std::ofstream(dir_ / "index.json") << body; }
  // One line stands for one request, so the size is the request count. The script writes the line
  // before it answers, so a fetch that got its reply is already listed.
  std::vector<std::string> agents() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "agents.txt");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  int port() const { return port_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

constexpr std::string_view kIndex =
    R"({"releases":[{"version":"1.2.0","date":1,"notes":"n","files":[{"kind":"linux"}]}]})";

TEST(UpdateFetch, OneGetWithTheUserAgentAndEveryFailureAnError) {
  // Declared before the server so that it is destroyed after it, when the python process has
  // ended.
  test_support::TempDir dir("ui-update");
  IndexServer server(dir.path());
  ASSERT_GT(server.port(), 0) << "python3's http.server did not start";
  // No index.json exists yet, which makes the script answer 404.
  auto missing = update_ui::fetch(server.url());
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the index answered HTTP 404");
  server.serve(kIndex);
  auto index = update_ui::fetch(server.url());
  ASSERT_TRUE(index) << index.error();
  ASSERT_EQ(index->releases.size(), 1u);
  EXPECT_EQ(index->releases[0].version, "1.2.0");
  server.serve("{\"releases\": 3}");
  EXPECT_FALSE(update_ui::fetch(server.url()));
  // 2 << 20 is 2,097,152 bytes, twice the limit.
  server.serve(std::string(2 << 20, ' '));
  EXPECT_FALSE(update_ui::fetch(server.url())) << "a body past 1 MiB is refused";
  // Four fetches, four lines: the failed ones are not retried.
  EXPECT_EQ(server.agents(), std::vector<std::string>(4, "Varek Switcher update check"));
}

TEST(UpdateFetch, AServerThatNeverAnswersIsGivenUp) {
  // A listening socket that never accepts: the request waits until its limit.
  test_support::TempDir dir("ui-update");
  // The system completes connections to a listening socket even without accept, so the fetch
  // connects and then waits for a reply. The sleep bounds the child's life if nobody kills it.
  std::ofstream(dir / "mute.py") << R"(
import socket, sys, os, time
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
open(os.path.join(sys.argv[1], 'port'), 'w').write(str(s.getsockname()[1]))
time.sleep(120)
)";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("python3", "python3", (dir / "mute.py").c_str(), dir.path().c_str(), nullptr);
    ::_exit(127);
  }
  int port = 0;
  for (int i = 0; i < 400 && port == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    port = std::atoi(test_support::read_file(dir / "port").c_str());
  }
  auto r = update_ui::fetch(fmt::format("http://127.0.0.1:{}/", port), 500ms);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Checked only after the child is killed and reaped, because a failing ASSERT returns at once
  // and would leave it running.
  ASSERT_FALSE(r);
  // Leaving out the first letter matches both "Timeout" and "timeout".
  EXPECT_NE(r.error().find("imeout"), std::string::npos) << r.error();
}

TEST(UpdateCheck, PostsTheReleasesAndSendsNothingWhenOptedOut) {
  test_support::TempDir dir("ui-update");
  IndexServer server(dir.path());
  ASSERT_GT(server.port(), 0);
  server.serve(kIndex);
  auto opted_out = std::make_shared<std::atomic<bool>>(true);
  auto quiet = std::make_shared<MessageQueue>();
  update_ui::Options off{server.url(), 0ms, 20ms, opted_out};
  // Started before the other check, so it is already running while that one fetches.
  auto quiet_check = update_ui::start(quiet, off);
  ASSERT_TRUE(quiet_check);

  auto queue = std::make_shared<MessageQueue>();
  update_ui::Options on{server.url(), 0ms, std::chrono::hours(24), nullptr};
  auto check = update_ui::start(queue, on);
  ASSERT_TRUE(check);
  std::vector<Message> got;
  for (int i = 0; i < 1000 && got.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    got = queue->take();
  }
  ASSERT_EQ(got.size(), 1u);
  const auto* result = ui::get_if<msg::UpdateCheckResult>(&got[0]);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->releases.size(), 1u);
  // The opted-out check has had many turns meanwhile and sent nothing.
  EXPECT_EQ(server.agents().size(), 1u);
  EXPECT_TRUE(quiet->take().empty());
  quiet->end();
  queue->end();
}

// A check whose fetch a server holds (it takes the connection and never answers) ends at once
// when destroyed: its thread is gone, long before the fetch's own 15 s limit.
TEST(UpdateCheck, DestroyedDuringAFetchItEndsAtOnceAndLeavesNoThread) {
  test_support::TempDir dir("ui-update");
  testing::HeldServer server(dir.path());
  const int port = server.port();
  ASSERT_GT(port, 0) << "python3 did not start";
  auto checks = [] { return test_support::live_threads().count("qv-update-check"); };
  // Counted before the start and compared as a difference, so threads of the same name from
  // elsewhere do not upset the result.
  const auto before = checks();
  auto queue = std::make_shared<MessageQueue>();
  update_ui::Options o{fmt::format("http://127.0.0.1:{}/releases.json", port), 0ms,
                       std::chrono::hours(24), nullptr};
  auto check = update_ui::start(queue, o);
  ASSERT_TRUE(check);
  // Waits until the server holds the connection, so that the reset below lands in the middle of a
  // fetch.
  for (int i = 0; i < 3000 && !server.held(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(server.held());
  EXPECT_EQ(checks(), before + 1);
  const auto t0 = std::chrono::steady_clock::now();
  check.reset();
  const auto took = std::chrono::steady_clock::now() - t0;
  // Counted straight after the reset with no grace period: the thread must be gone by the time the
  // destructor returns.
  EXPECT_EQ(checks(), before);
  // The server sees the connection closed, not merely left.
  for (int i = 0; i < 3000 && !server.closed(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(server.closed());
  server.stop();
  // Ten seconds leaves room for a slow machine yet stays below the 15 s a fetch may last. The time
  // was taken before the wait for the server, which therefore does not count.
  EXPECT_LT(took, 10s) << "the fetch was waited out instead of cancelled";
  // A cancelled fetch posts no result, not even a failure.
  EXPECT_TRUE(queue->take().empty());
  queue->end();
}

}  // namespace
}  // namespace qv::ui
