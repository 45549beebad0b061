#include "qv/common/format.hpp"

#include <gtest/gtest.h>

namespace {
using namespace qv::common;
TEST(FrameRate, Duration) { EXPECT_EQ(FrameRate(50, 1).frame_duration().count(), 20'000'000); }
}  // namespace
