// The OGraf host page and the answers of the server, without a browser or a socket.

#include "qv/html/ograf.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv/test_support/files.hpp"

namespace qv::html::ograf {
namespace {

namespace fs = std::filesystem;

// Returns the text from the first match up to the line's end, or an empty text without a match.
// The match may lie anywhere in a line, so callers pass a start that occurs first where they want
// it.
std::string line_of(const std::string& page, std::string_view start) {
  const auto at = page.find(start);
  if (at == std::string::npos) return {};
  return page.substr(at, page.find('\n', at) - at);
}

TEST(OgrafPage, PlaceholdersAreFilledOnceEach) {
  // Data holding a placeholder name stays as it is: nothing is rewritten twice.
  const std::string page =
      host_page("gfx/main.js", data_text(R"({"t":"__W__ __FPS__ __MAIN__"})"), 1280, 720, 25);
  EXPECT_EQ(line_of(page, "const MAIN"), R"(const MAIN = "gfx/main.js";)");
  EXPECT_EQ(line_of(page, "const DATA"), R"(const DATA = {"t":"__W__ __FPS__ __MAIN__"};)");
  // The space after W keeps the search from stopping at a longer name that begins with the same
  // letter.
  EXPECT_EQ(line_of(page, "const W "), "const W = 1280;");
  EXPECT_EQ(line_of(page, "const H "), "const H = 720;");
  EXPECT_EQ(line_of(page, "const FPS"), "const FPS = 25;");
  // Sizes are written as given: an empty name, a zero or a negative number neither fails nor is
  // clamped.
  EXPECT_EQ(host_page("", "{}", -5, 0, -1).find("const W = -5;") != std::string::npos, true);
}

TEST(OgrafPage, TextThatCouldEndTheScriptIsEscaped) {
  EXPECT_EQ(main_literal("a\"b\\c</script>\n"), R"("a\"b\\c\u003c/script>\u000a")");
  struct Case {
    std::optional<std::string> data;
    std::string want;
  };
  // Unset, blank and malformed data all turn into an empty object, so the script always gets a
  // valid value. Valid JSON keeps its outer spaces and need not be an object; only "<" is
  // rewritten, which a JSON string reads back as the same character.
  const std::vector<Case> cases = {
      {std::nullopt, "{}"},
      {"  \t", "{}"},
      {"[1,2]", "[1,2]"},
      {R"({"h":"</script><script>alert(1)</script>"})",
       R"({"h":"\u003c/script>\u003cscript>alert(1)\u003c/script>"})"},
      {"alert(1)", "{}"},  // not JSON: never placed into the script as code
      {"{\"a\":", "{}"},
      {" {\"a\":1} ", " {\"a\":1} "},
  };
  for (const auto& c : cases) EXPECT_EQ(data_text(c.data), c.want) << c.data.value_or("(unset)");
}

TEST(OgrafPage, ContentTypesByExtension) {
  // Extensions match in any case; a missing or unknown one falls back to the plain byte type. The
  // last row's byte is above 127, negative where char is signed, and must take that fallback too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"main.js", "text/javascript"},
      {"m.MJS", "text/javascript"},
      {"a.html", "text/html; charset=utf-8"},
      {"style.CSS", "text/css"},
      {"d.json", "application/json"},
      {"i.svg", "image/svg+xml"},
      {"p.png", "image/png"},
      {"j.JPeG", "image/jpeg"},
      {"f.woff2", "font/woff2"},
      {"v.webm", "video/webm"},
      {"s.mp3", "audio/mpeg"},
      {"w.wav", "audio/wav"},
      {"README", "application/octet-stream"},
      {"data.bin", "application/octet-stream"},
      {"x.\xff", "application/octet-stream"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(content_type(name), want) << name;
}

// Gives respond a real folder but no socket. Around the served folder lie files that must stay out
// of reach: one beside it, one in a sibling folder, and one behind a link.
class OgrafFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary path may itself run through a link; canonical resolves it, so respond is given
    // the folder's real location.
    folder_ = fs::canonical(root_.path()) / "gfx";
    fs::create_directories(folder_ / "graphic one");
    fs::create_directories(folder_ / "sub");
    std::ofstream(folder_ / "graphic one" / "main.js") << "export default 1;";
    // "%2x" is no valid escape, as x is not a hex digit, so this file is found only if the text is
    // left undecoded.
    std::ofstream(folder_ / "a%2x.js") << "odd";
    std::ofstream(folder_ / "style.CSS") << "b{}";
    std::ofstream(folder_ / "README") << "read me";
    std::ofstream(root_.path() / "secret.txt") << "secret";
    // The sibling's path begins with the same characters as the served folder's, so a comparison
    // of plain text prefixes would let it through.
    fs::create_directories(root_.path() / "gfx-sibling");
    std::ofstream(root_.path() / "gfx-sibling" / "x.js") << "sibling";
    fs::create_symlink(root_.path() / "secret.txt", folder_ / "link.txt");
  }

  // "PAGE" takes the place of the host page, so a row that gets these 4 bytes reached the page and
  // not a file.
  std::string get(const std::string& line) { return respond(folder_, "PAGE", line); }

