#pragma once
// Comparison with a golden file, or its rewrite when QV_UPDATE_GOLDEN=1.

#include <gtest/gtest.h>

#include "qv/test_support/files.hpp"

namespace qv::test_support {

inline void expect_golden(const GoldenFiles& files, std::string_view name,
                          const std::string& actual) {
  if (files.update(name, actual)) return;
  EXPECT_EQ(actual, files.read(name)) << "golden file " << name;
}

}  // namespace qv::test_support
