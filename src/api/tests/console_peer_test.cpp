// The web console in Debian's chromium (headless, a fresh profile, --no-sandbox) driven over
// the DevTools protocol by a python3 client, against an engine on the GPU (llvmpipe here) with
// the control API's HTTP server on loopback. Judged by what the page shows and what the engine
// did, each with a generous deadline as a safety net only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qv/api/http.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "runtime.hpp"
#include "support/api_fixture.hpp"
#include "support/peer.hpp"

namespace qv::api {
namespace {

using nlohmann::json;

// Drives the console page in headless Chromium against a running engine, and checks both the
// page's DOM and the switcher's state. Console::start() builds the chain from engine to API
// service, user store, io thread, HTTP server and browser driver, and a test must give up when it
// returns false. Requests to the driver are single "goto", "eval" or "wait" messages answered by
// one line, so an answer has to be read before the next request. Clicks reach the engine
// asynchronously, which is why their effects are polled with engine_shows() and not read once.
const char* const python = "/usr/bin/python3";

// Members are declared in the order start() fills them, since later ones refer to earlier ones:
// the service to the engine, the server to the service and the store. Destruction runs in reverse,
// so the temporary directory outlives what was opened in it.
struct Console {
  test_support::TempDir dir{"api-console"};
  std::optional<engine::Engine> engine;
  std::optional<ApiService> api;
  std::optional<access::Access> store;
  std::shared_ptr<rt::Runtime> runtime;
  std::thread io;
  std::unique_ptr<qv::net::Server> server;
  std::unique_ptr<test::Peer> browser;

  // False (with the test failed or skipped) when there is no GPU or no browser.
  bool start(bool trust_local) {
    auto ctx = engine::gpu::pick_adapter(std::nullopt);
    if (!ctx) {
      // GoogleTest's skip and fatal failure macros need a function returning void, hence the
      // lambda. A return inside it ends the lambda alone; the false after it is what stops the
      // test.
      [&] { QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error(); }();
      return false;
    }
    engine::EngineConfig config;
    config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
    // The programme picture check in FromThisMachine expects a width of 640, so the two numbers
    // change together.
    config.format.width = 640;
    config.format.height = 360;
    auto e = engine::Engine::start(*ctx, config, audio::starter());
    if (!e) {
      ADD_FAILURE() << e.error();
      return false;
    }
    engine = std::move(*e);
    // GUI actions are dropped here along with their reply senders, so these tests can't rely on a
    // command that the GUI has to carry out.
    api = ApiService::make(*engine, [](GuiAction, std::optional<ReplySender>) {});
    store = access::Access::load(dir.path() / "config");
    // The names and passwords are typed again in SignInAndAViewer.
    EXPECT_TRUE(store->add_user("boss", Role::Admin, "a long password").has_value());
    EXPECT_TRUE(store->add_user("wall", Role::Viewer, "another password").has_value());
    // With trust switched off the page asks for a login even on loopback. Otherwise the new
    // store's default stays, and the page connects without one.
    if (!trust_local) {
      EXPECT_TRUE(store->set_trust_local(false).has_value());
    }
    runtime = *rt::make_runtime(*store);
    // The thread holds its own shared_ptr, so the runtime can't be destroyed while run() is still
    // using it.
    io = std::thread([r = runtime] { r->io.run(); });
    // Port 0 lets the system choose a free port; url() asks the server which one it got.
    auto s = http::serve(*api, *store, "127.0.0.1", 0, rt::ws_starter(*api, runtime));
    if (!s) {
      ADD_FAILURE() << s.error();
      return false;
    }
    server = std::move(*s);
    std::filesystem::create_directories(dir.path() / "profile");
    browser = test::Peer::start(
        {python, test::peers_dir() + "/console_driver.py", (dir.path() / "profile").string()});
    // The driver's first line must be "ready". It is read here so that later answers line up with
    // their requests.
    const auto ready = browser ? browser->line(std::chrono::seconds(60)) : std::nullopt;
    EXPECT_EQ(ready, "ready") << "chromium over DevTools";
    return ready == "ready";
  }
  // The client goes before the server, and the server before the io loop stops. The join is
  // required, because destroying a joinable std::thread ends the process. The check on runtime
  // covers a start() that returned before the thread was made.
  ~Console() {
    browser.reset();
    server.reset();
    if (runtime) {
      runtime->io.stop();
      io.join();
    }
  }

