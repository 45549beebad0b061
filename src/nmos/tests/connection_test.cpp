// The Connection API of one sender or receiver, through the node's handler: default documents,
// staging, activations now and at a time, what reaches the host, and the refusals.
#include <gtest/gtest.h>

#include "api.hpp"
#include "resources.hpp"
#include "support/fake_host.hpp"

namespace qv::nmos {
namespace {

using testing::FakeHost;

// Its m=video line starts a line, which is what a receiver's check looks for. The CR LF endings
// matter too, since one test expects the host to get this text back unchanged.
const char* kVideoSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\nm=video 5004 RTP/AVP 96\r\n";

// Requests go straight into handle_request, with no socket between. The host supplies the snapshot
// and records what activations hand over, while the state carries the staged and active documents,
// so a test changes one and reads the other.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_shared<FakeHost>();
    NodeSnapshot snap;
    snap.senders = {testing::video_sender()};
    snap.receivers = {testing::receiver(1, true), testing::receiver(1, false)};
    host->set(snap);
    state = testing::make_state(host);
    // The ids are derived from state->config and the snapshot entry, so the paths can only be
    // built once both exist. The closing slash lets tests append "staged" or "active" directly.
    sender = "/x-nmos/connection/v1.1/single/senders/" +
             uuid_text(sender_id(state->config, snap.senders[0])) + "/";
    // receivers[0] is the video receiver, which reaches the host under the name "rx1-video".
    video_rx = "/x-nmos/connection/v1.1/single/receivers/" +
               uuid_text(receiver_id(state->config, snap.receivers[0])) + "/";
  }
  // Activations at a time fire without a request from the test, so the runtime is stopped while
  // the host and state members still exist.
  void TearDown() override { state->runtime->stop(); }

  // Returns the raw answer without judging its status, for tests that expect a refusal or need the
  // content type.
  net::Response call(std::string_view method, const std::string& path, std::string_view body = {}) {
    return handle_request(state, method, path, body);
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a wrong
  // status the body is still parsed, and a body that isn't JSON throws.
  Json get(const std::string& path) {
    auto r = call("GET", path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return Json::parse(r.body);
  }
  // Parses without exceptions: a body that isn't JSON comes back as a discarded value, so the
  // caller's status check still gets to report.
  std::pair<int, Json> patch(const std::string& path, const std::string& body) {
    auto r = call("PATCH", path + "staged", body);
    return {r.status, Json::parse(r.body, nullptr, false)};
  }
  // Gives an empty string when an object has no "error" key. A value that isn't an object makes
  // value() throw.
  static std::string error_of(const Json& j) { return j.value("error", std::string()); }

  std::shared_ptr<FakeHost> host;
  // One test swaps in a new state for each case; TearDown stops the one held here at the end.
  std::shared_ptr<NodeState> state;
  std::string sender, video_rx;
};

TEST_F(Connection, DefaultsFollowTheSendersOutput) {
  // Nothing has been patched yet, so staged and active are both built from the host's snapshot and
  // must be equal.
  const auto staged = get(sender + "staged");
  EXPECT_EQ(staged, get(sender + "active"));
  EXPECT_EQ(staged["master_enable"], true);
  EXPECT_EQ(staged["transport_params"][0]["destination_ip"], "239.1.1.1");
  EXPECT_EQ(staged["transport_params"][0]["rtp_enabled"], true);
  EXPECT_EQ(staged["activation"],
            Json::parse(R"({"activation_time":null,"mode":null,"requested_time":null})"));

  // Changing the snapshot alone must show in the next GET. Switching the output off clears both
  // master_enable and rtp_enabled.
  auto snap = host->snapshot();
  snap.senders[0].active = false;
  snap.senders[0].destination = "239.9.9.9";
  host->set(snap);
  const auto after = get(sender + "staged");
  EXPECT_EQ(after["master_enable"], false);
  EXPECT_EQ(after["transport_params"][0]["destination_ip"], "239.9.9.9");
  EXPECT_EQ(after["transport_params"][0]["rtp_enabled"], false);

  EXPECT_EQ(
      get(sender),
      Json::parse(R"(["constraints/","staged/","active/","transportfile/","transporttype/"])"));
  EXPECT_EQ(get(video_rx), Json::parse(R"(["constraints/","staged/","active/","transporttype/"])"));
  EXPECT_EQ(get(sender + "transporttype"), "urn:x-nmos:transport:rtp");
  // size() on the first constraints entry counts its keys, one for each parameter that a video
  // receiver has.
  EXPECT_EQ(get(video_rx + "constraints")[0].size(), 5u);
  // Goes through call because get would record a failure for the 404 expected here.
  const auto file = call("GET", sender + "transportfile");
  EXPECT_EQ(file.status, 404) << "the sender is off now";
  EXPECT_EQ(error_of(Json::parse(file.body)),
            "transport file (the sender isn't enabled) not found");
  snap.senders[0].active = true;
  host->set(snap);
  const auto on = call("GET", sender + "transportfile");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.content_type, "application/sdp");
  EXPECT_EQ(on.body, snap.senders[0].sdp);
  EXPECT_EQ(error_of(Json::parse(call("GET", video_rx + "transportfile").body)),
            "transport file not found");
}

// An empty PATCH changes no field but still turns the computed document into a stored one, which
// cuts its tie to the output.
TEST_F(Connection, EmptyPatchStoresTheCurrentDocument) {
  const auto [status, body] = patch(sender, "{}");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, get(sender + "staged"));
  auto snap = host->snapshot();
  snap.senders[0].destination = "239.9.9.9";
  host->set(snap);
  EXPECT_EQ(get(sender + "staged")["transport_params"][0]["destination_ip"], "239.1.1.1")
      << "a stored document no longer follows the output";
  // Staging without an activation tells the host nothing.
  EXPECT_TRUE(host->patches().empty());
}

