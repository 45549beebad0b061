#pragma once
// Golden files of the production records' tests (tests/data/a). With QV_RECORDS_UPDATE_GOLDEN=1
// a test writes what it produced over the golden file instead of comparing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qv::records::test {

inline std::filesystem::path a_data(const std::string& name) {
  return std::filesystem::path(QV_RECORDS_A_DATA) / name;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string golden(const std::string& name) { return read_file(a_data(name)); }

// Compares with the golden file, or rewrites it when asked to.
inline void expect_golden(const std::string& name, const std::string& actual) {
  if (const char* u = std::getenv("QV_RECORDS_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(a_data(name), std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, golden(name)) << "golden file " << name;
}

}  // namespace qv::records::test
