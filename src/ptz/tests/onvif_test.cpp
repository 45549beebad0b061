// ONVIF: the session against a camera on loopback that checks every digest against its
// password; the reply reading and the address rule on their own.
#include "qv/ptz/onvif.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "qv/platform/log.hpp"
#include "qv/ptz/ptz.hpp"
#include "qv/records/production.hpp"
#include "support/onvif_sim.hpp"
#include "support/workers.hpp"

namespace qv::ptz {
namespace {

using testing::OnvifFault;
using testing::OnvifSim;
using Ops = std::vector<std::string>;

// What a session asks before its first command, in this order. The clock comes first because the
// signed requests after it carry a time stamp adjusted to it; the capabilities name the services,
// and the profiles give the token that commands are addressed to.
const Ops setup{"GetSystemDateAndTime", "GetCapabilities", "GetProfiles"};

Ops plus(Ops a, const Ops& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// sim is declared before session, which needs its port during construction.
struct Camera {
  OnvifSim sim;
  OnvifSession session{"127.0.0.1", sim.port(), "admin", "s3cret-pass"};
  Camera() { EXPECT_TRUE(sim.running()); }
};

// Three set-up requests and four commands make the seven calls: the set-up runs for Home and isn't
// repeated. Zoom travels as a ContinuousMove too, so that operation appears twice.
TEST(Onvif, SetsUpOnceThenSendsOnlyTheCommand) {
  Camera cam;
  ASSERT_TRUE(cam.session.execute(Home{}));
  ASSERT_TRUE(cam.session.execute(Move{0.25f, -1.0f}));
  ASSERT_TRUE(cam.session.execute(Zoom{-0.0f}));
  ASSERT_TRUE(cam.session.execute(Stop{}));
  const auto calls = cam.sim.calls();
  EXPECT_EQ(cam.sim.ops(),
            plus(setup, {"GotoHomePosition", "ContinuousMove", "ContinuousMove", "Stop"}));
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_FALSE(calls[0].has_security) << "the clock is asked unsigned";
  EXPECT_EQ(calls[0].path, "/onvif/device_service");
  EXPECT_EQ(calls[1].path, "/onvif/device_service");
  // The set-up moves through the services: the profiles are asked of the media service and
  // commands go to the PTZ service, at the addresses the camera reported.
  EXPECT_EQ(calls[2].path, "/onvif/media_service");
  EXPECT_EQ(calls[3].path, "/onvif/ptz_service");
  // Starts at 1 because the clock request, call 0, is unsigned and has no digest to check.
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i].digest_ok) << calls[i].op;
    EXPECT_EQ(calls[i].user, "admin");
  }
  for (const auto& c : calls) {
    EXPECT_EQ(c.content_type, "application/soap+xml; charset=utf-8");
    EXPECT_FALSE(c.sent_accept);
    EXPECT_FALSE(c.sent_expect);
    EXPECT_TRUE(c.body.starts_with(R"(<?xml version="1.0" encoding="UTF-8"?><s:Envelope )"));
  }
  EXPECT_NE(calls[3].body.find("<s:Body><tptz:GotoHomePosition><tptz:ProfileToken>prof1"
                               "</tptz:ProfileToken></tptz:GotoHomePosition></s:Body>"),
            std::string::npos);
  // Pan and tilt keep the signs they were given, unlike the NDI texts, where pan is negated.
  EXPECT_NE(calls[4].body.find(R"(<tptz:Velocity><tt:PanTilt x="0.250" y="-1.000"/>)"),
            std::string::npos);
  EXPECT_NE(calls[5].body.find(R"(<tt:Zoom x="-0.000"/>)"), std::string::npos);
  EXPECT_NE(calls[6].body.find("<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom>"),
            std::string::npos);
}