// The cases run against one state, so a part of a refused body that got stored anywhere in the
// loop shows in the comparison with the documents read before it.
TEST_F(Connection, RefusedPatchesStoreNothing) {
  struct Case {
    // Picks the resource: true sends the body to the video receiver, false to the sender.
    bool receiver;
    std::string body;
    int status;
    std::string error;
  };
  // "{} x" shows that text after a complete document is refused. The time 18446744073709551615:0
  // is well formed, but it is the largest 64-bit second count, so adding it to the present time
  // would overflow. Ports 0 and 65536 lie just outside the range 1 to 65535.
  const Case cases[] = {
      {false, "{", 400, "not JSON"},
      {false, "{} x", 400, "not JSON"},
      {false, "[]", 400, "not a JSON object"},
      {false, "5", 400, "not a JSON object"},
      {true,
       R"({"transport_file":{"data":"v=0\nm=audio 5 RTP/AVP 97\n","type":"application/sdp"}})", 400,
       "transport_file: an SDP with a video stream"},
      {false, R"({"activation":{"mode":"activate_scheduled_relative","requested_time":"5"}})", 400,
       "requested_time: seconds:nanoseconds"},
      {false, R"({"activation":{"mode":"activate_scheduled_relative","requested_time":"-1:0"}})",
       400, "requested_time: seconds:nanoseconds"},
      {false, R"({"activation":{"mode":"activate_scheduled_relative","requested_time":":5"}})", 400,
       "requested_time: seconds:nanoseconds"},
      {false, R"({"activation":{"mode":"activate_scheduled_relative","requested_time":"5:"}})", 400,
       "requested_time: seconds:nanoseconds"},
      {false, R"({"activation":{"mode":"activate_scheduled_absolute","requested_time":null}})", 400,
       "requested_time: seconds:nanoseconds"},
      {false,
       R"({"activation":{"mode":"activate_scheduled_relative","requested_time":"18446744073709551615:0"}})",
       400, "requested_time: seconds:nanoseconds"},
      {false, R"({"activation":{"mode":"immediate"}})", 400, "activation mode immediate"},
      {false, R"({"transport_params":[{"destination_ip":"not.an.address"}]})", 400,
       R"(destination_ip: an IP address or "auto")"},
      {false, R"({"transport_params":[{"destination_port":65536}]})", 400,
       R"(destination_port: a port from 1 to 65535 or "auto")"},
      {false, R"({"transport_params":[{"destination_port":0}]})", 400,
       R"(destination_port: a port from 1 to 65535 or "auto")"},
      {false, R"({"transport_params":[{"source_port":"x"}]})", 400,
       R"(source_port: a port from 1 to 65535 or "auto")"},
      {true, R"({"transport_params":[{"destination_port":-4}]})", 400,
       R"(destination_port: a port from 1 to 65535 or "auto")"},
  };
  // Read before the loop, as these copies are what the documents must still equal after it.
  const auto sender_before = get(sender + "staged");
  const auto rx_before = get(video_rx + "staged");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto [status, body] = patch(c.receiver ? video_rx : sender, c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error_of(body), c.error);
    EXPECT_EQ(body["code"], c.status);
    // contains comes first because body is const here, and reading a missing key of a const Json
    // is undefined.
    EXPECT_TRUE(body.contains("debug") && body["debug"].is_null());
  }
  EXPECT_EQ(get(sender + "staged"), sender_before);
  EXPECT_EQ(get(video_rx + "staged"), rx_before);
  // Both records are checked, since the cases go to a sender and to a receiver.
  EXPECT_TRUE(host->patches().empty());
  EXPECT_TRUE(host->connects().empty());
}

