// An OGraf graphic in the real host: the server checked with curl on its port, held to its
// bounds by idle, trickling and oversized clients, and a graphic written here driven by the
// host's commands.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/host_run.hpp"

namespace qv::html::testing {
namespace {

namespace fs = std::filesystem;

// Transparent until played; each action paints the whole graphic.
constexpr const char* kGraphic = R"js(
export default class Graphic extends HTMLElement {
  async load(params) {
    this.style.display = 'block';
    console.log('qv-msg load ' + JSON.stringify(params.data) + ' ' +
                JSON.stringify(params.renderCharacteristics));
    return { statusCode: 200 };
  }
  async playAction() { this.style.background = 'rgb(0,0,255)'; return { statusCode: 200 }; }
  async stopAction() { this.style.background = 'transparent'; }
  async updateAction(p) { this.style.background = p.data.c; }
  async customAction(p) {
    if (p.id === 'paint') this.style.background = p.payload.c;
    return { statusCode: 404, statusMessage: 'no ' + p.id };
  }
}
)js";

// Runs curl through a shell, so callers must quote addresses themselves. With -i the returned text
// is the status line, the headers and then the body, which header(), status() and body() take
// apart. --path-as-is keeps "/../" in the request, where curl would otherwise squash it. Empty
// when the pipe cannot be opened.
std::string curl(const std::string& args) {
  const std::string command = "curl -s -i --path-as-is --max-time 20 " + args;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The value of a header, matched with exact case at the start of a line; empty when it is absent.
std::string header(const std::string& reply, const std::string& name) {
  const auto at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // The 4 is the leading line break plus the colon and space: for "Connection" the value starts 10
  // + 4 characters after the match.
  const auto from = at + name.size() + 4;
  return reply.substr(from, reply.find("\r\n", from) - from);
}

std::string status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Everything after the blank line that ends the headers; empty when there is none.
std::string body(const std::string& reply) {
  const auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// Each test gets its own folders and its own host process. SetUp returns only once the graphic has
// loaded and the server's address is known.
class OgrafPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = missing_gpu()) QV_MISSING(Gpu) << *why;
    // A runtime directory must be open to its owner alone (mode 0700).
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
    folder_ = root_ / "gfx";
    // The space in the folder's name makes requests for it need percent-decoding.
    fs::create_directories(folder_ / "graphic one");
    std::ofstream(folder_ / "graphic one" / "main.js") << kGraphic;
    std::ofstream(folder_ / "style.CSS") << "b{}";
    std::ofstream(folder_ / "README") << "read me";
    std::ofstream(root_ / "secret.txt") << "secret";
    // A link inside the served folder to a file outside it: following it would hand out the
    // secret.
    fs::create_symlink(root_ / "secret.txt", folder_ / "link.txt");

    host_ = std::make_unique<HostRun>(
        QV_HTML_HOST, std::vector<std::pair<std::string, std::string>>{
                          {"XDG_RUNTIME_DIR", runtime_.path().string()},
                          {"QV_HTML_SIZE", "64x32"},
                          {"QV_HTML_FPS", "25"},
                          {"QV_HTML_URL", "data:text/html,<style>html{background:red}</style>"},
                          {"QV_HTML_OGRAF_DIR", folder_.string()},
                          {"QV_HTML_OGRAF_MAIN", "graphic one/main.js"},
                          {"QV_HTML_OGRAF_DATA", R"({"c":"__W__ <b>"})"}});
    const auto lines =
        host_->wait_line([](const std::string& l) { return l.starts_with("qv-msg load "); });
    load_line_ = lines.empty() ? std::string() : lines.back();
    // The test does not choose the port, so the page itself is asked for its origin.
    host_->send("exec console.log('qv-msg at ' + location.origin)");
    for (const auto& l :
         host_->wait_line([](const std::string& l) { return l.starts_with("qv-msg at "); })) {
      // wait_line returns all lines so far, so the answer has to be picked out; its prefix is 10
      // characters long.
      if (l.starts_with("qv-msg at ")) origin_ = l.substr(10);
    }
    // A fatal failure here keeps the test body from running with an origin it cannot use.
    ASSERT_TRUE(origin_.starts_with("http://127.0.0.1:")) << origin_;
  }

