#pragma once
// Where the golden files of these tests live, and a switch to write them anew.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qv::records::test {

// QV_RECORDS_B_DATA when set; else the folder beside this header, found from the working
// folder when the compiler gave a relative file name.
inline std::filesystem::path b_data_dir() {
  if (const char* env = std::getenv("QV_RECORDS_B_DATA")) return env;
  const std::filesystem::path here = std::filesystem::path(__FILE__).parent_path() / "data" / "b";
  if (here.is_absolute()) return here;
  for (auto dir = std::filesystem::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / here)) return dir / here;
    if (dir == dir.parent_path()) break;
  }
  return here;
}

inline std::string read_golden(const std::string& name) {
  std::ifstream in(b_data_dir() / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// With QV_WRITE_GOLDEN=1 the tests write what they produce instead of comparing.
inline bool write_golden(const std::string& name, const std::string& text) {
  if (!std::getenv("QV_WRITE_GOLDEN")) return false;
  std::ofstream(b_data_dir() / name, std::ios::binary) << text;
  return true;
}

}  // namespace qv::records::test
