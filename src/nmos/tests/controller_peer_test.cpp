// A python3 controller drives the running node as a broadcast controller would: invalid PATCHes,
// immediate and scheduled activations (each moving the IS-04 version, a parked one naming no
// peer), a bulk salvo, PUT target, and every answer validated with
// jsonschema. What the activations handed to the switcher is then read from the host.
#include <gtest/gtest.h>

#include "resources.hpp"
#include "support/running_node.hpp"

namespace qv::nmos {
namespace {

TEST(ControllerPeer, SchemasHoldThroughStagingActivationsAndASalvo) {
  auto host = std::make_shared<testing::FakeHost>();
  NodeSnapshot snap;
  snap.senders = {testing::video_sender()};
  snap.senders[0].sdp =
      "v=0\r\no=- 1 1 IN IP4 192.168.1.10\r\ns=Program\r\nt=0 0\r\nm=video 5004 RTP/AVP 96\r\n"
      "c=IN IP4 239.1.1.1/32\r\na=source-filter: incl IN IP4 239.1.1.1 192.168.1.10\r\n"
      "a=rtpmap:96 raw/90000\r\n";
  for (int n = 1; n <= 4; ++n) snap.receivers.push_back(testing::receiver(n, true));
  snap.receivers.push_back(testing::receiver(1, false));
  host->set(snap);
  testing::RunningNode node(host);
  ASSERT_FALSE(node.node.serving_error());

  const auto command =
      fmt::format("python3 {} {} {} 2>&1", QV_NMOS_CONTROLLER, node.url("/"), QV_NMOS_SCHEMAS);
  std::string out;
  int status = -1;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = ::pclose(p);
  }
  EXPECT_EQ(status, 0) << out;
  // Every step ran: each answer it validated counted once.
  const auto at = out.find("checked ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GE(std::stoi(out.substr(at + 8)), 120) << out;

  // The salvo connected each video receiver by its parameters alone: the host got an SDP of the
  // stream they name, in the sender's picture format.
  const auto connects = host->connects();
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const auto name = fmt::format("rx{}-video", n);
    const testing::FakeHost::Connect* last = nullptr;
    for (const auto& c : connects)
      if (c.name == name) last = &c;
    ASSERT_TRUE(last);
    ASSERT_TRUE(last->sdp);
    const auto& sdp = *last->sdp;
    EXPECT_NE(sdp.find(fmt::format("m=video {} RTP/AVP 96\r\n", 5030 + 2 * (n - 1))),
              std::string::npos)
        << sdp;
    EXPECT_NE(sdp.find(fmt::format("c=IN IP4 239.40.0.{}/64\r\n", n)), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("width=1920; height=1080; exactframerate=50;"), std::string::npos) << sdp;
    EXPECT_EQ(last->sender_id, uuid_text(sender_id(testing::config(), snap.senders[0])));
  }
  // The audio receiver, with its port "auto", listens on 5004 of its multicast group.
  const testing::FakeHost::Connect* audio = nullptr;
  for (const auto& c : connects)
    if (c.name == "rx1-audio") audio = &c;
  ASSERT_TRUE(audio && audio->sdp);
  EXPECT_NE(audio->sdp->find("m=audio 5004 RTP/AVP 97\r\nc=IN IP4 239.20.0.1/64\r\n"),
            std::string::npos)
      << *audio->sdp;
  EXPECT_NE(audio->sdp->find("a=rtpmap:97 L24/48000/2\r\n"), std::string::npos) << *audio->sdp;

  // The sender was moved at once to 239.1.1.9:6010, activated twice more unchanged, moved to
  // port 6012, parked, enabled again on 6010, then moved at their times to ports 6020 and 6030.
  const auto patches = host->patches();
  const std::vector<std::pair<int, bool>> moves{{6010, true}, {6010, true},  {6010, true},
                                                {6012, true}, {6012, false}, {6010, true},
                                                {6020, true}, {6030, true}};
  ASSERT_EQ(patches.size(), moves.size());
  for (std::size_t i = 0; i < moves.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(patches[i].target);
    EXPECT_EQ(patches[i].target->address, "239.1.1.9");
    EXPECT_EQ(patches[i].target->port, moves[i].first);
    EXPECT_EQ(patches[i].enabled, moves[i].second);
  }
}

}  // namespace
}  // namespace qv::nmos
