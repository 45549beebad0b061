// The first admin made in the window: Switcher Settings → Access → "TURN ON REMOTE ACCESS…",
// the name and password typed by the operator (xdotool on the real switcher under Xvfb). Then
// another machine's view of the HTTP port, from this machine's own address that is not a
// loopback one (curl binds its socket to it): refused (401) without credentials and with a wrong
// password, let in (200) with the typed account. And the NMOS node, which takes connection
// changes from anyone: its page says so, and the node listens on the address the operator picks.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The status of a plain GET of the NMOS node's API root at `to` (a loopback address of this
// machine), 0 when nothing answered there.
int nmos_root(const std::string& to, std::uint16_t port) {
  const auto line = fmt::format(
      "curl -s -o /dev/null -w '%{{http_code}}' --max-time 20 'http://{}:{}/x-nmos/'", to, port);
  FILE* out = ::popen(line.c_str(), "r");
  if (!out) return 0;
  char buf[16] = {};
  const auto n = std::fread(buf, 1, sizeof buf - 1, out);
  ::pclose(out);
  return n ? std::atoi(buf) : 0;
}

// The widget of that accessible name as the program listed it once the window has settled: its
// text and place.
std::optional<std::pair<std::string, QRect>> listed(OperatorScreen& op, const std::string& name) {
  op.settle();
  const auto j = nlohmann::json::parse(
      SwitcherProcess::read(op.program().capture_dir() / "ui-widgets.json"), nullptr, false);
  if (!j.is_array()) return std::nullopt;
  for (const auto& w : j)
    if (w.value("access", "") == name) {
      const auto& r = w["rect"];
      return std::pair{w.value("text", ""),
                       QRect(r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>())};
    }
  return std::nullopt;
}

// The drop-down on the row of the label of that text.
std::optional<QRect> drop_down_beside(OperatorScreen& op, const std::string& label) {
  op.settle();
  const auto j = nlohmann::json::parse(
      SwitcherProcess::read(op.program().capture_dir() / "ui-widgets.json"), nullptr, false);
  if (!j.is_array()) return std::nullopt;
  const auto rect = [](const nlohmann::json& r) {
    return QRect(r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>());
  };
  std::optional<QRect> row;
  for (const auto& w : j)
    if (w.value("class", "") == "QLabel" && w.value("text", "") == label) row = rect(w["rect"]);
  if (!row) return std::nullopt;
  for (const auto& w : j)
    if (w.value("class", "") == "QComboBox") {
      const auto at = rect(w["rect"]);
      if (at.top() <= row->center().y() && row->center().y() <= at.bottom()) return at;
    }
  return std::nullopt;
}

// The NMOS node switched on, on every address: its page in Switcher Settings says that IS-05
// takes connection changes from any caller and any web page's origin. The operator picks the
// loopback address on the page's "Listen on"; started again, the node answers there and nowhere
// else (another loopback address finds nothing).
TEST_P(AccessFromTheWindow, TheNmosPageSaysTheNodeIsOpenAndTheNodeListensWherePicked) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-nmos-listen");
  const auto nmos_port = free_port();
  records::SwitcherConfig config;
  config.labs.st2110 = true;
  config.nmos.enabled = true;
  config.nmos.port = nmos_port;
  ASSERT_TRUE(testing::save_welcomed(dir.path(), config));
  const auto args = std::vector<std::string>{
      "--http-port",
      "0",
      "--osc-port",
      "0",
      "--tcp-port",
      "0",
      "--api-bind",
      "127.0.0.1",
      testing::small_production(dir.path(), {{"syn:bars", "BARS"}}).string()};
  {
    OperatorScreen op(dir.path(), screen, args, "nmos-listen");
    ASSERT_TRUE(op.started()) << op.program().log();
    const auto sizes = main_view::sizes(float(screen.width), float(screen.height));
    ASSERT_TRUE(op.drawn(int(main_view::kTitleBarHeight + 10 + sizes.upper + 10 + 17)));
    // On every address: another loopback address reaches it too.
    ASSERT_TRUE(
        SwitcherProcess::wait_for([&] { return nmos_root("127.0.0.2", nmos_port) == 200; }, 60s))
        << op.program().log();
    EXPECT_EQ(nmos_root("127.0.0.1", nmos_port), 200);

    ASSERT_TRUE(op.press("Production"));
    ASSERT_TRUE(op.press("Switcher Settings…")) << op.controls().names();
    ASSERT_TRUE(testing::dialog_frame(op.window()));
    ASSERT_TRUE(op.press("NMOS")) << op.controls().names();
    ASSERT_TRUE(SwitcherProcess::wait_for(
        [&] { return listed(op, "NMOS is open to any caller").has_value(); }, 30s))
        << op.controls().names();
    op.keep("nmos-page");
    const auto note = listed(op, "NMOS is open to any caller");
    ASSERT_TRUE(note);
    EXPECT_NE(note->first.find("IS-05 changes connections for any caller, from any web page's "
                               "origin"),
              std::string::npos)
        << note->first;
    EXPECT_FALSE(note->second.isEmpty());

    // "Listen on": the entries one after the other until the saved settings name the loopback
    // address (the adapters' order is the machine's).
    const auto box = drop_down_beside(op, "Listen on");
    ASSERT_TRUE(box) << "no drop-down on the Listen on row";
    std::string listen;
    for (int i = 1; i < 12 && listen != "127.0.0.1"; ++i) {
      ASSERT_TRUE(op.click(box->center().x(), box->center().y()));
      std::string keys = "Home ";
      for (int k = 0; k < i; ++k) keys += "Down ";
      ASSERT_TRUE(op.key(keys + "Return"));
      SwitcherProcess::wait_for(
          [&] {
            const auto saved = nlohmann::json::parse(
                SwitcherProcess::read(records::ConfigFile(dir.path() / "cfg").path()), nullptr,
                false);
            listen = saved.is_object() && saved["nmos"].is_object()
                         ? saved["nmos"].value("listen", "")
                         : "";
            return !listen.empty();
          },
          10s);
    }
    op.keep("nmos-listen-picked");
    ASSERT_EQ(listen, "127.0.0.1");
  }
  // Started again on those settings: on the loopback address only, once the port is free again
  // (what holds it when it is not, said).
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return testing::port_bindable(SOCK_STREAM, nmos_port, true); }, 60s))
      << testing::output_of(fmt::format(
             "ss -tanp 'sport = :{0}'; for p in $(ss -Htanp 'sport = :{0}' | grep -o 'pid=[0-9]*' "
             "| cut -d= -f2 | sort -u); do ps -o pid,pgid,stat,wchan:32,args -p $p; done",
             nmos_port));
  std::filesystem::create_directories(dir.path() / "again");
  std::filesystem::copy(
      dir.path() / "cfg", dir.path() / "again" / "cfg",
      std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
  SwitcherProcess::Options o;
  o.args = args;
  SwitcherProcess again(dir.path() / "again", o);
  ASSERT_TRUE(again.wait_log("UI running on the engine's device")) << again.log();
  ASSERT_TRUE(
      SwitcherProcess::wait_for([&] { return nmos_root("127.0.0.1", nmos_port) == 200; }, 60s))
      << again.log();
  EXPECT_EQ(nmos_root("127.0.0.2", nmos_port), 0) << "the node answered on another address";
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait_exit(), 0) << again.log();
}

INSTANTIATE_TEST_SUITE_P(Screens, AccessFromTheWindow, ::testing::Values(Screen{1366, 768}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
