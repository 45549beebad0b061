/*
 * Builds the ordered list of folders searched for run-time libraries and wraps the dl calls so
 * that failures come back as text. Callers go from find_dir to open to resolve, and close the
 * handle themselves when resolve fails.
 */
#include "loader.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "qv/omt/omt.hpp"
#include "qv/platform/fs.hpp"

namespace qv::omt {

std::vector<std::filesystem::path> lib_dirs() {
  std::vector<std::filesystem::path> dirs;
  if (const char* dir = std::getenv("OMT_LIB_DIR")) dirs.emplace_back(dir);
  if (auto exe = platform::fs::exe_dir())
    for (auto& dir : platform::fs::private_dirs(*exe)) dirs.push_back(std::move(dir));
  dirs.emplace_back(QV_OMT_INSTALL_LIB_DIR);
  return dirs;
}

namespace detail {

std::optional<std::filesystem::path> find_dir(std::string_view file) {
  for (auto& dir : lib_dirs()) {
    std::error_code ec;
    if (std::filesystem::exists(dir / file, ec) && !ec) return dir;
  }
  return std::nullopt;
}

std::expected<void*, std::string> open(const std::string& path_or_name) {
  ::dlerror();
  if (void* handle = ::dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  const char* error = ::dlerror();
  return std::unexpected(std::string(error ? error : "dlopen failed"));
}

void close(void* handle) {
  if (handle) ::dlclose(handle);
}

// A failure leaves the slots before the missing name filled, so the caller must drop the whole
// table.
std::expected<void, std::string> resolve(void* handle, std::initializer_list<Slot> slots) {
  for (const auto& s : slots) {
    ::dlerror();
    void* address = ::dlsym(handle, s.name);
    // A symbol may legitimately have a null address, so dlerror tells whether the lookup failed;
    // null is then refused separately.
    if (const char* error = ::dlerror()) return std::unexpected(std::string(error));
    if (!address) return std::unexpected(std::string(s.name) + ": not found");
    *s.target = address;
  }
  return {};
}

}  // namespace detail
}  // namespace qv::omt
