// Real browsers as the running switcher's WebRTC peers: a page on another origin sends its fake
// camera to a WHIP input, which goes LIVE; a WHEP output's viewer token is read by an Admin over
// the API, masked in the state document, kept when the output restarts; a page that shows
// another token is refused, and a page that shows it plays the programme, frame after frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "qv/records/production.hpp"
#include "support/line_client.hpp"
#include "support/small_production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

using nlohmann::json;
using testing::curl;
using testing::free_port;
using testing::LineClient;
using testing::SwitcherProcess;
using namespace std::chrono_literals;

json get_json(std::uint16_t port, const std::string& path) {
  auto j = json::parse(curl(port, path), nullptr, false);
  return j.is_discarded() ? json() : j;
}

// The page in chromium (tests/peers/webrtc_page.py): its reports line by line; it ends when the
// object goes.
class BrowserPage {
 public:
  BrowserPage(const std::filesystem::path& profile, const std::string& mode, const std::string& url,
              const std::string& token) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::setpgid(0, 0);
      const std::string script = std::string(QV_UI_PEERS_DIR) + "/webrtc_page.py";
      ::execlp("python3", "python3", script.c_str(), profile.c_str(), mode.c_str(), url.c_str(),
               token.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~BrowserPage() {
    if (to_ >= 0) ::close(to_);  // the script ends the browser and itself
    if (pid_ > 0) {
      for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(50ms);
      }
      if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (from_ >= 0) ::close(from_);
  }

  // The first report for which `done` holds; every report is kept in `seen` (a generous net).
  template <class F>
  json wait_for(F&& done, std::chrono::seconds limit = 90s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        auto line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        auto j = json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        seen.push_back(line);
        if (done(j)) return j;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const auto n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, std::size_t(n));
    }
    return json();
  }
  std::string reports() const { return fmt::format("{}", fmt::join(seen, "\n")); }

  std::vector<std::string> seen;

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

std::vector<std::string> api_args(std::uint16_t http) {
  return {"--http-port", std::to_string(http), "--osc-port", "0", "--tcp-port",
          "0",           "--api-bind",         "127.0.0.1"};
}

TEST(SwitcherWebRtc, APageOnAnotherOriginSendsItsCameraByWhip) {
  test_support::TempDir dir{"ui-webrtc-whip"};
  const auto http = free_port(), whip = free_port();
  ASSERT_TRUE(http && whip);
  SwitcherProcess::Options o;
  o.args = api_args(http);
  o.args.push_back(testing::small_production(
                       dir.path(), {{"syn:bars", "BARS"},
                                    {fmt::format("whip:{}?token=guest-secret", whip), "GUEST"}})
                       .string());
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    const auto s = get_json(http, "/api/state");
    return s.is_object() && s["inputs"].size() == 2;
  }));

  BrowserPage page(dir.path() / "profile", "whip",
                   fmt::format("http://127.0.0.1:{}/whip/endpoint", whip), "guest-secret");
  // The preflight lets the page's Authorization and Content-Type through: the offer is answered.
  const auto answer = page.wait_for([](const json& r) { return r["step"] != "state"; });
  ASSERT_EQ(answer["step"], "answer") << page.reports() << "\n" << p.log();
  EXPECT_EQ(answer["status"], 201);
  json input;
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        const auto s = get_json(http, "/api/state");
        if (!s.is_object() || s["inputs"].size() != 2) return false;
        input = s["inputs"][1];
        return input["status"] == "LIVE" && input["stats"]["fps"].get<double>() > 0;
      },
      90s))
      << input.dump() << "\n"
      << page.reports() << "\n"
      << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