  // Members are destroyed in reverse order, so the host goes before the two directories it works
  // in.
  test_support::TempDir runtime_{"html-runtime"};
  test_support::TempDir root_{"html-ograf"};
  fs::path folder_;
  std::unique_ptr<HostRun> host_;
  std::string load_line_;
  std::string origin_;
};

TEST_F(OgrafPeer, ServerAnswersAsCurlSeesThem) {
  struct Case {
    std::string args;  // after the origin's place
    std::string status;
    std::string type;
    std::string body;  // "*" for any
  };
  // The cases cover a query after the path, a reserved prefix in the wrong case, an encoded space,
  // climbing out of the folder both plainly and encoded, a link leading out, an upper-case
  // extension and a file with no extension.
  const std::vector<Case> cases = {
      {"/__qv_ograf__/host.html", "HTTP/1.1 200 OK", "text/html; charset=utf-8", "*"},
      {"/__qv_ograf__/host.html?x=1", "HTTP/1.1 200 OK", "text/html; charset=utf-8", "*"},
      {"/__QV_OGRAF__/host.html", "HTTP/1.1 404 Not Found", "text/plain", "not found"},
      {"/graphic%20one/main.js", "HTTP/1.1 200 OK", "text/javascript", kGraphic},
      {"/../secret.txt", "HTTP/1.1 404 Not Found", "text/plain", "not found"},
      {"/%2e%2e/secret.txt", "HTTP/1.1 404 Not Found", "text/plain", "not found"},
      {"/link.txt", "HTTP/1.1 404 Not Found", "text/plain", "not found"},
      {"/style.CSS", "HTTP/1.1 200 OK", "text/css", "b{}"},
      {"/README", "HTTP/1.1 200 OK", "application/octet-stream", "read me"},
  };
  for (const auto& c : cases) {
    // The single quotes keep the shell from reading the "?" of a query as a pattern.
    const std::string reply = curl("'" + origin_ + c.args + "'");
    EXPECT_EQ(status(reply), c.status) << c.args;
    EXPECT_EQ(header(reply, "Content-Type"), c.type) << c.args;
    if (c.body != "*") {
      EXPECT_EQ(body(reply), c.body) << c.args;
    }
    EXPECT_EQ(header(reply, "Content-Length"), std::to_string(body(reply).size())) << c.args;
    EXPECT_EQ(header(reply, "Cache-Control"), "no-store") << c.args;
    EXPECT_EQ(header(reply, "Connection"), "close") << c.args;
  }
  // -I makes curl send HEAD; both it and POST must be refused with an empty body.
  for (const char* method : {"-I", "-X POST -d x=1"}) {
    const std::string reply =
        curl(std::string(method) + " '" + origin_ + "/__qv_ograf__/host.html'");
    EXPECT_EQ(status(reply), "HTTP/1.1 405 Method Not Allowed") << method;
    EXPECT_EQ(header(reply, "Content-Length"), "0") << method;
  }
  // The page embeds the data as JSON that cannot end its script.
  const std::string page = body(curl("'" + origin_ + "/__qv_ograf__/host.html'"));
  EXPECT_NE(page.find(R"(const DATA = {"c":"__W__ \u003cb>"};)"), std::string::npos);
}

// A raw client of the host's server: its descriptor, or why it could not connect.
struct Client {
  // Not closed on destruction: the test closes each descriptor that is not -1.
  int fd = -1;
  std::string error;
};
Client connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, std::string("socket: ") + std::strerror(errno)};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Kept before close(), which may overwrite errno.
    const int e = errno;
    ::close(fd);
    return {-1, std::string("connect: ") + std::strerror(e)};
  }
  return {fd, {}};
}

