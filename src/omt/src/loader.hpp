#pragma once
// Finding and opening the run-time libraries of this module.

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace qv::omt::detail {

// The first folder of lib_dirs() holding `file` (a file that can be queried).
std::optional<std::filesystem::path> find_dir(std::string_view file);

// dlopen with RTLD_NOW | RTLD_LOCAL; the error is the loader's own text.
std::expected<void*, std::string> open(const std::string& path_or_name);
void close(void* handle);

// Resolves each name into the matching slot, in order; the first missing one is the error
// (the loader's text).
struct Slot {
  const char* name;
  void** target;
};
std::expected<void, std::string> resolve(void* handle, std::initializer_list<Slot> slots);

// Resolves `name` into the function pointer `fn`.
template <class F>
Slot slot(const char* name, F*& fn) {
  return {name, reinterpret_cast<void**>(&fn)};
}

}  // namespace qv::omt::detail
