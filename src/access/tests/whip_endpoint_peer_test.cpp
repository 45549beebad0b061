// The admission check installed in a real WHIP endpoint on loopback, with a webrtcbin guest.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "fixtures/whip_sender.hpp"
#include "qv/access/whip.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/factory.hpp"
#include "support/access_fixture.hpp"

namespace qv::access {
namespace {

using test::Prepared;

TEST(WhipEndpointPeer, TheAccessStoreDecidesWhoMaySend) {
  Prepared p;
  const Access a = p.load();
  const auto port = static_cast<std::uint16_t>(24000 + (::getpid() % 2000) * 2);
  sources::OpenOptions options;
  options.whip_admission = [a](std::string_view peer, std::string_view authorization) {
    return admit_whip(a, peer, authorization).has_value();
  };
  // The spec's own token keeps working beside the check.
  const std::string spec = "whip:127.0.0.1:" + std::to_string(port) + "?token=s3cret";
  auto opened = sources::open_source(spec, 0, false, options);
  ASSERT_TRUE(opened) << opened.error();
  auto& source = **opened;
  ASSERT_TRUE(source.start(common::FrameQueue::create(8),
                           common::AudioQueue::create(std::chrono::seconds(2))));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/whip/endpoint";

  // "admitted", or the endpoint's refusal. Between guests the endpoint is rebuilt and listens
  // again: not yet listening and "already sending" are waited out.
  auto send = [&](const std::optional<std::string>& token) -> std::string {
    for (int tries = 0; tries < 100; ++tries) {
      auto sender = sources::testing::WhipSender::start(url, token);
      if (sender) return "admitted";  // leaves with DELETE here
      if (sender.error().find("401") != std::string::npos) return sender.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return "no answer";
  };
  const std::string refused = "WHEP endpoint answered 401";

  EXPECT_EQ(send(std::nullopt), "admitted");  // this machine, trusted
  ASSERT_TRUE(a.set_trust_local(false));
  EXPECT_EQ(send(std::nullopt), refused);
  EXPECT_EQ(send(test::kViewerKey), refused);
  EXPECT_EQ(send(test::kOperatorKey), "admitted");
  EXPECT_EQ(send(std::string("s3cret")), "admitted");
  {
    qv::log::Capture logs;
    EXPECT_EQ(send(test::kGuestKey), "admitted");
    EXPECT_GE(logs.count("guest key used ip=127.0.0.1 guest=visitor"), 1u);
  }
  p.clock.advance(guest_idle_limit + 1);
  EXPECT_EQ(send(test::kGuestKey), refused);  // spent
  source.stop();
}

}  // namespace
}  // namespace qv::access
