#pragma once
// The web engine's cache folder of one host: "qv-html-" + the process id, made exclusively
// inside a folder that belongs to this user alone, removed at shut-down; folders left by hosts
// that are gone are removed at the next start. Free functions; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace qv::html {

// XDG_RUNTIME_DIR when it is a folder of this user's own, else "qv-html-host-" + the user id in
// the system's temporary folder, made 0700 and checked to be this user's own real folder.
std::expected<std::filesystem::path, std::string> cache_base();

// Removes the entries of `base` named "qv-html-" + a process id (an optional "+" allowed) whose
// process is gone, when they belong to this user and are not symbolic links. Errors are skipped.
void remove_stale_caches(const std::filesystem::path& base);

// Makes base / ("qv-html-" + pid) with mode 0700; a folder of ours of that name left by an
// earlier process with the same id is replaced. Fails when the name is taken otherwise.
std::expected<std::filesystem::path, std::string> make_cache_folder(
    const std::filesystem::path& base, std::uint32_t pid);

}  // namespace qv::html