// Slot n is the camera preset named "QV n", with spaces around the name ignored. The session asks
// for the list before each store or recall, since the camera's token for a slot is found by that
// name.
TEST(Onvif, PresetsByName) {
  Camera cam;
  cam.sim.presets(R"(<tptz:Preset token="p&amp;3"><tt:Name> QV 3 </tt:Name></tptz:Preset>)"
                  R"(<tptz:Preset token="p9"><tt:Name>QV 9</tt:Name></tptz:Preset>)"
                  R"(<tptz:Preset><tt:Name>QV 4</tt:Name></tptz:Preset>)");
  // Slot 3 exists, so its token is sent along and the preset is overwritten. Slot 5 doesn't, so
  // the token is left out and the camera makes a new preset.
  ASSERT_TRUE(cam.session.execute(Store{3}));
  ASSERT_TRUE(cam.session.execute(Store{5}));
  ASSERT_TRUE(cam.session.execute(Recall{9}));
  EXPECT_EQ(testing::error_of(cam.session.execute(Recall{7})),
            "preset 7 isn't stored on the camera");
  EXPECT_EQ(testing::error_of(cam.session.execute(Recall{4})),
            "preset 4 isn't stored on the camera")
      << "a preset without a token";
  // The two failed recalls end after GetPresets: without a token there is nothing to go to, so no
  // GotoPreset is sent.
  EXPECT_EQ(cam.sim.ops(), plus(setup, {"GetPresets", "SetPreset", "GetPresets", "SetPreset",
                                        "GetPresets", "GotoPreset", "GetPresets", "GetPresets"}));
  const auto calls = cam.sim.calls();
  EXPECT_NE(calls[4].body.find("<tptz:PresetName>QV 3</tptz:PresetName><tptz:PresetToken>p&amp;3"
                               "</tptz:PresetToken></tptz:SetPreset>"),
            std::string::npos)
      << "the token is decoded once and escaped once: " << calls[4].body;
  EXPECT_NE(calls[6].body.find("<tptz:PresetName>QV 5</tptz:PresetName></tptz:SetPreset>"),
            std::string::npos);
  EXPECT_NE(calls[8].body.find("<tptz:PresetToken>p9</tptz:PresetToken></tptz:GotoPreset>"),
            std::string::npos);
  EXPECT_TRUE(cam.session.ready()) << "a missing preset does not undo the set-up";
}

// The session works out how far the camera's clock is from ours and stamps its requests with the
// camera's time. A clock answer that lacks the second or gives hour 24 can't be used and counts as
// offset 0, even though the camera in the third case runs an hour ahead.
TEST(Onvif, CameraClock) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    seconds ahead;
    bool with_second;
    std::optional<int> hour;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"one hour ahead", seconds(3600), true, std::nullopt, 3600},
      {"a day behind", seconds(-86400), true, std::nullopt, -86400},
      {"no second", seconds(3600), false, std::nullopt, 0},
      {"hour 24", seconds(0), true, 24, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Camera cam;
    cam.sim.clock(c.ahead, c.with_second, c.hour);
    ASSERT_TRUE(cam.session.execute(Home{}));
    ASSERT_TRUE(cam.session.clock_offset());
    // A second may tick between the camera's answer and our reading.
    EXPECT_NEAR(static_cast<double>(*cam.session.clock_offset()), static_cast<double>(c.offset),
                2.0);
    const auto created = cam.sim.calls().back().created;
    // A stamp has 19 characters up to the seconds, then a point, three digits and Z, 24 in all.
    // strptime reads the first 19, and the rest is checked by hand.
    ASSERT_EQ(created.size(), 24u) << created;
    std::tm tm{};
    ASSERT_TRUE(strptime(created.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) << created;
    EXPECT_EQ(created.substr(19, 1), ".");
    EXPECT_EQ(created.back(), 'Z');
    // timegm reads the fields as UTC. mktime would shift them by the zone of the machine that runs
    // the test.
    const auto stamped = timegm(&tm);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Generous: only the hour matters here.
    EXPECT_NEAR(static_cast<double>(stamped - now), static_cast<double>(c.offset), 60.0);
  }
}

// The user name decides: with an empty one nothing is signed, and a password that is set all the
// same must not leave the machine.
TEST(Onvif, EmptyUserSendsNoCredentials) {
  OnvifSim sim("", "");
  OnvifSession session("127.0.0.1", sim.port(), "", "unused password");
  ASSERT_TRUE(session.execute(Home{}));
  for (const auto& c : sim.calls()) {
    EXPECT_FALSE(c.has_security) << c.op;
    EXPECT_EQ(c.body.find("unused password"), std::string::npos);
  }
}