// The m=video text counts only at the start of a line, whatever the line ending.
TEST_F(Connection, ReceiverSdpCheckReadsWholeLines) {
  struct Case {
    const char* data;
    int status;
  };
  // The second case has no line ending at all, and the third has its video stream after an audio
  // one. In the fourth, m=video stands inside an a= line and so names no stream.
  const Case cases[] = {
      {"v=0\r\nm=video 5004 RTP/AVP 96\r\n", 200},
      {"m=video 5004 RTP/AVP 96", 200},
      {"v=0\nm=audio 5 RTP/AVP 97\nm=video 5 RTP/AVP 96\n", 200},
      {"v=0\na=x m=video\n", 400},
      {"", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // Built as Json so that dump() escapes the CR and LF characters, which may not stand raw
    // inside a JSON string.
    Json body = {{"transport_file", {{"data", c.data}, {"type", "application/sdp"}}}};
    // Each body brings its own transport_file, so what an accepted case leaves staged doesn't
    // decide the next one.
    EXPECT_EQ(patch(video_rx, body.dump()).first, c.status);
  }
}

// One activation is seen from four sides: the answer carries its mode and time, staged is idle
// again, active keeps both, and the host gets one call.
TEST_F(Connection, ImmediateActivationReachesTheHost) {
  Json body = {{"master_enable", true},
               {"sender_id", "c5d954cb-2e1b-543d-b157-0b6fac30a326"},
               {"transport_file", {{"data", kVideoSdp}, {"type", "application/sdp"}}},
               {"activation", {{"mode", "activate_immediate"}}}};
  const auto [status, answer] = patch(video_rx, body.dump());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["activation"]["mode"], "activate_immediate");
  // An ASSERT, because get<std::string>() on a null two lines down would throw instead of failing
  // with a message.
  ASSERT_TRUE(answer["activation"]["activation_time"].is_string());
  EXPECT_TRUE(parse_time(answer["activation"]["activation_time"].get<std::string>()));
  // An immediate activation is over when the answer is out, so a later read of staged shows no
  // trace of it.
  const auto staged = get(video_rx + "staged");
  EXPECT_EQ(staged["activation"],
            Json::parse(R"({"activation_time":null,"mode":null,"requested_time":null})"));
  const auto active = get(video_rx + "active");
  EXPECT_EQ(active["activation"]["mode"], "activate_immediate");
  // The same time as in the answer, not one taken afresh when the document is read.
  EXPECT_EQ(active["activation"]["activation_time"], answer["activation"]["activation_time"]);
  // The size is asserted before connects[0] is read. The host knows the receiver by its name, not
  // by the uuid in the path.
  const auto connects = host->connects();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].name, "rx1-video");
  EXPECT_EQ(connects[0].sdp, std::optional<std::string>(kVideoSdp));
  EXPECT_EQ(connects[0].sender_id,
            std::optional<std::string>("c5d954cb-2e1b-543d-b157-0b6fac30a326"));

  // master_enable false: no transport file reaches the host, whatever is staged.
  body["master_enable"] = false;
  // The body still carries the transport file and sender id. The host is called a second time all
  // the same, so that it hears of the switch-off.
  EXPECT_EQ(patch(video_rx, body.dump()).first, 200);
  ASSERT_EQ(host->connects().size(), 2u);
  EXPECT_EQ(host->connects()[1].sdp, std::nullopt);
}

