// OGraf packages and a module page as inputs of the running switcher: each is put on PROGRAM and
// driven over the TCP control protocol, and the programme snapshot of the HTTP API shows what
// the graphic draws (the packages of src/html/tests/data, drawn by the real qv-html-host).
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/require.hpp"
#include "support/line_client.hpp"
#include "support/small_production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

using testing::free_port;
using testing::LineClient;
using testing::SwitcherProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The programme as the HTTP API's snapshot shows it, 320 pixels wide; null when none came.
QImage programme(std::uint16_t http, const fs::path& file) {
  const auto command =
      fmt::format("curl -s --max-time 20 -o '{}' 'http://127.0.0.1:{}/api/snapshot/pgm?w=320'",
                  file.string(), http);
  if (std::system(command.c_str()) != 0) return {};
  return QImage(QString::fromStdString(file.string()));
}

bool near(QColor c, int r, int g, int b, int tolerance = 48) {
  return std::abs(c.red() - r) < tolerance && std::abs(c.green() - g) < tolerance &&
         std::abs(c.blue() - b) < tolerance;
}

// Where the packages draw their bar (5 % to 85 % across, 70 % to 90 % down), left of the name.
QColor bar_probe(const QImage& img) {
  return img.pixelColor(img.width() / 10, img.height() * 8 / 10);
}

// Bright pixels where a long name reaches and a short one does not: 40 % to 80 % across.
int name_pixels(const QImage& img) {
  int n = 0;
  for (int y = img.height() * 72 / 100; y < img.height() * 88 / 100; ++y)
    for (int x = img.width() * 40 / 100; x < img.width() * 80 / 100; ++x)
      if (near(img.pixelColor(x, y), 255, 255, 255, 70)) ++n;
  return n;
}

// A folder served over loopback by python3's own server, for the page that loads modules.
class PageServer {
 public:
  PageServer(const fs::path& folder, std::uint16_t port) : port_(port) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string p = std::to_string(port);
      ::execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1",
               "--directory", folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PageServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/index.html", port_); }
  // Whether the server takes connections, asked until it does or its process has ended.
  bool ready() const {
    for (int i = 0; i < 600; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return true;
      if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

class SwitcherOgraf : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = engine::gpu::pick_adapter(std::nullopt);
    if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  }

  // Sends `line` and reads snapshots until `shows` holds for one; the line is sent again now
  // and then, since the host holds commands only while its page loads.
  bool until(LineClient& client, const std::string& line,
             const std::function<bool(const QImage&)>& shows) {
    for (const auto end = std::chrono::steady_clock::now() + 90s;
         std::chrono::steady_clock::now() < end;) {
      if (!line.empty() && client.ask(line) != "OK") return false;
      for (int i = 0; i < 20; ++i) {
        last_ = programme(http_, dir_.path() / "pgm.jpg");
        if (!last_.isNull() && shows(last_)) {
          keep(fmt::format("switcher_ograf_{}.png", ++shown_));
          return true;
        }
      }
    }
    if (!last_.isNull()) last_.save(QString::fromStdString((dir_.path() / "last.png").string()));
    return false;
  }

  // QV_TEST_ARTIFACTS keeps each programme picture that passed, for a person to look at.
  void keep(const std::string& name) const {
    if (const char* folder = std::getenv("QV_TEST_ARTIFACTS"))
      last_.save(QString::fromStdString((fs::path(folder) / name).string()));
  }

  test_support::TempDir dir_{"ui-switcher-ograf"};
  std::uint16_t http_ = 0;
  QImage last_;
  int shown_ = 0;
};

TEST_F(SwitcherOgraf, PackagesAndAModulePageGoLiveAndDrawInTheProgramme) {
  const fs::path data = QV_HTML_TEST_DATA;
  const auto runtime = dir_.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  PageServer pages(data / "modules", free_port());
  ASSERT_TRUE(pages.ready()) << "python3 -m http.server did not start";
  http_ = free_port();
  const auto tcp = free_port();
  ASSERT_TRUE(http_ != 0 && tcp != 0);
  SwitcherProcess::Options o;
  o.args = {"--http-port", std::to_string(http_), "--osc-port", "0", "--tcp-port",
            std::to_string(tcp), "--api-bind", "127.0.0.1",
            // The graphics lay out by the viewport and the snapshot is 320 wide: 720p25 draws
            // what 1080p50 would.
            testing::small_production(
                dir_.path(), {{"ograf:" + (data / "ograf" / "logo-resolve").string(), "LOGO"},
                              {"ograf:" + (data / "ograf" / "l3rd-tween").string(), "L3RD"},
                              {"ograf:" + (data / "ograf" / "name-update").string(), "NAME"},
                              {"html:" + pages.url(), "PAGE"}})
                .string()};
  o.env = {{"QV_HTML_HOST", QV_HTML_HOST}, {"XDG_RUNTIME_DIR", runtime.string()}};
  SwitcherProcess p(dir_.path(), o);
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  LineClient client(tcp);
  ASSERT_TRUE(client.connected());

  const auto bar = [](int r, int g, int b) {
    return [=](const QImage& img) {
      return near(bar_probe(img), r, g, b) && near(img.pixelColor(4, 4), 0, 0, 0);
    };
  };
  const auto gone = [](const QImage& img) { return near(bar_probe(img), 0, 0, 0); };

  // The production's four inputs are in place before the first is cut to.
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    const auto inputs = nlohmann::json::parse(client.ask("INPUTS"), nullptr, false);
    return inputs.is_array() && inputs.size() >= 4;
  })) << p.log();

  // Assets found with import.meta.resolve: the picture's green where the style sheet puts it.
  ASSERT_EQ(client.ask("PROGRAM 1"), "OK");
  EXPECT_TRUE(until(client, "", gone)) << "the bar shows before play";
  EXPECT_TRUE(until(client, "CONTROL 1 play", bar(0, 160, 0))) << p.log();
  EXPECT_TRUE(until(client, "CONTROL 1 stop", gone));

  // Animated by the tween module imported by relative URL, in and out.
  ASSERT_EQ(client.ask("PROGRAM 2"), "OK");
  EXPECT_TRUE(until(client, "CONTROL 2 play", bar(200, 0, 0)));
  EXPECT_TRUE(until(client, "CONTROL 2 stop", gone));

  // The name changes on update.
  ASSERT_EQ(client.ask("PROGRAM 3"), "OK");
  EXPECT_TRUE(until(client, "CONTROL 3 play", [&](const QImage& img) {
    return bar(0, 0, 200)(img) && name_pixels(img) == 0;
  }));
  EXPECT_TRUE(until(client, R"(CONTROL 3 update {"name":"WWWWWWWWWWWW"})",
                    [](const QImage& img) { return name_pixels(img) > 40; }));
  EXPECT_TRUE(until(client, "CONTROL 3 stop", gone));

  // A page with an import map, its colour from the mapped module, over the whole picture.
  ASSERT_EQ(client.ask("PROGRAM 4"), "OK");
  EXPECT_TRUE(until(client, "", [](const QImage& img) {
    return near(img.pixelColor(4, 4), 255, 0, 255) &&
           near(img.pixelColor(img.width() / 2, img.height() / 2), 255, 0, 255);
  }));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::ui