// A failure makes the session forget that it is ready, and the next command sets it up again by
// itself. Each fault is spent after one answer, so the second Home shows the recovery.
TEST(Onvif, RefusalsAndRecovery) {
  struct Case {
    const char* name;
    std::string op;
    OnvifFault fault;
    std::string error;
  };
  const std::string fault_body =
      R"(<?xml version="1.0"?><env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope">)"
      R"(<env:Body><env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code><env:Reason>)"
      R"(<env:Text xml:lang="en">  No such profile </env:Text></env:Reason></env:Fault></env:Body>)"
      R"(</env:Envelope>)";
  // A fault counts as a refusal even under status 200, and its reason is trimmed. The last body is
  // 10 * 1024 * 1024 + 1 bytes, one more than the limit.
  const Case cases[] = {
      {"a 200 holding a fault",
       "GotoHomePosition",
       {200, fault_body},
       "camera refused (200): No such profile"},
      {"a 401 without a body", "GotoHomePosition", {401, ""}, "camera refused (401)"},
      {"a 500 with a reason only",
       "GotoHomePosition",
       {500, "<s:Reason> busy </s:Reason>"},
       "camera refused (500): busy"},
      {"a refused capabilities request", "GetCapabilities", {503, ""}, "camera refused (503)"},
      {"an answer past 10 MiB",
       "GotoHomePosition",
       {200, std::string(10485761, ' ')},
       "/onvif/ptz_service: the answer is larger than 10485760 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Camera cam;
    cam.sim.fail(c.op, c.fault);
    const auto error = testing::error_of(cam.session.execute(Home{}));
    // Only the end is compared, because the message about the size begins with the camera's
    // address and its changing port.
    EXPECT_TRUE(error.ends_with(c.error)) << error;
    EXPECT_FALSE(cam.session.ready());
    // Clears the record so that ops() below shows the second attempt alone.
    cam.sim.forget_calls();
    ASSERT_TRUE(cam.session.execute(Home{}));
    const bool setup_failed = c.op == "GetCapabilities";
    // After a command's own failure the whole set-up runs again, clock included; a set-up that
    // failed keeps the clock it had read.
    const Ops again = setup_failed ? Ops{"GetCapabilities", "GetProfiles", "GotoHomePosition"}
                                   : plus(setup, {"GotoHomePosition"});
    EXPECT_EQ(cam.sim.ops(), again);
  }
}

// The first profile with a PTZ configuration is chosen, or else the first profile. Its token is
// the one on the Profiles tag, "b" in the first case, not the "z" nested inside it. A profile
// without a token doesn't count, because commands couldn't name it.
TEST(Onvif, ChoosesTheProfileAndServices) {
  struct Case {
    const char* name;
    std::string profiles;
    std::optional<std::string> ptz, media;  // none: the camera's own
    std::string error;
    std::string token;
  };
  const Case cases[] = {
      {"the second has PTZ",
       R"(<trt:Profiles token="a"><tt:Name>x</tt:Name></trt:Profiles>)"
       R"(<trt:Profiles fixed="true" token="b"><tt:PTZConfiguration token="z"/></trt:Profiles>)",
       {},
       {},
       "",
       "b"},
      {"none has PTZ", R"(<trt:Profiles token="a"/><trt:Profiles token="b"/>)", {}, {}, "", "a"},
      {"no profile", "", {}, {}, "the camera has no media profile", ""},
      {"a profile without a token",
       R"(<trt:Profiles><tt:PTZConfiguration/></trt:Profiles>)",
       {},
       {},
       "the camera has no media profile",
       ""},
      {"no PTZ service",
       R"(<trt:Profiles token="a"/>)",
       "",
       {},
       "the camera has no ONVIF PTZ service",
       ""},
      {"no media service",
       R"(<trt:Profiles token="a"/>)",
       {},
       "",
       "the camera has no ONVIF media service",
       ""},
      {"an https PTZ service",
       R"(<trt:Profiles token="a"/>)",
       "https://127.0.0.1/onvif/ptz",
       {},
       "the camera's PTZ service address isn't a plain http:// address",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Camera cam;
    cam.sim.profiles(c.profiles);
    if (c.ptz || c.media) {
      // Turns a case's entry into what the camera reports: nothing set gives its real address, an
      // empty text leaves the service out, and other text is reported as it stands.
      auto own = [&](const std::optional<std::string>& v,
                     std::string_view path) -> std::optional<std::string> {
        if (!v) return cam.sim.own_address(path);
        if (v->empty()) return std::nullopt;
        return *v;
      };
      cam.sim.capabilities(own(c.ptz, "/onvif/ptz_service"), own(c.media, "/onvif/media_service"));
    }
    auto r = cam.session.execute(Home{});
    if (!c.error.empty()) {
      EXPECT_EQ(testing::error_of(r), c.error);
      // These errors belong to the set-up, so the command itself must not have gone out.
      EXPECT_NE(cam.sim.ops().back(), "GotoHomePosition");
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    // The "<" after the token is the start of its closing tag, so a longer token that begins the
    // same way wouldn't match.
    EXPECT_NE(cam.sim.calls().back().body.find("<tptz:ProfileToken>" + c.token + "<"),
              std::string::npos);
  }
}

// Of the address a camera reports, the port and path are used, and the host is replaced by the
// configured one. Both reported hosts differ from the loopback camera, so the requests arriving
// there prove the replacement. The scheme may be in capitals and have spaces around it.
TEST(Onvif, ServiceAddressesStayOnTheCamera) {
  Camera cam;
  // Whoever answers names another machine: the requests still go to the configured host.
  cam.sim.capabilities(
      "http://user:pw@camera-elsewhere.invalid:" + std::to_string(cam.sim.port()) + "/onvif/PTZ",
      " HTTP://[2001:db8::1]:" + std::to_string(cam.sim.port()) + "/media?x=1 ");
  ASSERT_TRUE(cam.session.execute(Home{}));
  const auto calls = cam.sim.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].path, "/media");
  EXPECT_EQ(calls[3].path, "/onvif/PTZ");

  using onvif_xml::service_address;
  // A missing port is written out as 80, and a missing path stays empty. Other schemes, addresses
  // without a host and ports above 65535 give no address at all, rather than a guess.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://10.0.0.9/onvif/ptz", "http://cam:80/onvif/ptz"},
      {"http://10.0.0.9:8080", "http://cam:8080"},
      {"http://[fe80::1]:81/p", "http://cam:81/p"},
      {"https://10.0.0.9/onvif/ptz", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"gopher://10.0.0.9:70/", std::nullopt},
      {"http://10.0.0.9:99999/", std::nullopt},
      {"/onvif/ptz", std::nullopt},
  };
  for (const auto& [reported, want] : cases)
    EXPECT_EQ(service_address(reported, "cam"), want) << reported;
}

