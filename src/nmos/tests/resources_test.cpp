// The IS-04 resources built from a snapshot: order, ids, members and versions.
#include "resources.hpp"

#include <gtest/gtest.h>

#include "support/fake_host.hpp"

namespace qv::nmos {
namespace {

using testing::FakeHost;

// Keeps the list's order and repeats, so one comparison checks both the number of resources and
// their sequence.
std::vector<std::string> kinds(const std::vector<NodeResource>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.kind);
  return out;
}

// Finds the nth resource of a kind, counting from 0. The countdown runs only when the kind
// matches, so nth = 1 skips one flow and returns the second, however many other resources lie
// between. The reference points into the list and lives no longer than it does.
const NodeResource& find(const std::vector<NodeResource>& list, const std::string& kind,
                         std::size_t nth = 0) {
  for (const auto& r : list)
    if (r.kind == kind && nth-- == 0) return r;
  throw std::runtime_error("no " + kind);
}

TEST(Resources, EmptySnapshotGivesNodeAndDeviceOnly) {
  auto state = testing::make_state(std::make_shared<FakeHost>());
  const auto list = build_resources(*state, {});
  // Stops here on a mismatch, because the checks below index the list directly.
  ASSERT_EQ(kinds(list), (std::vector<std::string>{"node", "device"}));
  // Without senders or receivers the members must still be present as empty arrays.
  EXPECT_EQ(list[1].data["senders"], Json::array());
  EXPECT_EQ(list[1].data["receivers"], Json::array());
  EXPECT_EQ(list[0].data["href"], "http://127.0.0.1:7893/");
  EXPECT_EQ(list[0].data["clocks"], Json::parse(R"([{"name":"clk0","ref_type":"internal"}])"));
  EXPECT_EQ(list[1].data["controls"][0]["href"], "http://127.0.0.1:7893/x-nmos/connection/v1.1/");
}

// Goldens: python3 -c 'import uuid; print(uuid.uuid5(uuid.UUID(NODE), NAME))'.
TEST(Resources, OutputWithVideoAndAudioInOrderWithNameBasedIds) {
  auto state = testing::make_state(std::make_shared<FakeHost>());
  NodeSnapshot snap;
  snap.senders = {testing::video_sender(), testing::audio_sender()};
  snap.receivers = {testing::receiver(1, true)};
  const auto list = build_resources(*state, snap);
  // Each sender adds a source, a flow and a sender, in that order, and receivers follow all
  // senders. Video is therefore at 2 to 4, audio at 5 to 7 and the receiver at 8, which the
  // indices below rely on.
  ASSERT_EQ(kinds(list), (std::vector<std::string>{"node", "device", "source", "flow", "sender",
                                                   "source", "flow", "sender", "receiver"}));
  // These ids depend on kNodeId and on the names set by the fixtures, so changing either means
  // computing them again.
  EXPECT_EQ(uuid_text(list[1].id), "34d07700-39b3-59ec-9b2a-9ff1967f4d1e");
  EXPECT_EQ(uuid_text(list[2].id), "52cd5eb2-723c-5337-abd8-6b76318f0573");
  EXPECT_EQ(uuid_text(list[3].id), "9f533651-a554-51e3-9094-84088734f5b8");
  EXPECT_EQ(uuid_text(list[4].id), "c5d954cb-2e1b-543d-b157-0b6fac30a326");
  EXPECT_EQ(uuid_text(list[8].id), "67b49255-a955-5927-8797-a6f80014d3e4");
  for (const auto& r : list) EXPECT_EQ(r.data["id"], uuid_text(r.id)) << r.kind;
  // The links run upwards: the flow names its source and the sender names its flow.
  EXPECT_EQ(list[3].data["source_id"], list[2].data["id"]);
  EXPECT_EQ(list[4].data["flow_id"], list[3].data["id"]);
  EXPECT_EQ(list[1].data["senders"], Json::array({list[4].data["id"], list[7].data["id"]}));
  EXPECT_EQ(list[4].data["manifest_href"],
            "http://127.0.0.1:7893/x-nmos/connection/v1.1/single/senders/"
            "c5d954cb-2e1b-543d-b157-0b6fac30a326/transportfile");
  EXPECT_EQ(list[6].data["media_type"], "audio/L24");
  // The audio fixture does carry a width of 2 and a rate of 50/1, yet neither may appear as a
  // frame width or a grain rate.
  EXPECT_EQ(list[6].data.count("frame_width"), 0u);
  EXPECT_EQ(list[5].data.count("grain_rate"), 0u);
  EXPECT_EQ(list[2].data["grain_rate"], Json::parse(R"({"denominator":1,"numerator":50})"));
  EXPECT_EQ(list[8].data["caps"], Json::parse(R"({"media_types":["video/raw"]})"));

  // The next run with the same node id: the same ids.
  auto again = testing::make_state(std::make_shared<FakeHost>());
  // A new state shares nothing with the first, so equal ids can come only from the node id and the
  // names.
  const auto list2 = build_resources(*again, snap);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list2[i].id, list[i].id);
}