  // Gives 0 when the input could not be added.
  std::uint64_t add_camera(const std::string& name) {
    test::SourceSpec spec;
    spec.name = name;
    return engine->lineup().add_input(test::make_source(spec)).value_or(0);
  }
  std::string url(const std::string& rest = "/") const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + rest;
  }
  void go(const std::string& rest = "/") {
    browser->say("goto " + url(rest));
    EXPECT_EQ(browser->line(std::chrono::seconds(60)), "ok");
  }
  // The answer is JSON, so results compare directly with C++ values. Silence for 60 seconds
  // becomes a marker string, which fails the comparison with a readable text.
  json eval(const std::string& expression) {
    browser->say("eval " + expression);
    const auto l = browser->line(std::chrono::seconds(60));
    return l ? json::parse(*l) : json("<no answer>");
  }
  // False for an answer other than "ok" as well as for no answer in time.
  bool wait(const std::string& expression) {
    browser->say("wait " + expression);
    return browser->line(std::chrono::seconds(60)) == "ok";
  }
  // Polls a fresh state up to 2000 times with 10 ms between, so it gives up after about 20
  // seconds.
  template <class F>
  bool engine_shows(F done) {
    for (int i = 0; i < 2000; ++i) {
      if (done(engine->switcher().state())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

const std::string connected = R"(document.getElementById("conn").textContent==="● connected")";

TEST(ConsoleInChromium, FromThisMachine) {
  Console c;
  if (!c.start(true)) return;
  const auto cam = c.add_camera("Camera A");
  // A name that is HTML markup. Inserted as HTML it would create an img whose error handler sets
  // window.pwned; the checks below want it shown as text, with no such element and the variable
  // undefined.
  const auto odd = c.add_camera("<img src=x onerror=window.pwned=1>");
  c.engine->display().set_multiview({common::Multiview::make_default()});
  // CUT takes what is in preview, so Camera A has to be there before the click.
  c.engine->switcher().command(common::command::Preview{common::bus_source::Input{cam}});
  c.go();
  ASSERT_TRUE(c.wait(connected));
  // Tiles by name (as text), the programme monitor and the tiles get pictures.
  ASSERT_TRUE(c.wait("document.querySelectorAll('#tiles .tile').length===2"));
  EXPECT_EQ(c.eval("[...document.querySelectorAll('#tiles .name')].map(n=>n.textContent)"),
            json({"Camera A", "<img src=x onerror=window.pwned=1>"}));
  EXPECT_EQ(c.eval("document.querySelectorAll('#tiles img[src=x]').length"), 0);
  EXPECT_TRUE(c.wait("document.getElementById('pgmImg').naturalWidth===640"));
  EXPECT_TRUE(
      c.wait("[...document.querySelectorAll('#tiles img')].every(i=>i.naturalWidth===320)"));
  EXPECT_EQ(c.eval("typeof window.pwned"), "undefined");
  // CUT, AUTO and FTB change the engine; the T-bar sends "tbar".
  c.eval("document.querySelector('#classic [data-line=cut]').click()");
  EXPECT_TRUE(c.engine_shows([&](const common::SwitcherState& s) {
    return s.program == common::BusSource(common::bus_source::Input{cam});
  }));
  // Sets the target for AUTO directly in the engine, so the result does not depend on what the cut
  // left in preview.
  c.engine->switcher().command(common::command::Preview{common::bus_source::Input{odd}});
  c.eval("document.querySelector('#classic [data-line=auto]').click()");
  EXPECT_TRUE(c.engine_shows([&](const common::SwitcherState& s) {
    return s.program == common::BusSource(common::bus_source::Input{odd});
  }));
  c.eval("document.querySelector('#classic [data-line=ftb]').click()");
  EXPECT_TRUE(c.engine_shows([](const common::SwitcherState& s) { return s.ftb_on; }));
  EXPECT_TRUE(c.wait("document.getElementById('chipFtb').classList.contains('red')"));
  // Setting value from a script fires no event, so the input event is dispatched by hand.
  c.eval(
      "(()=>{const t=document.getElementById('tbar');t.value=0.5;"
      "t.dispatchEvent(new Event('input'))})()");
  EXPECT_TRUE(c.engine_shows([](const common::SwitcherState& s) { return s.position > 0.4f; }));
  // The Panel view with only AUDIO open, whatever was stored; a multiview cell sends preview.
  c.go("/?again#view=panel&open=audio");  // a new address: the page loads again
  ASSERT_TRUE(c.wait(connected));
  EXPECT_TRUE(c.wait("document.getElementById('panel').style.display==='block'"));
  EXPECT_EQ(c.eval("[...document.querySelectorAll('section.open')].map(s=>s.id)"),
            json({"sec-audio"}));
  // Without a cell, querySelector would give null and the click would throw, so the cells are
  // awaited first.
  ASSERT_TRUE(c.wait("document.querySelectorAll('#slots .cell').length>0"));
  c.eval("document.querySelector('#slots .cell').click()");
  EXPECT_TRUE(c.engine_shows([&](const common::SwitcherState& s) {
    return s.preview == common::BusSource(common::bus_source::Input{cam});
  }));
  // The console switched off: the refusal page.
  ASSERT_TRUE(c.store->set_web_console(false).has_value());
  // go() still expects "ok", since the refusal is itself a page that loads.
  c.go();
  EXPECT_EQ(c.eval("document.title"), "Varek Switcher");
}

TEST(ConsoleInChromium, SignInAndAViewer) {
  Console c;
  if (!c.start(false)) return;
  c.add_camera("Camera A");
  c.go();
  ASSERT_TRUE(c.wait("document.getElementById('login').style.display==='flex'"));
  EXPECT_EQ(c.eval("document.getElementById('loginMsg').textContent"),
            "Log in to control the switcher.");
  // json().dump() quotes and escapes the text into a valid JavaScript string literal.
  auto sign_in = [&](const std::string& user, const std::string& password) {
    c.eval("(()=>{document.getElementById('user').value=" + json(user).dump() +
           ";document.getElementById('pass').value=" + json(password).dump() +
           ";document.querySelector('#loginForm button').click()})()");
  };
  sign_in("boss", "wrong");
  ASSERT_TRUE(
      c.wait("document.getElementById('loginMsg').textContent==='wrong key, password or session'"));
  // Reads the computed colour, so the style sheet is tested and not just a class name.
  EXPECT_EQ(c.eval("getComputedStyle(document.getElementById('loginMsg')).color"),
            "rgb(224, 36, 36)");
  // Uses the same form without a reload, so a failed attempt must leave it usable.
  sign_in("wall", "another password");
  ASSERT_TRUE(c.wait(connected));
  EXPECT_EQ(c.eval("document.getElementById('login').style.display"), "none");
  // A Viewer: dimmed and disabled; ON AIR still sends, and the refusal shows.
  EXPECT_TRUE(c.wait("document.body.classList.contains('readonly')"));
  EXPECT_EQ(c.eval("[...document.querySelectorAll('#classic button')].every(b=>b.disabled)"), true);
  EXPECT_EQ(c.eval("document.getElementById('tbar').disabled"), true);
  c.eval("document.getElementById('chipAir').click()");
  EXPECT_TRUE(c.wait("document.getElementById('err').textContent.startsWith('not allowed')"));
  EXPECT_EQ(c.eval("document.getElementById('who').textContent"), "user wall · Viewer");
}

}  // namespace
}  // namespace qv::api
