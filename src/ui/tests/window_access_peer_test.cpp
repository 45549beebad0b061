// The first admin made in the window: Switcher Settings → Access → "TURN ON REMOTE ACCESS…",
// the name and password typed by the operator (xdotool on the real switcher under Xvfb). Then
// another machine's view of the HTTP port, from this machine's own address that is not a
// loopback one (curl binds its socket to it): refused (401) without credentials and with a wrong
// password, let in (200) with the typed account.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "support/line_client.hpp"
#include "support/operator_screen.hpp"
#include "support/window_test.hpp"

namespace qv::ui {
namespace {

using testing::free_port;
using testing::OperatorScreen;
using testing::Screen;
using testing::SwitcherProcess;
using namespace std::chrono_literals;

// The first IPv4 address of this machine outside 127.0.0.0/8.
std::optional<std::string> own_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (auto* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// curl from `from` to the HTTP port: the status code, 0 when curl failed.
int http(const std::string& from, std::uint16_t port, const std::string& path,
         const std::string& extra = "") {
  const auto line = fmt::format(
      "curl -s -o /dev/null -w '%{{http_code}}' --max-time 20 --interface {0} {3} "
      "'http://{0}:{1}{2}'",
      from, port, path, extra);
  FILE* out = ::popen(line.c_str(), "r");
  if (!out) return 0;
  char buf[16] = {};
  const auto n = std::fread(buf, 1, sizeof buf - 1, out);
  ::pclose(out);
  return n ? std::atoi(buf) : 0;
}

class AccessFromTheWindow : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    if (auto tool = testing::missing_x_tool()) {
      if (std::getenv("CI")) FAIL() << *tool << " not installed (scripts/install-deps.sh)";
      GTEST_SKIP() << *tool << " not installed (scripts/install-deps.sh)";
    }
    if (std::system("command -v curl >/dev/null 2>&1") != 0) FAIL() << "curl not installed";
    auto gpu = engine::gpu::pick_adapter(std::nullopt);
    if (!gpu) QV_MISSING(Gpu) << gpu.error();
  }
};

TEST_P(AccessFromTheWindow, TheTypedFirstAdminLetsAnotherAddressIn) {
  const Screen screen = GetParam();
  const auto from = own_address();
  if (!from) {
    if (std::getenv("CI")) FAIL() << "this machine has no address outside 127.0.0.0/8";
    GTEST_SKIP() << "this machine has no address outside 127.0.0.0/8";
  }
  test_support::TempDir dir("ui-access");
  ASSERT_TRUE(testing::save_welcomed(dir.path()));
  const auto http_port = free_port();
  ASSERT_NE(http_port, 0);
  OperatorScreen op(
      dir.path(), screen,
      {"--http-port", std::to_string(http_port), "--osc-port", "0", "--tcp-port", "0", "--api-bind",
       "0.0.0.0",
       testing::small_production(dir.path(), {{"syn:bars", "BARS"}, {"syn:uyvy:25", "UYVY"}})
           .string()},
      "access");
  ASSERT_TRUE(op.started()) << op.program().log();
  const auto sizes = main_view::sizes(float(screen.width), float(screen.height));
  ASSERT_TRUE(op.drawn(int(main_view::kTitleBarHeight + 10 + sizes.upper + 10 + 17)));
  ASSERT_TRUE(
      SwitcherProcess::wait_for([&] { return http(*from, http_port, "/api/state") != 0; }, 60s))
      << op.program().log();
  EXPECT_EQ(http(*from, http_port, "/api/state"), 401) << "before any admin";

  const auto frame = [&](const char* what) {
    std::optional<QRect> f;
    SwitcherProcess::wait_for(
        [&] {
          f = testing::dialog_frame(op.window());
          return f.has_value();
        },
        30s);
    EXPECT_TRUE(f) << "no dialog frame: " << what;
    return f.value_or(QRect(0, 0, screen.width, screen.height));
  };
  // Production → Switcher Settings…, its Access page, "TURN ON REMOTE ACCESS…".
  ASSERT_TRUE(op.click(210, 17));
  ASSERT_TRUE(op.click(254, 249));
  const auto settings = frame("switcher settings");
  ASSERT_TRUE(op.click(settings.left() + 51, settings.top() + 275));
  op.keep("access-page");
  ASSERT_TRUE(op.click(settings.left() + 333, settings.top() + 127));
  const auto setup = frame("remote access set-up");
  ASSERT_TRUE(op.click(setup.left() + 270, setup.top() + 130));
  ASSERT_TRUE(op.key("ctrl+a"));
  ASSERT_TRUE(op.type("chief"));
  ASSERT_TRUE(op.click(setup.left() + 270, setup.top() + 163));
  ASSERT_TRUE(op.type("correct horse 9"));
  ASSERT_TRUE(op.click(setup.left() + 270, setup.top() + 196));
  ASSERT_TRUE(op.type("correct horse 9"));
  op.keep("first-admin-typed");
  const auto img = op.window();
  const auto create = testing::colour_spot(
      img, setup.adjusted(setup.width() / 2, setup.height() / 2, 0, 0), QColor(51, 191, 82), 20);
  ASSERT_TRUE(create) << "no CREATE ADMIN button";
  ASSERT_TRUE(op.click(create->x(), create->y()));
  op.keep("first-admin-made");

  // Another address: no account, a wrong password, the typed account.
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        return http(*from, http_port, "/api/login",
                    "-H 'Content-Type: application/json' "
                    "-d '{\"user\":\"chief\",\"password\":\"correct horse 9\"}'") == 200;
      },
      30s))
      << op.program().log();
  EXPECT_EQ(http(*from, http_port, "/api/state"), 401);
  EXPECT_EQ(http(*from, http_port, "/api/login",
                 "-H 'Content-Type: application/json' "
                 "-d '{\"user\":\"chief\",\"password\":\"wrong horse 9\"}'"),
            401);
  const auto jar = dir / "cookies";
  EXPECT_EQ(http(*from, http_port, "/api/login",
                 fmt::format("-c '{}' -H 'Content-Type: application/json' "
                             "-d '{{\"user\":\"chief\",\"password\":\"correct horse 9\"}}'",
                             jar.string())),
            200);
  EXPECT_EQ(http(*from, http_port, "/api/state", fmt::format("-b '{}'", jar.string())), 200);
}

INSTANTIATE_TEST_SUITE_P(Screens, AccessFromTheWindow, ::testing::Values(Screen{1366, 768}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