TEST_F(Connection, SenderActivationsSettleTheTarget) {
  struct Case {
    const char* params;
    std::optional<std::string> address;
    std::optional<std::uint16_t> port;  // none: no target
    bool enabled;
  };
  const Case cases[] = {
      {R"([{"destination_ip":"auto","destination_port":6000}])", "239.1.1.1", 6000, true},
      {R"([{"destination_ip":"239.2.2.2"}])", "239.2.2.2", 5004, true},
      {R"([{"destination_ip":"auto","destination_port":"auto"}])", std::nullopt, std::nullopt,
       true},
      {R"([{"destination_ip":"ff3e::9","destination_port":6002,"rtp_enabled":false}])", "ff3e::9",
       6002, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // Staged parameters persist, so without a new state the second case would inherit port 6000
    // from the first. After the swap fresh holds the old state, and it is the old runtime that
    // gets stopped.
    auto fresh = testing::make_state(host);
    state.swap(fresh);
    fresh->runtime->stop();
    // The host is shared by the cases and its record grows, so each case counts from here.
    const auto before = host->patches().size();
    const std::string body =
        std::string(R"({"activation":{"mode":"activate_immediate"},"transport_params":)") +
        c.params + "}";
    EXPECT_EQ(patch(sender, body).first, 200);
    const auto patches = host->patches();
    ASSERT_EQ(patches.size(), before + 1);
    const auto& p = patches.back();
    EXPECT_EQ(p.name, "out1-video");
    EXPECT_EQ(p.enabled, c.enabled);
    // The target is present or absent as a whole, so the port alone tells which is expected.
    ASSERT_EQ(p.target.has_value(), c.port.has_value());
    if (p.target) {
      EXPECT_EQ(p.target->address, c.address);
      EXPECT_EQ(p.target->port, *c.port);
    }
  }
  // The active document is what was activated, in force as soon as the answer is out (the
  // host has not moved the output yet), with nothing left "auto".
  const auto active = get(sender + "active");
  // These are the values of the last case, as the state made for it is still in use.
  EXPECT_EQ(active["transport_params"][0]["destination_ip"], "ff3e::9");
  EXPECT_EQ(active["transport_params"][0]["destination_port"], 6002);
  EXPECT_EQ(active["transport_params"][0]["rtp_enabled"], false);
  EXPECT_EQ(active["activation"]["mode"], "activate_immediate");
  EXPECT_EQ(patch(sender, R"({"activation":{"mode":"activate_immediate"},
                             "transport_params":[{"destination_ip":"auto","source_port":"auto",
                                                  "destination_port":"auto"}]})")
                .first,
            200);
  const auto resolved = get(sender + "active")["transport_params"][0];
  EXPECT_EQ(resolved["destination_ip"], "239.1.1.1");
  EXPECT_EQ(resolved["source_port"], 5004);
  EXPECT_EQ(resolved["destination_port"], 5004);
  EXPECT_EQ(get(sender + "staged")["transport_params"][0]["destination_ip"], "auto")
      << "staged keeps what was asked for";
}

// This sender has one set of parameters, so a second element in the PATCH is accepted and dropped:
// 7000 is staged, and 7002 appears nowhere.
TEST_F(Connection, TwoElementParamsChangeOnlyTheFirst) {
  const auto [status, body] = patch(
      sender, R"({"transport_params":[{"destination_port":7000},{"destination_port":7002}]})");
  EXPECT_EQ(status, 200);
  ASSERT_EQ(body["transport_params"].size(), 1u);
  EXPECT_EQ(body["transport_params"][0]["destination_port"], 7000);
  // The element is merged, not replaced: source_port wasn't in the PATCH and keeps its 5004.
  EXPECT_EQ(body["transport_params"][0]["source_port"], 5004);
  // A non-array value is no staged parameters at all: refused, and the array stays.
  EXPECT_EQ(patch(sender, R"({"transport_params":5})").first, 400);
  EXPECT_EQ(get(sender + "staged")["transport_params"], body["transport_params"]);
}