// Empty once the server closed the connection (within the suite's safety net: the server's own
// bound is seconds, but a saturated machine may keep it from running for a while); otherwise
// what the client saw instead.
std::string closed_by_server(const Client& c) {
  // A client that never connected reports its own error, so it cannot pass as one the server
  // closed.
  if (c.fd < 0) return c.error;
  char buffer[4096];
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kSafety);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{c.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    // A signal only restarts the wait, and only while the safety net's time has not run out.
    if (ready < 0 && errno == EINTR && std::chrono::steady_clock::now() - start < kSafety) continue;
    if (ready < 0) return std::string("poll: ") + std::strerror(errno);
    if (ready == 0) return "still open after the safety net";
    const auto n = ::recv(c.fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close; an error such as a reset counts too, as closing with unread input
    // resets the connection. Bytes that arrive first, such as an error reply, are dropped and the
    // wait goes on.
    if (n <= 0) return {};
  }
}

// The kernel's own count of the process's threads: "Threads:" is 8 characters and stoi skips the
// tab after it. It is -1 when the file cannot be read.
int threads_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

TEST_F(OgrafPeer, IdleSlowAndOversizedClientsAreCutAndHoldNoThreads) {
  const int port = std::stoi(origin_.substr(origin_.rfind(':') + 1));
  // Taken before any client connects, as the base for the limit below.
  const int before = threads_of(host_->pid());
  // 200 idle connections: some are served a thread, the rest wait or are closed; none for long.
  std::vector<Client> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(connect_to(port));
  // A request line that never ends: cut at the size of a request head.
  const Client big = connect_to(port);
  const std::string chunk(64 * 1024, 'a');
  std::size_t sent = 0;
  ::send(big.fd, "GET /", 5, MSG_NOSIGNAL);
  // 64 chunks of 64 KiB are exactly 4 MiB, so the check below holds only if some send failed or
  // fell short.
  for (int i = 0; i < 64; ++i) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would kill the
    // test; MSG_DONTWAIT ends the loop when the socket's buffer is full instead of blocking.
    const auto n = ::send(big.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  EXPECT_LT(sent, 4u << 20);  // the server stopped reading long before 4 MiB
  EXPECT_EQ(closed_by_server(big), "");
  if (big.fd >= 0) ::close(big.fd);
  // Checked while the test still holds its 200 idle descriptors: they may add at most 66 threads,
  // not one each.
  EXPECT_LE(threads_of(host_->pid()), before + 64 + 2);
  // Each idle one is closed within the head's time; a real request is then answered.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    EXPECT_EQ(closed_by_server(idle[i]), "") << "idle client " << i;
    if (idle[i].fd >= 0) ::close(idle[i].fd);
  }
  const std::string reply = curl("'" + origin_ + "/__qv_ograf__/host.html'");
  EXPECT_EQ(status(reply), "HTTP/1.1 200 OK");
}

TEST_F(OgrafPeer, GraphicLoadsWithItsDataAndDrawsOnCommands) {
  // The graphic folder wins over the page address: the red page never shows.
  EXPECT_EQ(
      load_line_,
      R"(qv-msg load {"c":"__W__ <b>"} {"resolution":{"width":64,"height":32},"frameRate":25})");
  auto frame = host_->wait_frame([](const Frame&) { return true; });
  ASSERT_TRUE(frame);
  EXPECT_TRUE(all_of(*frame, bgra(0, 0, 0, 0)));

  struct Step {
    std::string line;
    std::string colour;
  };
  // Colours are in blue, green, red, alpha order, so play's rgb(0,0,255) is ff 00 00 ff. Each
  // differs from the one before, so a frame left over from the previous step cannot pass. The x
  // delimiter is needed because the colour's closing bracket and quote would end a plain raw
  // string.
  const std::vector<Step> steps = {
      {"play", bgra(0xff, 0, 0, 0xff)},
      {R"x(update {"c":"rgb(0,255,0)"})x", bgra(0, 0xff, 0, 0xff)},
      {R"x(custom paint {"c":"rgb(255,0,0)"})x", bgra(0, 0, 0xff, 0xff)},
      {"stop", bgra(0, 0, 0, 0)},
  };
  for (const auto& step : steps) {
    host_->send(step.line);
    // Only frames after the last matching one count; those still showing the old colour are passed
    // over.
    frame =
        host_->wait_frame([&](const Frame& f) { return all_of(f, step.colour); }, frame->number);
    // Must be fatal: the next step reads frame->number.
    ASSERT_TRUE(frame) << step.line;
  }
}

}  // namespace
}  // namespace qv::html::testing
