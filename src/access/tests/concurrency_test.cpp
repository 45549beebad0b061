// Every operation may run on any thread at once: transports checking keys, sessions and grants
// while the settings page changes accounts. Run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/access_fixture.hpp"

namespace qv::access {
namespace {

TEST(AccessConcurrency, ChecksAndChangesFromManyThreads) {
  test::Prepared p;
  const Access a = p.load();
  const auto session = a.login("127.0.0.1", "Ann", test::kPassword).value();
  std::atomic<bool> stop{false};
  std::atomic<int> admitted{0};
  std::vector<std::thread> transports;
  for (int t = 0; t < 4; ++t) {
    transports.emplace_back([&, t] {
      const std::string peer = "192.0.2." + std::to_string(10 + t);
      const std::optional<std::string_view> none;
      int n = 0;
      while (!stop.load() || n < 200) {
        // A clone of the handle, as each transport holds one.
        const Access mine = a;
        if (mine.authenticate(peer, std::string_view(test::kOperatorKey), none)) ++admitted;
        (void)mine.authenticate(peer, none, std::string_view(session.token));
        (void)mine.authorise_token("198.51.100." + std::to_string(t), test::kViewerKey);
        (void)mine.check_address("198.51.100." + std::to_string(t));
        (void)mine.use_guest(peer, test::kGuestKey);
        mine.note_failure("203.0.113." + std::to_string(n % 200));
        (void)mine.recheck(peer, Who{caller::User{"Ann"}, Role::Admin}, none, session.token);
        ++n;
      }
    });
  }
  // The settings page, meanwhile.
  for (int i = 0; i < 40; ++i) {
    auto token = a.create_key("deck " + std::to_string(i), Role::Operator);
    ASSERT_TRUE(token);
    ASSERT_TRUE(a.revoke_key(a.list_keys().back().id));
    ASSERT_TRUE(a.set_web_console(i % 2 == 0));
    ASSERT_TRUE(a.create_guest("cam", 1));
    a.touch_guest("visitor");
    p.clock.advance(1);
  }
  ASSERT_TRUE(a.set_web_console(true));
  stop = true;
  for (auto& t : transports) t.join();
  EXPECT_GE(admitted.load(), 800);  // the operator key was never touched: every check passed
  EXPECT_EQ(a.list_keys().size(), 3u);
  EXPECT_EQ(read_store(p.file()).value().keys.size(), 3u);
}

// Wrong keys from one address on many threads at once: an attempt that passed the lock check
// while the locking failure was being counted is refused as locked out, so exactly the ten
// failures of a window are answered as wrong, as when they come one by one.
TEST(AccessConcurrency, WrongKeysAtOnceAreAnsweredWrongTenTimesInAll) {
  test::Prepared p;
  const Access a = p.load();
  std::atomic<int> ready{0}, wrong{0}, locked{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&] {
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) {
        const auto r = a.check_token("192.0.2.77", "qvk_wrong", Counted::Osc);
        if (!r && r.error() == Denied::BadCredentials) ++wrong;
        if (!r && r.error() == Denied::LockedOut) ++locked;
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(wrong.load(), 10);
  EXPECT_EQ(locked.load(), 8 * 50 - 10);
}

}  // namespace
}  // namespace qv::access
