#pragma once
// Files in tests: whole-file reads, checked-in inputs under the source tree, private temporary
// folders, and golden files that can be written anew on request.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::test_support {

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// A path under the source tree the tests were built from ("src/records/notices/notices.json").
std::filesystem::path source_path(std::string_view relative);

// A private folder under the temporary folder ("qv-<tag>-XXXXXX"), removed with everything in
// it, also when a test took its own write permission away.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The golden files of one folder of the source tree. With QV_UPDATE_GOLDEN=1 the tests write
// what they produce over the files instead of comparing (golden.hpp compares).
class GoldenFiles {
 public:
  explicit GoldenFiles(std::string_view folder) : dir_(source_path(folder)) {}

  std::filesystem::path path(std::string_view name) const { return dir_ / name; }
  std::string read(std::string_view name) const { return read_file(path(name)); }
  // Whether this run writes the golden files anew.
  static bool updating();
  // Writes `text` as the golden file when updating; true when it did.
  bool update(std::string_view name, const std::string& text) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace qv::test_support