// For values known to be well-formed times: a null makes get throw, and the result of parse_time
// is dereferenced unchecked.
TaiTime tai_of(const Json& j) { return *parse_time(j.get<std::string>()); }

// Positive when b is later. Each field becomes a double before the subtraction, as unsigned values
// would wrap: from 10:900000000 to 13:400000000 is 3 - 0.5 = 2.5.
double seconds_between(const TaiTime& a, const TaiTime& b) {
  return (double(b.seconds) - double(a.seconds)) +
         (double(b.nanoseconds) - double(a.nanoseconds)) / 1e9;
}

TEST_F(Connection, ScheduledActivationsFireOnceAtTheirTime) {
  // Relative: the target is 2.5 s after the request, and the host hears of it then, not before.
  const auto asked = *parse_time(tai_now());
  // The wait is measured on the steady clock, so a step of the system clock can't shorten or
  // stretch it.
  const auto t0 = std::chrono::steady_clock::now();
  auto [status, answer] =
      patch(sender,
            R"({"activation":{"mode":"activate_scheduled_relative","requested_time":"2:500000000"},
                  "transport_params":[{"destination_port":6100}]})");
  // 202 marks an activation accepted for later, where an immediate one answers 200.
  ASSERT_EQ(status, 202) << answer.dump();
  EXPECT_EQ(answer["activation"]["mode"], "activate_scheduled_relative");
  // 2:500000000 is 2.5 s. The tolerance covers the time between reading the clock here and the
  // handler reading it.
  EXPECT_NEAR(seconds_between(asked, tai_of(answer["activation"]["activation_time"])), 2.5, 0.05);
  EXPECT_EQ(get(sender + "staged")["activation"]["mode"], "activate_scheduled_relative");
  ASSERT_TRUE(host->wait_for_calls(1));
  const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Only a lower bound, 50 ms under the target for clock differences: firing early is an error,
  // while a busy machine may be late.
  EXPECT_GE(waited, 2.45);
  ASSERT_EQ(host->patches().size(), 1u);
  EXPECT_EQ(host->patches()[0].target->port, 6100);
  // Afterwards: active holds the mode, staged is idle again.
  for (int i = 0; i < 200 && get(sender + "active")["activation"]["mode"].is_null(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above allows 200 times 10 ms, two seconds, because the host's call may be seen before
  // the active document changes.
  EXPECT_EQ(get(sender + "active")["activation"]["mode"], "activate_scheduled_relative");
  EXPECT_TRUE(get(sender + "staged")["activation"]["mode"].is_null());

  // Absolute in the past: 202, the activation time is now, and it fires at once.
  const auto now = *parse_time(tai_now());
  std::tie(status, answer) = patch(
      sender, R"({"activation":{"mode":"activate_scheduled_absolute","requested_time":"100:0"}})");
  EXPECT_EQ(status, 202);
  // The answer gives the time it really takes effect, not the 100:0 that was asked for.
  EXPECT_NEAR(seconds_between(now, tai_of(answer["activation"]["activation_time"])), 0.0, 0.05);
  // The count covers the whole test, so the second call is this activation's.
  EXPECT_TRUE(host->wait_for_calls(2));
}

TEST_F(Connection, OnePendingActivationRefusesPatchesUntilCancelled) {
  // An hour ahead, so it can't fire while the test runs.
  const std::string later =
      R"({"activation":{"mode":"activate_scheduled_relative","requested_time":"3600:0"}})";
  EXPECT_EQ(patch(sender, later).first, 202);
  struct Case {
    std::string body;
    int status;
  };
  // While one is pending even an empty PATCH is locked out, and so are a second schedule and an
  // immediate activation.
  const Case refused[] = {
      {"{}", 423},
      {R"({"transport_params":[{"destination_port":6200}]})", 423},
      {later, 423},
      {R"({"activation":{"mode":"activate_immediate"}})", 423},
  };
  for (const auto& c : refused) {
    const auto [status, body] = patch(sender, c.body);
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(body["code"], 423);
  }
  // The refusals left the first activation in place.
  EXPECT_EQ(get(sender + "staged")["activation"]["mode"], "activate_scheduled_relative");
  // A cancelling PATCH that is refused for another reason cancels nothing.
  EXPECT_EQ(
      patch(sender, R"({"activation":{"mode":null},"transport_params":[{"destination_port":0}]})")
          .first,
      400);
  // Still 423, which proves that the refused PATCH above didn't lift the lock along the way.
  EXPECT_EQ(patch(sender, "{}").first, 423);
  // Setting the mode to null cancels it: the staged activation is idle and nothing fires.
  const auto [status, body] = patch(sender, R"({"activation":{"mode":null}})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["activation"],
            Json::parse(R"({"activation_time":null,"mode":null,"requested_time":null})"));
  EXPECT_EQ(patch(sender, "{}").first, 200) << "no longer locked";

  // A cancelled activation due in 200 ms never reaches the host, while a later one does.
  EXPECT_EQ(
      patch(
          sender,
          R"({"activation":{"mode":"activate_scheduled_relative","requested_time":"0:200000000"}})")
          .first,
      202);
  // Sent straight after scheduling, well inside the 200 ms.
  EXPECT_EQ(patch(sender, R"({"activation":{"mode":null}})").first, 200);
  EXPECT_EQ(
      patch(sender,
            R"({"activation":{"mode":"activate_scheduled_relative","requested_time":"0:400000000"},
                               "transport_params":[{"destination_port":6300}]})")
          .first,
      202);
  ASSERT_TRUE(host->wait_for_calls(1));
  // Had the cancelled one fired at about 200 ms, the wait above would have ended there. Another
  // 300 ms reaches past the second one's 400 ms, so both would be in the record and the count
  // would be 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto patches = host->patches();
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].target->port, 6300);
}

