// The HTTP control routes: the request layer (credentials, this machine's trust and web pages),
// the REST routes, sign-in, and a real server on loopback.
#include "qv/api/http.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qv/net/client.hpp"
#include "qv/test_support/files.hpp"
#include "support/api_fixture.hpp"

namespace qv::api {
namespace {

using nj = nlohmann::json;
using test::make_rig;

// Builds a request as the server would hand it to the router, without a socket. The target is
// split at its first "?": "/api/state?key=q" gives the path "/api/state" and the query "key=q",
// and without a "?" the query stays empty. Nothing is percent-decoded here. The default peer is
// loopback, so a request counts as coming from this machine unless a test names another.
net::Request request(std::string method, std::string target, net::Fields headers = {},
                     std::string body = {}, std::string peer = "127.0.0.1") {
  net::Request r;
  r.method = std::move(method);
  // Copied, not moved, because the split below still reads target.
  r.target = target;
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.remote_address = std::move(peer);
  return r;
}

// Drives the routes in process through the router. The routes are built from the rig's API and the
// store, so both are declared before the router and outlive it. Tests may change the store or the
// context after construction, and the next call sees the change. With users set, one administrator
// exists from the start, so the store is no longer waiting for its first account.
struct Served {
  std::unique_ptr<test::Rig> rig = make_rig();
  test_support::TempDir dir{"api-http"};
  access::Access store = access::Access::load(dir.path());
  net::Router router;
  explicit Served(bool users = false) {
    if (users) {
      EXPECT_TRUE(store.add_user("Boss", Role::Admin, "a long password").has_value());
    }
    router = http::routes(*rig->api, store);
  }
  net::Response call(net::Request r) const { return router.dispatch(std::move(r)); }
};

TEST(HttpCredentials, BearerTokenAndCookies) {
  struct Case {
    net::Fields headers;
    std::string target;
    std::optional<std::string> token;
  };
  // A bearer header wins over the query even when its token is empty: "Bearer " gives "", not "q".
  // Only the spellings "Bearer" and "bearer" count, so "BEARER" falls through to the query, where
  // the first of two keys is taken. The query value comes back undecoded, and "akey" doesn't match
  // because the whole name is compared. No token at all is nullopt, which differs from an empty
  // one.
  const std::vector<Case> cases = {
      {{{"Authorization", "Bearer abc"}}, "/api/state?key=q", "abc"},
      {{{"Authorization", "bearer abc"}}, "/api/state", "abc"},
      {{{"Authorization", "Bearer "}}, "/api/state?key=q", ""},
      {{{"Authorization", "BEARER abc"}}, "/api/state?x=1&key=q&key=r", "q"},
      {{{"Authorization", "Basic abc"}}, "/api/state", std::nullopt},
      {{}, "/api/state?key=a%20b", "a%20b"},
      {{}, "/api/state?akey=1", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::bearer_token(request("GET", c.target, c.headers)), c.token) << c.target;

  struct Cookie {
    net::Fields headers;
    std::optional<std::string> value;
  };
  // Names match exactly: case, a space before "=" or a longer name makes a different cookie. A
  // second Cookie header is searched when the first lacks the name, and an empty value is still a
  // value, not an absence.
  const std::vector<Cookie> cookies = {
      {{{"Cookie", "a=1; qv_session=tok; b=2"}}, "tok"},
      {{{"Cookie", "qv_session =tok"}}, std::nullopt},
      {{{"Cookie", "QV_SESSION=tok"}}, std::nullopt},
      {{{"Cookie", "qv_session2=tok"}}, std::nullopt},
      {{{"Cookie", "a=1"}, {"Cookie", "qv_session=two"}}, "two"},
      {{{"Cookie", "qv_session="}}, ""},
  };
  for (const auto& c : cookies)
    EXPECT_EQ(http::cookie_value(request("GET", "/", c.headers), "qv_session"), c.value);
}

TEST(HttpRequestLayer, WebPagesCannotUseThisMachinesTrust) {
  struct Case {
    net::Fields headers;
    bool passes;
  };
  // The peer is loopback in each row, so the headers alone decide. A client that sends none of
  // them passes. Host must name loopback, since a page can reach this machine under a name of its
  // own, as the "mybox.local" row does. An Origin must agree with Host, ignoring case and a
  // trailing slash, and is refused when there is no Host to compare it with. Sec-Fetch-Site must
  // be absent or same-origin.
  const std::vector<Case> cases = {
      {{}, true},
      {{{"Host", "127.0.0.1:7890"}}, true},
      {{{"Host", "[::1]:7890"}}, true},
      {{{"Host", "LOCALHOST:7890"}}, true},
      {{{"Host", "mybox.local:7890"}}, false},
      {{{"Host", "localhost:7890"}, {"Origin", "http://evil.example"}}, false},
      {{{"Host", "localhost:7890"},
        {"Origin", "http://localhost:7890"},
        {"Sec-Fetch-Site", "same-origin"}},
       true},
      {{{"Host", "127.0.0.1:7890"}, {"Origin", "http://127.0.0.1:7890/"}}, true},
      {{{"Host", "LOCALHOST:7890"}, {"Origin", "http://localhost:7890"}}, true},
      {{{"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Sec-Fetch-Site", "same-site"}}, false},
      {{{"Origin", "http://localhost:7890"}}, false},
  };
  Served s;
  // Each row is checked twice: on the rule itself and through a route, where a refusal has to come
  // out as a 403 with advice instead of a 401 that would ask for a login.
  for (const auto& c : cases) {
    EXPECT_EQ(http::local_trust_allowed(request("GET", "/api/state", c.headers)), c.passes)
        << (c.headers.empty() ? "" : c.headers.front().second);
    const auto r = s.call(request("GET", "/api/state", c.headers));
    EXPECT_EQ(r.status, c.passes ? 200 : 403);
    if (!c.passes) {
      EXPECT_EQ(nj::parse(r.body)["error"],
                "a web page can't use this machine's trust: use an API key (Switcher Settings "
                "\u2192 Access)");
    }
  }
}

TEST(HttpRequestLayer, DenialsAndKeys) {
  Served s(true);
  // With local trust left on, the loopback requests below would pass without a key and none of the
  // 401 answers could be seen.
  ASSERT_TRUE(s.store.set_trust_local(false).has_value());
  const auto key = *s.store.create_key("Panel", Role::Viewer);
  auto r = s.call(request("GET", "/api/state"));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(nj::parse(r.body),
            nj::parse(R"({"error":"access key or login needed","login":true,"setup":false})"));
  // A wrong method is answered only after the request layer.
  EXPECT_EQ(s.call(request("DELETE", "/api/state")).status, 401);
  // With a valid key the same request gets past the request layer, so the wrong method shows as a
  // 405. Allow lists HEAD wherever there is a GET route; a route with POST only lists just POST.
  r = s.call(request("DELETE", "/api/state", {{"Authorization", "Bearer " + key}}));
  EXPECT_EQ(r.status, 405);
  ASSERT_FALSE(r.headers.empty());
  EXPECT_EQ(r.headers.front(), (std::pair<std::string, std::string>{"Allow", "GET, HEAD"}));
  // HEAD is answered by the GET route (the server drops the body).
  r = s.call(request("HEAD", "/api/tally", {{"Authorization", "Bearer " + key}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(s.call(request("HEAD", "/api/tally")).status, 401);
  r = s.call(request("GET", "/api/command", {{"Authorization", "Bearer " + key}}));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.headers.front(), (std::pair<std::string, std::string>{"Allow", "POST"}));
  r = s.call(request("PUT", "/api/inputs", {{"Authorization", "Bearer " + key}}));
  EXPECT_EQ(r.headers.front(), (std::pair<std::string, std::string>{"Allow", "GET, HEAD, POST"}));
  // No key is sent here: an unknown path is a 404 for anyone, unlike a known path, which asks for
  // credentials first.
  EXPECT_EQ(s.call(request("GET", "/api/unknown")).status, 404);
  // A Viewer reads the state but its command is refused as a 400.
  EXPECT_EQ(s.call(request("GET", "/api/state?key=" + key)).status, 200);
  // The key passes the request layer, since a Viewer may call the route. The role is checked when
  // the command itself runs, and the text names both the key and the role it has.
  r = s.call(request("POST", "/api/command?key=" + key, {{"Content-Type", "application/json"}},
                     "\"Cut\""));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(nj::parse(r.body)["error"], "not allowed: that needs Operator (key Panel is Viewer)");
  // The caller is reported as the key, with local false, although the request comes from loopback.
  r = s.call(request("GET", "/api/me", {{"Authorization", "Bearer " + key}}));
  EXPECT_EQ(nj::parse(r.body), nj::parse(R"({"who":"key Panel","role":"Viewer","local":false})"));
}

TEST(HttpRoutes, TextDoCommandAndInputs) {
  Served s;
  const auto a = s.rig->add_camera("A");
  s.rig->add_camera("B");
  // A text body runs line by line and the reply is that of the last command, so CUT then STATE
  // returns the state while the reverse order returns a plain ok. Both line endings are accepted,
  // and the empty end after the last one doesn't replace the reply.
  auto r = s.call(request("POST", "/api/text", {}, "CUT\r\nSTATE\r\n"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(nj::parse(r.body).contains("inputs"));
  r = s.call(request("POST", "/api/text", {}, "STATE\nCUT"));
  EXPECT_EQ(r.body, "{\"ok\":true}");
  // The batch stops at the first failing line and undoes nothing. PROGRAM A has taken effect,
  // PROGRAM B is never reached, so the program bus below is still on A.
  r = s.call(request("POST", "/api/text", {}, "PROGRAM A\nBOGUS\nPROGRAM B"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(nj::parse(r.body)["error"], "unknown command BOGUS (try HELP)");
  EXPECT_EQ(s.rig->engine.switcher().state().program,
            common::BusSource(common::bus_source::Input{a}));
  EXPECT_EQ(s.call(request("POST", "/api/text", {}, "")).body, "{\"ok\":true}");
  // The byte 0xff can't occur in UTF-8, so the body is refused as text before any command could be
  // read from it.
  EXPECT_EQ(s.call(request("POST", "/api/text", {}, "\xff")).status, 400);

  // The path segments after /api/do/ become the words of one command, and GET works as well as
  // POST.
  EXPECT_EQ(s.call(request("GET", "/api/do/PREVIEW/2")).body, "{\"ok\":true}");
  EXPECT_EQ(s.call(request("POST", "/api/do/PREVIEW/1")).body, "{\"ok\":true}");
  r = s.call(request("GET", "/api/do/HELP"));
  EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
  // Pins the length of the help text in bytes: an edit that changes the length must change this
  // number too.
  EXPECT_EQ(r.body.size(), 3359u);

  EXPECT_EQ(s.call(request("POST", "/api/command", {}, "\"Cut\"")).status, 415);
  // The body is valid JSON but no command. This route answers that with a 400 and a JSON error,
  // where the sign-in and add-input routes use 422 and plain text.
  r = s.call(request("POST", "/api/command", {{"Content-Type", "application/json"}}, "5"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(nj::parse(r.body)["error"], "invalid type: integer `5`, expected string or map");
  // The body reader: 127 levels deep at most, nothing after the value, not empty.
  const net::Fields type = {{"Content-Type", "application/ld+json"}};
  // Returns n opening and n closing brackets, so the value is nested n levels deep. At 127 the
  // reader accepts it and the refusal is about its type, in JSON. At 128 the reader itself gives
  // up, in plain text. The content type used here also shows that a "+json" suffix counts as JSON.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  r = s.call(request("POST", "/api/command", type, nested(127)));
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(nj::parse(r.body)["error"].get<std::string>().starts_with("invalid type: sequence"))
      << r.body;
  r = s.call(request("POST", "/api/command", type, nested(128)));
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with("Failed to parse the request body as JSON: recursion limit"))
      << r.body;
  r = s.call(request("POST", "/api/command", type, "\"Cut\" 5"));
  EXPECT_TRUE(r.body.starts_with("Failed to parse the request body as JSON: trailing")) << r.body;
  EXPECT_EQ(s.call(request("POST", "/api/command", type, "")).status, 400);
  EXPECT_EQ(
      s.call(request("POST", "/api/command", {{"Content-Type", "text/plain"}}, "\"Cut\"")).status,
      415);
  // A charset parameter after the media type is accepted. The input is named by its ID text, and
  // the preview bus is then compared with the ID that add_camera returned.
  r = s.call(request("POST", "/api/command", {{"Content-Type", "application/json; charset=utf-8"}},
                     "{\"Preview\":{\"Input\":\"" + s.rig->id_text(a) + "\"}}"));
  EXPECT_EQ(r.body, "{\"ok\":true}");
  EXPECT_EQ(s.rig->engine.switcher().state().preview,
            common::BusSource(common::bus_source::Input{a}));

  r = s.call(
      request("POST", "/api/inputs", {{"Content-Type", "application/json"}}, "{\"spec\":\"mix\"}"));
  ASSERT_EQ(r.status, 200) << r.body;
  // The ID is only known from the reply, and the delete below needs it: inputs are removed by ID,
  // not by name.
  const auto id = nj::parse(r.body)["id"].get<std::string>();
  EXPECT_EQ(
      s.call(request("POST", "/api/inputs", {{"Content-Type", "application/json"}}, "{}")).status,
      422);
  // The path segment is decoded before the lookup, so "Mix%201" is reported as "Mix 1".
  EXPECT_EQ(s.call(request("DELETE", "/api/inputs/Mix%201")).body,
            "{\"error\":\"no input with ID Mix 1\"}");
  EXPECT_EQ(s.call(request("DELETE", "/api/inputs/" + id)).body, "{\"ok\":true}");
  // The added input is gone again and the two cameras remain.
  EXPECT_EQ(s.rig->engine.lineup().inputs().size(), 2u);
  EXPECT_EQ(s.call(request("GET", "/api/outputs")).body, "[]");
}

TEST(HttpSignIn, LoginLogoutAndMe) {
  Served s;
  // The name has spaces around it and a lower-case first letter. Once Ana exists this still signs
  // her in, and the reply gives the name as stored.
  const auto body = std::string(R"({"user":" ana ","password":"a long password"})");
  const net::Fields type = {{"Content-Type", "application/json"}};
  auto r = s.call(request("POST", "/api/login", type, body));
  EXPECT_EQ(r.status, 401);
  // While there are no accounts, a refused sign-in says so with setup true, so a client can tell
  // this from a wrong password. After the accounts are added, the same kind of refusal carries
  // setup false.
  EXPECT_EQ(nj::parse(r.body)["setup"], true);
  // The first account is an administrator.
  ASSERT_TRUE(s.store.add_user("Boss", Role::Admin, "another long password").has_value());
  ASSERT_TRUE(s.store.add_user("Ana", Role::Operator, "a long password").has_value());
  r = s.call(request("POST", "/api/login", type, body));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(nj::parse(r.body), nj::parse(R"({"ok":true,"user":"Ana","role":"Operator"})"));
  // Exactly one header is expected, the one with the cookie. Its age of 43200 seconds is 12 hours.
  ASSERT_EQ(r.headers.size(), 1u);
  const auto cookie = r.headers[0].second;
  EXPECT_TRUE(cookie.starts_with("qv_session=")) << cookie;
  EXPECT_TRUE(cookie.ends_with("; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200")) << cookie;
  r = s.call(request("POST", "/api/login", type, R"({"user":"Ana","password":"wrong"})"));
  EXPECT_EQ(nj::parse(r.body), nj::parse(R"({"error":"wrong key, password or session",
                                                 "login":true,"setup":false})"));
  // A failed sign-in must not hand out a cookie or clear an existing one.
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(s.call(request("POST", "/api/login", type, R"({"user":"Ana"})")).status, 422);
  // Logging out needs no session. It clears the cookie by sending an empty value with age 0 and
  // the same path, since a browser keeps cookies with different paths apart.
  r = s.call(request("POST", "/api/logout"));
  EXPECT_EQ(r.body, "{\"ok\":true}");
  EXPECT_EQ(r.headers.at(0).second, "qv_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  // With no cookie sent, the request falls back on local trust, which stays on after accounts are
  // added.
  EXPECT_EQ(nj::parse(s.call(request("GET", "/api/me")).body)["who"], "this machine");
}

TEST(HttpServer, RealClientOnLoopback) {
  auto rig = make_rig();
  test_support::TempDir dir("api-http-real");
  auto store = access::Access::load(dir.path());
  // Port 0 would leave the server off in the service's start; here the test asks the layer for
  // a free one directly.
  net::ServerOptions o;
  o.address = "127.0.0.1";
  o.limits.body_bytes = 2u << 20;
  // The routes refer to the rig and the store, so both are declared earlier and are destroyed
  // after the server has gone.
  auto server = net::Server::start(o, http::routes(*rig->api, store));
  ASSERT_TRUE(server.has_value()) << server.error();
  // The port has to be read back from the running server, because the system picks it at the
  // start.
  const auto base = fmt::format("http://127.0.0.1:{}", (*server)->port());
  net::ClientRequest get;
  get.url = base + "/api/state";
  auto r = net::fetch(get);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(nj::parse(r->body).contains("switcher"));
  net::ClientRequest big;
  big.method = "POST";
  big.url = base + "/api/text";
  // A body of newlines holds only empty commands, so a full-size body is accepted and answered
  // with a plain ok without touching the switcher. The same request is then sent again with one
  // byte more to cross the limit.
  big.body = std::string(2u << 20, '\n');
  // The limit under test is the body's size: the server runs its two million empty lines, which
  // takes more than the usual 15 s on a loaded machine.
  big.time_limit = std::chrono::minutes(3);
  r = net::fetch(big);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"ok\":true}");
  big.body.push_back('\n');
  r = net::fetch(big);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 413);
  // A port already taken fails with the address in the text.
  auto taken = http::serve(*rig->api, store, "127.0.0.1", (*server)->port());
  // The first server is still running and holds the port, so the second start has to fail. Only
  // the start of the text is compared; the reason after it is left open.
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(taken.error().starts_with(fmt::format("HTTP on 127.0.0.1:{}: ", (*server)->port())))
      << taken.error();
}

}  // namespace
}  // namespace qv::api

namespace qv::api {
namespace {

TEST(HttpSdp, EssenceAndRefusals) {
  Served s;
  ApiContext ctx;
  OutputStatus rtmp;
  // Three outputs cover the cases: one that isn't ST 2110, one with a video address only, and one
  // with both video and audio addresses.
  rtmp.id = 1;
  rtmp.config.kind = records::output_kind::Rtmp{"rtmp://a.example.com/live/k"};
  OutputStatus video;
  video.id = 2;
  video.name = "Studio";
  video.config.kind = records::output_kind::St2110{"239.1.1.1:5004", std::nullopt, std::nullopt};
  // Copies the video output, so the name and the remaining settings are shared and only the ID and
  // the addresses differ.
  OutputStatus both = video;
  both.id = 3;
  both.config.kind = records::output_kind::St2110{"239.1.1.2:5004", "239.1.1.3:5006", std::nullopt};
  ctx.outputs = {rtmp, video, both};
  s.rig->api->set_context(ctx);
  auto get = [&](const std::string& target) { return s.call(request("GET", target)); };
  auto has = [](const net::Response& r, std::string_view what) {
    return r.body.find(what) != std::string::npos;
  };
  // The sections each essence selects.
  struct Case {
    std::string target;
    bool video, audio;
  };
  // A missing or empty essence means both, values ignore case, and other query members are
  // ignored. Output 2 has no audio address, so asking for both gives its video section alone and
  // is not refused.
  const std::vector<Case> cases = {
      {"/api/outputs/3/sdp", true, true},
      {"/api/outputs/3/sdp?essence=both", true, true},
      {"/api/outputs/3/sdp?essence=", true, true},
      {"/api/outputs/3/sdp?essence=video", true, false},
      {"/api/outputs/3/sdp?essence=VIDEO", true, false},
      {"/api/outputs/3/sdp?x=1&essence=Audio", false, true},
      {"/api/outputs/2/sdp", true, false},
  };
  for (const auto& c : cases) {
    const auto r = get(c.target);
    ASSERT_EQ(r.status, 200) << c.target << " " << r.body;
    EXPECT_EQ(r.content_type, "application/sdp");
    EXPECT_EQ(r.headers, (net::Fields{{"Cache-Control", "no-cache"}}));
    EXPECT_EQ(has(r, "m=video"), c.video) << c.target;
    EXPECT_EQ(has(r, "m=audio"), c.audio) << c.target;
  }
  EXPECT_EQ(get("/api/outputs/3/sdp?essence=VIDEO").body,
            get("/api/outputs/3/sdp?essence=video").body);
  struct Refusal {
    std::string target;
    int status;
    std::string error;  // of the JSON body; empty for a plain-text or empty body
  };
  // A number that can't be read is a 400 before any output is looked up; a readable one that fits
  // no ST 2110 output is a 404 with a reason. Asking output 2 for audio by name is refused,
  // although the request without an essence succeeds. The last two paths match no route at all.
  const std::vector<Refusal> refusals = {
      {"/api/outputs/1/sdp", 404, "output 1 isn't an ST 2110 output"},
      {"/api/outputs/9/sdp", 404, "no output 9"},
      {"/api/outputs/2/sdp?essence=audio", 404, "this output sends no audio"},
      {"/api/outputs/x/sdp", 400, ""},
      {"/api/outputs/-1/sdp", 400, ""},
      {"/api/outputs/2/sdpx", 404, ""},
      {"/api/outputs/2", 404, ""},
  };
  for (const auto& c : refusals) {
    const auto r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (!c.error.empty()) {
      EXPECT_EQ(nj::parse(r.body)["error"], c.error) << c.target;
    }
  }
  EXPECT_EQ(s.call(request("POST", "/api/outputs/2/sdp")).status, 405);
}

}  // namespace
}  // namespace qv::api

namespace qv::api {
namespace {

TEST(HttpConsole, PageAndRefusals) {
  // The settings are switched off one after another and never back on, so the steps must stay in
  // this order: the page itself first, then remote access, then the console as a whole.
  Served s(true);
  auto r = s.call(request("GET", "/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(r.headers, (net::Fields{{"Cache-Control", "no-cache"}}));
  EXPECT_TRUE(r.body.starts_with("<!doctype html>"));
  // One self-contained page: nothing fetched from elsewhere, server texts set as text only.
  for (const char* absent : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                             "<script src", "<link", "http://", "https://"})
    EXPECT_EQ(r.body.find(absent), std::string::npos) << absent;
  // Ties the page to what it depends on: the names it uses in quotes, the routes it calls and the
  // texts it shows. Renaming one of these in the page fails here.
  for (const char* present :
       {"<title>Varek Switcher Control</title>", "#0e0e12", "\"qv-view\"", "\"qv-tap\"",
        "\"qv-mv\"", "/api/ws", "/api/snapshot/", "● connected", "● disconnected — retrying…",
        "Log in to control the switcher.", "not connected"})
    EXPECT_NE(r.body.find(present), std::string::npos) << present;
  // Another machine gets the page (it signs in itself), unless remote access is off.
  EXPECT_EQ(s.call(request("GET", "/", {}, {}, "192.0.2.7")).status, 200);
  // The router isn't rebuilt, so the refusal below shows that the page route reads the setting at
  // each request. The refusal is a page too, since a browser will show it.
  ASSERT_TRUE(s.store.set_remote(false).has_value());
  r = s.call(request("GET", "/", {}, {}, "192.0.2.7"));
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(r.body.find("<p>Remote access is switched off"), std::string::npos) << r.body;
  // The console switched off: refused even here.
  ASSERT_TRUE(s.store.set_web_console(false).has_value());
  r = s.call(request("GET", "/"));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<title>Varek Switcher</title>"), std::string::npos);
  const auto text = access::denied_text(access::Denied::WebConsoleOff);
  std::string shown = text;
  // The page shows the shared refusal text as a sentence, with a capital first letter and a full
  // stop. The cast to unsigned char is needed because toupper is undefined for a negative char.
  shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
  EXPECT_NE(r.body.find("<p>" + shown + ".</p>"), std::string::npos) << r.body;
  // GET / never meets the request layer: no credentials needed, HEAD answered too.
  EXPECT_EQ(s.call(request("HEAD", "/")).status, 403);
}

}  // namespace
}  // namespace qv::api

namespace qv::api {
namespace {

TEST(HttpReplies, BuildersFixTypeAndCaching) {
  struct Case {
    net::Response r;
    int status;
    std::string type, cache;
  };
  // The picture is marked no-store, so a cache may not keep it; the others are no-cache, so a kept
  // copy has to be checked again before use. The JPEG row gives its length of 4 because a string
  // built from the literal alone would end at the zero byte.
  const std::vector<Case> cases = {
      {http::html_response("<p>x</p>"), 200, "text/html; charset=utf-8", "no-cache"},
      {http::html_page_response(403, "<p>x</p>"), 403, "text/html; charset=utf-8", "no-cache"},
      {http::jpeg_response(std::string("\xff\xd8\0x", 4)), 200, "image/jpeg", "no-store"},
      {http::sdp_response("v=0\r\n"), 200, "application/sdp", "no-cache"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.status, c.status) << c.type;
    EXPECT_EQ(c.r.content_type, c.type);
    // Compares the full header list, so a builder that adds a second header fails too.
    EXPECT_EQ(c.r.headers, (net::Fields{{"Cache-Control", c.cache}})) << c.type;
  }
  // Index 2 is the JPEG row; a row inserted before it would shift this check to another body.
  EXPECT_EQ(cases[2].r.body.size(), 4u);  // bytes as given, a zero included
}

}  // namespace
}  // namespace qv::api
