#include "qv/common/time.hpp"

#include <gtest/gtest.h>

namespace {
using namespace qv::common;
TEST(MediaClock, Reads) { EXPECT_GT(time::media_now(), 0u); }
}  // namespace