  test_support::TempDir root_{"html-ograf"};
  fs::path folder_;
};

// The whole answer is compared byte for byte, so the order of the headers here is part of what is
// tested.
std::string head(std::string_view status, std::string_view type, std::size_t length) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(length) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

TEST_F(OgrafFolder, AnswersTable) {
  const std::string not_found = head("404 Not Found", "text/plain", 9) + "not found";
  const std::string refused = head("405 Method Not Allowed", "text/plain", 0);
  // The method is judged before the path and with its case: "get" and an empty request get 405,
  // while "GET" without a path gets 404. Extra leading slashes, the query and the fragment are
  // dropped, so "///style.CSS?v=2#top" finds style.CSS. Folders are not listed: "/" and "/sub" are
  // 404.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET /__qv_ograf__/host.html HTTP/1.1\r\n",
       head("200 OK", "text/html; charset=utf-8", 4) + "PAGE"},
      {"GET /__qv_ograf__/host.html?x=1 HTTP/1.1\r\n",
       head("200 OK", "text/html; charset=utf-8", 4) + "PAGE"},
      {"GET /__QV_OGRAF__/host.html HTTP/1.1\r\n", not_found},
      {"HEAD /__qv_ograf__/host.html HTTP/1.1\r\n", refused},
      {"POST / HTTP/1.1\r\n", refused},
      {"get /README HTTP/1.1\r\n", refused},
      {"\n", refused},
      {"", refused},
      {"GET /graphic%20one/main.js HTTP/1.1\r\n",
       head("200 OK", "text/javascript", 17) + "export default 1;"},
      {"GET /a%2x.js HTTP/1.1\r\n", head("200 OK", "text/javascript", 3) + "odd"},
      {"GET ///style.CSS?v=2#top HTTP/1.1\r\n", head("200 OK", "text/css", 3) + "b{}"},
      {"GET /README\r\n", head("200 OK", "application/octet-stream", 7) + "read me"},
      {"GET /../secret.txt HTTP/1.1\r\n", not_found},
      {"GET /%2e%2e/secret.txt HTTP/1.1\r\n", not_found},
      {"GET /%2E%2E/gfx-sibling/x.js HTTP/1.1\r\n", not_found},
      {"GET /link.txt HTTP/1.1\r\n", not_found},
      {"GET /C:/Windows/win.ini HTTP/1.1\r\n", not_found},
      {"GET / HTTP/1.1\r\n", not_found},
      {"GET /sub HTTP/1.1\r\n", not_found},
      {"GET\r\n", not_found},
  };
  for (const auto& [request, want] : cases) EXPECT_EQ(get(request), want) << request;
}

// Sends the bytes (then closes our sending side) and returns all the server answers.
std::string exchange(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // An empty request sends 0 bytes, which also equals its size; the server then sees only the end
  // of input that follows.
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buffer[4096];
  // There is no length to go by: the loop ends when the server closes, which each answer announces
  // with "Connection: close".
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
  ::close(fd);
  return out;
}

// Unlike exchange, a refused connection is a normal result here, -1, because the end of the test
// below expects one. Otherwise the caller owns the socket and closes it.
int connected(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

TEST(OgrafStart, ServesOnlyAnExistingFolderAndReadsRequestsAsSent) {
  ::unsetenv("QV_HTML_OGRAF_DIR");
  // Without the variable there is no server at all, and the same holds for a folder that does not
  // exist.
  EXPECT_EQ(Server::start(64, 32, 25), nullptr);
  ::setenv("QV_HTML_OGRAF_DIR", "/nonexistent/graphic", 1);
  EXPECT_EQ(Server::start(64, 32, 25), nullptr);
  test_support::TempDir folder("html-ograf");
  ::setenv("QV_HTML_OGRAF_DIR", folder.path().c_str(), 1);
  // The variable matters only during start: it is removed right after, which keeps it from later
  // tests in this process, and the requests below are still answered.
  auto server = Server::start(64, 32, 25);
  ::unsetenv("QV_HTML_OGRAF_DIR");
  ASSERT_TRUE(server);
  const auto url = server->url();
  // This prefix is 17 characters long, which is where the port is cut out below.
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_TRUE(url.ends_with("/__qv_ograf__/host.html")) << url;
  // Port 0 only asks the system for a free port; the address must name the port that was really
  // given.
  EXPECT_NE(url, "http://127.0.0.1:0/__qv_ograf__/host.html");

  // Requests as the connection threads read them: headers skipped up to the blank line, an
  // empty request refused, a request line that is not UTF-8 left without an answer.
  const int port = std::stoi(url.substr(17, url.find('/', 17) - 17));
  const std::string refused =
      "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  EXPECT_TRUE(exchange(port, "GET /__qv_ograf__/host.html HTTP/1.1\r\nHost: x\r\n\r\n")
                  .starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(exchange(port, "\n"), refused);
  EXPECT_EQ(exchange(port, ""), refused);
  // An empty result means that the connection was closed without a single byte, not even a 404.
  EXPECT_EQ(exchange(port, "GET /\xff HTTP/1.1\r\n\r\n"), "");

  // A client that sends nothing holds its connection open; dropping the server ends it at
  // once (not after the head's 5 s) and nothing answers on the port afterwards.
  const int idle = connected(port);
  ASSERT_GE(idle, 0);
  // Accepted in order: once a later one is answered, the idle one has its thread.
  EXPECT_EQ(exchange(port, "\n"), refused);
  const auto before = std::chrono::steady_clock::now();
  server.reset();
  // The limit lies below the 5 s a silent client is allowed, so a server that merely waited for
  // that time to run out would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
  char byte;
  // recv gives 0 only for an orderly close; a reset would give -1.
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0) << "the idle connection ended";
  ::close(idle);
  const int late = connected(port);
  EXPECT_LT(late, 0) << "the port still accepts";
  if (late >= 0) ::close(late);
}

}  // namespace
}  // namespace qv::html::ograf
