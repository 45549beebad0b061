/*
 * Checks that same_secret holds only for identical bytes, with empty and unequal-length strings
 * included.
 */
#include "qv/common/secret_compare.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SameSecret, EqualOnlyWhenEveryByteIs) {
  using qv::common::same_secret;
  EXPECT_TRUE(same_secret("Bearer abc", "Bearer abc"));
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_FALSE(same_secret("Bearer abd", "Bearer abc"));
  EXPECT_FALSE(same_secret("Bearer ab", "Bearer abc"));
  EXPECT_FALSE(same_secret("Bearer abcd", "Bearer abc"));
  // The explicit length 3 keeps the bytes after the NUL.
  EXPECT_FALSE(same_secret(std::string_view("a\0c", 3), std::string_view("a\0d", 3)));
}

}  // namespace
