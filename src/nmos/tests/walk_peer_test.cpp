// A python3 client walks the node from "/" and checks every listing, resource and document it
// finds against the members the node publishes, and every id against python's own uuid5.
#include <gtest/gtest.h>

#include "support/running_node.hpp"

namespace qv::nmos {
namespace {

TEST(WalkPeer, PythonClientFindsEveryResourceWellFormed) {
  auto host = std::make_shared<testing::FakeHost>();
  NodeSnapshot snap;
  snap.senders = {testing::video_sender(), testing::audio_sender(),
                  testing::video_sender("out2-video")};
  snap.senders[2].active = true;
  snap.receivers = {testing::receiver(1, true), testing::receiver(1, false),
                    testing::receiver(2, true)};
  snap.receivers[0].sdp = "v=0\r\nm=video 5004 RTP/AVP 96\r\n";
  snap.receivers[0].sender_id = "c5d954cb-2e1b-543d-b157-0b6fac30a326";
  host->set(snap);
  testing::RunningNode node(host);
  ASSERT_FALSE(node.node.serving_error());
  std::string names;
  for (const auto& s : snap.senders) names += " " + s.name;
  for (const auto& r : snap.receivers) names += " " + r.name;
  const auto command = fmt::format("python3 {} {} {}{} 2>&1", QV_NMOS_WALKER, node.url("/"),
                                   uuid_text(testing::kNodeId), names);
  std::string out;
  int status = -1;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = ::pclose(p);
  }
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("walked "), std::string::npos) << out;
}

}  // namespace
}  // namespace qv::nmos