// Replies are searched as text, not parsed into a tree. An element is found by its local name
// whatever the prefix, but its closing tag must repeat the opening one, prefix included.
TEST(Onvif, ReadsRepliesAsText) {
  using namespace onvif_xml;
  EXPECT_EQ(first("<a:Name>x</a:Name>", "Name"), "x");
  EXPECT_EQ(first("<Names>y</Names><Name>x</Name>", "Name"), "x") << "whole local names";
  EXPECT_EQ(first("<a:Name/><Name>x</Name>", "Name"), "") << "self-closing";
  EXPECT_EQ(first("<a:Name>x</b:Name>", "Name"), std::nullopt) << "the closing tag as written";
  EXPECT_EQ(first("</Name><Name\tk=\"1\">z</Name>", "Name"), "z");
  // Matches come in the order of their opening tags, so the outer element is first and the nested
  // one second. The self-closing one with a prefix is third.
  const auto found = all(R"(<P token="1"><P token="2">in</P></P><x:P/>)", "P");
  ASSERT_EQ(found.size(), 3u) << "nested matches too";
  EXPECT_EQ(token_attribute(found[0].tag), "1");
  EXPECT_EQ(found[1].content, "in");
  EXPECT_EQ(token_attribute(found[2].tag), std::nullopt);
  // The attribute's whole name has to match, not just its end.
  EXPECT_EQ(token_attribute(R"(P xtoken="1")"), std::nullopt);
  EXPECT_EQ(escape(R"(a&b<c>"d'e)"), "a&amp;b&lt;c&gt;&quot;d'e");
  // Decoding is a single pass: "&amp;amp;" becomes "&amp;" and isn't decoded again into "&". An
  // ampersand that starts no known entity, as in "&x", stays as it is.
  EXPECT_EQ(unescape("a&amp;b&lt;&gt;&quot;&apos;&amp;amp;&x"), "a&b<>\"'&amp;&x");
}

TEST(Onvif, CameraThatNeverAnswers) {
  Camera cam;
  cam.sim.hang();
  const auto start = std::chrono::steady_clock::now();
  const auto r = cam.session.execute(Home{});
  const auto took = std::chrono::steady_clock::now() - start;
  // The camera is released before the first ASSERT, which leaves the test at once if it fails and
  // would otherwise skip the release.
  cam.sim.release();
  ASSERT_FALSE(r);
  // The clock request is the first of the set-up, so it is the one that times out, and the error
  // begins with its address.
  const auto device =
      "http://127.0.0.1:" + std::to_string(cam.sim.port()) + "/onvif/device_service: ";
  EXPECT_TRUE(r.error().starts_with(device)) << r.error();
  // The lower bound shows that the session really waited for an answer and didn't fail at once, as
  // it would on a refused connection.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(20));  // a safety net only
}

// The session refuses focus by itself, with a longer text than the controller's, so the rule also
// holds for callers that use a session directly.
TEST(Onvif, FocusIsTheImagingService) {
  Camera cam;
  const std::string text =
      "focus isn't available over ONVIF (it's the imaging service): use the camera's own control";
  EXPECT_EQ(testing::error_of(cam.session.execute(Focus{0.5f})), text);
  EXPECT_EQ(testing::error_of(cam.session.execute(AutoFocus{})), text);
  EXPECT_TRUE(cam.sim.calls().empty()) << "no set-up for a focus";
}

// The password comes from the secret store through the camera record, goes out only as a
// digest, and shows in no log line, status or state.
TEST(Onvif, PasswordReachesTheCameraOnlyAsADigest) {
  const std::string password = "hunter2-and-more";
  OnvifSim sim("admin", password);
  log::Capture log;
  // Lets through even trace lines, so the search for the password at the end covers the most
  // detailed logging.
  log::set_filter(log::Filter{spdlog::level::trace, {}});

  records::Production saved;
  records::SavedInput cam;
  cam.name = "PTZ 1";
  cam.uid = "cam-1";
  cam.ptz = records::PtzConfig{};
  cam.ptz->protocol = Protocol::Onvif;
  cam.ptz->host = "127.0.0.1";
  cam.ptz->port = sim.port();
  cam.ptz->user = "admin";
  cam.ptz->password = password;
  saved.inputs.push_back(cam);
  records::SecretStore store(records::memory_backend());
  // Moves the password out of the record into the store, so the JSON written next doesn't have it.
  // It stays empty when the JSON is read back, until restore_secrets fills it in again.
  ASSERT_TRUE(records::stash_secrets(saved, store).empty());
  auto text = saved.to_json();
  ASSERT_TRUE(text);
  ASSERT_EQ(text->find(password), std::string::npos);
  auto opened = records::Production::read(*text);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(opened->inputs.at(0).ptz->password, "");
  records::restore_secrets(*opened, store);
  ASSERT_EQ(opened->inputs.at(0).ptz->password, password);

  Ptz ptz;
  ASSERT_TRUE(ptz.configure(1, opened->inputs.at(0).ptz));
  ASSERT_TRUE(ptz.execute(1, Home{}));
  ASSERT_TRUE(testing::wait_sent(ptz, 1, 1));
  EXPECT_EQ(ptz.status(1)->error, std::nullopt);
  sim.fail("", {500, "<s:Text>bad request</s:Text>"}, 1);
  ASSERT_TRUE(ptz.execute(1, Move{0.1f, 0.1f}));
  ASSERT_TRUE(testing::wait_sent(ptz, 1, 2));
  EXPECT_EQ(ptz.status(1)->error, "camera refused (500): bad request");
  ASSERT_TRUE(ptz.execute(1, Home{}));
  ASSERT_TRUE(testing::wait_sent(ptz, 1, 3));
  // clear() joins the worker, so its last log lines are in before the filter is put back and the
  // log is read.
  ptz.clear();
  log::set_filter(log::default_filter());

  const auto calls = sim.calls();
  ASSERT_GE(calls.size(), 6u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.body.find(password), std::string::npos) << c.op;
    // The clock request carries no security header, so the digest is checked where there is one.
    if (c.has_security) {
      EXPECT_TRUE(c.digest_ok) << c.op;
    }
  }
  EXPECT_TRUE(log.contains("PTZ sent input=1 cmd=Home"));
  EXPECT_TRUE(log.contains("PTZ: camera refused (500): bad request input=1 cmd=Move"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.text.find(password), std::string::npos);
}

}  // namespace
}  // namespace qv::ptz