// Unlike the JSON Merge Patch of RFC 7396, a null is stored as a value and doesn't remove its key.
TEST(MergePatch, Rules) {
  struct Case {
    const char* target;
    const char* patch;
    const char* result;
  };
  // Objects merge key by key and other values replace what was there, arrays included.
  // transport_params is the exception: its elements merge by position, so {"q":3} joins the first
  // and the second stays as it was. A patch that isn't an object replaces the whole target.
  const Case cases[] = {
      {R"({"a":1})", R"({"b":2})", R"({"a":1,"b":2})"},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":null}})", R"({"a":{"x":1,"y":null}})"},
      {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":5})"},
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      {R"({"transport_params":[{"p":1},{"p":2}]})", R"({"transport_params":[{"q":3}]})",
       R"({"transport_params":[{"p":1,"q":3},{"p":2}]})"},
      {R"({"a":1})", "[1]", "[1]"},
  };
  for (const auto& c : cases) {
    // merge_patch changes its first argument in place, so each case parses a target of its own.
    Json t = Json::parse(c.target);
    merge_patch(t, Json::parse(c.patch));
    EXPECT_EQ(t, Json::parse(c.result)) << c.target << " + " << c.patch;
  }
}

TEST(ParseTime, Forms) {
  struct Case {
    const char* text;
    // Empty means that the text is refused.
    std::optional<TaiTime> time;
  };
  // Nanoseconds of a second or more carry over: 5:1500000000 becomes 6 s and 500000000 ns. At the
  // largest second count that carry would overflow, so the text is refused. 4294967296 is 2 to the
  // 32nd, one more than 32 bits hold. A plus sign is allowed, but a minus, a missing part or a
  // space isn't.
  const Case cases[] = {
      {"2:500000000", TaiTime{2, 500000000}},
      {"5:1500000000", TaiTime{6, 500000000}},
      {"+3:+4", TaiTime{3, 4}},
      {"0:0", TaiTime{0, 0}},
      {"18446744073709551615:999999999", TaiTime{18446744073709551615ull, 999999999}},
      {"18446744073709551615:1000000000", std::nullopt},
      {"18446744073709551616:0", std::nullopt},
      {"1:4294967296", std::nullopt},
      {"5", std::nullopt},
      {"-1:0", std::nullopt},
      {":5", std::nullopt},
      {"5:", std::nullopt},
      {"+:1", std::nullopt},
      {"1 :1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time(c.text), c.time) << c.text;
}

}  // namespace
}  // namespace qv::nmos
