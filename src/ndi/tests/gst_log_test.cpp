// The log collector the element tests read: a collector may go while a streaming thread is still
// logging in its category (a fixture's thread handling a late event), and must never be written
// to once gone.

#include "support/gst_log.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using qv::ndi::test::GstLog;

GST_DEBUG_CATEGORY_STATIC(gst_log_test_debug);

TEST(GstLog, GoesWhileAnotherThreadLogs) {
  gst_init(nullptr, nullptr);
  GST_DEBUG_CATEGORY_INIT(gst_log_test_debug, "qvgstlogtest", 0, "log collector test");
  // Only the collectors see the lines: the default printer would put them all on stderr.
  gst_debug_remove_log_function(nullptr);
  std::atomic<bool> done{false};
  std::atomic<long> logged{0};
  std::thread streaming([&] {
    while (!done) {
      GST_CAT_DEBUG(gst_log_test_debug, "line %ld", logged.load());
      ++logged;
    }
  });
  // Each collector goes as soon as the other thread has logged into it, often in the middle of
  // its next line.
  for (int i = 0; i < 500; ++i) {
    GstLog log("qvgstlogtest", GST_LEVEL_DEBUG);
    while (log.count("line") == 0) {
    }
  }
  done = true;
  streaming.join();
  gst_debug_add_log_function(nullptr, nullptr, nullptr);
  EXPECT_GE(logged.load(), 500);
}

}  // namespace
