/*
 * File helpers for tests: whole-file reads, paths in the source tree, a temporary folder that
 * lasts as long as its object, and golden files that are rewritten only when the environment asks
 * for it.
 */
#include "qv/test_support/files.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::test_support {

// Bytes come back unchanged; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path source_path(std::string_view relative) {
  return std::filesystem::path(QV_SOURCE_DIR) / relative;
}

TempDir::TempDir(std::string_view tag) {
  std::string name =
      (std::filesystem::temp_directory_path() / fmt::format("qv-{}-XXXXXX", tag)).string();
  // mkdtemp writes the folder's real name over the X's in name, so path_ can be set only
  // afterwards.
  if (::mkdtemp(name.data()) == nullptr)
    throw std::runtime_error(fmt::format("cannot make a temporary folder {}", name));
  path_ = name;
}

// Errors go to ec and are dropped, so a folder that cannot be removed does not throw out of the
// destructor.
TempDir::~TempDir() {
  std::error_code ec;
  // Undo a permission change a test made, so the removal can go through.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

bool GoldenFiles::updating() {
  const char* v = std::getenv("QV_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

bool GoldenFiles::update(std::string_view name, const std::string& text) const {
  if (!updating()) return false;
  std::ofstream(path(name), std::ios::binary) << text;
  return true;
}

}  // namespace qv::test_support