TEST(Resources, VersionsChangeOnlyWithContent) {
  auto state = testing::make_state(std::make_shared<FakeHost>());
  NodeSnapshot snap;
  snap.senders = {testing::video_sender()};
  snap.receivers = {testing::receiver(1, true), testing::receiver(1, false)};
  const auto first = build_resources(*state, snap);
  // Built from the same state as the first list, since the versions to compare against are kept
  // there between builds.
  const auto second = build_resources(*state, snap);
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(first[i].data["version"], second[i].data["version"]) << first[i].kind;

  struct Case {
    const char* what;
    std::function<void(NodeSnapshot&)> change;
    // Resources whose version must move; all others must keep theirs. Stopping a sender touches
    // only the sender at 4, while its label also shows in the source and flow, giving 2, 3 and 4.
    // The device at 1 is in none of the cases.
    std::vector<std::size_t> changed;  // indices in the list
  };
  // node, device, source, flow, sender, receiver video, receiver audio
  const Case cases[] = {
      {"a receiver connects",
       [](NodeSnapshot& s) { s.receivers[0].sdp = "v=0\r\nm=video 1 RTP/AVP 96\r\n"; },
       {5}},
      {"the sender stops", [](NodeSnapshot& s) { s.senders[0].active = false; }, {4}},
      {"the clock aligns", [](NodeSnapshot& s) { s.aligned = true; }, {0}},
      {"a label changes", [](NodeSnapshot& s) { s.senders[0].label = "Clean video"; }, {2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A state for each case, so versions left by an earlier change cannot affect this one.
    auto fresh = testing::make_state(std::make_shared<FakeHost>());
    const auto before = build_resources(*fresh, snap);
    auto changed = snap;
    c.change(changed);
    // Stamps carry nanoseconds, so a change made now gets a different version text.
    const auto after = build_resources(*fresh, changed);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      const bool expect = std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
      // Comparing the inequality with the expectation catches both a missing new version and a
      // needless one.
      EXPECT_EQ(before[i].data["version"] != after[i].data["version"], expect)
          << before[i].kind << " " << i;
    }
  }
  auto aligned = snap;
  aligned.aligned = true;
  const auto clock = build_resources(*state, aligned);
  EXPECT_EQ(clock[0].data["clocks"][0]["ref_type"], "ptp");
  EXPECT_EQ(clock[0].data["clocks"][0]["gmid"], "00-00-00-00-00-00-00-00");
  // The clock keeps its name when its reference becomes PTP, so the source's link to it stays
  // valid and the source needs no new version.
  EXPECT_EQ(clock[2].data["clock_name"], "clk0");
}

TEST(Resources, ChannelsChromaAndTransport) {
  // Two channels get the names L and R; other counts are numbered from 1, and zero gives an empty
  // array.
  EXPECT_EQ(channel_list(2), Json::parse(R"([{"label":"L"},{"label":"R"}])"));
  EXPECT_EQ(channel_list(4), Json::parse(R"([{"label":"Channel 1"},{"label":"Channel 2"},
                                             {"label":"Channel 3"},{"label":"Channel 4"}])"));
  EXPECT_EQ(channel_list(1), Json::parse(R"([{"label":"Channel 1"}])"));
  EXPECT_EQ(channel_list(0), Json::array());

  auto state = testing::make_state(std::make_shared<FakeHost>());
  NodeSnapshot snap;
  snap.senders = {testing::video_sender()};
  // An odd width shows the rounding: luma keeps 1921, and each chroma component gets 1921 / 2 =
  // 960, rounded down.
  snap.senders[0].width = 1921;
  const auto list = build_resources(*state, snap);
  const auto& flow = find(list, "flow").data;
  EXPECT_EQ(flow["components"][0]["width"], 1921);
  EXPECT_EQ(flow["components"][1]["width"], 960);
  EXPECT_EQ(flow["components"][2]["width"], 960);

  struct Case {
    const char* destination;
    const char* transport;
  };
  const Case cases[] = {
      {"239.1.1.1", "urn:x-nmos:transport:rtp.mcast"},
      {"224.0.0.1", "urn:x-nmos:transport:rtp.mcast"},
      {"ff3e::1", "urn:x-nmos:transport:rtp.mcast"},
      {"240.0.0.1", "urn:x-nmos:transport:rtp.ucast"},
      {"192.168.1.20", "urn:x-nmos:transport:rtp.ucast"},
      {"studio-rx.local", "urn:x-nmos:transport:rtp.ucast"},
      {"auto", "urn:x-nmos:transport:rtp.ucast"},
  };
  for (const auto& c : cases) {
    snap.senders[0].destination = c.destination;
    // The temporary list lives until the end of this comparison, so the reference returned by find
    // is still valid.
    EXPECT_EQ(find(build_resources(*state, snap), "sender").data["transport"], c.transport)
        << c.destination;
  }
}

// Brackets belong only where an address stands inside a URL; the plain host members carry it
// without them.
TEST(Resources, IpvSixHostsAreBracketedInUrls) {
  auto c = testing::config();
  c.host = "fd00::5";
  auto state = testing::make_state(std::make_shared<FakeHost>(), c);
  NodeSnapshot snap;
  snap.senders = {testing::video_sender()};
  const auto list = build_resources(*state, snap);
  EXPECT_EQ(list[0].data["href"], "http://[fd00::5]:7893/");
  EXPECT_EQ(list[0].data["hostname"], "fd00::5");
  EXPECT_EQ(list[0].data["api"]["endpoints"][0]["host"], "fd00::5");
  EXPECT_TRUE(
      list[4].data["manifest_href"].get<std::string>().starts_with("http://[fd00::5]:7893/"));
}

}  // namespace
}  // namespace qv::nmos