TEST(SwitcherWebRtc, TheWhepViewerTokenIsShownToAnAdminAndKeptAcrossRestarts) {
  test_support::TempDir dir{"ui-webrtc-whep"};
  const auto http = free_port(), whep = free_port();
  ASSERT_TRUE(http && whep);
  records::Production show;
  // The viewer's checks hold at any size and rate: 720p25 is a quarter of the encoding.
  show.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  records::SavedInput bars;
  bars.spec = "syn:bars";
  bars.name = "Bars";
  show.inputs.push_back(bars);
  records::SavedOutput out;
  out.name = "Guests";
  out.config.kind = records::output_kind::Whep{whep, std::nullopt, std::nullopt};
  out.config.video_kbps = 2000;
  show.outputs.push_back(out);
  const auto file = dir.path() / "show.tzlproj";
  std::ofstream(file) << *show.to_json();
  SwitcherProcess::Options o;
  o.args = api_args(http);
  o.args.push_back(file.string());
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  json outputs;
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    outputs = get_json(http, "/api/outputs");
    return outputs.is_array() && outputs.size() == 1;
  })) << outputs.dump();
  const auto id = outputs[0]["id"].get<std::uint64_t>();
  const auto token_of = [&] {
    json kind;
    SwitcherProcess::wait_for([&] {
      const auto l = get_json(http, "/api/outputs");
      if (!l.is_array() || l.empty()) return false;
      kind = l[0]["config"]["kind"]["Whep"];
      return kind.contains("token");
    });
    return kind.value("token", "");
  };
  EXPECT_EQ(curl(http, "/api/text", fmt::format("OUTPUT START {}", id)), R"({"ok":true})");
  // This machine is an Admin: its OUTPUTS shows the token; the state document masks it.
  const auto token = token_of();
  ASSERT_GE(token.size(), 16u) << get_json(http, "/api/outputs").dump() << p.log();
  const auto state = get_json(http, "/api/state");
  EXPECT_NE(state["outputs"][0]["config"]["kind"]["Whep"].value("token", ""), token);
  EXPECT_EQ(state.dump().find(token), std::string::npos) << "the state document masks it";

  // Restarting the output keeps the token: the page below plays the restarted one with it.
  const auto status_is = [&](bool ready) {
    return SwitcherProcess::wait_for([&] {
      const auto l = get_json(http, "/api/outputs");
      return l.is_array() && !l.empty() && (l[0]["status"] == "Ready") == ready;
    });
  };
  EXPECT_EQ(curl(http, "/api/text", fmt::format("OUTPUT STOP {}", id)), R"({"ok":true})");
  ASSERT_TRUE(status_is(true));
  // The stopped endpoint lets go of its port before the output starts on it again.
  ASSERT_TRUE(
      SwitcherProcess::wait_for([&] { return testing::port_bindable(SOCK_STREAM, whep, true); }));
  EXPECT_EQ(curl(http, "/api/text", fmt::format("OUTPUT START {}", id)), R"({"ok":true})");
  ASSERT_TRUE(status_is(false));
  EXPECT_EQ(token_of(), token);

  const auto url = fmt::format("http://127.0.0.1:{}/whep/endpoint", whep);
  {
    // An offer of High profile only is refused; the endpoint goes on and answers the page below.
    const auto offer = dir.path() / "high.sdp";
    std::ofstream(offer, std::ios::binary)
        << "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
           "m=video 9 UDP/TLS/RTP/SAVPF 100\r\nc=IN IP4 0.0.0.0\r\n"
           "a=rtpmap:100 H264/90000\r\n"
           "a=fmtp:100 packetization-mode=1;profile-level-id=640032\r\na=recvonly\r\n";
    const auto command = fmt::format(
        "curl -s --max-time 20 -w ' %{{http_code}}' -H 'Content-Type: application/sdp' "
        "-H 'Authorization: Bearer {}' --data-binary @{} {}",
        token, offer.string(), url);
    std::string code;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buf[64];
      std::size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) code.append(buf, n);
      ::pclose(pipe);
    }
    EXPECT_EQ(code, "the offer has no constrained baseline H.264 406");
  }
  {
    BrowserPage wrong(dir.path() / "profile-wrong", "whep", url, "not-the-token");
    const auto refused = wrong.wait_for([](const json& r) { return r["step"] == "answer"; });
    EXPECT_EQ(refused["status"], 401) << wrong.reports();
  }
  {
    // The page plays the programme with the token and counts the frames it shows.
    BrowserPage right(dir.path() / "profile-right", "whep", url, token);
    const auto shown = right.wait_for([](const json& r) {
      return (r["step"] == "frames" && r.value("frames", 0) >= 50) ||
             (r["step"] == "answer" && r["status"] != 201) || r["step"] == "error";
    });
    EXPECT_EQ(shown["step"], "frames") << right.reports() << "\n" << p.log();
    EXPECT_GT(shown.value("width", 0), 0) << right.reports();
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::ui
