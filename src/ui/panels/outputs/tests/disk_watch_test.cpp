// The recording disk watch over an injected series of free space.
#include "panels/outputs/disk_watch.hpp"

#include <gtest/gtest.h>

#include <map>

#include "qv/platform/log.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
using disk_watch::Clock;

// Free space by folder; each folder's volume is given by the test.
struct Disks {
  std::map<std::string, std::pair<std::uint32_t, std::uint64_t>> folders;
  disk_watch::FreeQuery query() {
    return [this](std::string_view f) -> std::expected<platform::fs::FreeSpace, std::string> {
      auto it = folders.find(std::string(f));
      if (it == folders.end()) return std::unexpected(std::string("No such file or directory"));
      return platform::fs::FreeSpace{it->second.second, it->second.first};
    };
  }
};

struct Fixture {
  Fixture() { watch.query = disks.query(); }
  // One check `secs` after the start with the given free bytes on volume 1's folder.
  void at(int secs, std::uint64_t free, std::vector<std::string> list = {"/rec/a"}) {
    disks.folders["/rec/a"] = {1, free};
    disk_watch::check(watch, list, t0 + std::chrono::seconds(secs));
  }
  Disks disks;
  disk_watch::DiskWatch watch;
  Clock::time_point t0{std::chrono::hours(1)};
  log::Capture log;
};

TEST(DiskWatch, AFirstEstimateOf100SecondsWarnsForBothThresholds) {
  Fixture f;
  f.at(0, 11000);
  EXPECT_FALSE(f.watch.estimate) << "one sample gives no rate";
  f.at(10, 10000);  // 100 bytes a second, 10000 left
  ASSERT_TRUE(f.watch.estimate);
  EXPECT_EQ(f.watch.estimate->seconds, 100u);
  EXPECT_EQ(f.log.count("recording disk: about 1 min left folder=/rec/a"), 2u);
}

TEST(DiskWatch, WarningsFollowTheEstimateDownAndAgainAfterItRose) {
  Fixture f;
  // 10 bytes a second: 5000 bytes is 500 s, one warning (600).
  f.at(0, 5100);
  f.at(10, 5000);
  ASSERT_TRUE(f.watch.estimate);
  EXPECT_EQ(f.watch.estimate->seconds, 500u);
  EXPECT_EQ(f.log.count("recording disk: about 8 min left"), 1u);
  EXPECT_EQ(f.log.count("recording disk:"), 1u);
  f.at(15, 4000);  // within 10 s of the last check: not measured
  EXPECT_EQ(f.watch.estimate->seconds, 500u);
  f.at(20, 1000);  // 4100 in 20 s: 205/s, 1000 left: 4 s
  EXPECT_LT(f.watch.estimate->seconds, 120u);
  EXPECT_EQ(f.log.count("recording disk:"), 2u) << "the 120 s warning";
  // The space comes back: no estimate; falling again warns again.
  f.at(30, 900000);
  EXPECT_FALSE(f.watch.estimate);
  for (int i = 4; i <= 10; ++i) f.at(i * 10, 900000);
  f.at(110, 899000);  // 1000 in 70 s over the kept history: about 62 930 s, no estimate
  EXPECT_FALSE(f.watch.estimate);
}

TEST(DiskWatch, TwoRecordingsOnOneDiskGiveOneEstimateAndStoppingResets) {
  Fixture f;
  const std::vector<std::string> both{"/rec/a", "/rec/b"};
  f.disks.folders["/rec/b"] = {1, 0};
  f.at(0, 5100, both);
  f.disks.folders["/rec/b"] = {1, 0};
  f.at(10, 5000, both);
  EXPECT_EQ(f.watch.histories.size(), 1u);
  ASSERT_TRUE(f.watch.estimate);
  EXPECT_EQ(f.watch.estimate->folder, "/rec/a") << "named after the folder listed first";
  disk_watch::check(f.watch, {}, f.t0 + 11s);
  EXPECT_FALSE(f.watch.estimate);
  EXPECT_TRUE(f.watch.histories.empty());
  EXPECT_FALSE(f.watch.last_check);
  f.at(12, 5000);
  EXPECT_FALSE(f.watch.estimate) << "a new recording needs two checks";
  // A disk that cannot be asked is left out, and a growing disk gives nothing.
  f.at(30, 6000, {"/gone", "/rec/a"});
  EXPECT_FALSE(f.watch.estimate);
}

}  // namespace
}  // namespace qv::ui
